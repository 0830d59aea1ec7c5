#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel {

// Inverse 9/7 lifting of the RZ2 decoder, in single precision and without a
// scaling step (the subband gains carry it). A signal of N = low + high
// samples has its low samples at even and its high samples at odd
// positions and is extended by whole-sample symmetry at both ends.
namespace RZ2Wavelet {

inline constexpr float kLift1 = 0.44350684f;
inline constexpr float kLift2 = 0.88291109f;
inline constexpr float kLift3 = 0.052980117f;
inline constexpr float kLift4 = 1.5861344f;

// First low and high sample that outputs a..b read (before clamping to 0).
inline int64_t firstLow(int64_t a) { return a >= 3 ? (a - 2) / 2 : -((3 - a) / 2); }
inline int64_t firstHigh(int64_t a) { return a >= 5 ? (a - 4) / 2 : -((5 - a) / 2); }

// Outputs a..b of a line. low and high point at the samples at the start
// indices max(0, ceil((a - 3) / 2)) and max(0, ceil((a - 5) / 2)); samples
// are `stride` floats apart in the inputs and the output.
void cdf97SynthesizeLine(float* out, int64_t a, int64_t b, const float* low, const float* high,
                         ptrdiff_t stride, int64_t lowLength, int64_t highLength);

// The same for `lanes` lines at once (columns of a plane, or rows): sample
// k of lane l of an input sits at base + k * posStride + l * laneStride.
// lowStart/highStart are the indices of the first samples given and
// lowCount/highCount how many there are. scratch is reused between calls.
struct Lanes {
  const float* data;
  ptrdiff_t posStride;
  ptrdiff_t laneStride;
  int64_t start;
  int64_t count;
};
void synthesizeLanes(float* out, ptrdiff_t outPosStride, ptrdiff_t outLaneStride, int64_t a, int64_t b,
                     const Lanes& low, const Lanes& high, int64_t lowLength, int64_t highLength,
                     int64_t lanes, std::vector<float>& scratch);

// The plain whole-line form: all N outputs from all samples, lifting the
// whole signal step by step with reflected neighbours.
void cdf97SynthesizeWholeLine(float* out, const float* low, const float* high, int64_t lowLength,
                              int64_t highLength);

// Position p reflected into 0..n-1 (whole-sample symmetry, any distance).
inline int64_t reflect(int64_t p, int64_t n) {
  if (n <= 1) return 0;
  const int64_t period = 2 * (n - 1);
  p %= period;
  if (p < 0) p += period;
  return p < n ? p : period - p;
}

}  // namespace RZ2Wavelet

}  // namespace Vantrel
