#pragma once

#include <cstdint>

#include "platform/ui/VXWinTypes.h"
#include "viewer/VXIControl.h"

namespace Vantrel {

// The drawing control as a child window: it paints double-buffered through
// a device-independent bitmap that keeps the last rendered view, turns
// mouse, size and timer messages into viewer calls, and repaints when a
// background decode posts kRefreshMessage.
class VXIHWNDControl : public VXIControl {
 public:
  static constexpr const char* kClassName = "VXIHWNDControl_ClassName";
  static constexpr win::UINT kRefreshMessage = 0x0400 + 13;  // WM_USER + 13
  static constexpr win::UINT_PTR kHoverTimer = 111;
  static constexpr win::UINT kHoverPeriodMs = 250;
  // Raster operation of the highlight pen until one is set.
  static constexpr int kDefaultHighlightRop = 7;  // R2_XORPEN

  // Creates the window (no title, extended style 0, no menu) as a child of
  // parent; the first instance registers the window class.
  VXIHWNDControl(win::HINSTANCE instance, win::HWND parent, int x, int y, int width, int height,
                 win::DWORD style);
  ~VXIHWNDControl() override;

  void invalidate(const VXIIntRect* rect) override;
  void postRefresh() override;
  void getPosition(int32_t& x, int32_t& y) override;
  void getSize(int32_t& width, int32_t& height) override;
  void setBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void negotiatePixel(VXIDataType& dataType, uint16_t& numBands, VXIColorSpace& colorSpace) override;

  // Takes ownership of pen (null: the dashed yellow default, made when
  // first drawn).
  void setHighlightPen(win::HPEN pen, int rasterOp);
  // The context painting draws into; non-null only while a paint runs, for
  // overlays drawing from their onDraw.
  win::HDC getDrawingDC() const { return m_drawingDC; }
  win::HWND getWindow() const { return m_window; }

  // The window procedure of the class.
  static win::LRESULT CALLBACK_windowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam,
                                          win::LPARAM lParam);

 private:
  win::LRESULT handle(VXIViewer* viewer, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
  win::LRESULT onMouseMove(VXIViewer* viewer, win::WPARAM wParam, win::LPARAM lParam);
  win::HRESULT onPaint();
  win::HRESULT paintImage(VXIViewer* viewer, const win::RECT& paint, int width, int height);
  win::HRESULT remakeBitmap(const VXISceneBuffer& buffer);
  void copyToBitmap(const VXISceneBuffer& buffer);
  void drawHighlight(const VXIIntRect& rect);
  void deleteBitmap();
  void repaintAll();

  win::HINSTANCE m_instance = nullptr;
  win::HWND m_window = nullptr;
  win::HBITMAP m_bitmap = nullptr;
  win::HDC m_drawingDC = nullptr;
  win::HPEN m_highlightPen = nullptr;
  int m_highlightRop = kDefaultHighlightRop;
  void* m_bitmapBits = nullptr;
  int32_t m_bitmapBands = 0;
  // The size the bitmap was made for: a buffer of another size (a WM_SIZE
  // that raised no counter) needs a new bitmap before it is copied.
  int32_t m_bitmapWidth = 0;
  int32_t m_bitmapHeight = 0;
  bool m_dragging = false;
  bool m_mouseInside = false;
  bool m_draining = false;
};

}  // namespace Vantrel
