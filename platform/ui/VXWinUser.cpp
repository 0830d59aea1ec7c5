/*
 * Implements a Win32-style window layer on a POSIX host: one process-wide WindowManager, guarded
 * by a recursive mutex, holds window records keyed by handle value, registered classes, timers,
 * the focus, capture and active windows, and a single damage rectangle in desktop coordinates,
 * while each thread has its own Queue of posted messages. API calls take the lock, change that
 * state, then drop the lock before any window procedure runs through callProc, so procedures may
 * call back into the API. A handler depth count keeps a destroyed window's record alive until its
 * outermost handler returns. GetMessageA and PeekMessageA draw from nextMessage in the order
 * posted and input messages, quit, paint, then due timers, and waitForMessage blocks on the queue
 * or hands the wait to a display callback. Painting gathers one update rectangle per window, which
 * BeginPaint takes and clears and EndPaint or ReleaseDC turn into screen damage.
 */
#include "platform/ui/VXWinUser.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/ui/VXWinControls.h"
#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinState.h"

namespace Vantrel::win {

using namespace detail;

namespace detail {

// Each call returns the previous counter value and adds 4, so the first handle is 0x10000 and the
// next 0x10004. Relaxed ordering is enough because only distinct values matter, not ordering
// against other memory.
uint64_t nextHandleValue() {
  // Starts well above the small values that mean something to callers
  // (HWND_BOTTOM is 1, stock indices are small).
  static std::atomic<uint64_t> counter{0x10000};
  return counter.fetch_add(4, std::memory_order_relaxed);
}

// The function-local static is initialised once, and C++ makes that thread-safe, so the first
// caller on any thread creates the manager.
WindowManager& wm() {
  // Never destroyed: windows may still be torn down by static destructors.
  static WindowManager* instance = new WindowManager();
  return *instance;
}

// The queue owns its wake descriptor, if it has one, and closes it here.
Queue::~Queue() {
  if (wakeFd >= 0) ::close(wakeFd);
}

// Two waiters are served: threads blocked on the condition variable, and a poller watching the
// eventfd, whose counter goes up by one so the descriptor reads as ready.
void Queue::wake() {
  cv.notify_all();
  if (wakeFd >= 0) {
    uint64_t one = 1;
    // A full counter already means "readable"; nothing to do on failure.
    (void)!::write(wakeFd, &one, sizeof one);
  }
}

// Windows that are marked destroyed but are still held for a running handler are hidden here.
// findAny still returns them, and callProc uses that to balance its handler count.
Window* WindowManager::find(HWND h) {
  Window* w = findAny(h);
  return w && !w->destroyed ? w : nullptr;
}

// A null handle finds nothing; any other handle is looked up by its numeric value.
Window* WindowManager::findAny(HWND h) {
  if (!h) return nullptr;
  auto it = windows.find(fromHandle(h));
  return it == windows.end() ? nullptr : it->second.get();
}

// Creates a thread's queue on first use, and the caller must hold the manager lock because the map
// can grow. The shared_ptr lets callers keep using the queue after they unlock.
std::shared_ptr<Queue> WindowManager::queueFor(std::thread::id t) {
  auto& q = queues[t];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

// Only top-level windows and dialogs get a frame. A thick frame gives edge 4, a dialog frame or
// modal dialog gives 3, and a plain border gives 1. The caption height is added only when both
// bits of WS_CAPTION are set. Since WS_CAPTION includes WS_DLGFRAME, a captioned window without
// WS_THICKFRAME gets edge 3.
Frame frameFor(DWORD style, bool topLevelOrDialog, bool dialog) {
  Frame f;
  if (!topLevelOrDialog) return f;
  if (style & WS_THICKFRAME) {
    f.edge = 4;
  } else if ((style & WS_DLGFRAME) || (dialog && (style & DS_MODALFRAME))) {
    f.edge = 3;
  } else if (style & WS_BORDER) {
    f.edge = 1;
  }
  if ((style & WS_CAPTION) == WS_CAPTION) f.caption = kCaptionHeight;
  return f;
}

// A window of the dialog class counts as framed even when it has a parent.
Frame frameOf(const Window& w) {
  const bool dialog = w.cls && w.cls->name == WC_DIALOG;
  return frameFor(w.style, !w.parent || dialog, dialog);
}

// The client rectangle always starts at 0,0 and is the window size minus the frame, clamped at
// zero. For example, if the frame takes 10 pixels across, a window 5 pixels wide has client width
// 0, not -5.
RECT clientRectOf(const Window& w) {
  const Frame f = frameOf(w);
  return RECT{0, 0, std::max(0, static_cast<int>(w.rect.right - w.rect.left) - f.horizontal()),
              std::max(0, static_cast<int>(w.rect.bottom - w.rect.top) - f.vertical())};
}

// A child's rect is relative to its parent's client area. So each ancestor adds its own rect
// origin plus its frame's left and top inset until a top-level window, whose rect is already in
// screen terms. The walk stops early if a parent record is missing.
RECT WindowManager::screenRect(const Window& w) {
  RECT r = w.rect;
  uint64_t p = w.parent;
  while (p) {
    auto it = windows.find(p);
    if (it == windows.end()) break;
    const Frame f = frameOf(*it->second);
    OffsetRect(&r, it->second->rect.left + f.left(), it->second->rect.top + f.top());
    p = it->second->parent;
  }
  return r;
}

// True only if this window and every ancestor up to a top-level one have WS_VISIBLE and none is
// destroyed. A missing parent record yields false.
bool WindowManager::visibleChain(const Window& w) {
  const Window* c = &w;
  while (c) {
    if (!(c->style & WS_VISIBLE) || c->destroyed) return false;
    if (!c->parent) return true;
    auto it = windows.find(c->parent);
    c = it == windows.end() ? nullptr : it->second.get();
  }
  return false;
}

// Damage is clipped to the desktop, so off-screen areas are dropped. Damage is kept as one
// bounding rectangle, so two small far-apart areas become one large box.
void WindowManager::addDamage(const RECT& screen) {
  RECT r;
  RECT desk{0, 0, desktop.cx, desktop.cy};
  if (!IntersectRect(&r, &screen, &desk)) return;
  if (IsRectEmpty(&damage)) {
    damage = r;
  } else {
    UnionRect(&damage, &damage, &r);
  }
}

// This check exists only in debug builds: touching a window from a thread other than the one that
// created it aborts. Release builds skip the check.
void checkOwner(const Window& w, const char* call) {
#ifndef NDEBUG
  if (w.thread != std::this_thread::get_id()) {
    std::fprintf(stderr, "%s: window %#llx belongs to another thread\n", call,
                 static_cast<unsigned long long>(w.id));
    std::abort();
  }
#else
  (void)w;
  (void)call;
#endif
}

}  // namespace detail

namespace {

thread_local DWORD t_lastError = 0;
thread_local DWORD t_messageTime = 0;
// The key state as of the last input message this thread retrieved; -1
// until one arrives (then the live state answers).
thread_local int t_syncedKeys = -1;
// When set, waitForMessage passes its wait, with a timeout in milliseconds, to this callback
// instead of sleeping on the queue.
thread_local std::function<void(int)> t_displayWait;
// Run after UpdateWindow has painted; the flag below stops the hook from running again inside
// itself.
thread_local std::function<void()> t_paintedHook;
thread_local bool t_inPaintedHook = false;

// Class names are compared case-insensitively through this; a null name becomes the empty string.
std::string lower(const char* s) {
  std::string r = s ? s : "";
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Returning false lets BOOL functions write `return fail(...)`; functions with other return types
// use the comma form `fail(...), 0`.
bool fail(DWORD code) {
  t_lastError = code;
  return false;
}

using Lock = std::unique_lock<std::recursive_mutex>;

// Erasing the map entry frees the record. This happens only once the window is destroyed and no
// handler for it is still on any stack.
void freeIfDone(WindowManager& m, Window* w) {
  if (w && w->destroyed && w->handlerDepth == 0) m.windows.erase(w->id);
}

// Calls a window's procedure with the manager unlocked; the window is kept
// (though maybe destroyed) until the outermost handler on it returns.
LRESULT callProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, WNDPROC procOverride = nullptr) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.findAny(h);
  if (!w || w->destroyed) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  // Sending is synchronous on the caller's thread, so a debug build aborts when a window is sent
  // to from a thread that does not own it.
  checkOwner(*w, "SendMessage");
  WNDPROC proc = procOverride ? procOverride : w->proc;
  // The count is raised before unlocking, so DestroyWindow run inside the procedure only marks the
  // record and does not free it while the procedure still uses the handle.
  ++w->handlerDepth;
  lock.unlock();
  // A window with no procedure falls back to the default handling.
  LRESULT r = proc ? proc(h, msg, wp, lp) : DefWindowProcA(h, msg, wp, lp);
  lock.lock();
  // findAny, not find, is needed here: the window may have been destroyed during the call, but its
  // record survives because the depth was above zero.
  w = m.findAny(h);
  if (w) {
    --w->handlerDepth;
    freeIfDone(m, w);
  }
  return r;
}

// Siblings are the parent's children list, or the top-level list for top-level windows and for
// windows whose parent record is gone.
std::vector<uint64_t>& siblingsOf(WindowManager& m, const Window& w) {
  if (w.parent) {
    auto it = m.windows.find(w.parent);
    if (it != m.windows.end()) return it->second->children;
  }
  return m.topLevel;
}

void unlink(WindowManager& m, Window& w) {
  auto& s = siblingsOf(m, w);
  s.erase(std::remove(s.begin(), s.end(), w.id), s.end());
}

// Index 0 of the list is the top of the z-order.
void insertTopLevel(WindowManager& m, Window& w) {
  // Above every window of its band: topmost windows stay above the rest.
  auto& s = m.topLevel;
  if (w.exStyle & WS_EX_TOPMOST) {
    s.insert(s.begin(), w.id);
    return;
  }
  // A non-topmost window goes just after the leading run of topmost windows. For example,
  // [T(topmost), A, B] with C inserted becomes [T, C, A, B].
  auto pos = s.begin();
  while (pos != s.end()) {
    auto it = m.windows.find(*pos);
    if (it == m.windows.end() || !(it->second->exStyle & WS_EX_TOPMOST)) break;
    ++pos;
  }
  s.insert(pos, w.id);
}

// Collects the window first, then its children depth-first, then the top-level windows it owns
// that are not already being destroyed. DestroyWindow sends WM_DESTROY in this order and
// WM_NCDESTROY in reverse.
void collectSubtree(WindowManager& m, uint64_t id, std::vector<uint64_t>& out) {
  out.push_back(id);
  auto it = m.windows.find(id);
  if (it == m.windows.end()) return;
  for (uint64_t c : it->second->children) collectSubtree(m, c, out);
  // Owned pop-ups go with their owner.
  for (uint64_t t : std::vector<uint64_t>(m.topLevel)) {
    auto o = m.windows.find(t);
    if (o != m.windows.end() && o->second->owner == id && !o->second->destroying) collectSubtree(m, t, out);
  }
}

// A surface of the same client size is kept as it is. Otherwise a new 32-bit surface is made,
// cleared to white, and the old pixels are carried over.
void makeSurface(Window& w) {
  const RECT client = clientRectOf(w);
  const int width = client.right;
  const int height = client.bottom;
  auto old = w.surface;
  if (old && old->width == width && old->height == height) return;
  auto s = Surface::make(width, height, 32, true);
  if (s) {
    s->fill(RECT{0, 0, width, height}, 0xFFFFFF);
    if (old) {
      // Copies what fits; the rest stays white.
      (void)blitClipped(*s, 0, 0, *old, 0, 0, std::min(width, old->width), std::min(height, old->height),
                        SRCCOPY, 0);
    }
  }
  w.surface = s;
}

// Marks the whole client area for repaint. The erase flag is sticky: an earlier request to erase
// is not cleared. A client area of zero size leaves nothing to paint.
void invalidateAll(Window& w, bool erase) {
  w.hasUpdate = true;
  w.eraseUpdate = w.eraseUpdate || erase;
  w.update = clientRectOf(w);
  if (IsRectEmpty(&w.update)) w.hasUpdate = false;
}

// Letters come out lower case unless shift is held, and digits map to the symbol row with shift.
// For example, '3' with shift gives shifted[3], which is '#'. Keys with no character give 0, and
// then TranslateMessage posts nothing.
char charForKey(UINT vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char>(shift ? vk : vk + ('a' - 'A'));
  if (vk >= '0' && vk <= '9') {
    static const char shifted[] = ")!@#$%^&*(";
    return shift ? shifted[vk - '0'] : static_cast<char>(vk);
  }
  switch (vk) {
    case VK_SPACE:
      return ' ';
    case VK_RETURN:
      return '\r';
    case VK_BACK:
      return '\b';
    case VK_TAB:
      return '\t';
    case VK_ESCAPE:
      return 27;
    case VK_ADD:
      return '+';
    case VK_SUBTRACT:
      return '-';
    case VK_OEM_PLUS:
      return shift ? '+' : '=';
    case VK_OEM_MINUS:
      return shift ? '_' : '-';
    case 0xBE:
      return shift ? '>' : '.';
    case 0xBC:
      return shift ? '<' : ',';
    case 0xBF:
      return shift ? '?' : '/';
    default:
      return 0;
  }
}

// ---- Activation ----
// As on Windows: a top-level window that is shown becomes the active window
// and takes the keyboard focus (or gives it back to the child that had it
// when the window was last deactivated); hiding or destroying the active
// window activates its owner, else the next visible top-level window.

bool activatable(const Window& w) {
  // Only top-level, visible windows that are not being destroyed and do not carry WS_EX_NOACTIVATE
  // can become active.
  return !w.parent && !w.destroying && !w.destroyed && (w.style & WS_VISIBLE) &&
         !(w.exStyle & WS_EX_NOACTIVATE);
}

// `id` is `root` or lies inside it.
bool within(WindowManager& m, uint64_t id, uint64_t root) {
  // Only parent links are followed, not owner links, so an owned pop-up does not lie within its
  // owner.
  while (id) {
    if (id == root) return true;
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return false;
    id = it->second->parent;
  }
  return false;
}

// Climbs to the top-level ancestor. An id with no record is returned unchanged.
uint64_t rootOf(WindowManager& m, uint64_t id) {
  for (;;) {
    auto it = m.windows.find(id);
    if (it == m.windows.end() || !it->second->parent) return id;
    id = it->second->parent;
  }
}

// Under the lock: the active window changes to `id`; returns the window
// that should get the focus.
uint64_t switchActive(WindowManager& m, uint64_t id) {
  // Before switching, the focused child of the outgoing active window is remembered, so the focus
  // can return to that child when the window is activated again.
  if (Window* old = m.find(toHandle<HWND>(m.active)); old && m.focus && within(m, m.focus, old->id))
    old->savedFocus = m.focus;
  m.active = id;
  Window* w = m.find(toHandle<HWND>(id));
  if (!w) return 0;
  // If the focus already lies inside the new active window, it stays there.
  if (m.focus && within(m, m.focus, id)) return m.focus;
  // Otherwise the focus goes to the remembered child, but only if it still exists, is not being
  // destroyed, is enabled and is still inside this window; failing that, to the window itself.
  Window* saved = m.find(toHandle<HWND>(w->savedFocus));
  if (saved && !saved->destroying && !(saved->style & WS_DISABLED) && within(m, saved->id, id))
    return saved->id;
  return id;
}

// Does nothing when the window is already active. SetFocus runs after unlocking because it sends
// WM_KILLFOCUS and WM_SETFOCUS.
void activate(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !activatable(*w) || m.active == w->id) return;
  const uint64_t focus = switchActive(m, w->id);
  lock.unlock();
  if (focus) (void)SetFocus(toHandle<HWND>(focus));  // returns the window that had the focus, not a status
}

}  // namespace

// Clicks do not activate anything while a live window holds the mouse capture, and a disabled
// top-level window is not activated.
void detail::activateOnClick(HWND hit) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hit);
  if (!w || m.find(toHandle<HWND>(m.capture))) return;
  Window* root = m.find(toHandle<HWND>(rootOf(m, w->id)));
  // Menus and drop-down lists are tool windows that never take the keys.
  if (!root || (root->style & WS_DISABLED) || (root->exStyle & WS_EX_TOOLWINDOW)) return;
  const HWND top = toHandle<HWND>(root->id);
  lock.unlock();
  activate(top);
}

namespace {

// The window `gone` (being hidden or destroyed, owned by `owner`) was the
// active one. Tool windows (menus, tips) are not picked in its place.
void activateNext(uint64_t gone, uint64_t owner) {
  auto& m = wm();
  Lock lock(m.mutex);
  // If some other window has become active since, the caller's window was not the active one, so
  // nothing changes.
  if (m.active != gone) return;
  uint64_t next = 0;
  // The owner is tried first. After it come top-level windows in z-order from the top, skipping
  // the window that is going and any tool windows.
  if (Window* o = m.find(toHandle<HWND>(owner)); o && activatable(*o)) next = o->id;
  for (size_t i = 0; !next && i < m.topLevel.size(); ++i) {
    Window* t = m.find(toHandle<HWND>(m.topLevel[i]));
    if (t && t->id != gone && activatable(*t) && !(t->exStyle & WS_EX_TOOLWINDOW)) next = t->id;
  }
  // With no candidate, no window is active. The focus is dropped only if it was inside the window
  // that is going.
  if (!next) {
    m.active = 0;
    const bool focusGone = m.focus && within(m, m.focus, gone);
    lock.unlock();
    if (focusGone) (void)SetFocus(nullptr);  // returns the window that had the focus, not a status
    return;
  }
  const uint64_t focus = switchActive(m, next);
  lock.unlock();
  (void)SetFocus(toHandle<HWND>(focus));  // returns the window that had the focus, not a status
}

}  // namespace

// The last error is kept per thread, as set by fail and SetLastError.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// With no address, the program's entry point from the auxiliary vector is used, so the result is
// the main executable's load base. For any other address, dladdr gives the base of the object that
// maps it, and that base serves as the module handle.
HINSTANCE GetModuleHandleForAddress(const void* address) {
  if (!address) address = reinterpret_cast<const void*>(getauxval(AT_ENTRY));
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

HINSTANCE GetModuleHandleA(const char* name) {
  if (!name) return GetModuleHandleForAddress(nullptr);
  // RTLD_NOLOAD only finds a library that is already loaded and never loads one. The reference it
  // takes is returned by dlclose below.
  void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!h) {
    t_lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // The module's base is found from the address of one of its own symbols. A library without that
  // symbol yields null without setting an error.
  void* sym = dlsym(h, "_init");
  HINSTANCE r = sym ? GetModuleHandleForAddress(sym) : nullptr;
  dlclose(h);
  return r;
}

// ---- Classes ----

ATOM RegisterClassA(const WNDCLASSA* wc) {
  // Extra window bytes are limited to between 0 and 4096; an empty or missing name is rejected.
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbWndExtra < 0 || wc->cbWndExtra > 4096) {
    fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& m = wm();
  Lock lock(m.mutex);
  const std::string key = lower(wc->lpszClassName);
  if (m.classes.count(key)) {
    fail(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->name = wc->lpszClassName;
  c->wc = *wc;
  c->wc.lpszClassName = nullptr;  // the copy in `name` is the one kept
  // Menu name pointers at or below 0xFFFF are integer resource ids rather than strings, so only
  // real strings are copied; the stored class itself holds no menu pointer.
  if (wc->lpszMenuName && reinterpret_cast<uintptr_t>(wc->lpszMenuName) > 0xFFFF)
    c->menuName = wc->lpszMenuName;
  c->wc.lpszMenuName = nullptr;
  m.classes[key] = c;
  // Atom numbers wrap within 0x3FFF values from 0xC000. For example, the 0x3FFF-th call after the
  // first returns 0xC000 again. Nothing here maps an atom back to its class.
  static std::atomic<unsigned> atoms{0xC000};
  unsigned a = atoms.fetch_add(1);
  return static_cast<ATOM>(0xC000 + (a - 0xC000) % 0x3FFF);
}

// A class can be unregistered only with the same instance it was registered with, and only while
// no live window uses it.
BOOL UnregisterClassA(const char* className, HINSTANCE instance) {
  auto& m = wm();
  Lock lock(m.mutex);
  auto it = m.classes.find(lower(className));
  if (it == m.classes.end() || it->second->wc.hInstance != instance) return fail(ERROR_CLASS_DOES_NOT_EXIST);
  // A class in use stays registered: a second plug-in instance on the page
  // still has windows of it when the first one goes.
  if (it->second->liveWindows > 0) return fail(ERROR_CLASS_HAS_WINDOWS);
  m.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, const char* className, WNDCLASSA* out) {
  // Makes sure the built-in classes exist, so they can be queried before any of them has been
  // used.
  ensureSystemClasses();
  auto& m = wm();
  Lock lock(m.mutex);
  auto it = m.classes.find(lower(className));
  if (it == m.classes.end() || !out) return fail(ERROR_CLASS_DOES_NOT_EXIST);
  *out = it->second->wc;
  // The stored copy holds no name pointer, so the caller's own string is handed back.
  out->lpszClassName = className;
  return TRUE;
}

int GetClassNameA(HWND hwnd, char* buffer, int size) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !buffer || size <= 0) return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  // The name is cut to fit size-1 characters. The return value is the length actually written, not
  // the full name length.
  std::snprintf(buffer, static_cast<size_t>(size), "%s", w->cls->name.c_str());
  return static_cast<int>(std::strlen(buffer));
}

// ---- Windows ----

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  // The built-in classes must be registered before their names can be found.
  ensureSystemClasses();
  auto& m = wm();
  Lock lock(m.mutex);
  auto cit = m.classes.find(lower(className));
  if (cit == m.classes.end()) {
    fail(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Window* pw = nullptr;
  // A given parent must be a live window. WS_CHILD with no parent is refused. A top-level window
  // created with a parent gets it as its owner instead.
  if (parent) {
    pw = m.find(parent);
    if (!pw) {
      fail(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  } else if (style & WS_CHILD) {
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.id = nextHandleValue();
  w.cls = cit->second;
  w.proc = w.cls->wc.lpfnWndProc;
  w.instance = instance;
  w.style = style;
  w.exStyle = exStyle;
  w.text = windowName ? windowName : "";
  w.thread = std::this_thread::get_id();
  w.extra.assign(static_cast<size_t>(w.cls->wc.cbWndExtra), 0);
  // Group boxes are marked see-through.
  w.seeThrough = lower(w.cls->name.c_str()) == "button" && (style & BS_TYPEMASK) == BS_GROUPBOX;
  // CW_USEDEFAULT for x puts the window at 0,0 whatever y says; a default width gives 640x480
  // whatever height says.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  width = std::max(0, width);
  height = std::max(0, height);
  w.rect = RECT{x, y, x + width, y + height};
  const bool child = (style & WS_CHILD) != 0;
  if (child) {
    w.parent = pw->id;
    // For a child, the menu argument carries its control id, which GetDlgItem matches on.
    w.ctrlId = static_cast<LONG_PTR>(reinterpret_cast<intptr_t>(menuOrId));
    // Later-created siblings go below the earlier ones.
    pw->children.push_back(w.id);
  } else {
    w.owner = pw ? pw->id : 0;
    insertTopLevel(m, w);
  }
  // The live count is what stops UnregisterClassA while windows of the class exist.
  ++w.cls->liveWindows;
  HWND h = toHandle<HWND>(w.id);
  // The record is in the map before the lock is dropped, so the procedure can already reach the
  // window by its handle during WM_GETMINMAXINFO and WM_NCCREATE.
  m.windows.emplace(w.id, std::move(owned));
  lock.unlock();

  // Only top-level windows are asked for size limits. The maximum is raised to the minimum when
  // the two cross. For example, min 100 and max 50 give clamp(w, 100, 100), which is 100.
  if (!child) {
    MINMAXINFO mmi;
    mmi.ptMaxTrackSize = POINT{kMaxSurfaceSide, kMaxSurfaceSide};
    mmi.ptMaxSize = POINT{m.desktop.cx, m.desktop.cy};
    // The limits are read back from mmi.
    (void)callProc(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    lock.lock();
    if (Window* cw = m.find(h)) {
      int cx =
          std::clamp<int>(width, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
      int cy =
          std::clamp<int>(height, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      cw->rect.right = cw->rect.left + cx;
      cw->rect.bottom = cw->rect.top + cy;
    }
    lock.unlock();
  }
  // The surface is made after the size limits apply, and the whole client area is marked for
  // repaint with erase. A window that is already showing adds its area to the damage.
  lock.lock();
  if (Window* cw = m.find(h)) {
    makeSurface(*cw);
    invalidateAll(*cw, true);
    if (m.visibleChain(*cw)) m.addDamage(m.screenRect(*cw));
  }
  lock.unlock();

  // CREATESTRUCTA reports the requested position and size, not the clamped size.
  CREATESTRUCTA cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menuOrId;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // A zero answer to WM_NCCREATE or -1 from WM_CREATE cancels creation. The half-made window is
  // destroyed, so its children and WM_DESTROY still follow the usual path.
  if (!callProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      callProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    (void)DestroyWindow(h);  // a window already gone needs nothing more
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The procedure may itself have destroyed the window during creation.
  if (!IsWindow(h)) return nullptr;
  RECT r;
  (void)GetClientRect(h, &r);  // the window is alive here
  // A notification: its answer is not used.
  (void)callProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
  lock.lock();
  Window* cw = m.find(h);
  // The position is read under the lock after the create messages, which may have moved the
  // window.
  LPARAM pos = cw ? MAKELPARAM(cw->rect.left, cw->rect.top) : 0;
  const bool visible = cw && (cw->style & WS_VISIBLE);
  lock.unlock();
  if (IsWindow(h)) (void)callProc(h, WM_MOVE, 0, pos);  // a notification: its answer is not used
  // A notification: its answer is not used.
  if (visible && IsWindow(h)) (void)callProc(h, WM_SHOWWINDOW, TRUE, 0);
  // A visible top-level window becomes active as soon as it is created.
  if (visible && !child) activate(h);
  // Any notification above may have destroyed the window, in which case the caller gets null.
  return IsWindow(h) ? h : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  // A window already being destroyed is refused, so calling DestroyWindow again from inside
  // WM_DESTROY is a no-op that fails.
  if (!w || w->destroying) return fail(ERROR_INVALID_WINDOW_HANDLE);
  checkOwner(*w, "DestroyWindow");
  std::vector<uint64_t> subtree;
  collectSubtree(m, w->id, subtree);
  const bool wasActive = m.active == w->id;
  // Every window in the subtree is marked first. Posts to these windows are then dropped, and the
  // capture and focus are cleared without WM_CAPTURECHANGED or WM_KILLFOCUS.
  for (uint64_t id : subtree) {
    Window* s = m.windows.at(id).get();
    s->destroying = true;
    if (id == m.capture) m.capture = 0;
    if (id == m.focus) m.focus = 0;
  }
  const uint64_t gone = w->id;
  const uint64_t goneOwner = w->owner;
  // The window's area is damaged while it still has a rect and parent chain to measure.
  if (m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
  lock.unlock();
  // A notification: its answer is not used.
  for (uint64_t id : subtree) (void)callProc(toHandle<HWND>(id), WM_DESTROY, 0, 0);
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    (void)callProc(toHandle<HWND>(*it), WM_NCDESTROY, 0, 0);  // a notification: its answer is not used
  }
  lock.lock();
  // Children first, so each is unlinked from a parent that still exists.
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    auto found = m.windows.find(*it);
    // A window that is already destroyed, which can happen through re-entry from a handler, is not
    // unlinked or counted again.
    if (found == m.windows.end() || found->second->destroyed) continue;
    Window& s = *found->second;
    unlink(m, s);
    s.destroyed = true;
    --s.cls->liveWindows;
    s.children.clear();
    s.surface.reset();
    // Timers of a destroyed window are removed, so they never fire with a stale handle.
    m.timers.erase(
        std::remove_if(m.timers.begin(), m.timers.end(), [&](const Timer& t) { return t.window == s.id; }),
        m.timers.end());
  }
  // Records with no handler on the stack are freed now; the rest are freed by callProc when their
  // last handler returns.
  for (uint64_t id : subtree) {
    auto found = m.windows.find(id);
    if (found != m.windows.end()) freeIfDone(m, found->second.get());
  }
  lock.unlock();
  // Activation moves on only if the destroyed window was the active one.
  if (wasActive) activateNext(gone, goneOwner);
  return TRUE;
}

// Windows that are being destroyed still count as windows until the destroy step marks them, so
// they remain valid while they receive WM_DESTROY and WM_NCDESTROY.
BOOL IsWindow(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  return m.find(hwnd) != nullptr;
}

// True for any descendant through parent links, not owner links. A window is not its own child.
BOOL IsChild(HWND parent, HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  uint64_t p = fromHandle(parent);
  while (w && w->parent) {
    if (w->parent == p) return TRUE;
    w = m.find(toHandle<HWND>(w->parent));
  }
  return FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  return w && m.visibleChain(*w);
}

// Only the window's own flag is checked; a disabled ancestor does not make this report false.
BOOL IsWindowEnabled(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// Returns nonzero if the window was disabled before. When nothing changes, no WM_ENABLE is sent.
// Disabling drops the focus and capture from this window without sending WM_KILLFOCUS or
// WM_CAPTURECHANGED.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  checkOwner(*w, "EnableWindow");
  const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
    if (m.focus == w->id) m.focus = 0;
    if (m.capture == w->id) m.capture = 0;
  }
  lock.unlock();
  (void)callProc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);  // a notification: its answer is not used
  return wasDisabled;
}

// Every command except SW_HIDE shows the window. The return value is the previous visibility, and
// an unchanged state returns early with no message.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  checkOwner(*w, "ShowWindow");
  const bool was = (w->style & WS_VISIBLE) != 0;
  const bool show = cmd != SW_HIDE;
  if (was == show) return was;
  // The area is measured before the style changes, and it is damaged if the window was on screen
  // before or is after.
  RECT before = m.screenRect(*w);
  const bool chainBefore = m.visibleChain(*w);
  if (show) {
    w->style |= WS_VISIBLE;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  if (chainBefore || m.visibleChain(*w)) m.addDamage(before);
  if (!show && m.capture == w->id) m.capture = 0;
  const bool topLevel = !w->parent;
  const uint64_t id = w->id;
  const uint64_t owner = w->owner;
  lock.unlock();
  (void)callProc(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);  // a notification: its answer is not used
  // Showing a top-level window activates it unless the command asks for no activation. Hiding one
  // passes activation on, but only if it was the active window.
  if (topLevel && show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) activate(hwnd);
  if (topLevel && !show) activateNext(id, owner);
  return was;
}

// Returns the parent, or for a top-level window its owner; null when there is neither.
HWND GetParent(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return nullptr;
  return toHandle<HWND>(w->parent ? w->parent : w->owner);
}

// Reparents a window. Returns the previous parent, which is null if the window was top-level. The
// rect is kept as it is, so it is now read relative to the new parent's client area.
HWND SetParent(HWND hwnd, HWND newParent) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  Window* np = newParent ? m.find(newParent) : nullptr;
  if (!w || (newParent && !np)) {
    fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  checkOwner(*w, "SetParent");
  // A window cannot become its own descendant.
  for (Window* a = np; a; a = a->parent ? m.find(toHandle<HWND>(a->parent)) : nullptr) {
    if (a == w) {
      fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  // Both the old and the new positions are damaged, since the screen position changes with the
  // parent.
  if (m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
  HWND old = toHandle<HWND>(w->parent);
  unlink(m, *w);
  if (np) {
    w->parent = np->id;
    w->style |= WS_CHILD;
    // A window that is reparented goes to the top of its new siblings, whereas CreateWindowExA
    // appends new children at the bottom.
    np->children.insert(np->children.begin(), w->id);
  } else {
    w->parent = 0;
    w->style &= ~WS_CHILD;
    insertTopLevel(m, *w);
  }
  if (m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
  return old;
}

// Lists are ordered top of the z-order first, so GW_CHILD is the topmost child and GW_HWNDNEXT
// steps downward.
HWND GetWindow(HWND hwnd, UINT cmd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return nullptr;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : toHandle<HWND>(w->children.front());
  if (cmd == GW_OWNER) return toHandle<HWND>(w->owner);
  auto& s = siblingsOf(m, *w);
  auto it = std::find(s.begin(), s.end(), w->id);
  if (it == s.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST:
      return toHandle<HWND>(s.front());
    case GW_HWNDLAST:
      return toHandle<HWND>(s.back());
    case GW_HWNDNEXT:
      return it + 1 == s.end() ? nullptr : toHandle<HWND>(*(it + 1));
    case GW_HWNDPREV:
      return it == s.begin() ? nullptr : toHandle<HWND>(*(it - 1));
    default:
      return nullptr;
  }
}

// There is no desktop window record; the null handle stands for the screen, as MapWindowPoints
// uses it.
HWND GetDesktopWindow() { return nullptr; }

// Only direct children are searched, and the first with a matching control id wins.
HWND GetDlgItem(HWND dialog, int id) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(dialog);
  if (!w) return nullptr;
  for (uint64_t c : w->children) {
    Window* cw = m.find(toHandle<HWND>(c));
    if (cw && cw->ctrlId == id) return toHandle<HWND>(c);
  }
  fail(ERROR_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  return w ? static_cast<int>(w->ctrlId) : 0;
}

namespace {

// Group boxes and plain statics let the pointer through to what lies
// beneath them, as their hit test says "transparent"; windows inside them
// still take it.
bool transparentToMouse(const Window& w) {
  // A static control takes the mouse only when this style bit is set.
  constexpr DWORD kStaticNotify = 0x0100;
  const std::string cls = lower(w.cls->name.c_str());
  if (cls == "static") return !(w.style & kStaticNotify);
  if (cls == "button") return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
  return false;
}

// The deepest window under a point of w's client area, in Windows' order:
// siblings from the top of the z-order down; within one, its children
// (when the point is in its client area) before itself. A disabled window
// takes no mouse input, and neither does anything inside it.
Window* hitChild(WindowManager& m, Window& w, POINT client, bool skipDisabled) {
  // Children are scanned top to bottom, and their rects are in this window's client coordinates.
  for (uint64_t c : w.children) {
    Window* cw = m.find(toHandle<HWND>(c));
    if (!cw || !(cw->style & WS_VISIBLE) || !PtInRect(&cw->rect, client)) continue;
    if (skipDisabled && (cw->style & WS_DISABLED)) continue;
    const Frame f = frameOf(*cw);
    // Converts the point into the child's client coordinates for the next level down.
    const POINT inner{client.x - cw->rect.left - f.left(), client.y - cw->rect.top - f.top()};
    const RECT area = clientRectOf(*cw);
    if (PtInRect(&area, inner)) {
      // The search goes deeper only when the point is in the child's client area, not on its
      // frame. A hit deeper down wins even inside a transparent group box.
      if (Window* deeper = hitChild(m, *cw, inner, skipDisabled)) return deeper;
    }
    // A transparent child with no hit inside it lets the search go on to siblings beneath it.
    if (!transparentToMouse(*cw)) return cw;
  }
  return nullptr;
}

}  // namespace

// The first visible top-level window under the point, in z-order, decides the result, and windows
// below it are not examined. On the frame, or where no child takes the point, the top-level window
// itself is returned, even if it is disabled.
HWND WindowFromPoint(POINT screen) {
  auto& m = wm();
  Lock lock(m.mutex);
  for (uint64_t t : m.topLevel) {
    Window* w = m.find(toHandle<HWND>(t));
    if (!w || !(w->style & WS_VISIBLE) || !PtInRect(&w->rect, screen)) continue;
    const Frame f = frameOf(*w);
    const POINT p{screen.x - w->rect.left - f.left(), screen.y - w->rect.top - f.top()};
    const RECT area = clientRectOf(*w);
    Window* c = PtInRect(&area, p) ? hitChild(m, *w, p, true) : nullptr;
    return toHandle<HWND>(c ? c->id : w->id);
  }
  return nullptr;
}

// Only direct children are tested, with no check of visibility, enabled state or transparency. A
// point outside the client area gives null; a point inside it with no child there gives the
// parent.
HWND ChildWindowFromPoint(HWND parent, POINT client) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(parent);
  if (!w) return nullptr;
  RECT r = clientRectOf(*w);
  if (!PtInRect(&r, client)) return nullptr;
  for (uint64_t c : w->children) {
    Window* cw = m.find(toHandle<HWND>(c));
    if (cw && PtInRect(&cw->rect, client)) return toHandle<HWND>(c);
  }
  return parent;
}

namespace {

// Bounds check for the extra bytes. For example, with 8 extra bytes, index 4 fits a 4-byte LONG
// (4+4 is 8) but not an 8-byte LONG_PTR (4+8 is 12).
bool extraSlot(Window& w, int index, size_t bytes) {
  return index >= 0 && static_cast<size_t>(index) + bytes <= w.extra.size();
}

LONG_PTR getLong(HWND hwnd, int index, size_t bytes) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  // The named indices are negative and handled first; any other index is a byte offset into the
  // window's extra bytes.
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return static_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->ctrlId;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  // memcpy reads at any offset, aligned or not.
  if (!extraSlot(*w, index, bytes)) return fail(ERROR_INVALID_INDEX), 0;
  if (bytes == sizeof(LONG_PTR)) {
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  LONG v;
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

LONG_PTR setLong(HWND hwnd, int index, LONG_PTR value, size_t bytes) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  checkOwner(*w, "SetWindowLongPtr");
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    // The owner can change only for a top-level window; the previous owner is returned either way.
    case GWLP_HWNDPARENT:
      old = static_cast<LONG_PTR>(w->owner);
      if (!w->parent) w->owner = static_cast<uint64_t>(value);
      return old;
    case GWLP_ID:
      old = w->ctrlId;
      w->ctrlId = value;
      return old;
    // A style change can show or hide the window, so its area is damaged when its on-screen state
    // flips. No messages are sent.
    case GWL_STYLE: {
      old = static_cast<LONG>(w->style);
      const bool chainBefore = m.visibleChain(*w);
      w->style = static_cast<DWORD>(value);
      if (chainBefore != m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
      return old;
    }
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      break;
  }
  if (!extraSlot(*w, index, bytes)) return fail(ERROR_INVALID_INDEX), 0;
  if (bytes == sizeof(LONG_PTR)) {
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
  } else {
    LONG o;
    LONG v = static_cast<LONG>(value);
    std::memcpy(&o, w->extra.data() + index, sizeof o);
    std::memcpy(w->extra.data() + index, &v, sizeof v);
    old = o;
  }
  // Clearing the error lets a caller tell a stored zero apart from a failure by checking
  // GetLastError.
  t_lastError = 0;
  return old;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return getLong(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return setLong(hwnd, index, value, sizeof(LONG_PTR));
}
LONG GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(getLong(hwnd, index, sizeof(LONG))); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(setLong(hwnd, index, value, sizeof(LONG)));
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  // Goes through WM_SETTEXT so the procedure can see or override the change; null text sets the
  // empty string.
  return static_cast<BOOL>(SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  // The buffer is emptied first, so a bad handle still leaves an empty string.
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(
      SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- Geometry ----

BOOL GetClientRect(HWND hwnd, RECT* out) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !out) return fail(ERROR_INVALID_WINDOW_HANDLE);
  *out = clientRectOf(*w);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !out) return fail(ERROR_INVALID_WINDOW_HANDLE);
  *out = m.screenRect(*w);
  return TRUE;
}

namespace {
// The client area's upper-left corner on the screen.
bool clientOrigin(HWND hwnd, RECT* out) {
  // Only left and top of the result are meaningful.
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return false;
  const RECT r = m.screenRect(*w);
  const Frame f = frameOf(*w);
  *out = RECT{r.left + f.left(), r.top + f.top(), 0, 0};
  return true;
}
}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  RECT r;
  if (!p || !clientOrigin(hwnd, &r)) return FALSE;
  p->x += r.left;
  p->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
  RECT r;
  if (!p || !clientOrigin(hwnd, &r)) return FALSE;
  p->x -= r.left;
  p->y -= r.top;
  return TRUE;
}

// A null handle stands for the screen, with origin 0,0. The return value packs the x shift in the
// low word and the y shift in the high word. For example, mapping from client origin (100,50) to
// (30,20) gives dx 70 and dy 30, which returns 0x001E0046.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  RECT a{0, 0, 0, 0};
  RECT b{0, 0, 0, 0};
  if (from && !clientOrigin(from, &a)) return 0;
  if (to && !clientOrigin(to, &b)) return 0;
  const int dx = a.left - b.left;
  const int dy = a.top - b.top;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Clearing the error lets a zero result, meaning no shift, be told apart from a failure.
  SetLastError(0);
  return static_cast<int>(static_cast<uint32_t>(dx & 0xFFFF) | (static_cast<uint32_t>(dy & 0xFFFF) << 16));
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  checkOwner(*w, "SetWindowPos");
  const RECT old = w->rect;
  RECT next = old;
  // The move keeps the size; the size is then set from the left and top.
  if (!(flags & SWP_NOMOVE)) OffsetRect(&next, x - old.left, y - old.top);
  if (!(flags & SWP_NOSIZE)) {
    next.right = next.left + std::max(0, cx);
    next.bottom = next.top + std::max(0, cy);
  }
  const bool sized = (next.right - next.left) != (old.right - old.left) ||
                     (next.bottom - next.top) != (old.bottom - old.top);
  // Only top-level windows that change size ask for limits. The lock is dropped for that message,
  // so the window is looked up again afterwards.
  if (sized && !w->parent) {
    lock.unlock();
    MINMAXINFO mmi;
    mmi.ptMaxTrackSize = POINT{kMaxSurfaceSide, kMaxSurfaceSide};
    mmi.ptMaxSize = POINT{m.desktop.cx, m.desktop.cy};
    // The limits are read back from mmi.
    (void)callProc(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    lock.lock();
    w = m.find(hwnd);
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
    next.right = next.left + std::clamp<int>(next.right - next.left, mmi.ptMinTrackSize.x,
                                             std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    next.bottom = next.top + std::clamp<int>(next.bottom - next.top, mmi.ptMinTrackSize.y,
                                             std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
  }
  // The old area is damaged before the rect changes, and the new area after.
  const bool wasShown = m.visibleChain(*w);
  if (wasShown) m.addDamage(m.screenRect(*w));
  w->rect = next;
  // HWND_BOTTOM appends. The top values move the window to the top: for a top-level window that is
  // within its topmost band, after setting or clearing the topmost flag. Any other handle places
  // the window just below that sibling, or at the bottom when it is not a sibling.
  if (!(flags & SWP_NOZORDER)) {
    auto& s = siblingsOf(m, *w);
    s.erase(std::remove(s.begin(), s.end(), w->id), s.end());
    if (insertAfter == HWND_BOTTOM) {
      s.push_back(w->id);
    } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
      if (!w->parent && insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (!w->parent && insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      if (w->parent) {
        s.insert(s.begin(), w->id);
      } else {
        insertTopLevel(m, *w);
      }
    } else {
      auto it = std::find(s.begin(), s.end(), fromHandle(insertAfter));
      s.insert(it == s.end() ? s.end() : it + 1, w->id);
    }
  }
  // These flags change the style directly; only showing sends WM_SHOWWINDOW below, and hiding
  // sends nothing.
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  const bool moved = next.left != old.left || next.top != old.top;
  const bool resized = (next.right - next.left) != (old.right - old.left) ||
                       (next.bottom - next.top) != (old.bottom - old.top);
  // A new size needs a new surface. The client area is repainted unless SWP_NOREDRAW is given.
  if (resized) {
    makeSurface(*w);
    if (!(flags & SWP_NOREDRAW)) invalidateAll(*w, true);
  }
  if (m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
  lock.unlock();
  // A notification: its answer is not used.
  if (moved) (void)callProc(hwnd, WM_MOVE, 0, MAKELPARAM(next.left, next.top));
  if (resized && IsWindow(hwnd)) {
    RECT client{};
    (void)GetClientRect(hwnd, &client);  // the window is alive here
    // A notification: its answer is not used.
    (void)callProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  }
  // A notification: its answer is not used.
  if (((flags & SWP_SHOWWINDOW) && !wasShown) && IsWindow(hwnd)) (void)callProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
  return TRUE;
}

// MoveWindow is always a move and a resize that keeps the z-order.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Only visibility and the current rect are reported; there is no minimised or maximised state.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* out) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !out) return fail(ERROR_INVALID_WINDOW_HANDLE);
  *out = WINDOWPLACEMENT{};
  out->showCmd = (w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE;
  out->rcNormalPosition = w->rect;
  return TRUE;
}

// Applies the rect first and then the show command; a failed move skips the show.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement) return fail(ERROR_INVALID_PARAMETER);
  const RECT& r = placement->rcNormalPosition;
  if (!SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER))
    return FALSE;
  // Returns the previous visibility, not a status.
  (void)ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

// Only screen size comes from the desktop; a few fixed sizes are returned, and any other index
// gives 0.
int GetSystemMetrics(int index) {
  auto& m = wm();
  Lock lock(m.mutex);
  switch (index) {
    case SM_CXSCREEN:
      return m.desktop.cx;
    case SM_CYSCREEN:
      return m.desktop.cy;
    case SM_CXVSCROLL:
      return 16;
    case SM_CYHSCROLL:
      return 16;
    case SM_CYCAPTION:
      return 18;
    default:
      return 0;
  }
}

// ---- Messages ----

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The procedure is called directly on the calling thread; there is no hand-off to the window's
  // own thread.
  return callProc(hwnd, msg, wParam, lParam);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // -1 means the message carries no key snapshot, so retrieving it leaves what GetKeyState reports
  // unchanged.
  return postMessage(hwnd, msg, wParam, lParam, -1);
}

namespace detail {

// A key byte with its high bit set is down. The buttons, shift and control are packed into a bit
// set that travels with input messages.
int keySnapshot(const WindowManager& m) {
  int k = 0;
  if (m.keys[VK_LBUTTON] & 0x80) k |= kKeyLButton;
  if (m.keys[VK_RBUTTON] & 0x80) k |= kKeyRButton;
  if (m.keys[VK_MBUTTON] & 0x80) k |= kKeyMButton;
  if (m.keys[VK_SHIFT] & 0x80) k |= kKeyShift;
  if (m.keys[VK_CONTROL] & 0x80) k |= kKeyControl;
  return k;
}

// With a null handle the message goes to the calling thread's own queue. The manager lock is
// released before the queue mutex is taken.
BOOL postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int keys) {
  auto& m = wm();
  std::shared_ptr<Queue> q;
  {
    Lock lock(m.mutex);
    if (hwnd) {
      // A destroyed window's handle never comes back, so a late post is
      // dropped here rather than reaching a newer window.
      Window* w = m.find(hwnd);
      if (!w || w->destroying) return fail(ERROR_INVALID_WINDOW_HANDLE);
      q = m.queueFor(w->thread);
    } else {
      q = m.queueFor(std::this_thread::get_id());
    }
  }
  MSG mm;
  mm.hwnd = hwnd;
  mm.message = msg;
  mm.wParam = wParam;
  mm.lParam = lParam;
  // The message time comes from VXWinClock, the same clock that timers use.
  mm.time = static_cast<DWORD>(VXWinClock::now());
  {
    std::lock_guard<std::mutex> g(q->mutex);
    q->posted.push_back(Posted{mm, keys});
  }
  q->wake();
  return TRUE;
}

}  // namespace detail

// Quit is a flag on the queue, not a queued message. Repeated calls leave one quit with the latest
// code, delivered only after the posted messages.
void PostQuitMessage(int exitCode) {
  auto q = [] {
    auto& m = wm();
    Lock lock(m.mutex);
    return m.queueFor(std::this_thread::get_id());
  }();
  {
    std::lock_guard<std::mutex> g(q->mutex);
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->wake();
}

namespace {

// A range of 0,0 means no filter; otherwise both ends are inclusive.
bool inRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// One message for the calling thread, by Win32's priorities: posted and
// input messages, quit, paint, then due timers.
bool nextMessage(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  // Posted messages are scanned oldest first. Here the manager lock is taken while the queue mutex
  // is held.
  auto& m = wm();
  const auto self = std::this_thread::get_id();
  std::shared_ptr<Queue> q;
  {
    Lock lock(m.mutex);
    q = m.queueFor(self);
  }
  {
    std::lock_guard<std::mutex> g(q->mutex);
    for (auto it = q->posted.begin(); it != q->posted.end();) {
      if (it->msg.hwnd) {
        Lock lock(m.mutex);
        Window* w = m.find(it->msg.hwnd);
        if (!w || w->destroying) {
          // Messages for gone windows are discarded even by a peek that does not remove.
          it = q->posted.erase(it);  // addressed to a window that is gone
          continue;
        }
      }
      if ((filter && it->msg.hwnd != filter) || !inRange(it->msg.message, lo, hi)) {
        ++it;
        continue;
      }
      *out = it->msg;
      if (remove) {
        // The key snapshot is taken over only when the message is removed, so a peek does not
        // change GetKeyState.
        if (it->keys >= 0) t_syncedKeys = it->keys;
        q->posted.erase(it);
      }
      return true;
    }
    // Quit is reported only to an unfiltered request.
    if (q->quit && !filter && inRange(WM_QUIT, lo, hi)) {
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(q->quitCode);
      if (remove) q->quit = false;
      return true;
    }
  }
  Lock lock(m.mutex);
  // Paint is synthesised rather than queued. Among this thread's visible windows with pending
  // updates, the lowest id wins, which means the earliest created. WM_PAINT keeps coming until
  // BeginPaint or ValidateRect clears the update.
  if (inRange(WM_PAINT, lo, hi)) {
    uint64_t best = 0;
    for (auto& [id, w] : m.windows) {
      if (w->destroyed || w->thread != self || !w->hasUpdate || !m.visibleChain(*w)) continue;
      if (filter && fromHandle(filter) != id) continue;
      if (!best || id < best) best = id;
    }
    if (best) {
      *out = MSG{};
      out->hwnd = toHandle<HWND>(best);
      out->message = WM_PAINT;
      out->time = static_cast<DWORD>(VXWinClock::now());
      return true;
    }
  }
  // The earliest due timer fires. Removing it reschedules from now rather than from its old due
  // time, so missed ticks are not repeated. For example, interval 100, due 1000 and fetched at
  // 1250 gives a next due of 1350.
  if (inRange(WM_TIMER, lo, hi)) {
    const uint64_t now = VXWinClock::now();
    Timer* due = nullptr;
    for (auto& t : m.timers) {
      if (t.thread != self || t.due > now) continue;
      if (filter && fromHandle(filter) != t.window) continue;
      if (!due || t.due < due->due) due = &t;
    }
    if (due) {
      *out = MSG{};
      out->hwnd = toHandle<HWND>(due->window);
      out->message = WM_TIMER;
      out->wParam = due->id;
      out->lParam = reinterpret_cast<LPARAM>(due->proc);
      out->time = static_cast<DWORD>(now);
      if (remove) due->due = now + due->interval;
      return true;
    }
  }
  return false;
}

// The maximum time one wait sleeps when no timer is sooner.
constexpr int kQueueWaitMs = 50;

// Blocks until something may be ready; the caller then asks nextMessage again.
void waitForMessage() {
  auto& m = wm();
  std::shared_ptr<Queue> q;
  {
    Lock lock(m.mutex);
    q = m.queueFor(std::this_thread::get_id());
  }
  const uint64_t due = VXWinClock::nextTimerDue();
  std::unique_lock<std::mutex> g(q->mutex);
  // The check and the wait happen under the queue mutex, and wait_for releases it atomically. A
  // post cannot slip in between unnoticed, because postMessage takes the same mutex before it
  // wakes.
  if (!q->posted.empty() || q->quit) return;
  if (t_displayWait) {
    // Bounded like the wait below; a post meanwhile wakes the presenter
    // through the queue's wake descriptor.
    int timeout = kQueueWaitMs;
    // A virtual clock does not advance in real time, so its timers do not shorten the real wait.
    if (due != UINT64_MAX && !VXWinClock::isVirtual()) {
      const uint64_t now = VXWinClock::now();
      if (due <= now) return;
      // The wait is the time to the next timer, capped at kQueueWaitMs. For example, a timer due
      // in 20 ms gives 20, and one due in 200 ms gives 50.
      timeout = static_cast<int>(std::min<uint64_t>(due - now, kQueueWaitMs));
    }
    g.unlock();
    t_displayWait(timeout);
    return;
  }
  if (due != UINT64_MAX && !VXWinClock::isVirtual()) {
    const uint64_t now = VXWinClock::now();
    if (due <= now) return;
    q->cv.wait_for(g, std::chrono::milliseconds(due - now));
  } else {
    // Bounded so that a paint queued by this thread meanwhile is noticed.
    q->cv.wait_for(g, std::chrono::milliseconds(kQueueWaitMs));
  }
}

}  // namespace

namespace {

// A registered hook with the id that its handle carries.
struct MessageHook {
  uint64_t id;
  HOOKPROC proc;
};
// Newest last; a thread's hooks see only that thread's messages.
thread_local std::vector<MessageHook> t_messageHooks;
// Hook ids come from one process-wide counter, so handles differ across threads.
std::atomic<uint64_t> g_nextHook{1};

// Calls the hook at index end-1, the newest one older than `end`. For example, with hooks [A,B,C],
// C runs first. Its CallNextHookEx finds index 2 and calls B, B calls A, and A's call reaches
// index 0 and returns 0.
LRESULT callHooksFrom(size_t end, int code, WPARAM wParam, LPARAM lParam) {
  if (end == 0 || end > t_messageHooks.size()) return 0;
  return t_messageHooks[end - 1].proc(code, wParam, lParam);
}

// The hooks receive a pointer to the message, so they can change it before the caller gets its
// copy.
void runMessageHooks(MSG* msg, bool removed) {
  if (t_messageHooks.empty()) return;
  // Answered by CallNextHookEx; the returned value means nothing here.
  (void)callHooksFrom(t_messageHooks.size(), HC_ACTION, removed ? PM_REMOVE : PM_NOREMOVE,
                      reinterpret_cast<LPARAM>(msg));
}

}  // namespace

// Only WH_GETMESSAGE hooks on the calling thread are accepted, and thread id 0 means the calling
// thread. The hook is stored in the calling thread's list.
HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (idHook != WH_GETMESSAGE || !proc || (threadId != 0 && threadId != GetCurrentThreadId())) {
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t id = g_nextHook++;
  t_messageHooks.push_back(MessageHook{id, proc});
  return toHandle<HHOOK>(id);
}

// Only hooks registered by the calling thread can be found and removed.
BOOL UnhookWindowsHookEx(HHOOK hook) {
  const uint64_t id = fromHandle(hook);
  for (auto it = t_messageHooks.begin(); it != t_messageHooks.end(); ++it) {
    if (it->id == id) {
      t_messageHooks.erase(it);
      return TRUE;
    }
  }
  return fail(ERROR_INVALID_PARAMETER);
}

// A hook handle from another thread, or an unknown one, ends the chain with 0.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  const uint64_t id = fromHandle(hook);
  for (size_t i = 0; i < t_messageHooks.size(); ++i)
    if (t_messageHooks[i].id == id) return callHooksFrom(i, code, wParam, lParam);
  return 0;
}

// Ids are handed out from 1 in the order threads first call this, and each stays fixed for its
// thread.
DWORD GetCurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local const DWORD id = next++;
  return id;
}

// The message goes through the hooks even when it is not removed; `out` may be null.
BOOL PeekMessageA(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MSG tmp;
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  if (!nextMessage(&tmp, hwnd, filterMin, filterMax, remove)) return FALSE;
  runMessageHooks(&tmp, remove);
  if (out) *out = tmp;
  t_messageTime = tmp.time;
  return TRUE;
}

// Blocks until a message arrives; returns FALSE only for WM_QUIT, after filling `out`.
BOOL GetMessageA(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (nextMessage(out, hwnd, filterMin, filterMax, true)) {
      runMessageHooks(out, true);
      t_messageTime = out->time;
      return out->message != WM_QUIT;
    }
    waitForMessage();
  }
}

void setDisplayWait(std::function<void(int timeoutMs)> wait) { t_displayWait = std::move(wait); }

void setPaintedHook(std::function<void()> shown) { t_paintedHook = std::move(shown); }

// Returns once any message is available, including a pending paint or a due timer, without
// removing it.
BOOL WaitMessage() {
  MSG tmp;
  while (!nextMessage(&tmp, nullptr, 0, 0, false)) waitForMessage();
  return TRUE;
}

// Only WM_KEYDOWN is translated. Shift comes from GetKeyState, so it reflects the key state of the
// message just retrieved. For example, 'A' down without shift gives WM_CHAR 'a'.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const char ch = charForKey(static_cast<UINT>(msg->wParam), shift);
  if (!ch) return FALSE;
  auto& m = wm();
  std::shared_ptr<Queue> q;
  {
    Lock lock(m.mutex);
    q = m.queueFor(std::this_thread::get_id());
  }
  MSG c = *msg;
  c.message = WM_CHAR;
  c.wParam = static_cast<unsigned char>(ch);
  {
    // Ahead of everything queued: the character belongs to this key press.
    std::lock_guard<std::mutex> g(q->mutex);
    // The character goes into the calling thread's queue with the current snapshot, so retrieving
    // it keeps the same key state; no wake is needed, since this thread reads it next.
    q->posted.push_front(Posted{c, t_syncedKeys});
  }
  return TRUE;
}

// A timer message with a callback goes to the callback with the message time as its last argument,
// and the window procedure is not called. Thread messages with no window are dropped.
LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  t_messageTime = msg->time;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Called directly, without the handler count that callProc keeps, so the record has no
  // protection during this call.
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

DWORD GetMessageTime() { return t_messageTime; }
DWORD GetTickCount() { return static_cast<DWORD>(VXWinClock::now()); }

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& m = wm();
  switch (msg) {
    case WM_NCCREATE:
      // Accepting WM_NCCREATE by default lets creation go on.
      return TRUE;
    case WM_CLOSE:
      (void)DestroyWindow(hwnd);  // a window already gone needs nothing more
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Beginning and ending a paint clears the update, which stops WM_PAINT from repeating for a
      // procedure that does not paint.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        Lock lock(m.mutex);
        Window* w = m.find(hwnd);
        if (w) brush = w->cls->wc.hbrBackground;
      }
      if (!brush) return 0;
      RECT r;
      (void)GetClientRect(hwnd, &r);  // the window is alive here
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      // Nonzero means the background was erased, so BeginPaint reports fErase as FALSE.
      return 1;
    }
    case WM_SETTEXT: {
      Lock lock(m.mutex);
      Window* w = m.find(hwnd);
      if (!w) return FALSE;
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      Lock lock(m.mutex);
      Window* w = m.find(hwnd);
      auto* buf = reinterpret_cast<char*>(lParam);
      if (!w || !buf || wParam == 0) return 0;
      // wParam is the buffer size including the terminator, so at most wParam-1 characters are
      // copied. For example, "Hello" with wParam 4 gives "Hel" and returns 3.
      const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(buf, w->text.data(), n);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      Lock lock(m.mutex);
      Window* w = m.find(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETFONT: {
      Lock lock(m.mutex);
      if (Window* w = m.find(hwnd)) w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      Lock lock(m.mutex);
      Window* w = m.find(hwnd);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    case WM_RBUTTONUP: {
      // The release of the right button asks for a context menu at the
      // cursor (screen coordinates).
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      (void)ClientToScreen(hwnd, &p);  // the window is alive here
      return SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
    }
    case WM_CONTEXTMENU: {
      HWND parent = nullptr;
      {
        Lock lock(m.mutex);
        Window* w = m.find(hwnd);
        if (w && w->parent) parent = toHandle<HWND>(w->parent);
      }
      // The context menu request passes up the parent chain until a procedure handles it; at a
      // top-level window the default gives 0.
      return parent ? SendMessageA(parent, WM_CONTEXTMENU, wParam, lParam) : 0;
    }
    default:
      return 0;
  }
}

// ---- Painting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // A null rect means the whole client area, and a rect outside it changes nothing but still
  // succeeds. Areas are merged into a bounding box. No message is posted; nextMessage finds the
  // pending update.
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  checkOwner(*w, "InvalidateRect");
  RECT client = clientRectOf(*w);
  RECT r = client;
  if (rect && !IntersectRect(&r, rect, &client)) return TRUE;
  if (IsRectEmpty(&r)) return TRUE;
  if (w->hasUpdate) {
    UnionRect(&w->update, &w->update, &r);
  } else {
    w->update = r;
    w->hasUpdate = true;
  }
  if (erase) w->eraseUpdate = true;
  return TRUE;
}

// For example, with update (0,0,100,100), validating (0,0,50,100) leaves it unchanged, while a
// null rect clears it.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
  // One rectangle stands for the update region: validating part of it
  // keeps the bounding box unless the part covers it.
  RECT cover;
  if (!rect || (IntersectRect(&cover, rect, &w->update) && EqualRect(&cover, &w->update))) {
    w->hasUpdate = false;
    w->eraseUpdate = false;
    SetRectEmpty(&w->update);
  }
  return TRUE;
}

// Reports the pending area without changing it; the erase argument has no effect here.
BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL erase) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return FALSE;
  if (out) *out = w->hasUpdate ? w->update : RECT{};
  return w->hasUpdate;
}

// Paints synchronously, and only when there is an update and the window is showing. The painted
// hook then runs once, never nested inside itself.
BOOL UpdateWindow(HWND hwnd) {
  bool paint = false;
  {
    auto& m = wm();
    Lock lock(m.mutex);
    Window* w = m.find(hwnd);
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE);
    checkOwner(*w, "UpdateWindow");
    paint = w->hasUpdate && m.visibleChain(*w);
  }
  if (!paint) return TRUE;
  (void)SendMessageA(hwnd, WM_PAINT, 0, 0);  // painting answers nothing
  if (t_paintedHook && !t_inPaintedHook) {
    t_inPaintedHook = true;
    t_paintedHook();
    t_inPaintedHook = false;
  }
  return TRUE;
}

// The region argument is not read. Children are invalidated without RDW_UPDATENOW, leaving the
// painting to the RDW_UPDATENOW pass, which walks the children from the top down.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags) {
  if (flags & RDW_INVALIDATE) {
    if (!InvalidateRect(hwnd, rect, (flags & RDW_ERASE) ? TRUE : FALSE)) return FALSE;
    if (flags & RDW_ALLCHILDREN) {
      for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Repainting is best effort; nothing to report.
        (void)RedrawWindow(c, nullptr, nullptr, flags & ~RDW_UPDATENOW);
      }
    }
  }
  if (flags & RDW_UPDATENOW) {
    (void)UpdateWindow(hwnd);  // repainting is best effort; nothing to report
    if (flags & RDW_ALLCHILDREN) {
      for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // Repainting is best effort; nothing to report.
        (void)RedrawWindow(c, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      }
    }
  }
  return TRUE;
}

// The update is taken and cleared before any drawing, so invalidations made while painting start a
// new update. fErase starts TRUE and becomes FALSE only when an erase was pending and
// WM_ERASEBKGND returned nonzero.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w || !ps) {
    fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  checkOwner(*w, "BeginPaint");
  *ps = PAINTSTRUCT{};
  ps->rcPaint = w->hasUpdate ? w->update : RECT{};
  const bool erase = w->eraseUpdate;
  w->hasUpdate = false;
  w->eraseUpdate = false;
  SetRectEmpty(&w->update);
  HDC dc = makeWindowDc(w->id, w->surface, ps->rcPaint);
  lock.unlock();
  ps->hdc = dc;
  ps->fErase = TRUE;
  if (erase && dc)
    ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

// When the window is showing, the painted area becomes desktop damage; the DC is released either
// way.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  auto& m = wm();
  {
    Lock lock(m.mutex);
    Window* w = m.find(hwnd);
    if (w && m.visibleChain(*w)) {
      RECT r = ps->rcPaint;
      RECT s = m.screenRect(*w);
      OffsetRect(&r, s.left, s.top);
      m.addDamage(r);
    }
  }
  releaseDc(ps->hdc);
  return TRUE;
}

// The DC covers the whole client area. ReleaseDC then damages the whole window, since what was
// drawn is not tracked.
HDC GetDC(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) {
    fail(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  checkOwner(*w, "GetDC");
  RECT client = clientRectOf(*w);
  return makeWindowDc(w->id, w->surface, client);
}

int ReleaseDC(HWND hwnd, HDC dc) {
  auto& m = wm();
  {
    Lock lock(m.mutex);
    Window* w = m.find(hwnd);
    if (w && m.visibleChain(*w)) m.addDamage(m.screenRect(*w));
  }
  releaseDc(dc);
  return 1;
}

// ---- Timers ----

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = nullptr;
  if (hwnd) {
    w = m.find(hwnd);
    if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
    checkOwner(*w, "SetTimer");
  } else {
    id = static_cast<UINT_PTR>(nextHandleValue());
  }
  const uint64_t window = hwnd ? fromHandle(hwnd) : 0;
  const UINT interval = std::max<UINT>(elapseMs, 1);
  for (auto& t : m.timers) {
    if (t.window == window && t.id == id && window) {
      t.interval = interval;
      t.due = VXWinClock::now() + interval;
      t.proc = proc;
      return id;
    }
  }
  Timer t;
  t.window = window;
  t.id = id;
  t.interval = interval;
  t.due = VXWinClock::now() + interval;
  t.proc = proc;
  t.thread = w ? w->thread : std::this_thread::get_id();
  m.timers.push_back(t);
  // Waking the owning thread lets a wait already in progress recompute its deadline with this
  // timer.
  if (auto q = m.queueFor(t.thread)) q->wake();
  return window ? id : t.id;
}

// A timer without a window is killed by passing null and the id that SetTimer returned.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& m = wm();
  Lock lock(m.mutex);
  const uint64_t window = hwnd ? fromHandle(hwnd) : 0;
  auto it = std::find_if(m.timers.begin(), m.timers.end(),
                         [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == m.timers.end()) return fail(ERROR_NOT_FOUND);
  m.timers.erase(it);
  return TRUE;
}

// ---- Input state ----

HWND SetCapture(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  Window* w = m.find(hwnd);
  if (!w) return nullptr;
  checkOwner(*w, "SetCapture");
  const uint64_t old = m.capture;
  m.capture = w->id;
  lock.unlock();
  if (old && old != fromHandle(hwnd))
    // A notification: its answer is not used.
    (void)callProc(toHandle<HWND>(old), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return toHandle<HWND>(old);
}

// Succeeds even with no capture; the former holder is notified if it still exists.
BOOL ReleaseCapture() {
  auto& m = wm();
  Lock lock(m.mutex);
  const uint64_t old = m.capture;
  m.capture = 0;
  lock.unlock();
  // A notification: its answer is not used.
  if (old && IsWindow(toHandle<HWND>(old))) (void)callProc(toHandle<HWND>(old), WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto& m = wm();
  Lock lock(m.mutex);
  return m.find(toHandle<HWND>(m.capture)) ? toHandle<HWND>(m.capture) : nullptr;
}

// Null clears the focus, a disabled window is refused, and the same window returns at once with no
// messages. Focusing a window also makes its top-level window active, with no activation messages.
// WM_KILLFOCUS goes out before WM_SETFOCUS.
HWND SetFocus(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  if (hwnd) {
    Window* w = m.find(hwnd);
    if (!w || (w->style & WS_DISABLED)) return nullptr;
    checkOwner(*w, "SetFocus");
  }
  const uint64_t old = m.focus;
  if (old == fromHandle(hwnd)) return hwnd;
  m.focus = fromHandle(hwnd);
  // The focus window's top-level window is the active one.
  if (hwnd) {
    const uint64_t root = rootOf(m, m.focus);
    if (root != m.active) {
      if (Window* was = m.find(toHandle<HWND>(m.active)); was && old && within(m, old, was->id))
        was->savedFocus = old;
      m.active = root;
    }
  }
  lock.unlock();
  HWND oldH = toHandle<HWND>(old);
  // A notification: its answer is not used.
  if (old && IsWindow(oldH)) (void)callProc(oldH, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // A notification: its answer is not used.
  if (hwnd && IsWindow(hwnd)) (void)callProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(oldH), 0);
  return IsWindow(oldH) ? oldH : nullptr;
}

HWND GetFocus() {
  auto& m = wm();
  Lock lock(m.mutex);
  return m.find(toHandle<HWND>(m.focus)) ? toHandle<HWND>(m.focus) : nullptr;
}

// Only records the active window: the focus does not move and no messages are sent. Null clears
// it.
HWND SetActiveWindow(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  const uint64_t old = m.active;
  if (hwnd && !m.find(hwnd)) return nullptr;
  m.active = fromHandle(hwnd);
  return m.find(toHandle<HWND>(old)) ? toHandle<HWND>(old) : nullptr;
}

HWND GetActiveWindow() {
  auto& m = wm();
  Lock lock(m.mutex);
  return m.find(toHandle<HWND>(m.active)) ? toHandle<HWND>(m.active) : nullptr;
}

// Activates and raises the window to the top without moving or sizing it.
BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  (void)SetActiveWindow(hwnd);  // returns the window that was active, not a status
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL GetCursorPos(POINT* out) {
  auto& m = wm();
  Lock lock(m.mutex);
  if (!out) return FALSE;
  *out = m.cursor;
  return TRUE;
}

// The position is only stored; no mouse messages follow.
BOOL SetCursorPos(int x, int y) {
  auto& m = wm();
  Lock lock(m.mutex);
  m.cursor = POINT{x, y};
  return TRUE;
}

// Once this thread has retrieved an input message, the buttons, shift and control are answered
// from that message's snapshot. Other keys, and any key before such a message, use the live state.
int16_t GetKeyState(int vk) {
  if (t_syncedKeys >= 0) {
    int bit = 0;
    switch (vk) {
      case VK_LBUTTON:
        bit = kKeyLButton;
        break;
      case VK_RBUTTON:
        bit = kKeyRButton;
        break;
      case VK_MBUTTON:
        bit = kKeyMButton;
        break;
      case VK_SHIFT:
        bit = kKeyShift;
        break;
      case VK_CONTROL:
        bit = kKeyControl;
        break;
      default:
        break;
    }
    if (bit) return (t_syncedKeys & bit) ? static_cast<int16_t>(0x8000) : 0;
  }
  return GetAsyncKeyState(vk);
}

// Out-of-range key codes read as up; a down key has the high bit set, so the result is negative.
int16_t GetAsyncKeyState(int vk) {
  auto& m = wm();
  Lock lock(m.mutex);
  if (vk < 0 || vk > 255) return 0;
  return (m.keys[vk] & 0x80) ? static_cast<int16_t>(0x8000) : 0;
}

HCURSOR LoadCursorA(HINSTANCE, const char*) {
  // Cursor shapes are not drawn; a stable non-null handle keeps callers'
  // checks happy.
  static HCURSOR arrow = toHandle<HCURSOR>(nextHandleValue());
  return arrow;
}

// The cursor is one value for the whole process, swapped atomically; the previous one is returned.
HCURSOR SetCursor(HCURSOR cursor) {
  static std::atomic<HCURSOR> current{nullptr};
  return current.exchange(cursor);
}

// No sound is made; the call always succeeds.
BOOL MessageBeep(UINT) { return TRUE; }

}  // namespace Vantrel::win
