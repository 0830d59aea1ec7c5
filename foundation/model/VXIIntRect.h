#pragma once

#include <cstdint>

namespace Vantrel {

// Integer rectangle with inclusive corners: columns x0..x1, rows y0..y1.
// The canonical empty rectangle is (0, 1, -1, 0).
struct VXIIntRect {
  int32_t x0 = 0;
  int32_t y0 = 1;
  int32_t x1 = -1;
  int32_t y1 = 0;

  constexpr VXIIntRect() noexcept = default;
  constexpr VXIIntRect(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) noexcept
      : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}

  // Computed in 64 bits so that extreme corners do not overflow.
  int64_t getWidth() const noexcept { return int64_t{x1} - x0 + 1; }
  int64_t getHeight() const noexcept { return int64_t{y1} - y0 + 1; }
  bool isEmpty() const noexcept { return getWidth() <= 0 || getHeight() <= 0; }

  // In place; becomes (0, 1, -1, 0) when nothing is left.
  void intersect(const VXIIntRect& other) noexcept;
  static VXIIntRect intersection(const VXIIntRect& a, const VXIIntRect& b) noexcept;

  bool operator==(const VXIIntRect& o) const noexcept {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
  bool operator!=(const VXIIntRect& o) const noexcept { return !(*this == o); }
};

}  // namespace Vantrel
