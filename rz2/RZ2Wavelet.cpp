#include "rz2/RZ2Wavelet.h"

#include <algorithm>

namespace Vantrel {

namespace RZ2Wavelet {

namespace {

// One lifting step over the window rows of one parity: every row p in
// [from, to] of that parity gets sign * k * (row p-1 + row p+1).
template <bool kSubtract>
void liftRows(float* s, int64_t lanes, int64_t from, int64_t to, float k) {
  for (int64_t q = from; q <= to; q += 2) {
    float* row = s + q * lanes;
    const float* up = row - lanes;
    const float* down = row + lanes;
    for (int64_t j = 0; j < lanes; ++j) {
      if constexpr (kSubtract) {
        row[j] -= k * (up[j] + down[j]);
      } else {
        row[j] += k * (up[j] + down[j]);
      }
    }
  }
}

// The same window for one line whose samples lie next to each other: the
// window is filled straight from the two inputs (reflecting only outside the
// signal) and each step runs over every other sample.
void synthesizeContiguousLine(float* out, int64_t a, int64_t b, const Lanes& low, const Lanes& high,
                              int64_t n, std::vector<float>& scratch) {
  const int64_t origin = a - 5;
  const int64_t rows = b - a + 11;
  if (scratch.size() < size_t(rows)) scratch.resize(size_t(rows));
  float* s = scratch.data();
  for (int64_t q = 0; q < rows; ++q) {
    const int64_t p = origin + q;
    const int64_t r = p >= 0 && p < n ? p : reflect(p, n);
    const Lanes& in = (r & 1) == 0 ? low : high;
    if (in.count <= 0) {
      s[q] = 0.0f;
      continue;
    }
    int64_t k = r / 2 - in.start;
    k = k < 0 ? 0 : (k >= in.count ? in.count - 1 : k);
    s[q] = in.data[k * in.posStride];
  }
  auto lift = [&](int64_t from, int64_t to, int64_t parity, float k, bool subtract) {
    int64_t q = from - origin;
    if (((origin + q) & 1) != parity) ++q;
    const int64_t end = to - origin;
    if (subtract) {
      for (; q <= end; q += 2) s[q] -= k * (s[q - 1] + s[q + 1]);
    } else {
      for (; q <= end; q += 2) s[q] += k * (s[q - 1] + s[q + 1]);
    }
  };
  lift(a - 4, b + 4, 0, kLift1, true);
  lift(a - 3, b + 3, 1, kLift2, true);
  lift(a - 2, b + 2, 0, kLift3, false);
  lift(a - 1, b + 1, 1, kLift4, false);
  std::copy(s + 5, s + 5 + (b - a + 1), out);
}

}  // namespace

// The outputs a..b depend on positions a-5 .. b+5 of the extended signal
// through the four steps, each step narrowing the cone by one position on
// each side. The window holds exactly those positions, filled by
// reflection, and each lifted value is computed from the same operands as in
// the whole-signal lifting (the reflection maps a neighbour pair onto the
// same pair, and a + b == b + a exactly), so a window gives bit-identical
// results to the whole line.
void synthesizeLanes(float* out, ptrdiff_t outPosStride, ptrdiff_t outLaneStride, int64_t a, int64_t b,
                     const Lanes& low, const Lanes& high, int64_t lowLength, int64_t highLength,
                     int64_t lanes, std::vector<float>& scratch) {
  if (b < a || lanes <= 0) return;
  const int64_t n = lowLength + highLength;
  if (n <= 1) {
    // A single sample passes through.
    for (int64_t p = a; p <= b; ++p)
      for (int64_t l = 0; l < lanes; ++l)
        out[(p - a) * outPosStride + l * outLaneStride] = low.count > 0 ? low.data[l * low.laneStride] : 0.0f;
    return;
  }
  if (lanes == 1 && outPosStride == 1) {
    synthesizeContiguousLine(out, a, b, low, high, n, scratch);
    return;
  }
  const int64_t origin = a - 5;
  const int64_t rows = b - a + 11;
  if (scratch.size() < size_t(rows * lanes)) scratch.resize(size_t(rows * lanes));
  float* s = scratch.data();
  for (int64_t q = 0; q < rows; ++q) {
    const int64_t r = reflect(origin + q, n);
    const Lanes& in = (r & 1) == 0 ? low : high;
    float* row = s + q * lanes;
    if (in.count <= 0) {
      std::fill(row, row + lanes, 0.0f);
      continue;
    }
    const int64_t k = std::clamp<int64_t>(r / 2 - in.start, 0, in.count - 1);
    const float* src = in.data + k * in.posStride;
    if (in.laneStride == 1) {
      std::copy(src, src + lanes, row);
    } else {
      for (int64_t l = 0; l < lanes; ++l) row[l] = src[l * in.laneStride];
    }
  }
  // Window row q holds position origin + q; its parity is that of the
  // position.
  auto firstOf = [&](int64_t from, int64_t parity) {
    int64_t q = from - origin;
    if (((origin + q) & 1) != parity) ++q;
    return q;
  };
  const int64_t even = 0, odd = 1;
  liftRows<true>(s, lanes, firstOf(a - 4, even), b + 4 - origin, kLift1);
  liftRows<true>(s, lanes, firstOf(a - 3, odd), b + 3 - origin, kLift2);
  liftRows<false>(s, lanes, firstOf(a - 2, even), b + 2 - origin, kLift3);
  liftRows<false>(s, lanes, firstOf(a - 1, odd), b + 1 - origin, kLift4);
  for (int64_t p = a; p <= b; ++p) {
    const float* row = s + (p - origin) * lanes;
    float* o = out + (p - a) * outPosStride;
    if (outLaneStride == 1) {
      std::copy(row, row + lanes, o);
    } else {
      for (int64_t l = 0; l < lanes; ++l) o[l * outLaneStride] = row[l];
    }
  }
}

void cdf97SynthesizeLine(float* out, int64_t a, int64_t b, const float* low, const float* high,
                         ptrdiff_t stride, int64_t lowLength, int64_t highLength) {
  const int64_t lowStart = std::max<int64_t>(0, firstLow(a));
  const int64_t highStart = std::max<int64_t>(0, firstHigh(a));
  const int64_t end = (b + 3) / 2;
  const Lanes lo{low, stride, 1, lowStart, std::max<int64_t>(0, std::min(end, lowLength - 1) - lowStart + 1)};
  const Lanes hi{high, stride, 1, highStart,
                 std::max<int64_t>(0, std::min(end, highLength - 1) - highStart + 1)};
  std::vector<float> scratch;
  synthesizeLanes(out, stride, 1, a, b, lo, hi, lowLength, highLength, 1, scratch);
}

void cdf97SynthesizeWholeLine(float* out, const float* low, const float* high, int64_t lowLength,
                              int64_t highLength) {
  const int64_t n = lowLength + highLength;
  if (n <= 0) return;
  for (int64_t k = 0; k < lowLength; ++k) out[2 * k] = low[k];
  for (int64_t k = 0; k < highLength; ++k) out[2 * k + 1] = high[k];
  if (n == 1) return;
  auto at = [&](int64_t p) { return out[reflect(p, n)]; };
  for (int64_t p = 0; p < n; p += 2) out[p] -= kLift1 * (at(p - 1) + at(p + 1));
  for (int64_t p = 1; p < n; p += 2) out[p] -= kLift2 * (at(p - 1) + at(p + 1));
  for (int64_t p = 0; p < n; p += 2) out[p] += kLift3 * (at(p - 1) + at(p + 1));
  for (int64_t p = 1; p < n; p += 2) out[p] += kLift4 * (at(p - 1) + at(p + 1));
}

}  // namespace RZ2Wavelet

}  // namespace Vantrel
