#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIOStreamInf;

// Records of the RZ2 layout, read field by field from a stream positioned at
// their first byte. All integers are big-endian; offsets count from the
// first byte of the RZ2 data.
namespace RZ2Format {

inline constexpr uint8_t kMarker = 0xFF;
inline constexpr uint8_t kMetadataOffsetMarker = 0xD0;
inline constexpr uint8_t kMetadataMarker = 0xD1;
inline constexpr uint8_t kRegionMarker = 0xD2;
inline constexpr uint8_t kEndMarker = 0xD3;
inline constexpr uint8_t kSubbandIndexMarker = 0xAC;
inline constexpr uint8_t kBandMarker = 0xAA;
inline constexpr uint8_t kBlockMarker = 0xA3;
inline constexpr int kHuffmanLengths = 16;
// Levels are carried as a signed 8-bit scene level.
inline constexpr uint32_t kMaxLevels = 127;
inline constexpr int64_t kMaxDimension = INT32_MAX;
// Bytes of a subband index header before its first group entry.
inline constexpr int64_t kSubbandIndexHeaderSize = 8;

// Band counts an image can have: gray, YIQ (shown as RGB), or four bands
// (shown as CMYK).
inline constexpr bool isBandCount(uint64_t n) { return n == 1 || n == 3 || n == 4; }

// Refused above 1.1; the third byte is not looked at.
VXStatus checkRZ2Version(const uint8_t version[3]);

}  // namespace RZ2Format

struct RZ2FileHeader {
  uint8_t version[3] = {0, 0, 0};
  uint32_t bands = 0;
  uint32_t levels = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // 3 * levels + 1 entries; 0 marks an absent subband.
  std::vector<uint32_t> subbandOffsets;
  uint32_t metadataOffset = 0;
  bool regionGiven = false;
  uint32_t region[4] = {0, 0, 0, 0};  // x0, y0, x1, y1, inclusive
  uint32_t levelOffset = 0;
  int64_t endMarkerPosition = -1;

  // 8101 short read, 8104 magic, 8105 version, 50601 a band count other
  // than 1, 3 or 4, 8117 levels above 127 or a zero or out-of-int32 size
  // (both checked before anything is sized from them).
  VXStatus read(VXIOStreamInf& stream);
};

struct RZ2SubbandIndexHeader {
  uint8_t ditherX = 0;
  uint8_t ditherY = 0;
  uint32_t groupCount = 0;

  VXStatus read(VXIOStreamInf& stream);  // 8106 marker, 8101 short read
};

struct RZ2GroupIndexEntry {
  std::array<uint32_t, 4> bandOffsets = {0, 0, 0, 0};
  uint32_t rect[4] = {0, 0, 0, 0};  // x0, y0, x1, y1, inclusive

  static int64_t sizeFor(uint32_t bands) { return (int64_t{bands} + 4) * 4; }
  VXStatus read(VXIOStreamInf& stream, uint32_t bands);  // 8101
};

struct RZ2BandHeader {
  uint8_t counts[RZ2Format::kHuffmanLengths] = {};
  std::vector<uint8_t> symbols;
  float step = 0.0f;
  uint32_t blockWidth = 0;
  uint32_t blockHeight = 0;
  std::vector<uint32_t> blockOffsets;

  // Reads the band data at the stream's position; groupWidth x groupHeight
  // gives the block count. end is where the band's data stop: the offset
  // table must fit before it (8117), and so must every block offset, in
  // non-decreasing order (8117). 8106 marker, 8101 short read, 8022 for a
  // code table of more than 256 symbols, 8117 a zero block size.
  VXStatus read(VXIOStreamInf& stream, int64_t groupWidth, int64_t groupHeight, int64_t start, int64_t end);

  // ceil(h / bh) * ceil(w / bw) in 64-bit; 0 for a zero block side.
  static int64_t blockCount(int64_t groupWidth, int64_t groupHeight, int64_t blockWidth, int64_t blockHeight);
};

}  // namespace Vantrel
