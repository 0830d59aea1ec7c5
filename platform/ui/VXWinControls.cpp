/*
 * Implements the stock control classes (static, buttons, edits, drop-down combo boxes, tabs,
 * trackbars, status bars, tooltips and an address stub) and the drawing helpers they share. Each
 * class's window procedure goes through withState: it makes a per-window state struct on
 * WM_NCCREATE, keeps it in the window's first extra pointer, frees it on WM_NCDESTROY and passes
 * every other message to that class's handler. Controls report to their parent with WM_COMMAND,
 * WM_NOTIFY or WM_HSCROLL/WM_VSCROLL. A combo box opens a separate popup list window that reaches
 * the combo's state through its owner handle, and tooltips subclass their tool windows to see
 * mouse movement. ensureSystemClasses registers every class once, with room for the state pointer.
 */
#include "platform/ui/VXWinControls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/VXWinControlDraw.h"
#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinResources.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

namespace detail {

// Makes and deletes a brush on each call, whereas fillSys uses the shared system brushes, which
// are never deleted here.
void fillColour(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void fillSys(HDC dc, const RECT& r, int sysColour) { FillRect(dc, &r, GetSysColorBrush(sysColour)); }

// Every edge lies inside r. The top edge stops one pixel short of the right, and the right and
// bottom edges are drawn last, so those two own their corners: for r {0,0,10,5}, top is {0,0,9,1}
// and right is {9,0,10,5}.
void frame3d(HDC dc, const RECT& r, bool sunken) {
  HBRUSH a = GetSysColorBrush(sunken ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  HBRUSH b = GetSysColorBrush(sunken ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  RECT top{r.left, r.top, r.right - 1, r.top + 1}, left{r.left, r.top, r.left + 1, r.bottom};
  RECT right{r.right - 1, r.top, r.right, r.bottom}, bottom{r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(dc, &top, a);
  FillRect(dc, &left, a);
  FillRect(dc, &right, b);
  FillRect(dc, &bottom, b);
}

void drawTextIn(HDC dc, const std::string& text, RECT r, UINT format, COLORREF colour) {
  // Transparent mode, so the text lies over the background the caller has already filled.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

// EndPaint runs even when BeginPaint gives no DC, so the update region is cleared either way. The
// callback always gets the whole client rectangle, not just the part that needs painting.
void paintWith(HWND hwnd, const std::function<void(HDC, const RECT&)>& draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    draw(dc, client);
  }
  EndPaint(hwnd, &ps);
}

LRESULT whitePageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    paintWith(hwnd, [](HDC dc, const RECT& r) { fillColour(dc, r, RGB(255, 255, 255)); });
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void redrawNow(HWND hwnd) {
  // No background erase, because each control's paint fills its whole client area itself.
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

std::string windowText(HWND hwnd) {
  // Reads into a buffer one byte longer for the terminator, then trims to the length, so the
  // string carries no trailing zero.
  const int n = GetWindowTextLengthA(hwnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

void notifyParent(HWND control, WORD code) {
  // A control without a parent sends nothing.
  HWND parent = GetParent(control);
  if (parent) {
    // A notification: its answer is not used.
    (void)SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                       reinterpret_cast<LPARAM>(control));
  }
}

}  // namespace detail

using namespace detail;

namespace {

// Grey text for a disabled control, normal button text otherwise.
COLORREF textColourOf(HWND h) { return GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT); }

// The state lives from WM_NCCREATE to WM_NCDESTROY. Messages that arrive while the pointer is null
// go straight to DefWindowProcA. The pointer is cleared before the delete, so nothing reached
// afterwards through controlState can touch freed state.
template <typename T>
LRESULT withState(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT (*handler)(HWND, T&, UINT, WPARAM, LPARAM)) {
  if (m == WM_NCCREATE) {
    SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(new T()));
    return DefWindowProcA(h, m, w, l);
  }
  T* s = controlState<T>(h);
  if (m == WM_NCDESTROY) {
    SetWindowLongPtrA(h, 0, 0);
    delete s;
    return DefWindowProcA(h, m, w, l);
  }
  if (!s) return DefWindowProcA(h, m, w, l);
  return handler(h, *s, m, w, l);
}

// Coordinates are read as signed values, so a captured pointer to the left of or above the control
// reads as outside.
bool inClient(HWND h, LPARAM l) {
  RECT r;
  GetClientRect(h, &r);
  return PtInRect(&r, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}) != FALSE;
}

// Copies the bitmap at its own size through a memory DC; the old object is selected back before
// the DC is deleted, so the bitmap is not left selected in it.
void drawBitmapAt(HDC dc, HBITMAP bmp, int x, int y) {
  BITMAP info;
  if (!GetObjectA(bmp, sizeof info, &info)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(dc, x, y, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// ---- Static ----

struct StaticState {
  HBITMAP bitmap = nullptr;
};

LRESULT staticHandler(HWND h, StaticState& s, UINT m, WPARAM w, LPARAM l) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  switch (m) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
      // A bitmap static made from a template names its bitmap as "#<id>".
      if ((style & SS_TYPEMASK) == SS_BITMAP && cs->lpszName && cs->lpszName[0] == '#') {
        // The number after '#' is read with atoi and used as the resource id.
        s.bitmap = LoadBitmapA(cs->hInstance, MAKEINTRESOURCEA(std::atoi(cs->lpszName + 1)));
      }
      return 0;
    }
    // Swaps in the new bitmap and returns the old one; the static deletes neither, so both stay
    // with whoever made them.
    case STM_SETIMAGE: {
      HBITMAP old = s.bitmap;
      s.bitmap = reinterpret_cast<HBITMAP>(l);
      redrawNow(h);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(s.bitmap);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_BTNFACE);
        if ((style & SS_TYPEMASK) == SS_BITMAP) {
          // A bitmap static with no bitmap, or with one that cannot be queried, shows only the
          // face colour.
          if (!s.bitmap) return;
          BITMAP b;
          if (!GetObjectA(s.bitmap, sizeof b, &b)) return;
          int x = 0, y = 0;
          if (style & SS_CENTERIMAGE) {
            // Centres in the client area: a 40-pixel-wide bitmap in a 100-pixel client gets x 30;
            // a bitmap larger than the client gets a negative offset and is clipped on both sides.
            x = (r.right - b.bmWidth) / 2;
            y = (r.bottom - b.bmHeight) / 2;
          }
          drawBitmapAt(dc, s.bitmap, x, y);
          return;
        }
        UINT fmt = DT_WORDBREAK;
        if ((style & SS_TYPEMASK) == SS_CENTER) fmt = DT_CENTER | DT_WORDBREAK;
        if ((style & SS_TYPEMASK) == SS_RIGHT) fmt = DT_RIGHT | DT_WORDBREAK;
        // SS_CENTERIMAGE on a text static gives one vertically centred line in place of word
        // wrapping.
        if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
        RECT inner = r;
        // The sunken frame takes the outer pixel, and the text is inset 2 pixels across and 1
        // pixel down.
        if (style & SS_SUNKEN) {
          frame3d(dc, r, true);
          InflateRect(&inner, -2, -1);
        }
        drawTextIn(dc, windowText(h), inner, fmt, textColourOf(h));
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT staticProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return withState<StaticState>(h, m, w, l, staticHandler);
}

// ---- Button ----

struct ButtonState {
  // Holds a BST_ value as given; pushed means drawn pressed in; tracking means a left press is in
  // progress with the mouse captured.
  WPARAM checked = BST_UNCHECKED;
  bool pushed = false;
  bool tracking = false;
};

DWORD buttonType(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & BS_TYPEMASK; }

void checkRadioInGroup(HWND h) {
  // The group runs from the nearest WS_GROUP sibling at or before this
  // button to the next one after it.
  HWND parent = GetParent(h);
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
  // Children are kept topmost-first, which is creation order here.
  auto it = std::find(siblings.begin(), siblings.end(), h);
  if (it == siblings.end()) return;
  auto first = it;
  while (first != siblings.begin() && !(GetWindowLongA(*first, GWL_STYLE) & WS_GROUP)) --first;
  auto last = it + 1;
  while (last != siblings.end() && !(GetWindowLongA(*last, GWL_STYLE) & WS_GROUP)) ++last;
  for (auto c = first; c != last; ++c) {
    char cls[32];
    GetClassNameA(*c, cls, sizeof cls);
    // Only auto radio buttons in the group are cleared; other controls in the range keep their
    // state.
    if (*c != h && buttonType(*c) == BS_AUTORADIOBUTTON) SendMessageA(*c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  // Checked through BM_SETCHECK, so the button redraws if its state changes.
  SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
}

void clickButton(HWND h, ButtonState& s) {
  switch (buttonType(h)) {
    case BS_AUTOCHECKBOX:
      // Anything other than checked, an indeterminate state included, becomes checked.
      s.checked = s.checked == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      redrawNow(h);
      break;
    case BS_AUTORADIOBUTTON:
      checkRadioInGroup(h);
      break;
    default:
      break;
  }
  // BN_CLICKED goes out for every button type, after any state change, so the parent already sees
  // the new state.
  notifyParent(h, BN_CLICKED);
}

void paintButton(HWND h, ButtonState& s, HDC dc, const RECT& r) {
  const DWORD type = buttonType(h);
  const std::string text = windowText(h);
  const COLORREF tc = textColourOf(h);
  if (type == BS_OWNERDRAW) {
    // The struct lives on the stack and is valid only while the parent handles WM_DRAWITEM; any
    // nonzero check state sets ODS_CHECKED.
    DRAWITEMSTRUCT di;
    di.CtlType = ODT_BUTTON;
    di.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = (s.pushed ? ODS_SELECTED : 0) | (IsWindowEnabled(h) ? 0 : ODS_DISABLED) |
                   (s.checked ? ODS_CHECKED : 0);
    di.hwndItem = h;
    di.hDC = dc;
    di.rcItem = r;
    if (HWND parent = GetParent(h))
      SendMessageA(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
    return;
  }
  if (type == BS_GROUPBOX) {
    // Only the frame and the label: the controls inside show through.
    fillTransparent(dc, r);
    // The frame starts half a line down, so the label sits across its top edge.
    RECT f{r.left, r.top + kFontLineHeight / 2, r.right, r.bottom};
    frame3d(dc, f, true);
    InflateRect(&f, -1, -1);
    frame3d(dc, f, false);
    SIZE ext;
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &ext);
    // The label box starts 6 pixels in and is 4 pixels wider than the text. It is filled with the
    // face colour to break the frame line, and the text starts 2 pixels inside it.
    RECT label{r.left + 6, r.top, r.left + 10 + ext.cx, r.top + kFontLineHeight};
    fillSys(dc, label, COLOR_BTNFACE);
    label.left += 2;
    drawTextIn(dc, text, label, DT_SINGLELINE, tc);
    return;
  }
  fillSys(dc, r, COLOR_BTNFACE);
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
      type == BS_AUTORADIOBUTTON) {
    // A 13-pixel box centred vertically: with a client 20 pixels high, top is 3 and the box covers
    // rows 3 to 15.
    const int top = (r.bottom - 13) / 2;
    RECT box{0, top, 13, top + 13};
    fillColour(dc, box, IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
    frame3d(dc, box, true);
    if (s.checked == BST_CHECKED) {
      const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      if (radio) {
        // The radio mark is a 5-by-5 square in the middle of the box.
        RECT dot{4, top + 4, 9, top + 9};
        fillColour(dc, dot, tc);
      } else {
        HPEN pen = CreatePen(PS_SOLID, 1, tc);
        HGDIOBJ old = SelectObject(dc, pen);
        // Two one-pixel passes, one row apart, give a two-pixel check stroke: down from (3, top+6)
        // to (5, top+8), then up to (10, top+3).
        for (int i = 0; i < 2; ++i) {
          MoveToEx(dc, 3, top + 6 + i, nullptr);
          LineTo(dc, 5, top + 8 + i);
          LineTo(dc, 10, top + 3 + i);
        }
        SelectObject(dc, old);
        DeleteObject(pen);
      }
    }
    // The label starts at x 17, past the 13-pixel box and a gap.
    RECT label{17, r.top, r.right, r.bottom};
    drawTextIn(dc, text, label, DT_SINGLELINE | DT_VCENTER, tc);
    return;
  }
  // Push buttons: raised, or sunken while held; the default one framed.
  RECT f = r;
  if (type == BS_DEFPUSHBUTTON) {
    // The default push button gets an extra outer frame, and its 3-D frame moves in by one pixel.
    FrameRect(dc, &f, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&f, -1, -1);
  }
  frame3d(dc, f, s.pushed);
  RECT label = f;
  // A held button's label moves one pixel right and down, so it looks pressed in.
  if (s.pushed) OffsetRect(&label, 1, 1);
  drawTextIn(dc, text, label, DT_CENTER | DT_VCENTER | DT_SINGLELINE, tc);
}

LRESULT buttonHandler(HWND h, ButtonState& s, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case BM_GETCHECK:
      return static_cast<LRESULT>(s.checked);
    case BM_SETCHECK:
      // Any WPARAM is stored as it is; the button redraws only when the value changes.
      if (s.checked != w) {
        s.checked = w;
        redrawNow(h);
      }
      return 0;
    case BM_GETSTATE:
      // The check state and the pushed flag combined in one value.
      return static_cast<LRESULT>(s.checked) | (s.pushed ? BST_PUSHED : 0);
    case BM_SETSTATE:
      if (s.pushed != (w != 0)) {
        s.pushed = w != 0;
        redrawNow(h);
      }
      return 0;
    case BM_CLICK:
      // A disabled button ignores BM_CLICK; there is no pressed-look animation.
      if (IsWindowEnabled(h)) clickButton(h, s);
      return 0;
    case WM_LBUTTONDOWN:
      // Group boxes take no presses.
      if (buttonType(h) == BS_GROUPBOX) return 0;
      // Capture makes the moves and the release arrive even when the pointer leaves the button.
      SetCapture(h);
      s.tracking = true;
      s.pushed = true;
      redrawNow(h);
      return 0;
    case WM_MOUSEMOVE:
      // While tracking, the pressed look follows the pointer into and out of the client area.
      if (s.tracking && s.pushed != inClient(h, l)) {
        s.pushed = !s.pushed;
        redrawNow(h);
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!s.tracking) return 0;
      s.tracking = false;
      // tracking is cleared before capture is released, so a WM_CAPTURECHANGED arriving from
      // ReleaseCapture finds nothing to cancel. Whether the release was inside is read before
      // that.
      const bool inside = inClient(h, l);
      s.pushed = false;
      ReleaseCapture();
      redrawNow(h);
      // The click counts only for a release inside the button, and only if the window still exists
      // after the release and the redraw.
      if (inside && IsWindow(h)) clickButton(h, s);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // If capture is taken away during a press, the press ends with no click.
      if (s.tracking) {
        s.tracking = false;
        s.pushed = false;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) { paintButton(h, s, dc, r); });
      return 0;
    case WM_RBUTTONUP:
      return DefWindowProcA(h, m, w, l);
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT buttonProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return withState<ButtonState>(h, m, w, l, buttonHandler);
}

// ---- Edit ----

struct EditState {
  // firstLine is the top line shown; limit caps the length that typing can reach (30000 unless
  // EM_LIMITTEXT sets it).
  int firstLine = 0;
  UINT limit = 30000;
};

constexpr int kScrollBarWidth = 16;

// CR is dropped and LF splits. There is always at least one line, so "" gives one line and "a\n"
// gives two, the second one empty.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

int visibleLines(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  // The client height less the 2-pixel margins at top and bottom, in whole lines and never fewer
  // than 1.
  return std::max(1, (r.bottom - 4) / kFontLineHeight);
}

void scrollEdit(HWND h, EditState& s, int target) {
  const int total = static_cast<int>(splitLines(windowText(h)).size());
  // Clamps the top line to 0 through total minus visible: with 10 lines and 4 visible it stays in
  // 0..6, and SB_BOTTOM's 1 << 30 lands on 6.
  const int top = std::clamp(target, 0, std::max(0, total - visibleLines(h)));
  if (top != s.firstLine) {
    s.firstLine = top;
    InvalidateRect(h, nullptr, FALSE);
  }
}

void paintEdit(HWND h, EditState& s, HDC dc, const RECT& r) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  const bool readOnly = (style & ES_READONLY) != 0;
  // Read-only and disabled edits both get the face colour instead of the window colour.
  fillSys(dc, r, readOnly || !IsWindowEnabled(h) ? COLOR_BTNFACE : COLOR_WINDOW);
  const bool framed = (style & WS_BORDER) || (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  if (framed) frame3d(dc, r, true);
  RECT text{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
  const COLORREF tc = IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT);
  // A single-line edit draws all of its text centred vertically; it has no horizontal scrolling.
  if (!(style & ES_MULTILINE)) {
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    if (style & ES_CENTER) fmt |= DT_CENTER;
    if (style & ES_RIGHT) fmt |= DT_RIGHT;
    drawTextIn(dc, windowText(h), text, fmt, tc);
    return;
  }
  const bool bar = (style & WS_VSCROLL) != 0;
  if (bar) text.right = r.right - kScrollBarWidth - 1;
  const auto lines = splitLines(windowText(h));
  int y = text.top;
  // Lines are drawn from firstLine until the text area runs out; the last one is clipped to the
  // bottom.
  for (size_t i = static_cast<size_t>(s.firstLine); i < lines.size() && y < text.bottom; ++i) {
    RECT line{text.left, y, text.right, std::min<LONG>(y + kFontLineHeight, text.bottom)};
    drawTextIn(dc, lines[i], line, DT_SINGLELINE | DT_NOPREFIX, tc);
    y += kFontLineHeight;
  }
  if (!bar) return;
  // The scroll bar: arrow boxes at both ends, the thumb in proportion.
  RECT track{r.right - kScrollBarWidth - 1, r.top + 1, r.right - 1, r.bottom - 1};
  fillSys(dc, track, COLOR_SCROLLBAR);
  RECT up{track.left, track.top, track.right, track.top + kScrollBarWidth};
  RECT down{track.left, track.bottom - kScrollBarWidth, track.right, track.bottom};
  for (RECT* a : {&up, &down}) {
    fillSys(dc, *a, COLOR_BTNFACE);
    frame3d(dc, *a, false);
  }
  const int total = static_cast<int>(lines.size());
  const int shown = visibleLines(h);
  const int span = down.top - up.bottom;
  if (total > shown && span > 8) {
    // The thumb's length is in proportion to the lines shown, never under 8 pixels. With a span of
    // 100 and 4 of 10 lines shown it is 40 pixels long, and at firstLine 3 it starts at up.bottom
    // + 60*3/6 = up.bottom + 30.
    const int thumb = std::max(8, span * shown / total);
    const int pos = up.bottom + (span - thumb) * s.firstLine / std::max(1, total - shown);
    RECT t{track.left, pos, track.right, pos + thumb};
    fillSys(dc, t, COLOR_BTNFACE);
    frame3d(dc, t, false);
  }
}

LRESULT editHandler(HWND h, EditState& s, UINT m, WPARAM w, LPARAM l) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  switch (m) {
    // Typing only removes or adds a character at the end of the text: backspace removes the last
    // one, and printable characters are added until the limit; other control characters are
    // ignored. The text is stored through DefWindowProcA rather than WM_SETTEXT, so the scroll
    // position is not reset, and EN_CHANGE follows each change.
    case WM_CHAR: {
      if (style & ES_READONLY) return 0;
      std::string t = windowText(h);
      const auto c = static_cast<unsigned char>(w);
      if (c == '\b') {
        if (t.empty()) return 0;
        t.pop_back();
      } else if (c >= 32 && c != 127) {
        if (t.size() >= s.limit) return 0;
        t += static_cast<char>(c);
      } else {
        return 0;
      }
      DefWindowProcA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
      InvalidateRect(h, nullptr, FALSE);
      notifyParent(h, EN_CHANGE);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      // Setting the text from outside scrolls back to the top.
      s.firstLine = 0;
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_LBUTTONDOWN: {
      // Any press focuses the edit; only presses on the scroll bar do more.
      SetFocus(h);
      if (!(style & WS_VSCROLL)) return 0;
      RECT r;
      GetClientRect(h, &r);
      const int x = GET_X_LPARAM(l), y = GET_Y_LPARAM(l);
      // Presses left of the scroll bar do nothing else.
      if (x < r.right - kScrollBarWidth - 1) return 0;
      const int shown = visibleLines(h);
      // The top arrow box scrolls up one line and the bottom one down one line. Elsewhere on the
      // track, the upper or lower half of the client (not the thumb's position) pages up or down
      // by a screenful.
      if (y < kScrollBarWidth) {
        scrollEdit(h, s, s.firstLine - 1);
      } else if (y >= r.bottom - kScrollBarWidth) {
        scrollEdit(h, s, s.firstLine + 1);
      } else {
        scrollEdit(h, s, y < r.bottom / 2 ? s.firstLine - shown : s.firstLine + shown);
      }
      return 0;
    }
    case WM_VSCROLL: {
      const int shown = visibleLines(h);
      switch (LOWORD(w)) {
        case SB_LINEUP:
          scrollEdit(h, s, s.firstLine - 1);
          break;
        case SB_LINEDOWN:
          scrollEdit(h, s, s.firstLine + 1);
          break;
        case SB_PAGEUP:
          scrollEdit(h, s, s.firstLine - shown);
          break;
        case SB_PAGEDOWN:
          scrollEdit(h, s, s.firstLine + shown);
          break;
        case SB_TOP:
          scrollEdit(h, s, 0);
          break;
        case SB_BOTTOM:
          scrollEdit(h, s, 1 << 30);
          break;
        default:
          break;
      }
      return 0;
    }
    case EM_LINESCROLL:
      // The line count comes from lParam; horizontal scrolling in wParam is ignored.
      scrollEdit(h, s, s.firstLine + static_cast<int>(l));
      return TRUE;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(splitLines(windowText(h)).size());
    case EM_GETFIRSTVISIBLELINE:
      return s.firstLine;
    case EM_SETREADONLY:
      // Read-only is kept only as the style bit, which WM_CHAR and painting read back.
      SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(w ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case EM_LIMITTEXT:
      // Zero restores the 30000 default.
      s.limit = w ? static_cast<UINT>(w) : 30000;
      return 0;
    case EM_SETSEL:
      // No selection is kept, so EM_SETSEL is accepted and does nothing.
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) { paintEdit(h, s, dc, r); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT editProc(HWND h, UINT m, WPARAM w, LPARAM l) { return withState<EditState>(h, m, w, l, editHandler); }

// ---- Combo box (drop-down list) and its list ----

constexpr int kComboHeight = kFontLineHeight + 8;
constexpr int kComboButton = 16;

// items is the list's text; cursel is -1 for no selection; droppedHeight is the height given at
// creation; list is the popup while it is dropped down and null while closed.
struct ComboState {
  std::vector<std::string> items;
  int cursel = -1;
  int droppedHeight = 100;
  HWND list = nullptr;
};

// combo is the owner whose ComboState the list reads; hot is the row under the pointer, or -1.
struct ListState {
  HWND combo = nullptr;
  int hot = -1;
};

// Case-insensitive order for CBS_SORT.
bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Compares the first n characters without regard to case and fails when either string is shorter.
// With n set to want.size() this is a prefix test, so an empty want matches every item.
bool equalNoCase(const std::string& a, const std::string& b, size_t n) {
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void closeDropDown(HWND combo, ComboState& s, bool notify) {
  if (!s.list) return;
  HWND list = s.list;
  // The handle is cleared before the window is destroyed, so anything running during the
  // destruction already sees the list as closed.
  s.list = nullptr;
  if (GetCapture() == list) ReleaseCapture();
  DestroyWindow(list);
  if (notify) notifyParent(combo, CBN_CLOSEUP);
}

void openDropDown(HWND combo, ComboState& s) {
  // A combo with no items never drops down, and CBN_DROPDOWN goes out before the list window is
  // made.
  if (s.list || s.items.empty()) return;
  notifyParent(combo, CBN_DROPDOWN);
  RECT r;
  GetWindowRect(combo, &r);
  const int wanted = static_cast<int>(s.items.size()) * kFontLineHeight + 2;
  // The height fits every item plus the 2-pixel frame, but is capped at the dropped height less
  // the closed box, and is never under one line.
  const int height = std::max(kFontLineHeight + 2, std::min(wanted, s.droppedHeight - kComboHeight));
  // A topmost, non-activating popup placed just under the combo's screen rectangle and as wide as
  // it; the combo is passed as the creation parameter so the list can find its state.
  s.list = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "ComboLBox", "",
                           WS_POPUP | WS_VISIBLE, r.left, r.bottom, r.right - r.left, height, combo, nullptr,
                           nullptr, combo);
  // With capture, presses outside the list still reach it, which is how they close it.
  if (s.list) SetCapture(s.list);
}

void selectItem(HWND combo, ComboState& s, int index, bool notify) {
  // Choosing the current item again changes nothing and sends nothing.
  if (index == s.cursel) return;
  s.cursel = index;
  InvalidateRect(combo, nullptr, FALSE);
  if (notify) notifyParent(combo, CBN_SELCHANGE);
}

LRESULT listHandler(HWND h, ListState& ls, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CREATE:
      // The combo handle comes from openDropDown's creation parameter.
      ls.combo = static_cast<HWND>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
      return 0;
    case WM_MOUSEMOVE: {
      // Rows start under the 1-pixel frame, so y from 1 to kFontLineHeight is row 0.
      const int hot = inClient(h, l) ? (GET_Y_LPARAM(l) - 1) / kFontLineHeight : -1;
      if (hot != ls.hot) {
        ls.hot = hot;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_LBUTTONDOWN: {
      ComboState* s = controlState<ComboState>(ls.combo);
      if (!s) return 0;
      // An item is chosen on the release over it; a press outside the list
      // closes it. The release of the click that opened the list lands
      // outside it and leaves it open.
      if (m == WM_LBUTTONDOWN ? inClient(h, l) : !inClient(h, l)) return 0;
      // The row index is worked out the same way as for the hover highlight.
      const int index = (GET_Y_LPARAM(l) - 1) / kFontLineHeight;
      // The combo handle is copied first: closeDropDown destroys this window and its ListState,
      // and afterwards only locals and the combo's own state are used.
      HWND combo = ls.combo;
      // Only a release over an existing row chooses it; a press outside just closes the list.
      const bool chose = m == WM_LBUTTONUP && index >= 0 && index < static_cast<int>(s->items.size());
      closeDropDown(combo, *s, true);  // destroys this window
      if (chose) selectItem(combo, *s, index, true);
      return 0;
    }
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_WINDOW);
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        // The items are read from the combo's state on every paint, so the list shows its current
        // contents.
        ComboState* s = controlState<ComboState>(ls.combo);
        if (!s) return;
        for (size_t i = 0; i < s->items.size(); ++i) {
          RECT line{1, 1 + static_cast<int>(i) * kFontLineHeight, r.right - 1,
                    1 + static_cast<int>(i + 1) * kFontLineHeight};
          const bool hot = static_cast<int>(i) == ls.hot;
          if (hot) fillSys(dc, line, COLOR_HIGHLIGHT);
          line.left += 2;
          drawTextIn(dc, s->items[i], line, DT_SINGLELINE | DT_NOPREFIX,
                     GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        }
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT listProc(HWND h, UINT m, WPARAM w, LPARAM l) { return withState<ListState>(h, m, w, l, listHandler); }

LRESULT comboHandler(HWND h, ComboState& s, UINT m, WPARAM w, LPARAM l) {
  // The item count before this message's change; the returns below that use it rely on this.
  const int count = static_cast<int>(s.items.size());
  switch (m) {
    case WM_CREATE: {
      // The template's height is the dropped height; closed, the box is one
      // line high.
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
      s.droppedHeight = cs->cy;
      // Keeps the given width and shrinks the box to its closed height.
      SetWindowPos(h, nullptr, 0, 0, cs->cx, kComboHeight, SWP_NOMOVE | SWP_NOZORDER);
      return 0;
    }
    case CB_ADDSTRING: {
      const std::string text = l ? reinterpret_cast<const char*>(l) : "";
      auto pos = s.items.end();
      // Inserts after items that compare equal without regard to case: with items {"a", "B"},
      // adding "b" gives index 2.
      if (GetWindowLongA(h, GWL_STYLE) & CBS_SORT)
        pos = std::upper_bound(s.items.begin(), s.items.end(), text, lessNoCase);
      const int index = static_cast<int>(pos - s.items.begin());
      s.items.insert(pos, text);
      // The selection moves up with an insert at or before it, so the same item stays selected.
      if (s.cursel >= index) ++s.cursel;
      return index;
    }
    case CB_INSERTSTRING: {
      int index = static_cast<int>(static_cast<intptr_t>(w));
      // -1 appends; an index past the end is refused; CB_INSERTSTRING never sorts.
      if (index < 0) index = count;
      if (index > count) return CB_ERR;
      s.items.insert(s.items.begin() + index, l ? reinterpret_cast<const char*>(l) : "");
      if (s.cursel >= index) ++s.cursel;
      return index;
    }
    case CB_DELETESTRING: {
      const int index = static_cast<int>(w);
      if (index < 0 || index >= count) return CB_ERR;
      s.items.erase(s.items.begin() + index);
      // Deleting the selected item clears the selection, and later selections shift down; the
      // result is the remaining count.
      if (s.cursel == index) s.cursel = -1;
      if (s.cursel > index) --s.cursel;
      InvalidateRect(h, nullptr, FALSE);
      return count - 1;
    }
    case CB_RESETCONTENT:
      s.items.clear();
      s.cursel = -1;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return s.cursel;
    case CB_SETCURSEL: {
      const int index = static_cast<int>(static_cast<intptr_t>(w));
      // An out-of-range index clears the selection and returns CB_ERR.
      s.cursel = index >= 0 && index < count ? index : -1;
      InvalidateRect(h, nullptr, FALSE);
      return index >= 0 && index < count ? index : CB_ERR;
    }
    case CB_GETLBTEXT: {
      const int index = static_cast<int>(w);
      if (index < 0 || index >= count || !l) return CB_ERR;
      // Copies the whole item and its terminator, so the buffer must hold CB_GETLBTEXTLEN + 1
      // characters.
      std::strcpy(reinterpret_cast<char*>(l), s.items[static_cast<size_t>(index)].c_str());
      return static_cast<LRESULT>(s.items[static_cast<size_t>(index)].size());
    }
    case CB_GETLBTEXTLEN: {
      const int index = static_cast<int>(w);
      if (index < 0 || index >= count) return CB_ERR;
      return static_cast<LRESULT>(s.items[static_cast<size_t>(index)].size());
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
      const std::string want = l ? reinterpret_cast<const char*>(l) : "";
      const int start = static_cast<int>(static_cast<intptr_t>(w));
      for (int k = 0; k < count; ++k) {
        // The search starts just after start and wraps round: with 5 items and start 3 it looks at
        // 4, 0, 1, 2, 3. Adding count keeps start -1 from going negative, so -1 searches 0 to 4.
        const int i = (start + 1 + k + count) % count;
        const std::string& item = s.items[static_cast<size_t>(i)];
        // The exact search needs equal length and case-insensitive equality; the other two
        // messages match by prefix.
        const bool match = m == CB_FINDSTRINGEXACT
                               ? (item.size() == want.size() && equalNoCase(item, want, want.size()))
                               : equalNoCase(item, want, want.size());
        if (!match) continue;
        // CB_SELECTSTRING selects the match without sending CBN_SELCHANGE.
        if (m == CB_SELECTSTRING) {
          s.cursel = i;
          InvalidateRect(h, nullptr, FALSE);
        }
        return i;
      }
      return CB_ERR;
    }
    case CB_SHOWDROPDOWN:
      if (w) {
        // Showing with no items opens nothing but still answers TRUE; hiding sends CBN_CLOSEUP.
        openDropDown(h, s);
      } else {
        closeDropDown(h, s, true);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s.list != nullptr;
    case WM_GETTEXT: {
      // The text is the selected item, not the window text, cut to w - 1 characters and
      // terminated; with no selection it is empty.
      auto* buf = reinterpret_cast<char*>(l);
      if (!buf || w == 0) return 0;
      const std::string t = s.cursel >= 0 ? s.items[static_cast<size_t>(s.cursel)] : "";
      const size_t n = std::min(t.size(), static_cast<size_t>(w) - 1);
      std::memcpy(buf, t.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return s.cursel >= 0 ? static_cast<LRESULT>(s.items[static_cast<size_t>(s.cursel)].size()) : 0;
    case WM_LBUTTONDOWN:
      // A press focuses the combo and toggles the list.
      SetFocus(h);
      if (s.list) {
        closeDropDown(h, s, true);
      } else {
        openDropDown(h, s);
      }
      return 0;
    case WM_KEYDOWN:
      // Escape and Return only close an open list; the arrow keys move the selection one item at a
      // time, open or closed, each move sending CBN_SELCHANGE.
      if ((w == VK_ESCAPE || w == VK_RETURN) && s.list) {
        closeDropDown(h, s, true);
        return 0;
      }
      if (w == VK_DOWN && s.cursel + 1 < count) selectItem(h, s, s.cursel + 1, true);
      if (w == VK_UP && s.cursel > 0) selectItem(h, s, s.cursel - 1, true);
      return 0;
    case WM_DESTROY:
      // The list is closed without CBN_CLOSEUP while the combo is being destroyed.
      closeDropDown(h, s, false);
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, IsWindowEnabled(h) ? COLOR_WINDOW : COLOR_BTNFACE);
        frame3d(dc, r, true);
        RECT button{r.right - kComboButton - 1, r.top + 1, r.right - 1, r.bottom - 1};
        fillSys(dc, button, COLOR_BTNFACE);
        frame3d(dc, button, false);
        const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
        // Four rows, each narrower by a pixel on both sides (7, 5, 3 and 1 pixels wide), make a
        // downward triangle centred on the button.
        for (int i = 0; i < 4; ++i) {
          RECT line{cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 1 + i};
          fillColour(dc, line, textColourOf(h));
        }
        if (s.cursel >= 0) {
          RECT text{r.left + 3, r.top, button.left - 1, r.bottom};
          drawTextIn(dc, s.items[static_cast<size_t>(s.cursel)], text,
                     DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                     IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
        }
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT comboProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return withState<ComboState>(h, m, w, l, comboHandler);
}

// ---- Tab control ----

constexpr int kTabHeight = 20;

// Each tab keeps its text and the caller's lParam; cursel is -1 only while there are no tabs.
struct TabState {
  struct Item {
    std::string text;
    LPARAM param = 0;
  };
  std::vector<Item> items;
  int cursel = -1;
};

RECT tabRect(const TabState& s, int index) {
  // Tabs are laid out left to right from x 2, each as wide as its text plus 12. index must be a
  // valid tab, and each call measures every tab before it.
  int x = 2;
  for (int i = 0; i < index; ++i)
    x += fontTextWidth(s.items[static_cast<size_t>(i)].text.c_str(),
                       static_cast<int>(s.items[static_cast<size_t>(i)].text.size())) +
         12;
  const auto& t = s.items[static_cast<size_t>(index)].text;
  return RECT{x, 2, x + fontTextWidth(t.c_str(), static_cast<int>(t.size())) + 12, 2 + kTabHeight};
}

LRESULT notifyCode(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  // The header lives on the stack for the call only; the parent's answer is returned, and 0 when
  // there is no parent.
  NMHDR n;
  n.hwndFrom = control;
  n.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  n.code = code;
  return SendMessageA(parent, WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
}

LRESULT tabHandler(HWND h, TabState& s, UINT m, WPARAM w, LPARAM l) {
  const int count = static_cast<int>(s.items.size());
  switch (m) {
    case TCM_INSERTITEMA: {
      auto* item = reinterpret_cast<const TCITEMA*>(l);
      if (!item) return -1;
      // The position is clamped into 0..count. The first tab inserted becomes selected, and later
      // inserts at or before the selection shift it so the same tab stays selected.
      int index = std::clamp(static_cast<int>(w), 0, count);
      TabState::Item it;
      if ((item->mask & TCIF_TEXT) && item->pszText) it.text = item->pszText;
      if (item->mask & TCIF_PARAM) it.param = item->lParam;
      s.items.insert(s.items.begin() + index, it);
      if (s.cursel < 0) {
        s.cursel = 0;
      } else if (s.cursel >= index) {
        ++s.cursel;
      }
      InvalidateRect(h, nullptr, FALSE);
      return index;
    }
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_GETITEMA: {
      auto* item = reinterpret_cast<TCITEMA*>(l);
      const int index = static_cast<int>(w);
      if (!item || index < 0 || index >= count) return FALSE;
      if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // snprintf cuts the text to cchTextMax - 1 characters and always terminates it.
        std::snprintf(item->pszText, static_cast<size_t>(item->cchTextMax), "%s",
                      s.items[static_cast<size_t>(index)].text.c_str());
      }
      if (item->mask & TCIF_PARAM) item->lParam = s.items[static_cast<size_t>(index)].param;
      return TRUE;
    }
    case TCM_DELETEALLITEMS:
      s.items.clear();
      s.cursel = -1;
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TCM_GETCURSEL:
      return s.cursel;
    case TCM_SETCURSEL: {
      const int index = static_cast<int>(w);
      // Returns the previous selection and sends no notifications; an out-of-range index changes
      // nothing.
      if (index < 0 || index >= count) return -1;
      const int old = s.cursel;
      s.cursel = index;
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case TCM_GETITEMRECT: {
      const int index = static_cast<int>(w);
      if (index < 0 || index >= count || !l) return FALSE;
      *reinterpret_cast<RECT*>(l) = tabRect(s, index);
      return TRUE;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(l);
      if (!r) return 0;
      // With w nonzero a display rectangle grows into a window rectangle; with w zero a window
      // rectangle shrinks into the display area. The change is 2 pixels at the sides and bottom
      // and kTabHeight + 4 at the top, so {0,0,200,100} with w zero becomes {2, kTabHeight+4, 198,
      // 98}.
      const int sign = w ? -1 : 1;
      r->left += 2 * sign;
      r->right -= 2 * sign;
      r->top += (kTabHeight + 4) * sign;
      r->bottom -= 2 * sign;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      for (int i = 0; i < count; ++i) {
        RECT r = tabRect(s, i);
        // Clicks on the selected tab or between tabs do nothing.
        if (!PtInRect(&r, p) || i == s.cursel) continue;
        if (notifyCode(h, TCN_SELCHANGING)) return 0;  // the parent refused
        s.cursel = i;
        // The selection is changed and redrawn before TCN_SELCHANGE, so the parent sees the new
        // tab.
        redrawNow(h);
        notifyCode(h, TCN_SELCHANGE);
        return 0;
      }
      return 0;
    }
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_BTNFACE);
        // The panel starts below the tab strip.
        RECT panel{r.left, r.top + kTabHeight + 2, r.right, r.bottom};
        frame3d(dc, panel, false);
        for (int i = 0; i < count; ++i) {
          RECT t = tabRect(s, i);
          // The selected tab is drawn 2 pixels wider on each side, 2 taller and 1 lower, so it
          // covers the panel's top edge; with no bottom edge drawn it opens into the panel.
          if (i == s.cursel) {
            InflateRect(&t, 2, 0);
            t.top -= 2;
            t.bottom += 1;
          }
          fillSys(dc, t, COLOR_BTNFACE);
          RECT top{t.left, t.top, t.right - 1, t.top + 1}, left{t.left, t.top, t.left + 1, t.bottom};
          RECT right{t.right - 1, t.top, t.right, t.bottom};
          FillRect(dc, &top, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
          FillRect(dc, &left, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
          FillRect(dc, &right, GetSysColorBrush(COLOR_BTNSHADOW));
          drawTextIn(dc, s.items[static_cast<size_t>(i)].text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                     GetSysColor(COLOR_BTNTEXT));
        }
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT tabProc(HWND h, UINT m, WPARAM w, LPARAM l) { return withState<TabState>(h, m, w, l, tabHandler); }

// ---- Trackbar ----

constexpr int kThumbHalf = 5;
// The channel keeps this many pixels clear at each end.
constexpr int kTrackMargin = 8;

// The range is min..max with pos inside it; page is the paging step; tics holds only interior tick
// positions, the ends being implied; dragging and paging record what the current press is doing.
struct TrackState {
  int min = 0;
  int max = 100;
  int pos = 0;
  int page = 20;
  std::set<int> tics;
  bool dragging = false;
  bool paging = false;
};

bool vertical(HWND h) { return (GetWindowLongA(h, GWL_STYLE) & TBS_VERT) != 0; }

// Channel ends along the bar, in client pixels.
void channel(HWND h, int* a, int* b) {
  RECT r;
  GetClientRect(h, &r);
  // Ends at 8 pixels and at the length less 8, and at least one pixel apart so later divisions by
  // b - a never divide by zero: a 200-pixel bar gives 8 and 192.
  const int len = vertical(h) ? r.bottom : r.right;
  *a = kTrackMargin;
  *b = std::max(*a + 1, len - kTrackMargin);
}

int posToPixel(HWND h, const TrackState& s, int pos) {
  int a, b;
  channel(h, &a, &b);
  if (s.max <= s.min) return a;
  // A linear map done in 64 bits so that large ranges cannot overflow. With range 0..100 and
  // channel 8..192, pos 50 gives 8 + 50*184/100 = 100; an empty range puts everything at a.
  return a + static_cast<int>(static_cast<long long>(pos - s.min) * (b - a) / (s.max - s.min));
}

int pixelToPos(HWND h, const TrackState& s, int px) {
  int a, b;
  channel(h, &a, &b);
  if (s.max <= s.min) return s.min;
  const long long num = static_cast<long long>(px - a) * (s.max - s.min);
  // Rounds to the nearest position. With range 0..100 and channel 8..192, px 101 gives (9300 +
  // 92)/184 = 51 and px 100 gives (9200 + 92)/184 = 50; the result is then clamped into the range.
  const int off = static_cast<int>((num + (num >= 0 ? (b - a) / 2 : -(b - a) / 2)) / (b - a));
  return std::clamp(s.min + off, s.min, s.max);
}

void setTrackPos(HWND h, TrackState& s, int pos, bool redraw) {
  // Clamped into the range; when max is below min only min is allowed. The bar is redrawn only on
  // a real change.
  pos = std::clamp(pos, s.min, std::max(s.min, s.max));
  if (pos == s.pos) return;
  s.pos = pos;
  if (redraw) InvalidateRect(h, nullptr, FALSE);
}

void notifyScroll(HWND h, const TrackState& s, WORD code) {
  HWND parent = GetParent(h);
  if (!parent) return;
  // Thumb codes carry the position in the high word; other codes are sent alone.
  const WPARAM w = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, s.pos) : code;
  SendMessageA(parent, vertical(h) ? WM_VSCROLL : WM_HSCROLL, w, reinterpret_cast<LPARAM>(h));
}

LRESULT trackHandler(HWND h, TrackState& s, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case TBM_GETPOS:
      return s.pos;
    case TBM_GETRANGEMIN:
      return s.min;
    case TBM_GETRANGEMAX:
      return s.max;
    case TBM_GETPAGESIZE:
      return s.page;
    case TBM_GETNUMTICS:
      return static_cast<LRESULT>(s.tics.size()) + 2;  // with the two ends
    case TBM_SETPOS: {
      const bool redraw = w != 0;
      s.pos = -1 << 30;  // force the store
      // No real position equals that sentinel, so the clamped value is always stored and the
      // redraw requested whenever w is nonzero.
      setTrackPos(h, s, static_cast<int>(l), redraw);
      return 0;
    }
    case TBM_SETRANGE:
      // Both ends are read as signed 16-bit words, so MAKELPARAM(-10, 10) gives -10..10; the
      // position is clamped into the new range.
      s.min = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l)));
      s.max = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l)));
      s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max));
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETRANGEMIN:
      s.min = static_cast<int>(l);
      s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max));
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETRANGEMAX:
      s.max = static_cast<int>(l);
      s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max));
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETPAGESIZE:
      // Answers with the previous page size.
      return std::exchange(s.page, static_cast<int>(l));
    case TBM_SETTIC:
      // Only positions strictly inside the range are kept, and the set drops duplicates.
      if (l <= s.min || l >= s.max) return FALSE;
      s.tics.insert(static_cast<int>(l));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    case TBM_CLEARTICS:
      s.tics.clear();
      if (w) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      const int along = vertical(h) ? GET_Y_LPARAM(l) : GET_X_LPARAM(l);
      const int thumb = posToPixel(h, s, s.pos);
      SetCapture(h);
      // A press within kThumbHalf pixels of the thumb's centre starts a drag. Any other press
      // pages once toward the pointer, with no auto-repeat while held, and notifies at once.
      if (std::abs(along - thumb) <= kThumbHalf) {
        s.dragging = true;
      } else {
        s.paging = true;
        const bool before = along < thumb;
        setTrackPos(h, s, before ? s.pos - s.page : s.pos + s.page, true);
        notifyScroll(h, s, before ? TB_PAGEUP : TB_PAGEDOWN);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s.dragging) {
        const int along = vertical(h) ? GET_Y_LPARAM(l) : GET_X_LPARAM(l);
        const int before = s.pos;
        setTrackPos(h, s, pixelToPos(h, s, along), true);
        // THUMBTRACK goes out only when the drag moves the position.
        if (s.pos != before) notifyScroll(h, s, TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
      // After a drag the final THUMBPOSITION is sent first; ENDTRACK ends both drags and paging.
      if (s.dragging || s.paging) {
        const bool dragged = s.dragging;
        s.dragging = s.paging = false;
        ReleaseCapture();
        if (dragged) notifyScroll(h, s, TB_THUMBPOSITION);
        notifyScroll(h, s, TB_ENDTRACK);
      }
      return 0;
    case WM_KEYDOWN: {
      int target = s.pos;
      WORD code;
      switch (w) {
        case VK_LEFT:
        case VK_UP:
          target -= 1;
          code = TB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          target += 1;
          code = TB_LINEDOWN;
          break;
        case VK_PRIOR:
          target -= s.page;
          code = TB_PAGEUP;
          break;
        case VK_NEXT:
          target += s.page;
          code = TB_PAGEDOWN;
          break;
        case VK_HOME:
          target = s.min;
          code = TB_TOP;
          break;
        case VK_END:
          target = s.max;
          code = TB_BOTTOM;
          break;
        default:
          return 0;
      }
      // Notifications go out even when the position is already at an end: pressing right at max
      // still sends LINEDOWN and ENDTRACK.
      setTrackPos(h, s, target, true);
      notifyScroll(h, s, code);
      notifyScroll(h, s, TB_ENDTRACK);
      return 0;
    }
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_BTNFACE);
        const bool vert = vertical(h);
        const DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
        int a, b;
        channel(h, &a, &b);
        const int mid = (vert ? r.right : r.bottom) / 2;
        RECT ch = vert ? RECT{mid - 2, a, mid + 2, b} : RECT{a, mid - 2, b, mid + 2};
        frame3d(dc, ch, true);
        if (!(style & TBS_NOTICKS)) {
          // Ticks for both ends and every interior tic, drawn 8 to 11 pixels past the centre line;
          // TBS_BOTH mirrors them on the other side.
          std::vector<int> ticks{s.min, s.max};
          ticks.insert(ticks.end(), s.tics.begin(), s.tics.end());
          for (int t : ticks) {
            const int p = posToPixel(h, s, t);
            RECT tick = vert ? RECT{mid + 8, p, mid + 11, p + 1} : RECT{p, mid + 8, p + 1, mid + 11};
            fillSys(dc, tick, COLOR_BTNTEXT);
            if (style & TBS_BOTH) {
              RECT other = vert ? RECT{mid - 11, p, mid - 8, p + 1} : RECT{p, mid - 11, p + 1, mid - 8};
              fillSys(dc, other, COLOR_BTNTEXT);
            }
          }
        }
        const int p = posToPixel(h, s, s.pos);
        // The thumb is 11 pixels along the bar (from p - 5 to p + 5) and 15 pixels across it.
        RECT thumb = vert ? RECT{mid - 7, p - kThumbHalf, mid + 8, p + kThumbHalf + 1}
                          : RECT{p - kThumbHalf, mid - 7, p + kThumbHalf + 1, mid + 8};
        fillSys(dc, thumb, COLOR_BTNFACE);
        frame3d(dc, thumb, false);
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT trackProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return withState<TrackState>(h, m, w, l, trackHandler);
}

// ---- Status bar ----

// The font a status bar draws in until it is given another: the small
// face, narrower and shorter than the system font, as a status bar's own
// font is. Made once and shared by every bar, never deleted.
HFONT statusFont() {
  static HFONT font = CreateFontA(-8, 0, 0, 0, 400, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, "Fixed");
  return font;
}

// One part with right edge -1, which reaches the client's edge, and empty text to begin with.
struct StatusState {
  std::vector<int> rights{-1};
  std::vector<std::string> texts{""};
  HFONT font = statusFont();
};

void placeAtBottom(HWND h) {
  // A bar its owner places itself is left where it was put.
  if (GetWindowLongA(h, GWL_STYLE) & CCS_NORESIZE) return;
  HWND parent = GetParent(h);
  RECT pr, mine;
  if (!parent || !GetClientRect(parent, &pr) || !GetWindowRect(h, &mine)) return;
  POINT origin{mine.left, mine.top};
  ScreenToClient(parent, &origin);
  // The bar's place is along the parent's bottom edge at full width, kStatusBarHeight high.
  const int y = pr.bottom - kStatusBarHeight;
  // When already in place it returns without moving, so the WM_SIZE that SetWindowPos can send the
  // bar does not move it again.
  if (origin.x == 0 && origin.y == y && mine.right - mine.left == pr.right &&
      mine.bottom - mine.top == kStatusBarHeight)
    return;
  SetWindowPos(h, nullptr, 0, y, pr.right, kStatusBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT statusHandler(HWND h, StatusState& s, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CREATE:
      placeAtBottom(h);
      return 0;
    case WM_SIZE: {
      // The parent forwards its own size changes; the bar keeps to the bottom.
      placeAtBottom(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case SB_SETPARTS: {
      const int n = static_cast<int>(w);
      auto* rights = reinterpret_cast<const int*>(l);
      // From 1 to 256 parts; texts of parts that remain are kept, and new parts start empty.
      if (n < 1 || n > 256 || !rights) return FALSE;
      s.rights.assign(rights, rights + n);
      s.texts.resize(static_cast<size_t>(n));
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case SB_GETPARTS: {
      auto* out = reinterpret_cast<int*>(l);
      // Copies at most w right edges and returns the full number of parts.
      for (size_t i = 0; out && i < s.rights.size() && i < w; ++i) out[i] = s.rights[i];
      return static_cast<LRESULT>(s.rights.size());
    }
    case SB_SETTEXTA: {
      // Only the low byte picks the part; the rest of w is ignored.
      const size_t part = w & 0xFF;
      if (part >= s.texts.size()) return FALSE;
      s.texts[part] = l ? reinterpret_cast<const char*>(l) : "";
      InvalidateRect(h, nullptr, FALSE);
      return TRUE;
    }
    case WM_SETFONT:
      // No font means the system font, as for any window.
      s.font = w ? reinterpret_cast<HFONT>(w) : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
      if (LOWORD(l)) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s.font);
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      const size_t part = w & 0xFF;
      if (part >= s.texts.size()) return 0;
      // Copies the whole text, so the buffer must hold SB_GETTEXTLENGTHA's answer plus one; both
      // messages return only the length.
      if (m == SB_GETTEXTA && l) std::strcpy(reinterpret_cast<char*>(l), s.texts[part].c_str());
      return static_cast<LRESULT>(s.texts[part].size());
    }
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_BTNFACE);
        HGDIOBJ oldFont = SelectObject(dc, s.font);
        int left = 0;
        for (size_t i = 0; i < s.rights.size(); ++i) {
          // A negative right edge reaches the client's edge, and every edge is clipped to it. Each
          // pane stops 2 pixels short of its right edge, so rights {100, -1} on a 300-pixel bar
          // give panes 0..98 and 100..298.
          const int right = s.rights[i] < 0 ? r.right : std::min<int>(s.rights[i], r.right);
          RECT pane{left, 2, right - 2, r.bottom};
          // A part squeezed to nothing is skipped, but the next part still starts at its right
          // edge.
          if (pane.right > pane.left) {
            frame3d(dc, pane, true);
            RECT text{pane.left + 3, pane.top, pane.right - 2, pane.bottom};
            drawTextIn(dc, s.texts[i], text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                       GetSysColor(COLOR_BTNTEXT));
          }
          left = right;
        }
        if (oldFont) SelectObject(dc, oldFont);
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT statusProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return withState<StatusState>(h, m, w, l, statusHandler);
}

// ---- Tooltip ----

struct Tool {
  // A tool is known by owner and id; with TTF_IDISHWND the id is the tool's own window handle,
  // which window() returns.
  HWND owner = nullptr;
  UINT_PTR id = 0;
  UINT flags = 0;
  RECT rect;
  std::string text;
  HWND window() const { return (flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(id) : owner; }
};

// delay is the initial wait in milliseconds; hover is the tool waiting on the show timer and shown
// the tool whose tip is visible, each -1 when none.
struct TipState {
  std::vector<Tool> tools;
  bool active = true;
  UINT delay = kTooltipInitialDelayMs;
  int hover = -1;  // tool the pointer rests on
  int shown = -1;  // tool whose tip is up
};

// The show timer fires once after the delay; the leave timer checks the pointer every 100 ms while
// a tip is up.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kLeaveTimer = 2;
constexpr UINT kTipRelay = WM_USER + 200;  // private: a subclassed tool saw the mouse

// Subclassed tool windows and the procedure each one had before.
struct Subclass {
  HWND tip;
  WNDPROC previous;
};
// One lock and one map for every tooltip. The map is allocated once and never destroyed, so
// lookups made during static teardown still find it.
std::mutex g_subclassLock;
std::map<HWND, Subclass>& subclasses() {
  static auto* m = new std::map<HWND, Subclass>();
  return *m;
}

// The entry is copied under the lock and the lock released before any message is sent, since the
// tooltip's handlers take the same lock through unsubclass. The entry is dropped on WM_NCDESTROY,
// so a later window given the same handle is not taken for the tool. Moves and presses are relayed
// as kTipRelay, with the tool handle in w and the message in l, before the original procedure
// runs.
LRESULT toolSubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Subclass sc{};
  {
    std::lock_guard<std::mutex> g(g_subclassLock);
    auto it = subclasses().find(h);
    if (it == subclasses().end()) return DefWindowProcA(h, m, w, l);
    sc = it->second;
    if (m == WM_NCDESTROY) subclasses().erase(it);
  }
  if ((m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN) && IsWindow(sc.tip)) {
    SendMessageA(sc.tip, kTipRelay, reinterpret_cast<WPARAM>(h), m);
  }
  return CallWindowProcA(sc.previous, h, m, w, l);
}

void unsubclass(HWND tool, HWND tip) {
  std::lock_guard<std::mutex> g(g_subclassLock);
  auto it = subclasses().find(tool);
  // Only the tooltip that installed the subclass can remove it.
  if (it == subclasses().end() || it->second.tip != tip) return;
  // The previous procedure is put back only if toolSubclassProc is still the window's procedure.
  if (IsWindow(tool) &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtrA(tool, GWLP_WNDPROC)) == toolSubclassProc) {
    SetWindowLongPtrA(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.previous));
  }
  subclasses().erase(it);
}

// Compares the screen cursor position with the tool window's whole screen rectangle; the tool's
// rect field is not read.
bool cursorInTool(const Tool& t) {
  POINT p;
  GetCursorPos(&p);
  RECT r;
  if (!GetWindowRect(t.window(), &r)) return false;
  return PtInRect(&r, p) != FALSE;
}

void hideTip(HWND h, TipState& s) {
  // The leave timer is always stopped; the window is hidden only if a tip is showing.
  KillTimer(h, kLeaveTimer);
  if (s.shown >= 0) {
    s.shown = -1;
    ShowWindow(h, SW_HIDE);
  }
}

void showTip(HWND h, TipState& s, int index) {
  const Tool& t = s.tools[static_cast<size_t>(index)];
  SetWindowTextA(h, t.text.c_str());
  POINT p;
  GetCursorPos(&p);
  // The tip is as wide as the text plus 8 and one line plus 4 high. It sits at the cursor's x,
  // kept on the desktop, and 20 pixels below the cursor, or above the cursor when below would pass
  // the bottom edge. On a 640-by-480 desktop with the cursor at (630, 470) and 50 pixels of text,
  // x becomes 582 and the tip goes above.
  const int w = fontTextWidth(t.text.c_str(), static_cast<int>(t.text.size())) + 8;
  const int ht = kFontLineHeight + 4;
  const SIZE desk = VXWinDesktop::size();
  const int x = std::clamp<int>(p.x, 0, std::max<int>(0, desk.cx - w));
  int y = p.y + 20;
  if (y + ht > desk.cy) y = p.y - ht - 2;
  SetWindowPos(h, HWND_TOPMOST, x, y, w, ht, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  s.shown = index;
  InvalidateRect(h, nullptr, FALSE);
  SetTimer(h, kLeaveTimer, 100, nullptr);
}

LRESULT tipHandler(HWND h, TipState& s, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case TTM_ADDTOOLA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(l);
      if (!ti) return FALSE;
      Tool t;
      t.owner = ti->hwnd;
      t.id = ti->uId;
      t.flags = ti->uFlags;
      t.rect = ti->rect;
      if (ti->lpszText) t.text = ti->lpszText;
      s.tools.push_back(t);
      HWND tool = t.window();
      // Each window is subclassed once only: when a second tooltip adds the same window, the first
      // keeps receiving that window's relays.
      if ((t.flags & TTF_SUBCLASS) && IsWindow(tool)) {
        std::lock_guard<std::mutex> g(g_subclassLock);
        if (!subclasses().count(tool)) {
          auto prev = reinterpret_cast<WNDPROC>(
              SetWindowLongPtrA(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(toolSubclassProc)));
          subclasses()[tool] = Subclass{h, prev};
        }
      }
      return TRUE;
    }
    case TTM_DELTOOLA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(l);
      if (!ti) return 0;
      for (size_t i = 0; i < s.tools.size(); ++i) {
        // The first tool with the same owner and id is removed. Any showing tip is hidden and
        // hover is reset, because indices after the removed tool shift down.
        if (s.tools[i].owner == ti->hwnd && s.tools[i].id == ti->uId) {
          hideTip(h, s);
          unsubclass(s.tools[i].window(), h);
          s.tools.erase(s.tools.begin() + static_cast<long>(i));
          s.hover = -1;
          break;
        }
      }
      return 0;
    }
    case TTM_UPDATETIPTEXTA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(l);
      if (!ti) return 0;
      for (auto& t : s.tools) {
        // Every matching tool's text is updated; a tip already showing keeps its old text until it
        // is shown again.
        if (t.owner == ti->hwnd && t.id == ti->uId) t.text = ti->lpszText ? ti->lpszText : "";
      }
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s.tools.size());
    case TTM_ACTIVATE:
      s.active = w != 0;
      if (!s.active) hideTip(h, s);
      return 0;
    case TTM_SETDELAYTIME:
      // Only the initial delay is taken, from the low word in milliseconds; other delay types are
      // ignored.
      if (w == TTDT_INITIAL) s.delay = static_cast<UINT>(LOWORD(static_cast<uintptr_t>(l)));
      return 0;
    case TTM_POP:
      hideTip(h, s);
      return 0;
    case kTipRelay: {
      HWND tool = reinterpret_cast<HWND>(w);
      int index = -1;
      for (size_t i = 0; i < s.tools.size(); ++i) {
        // When several tools share a window, the last one wins.
        if (s.tools[i].window() == tool) index = static_cast<int>(i);
      }
      // A press hides the tip and cancels any pending show.
      if (l == WM_LBUTTONDOWN) {
        hideTip(h, s);
        KillTimer(h, kShowTimer);
        s.hover = -1;
        return 0;
      }
      // Moves over an unknown tool, while inactive, or over the tool already showing are ignored.
      if (index < 0 || !s.active || index == s.shown) return 0;
      hideTip(h, s);
      // Moves within the same tool leave its show timer running, so the delay counts from when the
      // pointer first came to rest on the tool.
      if (index != s.hover) {
        s.hover = index;
        SetTimer(h, kShowTimer, s.delay, nullptr);
      }
      return 0;
    }
    case WM_TIMER:
      if (w == kShowTimer) {
        KillTimer(h, kShowTimer);
        // The tip is shown only if the pointer is still over the tool when the timer fires.
        if (s.hover >= 0 && s.hover < static_cast<int>(s.tools.size()) &&
            cursorInTool(s.tools[static_cast<size_t>(s.hover)])) {
          showTip(h, s, s.hover);
        } else {
          s.hover = -1;
        }
      } else if (w == kLeaveTimer) {
        // The leave check hides the tip once the pointer is off the tool.
        if (s.shown < 0 || !cursorInTool(s.tools[static_cast<size_t>(s.shown)])) {
          hideTip(h, s);
          s.hover = -1;
        }
      }
      return 0;
    case WM_DESTROY:
      // Every tool window this tooltip subclassed gets its own procedure back.
      for (auto& t : s.tools) unsubclass(t.window(), h);
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_INFOBK);
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        RECT text{r.left + 4, r.top, r.right, r.bottom};
        drawTextIn(dc, windowText(h), text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                   GetSysColor(COLOR_INFOTEXT));
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

LRESULT tipProc(HWND h, UINT m, WPARAM w, LPARAM l) { return withState<TipState>(h, m, w, l, tipHandler); }

// ---- IP address (a hidden stub: it keeps no address) ----

LRESULT ipProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    paintWith(h, [&](HDC dc, const RECT& r) {
      fillSys(dc, r, IsWindowEnabled(h) ? COLOR_WINDOW : COLOR_BTNFACE);
      frame3d(dc, r, true);
    });
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

// Dialog and popup-menu classes are registered by their own files.
void registerDialogClasses();

void ensureSystemClasses() {
  static std::once_flag once;
  // std::call_once makes registration happen once per process, even when several threads call in
  // at once.
  std::call_once(once, [] {
    struct Entry {
      const char* name;
      WNDPROC proc;
      int bg;
    } entries[] = {
        {WC_STATIC, staticProc, COLOR_BTNFACE},     {WC_BUTTON, buttonProc, COLOR_BTNFACE},
        {WC_EDIT, editProc, COLOR_WINDOW},          {WC_COMBOBOX, comboProc, COLOR_WINDOW},
        {"ComboLBox", listProc, COLOR_WINDOW},      {WC_TABCONTROL, tabProc, COLOR_BTNFACE},
        {TRACKBAR_CLASS, trackProc, COLOR_BTNFACE}, {STATUSCLASSNAME, statusProc, COLOR_BTNFACE},
        {TOOLTIPS_CLASS, tipProc, COLOR_INFOBK},    {WC_IPADDRESS, ipProc, COLOR_WINDOW},
    };
    for (auto& e : entries) {
      WNDCLASSA wc;
      wc.style = CS_GLOBALCLASS;
      wc.lpfnWndProc = e.proc;
      // Room for the one pointer that withState keeps at offset 0.
      wc.cbWndExtra = sizeof(LONG_PTR);
      // A system colour index plus one stands for that colour's brush, as with Win32 class
      // backgrounds.
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(e.bg + 1));
      wc.lpszClassName = e.name;
      (void)RegisterClassA(&wc);  // a class registered before stays registered
    }
    // The dialog and popup-menu classes are registered inside the same once-only block.
    registerDialogClasses();
  });
}

}  // namespace Vantrel::win
