#include "viewer/VXIHWNDControl.h"

#include <cstring>
#include <mutex>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "platform/ui/VXWin.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

using namespace win;

namespace {

// The class is registered by the instance that brings this to 0 and
// unregistered by the one that brings it below 0.
std::mutex g_classMutex;
int g_instances = -1;

constexpr int kExtraBytes = sizeof(VXIHWNDControl*);

VXIHWNDControl* controlOf(HWND hwnd) { return reinterpret_cast<VXIHWNDControl*>(GetWindowLongPtrA(hwnd, 0)); }

uint32_t maskOf(WPARAM wParam, uint32_t button) {
  uint32_t mask = button;
  if (wParam & MK_LBUTTON) mask |= VXI_MOUSE_LEFT;
  if (wParam & MK_RBUTTON) mask |= VXI_MOUSE_RIGHT;
  if (wParam & MK_MBUTTON) mask |= VXI_MOUSE_MIDDLE;
  if (wParam & MK_SHIFT) mask |= VXI_MOUSE_SHIFT;
  if (wParam & MK_CONTROL) mask |= VXI_MOUSE_CTRL;
  return mask;
}

VXIIntPoint pointOf(LPARAM lParam) { return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// A DIB header with room for the 256-entry gray palette.
struct PaletteInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

}  // namespace

VXIHWNDControl::VXIHWNDControl(HINSTANCE instance, HWND parent, int x, int y, int width, int height,
                               DWORD style)
    : m_instance(instance) {
  {
    std::lock_guard<std::mutex> lock(g_classMutex);
    if (++g_instances == 0) {
      WNDCLASSA wc;
      wc.style = 0;
      wc.lpfnWndProc = &VXIHWNDControl::CALLBACK_windowProc;
      // A whole pointer: four bytes cannot hold one on this platform.
      wc.cbWndExtra = kExtraBytes;
      wc.hInstance = instance;
      wc.lpszClassName = kClassName;
      (void)RegisterClassA(&wc);  // a failure shows as a null window below
    }
  }
  m_window =
      CreateWindowExA(0, kClassName, nullptr, style, x, y, width, height, parent, nullptr, instance, nullptr);
  if (m_window != nullptr)
    (void)SetWindowLongPtrA(m_window, 0, reinterpret_cast<LONG_PTR>(this));  // 0: no previous
}

VXIHWNDControl::~VXIHWNDControl() {
  unbindViewer();
  if (m_highlightPen != nullptr) (void)DeleteObject(m_highlightPen);  // ours, never selected now
  deleteBitmap();
  if (m_window != nullptr) {
    (void)SetWindowLongPtrA(m_window, 0, 0);  // later messages get default processing
    (void)DestroyWindow(m_window);            // a window already destroyed by its parent is fine
  }
  std::lock_guard<std::mutex> lock(g_classMutex);
  if (--g_instances < 0) (void)UnregisterClassA(kClassName, m_instance);  // fails only while windows remain
}

void VXIHWNDControl::deleteBitmap() {
  if (m_bitmap != nullptr) (void)DeleteObject(m_bitmap);  // never selected outside a paint
  m_bitmap = nullptr;
  m_bitmapBits = nullptr;
  m_bitmapBands = 0;
  m_bitmapWidth = 0;
  m_bitmapHeight = 0;
}

void VXIHWNDControl::repaintAll() {
  (void)InvalidateRect(m_window, nullptr, FALSE);  // repainting is best effort; nothing to report
  (void)UpdateWindow(m_window);                    // repainting is best effort; nothing to report
}

void VXIHWNDControl::invalidate(const VXIIntRect* rect) {
  if (rect == nullptr || rect->isEmpty()) {
    repaintAll();
    return;
  }
  const RECT r{rect->x0, rect->y0, rect->x1 + 1, rect->y1 + 1};
  (void)InvalidateRect(m_window, &r, FALSE);  // repainting is best effort; nothing to report
  (void)UpdateWindow(m_window);               // repainting is best effort; nothing to report
}

void VXIHWNDControl::postRefresh() {
  (void)PostMessageA(m_window, kRefreshMessage, 0, 0);  // a destroyed window drops it, as it should
}

void VXIHWNDControl::getPosition(int32_t& x, int32_t& y) {
  RECT own;
  RECT parent;
  (void)GetWindowRect(m_window, &own);  // the window is alive here
  HWND p = GetParent(m_window);
  if (p == nullptr || !GetWindowRect(p, &parent)) parent = RECT{};
  x = own.left - parent.left;
  y = own.top - parent.top;
}

void VXIHWNDControl::getSize(int32_t& width, int32_t& height) {
  RECT r;
  if (!GetClientRect(m_window, &r)) r = RECT{};
  width = r.right - r.left;
  height = r.bottom - r.top;
}

void VXIHWNDControl::setBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
  deleteBitmap();
  bumpChangeCount();
  (void)SetWindowPos(m_window, nullptr, x, y, width, height, SWP_NOZORDER);  // the size shows in WM_SIZE
}

void VXIHWNDControl::negotiatePixel(VXIDataType& dataType, uint16_t& numBands, VXIColorSpace& colorSpace) {
  negotiateDisplayPixel(dataType, numBands, colorSpace);
}

void VXIHWNDControl::setHighlightPen(HPEN pen, int rasterOp) {
  if (m_highlightPen != nullptr) (void)DeleteObject(m_highlightPen);  // not selected outside a paint
  m_highlightPen = pen;
  m_highlightRop = rasterOp;
}

LRESULT VXIHWNDControl::CALLBACK_windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  VXIHWNDControl* control = controlOf(hwnd);
  VXIViewer* viewer = control != nullptr ? control->getViewer() : nullptr;
  if (viewer == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return control->handle(viewer, msg, wParam, lParam);
}

LRESULT VXIHWNDControl::handle(VXIViewer* viewer, UINT msg, WPARAM wParam, LPARAM lParam) {
  bool repaint = false;
  switch (msg) {
    case WM_PAINT:
      return onPaint();
    case WM_MOVE: {
      int32_t w = 0;
      int32_t h = 0;
      getSize(w, h);
      (void)viewer->onControlMoved(pointOf(lParam), {w, h});  // always 0
      return DefWindowProcA(m_window, msg, wParam, lParam);
    }
    case WM_SIZE: {
      int32_t x = 0;
      int32_t y = 0;
      getPosition(x, y);
      (void)viewer->onControlMoved({x, y}, {LOWORD(lParam), HIWORD(lParam)});  // always 0
      return DefWindowProcA(m_window, msg, wParam, lParam);
    }
    case kRefreshMessage:
      repaintAll();
      return 0;
    case WM_TIMER: {
      if (wParam != kHoverTimer) return DefWindowProcA(m_window, msg, wParam, lParam);
      POINT cursor;
      RECT r;
      (void)GetCursorPos(&cursor);        // the window is alive here
      (void)GetWindowRect(m_window, &r);  // the window is alive here
      if (!PtInRect(&r, cursor)) {
        if (viewer->onMouseLeave({cursor.x - r.left, cursor.y - r.top}, 0)) repaintAll();
        m_mouseInside = false;
        (void)KillTimer(m_window, kHoverTimer);  // a timer already gone is as good as killed
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      return onMouseMove(viewer, wParam, lParam);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      const uint32_t button = msg == WM_LBUTTONDOWN   ? VXI_MOUSE_LEFT
                              : msg == WM_RBUTTONDOWN ? VXI_MOUSE_RIGHT
                                                      : VXI_MOUSE_MIDDLE;
      (void)SetCapture(m_window);  // returns the window that had the capture, not a status
      m_dragging = true;
      repaint = viewer->onMouseDown(pointOf(lParam), maskOf(wParam, button));
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const uint32_t button = msg == WM_LBUTTONUP   ? VXI_MOUSE_LEFT
                              : msg == WM_RBUTTONUP ? VXI_MOUSE_RIGHT
                                                    : VXI_MOUSE_MIDDLE;
      (void)ReleaseCapture();  // no capture is as good as released
      repaint = m_dragging && viewer->onMouseUp(pointOf(lParam), maskOf(wParam, button));
      m_dragging = false;
      break;
    }
    default:
      return DefWindowProcA(m_window, msg, wParam, lParam);
  }
  if (repaint) {
    repaintAll();
    return 0;
  }
  return DefWindowProcA(m_window, msg, wParam, lParam);
}

LRESULT VXIHWNDControl::onMouseMove(VXIViewer* viewer, WPARAM wParam, LPARAM lParam) {
  (void)SetTimer(m_window, kHoverTimer, kHoverPeriodMs, nullptr);  // restarts the hover period
  const VXIIntPoint point = pointOf(lParam);
  const uint32_t mask = maskOf(wParam, 0);
  bool repaint = false;
  if (!m_mouseInside) {
    m_mouseInside = true;
    repaint = viewer->onMouseEnter(point, mask);
  } else if (m_draining) {
    return DefWindowProcA(m_window, WM_MOUSEMOVE, wParam, lParam);
  } else {
    // Moves queued behind this one would each cost a repaint; they are
    // handled now (each meets this drain and gets default processing), and
    // only this message's point moves the view.
    m_draining = true;
    MSG queued;
    while (PeekMessageA(&queued, m_window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
      (void)TranslateMessage(&queued);  // tells only whether a character was posted
      (void)DispatchMessageA(&queued);  // the window procedure's answer is for the sender
    }
    m_draining = false;
    repaint = m_dragging ? viewer->onMouseDrag(point, mask) : viewer->onMouseMove(point, mask);
  }
  if (repaint) {
    repaintAll();
    return 0;
  }
  return DefWindowProcA(m_window, WM_MOUSEMOVE, wParam, lParam);
}

HRESULT VXIHWNDControl::onPaint() {
  if (m_drawingDC != nullptr) return S_OK;  // a paint is running
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_window, &ps);
  if (dc == nullptr) return E_FAIL;
  if (IsRectEmpty(&ps.rcPaint)) {
    (void)EndPaint(m_window, &ps);  // always succeeds
    return S_OK;
  }
  int32_t width = 0;
  int32_t height = 0;
  getSize(width, height);
  HRESULT result = S_OK;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP offscreen = memory != nullptr ? CreateCompatibleBitmap(dc, width, height) : nullptr;
  HGDIOBJ previous = nullptr;
  if (memory == nullptr || offscreen == nullptr) {
    result = static_cast<HRESULT>(GetLastError());
    if (memory != nullptr) (void)DeleteDC(memory);  // freeing a GDI object has nothing to report
    memory = nullptr;
    m_drawingDC = dc;
  } else {
    previous = SelectObject(memory, offscreen);
    m_drawingDC = memory;
  }

  VXIViewer* viewer = getViewer();
  if (viewer != nullptr && viewer->hasImage()) {
    const HRESULT painted = paintImage(viewer, ps.rcPaint, width, height);
    if (painted != S_OK) result = painted;
  } else {
    RECT client{0, 0, width, height};
    // Drawing is best effort; a failed draw shows as a missing area.
    (void)FillRect(m_drawingDC, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }

  m_drawingDC = nullptr;
  if (memory != nullptr) {
    // Drawing is best effort; a failed draw shows as a missing area.
    (void)BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                 ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    (void)SelectObject(memory, previous);  // returns the previous value, not a status
    (void)DeleteObject(offscreen);         // freeing a GDI object has nothing to report
    (void)DeleteDC(memory);                // freeing a GDI object has nothing to report
  }
  (void)EndPaint(m_window, &ps);  // always succeeds
  return result;
}

HRESULT VXIHWNDControl::paintImage(VXIViewer* viewer, const RECT& paint, int width, int height) {
  if (needsRender()) {
    markDrawn();
    const VXIPixel* pixel = viewer->getPixelProps();
    VXISceneBuffer* buffer = pixel != nullptr ? getSceneBuffer(width, height, *pixel) : nullptr;
    if (buffer == nullptr) return E_OUTOFMEMORY;
    if (viewer->render(*buffer) != VX_OK) return E_FAIL;
    if (buffer->getNumBands() != m_bitmapBands || buffer->getNumCols() != m_bitmapWidth ||
        buffer->getNumRows() != m_bitmapHeight)
      deleteBitmap();
    if (m_bitmap == nullptr) {
      if (HRESULT hr = remakeBitmap(*buffer); hr != S_OK) return hr;
    }
    copyToBitmap(*buffer);
  }
  if (m_bitmap != nullptr) {
    HDC source = CreateCompatibleDC(m_drawingDC);
    if (source == nullptr) return E_FAIL;
    HGDIOBJ old = SelectObject(source, m_bitmap);
    // Drawing is best effort; a failed draw shows as a missing area.
    (void)BitBlt(m_drawingDC, paint.left, paint.top, paint.right - paint.left, paint.bottom - paint.top,
                 source, paint.left, paint.top, SRCCOPY);
    (void)SelectObject(source, old);  // returns the previous value, not a status
    (void)DeleteDC(source);           // freeing a GDI object has nothing to report
  }
  VXIIntRect highlight;
  if (getHighlightRect(highlight)) drawHighlight(highlight);
  (void)viewer->onDrawOverlays(VXIIntRect(paint.left, paint.top, paint.right - 1, paint.bottom - 1));  // 0
  return S_OK;
}

HRESULT VXIHWNDControl::remakeBitmap(const VXISceneBuffer& buffer) {
  const int bands = buffer.getNumBands();
  if (bands != 1 && bands != 3) return E_FAIL;
  PaletteInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = buffer.getNumCols();
  info.header.biHeight = -buffer.getNumRows();  // rows top-down
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(8 * bands);
  info.header.biCompression = BI_RGB;
  if (bands == 1) {
    for (int i = 0; i < 256; ++i) {
      const BYTE v = static_cast<BYTE>(i);
      info.colours[i] = RGBQUAD{v, v, v, v};
    }
  }
  void* bits = nullptr;
  m_bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits,
                              nullptr, 0);
  if (m_bitmap == nullptr || bits == nullptr) {
    deleteBitmap();
    return E_OUTOFMEMORY;
  }
  m_bitmapBits = bits;
  m_bitmapBands = bands;
  m_bitmapWidth = buffer.getNumCols();
  m_bitmapHeight = buffer.getNumRows();
  return S_OK;
}

void VXIHWNDControl::copyToBitmap(const VXISceneBuffer& buffer) {
  const int width = m_bitmapWidth;
  const int rows = m_bitmapHeight;
  const size_t stride = (static_cast<size_t>(width) * m_bitmapBands + 3) & ~size_t{3};
  auto* out = static_cast<uint8_t*>(m_bitmapBits);
  if (m_bitmapBands == 1) {
    const auto* in = static_cast<const uint8_t*>(buffer.getBandData(0));
    const size_t inStride = buffer.getRowBytes(0);
    for (int r = 0; r < rows; ++r)
      std::memcpy(out + r * stride, in + r * inStride, static_cast<size_t>(width));
    return;
  }
  // Blue, green, red: the bitmap's byte order.
  const auto* red = static_cast<const uint8_t*>(buffer.getBandData(0));
  const auto* green = static_cast<const uint8_t*>(buffer.getBandData(1));
  const auto* blue = static_cast<const uint8_t*>(buffer.getBandData(2));
  const size_t inStride = buffer.getRowBytes(0);
  for (int r = 0; r < rows; ++r) {
    uint8_t* o = out + r * stride;
    const size_t base = r * inStride;
    for (int c = 0; c < width; ++c) {
      o[3 * c] = blue[base + c];
      o[3 * c + 1] = green[base + c];
      o[3 * c + 2] = red[base + c];
    }
  }
}

void VXIHWNDControl::drawHighlight(const VXIIntRect& rect) {
  if (m_highlightPen == nullptr) m_highlightPen = CreatePen(PS_DASH, 0, RGB(255, 255, 0));
  const POINT corners[5] = {
      {rect.x0, rect.y0}, {rect.x1, rect.y0}, {rect.x1, rect.y1}, {rect.x0, rect.y1}, {rect.x0, rect.y0}};
  HGDIOBJ oldPen = SelectObject(m_drawingDC, m_highlightPen);
  const int oldMode = SetBkMode(m_drawingDC, TRANSPARENT);
  const int oldRop = SetROP2(m_drawingDC, m_highlightRop);
  (void)Polyline(m_drawingDC, corners, 5);  // drawing is best effort; a failed draw shows as a missing area
  (void)SetROP2(m_drawingDC, oldRop);       // returns the previous value, not a status
  (void)SetBkMode(m_drawingDC, oldMode);    // returns the previous value, not a status
  (void)SelectObject(m_drawingDC, oldPen);  // returns the previous value, not a status
}

}  // namespace Vantrel
