/*
 * Parses the fixed records of the RZ2 layout from a stream that is already positioned at each
 * record's first byte: the file header with its optional marker records, a subband index header, a
 * group index entry and a band header with its block-offset table. All multi-byte integers go
 * through readU32, which assembles big-endian values. Each reader returns a status at the first
 * short read or bad value and leaves the stream wherever that read stopped.
 */
#include "rz2/RZ2FileFormat.h"

#include <cstring>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

namespace {

bool readExact(VXIOStreamInf& s, void* out, uint32_t n) { return s.read(out, n) == n; }

bool readU32(VXIOStreamInf& s, uint32_t& v) {
  uint8_t b[4];
  if (!readExact(s, b, 4)) return false;
  // Big-endian: bytes 00 00 01 02 give 258.
  v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

bool readU32s(VXIOStreamInf& s, uint32_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!readU32(s, out[i])) return false;
  return true;
}

}  // namespace

VXStatus RZ2Format::checkRZ2Version(const uint8_t version[3]) {
  // Accepts every 0.x version and 1.0 and 1.1; refuses 1.2 and every version from 2.0 up.
  if (version[0] > 1 || (version[0] == 1 && version[1] > 1)) return VX_ERR_RZ2_VERSION;
  return VX_OK;
}

VXStatus RZ2FileHeader::read(VXIOStreamInf& s) {
  using namespace RZ2Format;
  char magic[4];
  if (!readExact(s, magic, 4)) return VX_ERR_RZ2_READ;
  if (std::memcmp(magic, "vorx", 4) != 0) return VX_ERR_RZ2_MAGIC;
  if (!readExact(s, version, 3)) return VX_ERR_RZ2_READ;
  if (VXStatus st = checkRZ2Version(version); st != VX_OK) return st;
  if (!readU32(s, bands) || !readU32(s, levels) || !readU32(s, width) || !readU32(s, height))
    return VX_ERR_RZ2_READ;
  if (bands != 1 && bands != 3 && bands != 4) return VX_ERR_WAVELET_COLOR_SPACE;
  // The limits are checked before the offset table is sized, so at most 3 * 127 + 1 = 382 entries
  // are ever allocated.
  if (levels > kMaxLevels || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return VX_ERR_RZ2_HEADER;
  // One low-pass subband plus three high-pass subbands per level: levels 2 gives 7 offsets.
  subbandOffsets.assign(3 * size_t(levels) + 1, 0);
  if (!readU32s(s, subbandOffsets.data(), subbandOffsets.size())) return VX_ERR_RZ2_READ;

  uint8_t m[2];
  if (!readExact(s, m, 2)) return VX_ERR_RZ2_READ;
  // The optional records can only appear in this order (metadata offset, then region, then end
  // marker); each one read pulls the next two marker bytes for the following test.
  if (m[0] == kMarker && m[1] == kMetadataOffsetMarker) {
    if (!readU32(s, metadataOffset) || !readExact(s, m, 2)) return VX_ERR_RZ2_READ;
  }
  if (m[0] == kMarker && m[1] == kRegionMarker) {
    if (!readU32s(s, region, 4) || !readU32(s, levelOffset) || !readExact(s, m, 2)) return VX_ERR_RZ2_READ;
    regionGiven = true;
  }
  // Without an end marker, endMarkerPosition keeps its default of -1.
  if (m[0] == kMarker && m[1] == kEndMarker) endMarkerPosition = s.tell();
  return VX_OK;
}

VXStatus RZ2SubbandIndexHeader::read(VXIOStreamInf& s) {
  uint8_t b[4];
  if (!readExact(s, b, 4)) return VX_ERR_RZ2_READ;
  if (b[0] != RZ2Format::kMarker || b[1] != RZ2Format::kSubbandIndexMarker) return VX_ERR_RZ2_MARKER;
  ditherX = b[2];
  ditherY = b[3];
  return readU32(s, groupCount) ? VX_OK : VX_ERR_RZ2_READ;
}

VXStatus RZ2GroupIndexEntry::read(VXIOStreamInf& s, uint32_t bands) {
  // Cleared before the band check, so the unused slots of a one- or three-band entry read as 0,
  // which marks an absent band.
  bandOffsets = {0, 0, 0, 0};
  if (bands > bandOffsets.size()) return VX_ERR_WAVELET_COLOR_SPACE;
  if (!readU32s(s, bandOffsets.data(), bands) || !readU32s(s, rect, 4)) return VX_ERR_RZ2_READ;
  return VX_OK;
}

int64_t RZ2BandHeader::blockCount(int64_t w, int64_t h, int64_t bw, int64_t bh) {
  if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0) return 0;
  // Example: w 100, h 50, blocks of 32 x 32 give ceil(50/32) = 2 rows times ceil(100/32) = 4
  // columns, so 8 blocks.
  return ((h + bh - 1) / bh) * ((w + bw - 1) / bw);
}

VXStatus RZ2BandHeader::read(VXIOStreamInf& s, int64_t groupWidth, int64_t groupHeight, int64_t start,
                             int64_t end) {
  uint8_t m[2];
  if (!readExact(s, m, 2)) return VX_ERR_RZ2_READ;
  if (m[0] != RZ2Format::kMarker || m[1] != RZ2Format::kBandMarker) return VX_ERR_RZ2_MARKER;
  if (!readExact(s, counts, sizeof counts)) return VX_ERR_RZ2_READ;
  int total = 0;
  // Sixteen counts of at most 255 each sum to at most 4080, so an int cannot overflow.
  for (uint8_t c : counts) total += c;
  if (total > 256) return VX_ERR_RZ2_BLOCK_LENGTH;
  symbols.resize(size_t(total));
  if (total > 0 && !readExact(s, symbols.data(), uint32_t(total))) return VX_ERR_RZ2_READ;
  uint32_t stepBits = 0;
  if (!readU32(s, stepBits) || !readU32(s, blockWidth) || !readU32(s, blockHeight)) return VX_ERR_RZ2_READ;
  // The four bytes are taken as the float's bit pattern, so no numeric conversion takes place.
  std::memcpy(&step, &stepBits, sizeof step);
  if (blockWidth == 0 || blockHeight == 0) return VX_ERR_RZ2_HEADER;
  const int64_t n = blockCount(groupWidth, groupHeight, blockWidth, blockHeight);
  // The offset table lies inside the band's data, so its size is bounded by
  // the file before anything is allocated for it.
  const int64_t tableStart = start + 2 + 16 + total + 12;
  // Example: start 1000, 10 symbols and 8 blocks give tableStart 1040 and tableEnd 1072.
  const int64_t tableEnd = tableStart + 4 * n;
  if (n <= 0 || tableEnd > end) return VX_ERR_RZ2_HEADER;
  blockOffsets.resize(size_t(n));
  if (!readU32s(s, blockOffsets.data(), blockOffsets.size())) return VX_ERR_RZ2_READ;
  // Starting from tableEnd keeps any block from beginning inside the offset table. Equal
  // neighbours are allowed, so a block may have zero bytes.
  int64_t previous = tableEnd;
  for (uint32_t off : blockOffsets) {
    if (int64_t{off} < previous || int64_t{off} > end) return VX_ERR_RZ2_HEADER;
    previous = off;
  }
  return VX_OK;
}

}  // namespace Vantrel
