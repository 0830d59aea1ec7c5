#pragma once

// The window manager's and GDI's process-wide state. Internal to the window
// system library.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinSurface.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win::detail {

// Every handle of every kind comes from this counter, so no value is ever
// handed out twice in a process.
uint64_t nextHandleValue();

template <typename H>
H toHandle(uint64_t v) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(v));
}
template <typename H>
uint64_t fromHandle(H h) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

struct WndClass {
  std::string name;
  WNDCLASSA wc;
  std::string menuName;
  int liveWindows = 0;
};

struct Timer {
  uint64_t window = 0;  // 0: a thread timer
  UINT_PTR id = 0;
  UINT interval = 0;
  uint64_t due = 0;
  TIMERPROC proc = nullptr;
  std::thread::id thread;
};

struct Window {
  uint64_t id = 0;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  uint64_t parent = 0;  // 0: top-level
  uint64_t owner = 0;
  std::vector<uint64_t> children;  // z-order, topmost first
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect;  // relative to the parent's client area (screen for top-level)
  std::string text;
  LONG_PTR ctrlId = 0;
  LONG_PTR userData = 0;
  std::vector<uint8_t> extra;
  std::thread::id thread;
  bool hasUpdate = false;
  bool eraseUpdate = false;
  RECT update;
  std::shared_ptr<Surface> surface;
  HFONT font = nullptr;
  int handlerDepth = 0;
  bool seeThrough = false;  // pixels painted "transparent" show what lies below
  bool destroying = false;  // WM_DESTROY is on its way
  bool destroyed = false;   // gone; freed once no handler runs on it
  WINDOWPLACEMENT placement;
  // Top-level windows: the focus window inside this one when it last lost
  // the activation, given back when it is activated again.
  uint64_t savedFocus = 0;
};

// The frame that a top-level window or a dialog draws around its client
// area when its style asks for one: a one-pixel border (WS_BORDER), a
// three-pixel dialog frame (WS_DLGFRAME, a dialog's DS_MODALFRAME), a
// four-pixel sizing frame (WS_THICKFRAME), and a caption bar with the
// window text (WS_CAPTION). Child controls draw their own borders.
constexpr int kCaptionHeight = 18;
struct Frame {
  int edge = 0;     // frame width on each side
  int caption = 0;  // caption bar below the top edge
  int left() const { return edge; }
  int top() const { return edge + caption; }
  int horizontal() const { return 2 * edge; }
  int vertical() const { return 2 * edge + caption; }
};
Frame frameFor(DWORD style, bool topLevelOrDialog, bool dialog);
Frame frameOf(const Window& w);
// The client area's size (origin 0, 0).
RECT clientRectOf(const Window& w);

// Input messages carry the buttons and modifier keys held when they were
// made, so GetKeyState answers as of the message being handled.
struct Posted {
  MSG msg;
  int keys = -1;  // kKey* bits, -1 for an ordinary post
};
constexpr int kKeyLButton = 1, kKeyRButton = 2, kKeyMButton = 4, kKeyShift = 8, kKeyControl = 16;

struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Posted> posted;
  bool quit = false;
  int quitCode = 0;
  std::atomic<int> wakeFd{-1};
  ~Queue();
  void wake();
};

// Window manager state; every field is guarded by `mutex`, which is never
// held while a window procedure runs.
struct WindowManager {
  std::recursive_mutex mutex;
  std::unordered_map<uint64_t, std::unique_ptr<Window>> windows;
  std::map<std::string, std::shared_ptr<WndClass>> classes;  // key: lower-case name
  std::vector<uint64_t> topLevel;                            // z-order, topmost first
  std::vector<Timer> timers;
  std::map<std::thread::id, std::shared_ptr<Queue>> queues;
  uint64_t capture = 0;
  uint64_t focus = 0;
  uint64_t active = 0;
  POINT cursor;
  uint8_t keys[256] = {};
  SIZE desktop{1024, 768};
  RECT damage{0, 0, 0, 0};

  Window* find(HWND h);     // live windows only
  Window* findAny(HWND h);  // also destroyed ones not yet freed
  std::shared_ptr<Queue> queueFor(std::thread::id t);
  RECT screenRect(const Window& w);  // window rectangle in screen coordinates
  bool visibleChain(const Window& w);
  void addDamage(const RECT& screen);
};

WindowManager& wm();

// Posts with a key-state snapshot (input messages).
BOOL postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int keys);
// A button press on `hit` activates its top-level window, as the default
// answer to WM_MOUSEACTIVATE does: the window takes the keys (its last
// focus, or itself). Not while a window holds the capture, nor for disabled
// or tool windows.
void activateOnClick(HWND hit);
int keySnapshot(const WindowManager& m);

// Debug builds stop on a call from a thread that does not own the window.
void checkOwner(const Window& w, const char* call);

// Device contexts and GDI objects.
enum class ObjKind { kPen, kBrush, kFont, kBitmap };

struct GdiObject {
  ObjKind kind;
  bool stock = false;
  // pen
  int penStyle = PS_SOLID;
  int penWidth = 0;
  // pen and brush
  COLORREF colour = 0;
  bool nullBrush = false;
  // font
  FontFace face = FontFace::kRegular;
  // bitmap
  std::shared_ptr<Surface> surface;
  bool isDib = false;
  uint64_t selectedIn = 0;  // the DC holding the bitmap, 0 when none
};

enum class DcKind { kWindow, kMemory, kPrinter };

struct DcState {
  uint64_t pen = 0;
  uint64_t brush = 0;
  uint64_t font = 0;
  int rop2 = R2_COPYPEN;
  int bkMode = OPAQUE;
  COLORREF bkColour = RGB(255, 255, 255);
  COLORREF textColour = RGB(0, 0, 0);
  int stretchMode = BLACKONWHITE;
  POINT pos;
  RECT clip;  // device coordinates
};

struct Dc {
  uint64_t id = 0;
  DcKind kind = DcKind::kMemory;
  uint64_t window = 0;
  std::shared_ptr<Surface> surface;  // window surface, selected bitmap or printer page
  uint64_t bitmap = 0;               // selected bitmap (memory DCs)
  uint64_t defaultBitmap = 0;
  DcState st;
  std::vector<DcState> saved;
  // Where a styled pen's pattern stands; continues along a polyline.
  int dashPhase = 0;
  int logPixels = 96;
  // Printer DCs: the printable area, whatever page is selected.
  int horzRes = 0;
  int vertRes = 0;
};

// Makes a DC over a window's surface with the given clip (client
// coordinates). Used by GetDC and BeginPaint.
HDC makeWindowDc(uint64_t window, std::shared_ptr<Surface> surface, const RECT& clip);
void releaseDc(HDC dc);
HBRUSH stockBrushHandle(int index);
// A bitmap that DeleteObject leaves alone (shared resource bitmaps).
HBITMAP makeSharedBitmap(const VXWinImage& image);
// Printer DCs: made without a page; StartPage selects one.
HDC makePrinterDc(int horzRes, int vertRes, int dpi);
bool setDcSurface(HDC dc, std::shared_ptr<Surface> surface);
std::shared_ptr<Surface> dcSurface(HDC dc);
// Marks a rectangle of a window DC as transparent: the desktop shows what
// lies below there (for windows made see-through, such as group boxes).
void fillTransparent(HDC dc, const RECT& r);
constexpr uint32_t kTransparentPixel = 0xFF000000u;
// Called by DeleteDC for a printer DC, so the print layer can let go of it.
void printerDcDeleted(HDC dc);
COLORREF brushColour(HBRUSH brush, bool* isNull);
// The glyph advance and drawing of the bitmap font, for controls that draw
// text outside a DC's attributes.
int textWidth(const char* text, int length);
int fontHeight();

}  // namespace Vantrel::win::detail
