#pragma once

#include <cstdint>

namespace Vantrel {

// What a quantisation step finer than the least that fits does to the
// coefficients that do not fit a block's 16-bit codes.
enum class RZ2Overflow {
  kClamp,   // each takes the largest code of its sign
  kRefuse,  // the step is refused
};

// The inverse of RZ2Dequantizer: the integer a block codes for a
// coefficient v already scaled by its gain over the step,
// i = sign(v) floor(|v| + 0.44) (the dead zone the dequantizer adds back),
// held within the 16 bits a block codes a value in.
struct RZ2Quantizer {
  // The largest |i| a block's code holds.
  static constexpr double kLargestCode = 32767.0;
  // The least step at which a coefficient of magnitude peak (its gain
  // applied) quantises within kLargestCode.
  static double leastStep(double peak);
  // The step to code with: the one asked, or, when it is 0 or less, the
  // least whole step of at least 1 that fits. 0 when the step asked is
  // finer than least and overflow refuses it.
  static double chooseStep(double asked, double least, RZ2Overflow overflow);
  // i for v, its magnitude clamped to kLargestCode.
  static int32_t quantize(double v);
};

}  // namespace Vantrel
