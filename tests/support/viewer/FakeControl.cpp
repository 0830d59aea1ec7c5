/*
 * Drives a viewer the way a window would. invalidate counts requests and can paint at once;
 * setBounds stores the rectangle, bumps the change counter and tells the viewer; paint renders
 * into a buffer of the control's size only when the counter moved.
 */
#include "tests/support/viewer/FakeControl.h"

#include "viewer/VXIViewer.h"

using namespace Vantrel;

namespace vxtest {

FakeControl::~FakeControl() { unbindViewer(); }

void FakeControl::invalidate(const VXIIntRect* /*rect*/) {
  ++m_invalidations;
  if (m_paintOnInvalidate) (void)paint();  // a failed paint is what the test looks at through renders()
}

void FakeControl::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  m_x = x;
  m_y = y;
  m_width = width;
  m_height = height;
  bumpChangeCount();
  if (VXIViewer* viewer = getViewer()) (void)viewer->onControlMoved({x, y}, {width, height});  // always 0
}

VXStatus FakeControl::paint() {
  VXIViewer* viewer = getViewer();
  if (viewer == nullptr || !viewer->hasImage() || !needsRender()) return VX_OK;
  markDrawn();
  const VXIPixel* pixel = viewer->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  VXISceneBuffer* buffer = getSceneBuffer(m_width, m_height, *pixel);
  if (buffer == nullptr) return VX_ERR_NO_MEMORY;
  // Counted and kept before render runs, so renders() and lastBuffer() include a render that
  // returns an error.
  ++m_renders;
  m_last = buffer;
  return viewer->render(*buffer);
}

}  // namespace vxtest
