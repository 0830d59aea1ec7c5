#pragma once

// Per-module resources: string tables, dialog templates, menus and bitmaps.
// A module registers its resources under its instance handle at load time
// (there is no resource compiler); the loading calls find them there.

#include <map>
#include <string>
#include <vector>

#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

// A resource named by number, as the loading calls take it.
inline const char* MAKEINTRESOURCEA(int id) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(id & 0xFFFF));
}
inline bool IS_INTRESOURCE(const char* p) { return reinterpret_cast<uintptr_t>(p) <= 0xFFFF; }

// A dialog template in dialog units (a unit is 1.5 x 1.625 pixels: the
// base units of the one font are fixed at 6 x 13).
struct VXDialogItem {
  std::string className;  // "BUTTON", "STATIC", ... or a registered class
  std::string text;       // for SS_BITMAP statics, "#<bitmap id>"
  int id = -1;
  DWORD style = 0;  // WS_CHILD is added; include WS_VISIBLE for a shown control
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::vector<std::string> initItems;  // combo box initialisation data
};
struct VXDialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::string title;
  std::string font = "MS Sans Serif";
  std::vector<VXDialogItem> items;
};

// Menu flags.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYPOSITION = 0x0400;

struct VXMenuItem {
  std::string text;
  UINT id = 0;  // 0 with no text: a separator
  UINT flags = 0;
  std::vector<VXMenuItem> popup;  // non-empty: a submenu
};

class VXWinResources {
 public:
  static void addString(HINSTANCE module, UINT id, const std::string& text);
  static void addDialog(HINSTANCE module, int id, const VXDialogTemplate& tmpl);
  static void addMenu(HINSTANCE module, int id, const std::vector<VXMenuItem>& bar);
  static void addBitmap(HINSTANCE module, int id, const VXWinImage& image);
  // Drops every resource of a module (when it is unloaded).
  static void removeModule(HINSTANCE module);

  static const VXDialogTemplate* findDialog(HINSTANCE module, int id);

  // A picture from ASCII art: one string per row, each character looked up
  // in the palette (0x00RRGGBB); rows must all have the same length and
  // every character must be in the palette, else the result is empty.
  static VXWinImage bitmapFromAscii(const std::vector<std::string>& rows,
                                    const std::map<char, uint32_t>& palette);
};

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int size);
// Shared bitmaps: every load of the same resource gives the same handle,
// which DeleteObject does not destroy.
HBITMAP LoadBitmapA(HINSTANCE module, const char* name);
constexpr UINT LR_SHARED = 0x8000;
void* LoadImageA(HINSTANCE module, const char* name, UINT type, int cx, int cy, UINT flags);
HMENU LoadMenuA(HINSTANCE module, const char* name);

// Menus.
HMENU CreatePopupMenu();
HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char* text);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
// Shows the menu at (x, y) (screen) and returns the chosen command (0 when
// none). Without TPM_RETURNCMD the command is also posted to `owner` as
// WM_COMMAND and the result is non-zero when one was chosen.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* unused);

}  // namespace Vantrel::win
