/*
 * Implements the container's stream helpers: big-endian integers of 0 to 8 bytes, bulk transfers
 * split into calls of at most 1 GiB so each length fits the stream's 32-bit count, and size
 * queries that seek to the end and back. It also provides a block copy between streams and stream
 * cloning at the current position.
 */
#include "rz3/container/RZ3StreamIO.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"

namespace Vantrel::RZ3StreamIO {

namespace {
constexpr uint32_t kChunk = 1u << 30;
constexpr uint32_t kCopyBlock = 65536;
}  // namespace

bool readBytes(VXIOStreamInf& s, void* buffer, uint64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // A short read stops the loop, so bytes already read stay in the buffer while the call reports
    // failure.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kChunk));
    uint32_t got = s.read(p, n);
    if (got != n) return false;
    p += n;
    count -= n;
  }
  return true;
}

bool readU8(VXIOStreamInf& s, uint8_t& v) { return s.read(&v, 1) == 1; }

bool readUN(VXIOStreamInf& s, int width, uint64_t& v) {
  v = 0;
  if (width == 0) return true;
  uint8_t b[8];
  if (s.read(b, static_cast<uint32_t>(width)) != static_cast<uint32_t>(width)) return false;
  // Most significant byte first: bytes 01 02 with width 2 give 258.
  for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
  return true;
}

bool readU16(VXIOStreamInf& s, uint16_t& v) {
  uint64_t x;
  bool ok = readUN(s, 2, x);
  v = static_cast<uint16_t>(x);
  return ok;
}
bool readU32(VXIOStreamInf& s, uint32_t& v) {
  uint64_t x;
  bool ok = readUN(s, 4, x);
  v = static_cast<uint32_t>(x);
  return ok;
}
bool readU64(VXIOStreamInf& s, uint64_t& v) { return readUN(s, 8, v); }

bool writeBytes(VXIOStreamInf& s, const void* buffer, uint64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kChunk));
    if (s.write(p, n) != n) return false;
    p += n;
    count -= n;
  }
  return true;
}

bool writeUN(VXIOStreamInf& s, int width, uint64_t v) {
  if (width == 0) return true;
  uint8_t b[8];
  // Filled from the last byte back, so 258 at width 2 writes 01 02, and bits above the width are
  // dropped.
  for (int i = width - 1; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return s.write(b, static_cast<uint32_t>(width)) == static_cast<uint32_t>(width);
}
bool writeU8(VXIOStreamInf& s, uint8_t v) { return s.write(&v, 1) == 1; }
bool writeU16(VXIOStreamInf& s, uint16_t v) { return writeUN(s, 2, v); }
bool writeU32(VXIOStreamInf& s, uint32_t v) { return writeUN(s, 4, v); }
bool writeU64(VXIOStreamInf& s, uint64_t v) { return writeUN(s, 8, v); }

int64_t streamSize(VXIOStreamInf& s) {
  int64_t here = s.tell();
  if (here < 0) return -1;
  // If either seek fails the call returns -1, and a failure after the first seek can leave the
  // stream at its end.
  if (s.seek(0, VX_SEEK_END) != VX_OK) return -1;
  int64_t size = s.tell();
  if (s.seek(here, VX_SEEK_BEGIN) != VX_OK) return -1;
  return size;
}

int64_t remaining(VXIOStreamInf& s) {
  int64_t here = s.tell();
  int64_t size = streamSize(s);
  if (here < 0 || size < 0) return -1;
  // A position past the end counts as 0 bytes left.
  return size >= here ? size - here : 0;
}

VXStatus copyBytes(VXIOStreamInf& target, VXIOStreamInf& source, int64_t count) {
  std::vector<uint8_t> block;
  try {
    block.resize(kCopyBlock);
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  // A negative count copies until the source ends.
  uint64_t left = count < 0 ? UINT64_MAX : static_cast<uint64_t>(count);
  while (left > 0) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyBlock));
    uint32_t got = source.read(block.data(), want);
    // A short read away from the end is an error; at the end, the bytes read are still written
    // before returning.
    if (got < want && !source.atEnd())
      return source.lastError() != 0 ? VXStatus(source.lastError()) : VX_ERR_FAILURE;
    if (got == 0) return VX_OK;
    if (target.write(block.data(), got) != got) return VX_ERR_FAILURE;
    left -= got;
    if (got < want) return VX_OK;
  }
  return VX_OK;
}

VXIOStreamInf* cloneAtPosition(VXIOStreamInf& s) {
  if (!s.isOpen()) return s.clone();
  int64_t pos = s.tell();
  if (pos < 0) return nullptr;
  VXIOStreamInf* c = s.clone();
  if (c == nullptr) return nullptr;
  // The clone is deleted when it can be neither opened nor moved to the source's position; on
  // success the caller owns it.
  if ((!c->isOpen() && c->open() != VX_OK) || c->seek(pos, VX_SEEK_BEGIN) != VX_OK) {
    delete c;
    return nullptr;
  }
  return c;
}

std::unique_ptr<VXIODynamicMemStream> newMemoryStream() {
  std::unique_ptr<VXIODynamicMemStream> m(new (std::nothrow) VXIODynamicMemStream());
  if (!m) return nullptr;
  if (m->initWithGrowth(4096, 1.6f) != VX_OK || m->open() != VX_OK) return nullptr;
  return m;
}

}  // namespace Vantrel::RZ3StreamIO
