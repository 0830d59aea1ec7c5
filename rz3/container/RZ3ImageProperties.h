#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// Georeference and special pixels of an image, the body of a kind-3
// metadata block: a flag byte (bit 0 six doubles, bit 1 a 32-bit value,
// bit 2 a no-data pixel, bit 3 a background pixel), then those parts.
class RZ3ImageProperties {
 public:
  static constexpr uint8_t kHasGeo = 0x01;
  static constexpr uint8_t kHasExtra = 0x02;
  static constexpr uint8_t kHasNoData = 0x04;
  static constexpr uint8_t kHasBackground = 0x08;

  RZ3ImageProperties() = default;

  VXStatus read(VXIOStreamInf& stream, uint32_t colorCode);
  // The same stream form (pixels of sample types 5-8 only).
  VXStatus write(VXIOStreamInf& stream) const;

  bool hasGeo = false;
  double upperLeftX = 0, upperLeftY = 0, geoValue3 = 0, geoValue4 = 0, xResolution = 0, yResolution = 0;
  std::unique_ptr<VXIPixel> noDataPixel;
  std::unique_ptr<VXIPixel> backgroundPixel;
  bool hasExtraValue = false;
  uint32_t extraValue = 0;
};

}  // namespace Vantrel
