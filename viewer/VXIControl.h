#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

class VXIPixel;
class VXISceneBuffer;
class VXIViewer;

// The surface a viewer renders into. It owns the viewer binding, the change
// counter that decides whether the next paint reads the image again, the
// highlight rectangle (zoom box, overview frame) and the scene buffer.
//
// Worker threads call only bumpChangeCount and postRefresh; everything else
// runs on the window thread.
class VXIControl {
 public:
  VXIControl();
  virtual ~VXIControl();
  VXIControl(const VXIControl&) = delete;
  VXIControl& operator=(const VXIControl&) = delete;

  // Repaints rect (inclusive corners) or everything for null, before
  // returning.
  virtual void invalidate(const VXIIntRect* rect) = 0;
  // Asks the window thread to repaint; callable from any thread.
  virtual void postRefresh() = 0;
  virtual void getPosition(int32_t& x, int32_t& y) = 0;
  virtual void getSize(int32_t& width, int32_t& height) = 0;
  virtual void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  // Turns a wanted pixel into one the surface can show.
  virtual void negotiatePixel(VXIDataType& dataType, uint16_t& numBands, VXIColorSpace& colorSpace) = 0;

  // Binds a viewer and completes the binding on the viewer's side; then the
  // viewer learns the control's position and size.
  VXStatus setViewer(VXIViewer* viewer);
  // Borrowed; null when unbound.
  VXIViewer* getViewer();
  // Null hides the highlight. Does not repaint.
  void setHighlightRect(const VXIIntRect* rect);
  bool getHighlightRect(VXIIntRect& rect);
  // The buffer for a width x height render in pixel's layout, re-made when
  // the layout or size differs; rows padded to 4 pixels. Null when it cannot
  // be allocated. Borrowed: valid until the next call or destruction.
  VXISceneBuffer* getSceneBuffer(int32_t width, int32_t height, const VXIPixel& pixel);
  void bumpChangeCount();
  void markDrawn();
  // Whether the change counter moved since the last markDrawn.
  bool needsRender();
  int32_t getChangeCount();
  int32_t getDrawnCount();

  // The display rule of the window surface: 8-bit samples, gray kept as one
  // band, RGB as three, anything else gray below three bands, else RGB.
  static void negotiateDisplayPixel(VXIDataType& dataType, uint16_t& numBands, VXIColorSpace& colorSpace);

 protected:
  // Unbinds the viewer; concrete controls call it first in their destructor
  // so that the viewer stops reaching them while they are torn down.
  void unbindViewer();
  VXKernelMutex m_mutex;

 private:
  VXIViewer* m_viewer = nullptr;
  int32_t m_changeCount = 1;
  int32_t m_drawnCount = 0;
  bool m_highlightShown = false;
  VXIIntRect m_highlight;
  std::unique_ptr<VXISceneBuffer> m_sceneBuffer;
};

}  // namespace Vantrel
