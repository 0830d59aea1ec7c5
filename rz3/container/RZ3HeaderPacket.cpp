/*
 * Reads and writes the image header packet in a fixed order: a 64-bit flag word, fixed-size image
 * fields, an optional crop rectangle with level offset, then optional per-band float ranges. On
 * read, unknown flag bits reject the packet. Before writing, refreshFlags derives three bits from
 * the attached info. The sample-type byte is translated through the code maps only when both
 * format values are zero. A set variant flag is refused by both read and write.
 */
#include "rz3/container/RZ3HeaderPacket.h"

#include <bit>
#include <new>

#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

RZ3PacketType RZ3HeaderPacket::headerFor(const RZ3ImageInfo& info) {
  // The last type field is 1 exactly when the info carries band ranges.
  return RZ3PacketType(kRZ3PacketHeader, 0, 0, info.imageId, 0, info.hasBandRanges() ? 1 : 0);
}

void RZ3HeaderPacket::setInfo(std::unique_ptr<RZ3ImageInfo> info) {
  m_info = std::move(info);
  refreshFlags();
}

void RZ3HeaderPacket::setVariantFlag(bool on) {
  m_variantFlag = on;
  // The variant state is kept both as a bool and as a bit in m_flags, and equals compares both.
  m_flags = on ? (m_flags | kFlagVariant) : (m_flags & ~kFlagVariant);
}

void RZ3HeaderPacket::refreshFlags() {
  if (!m_info) return;
  // Only the 16-bit-field, cropped and band-range bits are rewritten; the variant bit and other
  // bits in m_flags are kept.
  auto set = [&](uint64_t bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); };
  set(kFlag16BitField, m_info->has16BitField);
  set(kFlagCropped, m_info->isCropped);
  set(kFlagBandRanges, m_info->hasBandRanges());
}

DBObject* RZ3HeaderPacket::clone() const {
  // Returns null instead of throwing when either allocation fails, deleting the half-built clone.
  auto* c = new (std::nothrow) RZ3HeaderPacket(packetHeader());
  if (c == nullptr) return nullptr;
  c->m_flags = m_flags;
  c->m_variantFlag = m_variantFlag;
  if (m_info) {
    try {
      c->m_info = std::make_unique<RZ3ImageInfo>(*m_info);
    } catch (const std::bad_alloc&) {
      delete c;
      return nullptr;
    }
  }
  return c;
}

VXStatus RZ3HeaderPacket::read(VXIOStreamInf& s, int64_t) {
  using namespace RZ3StreamIO;
  if (!readU64(s, m_flags)) return RZ3_ERR_READ;
  // Unknown bits are refused before any field is read or the info is allocated.
  if ((m_flags & ~kKnownFlags) != 0) return RZ3_ERR_FORMAT;
  try {
    m_info = std::make_unique<RZ3ImageInfo>();
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  RZ3ImageInfo& info = *m_info;
  // The image id comes from the packet type, not from the body.
  info.imageId = packetHeader().imageId;
  info.localValueA = 0;
  info.localValueB = 0;
  uint32_t u32;
  uint16_t u16;
  uint8_t u8;
  if (!readU32(s, u32)) return RZ3_ERR_READ;
  // Widths and heights are signed in memory; a value that does not fit is
  // as unusable as zero.
  if (u32 == 0 || u32 > 0x7FFFFFFFu) return RZ3_ERR_ZERO_COUNT;
  info.width = static_cast<int32_t>(u32);
  if (!readU32(s, u32)) return RZ3_ERR_READ;
  if (u32 == 0 || u32 > 0x7FFFFFFFu) return RZ3_ERR_ZERO_COUNT;
  info.height = static_cast<int32_t>(u32);
  if (!readU8(s, info.levelCount)) return RZ3_ERR_READ;
  if (!readU16(s, info.bandCount)) return RZ3_ERR_READ;
  if (info.bandCount == 0) return RZ3_ERR_ZERO_COUNT;
  if (!readU8(s, info.planeCount)) return RZ3_ERR_READ;
  // The plane count must equal the fixed kPlaneCount.
  if (info.planeCount != RZ3ImageInfo::kPlaneCount) return RZ3_ERR_ZERO_COUNT;
  if (!readU16(s, info.subblockSize)) return RZ3_ERR_READ;
  if (info.subblockSize == 0) return RZ3_ERR_ZERO_COUNT;
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  const bool storedAsBits = formatA() == 0 && formatB() == 0;
  info.sampleType = storedAsBits ? RZ3CodeMaps::sampleTypeFromBits(u8) : u8;
  if (!readU32(s, u32)) return RZ3_ERR_READ;
  // The range bounds are raw 32-bit patterns reinterpreted as signed values.
  info.rangeMin = static_cast<int32_t>(u32);
  if (!readU32(s, u32)) return RZ3_ERR_READ;
  info.rangeMax = static_cast<int32_t>(u32);
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  info.colorCode = u8;
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  info.auxByteA = u8;
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  info.transformCode = u8;
  if (!readU32(s, info.codingWord)) return RZ3_ERR_READ;
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  info.codingByte = u8;
  if (!readU8(s, u8)) return RZ3_ERR_READ;
  info.auxByteB = u8;
  (void)u16;
  // finish runs on the base fields before the crop and band-range sections are read, and its
  // failure ends the read.
  VXStatus st = info.finish();
  if (st != VX_OK) return st;
  if (m_flags & kFlagCropped) {
    uint32_t r[4];
    uint8_t offset;
    for (uint32_t& v : r)
      if (!readU32(s, v)) return RZ3_ERR_READ;
    if (!readU8(s, offset)) return RZ3_ERR_READ;
    // A valid rectangle outside the coded image, or a level offset beyond
    // its levels, would make every size derived from them wrong (or
    // overflow); such a header is refused here.
    const int64_t x0 = static_cast<int32_t>(r[0]), y0 = static_cast<int32_t>(r[1]);
    const int64_t x1 = static_cast<int32_t>(r[2]), y1 = static_cast<int32_t>(r[3]);
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= info.width || y1 >= info.height ||
        offset > info.levelCount)
      return RZ3_ERR_ZERO_COUNT;
    info.setValidRect(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                      static_cast<int32_t>(y1));
    info.setLevelOffset(offset);
  }
  info.has16BitField = (m_flags & kFlag16BitField) != 0;
  // The variant bit is refused only after the crop section, so the stream has already been
  // consumed through it.
  if (m_flags & kFlagVariant) return RZ3_ERR_FORMAT;
  m_variantFlag = false;
  if (m_flags & kFlagBandRanges) {
    const int64_t left = remaining(s);
    // Each band needs 8 bytes, so 3 bands need 24 bytes left. The check comes before the vector is
    // allocated.
    if (left < 0 || left < static_cast<int64_t>(info.bandCount) * 8) return RZ3_ERR_READ;
    std::vector<RZ3BandRange> ranges;
    try {
      ranges.resize(info.bandCount);
    } catch (const std::bad_alloc&) {
      return RZ3_ERR_CREATE;
    }
    for (RZ3BandRange& r : ranges) {
      uint32_t step, base;
      if (!readU32(s, step) || !readU32(s, base)) return RZ3_ERR_READ;
      // Each float is carried as its raw 32-bit pattern.
      r.step = std::bit_cast<float>(step);
      r.base = std::bit_cast<float>(base);
    }
    // Any error from setBandRanges ends the read with that status.
    st = info.setBandRanges(ranges.data(), false);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3HeaderPacket::write(VXIOStreamInf& s) {
  using namespace RZ3StreamIO;
  if (!m_info) return RZ3_ERR_MISSING;
  refreshFlags();
  const RZ3ImageInfo& info = *m_info;
  const bool storedAsBits = formatA() == 0 && formatB() == 0;
  const uint8_t sample =
      static_cast<uint8_t>(storedAsBits ? RZ3CodeMaps::bitsFromSampleType(info.sampleType) : info.sampleType);
  // Fields are written in the same order and widths as read expects, and && stops at the first
  // failed write.
  bool ok =
      writeU64(s, m_flags) && writeU32(s, static_cast<uint32_t>(info.width)) &&
      writeU32(s, static_cast<uint32_t>(info.height)) && writeU8(s, info.levelCount) &&
      writeU16(s, info.bandCount) && writeU8(s, info.planeCount) && writeU16(s, info.subblockSize) &&
      writeU8(s, sample) && writeU32(s, static_cast<uint32_t>(info.rangeMin)) &&
      writeU32(s, static_cast<uint32_t>(info.rangeMax)) && writeU8(s, static_cast<uint8_t>(info.colorCode)) &&
      writeU8(s, static_cast<uint8_t>(info.auxByteA)) &&
      writeU8(s, static_cast<uint8_t>(info.transformCode)) && writeU32(s, info.codingWord) &&
      writeU8(s, static_cast<uint8_t>(info.codingByte)) && writeU8(s, static_cast<uint8_t>(info.auxByteB));
  if (!ok) return RZ3_ERR_WRITE;
  if (m_flags & kFlagCropped) {
    ok = writeU32(s, static_cast<uint32_t>(info.validX0)) &&
         writeU32(s, static_cast<uint32_t>(info.validY0)) &&
         writeU32(s, static_cast<uint32_t>(info.validX1)) &&
         writeU32(s, static_cast<uint32_t>(info.validY1)) && writeU8(s, info.levelOffset);
    if (!ok) return RZ3_ERR_WRITE;
  }
  // setVariantFlag can set this bit, but writing then stops with RZ3_ERR_UNSUPPORTED after the
  // fixed and crop fields.
  if (m_flags & kFlagVariant) return RZ3_ERR_UNSUPPORTED;
  if (m_flags & kFlagBandRanges) {
    // One step and base pair is written per entry of info.bandRanges.
    for (const RZ3BandRange& r : info.bandRanges)
      if (!writeU32(s, std::bit_cast<uint32_t>(r.step)) || !writeU32(s, std::bit_cast<uint32_t>(r.base)))
        return RZ3_ERR_WRITE;
  }
  return VX_OK;
}

bool RZ3HeaderPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3HeaderPacket*>(&other);
  // Equal only when both are header packets with the same flags and variant state, and when either
  // both lack info or both infos compare equal.
  if (o == nullptr || o->m_variantFlag != m_variantFlag || o->m_flags != m_flags) return false;
  if (!m_info || !o->m_info) return !m_info && !o->m_info;
  return m_info->equals(*o->m_info);
}

}  // namespace Vantrel
