#include "foundation/model/VXIImageStage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIProgressDelegate.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

constexpr VXIScene kEmptyScene{};

}  // namespace

VXIImageStage::VXIImageStage() = default;

VXIImageStage::~VXIImageStage() = default;

VXStatus VXIImageStage::validateRead(const VXIPixel& pixel, const VXIScene& scene) const {
  const double mag = scene.getMagnification();
  if (getMinMagnification() > mag) return VX_ERR_MAGNIFICATION;
  if (mag > getMaxMagnification()) return VX_ERR_MAGNIFICATION;
  if (!VXIImageUtils::isPowerOfTwoMag(mag) && !supportsMagnificationMode(kMagModeNonPowerOfTwo)) {
    return VX_ERR_MAGNIFICATION;
  }
  if (scene.getFirstCol() < 0 || scene.getFirstRow() < 0) return VX_ERR_SCENE_OUTSIDE;
  uint32_t width = 0;
  uint32_t height = 0;
  if (VXStatus st = getDimsAtMag(mag, width, height); st != VX_OK) return st;
  if (int64_t{scene.getLastCol()} >= int64_t{width} || int64_t{scene.getLastRow()} >= int64_t{height}) {
    return VX_ERR_SCENE_OUTSIDE;
  }
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return VX_ERR_PIXEL_BANDS;
  return VXIPixel::checkBandSelection(pixel, *props);
}

bool VXIImageStage::getTileGrid(const VXIScene&, std::vector<int32_t>& columns,
                                std::vector<int32_t>& rows) const {
  columns.clear();
  rows.clear();
  return false;
}

VXStatus VXIImageStage::pollDelegates(float fraction) const {
  if (VXIInterruptDelegate* interrupt = getInterruptDelegate()) {
    if (int st = interrupt->getInterruptStatus(); st != 0) return st;
  }
  if (VXIProgressDelegate* progress = getProgressDelegate()) {
    if (int st = progress->setProgressStatus(fraction); st != 0) return st;
  }
  return VX_OK;
}

VXStatus VXIImageStage::readBegin(const VXIPixel& pixel, const VXIScene& scene) {
  if (VXStatus st = validateRead(pixel, scene); st != VX_OK) return st;
  m_context.reset();
  const int h = getStripHeight();
  // Refused here too (not only by the setter): a forwarding or custom stage
  // may answer any value, and the strip count divides by it.
  if (h < 1) return VX_ERR_BAD_PARAM;
  auto* context = new (std::nothrow) StripReadContext{scene, h, 0};
  if (context == nullptr) return VX_ERR_NO_MEMORY;
  const int64_t rows = std::max(scene.getNumRows(), 0);
  context->numStrips = static_cast<int>((rows + h - 1) / h);
  m_context.reset(context);

  // Decode hooks are the subclasses' code; a library exception escaping one
  // becomes its status here so that none crosses a status-returning entry
  // point (readers are meant to catch their own; this is the safety net).
  if (VXStatus st = statusOfCall([&] { return decodeBegin(pixel, scene); }); st != VX_OK) {
    m_context.reset();
    return st;
  }
  if (VXStatus st = pollDelegates(0.0f); st != VX_OK) {
    m_context.reset();
    return st;
  }
  return VX_OK;
}

VXStatus VXIImageStage::readStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (VXStatus st = statusOfCall([&] { return decodeStrip(buffer, stripScene); }); st != VX_OK) return st;
  float fraction = 0.0f;
  if (m_context != nullptr && m_context->scene.getHeight() != 0.0) {
    // The share of rows before this strip, not after it.
    fraction =
        static_cast<float>((stripScene.getY() - m_context->scene.getY()) / m_context->scene.getHeight());
  }
  return pollDelegates(fraction);
}

VXStatus VXIImageStage::readEnd() {
  if (VXStatus st = statusOfCall([&] { return decodeEnd(); }); st != VX_OK) {
    m_context.reset();
    return st;
  }
  const VXStatus st = pollDelegates(1.0f);
  m_context.reset();
  return st;
}

const VXIScene& VXIImageStage::getReadScene() const noexcept {
  return m_context != nullptr ? m_context->scene : kEmptyScene;
}

int VXIImageStage::getNumStrips() const noexcept { return m_context != nullptr ? m_context->numStrips : 0; }

VXIScene VXIImageStage::getStripScene(int i) const noexcept {
  if (m_context == nullptr) return kEmptyScene;
  const VXIScene& s = m_context->scene;
  const double h = m_context->stripHeight;
  const double y = s.getY() + i * h;
  return VXIScene(s.getX(), y, s.getWidth(), std::min(h, s.getY() + s.getHeight() - y), s.getMagnification());
}

VXStatus VXIImageStage::read(const VXIScene& scene, VXISceneBuffer& buffer) {
  const VXIPixel& pixel = buffer.getPixelProps();
  if (VXStatus st = validateRead(pixel, scene); st != VX_OK) return st;
  if (buffer.getNumCols() < scene.getNumCols() || buffer.getNumRows() < scene.getNumRows()) {
    return VX_ERR_BUFFER_TOO_SMALL;
  }
  if (VXStatus st = readBegin(pixel, scene); st != VX_OK) return st;

  // Copied: a nested read of this stage during a strip must not change what
  // this loop walks.
  const VXIScene readScene = getReadScene();
  const int numStrips = getNumStrips();
  for (int i = 0; i < numStrips; ++i) {
    const VXIScene strip = getStripScene(i);
    const int rowOffset = VXIScene::roundToPixel(strip.getY() - readScene.getY());
    VXStatus st = VX_OK;
    try {
      VXISceneBuffer view(buffer, 0, rowOffset, strip.getNumCols(), strip.getNumRows());
      st = view.getNumPixels() == 0 ? VX_ERR_EMPTY_STRIP : readStrip(view, strip);
    } catch (const VXUtilException& e) {
      st = e.getCode();
    }
    if (st != VX_OK) {
      (void)readEnd();  // the strip's failure is the one reported
      return st;
    }
  }
  return readEnd();
}

VXStatus VXIImageStage::fillWithBackground(const VXIScene& scene, VXISceneBuffer& buffer) const {
  // Never beyond the buffer's window, whatever the scene says.
  const int cols = std::min(std::max(scene.getNumCols(), 0), buffer.getNumCols());
  const int rows = std::min(std::max(scene.getNumRows(), 0), buffer.getNumRows());
  return statusOfCall([&]() -> VXStatus {
    VXISceneBuffer view(buffer, 0, 0, cols, rows);
    if (const VXIPixel* bg = getBackgroundPixel()) return view.fill(*bg);
    if (const VXIPixel* nd = getNoDataPixel()) return view.fill(*nd);
    // The buffer's own layout at its minimum. fill() looks values up by band
    // index, so each sample goes to the position its band index names.
    const VXIPixel& layout = buffer.getPixelProps();
    int32_t maxIndex = -1;
    for (uint16_t b = 0; b < layout.getNumBands(); ++b) {
      const int32_t index = layout.getSample(b)->getBandIndex();
      if (index < 0 || index > 0xFFFE) return VX_ERR_PIXEL_BANDS;
      maxIndex = std::max(maxIndex, index);
    }
    if (maxIndex < 0) return VX_OK;  // no bands: nothing to fill
    std::vector<VXISample> samples(static_cast<size_t>(maxIndex) + 1);
    for (uint16_t b = 0; b < layout.getNumBands(); ++b) {
      VXISample s(*layout.getSample(b));
      s.setToMin();
      samples[static_cast<size_t>(s.getBandIndex())] = s;
    }
    VXIPixel minPixel(VXI_CS_NONE, static_cast<uint16_t>(samples.size()), VXI_DT_INVALID, samples.data());
    return view.fill(minPixel);
  });
}

bool VXIImageStage::needsBandSelection(const VXIPixel& pixel) const {
  const VXIPixel* props = getPixelProps();
  if (props == nullptr || pixel.getNumBands() != props->getNumBands()) return true;
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
    if (pixel.getSample(i)->getBandIndex() != i) return true;
  }
  return false;
}

}  // namespace Vantrel
