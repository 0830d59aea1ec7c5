#pragma once

// Pixel storage shared by window surfaces, memory bitmaps and DIB sections,
// with the raster operations GDI needs. Internal to the window system.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win::detail {

// A device value: the palette index of an 8-bit surface, or 0x00RRGGBB for
// 24- and 32-bit ones (the byte order in memory is B, G, R[, X]).
using DeviceValue = uint32_t;

struct Surface {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 32;  // 8, 24 or 32
  size_t stride = 0;      // bytes per row, a multiple of 4
  bool topDown = true;
  uint8_t* bits = nullptr;  // first row in memory
  std::vector<uint8_t> storage;
  std::array<RGBQUAD, 256> palette{};
  int paletteSize = 0;

  // Makes a surface of the given layout, rows padded to 4 bytes, filled with
  // zero. Returns null when the size is out of range or memory runs out.
  static std::shared_ptr<Surface> make(int width, int height, int bitsPerPixel, bool topDown);

  uint8_t* row(int y) const { return bits + static_cast<size_t>(topDown ? y : height - 1 - y) * stride; }
  DeviceValue get(int x, int y) const;
  void set(int x, int y, DeviceValue v);
  COLORREF colourOf(DeviceValue v) const;
  DeviceValue valueOf(COLORREF c) const;
  // 0x00RRGGBB of a pixel.
  uint32_t rgbAt(int x, int y) const;
  void fill(const RECT& r, DeviceValue v);
};

// The largest side we make a bitmap with; larger requests fail cleanly.
constexpr int kMaxSurfaceSide = 1 << 15;

// Applies a binary raster operation (R2_* value) to pen value p over
// destination value d.
inline DeviceValue applyRop2(int rop2, DeviceValue p, DeviceValue d) {
  // Bit (2 * P + D) of (rop2 - 1) is the result for those input bits.
  unsigned code = static_cast<unsigned>(rop2 - 1) & 15u;
  DeviceValue r = 0;
  if (code & 1u) r |= ~p & ~d;
  if (code & 2u) r |= ~p & d;
  if (code & 4u) r |= p & ~d;
  if (code & 8u) r |= p & d;
  return r;
}

// Copies width x height pixels from src (sx, sy) onto dst (dx, dy) with a
// ternary raster operation. The rectangles must already be clipped to both
// surfaces. Returns false for an operation we do not implement.
bool blitClipped(Surface& dst, int dx, int dy, const Surface& src, int sx, int sy, int width, int height,
                 DWORD rop, DeviceValue pattern);

}  // namespace Vantrel::win::detail
