/*
 * Reads and writes big-endian integers on a borrowed VXIOStreamInf, one byte array per call. Each
 * value is put together from its bytes, or split into them, with the first byte the most
 * significant. Every call reports true only when the stream moved exactly the requested number of
 * bytes.
 */
#include "foundation/base/VXIOBigEndian.h"

namespace Vantrel {

bool VXIOBigEndian::readU16(uint16_t& value) {
  uint8_t b[2];
  bool ok = m_stream->read(b, 2) == 2;
  value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return ok;
}

bool VXIOBigEndian::readU32(uint32_t& value) {
  uint8_t b[4] = {0, 0, 0, 0};
  bool ok = m_stream->read(b, 4) == 4;
  // For example, the bytes 12 34 56 78 give 0x12345678.
  value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return ok;
}

bool VXIOBigEndian::readU64(uint64_t& value) {
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool ok = m_stream->read(b, 8) == 8;
  uint64_t v = 0;
  // Each byte is shifted in from the right, so the first byte read ends up the most significant.
  for (uint8_t byte : b) v = (v << 8) | byte;
  value = v;
  return ok;
}

bool VXIOBigEndian::readU32Array(uint32_t* values, uint32_t n) {
  uint64_t bytes = uint64_t{n} * 4;
  uint8_t* out = reinterpret_cast<uint8_t*>(values);
  bool ok = true;
  // The stream moves at most 4 GiB - 1 per call.
  constexpr uint64_t kPiece = uint64_t{1} << 30;
  for (uint64_t done = 0; done < bytes && ok;) {
    uint32_t want = static_cast<uint32_t>(bytes - done < kPiece ? bytes - done : kPiece);
    ok = m_stream->read(out + done, want) == want;
    done += want;
  }
  // The four bytes of each value are reversed in place. This runs over all n values even after a
  // short read.
  for (uint32_t i = 0; i < n; ++i) values[i] = __builtin_bswap32(values[i]);
  return ok;
}

bool VXIOBigEndian::readBytes(void* buffer, uint32_t n) { return m_stream->read(buffer, n) == n; }

bool VXIOBigEndian::writeU8(uint8_t value) { return m_stream->write(&value, 1) == 1; }

bool VXIOBigEndian::writeU16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return m_stream->write(b, 2) == 2;
}

bool VXIOBigEndian::writeU32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return m_stream->write(b, 4) == 4;
}

bool VXIOBigEndian::tell(int64_t& position) {
  position = m_stream->tell();
  // A negative position comes from a failed or closed stream and is handed back unchanged.
  return position >= 0;
}

}  // namespace Vantrel
