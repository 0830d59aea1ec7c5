#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

class VXIImage;

// Small arithmetic of the image model. A namespace so that other headers of
// the model can add their helpers to it (the scene buffer adds
// roundUpToMultiple).
namespace VXIImageUtils {

// w = ceil(width x mag), h = ceil(height x mag); 50115 when either product
// exceeds 2147483647 (width tested first), outputs then untouched.
VXStatus getDimsAtMag(uint32_t width, uint32_t height, double magnification, uint32_t& w,
                      uint32_t& h) noexcept;

// Colour bands (0xFF counts as 1) plus 1 with an alpha flag.
uint8_t getColorSpaceNumBands(VXIColorSpace colorSpace) noexcept;
// Bytes of one sample; 0 for an unknown code.
uint8_t getDataTypeSize(VXIDataType dataType) noexcept;
bool isIntegralDataType(VXIDataType dataType) noexcept;
bool isSignedDataType(VXIDataType dataType) noexcept;
// Whether a sample of the type can hold the value as it is: an integer
// type a whole number within its range (not -9999 or 300 in 8-bit unsigned
// samples, not NaN), float32 any value of its range (NaN and infinities
// too), float64 any. The one rule by which a no-data value is kept or
// dropped: a value stored wrapped into the range would stand for another
// sample value, and every real pixel of that value would read as no data.
bool sampleHolds(VXIDataType dataType, double value) noexcept;
// The samples of a type in words: "8-bit unsigned", "16-bit signed",
// "32-bit floating-point"; "unknown" for another code.
const char* sampleWords(VXIDataType dataType) noexcept;

// 2^-level, and floor(-log2(mag) + 0.5).
double levelToMag(int level) noexcept;
int magToLevel(double magnification) noexcept;
// 2^-floor(-log2(mag) + offset): offset 0 the smallest power of two not
// below mag, 1 half of that, 0.5 the nearest on a log scale.
double snapMagToPowerOfTwo(double magnification, double offset) noexcept;
// The same, clamped to the image's magnification range.
double snapMagToImage(double magnification, const VXIImage& image, double offset);

// window = max - min + 1, level = (min + max) / 2, and back.
void rangeToWindowLevel(double min, double max, double& window, double& level) noexcept;
void windowLevelToRange(double window, double level, double& min, double& max) noexcept;

// True for a positive power of two (also below 1); false for 0, negatives,
// NaN and non-powers. Magnifications that are not powers of two are refused
// by stages that cannot resample.
bool isPowerOfTwoMag(double magnification) noexcept;

// A sample's range as the model sees it: an integer type's whole range, 0
// to 1 for the floating types.
template <class T>
constexpr T sampleRangeMin() noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return T(0);
  } else {
    return std::numeric_limits<T>::min();
  }
}

template <class T>
constexpr T sampleRangeMax() noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return T(1);
  } else {
    return std::numeric_limits<T>::max();
  }
}

// The one switch from a sample data type to its C++ type: f(T{}) for the
// eight known types, otherwise(). The switch stays outside any per-sample
// loop f runs.
template <class F, class Otherwise>
decltype(auto) withSampleType(VXIDataType dataType, F&& f, Otherwise&& otherwise) {
  switch (dataType) {
    case VXI_DT_UINT8:
      return f(uint8_t{});
    case VXI_DT_SINT8:
      return f(int8_t{});
    case VXI_DT_UINT16:
      return f(uint16_t{});
    case VXI_DT_SINT16:
      return f(int16_t{});
    case VXI_DT_UINT32:
      return f(uint32_t{});
    case VXI_DT_SINT32:
      return f(int32_t{});
    case VXI_DT_FLOAT32:
      return f(float{});
    case VXI_DT_FLOAT64:
      return f(double{});
    default:
      return otherwise();
  }
}

}  // namespace VXIImageUtils
}  // namespace Vantrel
