/*
 * Builds and parses the prefix varint. encodeVarint fills an RZ3Varint with flag, value and
 * continuation bits, writeVarint emits its bytes one at a time, and decodeVarint reads the same
 * layout from memory, optionally in the 4-byte form.
 */
#include "rz3/container/RZ3Varint.h"

#include "rz3/container/RZ3Status.h"

namespace Vantrel {

bool encodeVarint(uint64_t value, uint8_t flagBits, uint8_t flags, RZ3Varint& out) {
  // b is the number of value bits in the first byte; e.g. flagBits 2 gives b 5: flags in bits 7-6,
  // continuation in bit 5, value in bits 4-0.
  const int b = 7 - flagBits;
  out = RZ3Varint{};
  out.flagBits = flagBits;
  out.value = value;
  uint8_t first = static_cast<uint8_t>(flagBits ? (flags << (8 - flagBits)) : 0);
  first |= static_cast<uint8_t>(value & ((1u << b) - 1));
  uint64_t rest = value >> b;
  // E.g. value 100 with flagBits 2: the first byte holds 100 & 31 = 4 and rest is 3, so a second
  // byte 0x03 ends it, with count 2.
  if (rest == 0) {
    out.bytes[0] = first;
    out.count = 1;
    return true;
  }
  out.bytes[0] = static_cast<uint8_t>(first | (1u << b));
  int n = 1;
  while (true) {
    if (n >= RZ3Varint::kMaxBytes) return false;
    uint8_t byte = static_cast<uint8_t>(rest & 0x7F);
    rest >>= 7;
    if (rest == 0) {
      out.bytes[n++] = byte;
      break;
    }
    out.bytes[n++] = static_cast<uint8_t>(byte | 0x80);
  }
  out.count = static_cast<uint8_t>(n);
  return true;
}

VXStatus writeVarint(VXIOStreamInf& s, const RZ3Varint& v) {
  for (int i = 0; i < v.count; ++i) {
    if (s.write(&v.bytes[i], 1) != 1) {
      int e = s.lastError();
      return e != 0 ? VXStatus(e) : VX_ERR_FAILURE;
    }
  }
  return VX_OK;
}

VXStatus decodeVarint(const uint8_t* p, size_t available, uint8_t flagBits, bool fourByteForm, uint8_t& flags,
                      uint64_t& value, size_t& used) {
  if (available == 0) return RZ3_ERR_READ;
  const int b = 7 - flagBits;
  const uint8_t first = p[0];
  flags = flagBits ? static_cast<uint8_t>(first >> (8 - flagBits)) : 0;
  uint64_t v = first & ((1u << b) - 1);
  bool more = (first >> b) & 1u;
  int shift = b;
  size_t i = 1;
  while (more) {
    // In the 4-byte form, the fourth byte (index 3) carries 8 plain value bits and always ends the
    // number, whatever its top bit.
    if (fourByteForm && i == 3) {
      if (i >= available) return RZ3_ERR_READ;
      v |= static_cast<uint64_t>(p[i]) << shift;
      ++i;
      break;
    }
    if (i >= RZ3Varint::kMaxBytes) return RZ3_ERR_MISSING;
    if (i >= available) return RZ3_ERR_READ;
    v |= static_cast<uint64_t>(p[i] & 0x7F) << shift;
    more = (p[i] & 0x80) != 0;
    shift += 7;
    ++i;
  }
  value = v;
  used = i;
  return VX_OK;
}

}  // namespace Vantrel
