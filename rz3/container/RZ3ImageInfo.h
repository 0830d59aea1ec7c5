#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"

namespace Vantrel {

// Value range of one band; only step and base are stored in a file, so the
// other two read back as NaN.
struct RZ3BandRange {
  float base = std::numeric_limits<float>::quiet_NaN();
  float limit = std::numeric_limits<float>::quiet_NaN();
  float spare = std::numeric_limits<float>::quiet_NaN();
  float step = std::numeric_limits<float>::quiet_NaN();
};

struct RZ3SubbandInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t subblockRows = 0;
  uint16_t subblockCols = 0;
};

struct RZ3SubblockGeom {
  int32_t row = 0;
  int32_t col = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The image-info record of an image's header packet with the tables derived
// from it. Subband s has its subblocks numbered row-major; every size that
// comes from a file is checked in finish() before a table is built.
class RZ3ImageInfo {
 public:
  static constexpr uint8_t kMaxLevels = 62;
  static constexpr uint8_t kPlaneCount = 32;

  RZ3ImageInfo() = default;
  RZ3ImageInfo(const RZ3ImageInfo&) = default;
  RZ3ImageInfo& operator=(const RZ3ImageInfo&) = default;

  // Checks the geometry, fills in the whole-image rectangle for the sentinel
  // and builds the subband table.
  VXStatus finish();
  void setValidRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  void setLevelOffset(uint8_t offset);
  // Null (nullptr) removes the ranges; otherwise bandCount entries are copied.
  VXStatus setBandRanges(const RZ3BandRange* ranges, bool validate);
  bool hasBandRanges() const { return !bandRanges.empty(); }

  uint32_t bitsForRange() const;

  uint64_t subblockCount(int subband) const;
  int32_t subblockIndex(int subband, int32_t row, int32_t col) const;
  void subblockRowCol(int subband, int32_t index, int32_t& row, int32_t& col) const;
  void subblockExtent(int subband, int32_t index, int32_t& width, int32_t& height) const;
  RZ3SubblockGeom subblockGeometry(int subband, int32_t index) const;
  RZ3IntRect subblockRect(int subband, int32_t index) const;

  VXStatus mapImageRect(int level, bool levelGivenInImageLevels, bool useValidRect, RZ3IntRect& out) const;
  VXStatus mapRectToLevel(int level, const RZ3IntRect& rect, bool addValidOrigin, RZ3IntRect& out) const;

  // Every stored field equal; the derived subband table is not compared.
  bool equals(const RZ3ImageInfo& other) const;
  bool wholeImageValid() const {
    return validX0 == 0 && validY0 == 0 && validX1 == width - 1 && validY1 == height - 1;
  }

  uint32_t imageId = 0xFFFFFFFFu;
  uint8_t levelCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t subblockSize = 0;
  uint16_t bandCount = 0;
  uint8_t planeCount = 0;
  uint32_t sampleType = 0;
  std::vector<RZ3BandRange> bandRanges;
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  uint32_t colorCode = 0;
  uint32_t auxByteA = 0;
  uint32_t transformCode = 254;
  uint32_t codingByte = 5;
  uint32_t auxByteB = 0;
  uint32_t codingWord = 254;
  int32_t localValueA = 3;
  int32_t localValueB = 0;
  uint8_t subbandCount = 0;
  uint64_t totalSubblocks = 0;
  std::vector<RZ3SubbandInfo> subbandTable;
  int32_t validX0 = 0;
  int32_t validY0 = 1;
  int32_t validX1 = -1;
  int32_t validY1 = 0;
  uint8_t levelOffset = 0;
  bool isCropped = false;
  bool has16BitField = false;
  int32_t orderKind = 0;
  int32_t planesetLayout = 5;
};

}  // namespace Vantrel
