/*
 * Maps gain-scaled wavelet coefficients to 16-bit code integers with a 0.44 dead zone, and chooses
 * the quantisation step that keeps them within range.
 */
#include "rz2/RZ2Quantizer.h"

#include <algorithm>
#include <cmath>

namespace Vantrel {

namespace {

constexpr double kDeadZone = 0.44;
// The largest |v| whose floor(|v| + 0.44) stays within the largest code.
constexpr double kLargestCoefficient = RZ2Quantizer::kLargestCode + 0.5;

}  // namespace

// Divides by 32767.5, the largest magnitude that does not round past the largest code.
double RZ2Quantizer::leastStep(double peak) { return peak / kLargestCoefficient; }

double RZ2Quantizer::chooseStep(double asked, double least, RZ2Overflow overflow) {
  const double step = asked > 0 ? asked : std::max(1.0, std::ceil(least));
  // A zero or negative request takes the least step rounded up to a whole number, at least 1.
  return step < least && overflow == RZ2Overflow::kRefuse ? 0.0 : step;
}

int32_t RZ2Quantizer::quantize(double v) {
  // Magnitudes that would round past 32767 are clamped to it, keeping the sign.
  const double q = std::min(std::floor(std::fabs(v) + kDeadZone), kLargestCode);
  return int32_t(v < 0 ? -q : q);
}

}  // namespace Vantrel
