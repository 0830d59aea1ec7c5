/*
 * Builds dialog windows from templates laid out in dialog units, runs their modal loops, and on
 * top of that provides the data-exchange helper, the dialog base class, message boxes, Save As,
 * Print and ShellExecuteA. createDialog converts the template to pixels and creates a WC_DIALOG
 * window whose procedure, dialogWindowProc, looks up the caller's DLGPROC in a map keyed by HWND
 * and guarded by g_dialogLock. runModal disables the owner and pumps messages until EndDialog
 * marks the map entry ended; it then destroys the window. The DLGPROC is stored only after every
 * child exists, so messages sent while the controls are created get the default handling. When a
 * UI script is installed, modal dialogs, message boxes, Save As, Print and shell opens are
 * answered by the script instead of waiting for a user.
 */
#include "platform/ui/VXWinDialogs.h"

#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/ui/VXWinControlDraw.h"
#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

// The process environment, passed unchanged to xdg-open by posix_spawnp.
extern char** environ;

namespace Vantrel::win {

using namespace detail;

namespace {

// The installed UI script, which any thread may read; while it is non-null, every modal
// interaction below is answered by it.
std::atomic<VXWinUiScript*> g_script{nullptr};
// The code CommDlgExtendedError reports, kept per thread; GetSaveFileNameA and PrintDlgA reset it
// to 0 on entry.
thread_local DWORD t_commDlgError = 0;

// Per-dialog bookkeeping: EndDialog sets ended and result, and the modal loop polls them through
// dialogEnded.
struct DialogState {
  DLGPROC proc = nullptr;
  int templateId = -1;
  bool ended = false;
  INT_PTR result = 0;
};

// Held only around map lookups and updates, never while a dialog procedure runs, so a procedure
// can call EndDialog or create a nested dialog without locking the non-recursive mutex twice.
std::mutex g_dialogLock;
std::map<HWND, DialogState>& dialogs() {
  // Allocated once and never deleted, so the map stays usable at any point of process exit.
  static auto* m = new std::map<HWND, DialogState>();
  return *m;
}

// The caller must hold g_dialogLock; the pointer stays valid only while the lock is held and the
// entry is not erased.
DialogState* stateOf(HWND h) {
  auto it = dialogs().find(h);
  return it == dialogs().end() ? nullptr : &it->second;
}

// Messages whose dialog-procedure result is returned as is, rather than
// through DWLP_MSGRESULT.
bool resultIsDirect(UINT m) { return m == WM_INITDIALOG || m == WM_CTLCOLORSTATIC; }

// The procedure is copied under the lock and called without it. A nonzero answer ends the
// handling: WM_INITDIALOG and WM_CTLCOLORSTATIC return it directly, and other messages return what
// the procedure stored in DWLP_MSGRESULT. A zero answer falls through to the defaults below.
LRESULT dialogWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    if (DialogState* s = stateOf(h)) proc = s->proc;
  }
  if (proc) {
    const INT_PTR r = proc(h, m, w, l);
    if (r) return resultIsDirect(m) ? r : GetWindowLongPtrA(h, DWLP_MSGRESULT);
  }
  switch (m) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(h, &r);
      // wParam of WM_ERASEBKGND is the DC to erase; returning 1 reports the background as done.
      FillRect(reinterpret_cast<HDC>(w), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CLOSE:
      // Closing a dialog is its Cancel.
      SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(h, IDCANCEL)));
      return 0;
    // WM_NCDESTROY is a window's last message, so the state goes here; dialogEnded then treats the
    // dialog as ended.
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(g_dialogLock);
      dialogs().erase(h);
      return DefWindowProcA(h, m, w, l);
    }
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      return 0;  // dialogs keep context menus to themselves
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// a*b/c rounded half away from zero, with the product in 64 bits; c must be positive.
// mulDivRound(5, 7, 4): 35 plus 2 is 37, and 37/4 = 9 (8.75 rounded). mulDivRound(-5, 7, 4) =
// -((35 + 2) / 4) = -9.
int mulDivRound(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

// Dialog base units computed from the dialog font as Windows computes
// them: the width of the 52 Latin letters over 52, rounded half up, and the
// font's line height (7 x 14 for the regular face). Templates laid out for the
// font then hold their texts.
int dialogBaseX() {
  // Computed on the first call only. The letter width over 26 is twice the average width; adding 1
  // and halving rounds half up. For example, a width of 338 gives 13 and then (13 + 1) / 2 = 7,
  // which is 6.5 rounded up.
  static const int base = [] {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return (fontTextWidth(kLetters, 52) / 26 + 1) / 2;
  }();
  return base;
}
// The vertical base unit is the dialog font's line height; y values in dialog units are eighths of
// it.
constexpr int kBaseY = kFontLineHeight;

// The template's x, y, cx and cy describe the client area in dialog units. For a child dialog, x
// and y stay relative to the parent; a top-level dialog is placed by the rules below. The window
// is made hidden and is shown only once WM_INITDIALOG has run.
HWND createDialog(HINSTANCE module, const VXDialogTemplate* tmpl, int templateId, HWND parent, DLGPROC proc,
                  LPARAM param, bool modal) {
  // WC_DIALOG and the control classes must be registered before CreateWindowExA can find them.
  ensureSystemClasses();
  if (!tmpl) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  RECT r = dialogUnitsToPixels(tmpl->x, tmpl->y, tmpl->cx, tmpl->cy);
  const bool child = (tmpl->style & WS_CHILD) != 0;
  // The template gives the client area; the frame its style asks for goes
  // around it.
  const Frame frame = frameFor(tmpl->style, true, true);
  r.right += frame.horizontal();
  r.bottom += frame.vertical();
  int x = r.left, y = r.top;
  // Only top-level dialogs are repositioned; a child dialog keeps the template's position.
  if (!child) {
    const SIZE desk = VXWinDesktop::size();
    if (modal || (tmpl->style & DS_CENTER)) {
      // Modal dialogs are centred over their owner, or on the desktop, as
      // the dialog class library centres them; DS_CENTER on the desktop.
      RECT over{0, 0, desk.cx, desk.cy};
      if (parent && modal) GetWindowRect(parent, &over);
      // Centring example: a 1024 x 768 desktop and a 300 x 200 dialog give x = (1024 - 300) / 2 =
      // 362 and y = (768 - 200) / 2 = 284.
      x = over.left + ((over.right - over.left) - (r.right - r.left)) / 2;
      y = over.top + ((over.bottom - over.top) - (r.bottom - r.top)) / 2;
    } else {
      // A modeless dialog goes where the dialog manager puts it: its client
      // area at the template's position in the owner's client area (on the
      // screen with DS_ABSALIGN), then moved back onto the desktop.
      POINT at{r.left, r.top};
      if (parent && !(tmpl->style & DS_ABSALIGN)) ClientToScreen(parent, &at);
      x = at.x - frame.left();
      y = at.y - frame.top();
    }
    // The upper bound is floored at 0 because std::clamp needs lo <= hi. A dialog larger than the
    // desktop is therefore pinned at 0 rather than given an invalid range.
    x = std::clamp<int>(x, 0, std::max<int>(0, desk.cx - (r.right - r.left)));
    y = std::clamp<int>(y, 0, std::max<int>(0, desk.cy - (r.bottom - r.top)));
  }
  // WS_VISIBLE is removed so nothing is painted before the controls exist and WM_INITDIALOG has
  // run. A top-level dialog always gets WS_POPUP.
  const DWORD style = (tmpl->style & ~WS_VISIBLE) | (child ? 0 : WS_POPUP);
  HWND dlg = CreateWindowExA(tmpl->exStyle, WC_DIALOG, tmpl->title.c_str(), style, x, y, r.right - r.left,
                             r.bottom - r.top, parent, nullptr, module, nullptr);
  if (!dlg) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    // The entry is created right after the window, so dialogTemplateId and EndDialog already work
    // while the controls are being created.
    DialogState& s = dialogs()[dlg];
    s.templateId = templateId;
  }
  HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  HWND firstTab = nullptr;
  for (const VXDialogItem& item : tmpl->items) {
    const RECT ir = dialogUnitsToPixels(item.x, item.y, item.cx, item.cy);
    // The control id travels in the HMENU argument, and WS_CHILD is forced so each item is a child
    // of the dialog.
    HWND c = CreateWindowExA(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                             ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dlg,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), module, nullptr);
    if (!c) {
      // One failed control destroys the whole dialog; its WM_NCDESTROY removes the map entry
      // again.
      DestroyWindow(dlg);
      return nullptr;
    }
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    // Each initItems string is sent as CB_ADDSTRING, in template order.
    for (auto& s : item.initItems) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    // The first item with WS_TABSTOP, in template order, becomes WM_INITDIALOG's wParam and the
    // default focus.
    if (!firstTab && (item.style & WS_TABSTOP)) firstTab = c;
  }
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    if (DialogState* s = stateOf(dlg)) s->proc = proc;
  }
  // As with Windows, a nonzero answer asks for the focus to go to that first tab stop.
  const LRESULT focus = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param);
  // The procedure may destroy the dialog during WM_INITDIALOG; the caller then gets null.
  if (!IsWindow(dlg)) return nullptr;
  if (focus && firstTab && IsWindow(firstTab)) SetFocus(firstTab);
  // Modeless dialogs appear only if the template asks for it; runModal shows its dialog itself.
  if (tmpl->style & WS_VISIBLE) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

// A missing entry counts as ended, so a dialog destroyed from inside the loop stops runModal;
// result then keeps the value it had, -1 in runModal.
bool dialogEnded(HWND dlg, INT_PTR* result) {
  std::lock_guard<std::mutex> g(g_dialogLock);
  DialogState* s = stateOf(dlg);
  if (!s) return true;  // destroyed under us: ended with what it had
  if (s->ended) *result = s->result;
  return s->ended;
}

// Escape and Enter act on the dialog that holds the focus, as the dialog
// manager does.
bool dialogKey(HWND dlg, const MSG& msg) {
  // Only key-downs aimed at the dialog or one of its descendants are considered.
  if (msg.message != WM_KEYDOWN || (msg.hwnd != dlg && !IsChild(dlg, msg.hwnd))) return false;
  // A combo box with its list open keeps Escape and Enter for the list.
  char cls[16] = {};
  if (GetClassNameA(msg.hwnd, cls, sizeof cls) > 0 && strcasecmp(cls, WC_COMBOBOX) == 0 &&
      SendMessageA(msg.hwnd, CB_GETDROPPEDSTATE, 0, 0))
    return false;
  if (msg.wParam == VK_ESCAPE) {
    // Escape acts as a Cancel click. lParam is 0 here, while WM_CLOSE passes the Cancel button's
    // handle.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return true;
  }
  if (msg.wParam == VK_RETURN) {
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return true;
  }
  return false;
}

// Returns the EndDialog result, or -1 when the dialog cannot be made, never ends under a script,
// or ends through WM_QUIT or destruction before EndDialog.
INT_PTR runModal(HINSTANCE module, const VXDialogTemplate* tmpl, int templateId, HWND parent, DLGPROC proc,
                 LPARAM param) {
  // The owner is the top-level window of the parent.
  HWND owner = parent;
  while (owner && (GetWindowLongA(owner, GWL_STYLE) & WS_CHILD) && GetParent(owner)) owner = GetParent(owner);
  // Under a script, each modal template must have an autopilot that drives it. Without one the
  // call fails at once with ERROR_CANCELLED.
  VXWinUiScript* script = uiScript();
  std::function<void(HWND)> autopilot;
  if (script) {
    autopilot = script->modalAutopilot(templateId);
    if (!autopilot) {
      SetLastError(ERROR_CANCELLED);
      return -1;  // a modal run nobody answers would wait forever
    }
  }
  // Runs from a copy with WS_CHILD cleared, so a modal dialog is always top-level even when its
  // template says child. A null template stays null, and createDialog reports ERROR_NOT_FOUND for
  // it.
  VXDialogTemplate shown = tmpl ? *tmpl : VXDialogTemplate{};
  shown.style &= ~WS_CHILD;
  HWND dlg = createDialog(module, tmpl ? &shown : nullptr, templateId, owner, proc, param, true);
  if (!dlg) return -1;
  // Only an owner that was enabled is disabled and later re-enabled, so an owner already disabled
  // by an outer modal dialog stays disabled when this one closes.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(dlg, SW_SHOW);
  // Paints the dialog before the autopilot acts or the loop starts waiting.
  UpdateWindow(dlg);
  INT_PTR result = -1;
  if (autopilot) {
    autopilot(dlg);
    // Let what the autopilot posted run; a dialog it left open fails.
    MSG msg;
    // The loop never waits: it stops when the queue is empty or after 100000 messages. The
    // autopilot must therefore have posted everything the dialog needs in order to end.
    for (int guard = 0; guard < 100000 && !dialogEnded(dlg, &result); ++guard) {
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
      if (dialogKey(dlg, msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // A dialog the autopilot left open fails with -1.
    if (!dialogEnded(dlg, &result)) result = -1;
  } else {
    MSG msg;
    while (!dialogEnded(dlg, &result)) {
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        // GetMessageA has removed WM_QUIT from the queue, so it is posted again with the same exit
        // code for the enclosing loop.
        PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop must see it too
        break;
      }
      if (dialogKey(dlg, msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  // EndDialog only hides the dialog, so the modal run destroys it here.
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

}  // namespace

void registerMenuClass();

void registerDialogClasses() {
  WNDCLASSA wc;
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = dialogWindowProc;
  // One LONG_PTR slot each for DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER.
  wc.cbWndExtra = 3 * sizeof(LONG_PTR);  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
  // A system colour index plus one is accepted as a class brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = WC_DIALOG;
  (void)RegisterClassA(&wc);  // a class registered before stays registered
  registerMenuClass();
}

// The pointer is stored, not owned; the script must stay alive while it is installed.
void setUiScript(VXWinUiScript* script) { g_script.store(script); }
VXWinUiScript* uiScript() { return g_script.load(); }

// ---- Dialog units ----

RECT dialogUnitsToPixels(int x, int y, int cx, int cy) {
  const int left = mulDivRound(x, dialogBaseX(), 4);
  const int top = mulDivRound(y, kBaseY, 8);
  return RECT{left, top, left + mulDivRound(cx, dialogBaseX(), 4), top + mulDivRound(cy, kBaseY, 8)};
}

// The window is ignored. Each edge is converted on its own, so right - left can differ by one
// pixel from a width converted through dialogUnitsToPixels.
BOOL MapDialogRect(HWND, RECT* rect) {
  if (!rect) return FALSE;
  rect->left = mulDivRound(rect->left, dialogBaseX(), 4);
  rect->right = mulDivRound(rect->right, dialogBaseX(), 4);
  rect->top = mulDivRound(rect->top, kBaseY, 8);
  rect->bottom = mulDivRound(rect->bottom, kBaseY, 8);
  return TRUE;
}

// ---- Dialogs ----

HWND CreateDialogParamA(HINSTANCE module, const char* templateName, HWND parent, DLGPROC proc, LPARAM param) {
  // Only integer resource names give an id; named templates are looked up as -1.
  const int id =
      IS_INTRESOURCE(templateName) ? static_cast<int>(reinterpret_cast<uintptr_t>(templateName)) : -1;
  return createDialog(module, VXWinResources::findDialog(module, id), id, parent, proc, param, false);
}

HWND CreateDialogIndirectParamA(HINSTANCE module, const VXDialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
  return createDialog(module, tmpl, -1, parent, proc, param, false);
}

// Returns TRUE for every message meant for the dialog or a descendant. Such a message has already
// been handled or dispatched here, so the caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (!dialog || !msg || !msg->hwnd || !IsWindow(dialog) ||
      (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)))
    return FALSE;
  if (!dialogKey(dialog, *msg)) {
    (void)TranslateMessage(msg);  // tells only whether a character was posted
    (void)DispatchMessageA(msg);  // the window procedure's answer is for the sender
  }
  return TRUE;
}

INT_PTR DialogBoxParamA(HINSTANCE module, const char* templateName, HWND parent, DLGPROC proc, LPARAM param) {
  const int id =
      IS_INTRESOURCE(templateName) ? static_cast<int>(reinterpret_cast<uintptr_t>(templateName)) : -1;
  const VXDialogTemplate* tmpl = VXWinResources::findDialog(module, id);
  // A template that cannot be found fails with -1 and ERROR_NOT_FOUND.
  if (!tmpl) {
    SetLastError(ERROR_NOT_FOUND);
    return -1;
  }
  return runModal(module, tmpl, id, parent, proc, param);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE module, const VXDialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
  // A null template fails with -1, without setting an error code.
  if (!tmpl) return -1;
  return runModal(module, tmpl, -1, parent, proc, param);
}

// Marks the dialog ended and hides it, but never destroys it: runModal destroys modal dialogs,
// while a modeless dialog stays until DestroyWindow. Windows without a map entry get FALSE.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard<std::mutex> g(g_dialogLock);
    DialogState* s = stateOf(dialog);
    if (!s) return FALSE;
    s->ended = true;
    s->result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

// -1 for dialogs made from an indirect template and for windows that are not dialogs.
int dialogTemplateId(HWND dialog) {
  std::lock_guard<std::mutex> g(g_dialogLock);
  DialogState* s = stateOf(dialog);
  return s ? s->templateId : -1;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control still leaves an empty string in any usable buffer.
  if (!c) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  char buf[32];
  // With isSigned, the bits are read as int, so 0xFFFFFFFF is shown as "-1".
  if (isSigned) {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  } else {
    std::snprintf(buf, sizeof buf, "%u", value);
  }
  return SetDlgItemTextA(dialog, id, buf);
}

// Leading spaces are skipped, but any trailing character, a '+' sign or an empty text fails.
// Unsigned input rejects negatives. Signed input accepts anything from INT32_MIN up to UINT32_MAX,
// so "-5" returns 0xFFFFFFFB with translated TRUE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  char buf[64];
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  const char* b = buf;
  while (*b == ' ') ++b;
  long long v = 0;
  auto [end, ec] = std::from_chars(b, buf + std::strlen(buf), v);
  const bool ok =
      ec == std::errc() && end != b && *end == 0 && (isSigned || v >= 0) && v <= UINT32_MAX && v >= INT32_MIN;
  if (translated) *translated = ok;
  return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  // TRUE only when the control exists and BM_SETCHECK answers 0.
  return SendDlgItemMessageA(dialog, id, BM_SETCHECK, check, 0) == 0 && GetDlgItem(dialog, id) != nullptr;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  // A missing control reads as 0, that is, unchecked.
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

// ---- Data exchange ----

void VXDataExchange::text(int id, std::string& value) {
  // m_saving chooses the direction: true copies the control into value, false copies value into
  // the control. A missing control clears m_ok either way.
  HWND c = GetDlgItem(m_dialog, id);
  if (!c) {
    m_ok = false;
    return;
  }
  if (m_saving) {
    value = windowText(c);
  } else {
    SetWindowTextA(c, value.c_str());
  }
}

void VXDataExchange::text(int id, int& value) {
  // When saving, a text GetDlgItemInt rejects, or a missing control, clears m_ok and leaves value
  // unchanged. When loading, the result of SetDlgItemInt is not checked.
  if (m_saving) {
    BOOL ok = FALSE;
    const UINT v = GetDlgItemInt(m_dialog, id, &ok, TRUE);
    if (ok) {
      value = static_cast<int>(v);
    } else {
      m_ok = false;
    }
  } else {
    SetDlgItemInt(m_dialog, id, static_cast<UINT>(value), TRUE);
  }
}

void VXDataExchange::text(int id, float& value) {
  HWND c = GetDlgItem(m_dialog, id);
  if (!c) {
    m_ok = false;
    return;
  }
  if (m_saving) {
    const std::string t = windowText(c);
    const char* b = t.c_str();
    while (*b == ' ') ++b;
    float v = 0;
    // The float must fill the whole text after the leading spaces, so "1.5 " or "1,5" fails.
    auto [end, ec] = std::from_chars(b, t.c_str() + t.size(), v);
    if (ec == std::errc() && end != b && *end == 0) {
      value = v;
    } else {
      m_ok = false;
    }
  } else {
    char buf[64];
    // Six significant digits: 0.1f shows as "0.1" and 1234567 as "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(value));
    SetWindowTextA(c, buf);
  }
}

void VXDataExchange::check(int id, int& value) {
  if (m_saving) {
    value = static_cast<int>(IsDlgButtonChecked(m_dialog, id));
  } else {
    // A negative value loads as 0, that is, unchecked.
    SendDlgItemMessageA(m_dialog, id, BM_SETCHECK, static_cast<WPARAM>(value < 0 ? 0 : value), 0);
  }
}

void VXDataExchange::comboIndex(int id, int& value) {
  if (m_saving) {
    // Saves the combo's zero-based selection as it is, including its not-found answer when nothing
    // is selected.
    value = static_cast<int>(SendDlgItemMessageA(m_dialog, id, CB_GETCURSEL, 0, 0));
  } else {
    SendDlgItemMessageA(m_dialog, id, CB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(value)), 0);
  }
}

void VXDataExchange::comboString(int id, std::string& value) {
  HWND c = GetDlgItem(m_dialog, id);
  if (!c) {
    m_ok = false;
    return;
  }
  if (m_saving) {
    value = windowText(c);  // empty when nothing is selected
  } else {
    // Searches the whole list (start -1) for an exact match. A string that is not found passes the
    // combo's not-found result on to CB_SETCURSEL.
    const LRESULT i =
        SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.c_str()));
    SendMessageA(c, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  }
}

void VXDataExchange::slider(int id, int& value) {
  if (m_saving) {
    value = static_cast<int>(SendDlgItemMessageA(m_dialog, id, TBM_GETPOS, 0, 0));
  } else {
    // wParam TRUE asks the slider to redraw at the new position.
    SendDlgItemMessageA(m_dialog, id, TBM_SETPOS, TRUE, value);
  }
}

// ---- Dialog class ----

VXDialog::VXDialog(HINSTANCE module, int templateId, HWND parent)
    : m_module(module), m_templateId(templateId), m_parent(parent) {}

VXDialog::~VXDialog() {
  // Only a modeless dialog is destroyed here; runModal has already destroyed a modal one.
  if (m_hwnd && IsWindow(m_hwnd) && !m_modal) DestroyWindow(m_hwnd);
}

INT_PTR VXDialog::proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // WM_INITDIALOG carries the VXDialog pointer passed by doModal or create; it is kept in
  // DWLP_USER for later messages.
  if (m == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, l);
    auto* self = reinterpret_cast<VXDialog*>(l);
    self->m_hwnd = h;
    return self->onInitDialog() ? TRUE : FALSE;
  }
  auto* self = reinterpret_cast<VXDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  // Messages arriving with no object stored get the default handling.
  if (!self) return FALSE;
  // OK and Cancel clicks go to onOK and onCancel and never reach onMessage.
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
    if (LOWORD(w) == IDOK) {
      self->onOK();
      return TRUE;
    }
    if (LOWORD(w) == IDCANCEL) {
      self->onCancel();
      return TRUE;
    }
  }
  INT_PTR result = 0;
  if (self->onMessage(m, w, l, &result)) {
    // A handled message's result goes through DWLP_MSGRESULT, which dialogWindowProc returns for
    // all but the direct messages.
    SetWindowLongPtrA(h, DWLP_MSGRESULT, result);
    return TRUE;
  }
  return FALSE;
}

INT_PTR VXDialog::doModal() {
  // Set before the run, so the destructor never destroys the window runModal owns.
  m_modal = true;
  const INT_PTR r = DialogBoxParamA(m_module, MAKEINTRESOURCEA(m_templateId), m_parent, proc,
                                    reinterpret_cast<LPARAM>(this));
  // runModal has destroyed the window by now, so the handle is dropped.
  m_hwnd = nullptr;
  return r;
}

bool VXDialog::create() {
  // m_hwnd is set from WM_INITDIALOG inside CreateDialogParamA; the result only tells whether the
  // window exists.
  m_modal = false;
  return CreateDialogParamA(m_module, MAKEINTRESOURCEA(m_templateId), m_parent, proc,
                            reinterpret_cast<LPARAM>(this)) != nullptr;
}

bool VXDialog::updateData(bool saving) {
  // False before the window exists. Otherwise false when any field failed in doDataExchange.
  if (!m_hwnd) return false;
  VXDataExchange dx(m_hwnd, saving);
  doDataExchange(dx);
  return dx.ok();
}

void VXDialog::endDialog(INT_PTR result) {
  if (m_hwnd) EndDialog(m_hwnd, result);
}

bool VXDialog::onInitDialog() {
  (void)updateData(false);  // a field that fails keeps its value; the dialog still opens
  return true;
}

void VXDialog::onOK() {
  // A field that fails to save keeps the dialog open.
  if (updateData(true)) endDialog(IDOK);
}

void VXDialog::onCancel() { endDialog(IDCANCEL); }

// ---- Message boxes ----

namespace {

// The size in dialog units a message box's text takes wrapped at cx dialog
// units, as its static draws it: {widest line, height}.
std::pair<int, int> wrappedTextSize(const std::string& text, int cx) {
  HDC dc = CreateCompatibleDC(nullptr);
  RECT r{0, 0, mulDivRound(cx, dialogBaseX(), 4), 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  DeleteDC(dc);
  const int base = dialogBaseX();
  return {(r.right * 4 + base - 1) / base, ((r.bottom + kBaseY - 1) / kBaseY) * 8};
}

INT_PTR simpleDialogProc(HWND h, UINT m, WPARAM w, LPARAM) {
  // Every button id from IDOK to IDNO ends the dialog with that id; WM_INITDIALOG answers TRUE so
  // the default button gets the focus.
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && LOWORD(w) >= IDOK && LOWORD(w) <= IDNO) {
    EndDialog(h, LOWORD(w));
    return TRUE;
  }
  return m == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  const std::string t = text ? text : "";
  const std::string c = caption ? caption : "Error";
  // A script answers at once with its own return value; no window is made.
  if (VXWinUiScript* script = uiScript()) return script->messageBox(t, c, type);
  // The box grows to show the whole text: four lines at 180 dialog units
  // fit the smallest box; a longer text takes a wider one, up to 320, then
  // more lines. The text is shown as given ('&' underlines nothing).
  constexpr int kNarrow = 180, kWide = 320, kMinTextCy = 32, kMaxTextCy = 8 * 48;
  int textCx = kNarrow;
  auto [widest, textCy] = wrappedTextSize(t, textCx);
  // Examples: text that wraps to three lines at 180 units stays 180 wide and is padded to 32 units
  // tall. Six lines give 48, so the text is measured again at 320; if it then takes two lines
  // (16), the box shrinks to the widest line, within 180 to 320.
  if (textCy > kMinTextCy || widest > textCx) {
    textCx = kWide;
    std::tie(widest, textCy) = wrappedTextSize(t, textCx);
    if (textCy <= 16) textCx = std::clamp(widest, kNarrow, kWide);  // a line or two: no wider than they are
  }
  textCy = std::clamp(textCy, kMinTextCy, kMaxTextCy);
  // 8 units of margin above the text and between the text and the buttons.
  const int buttonsY = 8 + textCy + 8;
  VXDialogTemplate tmpl;
  tmpl.style = WS_POPUP | WS_CAPTION;
  tmpl.title = c;
  tmpl.cx = textCx + 20;
  // Buttons are 14 units tall, with 8 below. For example, textCy 32 gives buttonsY 48, a height of
  // 70 and a width of 200.
  tmpl.cy = buttonsY + 14 + 8;
  tmpl.items.push_back({WC_STATIC, t, -1, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 10, 8, textCx, textCy, {}});
  const int mid = tmpl.cx / 2;
  const int y = buttonsY;
  // Only the low four bits select the buttons. Any type other than MB_YESNO or MB_OKCANCEL gets a
  // single OK button.
  if ((type & 0xF) == MB_YESNO) {
    tmpl.items.push_back(
        {WC_BUTTON, "&Yes", IDYES, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, mid - 55, y, 50, 14, {}});
    tmpl.items.push_back({WC_BUTTON, "&No", IDNO, WS_VISIBLE | WS_TABSTOP, 0, mid + 5, y, 50, 14, {}});
  } else if ((type & 0xF) == MB_OKCANCEL) {
    tmpl.items.push_back(
        {WC_BUTTON, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, mid - 55, y, 50, 14, {}});
    tmpl.items.push_back({WC_BUTTON, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 0, mid + 5, y, 50, 14, {}});
  } else {
    tmpl.items.push_back(
        {WC_BUTTON, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, mid - 25, y, 50, 14, {}});
  }
  const INT_PTR r = DialogBoxIndirectParamA(nullptr, &tmpl, owner, simpleDialogProc, 0);
  // The button id pressed, or 0 when the dialog could not run.
  return r < 0 ? 0 : static_cast<int>(r);
}

// ---- Save As ----

DWORD CommDlgExtendedError() { return t_commDlgError; }

namespace {

// The filter list: pairs of zero-ended texts, ended by an empty text. A
// list without its final zero within a sane length is refused.
bool parseFilters(const char* list, std::vector<std::pair<std::string, std::string>>* out) {
  // Example: "Text\0*.txt\0\0" gives one pair. A null list gives none and succeeds. A name with an
  // empty pattern, or a list not ended within 64 KiB, fails.
  out->clear();
  if (!list) return true;
  constexpr size_t kMaxFilterList = 1 << 16;
  const char* p = list;
  const char* end = list + kMaxFilterList;
  while (p < end && *p) {
    std::string display = p;
    p += display.size() + 1;
    if (p >= end || !*p) return false;
    std::string pattern = p;
    p += pattern.size() + 1;
    out->emplace_back(display, pattern);
  }
  return p < end;
}

// Shared between GetSaveFileNameA and saveAsProc through DWLP_USER; index is one-based, as in
// nFilterIndex.
struct SaveAsData {
  std::vector<std::pair<std::string, std::string>> filters;
  std::string path;
  DWORD index = 1;
};

constexpr int kSaveName = 100;
constexpr int kSaveType = 101;

INT_PTR saveAsProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* data = reinterpret_cast<SaveAsData*>(GetWindowLongPtrA(h, DWLP_USER));
  if (m == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, l);
    data = reinterpret_cast<SaveAsData*>(l);
    for (auto& f : data->filters)
      SendDlgItemMessageA(h, kSaveType, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
    // The one-based index becomes the combo's zero-based selection.
    SendDlgItemMessageA(h, kSaveType, CB_SETCURSEL, data->index - 1, 0);
    return TRUE;
  }
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && data) {
    if (LOWORD(w) == IDOK) {
      data->path = windowText(GetDlgItem(h, kSaveName));
      // With nothing selected, the combo's -1 becomes index 0, which is later replaced by 1.
      data->index = static_cast<DWORD>(SendDlgItemMessageA(h, kSaveType, CB_GETCURSEL, 0, 0) + 1);
      // An empty name counts as Cancel.
      EndDialog(h, data->path.empty() ? IDCANCEL : IDOK);
      return TRUE;
    }
    if (LOWORD(w) == IDCANCEL) {
      EndDialog(h, IDCANCEL);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) {
  t_commDlgError = 0;
  // A struct smaller than OPENFILENAMEA fails with CDERR_STRUCTSIZE; a bad filter list or a
  // missing or empty buffer fails with CDERR_INITIALIZATION.
  if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA)) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  SaveAsData data;
  if (!parseFilters(ofn->lpstrFilter, &data.filters) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_commDlgError = CDERR_INITIALIZATION;
    return FALSE;
  }
  const DWORD count = static_cast<DWORD>(data.filters.size());
  // An index outside 1..count, or any index when there are no filters, becomes 1.
  data.index = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= count ? ofn->nFilterIndex : 1;
  if (VXWinUiScript* script = uiScript()) {
    // The caller's name, which need not end within its buffer.
    const std::string shown(ofn->lpstrFile, ::strnlen(ofn->lpstrFile, ofn->nMaxFile));
    VXSaveAsAnswer a = script->saveAs(data.filters, data.index, shown);
    if (a.cancel) return FALSE;
    data.path = a.path;
    // The script's filter index is checked only when it is written back below.
    data.index = a.filterIndex;
  } else {
    VXDialogTemplate tmpl;
    tmpl.style = WS_POPUP | WS_CAPTION;
    tmpl.title = ofn->lpstrTitle ? ofn->lpstrTitle : "Save As";
    tmpl.cx = 240;
    tmpl.cy = 76;
    tmpl.items = {
        {WC_STATIC, "File &name:", -1, WS_VISIBLE, 0, 7, 10, 50, 8, {}},
        {WC_EDIT,
         ofn->lpstrFile,
         kSaveName,
         WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
         0,
         60,
         8,
         172,
         12,
         {}},
        {WC_STATIC, "Save as &type:", -1, WS_VISIBLE, 0, 7, 28, 50, 8, {}},
        {WC_COMBOBOX, "", kSaveType, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 60, 26, 172, 80, {}},
        {WC_BUTTON, "&Save", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 128, 54, 50, 14, {}},
        {WC_BUTTON, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 0, 182, 54, 50, 14, {}},
    };
    if (DialogBoxIndirectParamA(nullptr, &tmpl, ofn->hwndOwner, saveAsProc,
                                reinterpret_cast<LPARAM>(&data)) != IDOK) {
      return FALSE;
    }
  }
  // An empty path is a cancel and leaves the error code at 0.
  if (data.path.empty()) return FALSE;
  // A name longer than the caller's buffer fails the dialog; cutting it
  // would write to a file the user never named.
  if (data.path.size() + 1 > ofn->nMaxFile) {
    t_commDlgError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, data.path.c_str(), data.path.size() + 1);
  ofn->nFilterIndex = data.index >= 1 && data.index <= count ? data.index : 1;
  // For "/tmp/report.pdf", nFileOffset is 5 and nFileExtension is 12. For "/tmp/a.b/c", the dot
  // lies before the name, so the extension offset is 0. Both offsets are capped at 0xFFFF because
  // they are WORDs.
  const size_t slash = data.path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(nameStart, 0xFFFF));
  const size_t dot = data.path.find_last_of('.');
  ofn->nFileExtension =
      static_cast<WORD>(dot != std::string::npos && dot >= nameStart ? std::min<size_t>(dot + 1, 0xFFFF) : 0);
  return TRUE;
}

// ---- Print dialog ----

namespace {

constexpr int kPrintFile = 100;

INT_PTR printProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* out = reinterpret_cast<std::string*>(GetWindowLongPtrA(h, DWLP_USER));
  if (m == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, l);
    return TRUE;
  }
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && out) {
    // Only OK copies the file name into the caller's string.
    if (LOWORD(w) == IDOK) *out = windowText(GetDlgItem(h, kPrintFile));
    if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
      EndDialog(h, LOWORD(w));
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// The printer comes from the script, or else from a built-in dialog that asks for a PDF file name.
// Without PD_RETURNDC, the choice only turns the call into a TRUE result; no DC is made.
BOOL PrintDlgA(PRINTDLGA* pd) {
  t_commDlgError = 0;
  if (!pd || pd->lStructSize < sizeof(PRINTDLGA)) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  VXPrinterSpec spec;
  // Only the script fills record; the built-in dialog leaves it empty.
  std::shared_ptr<VXPrintRecord> record;
  if (VXWinUiScript* script = uiScript()) {
    if (!script->print(&spec, &record)) return FALSE;
  } else {
    // Without a script the one printer is a PDF file.
    VXDialogTemplate tmpl;
    tmpl.style = WS_POPUP | WS_CAPTION;
    tmpl.title = "Print";
    tmpl.cx = 200;
    tmpl.cy = 56;
    tmpl.items = {
        {WC_STATIC, "Print to PDF file:", -1, WS_VISIBLE, 0, 7, 10, 60, 8, {}},
        {WC_EDIT, "print.pdf", kPrintFile, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 70, 8, 122, 12, {}},
        {WC_BUTTON, "&Print", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 88, 34, 50, 14, {}},
        {WC_BUTTON, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 0, 142, 34, 50, 14, {}},
    };
    std::string file;
    // An empty file name counts as Cancel.
    if (DialogBoxIndirectParamA(nullptr, &tmpl, pd->hwndOwner, printProc, reinterpret_cast<LPARAM>(&file)) !=
            IDOK ||
        file.empty()) {
      return FALSE;
    }
    spec.kind = VXPrinterSpec::kPdfFile;
    spec.output = file;
  }
  if (pd->Flags & PD_RETURNDC) {
    // A DC that cannot be made fails the call with CDERR_INITIALIZATION.
    pd->hDC = createPrinterDC(spec, record);
    if (!pd->hDC) {
      t_commDlgError = CDERR_INITIALIZATION;
      return FALSE;
    }
  }
  return TRUE;
}

// ---- Shell ----

HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char*, const char*, int) {
  auto code = [](intptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
  // Only the "open" verb, or a null verb, is accepted; anything else, or a null file, gets
  // SE_ERR_ACCESSDENIED.
  if ((verb && strcasecmp(verb, "open") != 0) || !file) return code(SE_ERR_ACCESSDENIED);
  const std::string address = file;
  // Only web and file addresses are opened, and only whole ones: a control
  // character could split the address in a helper that reads lines.
  const bool schemeOk = strncasecmp(file, "http://", 7) == 0 || strncasecmp(file, "https://", 8) == 0 ||
                        strncasecmp(file, "file:", 5) == 0;
  // Bytes from 0x80 up pass this test, because only values below 0x20 and 0x7F are refused.
  const bool clean = std::none_of(address.begin(), address.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (!schemeOk || !clean) return code(SE_ERR_ACCESSDENIED);
  if (VXWinUiScript* script = uiScript()) {
    script->shellOpen(address);
    // 42 is above 32, which ShellExecute callers read as success.
    return code(42);
  }
  // The address is one argument of xdg-open, never seen by a shell.
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(address.c_str()), nullptr};
  pid_t pid = 0;
  // The browser starts with the signals' default actions, whatever this
  // process ignores (a host that turns a file-size limit into a failed
  // write must not hand that on).
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return code(SE_ERR_OOM);
  sigset_t defaults;
  // Every signal is given its default action in the child.
  sigfillset(&defaults);
  const bool set = posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                   posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0;
  // Spawning is attempted only once the attributes are set; posix_spawnp looks xdg-open up on
  // PATH.
  const bool spawned = set && posix_spawnp(&pid, "xdg-open", nullptr, &attributes, argv, environ) == 0;
  (void)posix_spawnattr_destroy(&attributes);  // cannot fail for an initialised object
  // Failing to set up the attributes is reported as SE_ERR_OOM, and a failed spawn as SE_ERR_FNF.
  if (!set) return code(SE_ERR_OOM);
  if (!spawned) return code(SE_ERR_FNF);
  // One detached thread per launch waits for the child, so it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    (void)waitpid(pid, &status, 0);  // reaped; its exit status is not ours to report
  }).detach();
  return code(42);
}

}  // namespace Vantrel::win
