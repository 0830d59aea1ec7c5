#pragma once

#include <cstdint>

namespace Vantrel {

// Plane-record flag bits the optimizer tests.
inline constexpr uint8_t kRZ3PlaneKnown = 0x80;    // distortion record (length, 16-bit value) known
inline constexpr uint8_t kRZ3PlanePresent = 0x40;  // data bytes present
inline constexpr uint8_t kRZ3PlaneKnownOrPresent = kRZ3PlaneKnown | kRZ3PlanePresent;

}  // namespace Vantrel
