/*
 * Creates and runs the child window that hosts a face's view. The window class is registered once
 * per module, and each window stores its VeltroControlWindow in GWLP_USERDATA so that the static
 * window procedure can reach the owner. Painting is validated and then handed to the owner's
 * OnDraw; every other message goes to the owner's controller first and falls back to default
 * handling. Release clears the stored pointer before destroying the window, so messages that
 * arrive during destruction get only default processing.
 */
#include "plugin/ui/VeltroControlWindow.h"

#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginResources.h"
#include "viewer/VXIHWNDControl.h"

namespace Vantrel {

using namespace win;

namespace {
constexpr int kArrowCursor = 32512;  // the system arrow
}  // namespace

VeltroControlWindow::~VeltroControlWindow() { Release(); }

void VeltroControlWindow::Release() {
  // Repeat calls do nothing, so the destructor is harmless after an explicit Release.
  if (!m_hwnd) return;
  // Give the window back its default behaviour before it goes, so no
  // message reaches an owner that is being torn down.
  if (IsWindow(m_hwnd)) {
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
  m_hwnd = nullptr;
}

HWND VeltroControlWindow::CreateControlWindow(HWND parent, const RECT& rect) {
  const HINSTANCE self = pluginInstance();
  WNDCLASSA existing;
  // When GetClassInfoA succeeds, an earlier instance has already registered the class and
  // registration is skipped.
  if (!GetClassInfoA(self, kClassName, &existing)) {
    WNDCLASSA wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(kArrowCursor));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc)) return nullptr;
  }
  m_hwnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                           nullptr, self, nullptr);
  if (!m_hwnd) return nullptr;
  // Until this runs, messages sent during CreateWindowExA find no pointer and get default
  // handling.
  SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // On failure m_hwnd still holds the created window, so Release or the destructor still destroys
  // it.
  if (m_owner->Controller().Create(m_hwnd) != VX_OK) return nullptr;
  return m_hwnd;
}

void VeltroControlWindow::DrawViewObject(HDC dc, int x, int y) {
  VXIHWNDControl* drawing = m_owner->Controller().drawingWindow();
  if (!dc || !drawing || !drawing->getWindow()) return;
  HWND src = drawing->getWindow();
  RECT r{};
  GetClientRect(src, &r);
  HDC from = GetDC(src);
  if (!from) return;
  BitBlt(dc, x, y, r.right - r.left, r.bottom - r.top, from, 0, 0, SRCCOPY);
  ReleaseDC(src, from);
}

LRESULT VeltroControlWindow::windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<VeltroControlWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (!self) return DefWindowProcA(h, m, w, l);
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint validate the update region first so that WM_PAINT stops repeating;
    // the owner then draws into the client bounds after the paint is closed.
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    RECT bounds{};
    GetClientRect(h, &bounds);
    self->m_owner->OnDraw(bounds);
    return 0;
  }
  // Only messages that the controller reports as handled return 0; the rest get default
  // processing.
  if (self->m_owner->Controller().HandleMessage(m, w, l)) return 0;
  return DefWindowProcA(h, m, w, l);
}

}  // namespace Vantrel
