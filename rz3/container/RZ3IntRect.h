#pragma once

#include <cstdint>

namespace Vantrel {

// Rectangle with inclusive corners, in pixels or subband samples of one
// level. The empty rectangle is (0, 1, -1, 0).
struct RZ3IntRect {
  int32_t x0 = 0;
  int32_t y0 = 1;
  int32_t x1 = -1;
  int32_t y1 = 0;

  bool isEmpty() const { return x1 < x0 || y1 < y0; }
  bool operator==(const RZ3IntRect&) const = default;
};

}  // namespace Vantrel
