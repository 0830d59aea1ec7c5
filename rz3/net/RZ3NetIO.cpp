/*
 * Wraps stream reads and writes so that a partial transfer becomes false or an error status, and
 * codes 32-bit values big-endian. copyExact moves data in 64 KiB blocks. sizeOf measures a stream
 * by seeking to its end and back. newBodyStream builds the open, growable memory stream that
 * received bodies are stored in.
 */
#include "rz3/net/RZ3NetIO.h"

#include <new>

#include "rz3/container/RZ3Status.h"

namespace Vantrel {
namespace RZ3NetIO {

// A zero count succeeds without touching the stream.
bool readExact(VXIOStreamInf& s, void* buf, uint32_t n) { return n == 0 || s.read(buf, n) == n; }

bool writeExact(VXIOStreamInf& s, const void* buf, uint32_t n) { return n == 0 || s.write(buf, n) == n; }

bool readU8(VXIOStreamInf& s, uint8_t& v) { return readExact(s, &v, 1); }

bool readU32(VXIOStreamInf& s, uint32_t& v) {
  uint8_t b[4];
  if (!readExact(s, b, 4)) return false;
  // Big-endian: the bytes 00 00 01 02 give 258.
  v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return true;
}

bool writeU8(VXIOStreamInf& s, uint8_t v) { return writeExact(s, &v, 1); }

bool writeU32(VXIOStreamInf& s, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return writeExact(s, b, 4);
}

VXStatus copyExact(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n) {
  uint8_t block[65536];
  while (n > 0) {
    const uint32_t want = n < sizeof(block) ? static_cast<uint32_t>(n) : static_cast<uint32_t>(sizeof(block));
    // A short read is accepted as long as it is not empty, and the loop asks again for the rest;
    // only a read of nothing counts as the source running out.
    const uint32_t got = source.read(block, want);
    if (got == 0) return RZ3_ERR_READ;
    if (!writeExact(target, block, got)) return RZ3_ERR_WRITE;
    n -= got;
  }
  return VX_OK;
}

int64_t sizeOf(VXIOStreamInf& s) {
  const int64_t here = s.tell();
  if (here < 0) return -1;
  if (s.seek(0, kSeekEnd) != VX_OK) return -1;
  const int64_t size = s.tell();
  // Failing to return to the old position counts as failure, so a caller never gets a size with
  // the stream moved.
  if (s.seek(here, kSeekBegin) != VX_OK) return -1;
  return size;
}

std::unique_ptr<VXIODynamicMemStream> newBodyStream(float growth) {
  std::unique_ptr<VXIODynamicMemStream> s(new (std::nothrow) VXIODynamicMemStream());
  if (!s) return nullptr;
  if (s->initWithGrowth(4096, growth) != VX_OK) return nullptr;
  if (s->open() != VX_OK) return nullptr;
  return s;
}

}  // namespace RZ3NetIO
}  // namespace Vantrel
