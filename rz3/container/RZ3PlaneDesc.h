#pragma once

#include <cstdint>

namespace Vantrel {

// Key of one stored bit-plane: subblock index within its subband, band,
// subband and plane (0-31). Any field at its "none" value means exhausted.
struct RZ3PlaneDesc {
  static constexpr int32_t kNoIndex = -1;
  static constexpr uint16_t kNoBand = 0xFFFF;
  static constexpr uint8_t kNoSubband = 0xFF;
  static constexpr uint8_t kNoPlane = 0xFF;

  int32_t index = kNoIndex;
  uint16_t band = kNoBand;
  uint8_t subband = kNoSubband;
  uint8_t plane = kNoPlane;

  static RZ3PlaneDesc none() { return RZ3PlaneDesc{}; }
  bool isExhausted() const {
    return index == kNoIndex || band == kNoBand || subband == kNoSubband || plane == kNoPlane;
  }
  bool sameSubblock(const RZ3PlaneDesc& o) const { return index == o.index && subband == o.subband; }
  bool operator==(const RZ3PlaneDesc&) const = default;
};

}  // namespace Vantrel
