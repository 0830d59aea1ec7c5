/*
 * Implements the shared part of every control: the viewer binding, the highlight rectangle, the
 * change and drawn counters that decide whether a paint renders again, and the cached scene
 * buffer. All of this state sits behind m_mutex. setViewer and unbindViewer hold the mutex only to
 * swap the pointer and call the viewer after releasing it. A paint checks needsRender, calls
 * markDrawn, then asks getSceneBuffer for a buffer matching the viewer's pixel and the client
 * size.
 */
#include "viewer/VXIControl.h"

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

namespace {

// Rows of the scene buffer are padded to a multiple of this many pixels, the
// row alignment of the bitmaps it is copied into.
constexpr int32_t kRowPadPixels = 4;

}  // namespace

VXIControl::VXIControl() = default;

VXIControl::~VXIControl() {
  // unbindViewer takes m_mutex itself, so it must run before the guard below.
  unbindViewer();
  VXKernelMutexGuard guard(&m_mutex);
  m_sceneBuffer.reset();
}

void VXIControl::unbindViewer() {
  VXIViewer* viewer = nullptr;
  {
    VXKernelMutexGuard guard(&m_mutex);
    viewer = m_viewer;
    m_viewer = nullptr;
  }
  // The viewer is cleared only if it still points here, so a viewer already bound to another
  // control is left alone.
  if (viewer != nullptr && viewer->getControl() == this) {
    (void)viewer->setControl(nullptr);  // unbinding fails only in a pipeline reset, nothing to undo here
  }
}

VXStatus VXIControl::setViewer(VXIViewer* viewer) {
  VXIViewer* old = nullptr;
  {
    // Held only while the binding changes: the viewer calls below take the
    // viewer's mutex, which ranks above this one.
    VXKernelMutexGuard guard(&m_mutex);
    old = m_viewer;
    m_viewer = viewer;
  }
  // Binding the same viewer again sends no position report.
  if (old == viewer) return VX_OK;
  if (old != nullptr && old->getControl() == this) {
    if (VXStatus st = old->setControl(nullptr); st != VX_OK) return st;
  }
  if (viewer == nullptr) return VX_OK;
  if (viewer->getControl() != this) {
    if (VXStatus st = viewer->setControl(this); st != VX_OK) return st;
  }
  // After binding, the viewer learns the current position and size, and its status becomes the
  // result.
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  getPosition(x, y);
  getSize(w, h);
  return viewer->onControlMoved({x, y}, {w, h});
}

VXIViewer* VXIControl::getViewer() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_viewer;
}

void VXIControl::setHighlightRect(const VXIIntRect* rect) {
  VXKernelMutexGuard guard(&m_mutex);
  m_highlightShown = rect != nullptr;
  // A null rect keeps the old rectangle stored: getHighlightRect still copies it out but returns
  // false.
  if (rect != nullptr) m_highlight = *rect;
}

bool VXIControl::getHighlightRect(VXIIntRect& rect) {
  VXKernelMutexGuard guard(&m_mutex);
  rect = m_highlight;
  return m_highlightShown;
}

VXISceneBuffer* VXIControl::getSceneBuffer(int32_t width, int32_t height, const VXIPixel& pixel) {
  VXKernelMutexGuard guard(&m_mutex);
  if (m_sceneBuffer) {
    const VXIPixel& held = m_sceneBuffer->getPixelProps();
    if (held.getDataType() != pixel.getDataType() || held.getColorSpace() != pixel.getColorSpace() ||
        held.getNumBands() != pixel.getNumBands() || m_sceneBuffer->getNumCols() != width ||
        m_sceneBuffer->getNumRows() != height)
      m_sceneBuffer.reset();
  }
  if (!m_sceneBuffer) {
    if (width <= 0 || height <= 0) return nullptr;
    // Rounds the width up to a multiple of kRowPadPixels: width 5 gives (5+3)&~3 = 8, and width 8
    // stays 8.
    const int64_t total = (int64_t{width} + kRowPadPixels - 1) & ~int64_t{kRowPadPixels - 1};
    // A width near INT32_MAX could round past it, so no buffer is made.
    if (total > INT32_MAX) return nullptr;
    try {
      m_sceneBuffer = std::make_unique<VXISceneBuffer>(pixel, static_cast<int32_t>(total), height, 0, 0,
                                                       width, height, nullptr);
    } catch (...) {
      // A failed allocation leaves m_sceneBuffer empty, so the next call tries again.
      return nullptr;
    }
  }
  return m_sceneBuffer.get();
}

void VXIControl::bumpChangeCount() {
  VXKernelMutexGuard guard(&m_mutex);
  ++m_changeCount;
}

void VXIControl::markDrawn() {
  VXKernelMutexGuard guard(&m_mutex);
  // A bump after this call leaves needsRender true for the next paint.
  m_drawnCount = m_changeCount;
}

bool VXIControl::needsRender() {
  VXKernelMutexGuard guard(&m_mutex);
  // The counters start at 1 and 0, so a new control needs a render before its first markDrawn.
  return m_changeCount != m_drawnCount;
}

int32_t VXIControl::getChangeCount() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_changeCount;
}

int32_t VXIControl::getDrawnCount() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_drawnCount;
}

void VXIControl::negotiateDisplayPixel(VXIDataType& dataType, uint16_t& numBands, VXIColorSpace& colorSpace) {
  dataType = VXI_DT_UINT8;
  if (colorSpace == VXI_CS_GRAY) {
    numBands = 1;
  } else if (colorSpace == VXI_CS_RGB) {
    numBands = 3;
  } else if (numBands < 3) {
    colorSpace = VXI_CS_GRAY;
    numBands = 1;
  } else {
    colorSpace = VXI_CS_RGB;
    numBands = 3;
  }
}

}  // namespace Vantrel
