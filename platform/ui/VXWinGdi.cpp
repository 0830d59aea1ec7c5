/*
 * Keeps all drawing state in one process-wide registry guarded by a recursive mutex: handle values
 * map to shared GDI objects (pens, brushes, fonts, bitmaps) and to owned DCs, with stock objects
 * and system-colour brushes made on first use. Each call locks, resolves its DC, and intersects
 * the DC's state clip with its surface before writing pixels, applying the DC's raster operation
 * where lines and fills read it. DC state sits in a DcState value that SaveDC pushes and RestoreDC
 * pops. Window DCs, printer DCs and shared bitmaps are made through the detail functions for the
 * rest of the window system. The window manager's lock is taken before this one, never after it.
 */
#include "platform/ui/VXWinGdi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/ui/VXWinFont.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

using namespace detail;

namespace {

// Indexed by the system-colour index GetSysColor takes; brushInfo also reads it for the
// index-plus-one brush handles, so its order and its length of kSysColorCount must stay in step
// with those indices.
constexpr COLORREF kSysColours[kSysColorCount] = {
    RGB(200, 200, 200),  // scroll bar
    RGB(58, 110, 110),   // desktop
    RGB(10, 36, 106),    // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(212, 208, 200),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(212, 208, 200),  // active border
    RGB(212, 208, 200),  // inactive border
    RGB(128, 128, 128),  // application workspace
    RGB(10, 36, 106),    // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(212, 208, 200),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // grey text
    RGB(0, 0, 0),        // button text
    RGB(212, 208, 200),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(64, 64, 64),     // 3-D dark shadow
    RGB(212, 208, 200),  // 3-D light
    RGB(0, 0, 0),        // tooltip text
    RGB(255, 255, 225),  // tooltip background
};

// Dash patterns of cosmetic styled pens, in pixels on, off, on, off...
struct DashPattern {
  int count;
  int runs[6];
};
// Indexed by pen style clamped to 0..4; runs alternate on and off, starting with on. For dash dot
// the cycle is 13 pixels: phases 0 to 5 are on, 6 to 8 off, 9 on, and 10 to 12 off.
constexpr DashPattern kDashes[] = {
    {0, {}},                  // solid
    {2, {6, 4}},              // dash
    {2, {1, 1}},              // dot
    {4, {6, 3, 1, 3}},        // dash dot
    {6, {6, 2, 1, 2, 1, 2}},  // dash dot dot
};

// Objects are held through shared_ptr, so a bitmap's surface can stay alive after DeleteObject
// while a DC or a blit still refers to it. DCs are owned outright. stock is indexed by
// stock-object index (18 slots, matching GetStockObject's bound) and sysBrush by system-colour
// index.
struct Gdi {
  std::recursive_mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<GdiObject>> objects;
  std::unordered_map<uint64_t, std::unique_ptr<Dc>> dcs;
  uint64_t stock[18] = {};
  uint64_t sysBrush[kSysColorCount] = {};
};

using Lock = std::unique_lock<std::recursive_mutex>;

// Callers hold the mutex; only gdi()'s one-time setup calls it without the lock, while no other
// thread can yet see the new registry.
uint64_t addObject(Gdi& g, std::shared_ptr<GdiObject> o) {
  const uint64_t id = nextHandleValue();
  g.objects.emplace(id, std::move(o));
  return id;
}

// The registry is allocated on first use and never deleted, so handles stay resolvable for the
// life of the process. Every object made here is flagged stock, so DeleteObject leaves it in
// place. DEFAULT_GUI_FONT shares SYSTEM_FONT's handle, and any stock slot left at 0 makes
// GetStockObject return null.
Gdi& gdi() {
  static Gdi* g = [] {
    auto* n = new Gdi();
    auto brush = [&](COLORREF c, bool null) {
      auto o = std::make_shared<GdiObject>();
      o->kind = ObjKind::kBrush;
      o->colour = c;
      o->nullBrush = null;
      o->stock = true;
      return addObject(*n, o);
    };
    auto pen = [&](COLORREF c, int style) {
      auto o = std::make_shared<GdiObject>();
      o->kind = ObjKind::kPen;
      o->colour = c;
      o->penStyle = style;
      o->stock = true;
      return addObject(*n, o);
    };
    n->stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), false);
    n->stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), false);
    n->stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), false);
    n->stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), false);
    n->stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), false);
    n->stock[NULL_BRUSH] = brush(0, true);
    n->stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    n->stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    n->stock[NULL_PEN] = pen(0, PS_NULL);
    auto font = std::make_shared<GdiObject>();
    font->kind = ObjKind::kFont;
    font->stock = true;
    n->stock[SYSTEM_FONT] = addObject(*n, font);
    n->stock[DEFAULT_GUI_FONT] = n->stock[SYSTEM_FONT];
    for (int i = 0; i < kSysColorCount; ++i) n->sysBrush[i] = brush(kSysColours[i], false);
    return n;
  }();
  return *g;
}

// A handle of the wrong kind reads the same as an unknown one, so a brush selected where a pen is
// expected behaves as if no pen were there.
GdiObject* object(Gdi& g, uint64_t id, ObjKind kind) {
  auto it = g.objects.find(id);
  return it != g.objects.end() && it->second->kind == kind ? it->second.get() : nullptr;
}

Dc* dcOf(Gdi& g, HDC h) {
  auto it = g.dcs.find(fromHandle(h));
  return it == g.dcs.end() ? nullptr : it->second.get();
}

// Pen, brush and font start as the stock black pen, white brush and system font; the remaining
// fields keep DcState's own defaults.
DcState defaultState(Gdi& g) {
  DcState st;
  st.pen = g.stock[BLACK_PEN];
  st.brush = g.stock[WHITE_BRUSH];
  st.font = g.stock[SYSTEM_FONT];
  return st;
}

// The DC's clip intersected with its surface.
bool effectiveClip(const Dc& dc, RECT* out) {
  // The surface rectangle is intersected with the state clip, so a clip left larger than a newly
  // selected bitmap can never address pixels outside it; an empty intersection returns false and
  // the caller draws nothing.
  if (!dc.surface) return false;
  RECT bounds{0, 0, dc.surface->width, dc.surface->height};
  return IntersectRect(out, &bounds, &dc.st.clip) != FALSE;
}

// Resolves a brush handle: a real brush, or a system colour index + 1 (the
// class-background idiom).
bool brushInfo(Gdi& g, uint64_t id, COLORREF* colour, bool* isNull) {
  // For example, handle 6 reads kSysColours[5], the window colour, which is white. These small
  // values are checked before any object lookup.
  if (id >= 1 && id <= static_cast<uint64_t>(kSysColorCount)) {
    *colour = kSysColours[id - 1];
    *isNull = false;
    return true;
  }
  GdiObject* b = object(g, id, ObjKind::kBrush);
  if (!b) return false;
  *colour = b->colour;
  *isNull = b->nullBrush;
  return true;
}

struct PenInfo {
  bool null = false;
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

// If the selected pen has been deleted, the stock black pen stands in. A width of 0 draws as 1
// pixel.
PenInfo penOf(Gdi& g, const Dc& dc) {
  PenInfo p;
  GdiObject* o = object(g, dc.st.pen, ObjKind::kPen);
  if (!o) o = object(g, g.stock[BLACK_PEN], ObjKind::kPen);
  p.null = o->penStyle == PS_NULL;
  p.style = o->penStyle;
  p.width = std::max(1, o->penWidth);
  // Styled pens are cosmetic only when thin; a wide one draws solid.
  if (p.width > 1) p.style = PS_SOLID;
  p.colour = o->colour;
  return p;
}

// Masking with the white value keeps a written value to one byte on 8-bit surfaces and to 24 bits
// on 32-bit ones. Plain copy takes the surface's fast fill; any other raster operation reads and
// rewrites each pixel.
void fillRop2(Dc& dc, const RECT& r, DeviceValue v) {
  RECT clip, area;
  if (!effectiveClip(dc, &clip) || !IntersectRect(&area, &clip, &r)) return;
  Surface& s = *dc.surface;
  const DeviceValue white = s.bitsPerPixel == 8 ? 0xFF : 0xFFFFFF;
  if (dc.st.rop2 == R2_COPYPEN) {
    s.fill(area, v & white);
    return;
  }
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) s.set(x, y, applyRop2(dc.st.rop2, v, s.get(x, y)) & white);
  }
}

// A line from (x0, y0) to (x1, y1) without its last pixel, with the DC's
// pen, raster operation and (for styled pens) background mode. The dash
// pattern continues from the DC's phase.
void drawLine(Gdi& g, Dc& dc, int x0, int y0, int x1, int y1) {
  const PenInfo pen = penOf(g, dc);
  if (pen.null || !dc.surface) return;
  RECT clip;
  if (!effectiveClip(dc, &clip)) return;
  Surface& s = *dc.surface;
  const DeviceValue white = s.bitsPerPixel == 8 ? 0xFF : 0xFFFFFF;
  const DeviceValue pv = s.valueOf(pen.colour) & white;
  const DeviceValue bv = s.valueOf(dc.st.bkColour) & white;
  // PS_NULL has already returned, and penOf forces wide pens to solid, so the clamp only ever
  // selects the dash pattern of a thin styled pen.
  const DashPattern& dash = kDashes[std::clamp(pen.style, 0, 4)];
  int patternLength = 0;
  for (int i = 0; i < dash.count; ++i) patternLength += dash.runs[i];
  const int half = pen.width / 2;

  auto plot = [&](int x, int y, DeviceValue v) {
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
    s.set(x, y, applyRop2(dc.st.rop2, v, s.get(x, y)) & white);
  };
  // Walks the runs until the phase falls inside one; even-numbered runs are on. For dash {6, 4},
  // phase 17 gives p = 7, which passes the first run to leave 1, inside the second run, so the
  // pixel is off.
  auto onAt = [&](int phase) {
    if (!patternLength) return true;
    int p = phase % patternLength;
    for (int i = 0; i < dash.count; ++i) {
      if (p < dash.runs[i]) return i % 2 == 0;
      p -= dash.runs[i];
    }
    return true;
  };

  // Integer Bresenham stepping. The loop ends on reaching (x1, y1) without plotting it, so joined
  // segments from LineTo or Polyline do not draw their shared vertex twice, which matters under
  // XOR-style raster operations.
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int x = x0;
  int y = y0;
  if (pen.width == 1) {
    while (x != x1 || y != y1) {
      // The phase advances on every pixel, on or off, and lives in the Dc, so a dash pattern
      // carries on across successive LineTo calls until MoveToEx resets it.
      const bool on = onAt(dc.dashPhase);
      ++dc.dashPhase;
      if (on) {
        plot(x, y, pv);
      } else if (dc.st.bkMode == OPAQUE) {
        plot(x, y, bv);
      }
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    return;
  }
  // A wide pen: every pixel of the swept squares once, so a raster
  // operation applies once per pixel.
  RECT box{std::min(x0, x1) - half, std::min(y0, y1) - half, std::max(x0, x1) - half + pen.width,
           std::max(y0, y1) - half + pen.width};
  const int bw = box.right - box.left;
  const int bh = box.bottom - box.top;
  std::vector<uint8_t> mask(static_cast<size_t>(bw) * bh, 0);
  // Walks the same points as the thin case, again stopping before the end point, and only marks
  // the mask here; drawing waits until every square has been marked.
  while (x != x1 || y != y1) {
    for (int yy = 0; yy < pen.width; ++yy) {
      for (int xx = 0; xx < pen.width; ++xx) {
        mask[static_cast<size_t>(y - half + yy - box.top) * bw + (x - half + xx - box.left)] = 1;
      }
    }
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  // Wide lines plot only in the pen colour; the dash pattern, the phase and the background mode
  // play no part.
  for (int yy = 0; yy < bh; ++yy) {
    for (int xx = 0; xx < bw; ++xx) {
      if (mask[static_cast<size_t>(yy) * bw + xx]) plot(box.left + xx, box.top + yy, pv);
    }
  }
}

// Wraps a caller's DIB memory as a surface (no copy).
bool wrapDib(const BITMAPINFO* info, const void* bits, Surface* out) {
  if (!info || !bits) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Accepts only uncompressed single-plane 8-, 24- or 32-bit headers. A negative biHeight means
  // the rows run top-down.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      h.biCompression != BI_RGB || (h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)) {
    return false;
  }
  if (h.biWidth > kMaxSurfaceSide || std::abs(h.biHeight) > kMaxSurfaceSide) return false;
  out->width = h.biWidth;
  out->height = std::abs(h.biHeight);
  out->bitsPerPixel = h.biBitCount;
  // Rows are padded to 4 bytes: a 24-bit row 5 pixels wide is 15 bytes and takes a stride of 16.
  out->stride = (static_cast<size_t>(out->width) * (h.biBitCount / 8) + 3) & ~size_t{3};
  out->topDown = h.biHeight < 0;
  out->bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
  if (h.biBitCount == 8) {
    // A biClrUsed of 0 means a full 256-entry palette, and larger counts are capped at 256; the
    // caller's bmiColors must hold that many entries.
    const int n = h.biClrUsed ? static_cast<int>(std::min<DWORD>(h.biClrUsed, 256)) : 256;
    for (int i = 0; i < n; ++i) out->palette[i] = info->bmiColors[i];
    out->paletteSize = n;
  }
  return true;
}

// Clips a blit's destination rectangle to the DC and the source rectangle
// to its surface; adjusts both consistently. False when nothing remains.
bool clipBlit(const Dc& dst, int* x, int* y, int* w, int* h, const Surface* src, int* sx, int* sy) {
  // x - sx is where source column 0 lands on the destination. For example, with x = 10, sx = -3, a
  // source 20 wide and a clip of 0..100, l becomes 13 and r at most 33; then sx becomes 0 and x
  // becomes 13, so only real source pixels are copied.
  RECT clip;
  if (!effectiveClip(dst, &clip)) return false;
  int l = std::max(*x, static_cast<int>(clip.left));
  int t = std::max(*y, static_cast<int>(clip.top));
  int r = std::min(*x + *w, static_cast<int>(clip.right));
  int b = std::min(*y + *h, static_cast<int>(clip.bottom));
  if (src) {
    l = std::max(l, *x - *sx);
    t = std::max(t, *y - *sy);
    r = std::min(r, *x - *sx + src->width);
    b = std::min(b, *y - *sy + src->height);
  }
  if (r <= l || b <= t) return false;
  *sx += l - *x;
  *sy += t - *y;
  *x = l;
  *y = t;
  *w = r - l;
  *h = b - t;
  return true;
}

// Same-sized blits go straight to a clipped blit. A blit that clipping removes entirely returns
// true, since drawing nothing is not a failure; false means invalid sizes or a failed allocation.
bool stretchSurface(Dc& dst, int x, int y, int w, int h, const Surface& src, int xSrc, int ySrc, int wSrc,
                    int hSrc, DWORD rop) {
  if (w <= 0 || h <= 0 || wSrc <= 0 || hSrc <= 0) return false;
  if (w == wSrc && h == hSrc) {
    int sx = xSrc, sy = ySrc;
    if (!clipBlit(dst, &x, &y, &w, &h, &src, &sx, &sy)) return true;
    return blitClipped(*dst.surface, x, y, src, sx, sy, w, h, rop, 0);
  }
  RECT clip, area;
  RECT want{x, y, x + w, y + h};
  if (!effectiveClip(dst, &clip) || !IntersectRect(&area, &clip, &want)) return true;
  const int aw = area.right - area.left;
  const int ah = area.bottom - area.top;
  auto tmp = Surface::make(aw, ah, src.bitsPerPixel, true);
  if (!tmp) return false;
  tmp->palette = src.palette;
  tmp->paletteSize = src.paletteSize;
  // Nearest-neighbour sampling at pixel centres: source = start + floor((2d + 1) * wSrc / (2w)).
  // Doubling 2 pixels to 4 picks columns 0, 0, 1, 1; halving 4 to 2 picks columns 1 and 3. The
  // 64-bit arithmetic keeps large sizes from overflowing, and the clamp keeps out-of-range source
  // origins on the surface.
  for (int j = 0; j < ah; ++j) {
    const int dj = area.top + j - y;
    const long long syl = ySrc + (static_cast<long long>(2 * dj + 1) * hSrc) / (2LL * h);
    const int syy = static_cast<int>(std::clamp<long long>(syl, 0, src.height - 1));
    for (int i = 0; i < aw; ++i) {
      const int di = area.left + i - x;
      const long long sxl = xSrc + (static_cast<long long>(2 * di + 1) * wSrc) / (2LL * w);
      const int sxx = static_cast<int>(std::clamp<long long>(sxl, 0, src.width - 1));
      tmp->set(i, j, src.get(sxx, syy));
    }
  }
  // The scaled pixels go into a temporary surface of the clipped area in the source's format and
  // palette, so the raster operation is applied by one ordinary blit.
  return blitClipped(*dst.surface, area.left, area.top, *tmp, 0, 0, aw, ah, rop, 0);
}

}  // namespace

namespace detail {

// The caller supplies the clip, usually the window's visible area; the DC stays registered until
// releaseDc.
HDC makeWindowDc(uint64_t window, std::shared_ptr<Surface> surface, const RECT& clip) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  auto dc = std::make_unique<Dc>();
  dc->id = nextHandleValue();
  dc->kind = DcKind::kWindow;
  dc->window = window;
  dc->surface = std::move(surface);
  dc->st = defaultState(g);
  dc->st.clip = clip;
  HDC h = toHandle<HDC>(dc->id);
  g.dcs.emplace(dc->id, std::move(dc));
  return h;
}

// Only the registry entry goes; a window DC has no default bitmap to erase.
void releaseDc(HDC dc) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  g.dcs.erase(fromHandle(dc));
}

// The index must be a stock-object index below 18; nothing checks it here.
HBRUSH stockBrushHandle(int index) { return toHandle<HBRUSH>(gdi().stock[index]); }

// Copies the image into a new 32-bit top-down surface. Flagging it stock means DeleteObject
// reports success without removing it, so the handle can be shared freely.
HBITMAP makeSharedBitmap(const VXWinImage& image) {
  auto s = Surface::make(image.width, image.height, 32, true);
  if (!s) return nullptr;
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(s->row(y));
    for (int x = 0; x < image.width; ++x) row[x] = image.at(x, y);
  }
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kBitmap;
  o->surface = s;
  o->stock = true;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HBITMAP>(addObject(g, o));
}

// A printer DC starts without a surface, so drawing on it does nothing until setDcSurface supplies
// one.
HDC makePrinterDc(int horzRes, int vertRes, int dpi) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  auto dc = std::make_unique<Dc>();
  dc->id = nextHandleValue();
  dc->kind = DcKind::kPrinter;
  dc->horzRes = horzRes;
  dc->vertRes = vertRes;
  dc->logPixels = dpi;
  dc->st = defaultState(g);
  HDC h = toHandle<HDC>(dc->id);
  g.dcs.emplace(dc->id, std::move(dc));
  return h;
}

bool setDcSurface(HDC h, std::shared_ptr<Surface> surface) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return false;
  dc->surface = std::move(surface);
  // Setting a surface resets the clip to the whole of it, so any clip narrowed earlier is dropped;
  // a null surface leaves an empty clip.
  dc->st.clip = dc->surface ? RECT{0, 0, dc->surface->width, dc->surface->height} : RECT{};
  return true;
}

// Only 32-bit surfaces can take it. It writes kTransparentPixel directly, bypassing colour mapping
// and raster operations.
void fillTransparent(HDC h, const RECT& r) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  RECT clip, area;
  if (!dc || !dc->surface || dc->surface->bitsPerPixel != 32 || !effectiveClip(*dc, &clip) ||
      !IntersectRect(&area, &clip, &r)) {
    return;
  }
  for (int y = area.top; y < area.bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dc->surface->row(y));
    std::fill(row + area.left, row + area.right, kTransparentPixel);
  }
}

std::shared_ptr<Surface> dcSurface(HDC h) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  return dc ? dc->surface : nullptr;
}

// An unknown handle reads as a null brush with colour 0.
COLORREF brushColour(HBRUSH brush, bool* isNull) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  COLORREF c = 0;
  bool n = true;
  if (!brushInfo(g, fromHandle(brush), &c, &n)) n = true;
  if (isNull) *isNull = n;
  return c;
}

int textWidth(const char* text, int length) { return fontTextWidth(text, length); }
int fontHeight() { return kFontLineHeight; }

}  // namespace detail

// ---- Device contexts ----

HDC CreateCompatibleDC(HDC) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  auto dc = std::make_unique<Dc>();
  dc->id = nextHandleValue();
  dc->kind = DcKind::kMemory;
  // A new memory DC holds a 1 x 1 bitmap until one is selected.
  auto bmp = std::make_shared<GdiObject>();
  bmp->kind = ObjKind::kBitmap;
  bmp->surface = Surface::make(1, 1, 32, true);
  // selectedIn ties the 1 x 1 bitmap to this DC, so SelectObject refuses it in any other DC, and
  // DeleteDC erases it along with the DC.
  bmp->selectedIn = dc->id;
  dc->defaultBitmap = addObject(g, bmp);
  dc->bitmap = dc->defaultBitmap;
  dc->surface = bmp->surface;
  dc->st = defaultState(g);
  dc->st.clip = RECT{0, 0, 1, 1};
  HDC h = toHandle<HDC>(dc->id);
  g.dcs.emplace(dc->id, std::move(dc));
  return h;
}

BOOL DeleteDC(HDC h) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return FALSE;
  if (dc->kind == DcKind::kPrinter) {
    // The mutex is released around printerDcDeleted, so that work runs without GDI's lock held.
    // The DC is then looked up again, because another thread may have deleted it in the meantime.
    lock.unlock();
    printerDcDeleted(h);
    lock.lock();
    dc = dcOf(g, h);
    if (!dc) return FALSE;
  }
  // Whatever bitmap is selected is freed for selection elsewhere before the DC and its default
  // bitmap are erased.
  if (GdiObject* b = object(g, dc->bitmap, ObjKind::kBitmap)) b->selectedIn = 0;
  g.objects.erase(dc->defaultBitmap);
  g.dcs.erase(dc->id);
  return TRUE;
}

int SaveDC(HDC h) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return 0;
  dc->saved.push_back(dc->st);
  // The returned depth counts from 1, which is what RestoreDC takes as a positive argument.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC h, int saved) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc || dc->saved.empty()) return FALSE;
  // A positive n restores the nth save, counting from 1, and drops it along with every later one;
  // a negative n counts back from the latest. With 3 saves, -1 gives index 2 and leaves 2 saves,
  // while 1 gives index 0 and empties the stack. A value of 0 wraps to a huge index and fails.
  size_t index = saved < 0 ? dc->saved.size() + saved : static_cast<size_t>(saved) - 1;
  if (index >= dc->saved.size()) return FALSE;
  dc->st = dc->saved[index];
  dc->saved.resize(index);
  return TRUE;
}

int GetDeviceCaps(HDC h, int index) {
  // The window manager's lock comes before GDI's everywhere (painting takes
  // a DC while it holds the window), so the desktop size is read first.
  SIZE desk;
  {
    auto& m = wm();
    std::lock_guard<std::recursive_mutex> l(m.mutex);
    desk = m.desktop;
  }
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  // A handle that is no DC still gets answers: the desktop size, and 96 for the resolution
  // queries.
  const bool printer = dc && dc->kind == DcKind::kPrinter;
  switch (index) {
    case HORZRES:
      return printer ? dc->horzRes : desk.cx;
    case VERTRES:
      return printer ? dc->vertRes : desk.cy;
    case BITSPIXEL:
      return 32;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return dc ? dc->logPixels : 96;
    default:
      return 0;
  }
}

// ---- Objects ----

HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  const uint64_t id = fromHandle(obj);
  auto it = g.objects.find(id);
  if (!dc || it == g.objects.end()) return nullptr;
  GdiObject& o = *it->second;
  uint64_t old = 0;
  switch (o.kind) {
    case ObjKind::kPen:
      old = dc->st.pen;
      dc->st.pen = id;
      break;
    case ObjKind::kBrush:
      old = dc->st.brush;
      dc->st.brush = id;
      break;
    case ObjKind::kFont:
      old = dc->st.font;
      dc->st.font = id;
      break;
    case ObjKind::kBitmap: {
      if (dc->kind != DcKind::kMemory) return nullptr;
      // A bitmap lives in one DC at a time.
      if (o.selectedIn && o.selectedIn != dc->id) return nullptr;
      if (GdiObject* prev = object(g, dc->bitmap, ObjKind::kBitmap)) prev->selectedIn = 0;
      old = dc->bitmap;
      dc->bitmap = id;
      o.selectedIn = dc->id;
      dc->surface = o.surface;
      // Selecting a bitmap resets the clip to its whole area.
      dc->st.clip = RECT{0, 0, o.surface ? o.surface->width : 0, o.surface ? o.surface->height : 0};
      break;
    }
  }
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(old));
}

BOOL DeleteObject(HGDIOBJ obj) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  auto it = g.objects.find(fromHandle(obj));
  if (it == g.objects.end()) return FALSE;
  if (it->second->stock) return TRUE;
  // A DC still holding the object keeps drawing with a copy of its pixels
  // or falls back to the stock object: no dangling memory either way.
  g.objects.erase(it);
  return TRUE;
}

// Returns null for an index out of range or for a stock slot that was never filled.
HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 18) return nullptr;
  const uint64_t id = gdi().stock[index];
  return id ? reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id)) : nullptr;
}

// Per the cases below, kind 1 answers the pen, 2 the brush, 6 the font and 7 the bitmap; any other
// kind gives null.
HGDIOBJ GetCurrentObject(HDC h, UINT kind) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return nullptr;
  uint64_t id = 0;
  switch (kind) {
    case 1:
      id = dc->st.pen;
      break;
    case 2:
      id = dc->st.brush;
      break;
    case 6:
      id = dc->st.font;
      break;
    case 7:
      id = dc->bitmap;
      break;
    default:
      break;
  }
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id));
}

// A null out asks only for the size. Only bitmaps and pens are described; bmBits is set only for
// DIB sections.
int GetObjectA(HGDIOBJ obj, int size, void* out) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  auto it = g.objects.find(fromHandle(obj));
  if (it == g.objects.end()) return 0;
  GdiObject& o = *it->second;
  if (o.kind == ObjKind::kBitmap && o.surface) {
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP b;
    b.bmWidth = o.surface->width;
    b.bmHeight = o.surface->height;
    b.bmWidthBytes = static_cast<LONG>(o.surface->stride);
    b.bmPlanes = 1;
    b.bmBitsPixel = static_cast<WORD>(o.surface->bitsPerPixel);
    b.bmBits = o.isDib ? o.surface->bits : nullptr;
    std::memcpy(out, &b, sizeof b);
    return sizeof(BITMAP);
  }
  if (o.kind == ObjKind::kPen) {
    if (!out) return sizeof(LOGPEN);
    if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
    LOGPEN p;
    p.lopnStyle = static_cast<UINT>(o.penStyle);
    p.lopnWidth = POINT{o.penWidth, 0};
    p.lopnColor = o.colour;
    std::memcpy(out, &p, sizeof p);
    return sizeof(LOGPEN);
  }
  return 0;
}

// ---- Bitmaps ----

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  Gdi& g = gdi();
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kBitmap;
  o->surface = Surface::make(std::max(width, 1), std::max(height, 1), 32, true);
  if (!o->surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Lock lock(g.mutex);
  return toHandle<HBITMAP>(addObject(g, o));
}

// wrapDib runs over a one-byte dummy only to check the header and read off its shape; the pixels
// live in a new surface owned by the object, and *bits points into that surface's memory.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD) {
  if (bits) *bits = nullptr;
  Surface shape;
  static const uint8_t dummy = 0;
  if (usage != DIB_RGB_COLORS || section || !wrapDib(info, &dummy, &shape)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = Surface::make(shape.width, shape.height, shape.bitsPerPixel, shape.topDown);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->palette = shape.palette;
  s->paletteSize = shape.paletteSize;
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kBitmap;
  o->isDib = true;
  o->surface = s;
  if (bits) *bits = s->bits;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HBITMAP>(addObject(g, o));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 32 && bitsPerPixel != 24)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = Surface::make(width, height, static_cast<int>(bitsPerPixel), true);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) {
    // Device bitmaps take rows padded to 2 bytes, top-down.
    const size_t srcStride = (static_cast<size_t>(width) * (bitsPerPixel / 8) + 1) & ~size_t{1};
    for (int y = 0; y < height; ++y) {
      std::memcpy(s->row(y), static_cast<const uint8_t*>(bits) + y * srcStride,
                  static_cast<size_t>(width) * (bitsPerPixel / 8));
    }
  }
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kBitmap;
  o->surface = s;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HBITMAP>(addObject(g, o));
}

int GetDIBits(HDC, HBITMAP bitmap, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  GdiObject* o = object(g, fromHandle(bitmap), ObjKind::kBitmap);
  if (!o || !o->surface || !info || usage != DIB_RGB_COLORS) return 0;
  const Surface& s = *o->surface;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // With no buffer it only fills in the header; an 8-bit surface reports as 24-bit, and
  // biSizeImage uses 4-byte rows, so a 24-bit image 5 pixels wide takes 16 bytes a row.
  if (!bits) {
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bitsPerPixel == 8 ? 24 : s.bitsPerPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((s.width * (h.biBitCount / 8) + 3) & ~3) * s.height);
    return s.height;
  }
  if (h.biWidth != s.width || std::abs(h.biHeight) != s.height || (h.biBitCount != 24 && h.biBitCount != 32))
    return 0;
  const bool topDown = h.biHeight < 0;
  const size_t stride = (static_cast<size_t>(s.width) * (h.biBitCount / 8) + 3) & ~size_t{3};
  int done = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int scan = static_cast<int>(startScan + i);
    if (scan >= s.height) break;
    // Without a negative height, scan 0 is the bottom row. Each pixel is written in blue, green,
    // red order, with a zero fourth byte at 32 bits.
    const int y = topDown ? scan : s.height - 1 - scan;
    uint8_t* out = static_cast<uint8_t*>(bits) + i * stride;
    for (int x = 0; x < s.width; ++x) {
      const uint32_t rgb = s.rgbAt(x, y);
      uint8_t* p = out + static_cast<size_t>(x) * (h.biBitCount / 8);
      p[0] = static_cast<uint8_t>(rgb);
      p[1] = static_cast<uint8_t>(rgb >> 8);
      p[2] = static_cast<uint8_t>(rgb >> 16);
      if (h.biBitCount == 32) p[3] = 0;
    }
    ++done;
  }
  return done;
}

int SetDIBitsToDevice(HDC h, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  (void)startScan;
  (void)lines;
  // Forwards as a same-sized StretchDIBits with SRCCOPY.
  return StretchDIBits(h, xDest, yDest, static_cast<int>(width), static_cast<int>(height), xSrc, ySrc,
                       static_cast<int>(width), static_cast<int>(height), bits, info, usage, SRCCOPY);
}

// ---- Blits ----

BOOL BitBlt(HDC dstH, int x, int y, int width, int height, HDC srcH, int xSrc, int ySrc, DWORD rop) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dst = dcOf(g, dstH);
  if (!dst || !dst->surface) return FALSE;
  // These operations need no source. The destination surface serves as both ends, and the brush
  // colour (used by PATCOPY) is passed as the pattern value; PATCOPY with a null or unknown brush
  // draws nothing and still reports success.
  if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT || rop == PATCOPY) {
    RECT r{x, y, x + width, y + height};
    COLORREF c = 0;
    bool isNull = false;
    if (rop == PATCOPY && (!brushInfo(g, dst->st.brush, &c, &isNull) || isNull)) return TRUE;
    int sx = 0, sy = 0;
    if (!clipBlit(*dst, &x, &y, &width, &height, nullptr, &sx, &sy)) return TRUE;
    (void)r;
    return blitClipped(*dst->surface, x, y, *dst->surface, x, y, width, height, rop,
                       dst->surface->valueOf(c));
  }
  Dc* src = dcOf(g, srcH);
  if (!src || !src->surface) return FALSE;
  std::shared_ptr<Surface> keep = src->surface;  // the same surface may be both ends
  if (!clipBlit(*dst, &x, &y, &width, &height, keep.get(), &xSrc, &ySrc)) return TRUE;
  return blitClipped(*dst->surface, x, y, *keep, xSrc, ySrc, width, height, rop, 0);
}

BOOL StretchBlt(HDC dstH, int x, int y, int width, int height, HDC srcH, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dst = dcOf(g, dstH);
  Dc* src = dcOf(g, srcH);
  if (!dst || !src || !dst->surface || !src->surface) return FALSE;
  std::shared_ptr<Surface> keep = src->surface;
  return stretchSurface(*dst, x, y, width, height, *keep, xSrc, ySrc, wSrc, hSrc, rop);
}

int StretchDIBits(HDC dstH, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Surface src;
  if (usage != DIB_RGB_COLORS || !wrapDib(info, bits, &src)) return 0;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dst = dcOf(g, dstH);
  if (!dst || !dst->surface) return 0;
  if (!stretchSurface(*dst, x, y, width, height, src, xSrc, ySrc, wSrc, hSrc, rop)) return 0;
  // On success the count of source scan lines is returned.
  return hSrc;
}

int SetStretchBltMode(HDC h, int mode) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return 0;
  const int old = dc->st.stretchMode;
  dc->st.stretchMode = mode;
  return old;
}

// The null source suits only the source-free operations; any other raster operation fails, because
// the null handle resolves to no DC.
BOOL PatBlt(HDC h, int x, int y, int width, int height, DWORD rop) {
  return BitBlt(h, x, y, width, height, nullptr, 0, 0, rop);
}

// ---- Pens, brushes and attributes ----

HPEN CreatePen(int style, int width, COLORREF colour) {
  // Widths below 0 become 0, which penOf draws as 1, and the colour keeps only its low 24 bits.
  if (style < PS_SOLID || style > PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kPen;
  o->penStyle = style;
  o->penWidth = std::max(0, width);
  o->colour = colour & 0xFFFFFF;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HPEN>(addObject(g, o));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  return pen ? CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kBrush;
  o->colour = colour & 0xFFFFFF;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HBRUSH>(addObject(g, o));
}

// These brushes are flagged stock, so DeleteObject leaves them in place.
HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  return toHandle<HBRUSH>(gdi().sysBrush[index]);
}

DWORD GetSysColor(int index) { return index >= 0 && index < kSysColorCount ? kSysColours[index] : 0; }

namespace {
// Runs f under the mutex and returns failure when the handle is no DC.
template <typename T, typename F>
T withDc(HDC h, T failure, F f) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  return dc ? f(*dc) : failure;
}
}  // namespace

int SetROP2(HDC h, int rop2) {
  // Returns the previous mode, or 0 for an unknown DC or a mode outside R2_BLACK..R2_WHITE.
  if (rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  return withDc(h, 0, [&](Dc& dc) { return std::exchange(dc.st.rop2, rop2); });
}
int GetROP2(HDC h) {
  return withDc(h, 0, [](Dc& dc) { return dc.st.rop2; });
}
int SetBkMode(HDC h, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return withDc(h, 0, [&](Dc& dc) { return std::exchange(dc.st.bkMode, mode); });
}
int GetBkMode(HDC h) {
  return withDc(h, 0, [](Dc& dc) { return dc.st.bkMode; });
}
COLORREF SetBkColor(HDC h, COLORREF c) {
  return withDc(h, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.st.bkColour, c & 0xFFFFFF); });
}
COLORREF SetTextColor(HDC h, COLORREF c) {
  return withDc(h, CLR_INVALID, [&](Dc& dc) { return std::exchange(dc.st.textColour, c & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC h) {
  return withDc(h, CLR_INVALID, [](Dc& dc) { return dc.st.textColour; });
}
COLORREF GetBkColor(HDC h) {
  return withDc(h, CLR_INVALID, [](Dc& dc) { return dc.st.bkColour; });
}

// ---- Lines and shapes ----

BOOL MoveToEx(HDC h, int x, int y, POINT* previous) {
  return withDc(h, FALSE, [&](Dc& dc) {
    if (previous) *previous = dc.st.pos;
    dc.st.pos = POINT{x, y};
    // Moving starts a new path, so the dash pattern begins afresh at the next line.
    dc.dashPhase = 0;
    return TRUE;
  });
}

BOOL LineTo(HDC h, int x, int y) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return FALSE;
  drawLine(g, *dc, dc->st.pos.x, dc->st.pos.y, x, y);
  dc->st.pos = POINT{x, y};
  return TRUE;
}

BOOL Polyline(HDC h, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc) return FALSE;
  // The polyline starts its own pattern at phase 0 and puts the DC's phase back afterwards; the
  // current position is not moved. Each segment leaves out its end point, so the last point of the
  // list is not drawn.
  const int savedPhase = dc->dashPhase;
  dc->dashPhase = 0;
  for (int i = 1; i < count; ++i)
    drawLine(g, *dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  dc->dashPhase = savedPhase;
  return TRUE;
}

// Each point is drawn through LineTo, which locks again each time; the first failure stops the
// rest.
BOOL PolylineTo(HDC h, const POINT* points, DWORD count) {
  if (!points) return FALSE;
  for (DWORD i = 0; i < count; ++i) {
    if (!LineTo(h, points[i].x, points[i].y)) return FALSE;
  }
  return TRUE;
}

BOOL Rectangle(HDC h, int left, int top, int right, int bottom) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  if (!dc || !dc->surface) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const PenInfo pen = penOf(g, *dc);
  COLORREF bc = 0;
  bool nullBrush = true;
  (void)brushInfo(g, dc->st.brush, &bc, &nullBrush);  // an unknown brush draws as the null brush set above
  if (!nullBrush) {
    // The pen's border takes the outer ring, so with a pen the fill is inset by 1 on every side.
    // Rectangle(0, 0, 10, 10) fills pixels 1..8 and outlines row and column 0 and 9. With a null
    // pen the fill still stops 1 short on the right and bottom.
    RECT inner =
        pen.null ? RECT{left, top, right - 1, bottom - 1} : RECT{left + 1, top + 1, right - 1, bottom - 1};
    fillRop2(*dc, inner, dc->surface->valueOf(bc));
  }
  if (!pen.null && right - left >= 1 && bottom - top >= 1) {
    const POINT pts[5] = {
        {left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}, {left, top}};
    const int saved = dc->dashPhase;
    dc->dashPhase = 0;
    for (int i = 1; i < 5; ++i) drawLine(g, *dc, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
    dc->dashPhase = saved;
  }
  return TRUE;
}

// Copies the brush colour directly, ignoring the raster operation. A null brush returns 1 without
// drawing; an unknown brush or DC returns 0. System-colour-plus-one handles work too.
int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  Gdi& g = gdi();
  Lock lock(g.mutex);
  Dc* dc = dcOf(g, h);
  COLORREF c = 0;
  bool isNull = true;
  if (!dc || !dc->surface || !brushInfo(g, fromHandle(brush), &c, &isNull)) return 0;
  if (isNull) return 1;
  RECT clip, area;
  if (effectiveClip(*dc, &clip) && IntersectRect(&area, &clip, rect))
    dc->surface->fill(area, dc->surface->valueOf(c));
  return 1;
}

int FrameRect(HDC h, const RECT* r, HBRUSH brush) {
  if (!r || r->right <= r->left || r->bottom <= r->top) return 0;
  // Four 1-pixel strips; the corners are filled twice, which is harmless because FillRect only
  // copies.
  const RECT edges[4] = {{r->left, r->top, r->right, r->top + 1},
                         {r->left, r->bottom - 1, r->right, r->bottom},
                         {r->left, r->top, r->left + 1, r->bottom},
                         {r->right - 1, r->top, r->right, r->bottom}};
  for (const RECT& e : edges) {
    if (!FillRect(h, &e, brush)) return 0;
  }
  return 1;
}

BOOL InvertRect(HDC h, const RECT* r) {
  if (!r) return FALSE;
  return BitBlt(h, r->left, r->top, r->right - r->left, r->bottom - r->top, nullptr, 0, 0, DSTINVERT);
}

// Returns the colour actually stored after mapping to the surface's format, or CLR_INVALID outside
// the clip.
COLORREF SetPixel(HDC h, int x, int y, COLORREF colour) {
  return withDc(h, CLR_INVALID, [&](Dc& dc) -> COLORREF {
    RECT clip;
    if (!effectiveClip(dc, &clip) || !PtInRect(&clip, POINT{x, y})) return CLR_INVALID;
    const DeviceValue v = dc.surface->valueOf(colour);
    dc.surface->set(x, y, v);
    return dc.surface->colourOf(v);
  });
}

// Checks only the surface bounds; the clip does not limit reading.
COLORREF GetPixel(HDC h, int x, int y) {
  return withDc(h, CLR_INVALID, [&](Dc& dc) -> COLORREF {
    if (!dc.surface || x < 0 || y < 0 || x >= dc.surface->width || y >= dc.surface->height)
      return CLR_INVALID;
    return dc.surface->colourOf(dc.surface->get(x, y));
  });
}

int IntersectClipRect(HDC h, int left, int top, int right, int bottom) {
  // The clip only ever shrinks. It is part of DcState, so SaveDC and RestoreDC bring it back; an
  // empty result becomes an all-zero rectangle and NULLREGION.
  return withDc(h, REGION_ERROR, [&](Dc& dc) {
    RECT r{left, top, right, bottom};
    if (!IntersectRect(&dc.st.clip, &dc.st.clip, &r)) {
      SetRectEmpty(&dc.st.clip);
      return NULLREGION;
    }
    return SIMPLEREGION;
  });
}

int GetClipBox(HDC h, RECT* out) {
  return withDc(h, REGION_ERROR, [&](Dc& dc) {
    RECT r;
    if (!effectiveClip(dc, &r)) {
      if (out) SetRectEmpty(out);
      return NULLREGION;
    }
    if (out) *out = r;
    return SIMPLEREGION;
  });
}

// ---- Text ----

HFONT CreateFontA(int height, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  const char*) {
  auto o = std::make_shared<GdiObject>();
  o->kind = ObjKind::kFont;
  o->face = fontFaceForHeight(height);
  Gdi& g = gdi();
  Lock lock(g.mutex);
  return toHandle<HFONT>(addObject(g, o));
}

namespace {

// A deleted or unknown font reads as the regular face.
FontFace selectedFace(Gdi& g, const Dc& dc) {
  const GdiObject* font = object(g, dc.st.font, ObjKind::kFont);
  return font ? font->face : FontFace::kRegular;
}

// The face of the font selected into a DC; the regular face for a handle
// that is no DC, as measuring has always answered for one.
FontFace faceOfDc(HDC h) {
  Gdi& g = gdi();
  Lock lock(g.mutex);
  const Dc* dc = dcOf(g, h);
  return dc ? selectedFace(g, *dc) : FontFace::kRegular;
}

// Glyph pixels are written directly in the text colour, without the raster operation. OPAQUE mode
// first fills the whole text cell, as wide as the advances and one line high, with the background
// colour.
void drawTextLine(Dc& dc, FontFace face, int x, int y, const char* text, int length) {
  RECT clip;
  if (!effectiveClip(dc, &clip)) return;
  Surface& s = *dc.surface;
  const DeviceValue fg = s.valueOf(dc.st.textColour);
  if (dc.st.bkMode == OPAQUE) {
    RECT box{x, y, x + fontTextWidth(text, length, face), y + fontLineHeight(face)}, area;
    if (IntersectRect(&area, &box, &clip)) s.fill(area, s.valueOf(dc.st.bkColour));
  }
  fontDraw(
      text, length, x, y,
      [&](int px, int py) {
        if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) s.set(px, py, fg);
      },
      face);
}

// Splits text into display lines: mnemonic prefixes removed unless asked
// not to, lines broken at newlines, and at spaces when word-breaking.
std::vector<std::string> layoutLines(const char* text, int length, UINT format, int width, FontFace face) {
  // A doubled ampersand keeps one and a single one is dropped, so "Save &As" becomes "Save As",
  // and "A&&B" becomes "A&B".
  std::string plain;
  for (int i = 0; i < length; ++i) {
    if (!(format & DT_NOPREFIX) && text[i] == '&') {
      if (i + 1 < length && text[i + 1] == '&') {
        plain += '&';
        ++i;
      }
      continue;
    }
    plain += text[i];
  }
  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    std::string one;
    for (char c : plain) {
      if (c != '\r' && c != '\n') one += c;
    }
    lines.push_back(one);
    return lines;
  }
  std::string cur;
  auto flushWords = [&](const std::string& para) {
    if (!(format & DT_WORDBREAK)) {
      lines.push_back(para);
      return;
    }
    std::string line;
    size_t i = 0;
    // Greedy wrapping: a word goes to a new line only when the current line is not empty, so a
    // word wider than the rectangle stands alone and overflows. Running to i == size makes an
    // empty paragraph yield one empty line.
    while (i <= para.size()) {
      size_t sp = para.find(' ', i);
      if (sp == std::string::npos) sp = para.size();
      std::string word = para.substr(i, sp - i);
      std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() &&
          fontTextWidth(candidate.c_str(), static_cast<int>(candidate.size()), face) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      i = sp + 1;
    }
    lines.push_back(line);
  };
  for (char c : plain) {
    if (c == '\r') continue;
    if (c == '\n') {
      flushWords(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  flushWords(cur);
  return lines;
}

}  // namespace

BOOL TextOutA(HDC h, int x, int y, const char* text, int length) {
  if (!text || length < 0) return FALSE;
  const FontFace face = faceOfDc(h);
  return withDc(h, FALSE, [&](Dc& dc) {
    drawTextLine(dc, face, x, y, text, length);
    return TRUE;
  });
}

int DrawTextA(HDC h, const char* text, int length, RECT* rect, UINT format) {
  if (!text || !rect) return 0;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const int width = rect->right - rect->left;
  const FontFace face = faceOfDc(h);
  const int lineHeight = fontLineHeight(face);
  const auto lines = layoutLines(text, length, format, width, face);
  const int total = static_cast<int>(lines.size()) * lineHeight;
  // Measuring needs no DC: the rectangle is widened to the widest line and made tall enough for
  // every line, and the total height is returned.
  if (format & DT_CALCRECT) {
    int maxW = 0;
    for (auto& l : lines) maxW = std::max(maxW, fontTextWidth(l.c_str(), static_cast<int>(l.size()), face));
    rect->right = rect->left + maxW;
    rect->bottom = rect->top + total;
    return total;
  }
  return withDc(h, 0, [&](Dc& dc) {
    // Drawing is clipped to the intersection of the DC's clip and the rectangle, then the DC's
    // clip is put back.
    const RECT savedClip = dc.st.clip;
    RECT c;
    if (!IntersectRect(&c, &dc.st.clip, rect)) SetRectEmpty(&c);
    dc.st.clip = c;
    int y = rect->top;
    // Vertical alignment applies only to single-line text. For example, a rectangle 30 high with a
    // 14-pixel line centres it 8 pixels down.
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
      if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    for (auto& l : lines) {
      const int lw = fontTextWidth(l.c_str(), static_cast<int>(l.size()), face);
      int x = rect->left;
      // DT_RIGHT is tested after DT_CENTER, so it wins when both are set. Centring a 40-pixel line
      // in 100 pixels starts it 30 pixels in.
      if (format & DT_CENTER) x = rect->left + (width - lw) / 2;
      if (format & DT_RIGHT) x = rect->right - lw;
      drawTextLine(dc, face, x, y, l.c_str(), static_cast<int>(l.size()));
      y += lineHeight;
    }
    dc.st.clip = savedClip;
    return total;
  });
}

BOOL GetTextExtentPoint32A(HDC h, const char* text, int length, SIZE* out) {
  if (!text || !out || length < 0) return FALSE;
  const FontFace face = faceOfDc(h);
  // The width is the sum of the glyph advances; the height is the face's whole line.
  out->cx = fontTextWidth(text, length, face);
  out->cy = fontLineHeight(face);
  return TRUE;
}

BOOL GetTextMetricsA(HDC h, TEXTMETRICA* out) {
  if (!out) return FALSE;
  const FontFace face = faceOfDc(h);
  *out = TEXTMETRICA{};
  out->tmHeight = fontLineHeight(face);
  out->tmAscent = fontLineAscent(face);
  out->tmDescent = fontLineHeight(face) - fontLineAscent(face);
  // The widths of 'x' and 'W' stand for the average and maximum character widths; every field not
  // set here is zero.
  out->tmAveCharWidth = fontTextWidth("x", 1, face);
  out->tmMaxCharWidth = fontTextWidth("W", 1, face);
  return TRUE;
}

// ---- Rectangles ----

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
// The right and bottom edges are exclusive throughout, so a rectangle of zero or negative width or
// height counts as empty.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  // The result is computed before anything is written, so out may be the same as a or b, as
  // IntersectClipRect relies on; an empty result zeroes out.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  // An empty input is ignored rather than stretching the union toward its corner.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL CopyRect(RECT* out, const RECT* in) {
  if (!out || !in) return FALSE;
  *out = *in;
  return TRUE;
}

}  // namespace Vantrel::win
