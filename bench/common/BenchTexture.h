#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vxbench {

// Aerial-like texture: smooth shading, fine periodic structure, edges and
// noise, with correlated colour bands (8-bit RGB, one plane per band). The
// wavelet benchmarks code the same pixels.
inline std::vector<std::vector<int32_t>> texture(int n) {
  std::vector<std::vector<int32_t>> px(3, std::vector<int32_t>(size_t(n) * n));
  uint32_t rng = 12345;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      rng = rng * 1664525u + 1013904223u;
      const double noise = double((rng >> 24) % 13) - 6.0;
      double base = 110 + 50 * std::sin(x / 97.0 + y / 131.0) + 25 * std::sin(x * 0.21) * std::cos(y * 0.17);
      if (((x / 300) + (y / 220)) % 3 == 0) base += 40;  // fields
      if ((x + 2 * y) % 611 < 6) base = 230;             // roads
      const double vals[3] = {base + noise + 12 * std::sin(y / 40.0), base * 0.9 + noise + 10,
                              base * 0.7 + noise + 8 * std::cos(x / 55.0)};
      for (int b = 0; b < 3; ++b)
        px[size_t(b)][size_t(y) * n + x] = int32_t(std::lround(std::fmin(255.0, std::fmax(0.0, vals[b]))));
    }
  return px;
}

}  // namespace vxbench
