#pragma once

// The virtual desktop behind the window system: the composed framebuffer,
// captures, the tree dump, the clock that timers run on, the idle sources a
// host waits for, and the input entry points through which a host (headless
// or X11) feeds pointer and keyboard events.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

// A captured picture: 0x00RRGGBB per pixel, rows top-down, no padding.
struct VXWinImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool operator==(const VXWinImage& other) const = default;
};

// PNG files through libpng (8-bit RGB). Both return false on failure; the
// reader leaves `out` empty then. The file is replaced whole or not at all
// (VXPlatformReplacement: a link at the name is refused); *error, when
// given, is the errno of a failed write (0 for an image without pixels).
bool writePng(const VXWinImage& image, const std::string& path, int* error = nullptr);
bool readPng(const std::string& path, VXWinImage* out);

class VXWinDesktop {
 public:
  // Size of the desktop framebuffer (default 1024 x 768). Top-level windows
  // keep their positions when it changes.
  static void setSize(int width, int height);
  static SIZE size();
  static COLORREF backgroundColour();

  // Every visible top-level window composed by z-order, each with its
  // visible children (earlier-created siblings above later ones).
  static VXWinImage capture();
  // Into a caller's 32-bit buffer (0x00RRGGBB, `stride` pixels per row); the
  // presenter uses this to avoid a copy. Only the rectangle `area` is drawn.
  static void composeInto(uint32_t* pixels, int stride, const RECT& area);
  // The window with its visible children, at the window's size, whatever
  // covers it on the desktop.
  static VXWinImage captureWindow(HWND hwnd);
  // One line per window, indented by depth: class, id, rectangle (relative to
  // the parent's client area), visible, enabled, text. Top-level windows in
  // z-order, children in z-order.
  static std::string dumpTree(HWND root = nullptr);

  // The bounding rectangle of what changed on screen since the last call,
  // reset by the call (empty when nothing changed).
  static RECT takeDamage();
};

// The clock behind timers, GetTickCount and message times. Real (monotonic)
// by default; a host can switch to a virtual clock that moves only when told.
class VXWinClock {
 public:
  static uint64_t now();
  static void useVirtual(uint64_t startMs);
  static void useReal();
  static bool isVirtual();
  // Moves the virtual clock forward (ignored on the real clock).
  static void advanceVirtual(uint64_t ms);
  // The earliest due time of the calling thread's timers, or UINT64_MAX.
  static uint64_t nextTimerDue();
};

// Something outside the message queues that a host must wait for before it
// calls the desktop idle, such as the viewer's background jobs. The check
// runs under the registry's lock, so unregistering waits for a running one.
class VXWinIdleSources {
 public:
  static int add(std::function<bool()> isIdle);
  static void remove(int token);
  static bool allIdle();
};

// Pointer and keyboard input as a real device delivers it: the cursor moves,
// the message goes to the capture window or the window under the cursor
// (client coordinates, MK_* word from the buttons and Shift/Ctrl held), keys
// go to the focus window. Messages are posted to the owning thread's queue.
class VXWinInput {
 public:
  enum Button { kLeft = 0, kRight = 1, kMiddle = 2 };
  static void mouseMove(int screenX, int screenY);
  static void mouseButton(Button button, bool down, int screenX, int screenY);
  static void key(UINT vk, bool down);
  // Shift and Ctrl as a pointer event reports them, without key messages.
  static void setModifiers(bool shift, bool control);
  // A character with no virtual key of its own: posts WM_CHAR to the focus.
  static void character(unsigned char ch);
  // The window a button press at (x, y) would reach (capture ignored).
  static HWND hitTest(int screenX, int screenY);
  // A button press inside `window` or its descendants first gives the focus
  // to the window's first child (the plug-in's own window) or to the window
  // itself when it has none, as browsers do with plug-in areas. Null: off.
  static void setFocusOnClick(HWND window);
};

// The calling thread's queue wake descriptor (an eventfd that becomes
// readable when a message is posted to the thread from anywhere); -1 when it
// cannot be made. A presenter's loop polls it beside its display connection.
int queueWakeFd();
// Reads and clears the calling thread's wake descriptor.
void clearQueueWake();

// A presenter's wait on its display, for the calling thread. Loops other
// than the presenter's own (a popup menu's, a modal dialog's) wait in
// GetMessageA or WaitMessage; while this is set, those waits call it in
// place of sleeping on the queue alone, so the display's input keeps coming
// in and what changed keeps being shown. It gets the longest it may block in
// milliseconds and returns once it fed what it read, a post woke it or the
// time ran out. Null removes it.
void setDisplayWait(std::function<void(int timeoutMs)> wait);

// A display shows what a window paints at once, even while the painting
// thread then stays busy (a plug-in that paints its logo and then downloads
// its image in the same call). A presenter sets this to show the desktop's
// damage; it is called on the calling thread after every UpdateWindow that
// painted, never from inside itself. Null removes it.
void setPaintedHook(std::function<void()> shown);

}  // namespace Vantrel::win
