#pragma once

// Drawing and state helpers shared by the system controls. Internal to the
// window system.

#include <functional>
#include <string>

#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win::detail {

void fillSys(HDC dc, const RECT& r, int sysColour);
void fillColour(HDC dc, const RECT& r, COLORREF colour);
// A one-pixel 3-D frame: raised (highlight top-left, shadow bottom-right)
// or sunken (the other way round).
void frame3d(HDC dc, const RECT& r, bool sunken);
void drawTextIn(HDC dc, const std::string& text, RECT r, UINT format, COLORREF colour);
// BeginPaint, the callback with the client rectangle, EndPaint.
void paintWith(HWND hwnd, const std::function<void(HDC, const RECT&)>& draw);
// The window procedure of a plain white page (the hosts' page windows).
LRESULT whitePageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Invalidate and update at once.
void redrawNow(HWND hwnd);
std::string windowText(HWND hwnd);
// Sends WM_COMMAND (id, code) from a control to its parent.
void notifyParent(HWND control, WORD code);

// Per-control state kept in the first pointer of the window's extra bytes.
template <typename T>
T* controlState(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}

}  // namespace Vantrel::win::detail
