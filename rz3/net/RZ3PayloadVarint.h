#pragma once

#include <cstdint>

namespace Vantrel {

// Prefix varints of the plane-request payload, always in their 8-byte form:
// the first byte carries `prefixBits` flag bits at the top, then a
// continuation bit, then the lowest value bits; every further byte carries
// seven value bits below its continuation bit.
struct RZ3PayloadVarint {
  static constexpr uint32_t kMaxBytes = 8;

  uint8_t bytes[kMaxBytes] = {};
  uint32_t size = 0;

  // Value bits a varint with the given prefix bits can carry.
  static uint32_t capacityBits(uint32_t prefixBits) { return (7 - prefixBits) + 7 * (kMaxBytes - 1); }

  // Encodes value with `flags` (already placed in the top prefixBits bits of
  // a byte). False when the value does not fit in eight bytes.
  bool encode(uint64_t value, uint32_t prefixBits, uint8_t flags);

  // Number of bytes value takes with prefixBits flag bits (9 when it does not
  // fit at all).
  static uint32_t byteCount(uint64_t value, uint32_t prefixBits);
};

}  // namespace Vantrel
