/*
 * Mirrors the window system's desktop in one X window and turns X events into that system's input.
 * A 32-bit pixel buffer in State backs an XImage: present composes a desktop rectangle into the
 * buffer and copies it out with XPutImage, so a resize must rebuild the buffer and the image
 * together. open must succeed before any other call touches the display. After that, showNow puts
 * the first picture up and installs a painted hook, and run drives X events and the message queue
 * until close or WM_QUIT, lending waitForDisplay to nested loops meanwhile.
 */
#include "tools/vx-host/VXX11Presenter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vantrel::win {

// Kept behind a pointer so Xlib types stay out of the header; the image's data is the pixels
// buffer, and makeImage sets width, height, pixels and image together.
struct VXX11Presenter::State {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  Atom deleteWindow = 0;
  bool quit = false;
  std::function<void(int, int)> onResize;
};

VXX11Presenter::VXX11Presenter() : m_state(new State()) {}

VXX11Presenter::~VXX11Presenter() {
  // The hook captures this, so it is removed before the state it reaches is freed.
  setPaintedHook(nullptr);
  State& s = *m_state;
  if (s.image) {
    s.image->data = nullptr;  // the pixels are ours
    XDestroyImage(s.image);
  }
  // Freed in reverse order of creation; the display is closed last because every call before it
  // needs it.
  if (s.gc) XFreeGC(s.display, s.gc);
  if (s.window) XDestroyWindow(s.display, s.window);
  if (s.display) XCloseDisplay(s.display);
  delete m_state;
}

// For 800x600 the fresh zeroed buffer holds 480000 pixels with 3200 bytes per row. The old image
// is detached and destroyed first because assign may move the buffer it points at.
void VXX11Presenter::makeImage(int width, int height) {
  State& s = *m_state;
  if (s.image) {
    s.image->data = nullptr;
    XDestroyImage(s.image);
  }
  s.width = width;
  s.height = height;
  s.pixels.assign(static_cast<size_t>(width) * height, 0);
  Visual* visual = DefaultVisual(s.display, DefaultScreen(s.display));
  s.image = XCreateImage(s.display, visual,
                         static_cast<unsigned>(DefaultDepth(s.display, DefaultScreen(s.display))), ZPixmap, 0,
                         reinterpret_cast<char*>(s.pixels.data()), static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 32, width * 4);
}

bool VXX11Presenter::open(const char* display, std::string* error) {
  State& s = *m_state;
  s.display = XOpenDisplay(display);
  if (!s.display) {
    if (error) *error = "cannot open the X display";
    return false;
  }
  const int screen = DefaultScreen(s.display);
  // The buffer holds one 32-bit pixel per point, so shallower displays are refused.
  if (DefaultDepth(s.display, screen) < 24) {
    if (error) *error = "the X display needs a depth of 24 or more";
    return false;
  }
  const SIZE size = VXWinDesktop::size();
  s.window = XCreateSimpleWindow(s.display, RootWindow(s.display, screen), 0, 0,
                                 static_cast<unsigned>(size.cx), static_cast<unsigned>(size.cy), 0, 0, 0);
  // These masks match the event types handleEvent acts on; StructureNotify brings ConfigureNotify.
  XSelectInput(s.display, s.window,
               ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask);
  // With WM_DELETE_WINDOW registered, the close button sends a ClientMessage that sets quit
  // instead of the window being destroyed.
  s.deleteWindow = XInternAtom(s.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(s.display, s.window, &s.deleteWindow, 1);
  XStoreName(s.display, s.window, "vx-host");
  s.gc = XCreateGC(s.display, s.window, 0, nullptr);
  makeImage(size.cx, size.cy);
  XMapWindow(s.display, s.window);
  // The map reaches the server before open returns, so showNow can wait for its Expose.
  XSync(s.display, False);
  return true;
}

void VXX11Presenter::present(const RECT& area) {
  State& s = *m_state;
  // For an 800x600 window, area {700,500,900,700} is clipped to {700,500,800,600}, a 100x100 put
  // at the same place; no overlap puts nothing.
  RECT clip{0, 0, s.width, s.height}, r;
  if (!IntersectRect(&r, &area, &clip)) return;
  VXWinDesktop::composeInto(s.pixels.data(), s.width, r);
  XPutImage(s.display, s.window, s.gc, s.image, r.left, r.top, r.left, r.top,
            static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top));
  XFlush(s.display);
}

void VXX11Presenter::showNow() {
  State& s = *m_state;
  XEvent e;
  // At most 100 polls of 10 ms, about a second. The first Expose is simply consumed, because the
  // whole desktop is presented below.
  for (int wait = 0; wait < 100; ++wait) {
    if (XCheckTypedWindowEvent(s.display, s.window, Expose, &e)) break;
    pollfd p{ConnectionNumber(s.display), POLLIN, 0};
    (void)::poll(&p, 1, 10);  // a timeout only means another look
  }
  MSG msg;
  // WM_QUIT is left queued, so run still finds it and returns its code.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT) {
    // The message was seen by the peek above; this only takes it off the queue.
    (void)PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  present(RECT{0, 0, s.width, s.height});
  // From now on what a window paints reaches the screen at once, also while
  // the thread is held inside the plug-in (a long first download).
  setPaintedHook([this] {
    const RECT damage = VXWinDesktop::takeDamage();
    if (!IsRectEmpty(&damage)) present(damage);
  });
}

namespace {

// Returns 0 for a keysym with no virtual code. Both cases of a letter give the upper-case code, so
// 'a' and 'A' both give 'A'.
UINT vkOf(KeySym sym) {
  switch (sym) {
    case XK_Left:
      return VK_LEFT;
    case XK_Right:
      return VK_RIGHT;
    case XK_Up:
      return VK_UP;
    case XK_Down:
      return VK_DOWN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_KP_Add:
      return VK_ADD;
    case XK_KP_Subtract:
      return VK_SUBTRACT;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
      return VK_TAB;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Home:
      return VK_HOME;
    case XK_End:
      return VK_END;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_space:
      return VK_SPACE;
    default:
      break;
  }
  if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>('0' + (sym - XK_0));
  return 0;
}

// handleEvent passes only 1 to 3, so 3 falls to the right button.
VXWinInput::Button buttonOf(unsigned b) {
  return b == 1 ? VXWinInput::kLeft : b == 2 ? VXWinInput::kMiddle : VXWinInput::kRight;
}

}  // namespace

void VXX11Presenter::handleEvent(void* raw) {
  State& s = *m_state;
  XEvent& e = *static_cast<XEvent*>(raw);
  switch (e.type) {
    case Expose:
      present(RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height});
      break;
    case ButtonPress:
    case ButtonRelease:
      // Buttons above 3, such as wheel steps, are dropped.
      if (e.xbutton.button < 1 || e.xbutton.button > 3) break;
      // Modifiers come from each event's own state, so the pointer call sees Shift and Ctrl as
      // they were at that event.
      VXWinInput::setModifiers((e.xbutton.state & ShiftMask) != 0, (e.xbutton.state & ControlMask) != 0);
      VXWinInput::mouseButton(buttonOf(e.xbutton.button), e.type == ButtonPress, e.xbutton.x, e.xbutton.y);
      break;
    case MotionNotify:
      VXWinInput::setModifiers((e.xmotion.state & ShiftMask) != 0, (e.xmotion.state & ControlMask) != 0);
      VXWinInput::mouseMove(e.xmotion.x, e.xmotion.y);
      break;
    case KeyPress:
    case KeyRelease: {
      char text[8] = {};
      KeySym sym = 0;
      const int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
      const UINT vk = vkOf(sym);
      // A key with a virtual code goes as key press and release. Otherwise a single printable byte
      // goes as a character on press only; bytes below 32 are control codes.
      if (vk) {
        VXWinInput::key(vk, e.type == KeyPress);
      } else if (e.type == KeyPress && n == 1 && static_cast<unsigned char>(text[0]) >= 32) {
        VXWinInput::character(static_cast<unsigned char>(text[0]));
      }
      break;
    }
    case ConfigureNotify:
      // ConfigureNotify also arrives for moves, so only a size change acts. The desktop takes the
      // size before the image is rebuilt and the callback is told.
      if (e.xconfigure.width != s.width || e.xconfigure.height != s.height) {
        VXWinDesktop::setSize(e.xconfigure.width, e.xconfigure.height);
        makeImage(e.xconfigure.width, e.xconfigure.height);
        if (s.onResize) s.onResize(e.xconfigure.width, e.xconfigure.height);
      }
      break;
    case ClientMessage:
      if (static_cast<Atom>(e.xclient.data.l[0]) == s.deleteWindow) s.quit = true;
      break;
    default:
      break;
  }
}

bool VXX11Presenter::drainEvents() {
  State& s = *m_state;
  bool any = false;
  // XPending also reads what the connection holds, so events not yet in Xlib's queue are handled
  // too.
  while (XPending(s.display)) {
    XEvent e;
    XNextEvent(s.display, &e);
    handleEvent(&e);
    any = true;
  }
  return any;
}

void VXX11Presenter::waitForDisplay(int timeoutMs) {
  State& s = *m_state;
  // When events were handled the nested loop rechecks its queue at once; only otherwise is damage
  // presented and the thread put to sleep.
  if (!drainEvents()) {
    const RECT damage = VXWinDesktop::takeDamage();
    if (!IsRectEmpty(&damage)) present(damage);
    const int wake = queueWakeFd();
    // A negative wake descriptor leaves only the X connection to poll.
    pollfd fds[2] = {{ConnectionNumber(s.display), POLLIN, 0}, {wake, POLLIN, 0}};
    (void)poll(fds, wake >= 0 ? 2 : 1, timeoutMs);  // the caller looks at its queue whatever came
    (void)drainEvents();
  }
  // Cleared on every path, so a post already seen does not wake the next wait at once.
  clearQueueWake();
}

int VXX11Presenter::run(const std::function<void(int, int)>& onResize, const std::function<void()>& onIdle) {
  State& s = *m_state;
  const int xfd = ConnectionNumber(s.display);
  const int wake = queueWakeFd();
  s.quit = false;
  s.onResize = onResize;
  setDisplayWait([this](int timeoutMs) { waitForDisplay(timeoutMs); });
  bool idleReported = false;
  int code = 0;
  while (!s.quit) {
    bool worked = drainEvents();
    // Cleared before the queue is read, so a post arriving during dispatch still wakes the poll
    // below.
    clearQueueWake();
    MSG msg;
    bool quitMessage = false;
    while (!quitMessage && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        code = static_cast<int>(msg.wParam);
        quitMessage = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      worked = true;
    }
    if (quitMessage) break;
    const RECT damage = VXWinDesktop::takeDamage();
    if (!IsRectEmpty(&damage)) present(damage);
    const bool sourcesIdle = VXWinIdleSources::allIdle();
    // Idle is reported once per idle stretch: any work rearms it, and pending X input holds it
    // back.
    if (worked) idleReported = false;
    if (!worked && sourcesIdle && !idleReported && !XPending(s.display)) {
      idleReported = true;
      if (onIdle) {
        onIdle();
        // What the callback left (a window it opened and closed) is painted
        // and shown before the loop sleeps.
        continue;
      }
    }
    if (worked) continue;
    // Sleep until X input, a cross-thread post or the next timer; a busy
    // idle source is polled now and then, as it does not post when it ends.
    int timeout = sourcesIdle ? -1 : 20;
    // With busy sources a timer due in 5 ms cuts the 20 ms to 5, and an overdue one cuts it to 0.
    // With idle sources a timer 3000 ms away gives 3000. The 1<<20 ms cap keeps the value in int
    // range.
    const uint64_t due = VXWinClock::nextTimerDue();
    if (due != UINT64_MAX) {
      const uint64_t now = VXWinClock::now();
      const int wait = due > now ? static_cast<int>(std::min<uint64_t>(due - now, 1 << 20)) : 0;
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wake, POLLIN, 0}};
    (void)poll(fds, wake >= 0 ? 2 : 1, timeout);  // any outcome leads to the next round
  }
  // Both callbacks are dropped so nothing calls into this run's closures after it returns.
  setDisplayWait(nullptr);
  s.onResize = nullptr;
  return code;
}

}  // namespace Vantrel::win
