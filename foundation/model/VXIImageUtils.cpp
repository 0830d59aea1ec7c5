/*
 * Implements the image model's small arithmetic: an image's size at a magnification, facts about
 * sample data types, conversion between magnifications and power-of-two levels, and window/level
 * conversion. The functions share no state. The two anonymous helpers keep double-to-integer
 * conversions from wrapping or overflowing, and sampleHolds picks its per-type rule once through
 * withSampleType.
 */
#include "foundation/model/VXIImageUtils.h"

#include <cmath>
#include <limits>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImage.h"

namespace Vantrel {
namespace VXIImageUtils {

namespace {

constexpr double kMaxDimension = 2147483647.0;

// NaN maps to 0 and out-of-range values clamp to the int limits, since casting such doubles to int
// is undefined; e.g. magToLevel(0) computes floor(+inf) and yields INT_MAX.
int saturateToInt(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

uint32_t ceilDimension(double product) noexcept {
  // Only called with product <= kMaxDimension; a negative magnification
  // gives no pixels rather than a wrapped size.
  const double c = std::ceil(product);
  return c > 0.0 ? static_cast<uint32_t>(c) : 0u;
}

}  // namespace

VXStatus getDimsAtMag(uint32_t width, uint32_t height, double magnification, uint32_t& w,
                      uint32_t& h) noexcept {
  // Products are formed in double so a large width cannot wrap; e.g. width 1001 at mag 0.25 gives
  // 250.25, and ceilDimension makes it 251.
  const double pw = static_cast<double>(width) * magnification;
  const double ph = static_cast<double>(height) * magnification;
  // Written as "not <=" so that a NaN magnification is refused too.
  if (!(pw <= kMaxDimension)) return VX_ERR_DIMENSION_OVERFLOW;
  if (!(ph <= kMaxDimension)) return VX_ERR_DIMENSION_OVERFLOW;
  w = ceilDimension(pw);
  h = ceilDimension(ph);
  return VX_OK;
}

uint8_t getColorSpaceNumBands(VXIColorSpace colorSpace) noexcept {
  // Bits 8 to 15 of the colour-space code hold the band count; 0xFF there counts as one band, and
  // a set alpha flag adds one more.
  unsigned bands = (static_cast<uint32_t>(colorSpace) >> 8) & 0xFFu;
  if (bands == 0xFFu) bands = 1;
  if ((colorSpace & VXI_CS_ALPHA_MASK) != 0) ++bands;
  return static_cast<uint8_t>(bands);
}

uint8_t getDataTypeSize(VXIDataType dataType) noexcept {
  switch (dataType) {
    case VXI_DT_UINT8:
    case VXI_DT_SINT8:
      return 1;
    case VXI_DT_UINT16:
    case VXI_DT_SINT16:
      return 2;
    case VXI_DT_UINT32:
    case VXI_DT_SINT32:
    case VXI_DT_FLOAT32:
      return 4;
    case VXI_DT_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

bool isIntegralDataType(VXIDataType dataType) noexcept {
  // Relies on the six integral codes lying between VXI_DT_UINT8 and VXI_DT_SINT32 in the
  // enumeration, with both floating codes outside that span.
  return dataType >= VXI_DT_UINT8 && dataType <= VXI_DT_SINT32;
}

bool isSignedDataType(VXIDataType dataType) noexcept {
  // Both floating types count as signed.
  return dataType == VXI_DT_SINT8 || dataType == VXI_DT_SINT16 || dataType == VXI_DT_SINT32 ||
         dataType == VXI_DT_FLOAT32 || dataType == VXI_DT_FLOAT64;
}

bool sampleHolds(VXIDataType dataType, double value) noexcept {
  return withSampleType(
      dataType,
      [&](auto t) {
        using T = decltype(t);
        if constexpr (std::is_same_v<T, double>) {
          return true;
        } else if constexpr (std::is_same_v<T, float>) {
          // NaN and infinities are representable in float, so only finite values beyond float's
          // largest magnitude are refused; e.g. 1e39 gives false.
          return !std::isfinite(value) || std::fabs(value) <= double(std::numeric_limits<float>::max());
        } else {
          // NaN fails the floor comparison because it equals nothing, and infinities fail the
          // range tests; e.g. 300 for VXI_DT_UINT8 fails against 255.
          return value == std::floor(value) && value >= double(std::numeric_limits<T>::min()) &&
                 value <= double(std::numeric_limits<T>::max());
        }
      },
      [] { return false; });
}

const char* sampleWords(VXIDataType dataType) noexcept {
  switch (dataType) {
    case VXI_DT_UINT8:
      return "8-bit unsigned";
    case VXI_DT_SINT8:
      return "8-bit signed";
    case VXI_DT_UINT16:
      return "16-bit unsigned";
    case VXI_DT_SINT16:
      return "16-bit signed";
    case VXI_DT_UINT32:
      return "32-bit unsigned";
    case VXI_DT_SINT32:
      return "32-bit signed";
    case VXI_DT_FLOAT32:
      return "32-bit floating-point";
    case VXI_DT_FLOAT64:
      return "64-bit floating-point";
    default:
      return "unknown";
  }
}

double levelToMag(int level) noexcept { return std::ldexp(1.0, -level); }

int magToLevel(double magnification) noexcept {
  // E.g. mag 0.3: -log2 is 1.737, plus 0.5 floors to 2, so level 2 (mag 0.25).
  return saturateToInt(std::floor(-std::log2(magnification) + 0.5));
}

double snapMagToPowerOfTwo(double magnification, double offset) noexcept {
  // Zero, negatives, NaN and infinity come back unchanged, since their log2 is undefined or
  // infinite. E.g. mag 0.3 with offset 0 floors 1.737 to 1 and gives 0.5; with offset 1 it gives
  // 0.25.
  if (!(magnification > 0.0) || std::isinf(magnification)) return magnification;
  const double e = std::floor(-std::log2(magnification) + offset);
  return std::ldexp(1.0, -saturateToInt(e));
}

double snapMagToImage(double magnification, const VXIImage& image, double offset) {
  const double snapped = snapMagToPowerOfTwo(magnification, offset);
  const double lo = image.getMinMagnification();
  const double hi = image.getMaxMagnification();
  // Clamping follows snapping, so the result may be a bound that is not a power of two.
  if (snapped < lo) return lo;
  if (snapped > hi) return hi;
  return snapped;
}

void rangeToWindowLevel(double min, double max, double& window, double& level) noexcept {
  // E.g. min 0, max 255 gives window 256, level 127.5; windowLevelToRange turns these back into 0
  // and 255.
  window = max - min + 1.0;
  level = (min + max) * 0.5;
}

void windowLevelToRange(double window, double level, double& min, double& max) noexcept {
  min = (2.0 * level - window + 1.0) * 0.5;
  max = min + window - 1.0;
}

bool isPowerOfTwoMag(double magnification) noexcept { return isPowerOfTwo(magnification); }

}  // namespace VXIImageUtils
}  // namespace Vantrel
