/*
 * Keeps each module's resources (strings, dialog templates, menu descriptions, bitmaps) in a
 * process-wide map keyed by instance handle and guarded by g_resLock, and answers the Load* calls
 * from it. Live menus are kept in a separate handle map guarded by g_menuLock. LoadMenuA copies a
 * stored description and then builds a fresh menu tree through CreateMenu and AppendMenuA.
 * TrackPopupMenu flattens one menu level into entries and shows them in a WC_POPUPMENU window,
 * whose procedure reaches a stack-held PopupState through GWLP_USERDATA. A UI script or a message
 * loop then picks an entry, and the id is checked against the entries before it is returned or
 * posted as WM_COMMAND.
 */
#include "platform/ui/VXWinResources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ui/VXWinControlDraw.h"
#include "platform/ui/VXWinControls.h"
#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

using namespace detail;

namespace {

// One module's registered resources; `shared` caches the HBITMAP made on the first LoadBitmapA of
// an id, so later loads return the same handle.
struct Module {
  std::map<UINT, std::string> strings;
  std::map<int, VXDialogTemplate> dialogs;
  std::map<int, std::vector<VXMenuItem>> menus;
  std::map<int, VXWinImage> bitmaps;
  std::map<int, HBITMAP> shared;
};

// Guards modules(). The map is allocated with new and never freed, so it stays usable during
// static destruction.
std::mutex g_resLock;
std::map<HINSTANCE, Module>& modules() {
  static auto* m = new std::map<HINSTANCE, Module>();
  return *m;
}

// A numeric name (pointer value at most 0xFFFF) becomes its number; a string name gives -1, so it
// only finds a resource registered under -1.
int resourceId(const char* name) {
  return IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<uintptr_t>(name)) : -1;
}

// ---- Menus ----

struct MenuItem {
  std::string text;
  UINT id = 0;
  UINT flags = 0;
  HMENU popup = nullptr;
};
struct Menu {
  std::vector<MenuItem> items;
};

// Guards menus(); std::mutex is not recursive, so helpers such as findItem expect the caller to
// hold it, and calls that lock it themselves are made only after it is released.
std::mutex g_menuLock;
std::map<HMENU, Menu>& menus() {
  static auto* m = new std::map<HMENU, Menu>();
  return *m;
}

// The handle comes from the process-wide counter, so it never collides with a window or GDI
// handle; `menus()[h]` creates the empty entry.
HMENU newMenu() {
  std::lock_guard<std::mutex> g(g_menuLock);
  HMENU h = toHandle<HMENU>(nextHandleValue());
  menus()[h];
  return h;
}

// Finds an item by command (searching submenus) or by position.
MenuItem* findItem(HMENU menu, UINT item, UINT flags) {
  auto it = menus().find(menu);
  if (it == menus().end()) return nullptr;
  auto& items = it->second.items;
  // By position only this menu's own items count. By command the search is depth-first through
  // submenus, skipping popups and separators, so the first match in item order wins. The caller
  // holds g_menuLock.
  if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
  for (auto& i : items) {
    if (!i.popup && i.id == item && !(i.flags & MF_SEPARATOR)) return &i;
    if (i.popup) {
      if (MenuItem* sub = findItem(i.popup, item, flags)) return sub;
    }
  }
  return nullptr;
}

// Recursive: a non-empty `popup` list becomes an MF_POPUP item whose id argument carries the child
// menu's handle. Id 0 with empty text becomes a separator. Each Create/Append call takes
// g_menuLock itself, so the caller must not hold it.
HMENU buildMenu(const std::vector<VXMenuItem>& items, bool popup) {
  HMENU m = popup ? CreatePopupMenu() : CreateMenu();
  for (auto& i : items) {
    if (!i.popup.empty()) {
      AppendMenuA(m, MF_POPUP | i.flags, reinterpret_cast<UINT_PTR>(buildMenu(i.popup, true)),
                  i.text.c_str());
    } else if (i.id == 0 && i.text.empty()) {
      AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(m, MF_STRING | i.flags, i.id, i.text.c_str());
    }
  }
  return m;
}

// ---- The popup menu window ----

constexpr int kItemHeight = kFontLineHeight + 4;
constexpr int kSeparatorHeight = 8;

// Lives on TrackPopupMenu's stack and is reached by popupProc through GWLP_USERDATA. `hot` is the
// highlighted row or -1, `done` ends the wait, and `chosen` 0 means nothing was picked.
struct PopupState {
  std::vector<VXMenuEntry> entries;
  int hot = -1;
  bool done = false;
  UINT chosen = 0;
};

// Rows start at y = 2 inside the frame, exactly as the painter lays them out; for rows item,
// separator, item, the separator covers y from 2 + kItemHeight up to 10 + kItemHeight.
int entryAt(const PopupState& s, int y) {
  int top = 2;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const int h = s.entries[i].separator ? kSeparatorHeight : kItemHeight;
    if (y >= top && y < top + h) return static_cast<int>(i);
    top += h;
  }
  return -1;
}

LRESULT popupProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* s = reinterpret_cast<PopupState*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  // TrackPopupMenu clears the user data before destroying the window, so messages arriving after
  // that get default handling and never touch the gone state.
  if (!s) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case WM_MOUSEMOVE: {
      RECT r;
      GetClientRect(h, &r);
      const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      // While the popup holds the capture, moves outside the client area arrive too; they clear
      // the highlight.
      const int hot = PtInRect(&r, p) ? entryAt(*s, p.y) : -1;
      if (hot != s->hot) {
        s->hot = hot;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    }
    // A press inside does nothing, because the choice is made on release; a press outside
    // (delivered through the capture) ends the menu with nothing chosen.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      RECT r;
      GetClientRect(h, &r);
      if (!PtInRect(&r, POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}))
        s->done = true;  // a click elsewhere dismisses
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      RECT r;
      GetClientRect(h, &r);
      const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      if (!PtInRect(&r, p)) return 0;
      // A release on a separator or a disabled row keeps the menu open. A submenu row carries id
      // 0, so releasing on it ends the menu with no command.
      const int i = entryAt(*s, p.y);
      if (i >= 0 && !s->entries[static_cast<size_t>(i)].separator &&
          s->entries[static_cast<size_t>(i)].enabled) {
        s->chosen = s->entries[static_cast<size_t>(i)].id;
        s->done = true;
      }
      return 0;
    }
    case WM_KEYDOWN:
      // Only Escape is handled; TrackPopupMenu redirects every WM_KEYDOWN here while the menu is
      // open.
      if (w == VK_ESCAPE) s->done = true;
      return 0;
    case WM_PAINT:
      paintWith(h, [&](HDC dc, const RECT& r) {
        fillSys(dc, r, COLOR_MENU);
        frame3d(dc, r, false);
        int top = 2;
        for (size_t i = 0; i < s->entries.size(); ++i) {
          const auto& e = s->entries[i];
          // A separator is a shadow line with a highlight line one pixel below it, centred in its
          // eight-pixel row.
          if (e.separator) {
            RECT line{3, top + 3, r.right - 3, top + 4};
            fillSys(dc, line, COLOR_BTNSHADOW);
            line.top += 1;
            line.bottom += 1;
            fillSys(dc, line, COLOR_BTNHIGHLIGHT);
            top += kSeparatorHeight;
            continue;
          }
          RECT item{2, top, r.right - 2, top + kItemHeight};
          // A disabled row is never highlighted, even under the mouse.
          const bool hot = static_cast<int>(i) == s->hot && e.enabled;
          if (hot) fillSys(dc, item, COLOR_HIGHLIGHT);
          const COLORREF tc = !e.enabled ? GetSysColor(COLOR_GRAYTEXT)
                                         : GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
          // The check mark is a two-step short stroke followed by a four-step long stroke, drawn
          // in the row's text colour; the text starts at x = 20 to leave room for it.
          if (e.checked) {
            const int cy = top + kItemHeight / 2;
            for (int k = 0; k < 2; ++k) {
              RECT a{6 + k, cy - 1 + k, 7 + k, cy + 1 + k};
              fillColour(dc, a, tc);
            }
            for (int k = 0; k < 4; ++k) {
              RECT b{8 + k, cy - k, 9 + k, cy + 2 - k};
              fillColour(dc, b, tc);
            }
          }
          RECT text{20, top, r.right - 4, top + kItemHeight};
          drawTextIn(dc, e.text, text, DT_SINGLELINE | DT_VCENTER, tc);
          top += kItemHeight;
        }
      });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// Only the menu's own level is collected: a submenu becomes one entry with id 0 and its text, not
// expanded. Takes g_menuLock itself. An unknown handle leaves `out` unchanged.
void collectEntries(HMENU menu, std::vector<VXMenuEntry>& out) {
  std::lock_guard<std::mutex> g(g_menuLock);
  auto it = menus().find(menu);
  if (it == menus().end()) return;
  for (auto& i : it->second.items) {
    VXMenuEntry e;
    e.text = i.text;
    e.id = i.popup ? 0 : i.id;
    e.separator = (i.flags & MF_SEPARATOR) != 0;
    e.enabled = !(i.flags & (MF_GRAYED | MF_DISABLED));
    e.checked = (i.flags & MF_CHECKED) != 0;
    out.push_back(e);
  }
}

}  // namespace

void registerDialogClasses();  // defined with the dialogs

void registerMenuClass() {
  WNDCLASSA wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = popupProc;
  // A system colour index plus one stands for that colour's brush; RegisterClassA's result is
  // ignored.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_MENU + 1));
  wc.lpszClassName = WC_POPUPMENU;
  (void)RegisterClassA(&wc);  // a class registered before stays registered
}

// ---- Resources ----

void VXWinResources::addString(HINSTANCE module, UINT id, const std::string& text) {
  // The module entry is created on first use; adding an id again replaces its text.
  std::lock_guard<std::mutex> g(g_resLock);
  modules()[module].strings[id] = text;
}

void VXWinResources::addDialog(HINSTANCE module, int id, const VXDialogTemplate& tmpl) {
  std::lock_guard<std::mutex> g(g_resLock);
  modules()[module].dialogs[id] = tmpl;
}

void VXWinResources::addMenu(HINSTANCE module, int id, const std::vector<VXMenuItem>& bar) {
  std::lock_guard<std::mutex> g(g_resLock);
  modules()[module].menus[id] = bar;
}

void VXWinResources::addBitmap(HINSTANCE module, int id, const VXWinImage& image) {
  std::lock_guard<std::mutex> g(g_resLock);
  modules()[module].bitmaps[id] = image;
}

// This also ends the validity of pointers returned by findDialog for this module and forgets its
// cached shared bitmaps.
void VXWinResources::removeModule(HINSTANCE module) {
  std::lock_guard<std::mutex> g(g_resLock);
  modules().erase(module);
}

const VXDialogTemplate* VXWinResources::findDialog(HINSTANCE module, int id) {
  std::lock_guard<std::mutex> g(g_resLock);
  auto m = modules().find(module);
  if (m == modules().end()) return nullptr;
  auto d = m->second.dialogs.find(id);
  // Templates are never removed while the module is registered, so the
  // pointer stays valid for the dialog's life.
  return d == m->second.dialogs.end() ? nullptr : &d->second;
}

VXWinImage VXWinResources::bitmapFromAscii(const std::vector<std::string>& rows,
                                           const std::map<char, uint32_t>& palette) {
  VXWinImage img;
  // Pixels are row-major, top row first, and each palette value loses its top byte: rows {"ab",
  // "ba"} with a→0xFF0000, b→0x0000FF give a 2×2 image with pixels FF0000, 0000FF, 0000FF, FF0000.
  if (rows.empty() || rows[0].empty()) return img;
  const size_t width = rows[0].size();
  std::vector<uint32_t> pixels;
  for (auto& row : rows) {
    if (row.size() != width) return img;
    for (char c : row) {
      auto it = palette.find(c);
      if (it == palette.end()) return img;
      pixels.push_back(it->second & 0xFFFFFF);
    }
  }
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(rows.size());
  img.pixels = std::move(pixels);
  return img;
}

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int size) {
  // The buffer is emptied first, so every failure leaves an empty string. An unknown module
  // returns 0 without setting the last error, while an unknown id sets ERROR_NOT_FOUND.
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  std::lock_guard<std::mutex> g(g_resLock);
  auto m = modules().find(module);
  if (m == modules().end()) return 0;
  auto s = m->second.strings.find(id);
  if (s == m->second.strings.end()) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  // Truncates to fit the terminator: "Hello" with size 4 copies "Hel" and returns 3.
  const size_t n = std::min(s->second.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, s->second.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

HBITMAP LoadBitmapA(HINSTANCE module, const char* name) {
  const int id = resourceId(name);
  std::lock_guard<std::mutex> g(g_resLock);
  auto m = modules().find(module);
  if (m == modules().end()) return nullptr;
  auto shared = m->second.shared.find(id);
  // The cache is checked before the source image. A failed makeSharedBitmap is not cached, so the
  // next call tries again.
  if (shared != m->second.shared.end()) return shared->second;
  auto b = m->second.bitmaps.find(id);
  if (b == m->second.bitmaps.end()) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  HBITMAP h = makeSharedBitmap(b->second);
  if (h) m->second.shared[id] = h;
  return h;
}

void* LoadImageA(HINSTANCE module, const char* name, UINT type, int, int, UINT) {
  // Size and flags are ignored: every bitmap load gives the shared handle, whether or not
  // LR_SHARED is passed.
  if (type != IMAGE_BITMAP) return nullptr;
  return LoadBitmapA(module, name);
}

HMENU LoadMenuA(HINSTANCE module, const char* name) {
  // The description is copied under g_resLock and built after it is released, so that lock is not
  // held while the menu calls take g_menuLock. Each call makes a new menu tree, owned by the
  // caller.
  std::vector<VXMenuItem> bar;
  {
    std::lock_guard<std::mutex> g(g_resLock);
    auto m = modules().find(module);
    if (m == modules().end()) return nullptr;
    auto it = m->second.menus.find(resourceId(name));
    if (it == m->second.menus.end()) {
      SetLastError(ERROR_NOT_FOUND);
      return nullptr;
    }
    bar = it->second;
  }
  return buildMenu(bar, false);
}

// ---- Menus ----

HMENU CreatePopupMenu() { return newMenu(); }
HMENU CreateMenu() { return newMenu(); }

BOOL DestroyMenu(HMENU menu) {
  std::vector<HMENU> subs;
  {
    std::lock_guard<std::mutex> g(g_menuLock);
    auto it = menus().find(menu);
    if (it == menus().end()) return FALSE;
    for (auto& i : it->second.items) {
      if (i.popup) subs.push_back(i.popup);
    }
    menus().erase(it);
  }
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text) {
  std::lock_guard<std::mutex> g(g_menuLock);
  auto it = menus().find(menu);
  if (it == menus().end()) return FALSE;
  MenuItem item;
  // MF_POPUP and MF_BYPOSITION are not kept: being a popup is held by `popup`, and GetMenuState
  // adds MF_POPUP back. A separator keeps no text and no other flag.
  item.flags = flags & ~(MF_POPUP | MF_BYPOSITION);
  if (flags & MF_SEPARATOR) {
    item.flags = MF_SEPARATOR;
  } else {
    item.text = text ? text : "";
  }
  // The submenu handle is not checked; from here on the parent destroys it in DestroyMenu and
  // DeleteMenu.
  if (flags & MF_POPUP) {
    item.popup = reinterpret_cast<HMENU>(idOrPopup);
  } else {
    item.id = static_cast<UINT>(idOrPopup);
  }
  auto& items = it->second.items;
  size_t at = items.size();
  // By position the index is clamped to the end. By command the new item goes before the last
  // non-popup item with that id. With -1, or when no item matches, it is appended.
  if (flags & MF_BYPOSITION) {
    at = std::min<size_t>(position, items.size());
  } else if (position != static_cast<UINT>(-1)) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].id == position && !items[i].popup) at = i;
    }
  }
  items.insert(items.begin() + static_cast<long>(at), item);
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char* text) {
  // -1 by command means "append".
  return InsertMenuA(menu, static_cast<UINT>(-1), flags & ~MF_BYPOSITION, idOrPopup, text);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  HMENU sub = nullptr;
  {
    std::lock_guard<std::mutex> g(g_menuLock);
    auto it = menus().find(menu);
    if (it == menus().end()) return FALSE;
    auto& items = it->second.items;
    // Only this level is searched (unlike findItem), and only the first match is removed. TRUE is
    // returned even when nothing matched.
    for (size_t i = 0; i < items.size(); ++i) {
      const bool match =
          (flags & MF_BYPOSITION) ? i == position : (items[i].id == position && !items[i].popup);
      if (!match) continue;
      sub = items[i].popup;
      items.erase(items.begin() + static_cast<long>(i));
      break;
    }
  }
  if (sub) DestroyMenu(sub);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> g(g_menuLock);
  auto it = menus().find(menu);
  // nullptr also for an item that is not a submenu.
  if (it == menus().end() || position < 0 || position >= static_cast<int>(it->second.items.size()))
    return nullptr;
  return it->second.items[static_cast<size_t>(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuLock);
  auto it = menus().find(menu);
  return it == menus().end() ? -1 : static_cast<int>(it->second.items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> g(g_menuLock);
  auto it = menus().find(menu);
  if (it == menus().end() || position < 0 || position >= static_cast<int>(it->second.items.size())) {
    return static_cast<UINT>(-1);
  }
  const MenuItem& i = it->second.items[static_cast<size_t>(position)];
  // Submenu items and bad positions both give (UINT)-1.
  return i.popup ? static_cast<UINT>(-1) : i.id;
}

int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuLock);
  MenuItem* i = findItem(menu, item, flags);
  if (!i) return 0;
  // Without a buffer the full text length is returned. Otherwise the text is truncated to size -
  // 1: "Open" with size 3 gives "Op" and returns 2.
  if (!buffer || size <= 0) return static_cast<int>(i->text.size());
  std::snprintf(buffer, static_cast<size_t>(size), "%s", i->text.c_str());
  return static_cast<int>(std::strlen(buffer));
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuLock);
  MenuItem* i = findItem(menu, item, flags);
  // By command a separator is never found, so it answers (UINT)-1.
  return i ? (i->flags | (i->popup ? MF_POPUP : 0)) : static_cast<UINT>(-1);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuLock);
  MenuItem* i = findItem(menu, item, flags);
  if (!i) return static_cast<DWORD>(-1);
  // Only the MF_CHECKED bit of `flags` is used. The result is the previous bit (MF_CHECKED or 0),
  // or -1 when the item is not found.
  const DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuLock);
  MenuItem* i = findItem(menu, item, flags);
  if (!i) return -1;
  // MF_ENABLED is 0, so passing it clears both the grayed and disabled bits; the result is the
  // previous pair of bits.
  const BOOL old = static_cast<BOOL>(i->flags & (MF_GRAYED | MF_DISABLED));
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  ensureSystemClasses();
  PopupState state;
  collectEntries(menu, state.entries);
  // No entries and a negative count means an unknown handle; an existing empty menu still opens.
  if (state.entries.empty() && GetMenuItemCount(menu) < 0) return FALSE;
  // The popup window, so that the menu shows on the desktop while open.
  int width = 60, height = 4;
  // Each row is at least 60 pixels wide or its text width plus 40 (margins and check mark). The
  // height is 4 plus the row heights, for the two-pixel border above and below.
  for (auto& e : state.entries) {
    width = std::max(width, fontTextWidth(e.text.c_str(), static_cast<int>(e.text.size())) + 40);
    height += e.separator ? kSeparatorHeight : kItemHeight;
  }
  const SIZE desk = VXWinDesktop::size();
  // Keeps the popup on the desktop: with a 1024-pixel desktop and width 120, x = 1000 becomes 904.
  // A popup wider than the desktop goes to x = 0.
  x = std::clamp<int>(x, 0, std::max<int>(0, desk.cx - width));
  y = std::clamp<int>(y, 0, std::max<int>(0, desk.cy - height));
  HWND popup = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, WC_POPUPMENU, "", WS_POPUP, x, y, width,
                               height, owner, nullptr, nullptr, nullptr);
  if (!popup) return FALSE;
  SetWindowLongPtrA(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  ShowWindow(popup, SW_SHOWNA);
  UpdateWindow(popup);
  UINT chosen = 0;
  // Under a UI script the script picks the entry directly, and no message loop runs.
  if (VXWinUiScript* script = uiScript()) {
    chosen = script->chooseMenuItem(state.entries);
  } else {
    HWND oldCapture = SetCapture(popup);
    (void)oldCapture;
    MSG msg;
    // The loop ends when the state is done, when the popup has been destroyed, or when GetMessageA
    // returns 0.
    while (!state.done && IsWindow(popup) && GetMessageA(&msg, nullptr, 0, 0)) {
      // Keys go to the menu while it is open.
      if (msg.message == WM_KEYDOWN) msg.hwnd = popup;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (GetCapture() == popup) ReleaseCapture();
    chosen = state.chosen;
  }
  if (IsWindow(popup)) {
    // `state` lives on this stack, so the window is cut off from it before it is destroyed.
    SetWindowLongPtrA(popup, GWLP_USERDATA, 0);
    DestroyWindow(popup);
  }
  // Only an enabled command of this menu counts as chosen.
  bool valid = false;
  // A script may return any id, so the choice is matched against the collected entries.
  for (auto& e : state.entries) {
    if (chosen && e.id == chosen && e.enabled && !e.separator) valid = true;
  }
  if (!valid) return 0;
  // Without TPM_RETURNCMD, TRUE is returned even when there is no owner to post to.
  if (!(flags & TPM_RETURNCMD)) {
    if (owner) PostMessageA(owner, WM_COMMAND, chosen, 0);
    return TRUE;
  }
  return static_cast<BOOL>(chosen);
}

}  // namespace Vantrel::win
