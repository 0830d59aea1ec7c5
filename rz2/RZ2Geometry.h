#pragma once

#include <algorithm>
#include <cstdint>

namespace Vantrel {

// An inclusive rectangle of coefficients or pixels. Coordinates are 64-bit
// so that level arithmetic on sizes from a file can never wrap; the empty
// rectangle is (0, 1, -1, 0), as the format's records write it.
struct RZ2Rect {
  int64_t x0 = 0, y0 = 1, x1 = -1, y1 = 0;

  constexpr RZ2Rect() = default;
  constexpr RZ2Rect(int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1)
      : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

  constexpr bool empty() const { return x1 < x0 || y1 < y0; }
  constexpr int64_t width() const { return empty() ? 0 : x1 - x0 + 1; }
  constexpr int64_t height() const { return empty() ? 0 : y1 - y0 + 1; }
  constexpr bool contains(const RZ2Rect& r) const {
    return !r.empty() && r.x0 >= x0 && r.y0 >= y0 && r.x1 <= x1 && r.y1 <= y1;
  }
  constexpr RZ2Rect intersect(const RZ2Rect& r) const {
    RZ2Rect out(std::max(x0, r.x0), std::max(y0, r.y0), std::min(x1, r.x1), std::min(y1, r.y1));
    return out.empty() ? RZ2Rect() : out;
  }
  constexpr bool operator==(const RZ2Rect&) const = default;
};

namespace RZ2Geometry {

// Arithmetic shift by any count: shifts of 63 and more give the sign (a
// level count from a file may reach 127).
constexpr int64_t shiftRight(int64_t v, int64_t n) { return n >= 63 ? (v < 0 ? -1 : 0) : v >> n; }
// v * 2^n; callers keep n small (magnifications stop at 2^20).
constexpr int64_t shiftLeft(int64_t v, int64_t n) { return v * (int64_t{1} << std::min<int64_t>(n, 62)); }

// Size of the low-pass image after `level` halvings that round up;
// negative levels double it.
constexpr int64_t lowSizeAtLevel(int64_t size, int64_t level) {
  if (level < 0) return shiftLeft(size, -level);
  if (level >= 63) return size > 0 ? 1 : 0;
  return size <= 0 ? 0 : ((size - 1) >> level) + 1;
}

// Subband j of a pyramid of `levels`: its decomposition level and kind
// (0 low-pass, 1 high in x, 2 high in y, 3 high in both).
constexpr int64_t subbandLevel(int64_t j, int64_t levels) { return j == 0 ? levels : levels - (j - 1) / 3; }
constexpr int subbandKind(int64_t j) { return j == 0 ? 0 : int((j - 1) % 3) + 1; }

// Width and height of subband j of an image of width x height.
inline void subbandSize(int64_t j, int64_t levels, int64_t width, int64_t height, int64_t& w, int64_t& h) {
  const int64_t level = subbandLevel(j, levels);
  const int kind = subbandKind(j);
  if (kind == 0) {
    w = lowSizeAtLevel(width, level);
    h = lowSizeAtLevel(height, level);
    return;
  }
  const int64_t pw = lowSizeAtLevel(width, level - 1), ph = lowSizeAtLevel(height, level - 1);
  const bool highX = kind == 1 || kind == 3, highY = kind == 2 || kind == 3;
  w = highX ? pw / 2 : (pw + 1) / 2;
  h = highY ? ph / 2 : (ph + 1) / 2;
}

}  // namespace RZ2Geometry

}  // namespace Vantrel
