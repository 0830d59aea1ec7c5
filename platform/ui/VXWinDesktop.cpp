/*
 * Composes the desktop, captures images and reads and writes PNG files, keeps a clock that can
 * switch between real and virtual time, tracks idle predicates, and turns synthetic mouse and key
 * input into posted messages. Most of it works on the shared window manager from wm(), under its
 * recursive mutex. Drawing walks top-level windows and then children from the back of each list,
 * so entries earlier in a list land on top. Damage gathers in the manager until takeDamage hands
 * it out. Input paths drop the lock before calling window functions or posting.
 */
#include "platform/ui/VXWinDesktop.h"

#include <png.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXWinControls.h"
#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

using namespace detail;

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// The classic desktop blue-green.
constexpr COLORREF kDesktopColour = RGB(58, 110, 110);

// When set, now() reads g_virtualNow, which moves only through useVirtual and advanceVirtual.
std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_virtualNow{0};

// Milliseconds since the first call, because the static start is fixed then, so the real clock
// begins near zero.
uint64_t realNow() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// Queue pointers are copied under the manager lock and woken outside it, so wake() never runs with
// m.mutex held; the shared_ptr copies keep each queue alive meanwhile.
void wakeAllQueues() {
  auto& m = wm();
  std::vector<std::shared_ptr<Queue>> qs;
  {
    Lock lock(m.mutex);
    for (auto& [t, q] : m.queues) qs.push_back(q);
  }
  for (auto& q : qs) q->wake();
}

// Packs a COLORREF into the 0x00RRGGBB pixel form; RGB(58, 110, 110) becomes 0x3A6E6E.
uint32_t rgbOfColour(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Stride counts pixels, not bytes; nothing is drawn when area and clip don't overlap.
void fillClipped(uint32_t* pixels, int stride, const RECT& clip, const RECT& area, uint32_t colour) {
  RECT r;
  if (!IntersectRect(&r, &area, &clip)) return;
  for (int y = r.top; y < r.bottom; ++y)
    std::fill(pixels + static_cast<size_t>(y) * stride + r.left,
              pixels + static_cast<size_t>(y) * stride + r.right, colour);
}

// The frame of a window at (ox, oy), window rectangle `wr`: the edges as a
// raised dialog frame (or a plain line for a one-pixel border), then the
// caption bar with the window text.
void drawFrame(const Window& w, const Frame& f, const RECT& wr, const RECT& clip, uint32_t* pixels,
               int stride) {
  // Each pass draws a one-pixel ring and shrinks by one, so afterwards edge is the inside of the
  // frame, where the caption begins.
  RECT edge = wr;
  for (int i = 0; i < f.edge; ++i) {
    // A one-pixel border uses the frame colour; thicker frames go dark shadow, then highlight,
    // then button face for every further ring, so an edge of 3 gives shadow, highlight, face.
    const uint32_t colour = f.edge == 1 ? rgbOfColour(GetSysColor(COLOR_WINDOWFRAME))
                            : i == 0    ? rgbOfColour(GetSysColor(COLOR_3DDKSHADOW))
                            : i == 1    ? rgbOfColour(GetSysColor(COLOR_BTNHIGHLIGHT))
                                        : rgbOfColour(GetSysColor(COLOR_BTNFACE));
    fillClipped(pixels, stride, clip, RECT{edge.left, edge.top, edge.right, edge.top + 1}, colour);
    fillClipped(pixels, stride, clip, RECT{edge.left, edge.bottom - 1, edge.right, edge.bottom}, colour);
    fillClipped(pixels, stride, clip, RECT{edge.left, edge.top, edge.left + 1, edge.bottom}, colour);
    fillClipped(pixels, stride, clip, RECT{edge.right - 1, edge.top, edge.right, edge.bottom}, colour);
    InflateRect(&edge, -1, -1);
  }
  if (!f.caption) return;
  const RECT bar{edge.left, edge.top, edge.right, edge.top + f.caption};
  fillClipped(pixels, stride, clip, bar, rgbOfColour(GetSysColor(COLOR_ACTIVECAPTION)));
  RECT textClip;
  // The caption text is clipped to both the bar and the caller's clip, with the right side pulled
  // in 2 pixels.
  if (!IntersectRect(&textClip, &bar, &clip)) return;
  InflateRect(&textClip, 0, 0);
  textClip.right = std::min<int>(textClip.right, bar.right - 2);
  const uint32_t ink = rgbOfColour(GetSysColor(COLOR_CAPTIONTEXT));
  // The text starts 4 pixels in and is centred vertically by splitting the spare caption height
  // above and below one font line.
  fontDraw(w.text.c_str(), static_cast<int>(w.text.size()), bar.left + 4,
           bar.top + (f.caption - kFontLineHeight) / 2, [&](int x, int y) {
             // Each glyph pixel is tested, so no text spills outside textClip.
             if (x >= textClip.left && x < textClip.right && y >= textClip.top && y < textClip.bottom)
               pixels[static_cast<size_t>(y) * stride + x] = ink;
           });
}

// Draws window `w` (window rectangle at offset ox, oy of the target) and its
// children into the target, clipped to `clip` (target coordinates).
void composeWindow(WindowManager& m, const Window& w, int ox, int oy, const RECT& clip, uint32_t* pixels,
                   int stride) {
  // The window rectangle in target coordinates; only w.rect's size is used, the position comes
  // from ox and oy.
  RECT wr{ox, oy, ox + (w.rect.right - w.rect.left), oy + (w.rect.bottom - w.rect.top)};
  const Frame f = frameOf(w);
  if (f.edge || f.caption) drawFrame(w, f, wr, clip, pixels, stride);
  // From here ox and oy are the client origin, past the frame and caption.
  ox += f.left();
  oy += f.top();
  const RECT client = clientRectOf(w);
  RECT cr{ox, oy, ox + client.right, oy + client.bottom};
  RECT vis;
  // When no part of the client area is visible, neither its surface nor its children are drawn.
  if (!IntersectRect(&vis, &cr, &clip)) return;
  if (w.surface) {
    const Surface& s = *w.surface;
    for (int y = vis.top; y < vis.bottom; ++y) {
      const int sy = y - oy;
      // Client pixels past the surface's height or width are left as they were underneath.
      if (sy >= s.height) break;
      const int x0 = vis.left;
      const int x1 = std::min<int>(vis.right, ox + s.width);
      if (x1 <= x0) continue;
      const auto* src = reinterpret_cast<const uint32_t*>(s.row(sy)) + (x0 - ox);
      uint32_t* dst = pixels + static_cast<size_t>(y) * stride + x0;
      // See-through windows skip kTransparentPixel, leaving whatever lies beneath.
      if (w.seeThrough) {
        for (int x = 0; x < x1 - x0; ++x) {
          if (src[x] != kTransparentPixel) dst[x] = src[x] & 0xFFFFFF;
        }
      } else {
        // The fourth byte of a pixel is whatever a 32-bit DIB held; it is
        // not part of the colour.
        for (int x = 0; x < x1 - x0; ++x) dst[x] = src[x] & 0xFFFFFF;
      }
    }
  }
  // Bottom-most child first, so earlier-created siblings end up on top.
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    auto found = m.windows.find(*it);
    if (found == m.windows.end()) continue;
    const Window& c = *found->second;
    if (c.destroyed || !(c.style & WS_VISIBLE)) continue;
    // A child's rect is relative to the parent's client origin, and vis is its clip, so a child
    // never draws outside its parent's visible client area.
    composeWindow(m, c, ox + c.rect.left, oy + c.rect.top, vis, pixels, stride);
  }
}

// One line per window, indented two spaces per level, then its live children in list order;
// snprintf cuts a line at 511 characters.
void dumpWindow(WindowManager& m, const Window& w, int depth, std::string& out) {
  char line[512];
  std::snprintf(line, sizeof line, "%*s%s id=%lld rect=(%d,%d,%d,%d) %s %s \"%s\"\n", depth * 2, "",
                w.cls->name.c_str(), static_cast<long long>(w.ctrlId), w.rect.left, w.rect.top, w.rect.right,
                w.rect.bottom, (w.style & WS_VISIBLE) ? "visible" : "hidden",
                (w.style & WS_DISABLED) ? "disabled" : "enabled", w.text.c_str());
  out += line;
  for (uint64_t c : w.children) {
    auto it = m.windows.find(c);
    if (it != m.windows.end() && !it->second->destroyed) dumpWindow(m, *it->second, depth + 1, out);
  }
}

}  // namespace

// ---- PNG ----

bool writePng(const VXWinImage& image, const std::string& path, int* error) {
  // Error starts at zero, so an empty image returns false with error 0.
  if (error != nullptr) *error = 0;
  if (image.width <= 0 || image.height <= 0) return false;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_RGB;
  // Converts each 0x00RRGGBB pixel to three bytes in R, G, B order.
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    rgb[i * 3] = static_cast<uint8_t>(image.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(image.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(image.pixels[i]);
  }
  // Made in memory, so that the file is written by the one routine that
  // replaces files safely: the first call sizes the data, the second fills it.
  png_alloc_size_t size = 0;
  std::vector<uint8_t> bytes;
  // With a null buffer libpng only reports the needed size in size.
  bool ok = png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr) != 0;
  if (ok) {
    bytes.resize(size);
    ok = png_image_write_to_memory(&img, bytes.data(), &size, 0, rgb.data(), 0, nullptr) != 0;
  }
  png_image_free(&img);
  if (!ok) {
    // Any encoding failure is reported as ENOMEM.
    if (error != nullptr) *error = ENOMEM;
    return false;
  }
  // The error receives platformReplaceFile's result, and success means that result is 0.
  const int written = platformReplaceFile(path.c_str(), bytes.data(), size, 0666);
  if (error != nullptr) *error = written;
  return written == 0;
}

// The output is reset first, so every failure leaves an empty image.
bool readPng(const std::string& path, VXWinImage* out) {
  *out = VXWinImage{};
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Asking for RGB makes libpng convert any stored layout to three bytes per pixel.
  img.format = PNG_FORMAT_RGB;
  // Empty images and sides above 32768 are refused, which bounds the buffer size.
  if (img.width == 0 || img.height == 0 || img.width > 1u << 15 || img.height > 1u << 15) {
    png_image_free(&img);
    return false;
  }
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  for (size_t i = 0; i < out->pixels.size(); ++i) {
    out->pixels[i] = (static_cast<uint32_t>(rgb[i * 3]) << 16) | (rgb[i * 3 + 1] << 8) | rgb[i * 3 + 2];
  }
  png_image_free(&img);
  return true;
}

// ---- Desktop ----

void VXWinDesktop::setSize(int width, int height) {
  auto& m = wm();
  Lock lock(m.mutex);
  // Each side is clamped to 1..kMaxSurfaceSide, and the whole desktop is marked damaged so the
  // next compose redraws it all.
  m.desktop = SIZE{std::clamp(width, 1, kMaxSurfaceSide), std::clamp(height, 1, kMaxSurfaceSide)};
  m.damage = RECT{0, 0, m.desktop.cx, m.desktop.cy};
}

SIZE VXWinDesktop::size() {
  auto& m = wm();
  Lock lock(m.mutex);
  return m.desktop;
}

COLORREF VXWinDesktop::backgroundColour() { return kDesktopColour; }

// Area is clipped to the desktop; the buffer's stride is in pixels and must cover the clipped rows
// and columns.
void VXWinDesktop::composeInto(uint32_t* pixels, int stride, const RECT& area) {
  auto& m = wm();
  Lock lock(m.mutex);
  RECT desk{0, 0, m.desktop.cx, m.desktop.cy};
  RECT clip;
  if (!IntersectRect(&clip, &area, &desk)) return;
  const uint32_t bg = rgbOfColour(kDesktopColour);
  for (int y = clip.top; y < clip.bottom; ++y) {
    std::fill(pixels + static_cast<size_t>(y) * stride + clip.left,
              pixels + static_cast<size_t>(y) * stride + clip.right, bg);
  }
  // Top-level windows are drawn from the back of the list, so the front entries end up on top.
  for (auto it = m.topLevel.rbegin(); it != m.topLevel.rend(); ++it) {
    auto found = m.windows.find(*it);
    if (found == m.windows.end()) continue;
    const Window& w = *found->second;
    if (w.destroyed || !(w.style & WS_VISIBLE)) continue;
    composeWindow(m, w, w.rect.left, w.rect.top, clip, pixels, stride);
  }
}

// A zero-filled desktop-sized buffer whose stride is its width, then composed in full.
VXWinImage VXWinDesktop::capture() {
  const SIZE s = size();
  VXWinImage img;
  img.width = s.cx;
  img.height = s.cy;
  img.pixels.assign(static_cast<size_t>(s.cx) * s.cy, 0);
  composeInto(img.pixels.data(), s.cx, RECT{0, 0, s.cx, s.cy});
  return img;
}

// The window is drawn at the origin with its frame and children, ignoring its screen position and
// any windows overlapping it.
VXWinImage VXWinDesktop::captureWindow(HWND hwnd) {
  auto& m = wm();
  Lock lock(m.mutex);
  VXWinImage img;
  Window* w = m.find(hwnd);
  if (!w) return img;
  img.width = w->rect.right - w->rect.left;
  img.height = w->rect.bottom - w->rect.top;
  // A window with zero or negative width or height gives an empty image.
  if (img.width <= 0 || img.height <= 0) return VXWinImage{};
  img.pixels.assign(static_cast<size_t>(img.width) * img.height, 0);
  composeWindow(m, *w, 0, 0, RECT{0, 0, img.width, img.height}, img.pixels.data(), img.width);
  return img;
}

// A null root dumps every live top-level window; an unknown root gives an empty string.
std::string VXWinDesktop::dumpTree(HWND root) {
  auto& m = wm();
  Lock lock(m.mutex);
  std::string out;
  if (root) {
    if (Window* w = m.find(root)) dumpWindow(m, *w, 0, out);
    return out;
  }
  for (uint64_t t : m.topLevel) {
    auto it = m.windows.find(t);
    if (it != m.windows.end() && !it->second->destroyed) dumpWindow(m, *it->second, 0, out);
  }
  return out;
}

// Returns the gathered damage and resets it to empty, so each area is handed out once.
RECT VXWinDesktop::takeDamage() {
  auto& m = wm();
  Lock lock(m.mutex);
  RECT r = m.damage;
  m.damage = RECT{0, 0, 0, 0};
  return r;
}

// ---- Clock ----

uint64_t VXWinClock::now() { return g_virtual.load() ? g_virtualNow.load() : realNow(); }

// The time is stored before the flag, so a reader that sees virtual mode also sees startMs.
void VXWinClock::useVirtual(uint64_t startMs) {
  g_virtualNow.store(startMs);
  g_virtual.store(true);
  // Timers set on the real clock would otherwise sit far in the future.
  auto& m = wm();
  Lock lock(m.mutex);
  for (auto& t : m.timers) t.due = startMs + t.interval;
}

// Every timer is rebased to fire one interval after the current real time.
void VXWinClock::useReal() {
  g_virtual.store(false);
  auto& m = wm();
  Lock lock(m.mutex);
  const uint64_t now = realNow();
  for (auto& t : m.timers) t.due = now + t.interval;
}

bool VXWinClock::isVirtual() { return g_virtual.load(); }

// Does nothing on the real clock; waking queues lets waiting loops recheck their timers against
// the new time.
void VXWinClock::advanceVirtual(uint64_t ms) {
  if (!g_virtual.load()) return;
  g_virtualNow.fetch_add(ms);
  wakeAllQueues();
}

// The earliest due time among timers owned by the calling thread, or UINT64_MAX when it has none.
uint64_t VXWinClock::nextTimerDue() {
  auto& m = wm();
  Lock lock(m.mutex);
  uint64_t best = UINT64_MAX;
  const auto self = std::this_thread::get_id();
  for (auto& t : m.timers) {
    if (t.thread == self) best = std::min(best, t.due);
  }
  return best;
}

// ---- Idle sources ----

namespace {
std::mutex g_idleLock;
// The map is allocated once and never freed, so it stays valid during static destruction.
std::map<int, std::function<bool()>>& idleSources() {
  static auto* sources = new std::map<int, std::function<bool()>>();
  return *sources;
}
// Tokens start at 1 and only grow, so a removed token is not handed out again.
int g_nextIdleToken = 1;
}  // namespace

int VXWinIdleSources::add(std::function<bool()> isIdle) {
  std::lock_guard<std::mutex> g(g_idleLock);
  const int token = g_nextIdleToken++;
  idleSources()[token] = std::move(isIdle);
  return token;
}

// An unknown token is ignored.
void VXWinIdleSources::remove(int token) {
  std::lock_guard<std::mutex> g(g_idleLock);
  idleSources().erase(token);
}

// True when every non-empty predicate reports idle, and also when none are registered; the
// predicates run under g_idleLock, so one that calls add or remove would deadlock.
bool VXWinIdleSources::allIdle() {
  std::lock_guard<std::mutex> g(g_idleLock);
  for (auto& [token, fn] : idleSources()) {
    if (fn && !fn()) return false;
  }
  return true;
}

// ---- Input ----

namespace {

// A key counts as down when its state has the 0x80 bit; the result is the MK_ flag word for mouse
// messages.
WPARAM mouseKeyWord(const WindowManager& m) {
  WPARAM mk = 0;
  if (m.keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
  if (m.keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
  if (m.keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
  if (m.keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
  if (m.keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
  return mk;
}

// A live capture window takes every mouse message, otherwise the window under the point does;
// lParam carries client coordinates.
void postMouse(UINT msg, int x, int y) {
  auto& m = wm();
  Lock lock(m.mutex);
  m.cursor = POINT{x, y};
  HWND target = m.find(toHandle<HWND>(m.capture)) ? toHandle<HWND>(m.capture) : nullptr;
  lock.unlock();
  if (!target) target = WindowFromPoint(POINT{x, y});
  if (!target) return;
  POINT client{x, y};
  if (!ScreenToClient(target, &client)) return;
  lock.lock();
  const WPARAM mk = mouseKeyWord(m);
  const int keys = keySnapshot(m);
  lock.unlock();
  // A window gone meanwhile takes no input.
  (void)postMessage(target, msg, mk, MAKELPARAM(client.x, client.y), keys);
}

}  // namespace

void VXWinInput::mouseMove(int screenX, int screenY) { postMouse(WM_MOUSEMOVE, screenX, screenY); }

namespace {
// A window whose subtree takes the focus when a button is pressed inside it.
std::atomic<HWND> g_focusOnClick{nullptr};
}  // namespace

void VXWinInput::setFocusOnClick(HWND window) { g_focusOnClick.store(window); }

// Button state is set before posting, so a down message's flags include the pressed button and an
// up message's flags leave it out.
void VXWinInput::mouseButton(Button button, bool down, int screenX, int screenY) {
  if (down) {
    if (HWND hit = hitTest(screenX, screenY)) activateOnClick(hit);
  }
  HWND area = g_focusOnClick.load();
  if (down && area && IsWindow(area)) {
    HWND hit = hitTest(screenX, screenY);
    if (hit && (hit == area || IsChild(area, hit))) {
      // The focus goes to the area's first child if it has one, else to the area itself.
      HWND inner = GetWindow(area, GW_CHILD);
      (void)SetFocus(inner ? inner : area);  // returns the window that had the focus, not a status
    }
  }
  // Button values index these arrays, so they must run 0 to 2 in left, right, middle order.
  static const UINT vks[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT downs[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT ups[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  {
    auto& m = wm();
    Lock lock(m.mutex);
    m.keys[vks[button]] = down ? 0x80 : 0;
  }
  postMouse(down ? downs[button] : ups[button], screenX, screenY);
}

// The target is the focus window, then the active window, then the capture window; codes above 255
// are dropped since they index keys.
void VXWinInput::key(UINT vk, bool down) {
  auto& m = wm();
  HWND target;
  {
    Lock lock(m.mutex);
    if (vk > 255) return;
    const bool wasDown = (m.keys[vk] & 0x80) != 0;
    m.keys[vk] = down ? 0x80 : 0;
    target = m.find(toHandle<HWND>(m.focus)) ? toHandle<HWND>(m.focus) : nullptr;
    if (!target && m.find(toHandle<HWND>(m.active))) target = toHandle<HWND>(m.active);
    // A popup menu's loop holds the capture and takes the keys even when
    // no window has the focus.
    if (!target && m.find(toHandle<HWND>(m.capture))) target = toHandle<HWND>(m.capture);
    if (!target) return;
    // Bit 30: the key was down before; bit 31: released.
    LPARAM lp = 1 | (wasDown ? (1 << 30) : 0) | (down ? 0 : static_cast<LPARAM>(1u << 31));
    const int keys = keySnapshot(m);
    lock.unlock();
    // A window gone meanwhile takes no input.
    (void)postMessage(target, down ? WM_KEYDOWN : WM_KEYUP, vk, lp, keys);
  }
}

// Only changes state: no message is posted, but later MK flags and key snapshots reflect it.
void VXWinInput::setModifiers(bool shift, bool control) {
  auto& m = wm();
  Lock lock(m.mutex);
  m.keys[VK_SHIFT] = shift ? 0x80 : 0;
  m.keys[VK_CONTROL] = control ? 0x80 : 0;
}

// WM_CHAR goes to the focus window or else the active one, with no capture fallback, unlike key().
void VXWinInput::character(unsigned char ch) {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (target) (void)PostMessageA(target, WM_CHAR, ch, 1);  // a window gone meanwhile takes no input
}

HWND VXWinInput::hitTest(int screenX, int screenY) { return WindowFromPoint(POINT{screenX, screenY}); }

// ---- Wake descriptor ----

int queueWakeFd() {
  // The eventfd is made once per calling thread's queue, under that queue's mutex; if eventfd
  // fails the -1 is returned and creation is retried on the next call.
  auto& m = wm();
  std::shared_ptr<Queue> q;
  {
    Lock lock(m.mutex);
    q = m.queueFor(std::this_thread::get_id());
  }
  std::lock_guard<std::mutex> g(q->mutex);
  if (q->wakeFd < 0) q->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return q->wakeFd;
}

void clearQueueWake() {
  // One read resets a non-semaphore eventfd's counter to zero, so polling won't report it readable
  // again until the next wake.
  const int fd = queueWakeFd();
  if (fd < 0) return;
  uint64_t v;
  // Non-blocking: EAGAIN when nothing was posted, which is fine.
  (void)!::read(fd, &v, sizeof v);
}

}  // namespace Vantrel::win
