#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Prefix varint of the planeset layouts: R flag bits at the top of the
// first byte, then a continuation bit and the value's low 7 - R bits; every
// further byte carries 7 value bits and a continuation bit, at most 8 bytes
// in all. The 4-byte form ends with a fourth byte of 8 plain value bits.
struct RZ3Varint {
  static constexpr int kMaxBytes = 8;

  uint8_t flagBits = 0;
  uint8_t bytes[kMaxBytes] = {};
  uint8_t count = 0;
  uint64_t value = 0;
};

// Encodes value in the 8-byte form after the flags (right-aligned, flagBits
// wide). False when the value does not fit in 8 bytes.
bool encodeVarint(uint64_t value, uint8_t flagBits, uint8_t flags, RZ3Varint& out);
// Writes the bytes; the stream's last error (or 1) on a short write.
VXStatus writeVarint(VXIOStreamInf& stream, const RZ3Varint& v);

// Decodes from memory. 0 on success; 2010 for a ninth byte in the 8-byte
// form; 2001 when the bytes run out first. flags receives the top flagBits
// bits of the first byte.
VXStatus decodeVarint(const uint8_t* p, size_t available, uint8_t flagBits, bool fourByteForm, uint8_t& flags,
                      uint64_t& value, size_t& used);

}  // namespace Vantrel
