/*
 * Manages one plane record's bytes and flags: release, moveFrom, copyFrom, set and setData keep
 * the owns-data bit in step with whether data must be deleted, while read and write move the
 * record through a stream. Reading merges the stored flag byte into the current flags, so bits
 * from an earlier read persist until cleared.
 */
#include "rz3/container/RZ3SubblockPlane.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"
#include "rz3/container/RZ3Varint.h"

namespace Vantrel {

void RZ3SubblockPlane::release() {
  if (data != nullptr && (flags & kFlagOwnsData)) delete[] data;
  data = nullptr;
  flags &= static_cast<uint8_t>(~kFlagOwnsData);
}

void RZ3SubblockPlane::moveFrom(RZ3SubblockPlane& src) {
  if (&src == this) return;
  if (src.flags & kFlagOwnsData) {
    release();
    data = src.data;
    // Ownership moves by clearing the source's bit; the source's pointer stays set but is no
    // longer deleted by it.
    src.flags &= static_cast<uint8_t>(~kFlagOwnsData);
    length = src.length;
    value16 = src.value16;
    flags = static_cast<uint8_t>(src.flags | kFlagOwnsData);
    return;
  }
  copyFrom(src);
}

void RZ3SubblockPlane::copyFrom(const RZ3SubblockPlane& src) {
  if (&src == this) return;
  release();
  if (src.data != nullptr && src.length > 0) {
    // Plain new is used here, so a failed allocation throws rather than returning null.
    data = new uint8_t[static_cast<size_t>(src.length)];
    std::memcpy(data, src.data, static_cast<size_t>(src.length));
  }
  length = src.length;
  value16 = src.value16;
  flags = static_cast<uint8_t>(src.flags | kFlagOwnsData);
}

void RZ3SubblockPlane::set(uint8_t* d, bool owns, int32_t len, uint16_t v16, bool raw) {
  release();
  flags = kFlagDistortionKnown;
  if (d != nullptr && len > 0) {
    flags |= kFlagPresent;
    data = d;
    if (owns) flags |= kFlagOwnsData;
  } else if (d != nullptr && owns) {
    delete[] d;
  }
  length = len;
  value16 = v16;
  if (raw) flags |= kFlagRaw;
}

void RZ3SubblockPlane::setData(uint8_t* d, bool owns) {
  release();
  data = d;
  if (owns) flags |= kFlagOwnsData;
}

VXStatus RZ3SubblockPlane::read(VXIOStreamInf& s, bool& distortionKnown, bool& present) {
  uint8_t f = 0;
  if (!RZ3StreamIO::readU8(s, f)) return RZ3_ERR_READ;
  flags |= f;
  distortionKnown = (flags & kFlagDistortionKnown) != 0;
  present = (flags & kFlagPresent) != 0;
  if (!distortionKnown && !present) return VX_OK;
  if (f & kFlagDistortionKnown) {
    uint8_t buf[RZ3Varint::kMaxBytes];
    size_t n = 0;
    uint64_t v = 0;
    uint8_t fl = 0;
    size_t used = 0;
    VXStatus st;
    // Reads one byte at a time until the decoder returns something other than a read error, or
    // kMaxBytes bytes have been read.
    do {
      if (!RZ3StreamIO::readU8(s, buf[n])) return RZ3_ERR_READ;
      ++n;
      st = decodeVarint(buf, n, 0, false, fl, v, used);
    } while (st == RZ3_ERR_READ && n < RZ3Varint::kMaxBytes);
    if (st != VX_OK) return st;
    if (v > 0x7FFFFFFF) return RZ3_ERR_MALFORMED;
    length = static_cast<int32_t>(v);
    if (!RZ3StreamIO::readU16(s, value16)) return RZ3_ERR_READ;
  }
  if (f & kFlagPresent) {
    release();
    if (length > 0) {
      // When the remaining size is known, a stream shorter than length fails before the buffer is
      // allocated; when it is unknown, the read itself must fail.
      const int64_t left = RZ3StreamIO::remaining(s);
      if (left >= 0 && left < length) return RZ3_ERR_READ;
      data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
      if (data == nullptr) return RZ3_ERR_CREATE;
      flags |= kFlagOwnsData;
      if (!RZ3StreamIO::readBytes(s, data, static_cast<uint64_t>(length))) return RZ3_ERR_READ;
    }
  }
  return VX_OK;
}

VXStatus RZ3SubblockPlane::write(VXIOStreamInf& s) const {
  // The owns-data bit is masked off, so only the three serialized bits reach the stream.
  const uint8_t f = static_cast<uint8_t>(flags & (kFlagDistortionKnown | kFlagPresent | kFlagRaw));
  if (!RZ3StreamIO::writeU8(s, f)) return RZ3_ERR_WRITE;
  if (f & kFlagDistortionKnown) {
    RZ3Varint v;
    if (!encodeVarint(static_cast<uint64_t>(length), 0, 0, v)) return RZ3_ERR_WRITE;
    if (writeVarint(s, v) != VX_OK || !RZ3StreamIO::writeU16(s, value16)) return RZ3_ERR_WRITE;
  }
  if ((f & kFlagPresent) && length > 0 && !RZ3StreamIO::writeBytes(s, data, static_cast<uint64_t>(length)))
    return RZ3_ERR_WRITE;
  return VX_OK;
}

}  // namespace Vantrel
