/*
 * Stores 8-, 24- and 32-bit pixels in one zeroed byte buffer with rows padded to 4 bytes, and
 * implements the pixel reads and writes, colour conversions, fills and block transfers done on it.
 * Every access goes through row(), which maps a top-first row to its memory row by the topDown
 * flag. Device values are palette indices on 8-bit surfaces and 0x00RRGGBB otherwise; colourOf and
 * valueOf convert them to and from COLORREF. blitClipped picks a raw row copy when layouts match,
 * a per-row conversion for 8- or 24-bit sources onto 32-bit targets, and a per-pixel combine
 * otherwise, and expects both rectangles already clipped.
 */
#include "platform/ui/VXWinSurface.h"

#include <cstring>
#include <new>

namespace Vantrel::win::detail {

std::shared_ptr<Surface> Surface::make(int width, int height, int bitsPerPixel, bool topDown) {
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  s->bitsPerPixel = bitsPerPixel;
  // Rounds each row up to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, plus 3 is 18,
  // masked to 16; width 3 at 24 bits stays at 12.
  s->stride = (static_cast<size_t>(width) * (bitsPerPixel / 8) + 3) & ~size_t{3};
  s->topDown = topDown;
  try {
    // A failed allocation returns null rather than throwing to the caller.
    s->storage.assign(s->stride * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // bits points into storage, so it is taken only after storage is sized and must be reset if
  // storage is ever resized.
  s->bits = s->storage.data();
  return s;
}

DeviceValue Surface::get(int x, int y) const {
  const uint8_t* p = row(y);
  switch (bitsPerPixel) {
    case 8:
      return p[x];
    case 24:
      p += x * 3;
      // Memory holds B, G, R, so the bytes 0x10, 0x20, 0x30 read back as 0x302010.
      return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    default:
      p += x * 4;
      // The fourth byte of a 32-bit pixel is skipped, so reads never carry it into the value.
      return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
  }
}

void Surface::set(int x, int y, DeviceValue v) {
  uint8_t* p = row(y);
  switch (bitsPerPixel) {
    case 8:
      p[x] = static_cast<uint8_t>(v);
      return;
    case 24:
      p += x * 3;
      break;
    default:
      p += x * 4;
      // The fourth byte is always written as zero, whatever v holds above bit 23.
      p[3] = 0;
      break;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

COLORREF Surface::colourOf(DeviceValue v) const {
  if (bitsPerPixel == 8) {
    // Only the low byte indexes the palette, so any value stays within the 256 entries.
    const RGBQUAD& q = palette[v & 0xFF];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

DeviceValue Surface::valueOf(COLORREF c) const {
  if (bitsPerPixel != 8) return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  // The nearest palette entry, first one on a tie.
  int best = 0;
  // -1 marks that no entry has been measured yet. Example: RGB(250, 0, 0) against black at index 0
  // and (255, 0, 0) at index 1 gives distances 62500 and 25, so index 1.
  long bestDist = -1;
  // With no palette size recorded, all 256 entries are searched.
  const int n = paletteSize > 0 ? paletteSize : 256;
  for (int i = 0; i < n; ++i) {
    long dr = palette[i].rgbRed - GetRValue(c);
    long dg = palette[i].rgbGreen - GetGValue(c);
    long db = palette[i].rgbBlue - GetBValue(c);
    long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return static_cast<DeviceValue>(best);
}

uint32_t Surface::rgbAt(int x, int y) const {
  DeviceValue v = get(x, y);
  if (bitsPerPixel == 8) {
    const RGBQUAD& q = palette[v & 0xFF];
    return (static_cast<uint32_t>(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue;
  }
  return v & 0xFFFFFF;
}

void Surface::fill(const RECT& r, DeviceValue v) {
  for (int y = r.top; y < r.bottom; ++y) {
    // 32-bit rows are written a whole pixel at a time with the top byte masked off; a rectangle
    // with left >= right or top >= bottom writes nothing.
    if (bitsPerPixel == 32) {
      auto* p = reinterpret_cast<uint32_t*>(row(y)) + r.left;
      for (int x = r.left; x < r.right; ++x) *p++ = v & 0xFFFFFF;
    } else {
      for (int x = r.left; x < r.right; ++x) set(x, y, v);
    }
  }
}

namespace {

// The ternary operations we implement, over source S, destination D and
// pattern P.
enum class Op { kCopy, kOr, kAnd, kXor, kInvertDst, kBlack, kWhite, kPattern };

// Maps the eight supported ternary codes; any other code makes blitClipped return false before it
// touches a pixel.
bool opOf(DWORD rop, Op* op) {
  switch (rop) {
    case SRCCOPY:
      *op = Op::kCopy;
      return true;
    case SRCPAINT:
      *op = Op::kOr;
      return true;
    case SRCAND:
      *op = Op::kAnd;
      return true;
    case SRCINVERT:
      *op = Op::kXor;
      return true;
    case DSTINVERT:
      *op = Op::kInvertDst;
      return true;
    case BLACKNESS:
      *op = Op::kBlack;
      return true;
    case WHITENESS:
      *op = Op::kWhite;
      return true;
    case PATCOPY:
      *op = Op::kPattern;
      return true;
    default:
      return false;
  }
}

inline DeviceValue combine(Op op, DeviceValue s, DeviceValue d, DeviceValue p, DeviceValue white) {
  switch (op) {
    case Op::kCopy:
      return s;
    case Op::kOr:
      return s | d;
    case Op::kAnd:
      return s & d;
    case Op::kXor:
      return s ^ d;
    case Op::kInvertDst:
      // Inversion is masked to the destination's range, so index 3 on an 8-bit surface becomes
      // 252.
      return ~d & white;
    case Op::kBlack:
      return 0;
    case Op::kWhite:
      return white;
    case Op::kPattern:
      return p;
  }
  return s;
}

}  // namespace

bool blitClipped(Surface& dst, int dx, int dy, const Surface& src, int sx, int sy, int width, int height,
                 DWORD rop, DeviceValue pattern) {
  Op op;
  // The code is checked before the size, so an unsupported operation fails even on an empty
  // rectangle.
  if (!opOf(rop, &op)) return false;
  if (width <= 0 || height <= 0) return true;
  // The all-ones value of the destination; every combined result is masked to it so it stays a
  // valid device value.
  const DeviceValue white = dst.bitsPerPixel == 8 ? 0xFF : 0xFFFFFF;
  const bool sameLayout =
      dst.bitsPerPixel == src.bitsPerPixel && (dst.bitsPerPixel != 8 || dst.palette == src.palette);
  if (op == Op::kCopy && sameLayout) {
    const size_t bytes = static_cast<size_t>(width) * (dst.bitsPerPixel / 8);
    const size_t off = static_cast<size_t>(dx) * (dst.bitsPerPixel / 8);
    const size_t soff = static_cast<size_t>(sx) * (src.bitsPerPixel / 8);
    // memmove: source and destination may be the same surface.
    if (&dst == &src && dy > sy) {
      // When copying within one surface to a lower row, rows go last to first so each source row
      // is read before a write reaches it.
      for (int y = height - 1; y >= 0; --y)
        std::memmove(dst.row(dy + y) + off, src.row(sy + y) + soff, bytes);
    } else {
      for (int y = 0; y < height; ++y) std::memmove(dst.row(dy + y) + off, src.row(sy + y) + soff, bytes);
    }
    return true;
  }
  if (op == Op::kCopy && dst.bitsPerPixel == 32 && src.bitsPerPixel != 32) {
    // The paint path: a 24-bit or palette DIB onto a window or memory bitmap.
    uint32_t lut[256];
    if (src.bitsPerPixel == 8) {
      // The palette is converted once so that each source pixel costs one table lookup.
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = src.palette[i];
        lut[i] = (static_cast<uint32_t>(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue;
      }
    }
    for (int y = 0; y < height; ++y) {
      auto* d = reinterpret_cast<uint32_t*>(dst.row(dy + y)) + dx;
      const uint8_t* s = src.row(sy + y);
      if (src.bitsPerPixel == 8) {
        s += sx;
        for (int x = 0; x < width; ++x) d[x] = lut[s[x]];
      } else {
        s += static_cast<size_t>(sx) * 3;
        for (int x = 0; x < width; ++x, s += 3)
          d[x] = s[0] | (s[1] << 8) | (static_cast<uint32_t>(s[2]) << 16);
      }
    }
    return true;
  }
  // Different palettes meet through colours; equal layouts combine values.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unequal layouts pass through COLORREF and valueOf, so an 8-bit destination gets its
      // nearest palette index.
      DeviceValue s =
          sameLayout ? src.get(sx + x, sy + y) : dst.valueOf(src.colourOf(src.get(sx + x, sy + y)));
      DeviceValue d = dst.get(dx + x, dy + y);
      dst.set(dx + x, dy + y, combine(op, s, d, pattern, white) & white);
    }
  }
  return true;
}

}  // namespace Vantrel::win::detail
