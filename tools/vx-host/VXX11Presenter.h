#pragma once

// Shows the window system's desktop in one X window: changed rectangles go
// out with XPutImage; pointer buttons 1-3 with Shift and Ctrl, motion, keys
// (arrows, Escape, keypad plus and minus, characters), resizes, exposures
// and the close button come back as window-system input. The loop waits on
// the X connection, the queue's wake descriptor (cross-thread posts) and
// the next timer. Only vx-host (and its benchmark) link Xlib.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/VXWin.h"

namespace Vantrel::win {

class VXX11Presenter {
 public:
  VXX11Presenter();
  ~VXX11Presenter();
  VXX11Presenter(const VXX11Presenter&) = delete;
  VXX11Presenter& operator=(const VXX11Presenter&) = delete;

  // Opens the display (null: $DISPLAY) and maps a window of the desktop's
  // size at (0, 0).
  bool open(const char* display, std::string* error);
  // Composes `area` of the desktop and puts it on the window.
  void present(const RECT& area);
  // Waits (a second at most) until the window is on the screen, dispatches
  // what is queued (paints) and presents the whole desktop: the picture
  // stays up while the caller works without running the loop.
  void showNow();
  // Runs until the window is closed or WM_QUIT arrives. `onResize` gets the
  // new size after the desktop took it; `onIdle` runs each time the loop
  // goes idle (queues empty, idle sources idle, picture presented).
  int run(const std::function<void(int, int)>& onResize, const std::function<void()>& onIdle);

 private:
  void handleEvent(void* event);
  // Handles the events Xlib holds or the connection has; true when any.
  bool drainEvents();
  // The wait of loops nested in the run (menus, modal dialogs).
  void waitForDisplay(int timeoutMs);
  void makeImage(int width, int height);

  struct State;
  State* m_state;
};

}  // namespace Vantrel::win
