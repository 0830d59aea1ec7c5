#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

// Big-endian integers over a borrowed stream (never opened, closed or
// deleted here). Every operation answers true only when exactly the
// requested bytes moved; after a short read the value is not to be used.
class VXIOBigEndian {
 public:
  explicit VXIOBigEndian(VXIOStreamInf* stream) : m_stream(stream) {}

  bool readU16(uint16_t& value);
  bool readU32(uint32_t& value);
  bool readU64(uint64_t& value);
  // n values in one read (a short read leaves the array partly filled),
  // each swapped in place. The byte count is formed in 64 bits; arrays of
  // more than 4 GiB are read in several pieces.
  bool readU32Array(uint32_t* values, uint32_t n);
  bool readBytes(void* buffer, uint32_t n);
  bool writeU8(uint8_t value);
  bool writeU16(uint16_t value);
  bool writeU32(uint32_t value);
  // The stream's position; false when it is negative.
  bool tell(int64_t& position);

  VXIOStreamInf* stream() const { return m_stream; }

 private:
  VXIOStreamInf* m_stream;
};

}  // namespace Vantrel
