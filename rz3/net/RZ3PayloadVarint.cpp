/*
 * Encodes a value after flag bits in the first byte, with a continuation bit on each byte but the
 * last, and predicts the encoded length without encoding. For example, with prefixBits 2 the first
 * byte holds 5 value bits; the value 100 encodes as the low bits 4 plus the continuation bit 0x20,
 * followed by one byte holding 3.
 */
#include "rz3/net/RZ3PayloadVarint.h"

namespace Vantrel {

bool RZ3PayloadVarint::encode(uint64_t value, uint32_t prefixBits, uint8_t flags) {
  size = 0;
  const uint32_t lowBits = 7 - prefixBits;
  const uint8_t continuation = static_cast<uint8_t>(1u << lowBits);
  uint8_t first = static_cast<uint8_t>(flags | (value & (continuation - 1u)));
  uint64_t rest = value >> lowBits;
  if (rest != 0) first |= continuation;
  bytes[size++] = first;
  while (rest != 0) {
    // Values needing more than eight bytes are refused; size is reset so no partial encoding is
    // left.
    if (size == kMaxBytes) {
      size = 0;
      return false;
    }
    uint8_t b = static_cast<uint8_t>(rest & 0x7Fu);
    rest >>= 7;
    if (rest != 0) b |= 0x80u;
    bytes[size++] = b;
  }
  return true;
}

uint32_t RZ3PayloadVarint::byteCount(uint64_t value, uint32_t prefixBits) {
  uint32_t n = 1;
  uint64_t rest = value >> (7 - prefixBits);
  while (rest != 0) {
    ++n;
    rest >>= 7;
  }
  // Anything over eight bytes is reported as 9, matching the header's "does not fit" rule.
  return n > kMaxBytes ? kMaxBytes + 1 : n;
}

}  // namespace Vantrel
