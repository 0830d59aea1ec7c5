#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rz3/decode/RZ3WrapMath.h"

namespace Vantrel {

// The reversible 5/3 lifting of the codec with its own rounding, plus plain
// whole-array forms of both directions: the forward one is the encoder's,
// the inverse one is the reference that the row-pipelined synthesis (Pipe)
// must match exactly.
namespace RZ3Wavelet53 {

// s / 4 and s / 2 rounded to nearest, ties to even (not the floor forms of
// the JPEG 2000 reversible filter; the results differ).
inline int32_t r4(int32_t s) { return (s >> 2) + (((s >> 2) | s) & (s >> 1) & 1); }
inline int32_t r2(int32_t s) { return (s >> 1) + ((s >> 1) & s & 1); }

// Whole-sample symmetric extension: -i reads i, n - 1 + i reads n - 1 - i.
inline ptrdiff_t mirror(ptrdiff_t i, ptrdiff_t n) {
  if (n == 1) return 0;
  if (i < 0) return -i;
  if (i >= n) return 2 * (n - 1) - i;
  return i;
}

// One-dimensional steps on an interleaved signal of n samples, `step` words
// apart, in place.
void synthesize1D(int32_t* x, size_t n, ptrdiff_t step);
void analyze1D(int32_t* x, size_t n, ptrdiff_t step);

// Dimensions of the subbands of an image with `levels` levels, in the
// codec's numbering (4 * levels + 1 entries).
struct Dims {
  int32_t w, h;
};
std::vector<Dims> subbandDims(int32_t width, int32_t height, unsigned levels);

// All subbands of an image, row-major, one vector per subband.
struct Subbands {
  unsigned levels = 0;
  std::vector<Dims> dims;
  std::vector<std::vector<int32_t>> data;
};

// Forward transform of a w x h image (row-major). The low correction
// subbands (4k - 3) are zero: the low band of every level is carried in
// subband 0 and the synthesis itself, so a reduced-resolution decode gives
// exactly the forward low band.
Subbands analyze(const int32_t* image, int32_t width, int32_t height, unsigned levels);

// Low band of the image after `reduction` analysis levels (the image itself
// for 0): what a decode at that reduction must give.
std::vector<int32_t> lowBand(const int32_t* image, int32_t width, int32_t height, unsigned reduction,
                             Dims* dims);

// Reference synthesis of the whole image at reduction d (0 = full size),
// following the codec's recurrence with the correction subbands.
std::vector<int32_t> synthesize(const Subbands& sb, unsigned reduction, Dims* dims);

}  // namespace RZ3Wavelet53
}  // namespace Vantrel
