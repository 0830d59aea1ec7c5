#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/model/VXISceneBuffer.h"
#include "viewer/VXIControl.h"

namespace vxtest {

// A drawing control without a window: a size and position, counters of what
// the viewer asked of it, and paint(), which does what a window's paint does
// with the image (render when the change counter moved).
class FakeControl : public Vantrel::VXIControl {
 public:
  FakeControl(int32_t width, int32_t height) : m_width(width), m_height(height) {}
  ~FakeControl() override;

  void invalidate(const Vantrel::VXIIntRect* rect) override;
  void postRefresh() override { ++m_refreshes; }
  void getPosition(int32_t& x, int32_t& y) override {
    x = m_x;
    y = m_y;
  }
  void getSize(int32_t& width, int32_t& height) override {
    width = m_width;
    height = m_height;
  }
  // Like a window move: the counter rises and the viewer hears of it.
  void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void negotiatePixel(Vantrel::VXIDataType& dataType, uint16_t& numBands,
                      Vantrel::VXIColorSpace& colorSpace) override {
    negotiateDisplayPixel(dataType, numBands, colorSpace);
  }

  // Renders when the counter moved (else keeps the last picture); the
  // render's status, 0 when nothing was read. Without a viewer or image it
  // does nothing.
  Vantrel::VXStatus paint();
  // The buffer of the last render (borrowed), null before one.
  Vantrel::VXISceneBuffer* lastBuffer() const { return m_last; }
  int renders() const { return m_renders; }
  int refreshes() const { return m_refreshes.load(); }
  int invalidations() const { return m_invalidations; }
  // When set, invalidate paints at once (a window's UpdateWindow).
  void setPaintOnInvalidate(bool on) { m_paintOnInvalidate = on; }

 private:
  int32_t m_x = 0;
  int32_t m_y = 0;
  int32_t m_width;
  int32_t m_height;
  int m_renders = 0;
  int m_invalidations = 0;
  bool m_paintOnInvalidate = false;
  std::atomic<int> m_refreshes{0};
  Vantrel::VXISceneBuffer* m_last = nullptr;
};

}  // namespace vxtest
