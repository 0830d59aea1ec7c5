#pragma once

#include <cstdint>

// The rounding of the reference grid, where coordinates may lie left of or
// above the origin: a resolution's, a band's or a precinct's edge is the
// ceiling (or floor) of a grid position over a power of two or a
// sub-sampling step. Every reader of the codestream's geometry rounds with
// these, so that the reader, the layout and the JPIP windows agree on each
// edge, negative ones too.
namespace Vantrel::j2k {

// ceil(n / d) for d > 0 and any n. C++ division truncates toward zero,
// which is already the ceiling for a negative quotient; nothing here can
// overflow, INT64_MIN and INT64_MAX included.
constexpr int64_t ceilDiv(int64_t n, int64_t d) { return n / d + (n % d > 0 ? 1 : 0); }

// floor(n / 2^s) for any n. A shift of 64 or more leaves the sign alone:
// -1 for a negative n, else 0.
constexpr int64_t floorShift(int64_t n, uint32_t s) { return s >= 64 ? (n < 0 ? -1 : 0) : n >> s; }

// ceil(n / 2^s) for any n: minus the floor of minus n, taken without
// negating n (which INT64_MIN cannot be). A shift of 63 or more gives 1
// for a positive n, else 0 (INT64_MIN over 2^63 is -1).
constexpr int64_t ceilShift(int64_t n, uint32_t s) {
  if (s >= 63) return n > 0 ? 1 : s == 63 && n == INT64_MIN ? -1 : 0;
  const int64_t floor = n >> s;
  return floor + ((n & ((int64_t{1} << s) - 1)) != 0 ? 1 : 0);
}

}  // namespace Vantrel::j2k
