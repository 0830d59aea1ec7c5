/*
 * Validates an image-info record and builds its per-subband subblock grid, then answers geometry
 * queries on that grid and maps rectangles between levels. finish() must succeed before any
 * subblock query, since those all index subbandTable, which only finish() fills. Both setters keep
 * isCropped in step with the valid rectangle and level offset. Rectangle mapping combines the
 * valid origin and level offset with the RZ3LevelMath shift helpers, which report overflow instead
 * of wrapping.
 */
#include "rz3/container/RZ3ImageInfo.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "rz3/container/RZ3LevelMath.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

namespace {
// Goes through 64 bits so v + 1 cannot overflow at INT32_MAX; 5 gives 3, 4 gives 2.
int32_t ceilHalf(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 1) / 2); }

// Two NaNs count as equal, so ranges read back with NaN fields still match.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

VXStatus RZ3ImageInfo::finish() {
  // More than 62 levels would overrun the fixed sizes array below, which holds 4 * kMaxLevels + 1
  // entries.
  if (levelCount > kMaxLevels) return RZ3_ERR_LEVELS;
  if (width <= 0 || height <= 0 || subblockSize == 0 || bandCount == 0) return RZ3_ERR_ZERO_COUNT;
  subbandCount = static_cast<uint8_t>(4 * levelCount + 1);
  // The default (0, 1, -1, 0) is the empty-rectangle sentinel; a record that never set a valid
  // rectangle becomes wholly valid.
  if (validX0 == 0 && validY0 == 1 && validX1 == -1 && validY1 == 0) {
    validX0 = 0;
    validY0 = 0;
    validX1 = width - 1;
    validY1 = height - 1;
  }

  // Sizes first, so that a header whose grid does not fit the 16-bit row
  // and column fields (or whose per-subband index would leave 31 bits) is
  // refused before anything is allocated.
  RZ3SubbandInfo sizes[4 * kMaxLevels + 1];
  int32_t w = width;
  int32_t h = height;
  // Each level k stores the four subbands of the current grid at 4k-3 to 4k, with ceilHalf giving
  // the odd row or column to the first halves; the grid then halves. A 5x3 image with one level
  // gives subband 4 2x1, 3 3x1, 2 2x2, 1 3x2 and subband 0 3x2.
  for (int k = levelCount; k >= 1; --k) {
    sizes[4 * k] = {w / 2, h / 2, 0, 0};
    sizes[4 * k - 1] = {ceilHalf(w), h / 2, 0, 0};
    sizes[4 * k - 2] = {w / 2, ceilHalf(h), 0, 0};
    sizes[4 * k - 3] = {ceilHalf(w), ceilHalf(h), 0, 0};
    w = ceilHalf(w);
    h = ceilHalf(h);
  }
  sizes[0] = {w, h, 0, 0};
  uint64_t total = 0;
  for (int s = 0; s < subbandCount; ++s) {
    RZ3SubbandInfo& e = sizes[s];
    // Ceiling division: a 3x2 subband with subblockSize 2 has 1 row and 2 columns.
    uint64_t rows = (static_cast<uint64_t>(e.height) + subblockSize - 1) / subblockSize;
    uint64_t cols = (static_cast<uint64_t>(e.width) + subblockSize - 1) / subblockSize;
    // The product must also fit a non-negative int32, the type of a subblock index; a failure
    // returns before subbandTable or totalSubblocks change.
    if (rows > 0xFFFF || cols > 0xFFFF || rows * cols > 0x7FFFFFFFull) return RZ3_ERR_ZERO_COUNT;
    e.subblockRows = static_cast<uint16_t>(rows);
    e.subblockCols = static_cast<uint16_t>(cols);
    total += rows * cols;
  }
  try {
    subbandTable.assign(sizes, sizes + subbandCount);
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  totalSubblocks = total;
  return VX_OK;
}

void RZ3ImageInfo::setValidRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  validX0 = x0;
  validY0 = y0;
  validX1 = x1;
  validY1 = y1;
  // A nonzero level offset counts as cropped even when the whole image is valid.
  isCropped = levelOffset != 0 || !wholeImageValid();
}

void RZ3ImageInfo::setLevelOffset(uint8_t offset) {
  levelOffset = offset;
  isCropped = levelOffset != 0 || !wholeImageValid();
}

VXStatus RZ3ImageInfo::setBandRanges(const RZ3BandRange* ranges, bool validate) {
  if (ranges == nullptr) {
    bandRanges.clear();
    return VX_OK;
  }
  // Each range must give a step count that fits 32 bits with 4 spare bits; a NaN limit, as in
  // ranges read from a file, fails this test.
  if (validate) {
    for (uint16_t b = 0; b < bandCount; ++b) {
      const RZ3BandRange& r = ranges[b];
      if (!RZ3LevelMath::fitsIn32Bits(r.step, r.base, r.limit, false)) return RZ3_ERR_INVALID;
    }
  }
  try {
    bandRanges.assign(ranges, ranges + bandCount);
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

// The span always includes zero, computed in 64 bits: rangeMin -4 and rangeMax 3 span 7, which
// needs 3 bits; an all-zero range needs 0.
uint32_t RZ3ImageInfo::bitsForRange() const {
  int64_t hi = std::max<int64_t>(rangeMax, 0);
  int64_t lo = std::min<int64_t>(rangeMin, 0);
  uint64_t diff = static_cast<uint64_t>(hi - lo);
  uint32_t bits = 0;
  while (diff != 0) {
    ++bits;
    diff >>= 1;
  }
  return bits;
}

// subband must be below subbandCount; it is not checked here or in the queries below.
uint64_t RZ3ImageInfo::subblockCount(int subband) const {
  const RZ3SubbandInfo& e = subbandTable[subband];
  return static_cast<uint64_t>(e.subblockRows) * e.subblockCols;
}

int32_t RZ3ImageInfo::subblockIndex(int subband, int32_t row, int32_t col) const {
  return row * subbandTable[subband].subblockCols + col;
}

void RZ3ImageInfo::subblockRowCol(int subband, int32_t index, int32_t& row, int32_t& col) const {
  int32_t cols = subbandTable[subband].subblockCols;
  // A zero-width subband (w / 2 of a 1-wide grid) maps every index to (0, 0) instead of dividing
  // by zero.
  if (cols == 0) {
    row = col = 0;
    return;
  }
  row = index / cols;
  col = index % cols;
}

void RZ3ImageInfo::subblockExtent(int subband, int32_t index, int32_t& w, int32_t& h) const {
  RZ3SubblockGeom g = subblockGeometry(subband, index);
  w = g.width;
  h = g.height;
}

RZ3SubblockGeom RZ3ImageInfo::subblockGeometry(int subband, int32_t index) const {
  const RZ3SubbandInfo& e = subbandTable[subband];
  RZ3SubblockGeom g;
  subblockRowCol(subband, index, g.row, g.col);
  // Only the last column and row are narrower: a 5-wide subband with subblockSize 2 has widths 2,
  // 2 and 1.
  g.width = (g.col == e.subblockCols - 1) ? e.width - g.col * subblockSize : subblockSize;
  g.height = (g.row == e.subblockRows - 1) ? e.height - g.row * subblockSize : subblockSize;
  return g;
}

RZ3IntRect RZ3ImageInfo::subblockRect(int subband, int32_t index) const {
  const RZ3SubbandInfo& e = subbandTable[subband];
  int32_t row, col;
  subblockRowCol(subband, index, row, col);
  RZ3IntRect r;
  r.x0 = col * subblockSize;
  r.y0 = row * subblockSize;
  r.x1 = std::min<int32_t>(r.x0 + subblockSize, e.width) - 1;
  r.y1 = std::min<int32_t>(r.y0 + subblockSize, e.height) - 1;
  return r;
}

// The branches move level by levelOffset in opposite directions: with the valid rectangle a level
// not flagged as an image level has it subtracted and the rectangle starts at the valid origin;
// with the whole image a flagged level has it added.
VXStatus RZ3ImageInfo::mapImageRect(int level, bool levelGivenInImageLevels, bool useValidRect,
                                    RZ3IntRect& out) const {
  RZ3IntRect r{0, 0, width - 1, height - 1};
  if (useValidRect) {
    r = {0, 0, validX1 - validX0, validY1 - validY0};
    if (!levelGivenInImageLevels) level -= levelOffset;
    return mapRectToLevel(level, r, true, out);
  }
  if (levelGivenInImageLevels) level += levelOffset;
  return mapRectToLevel(level, r, false, out);
}

VXStatus RZ3ImageInfo::mapRectToLevel(int level, const RZ3IntRect& rect, bool addValidOrigin,
                                      RZ3IntRect& out) const {
  using namespace RZ3LevelMath;
  // Positive levels shift right (coarser) and negative ones shift left (finer).
  int8_t l = static_cast<int8_t>(level);
  RZ3IntRect r = rect;
  int g = l;
  if (addValidOrigin) {
    r.x0 += validX0;
    r.y0 += validY0;
    r.x1 += validX0;
    r.y1 += validY0;
    // g, used only by the clamp for negative levels, folds in levelOffset when the valid origin is
    // added.
    g = levelOffset + l;
  }
  if (l == 0) {
    out = r;
    return VX_OK;
  }
  int32_t w = r.x1 - r.x0 + 1;
  int32_t h = r.y1 - r.y0 + 1;
  // Only negative levels can overflow, since only left shifts grow values.
  if (shiftOverflows(r.x0, l) || shiftOverflows(r.y0, l) || shiftOverflows(w, l) || shiftOverflows(h, l))
    return RZ3_ERR_OVERFLOW;
  RZ3IntRect o;
  o.x0 = shiftFloor(r.x0, l);
  o.y0 = shiftFloor(r.y0, l);
  // Origin floors and size rounds up: x0 3, width 3 at level 1 gives x 1 to 2.
  o.x1 = o.x0 + shiftRoundUp(w, l) - 1;
  o.y1 = o.y0 + shiftRoundUp(h, l) - 1;
  // An enlarged rectangle is clipped to the whole image enlarged by g.
  if (l < 0) {
    if (shiftOverflows(width, g) || shiftOverflows(height, g)) return RZ3_ERR_OVERFLOW;
    o.x1 = std::min(o.x1, shiftRoundUp(width, g) - 1);
    o.y1 = std::min(o.y1, shiftRoundUp(height, g) - 1);
  }
  out = o;
  return VX_OK;
}

bool RZ3ImageInfo::equals(const RZ3ImageInfo& o) const {
  if (imageId != o.imageId || levelCount != o.levelCount || width != o.width || height != o.height ||
      subblockSize != o.subblockSize || bandCount != o.bandCount || planeCount != o.planeCount ||
      sampleType != o.sampleType || rangeMin != o.rangeMin || rangeMax != o.rangeMax ||
      colorCode != o.colorCode || auxByteA != o.auxByteA || transformCode != o.transformCode ||
      codingByte != o.codingByte || auxByteB != o.auxByteB || codingWord != o.codingWord ||
      localValueA != o.localValueA || localValueB != o.localValueB || subbandCount != o.subbandCount ||
      validX0 != o.validX0 || validY0 != o.validY0 || validX1 != o.validX1 || validY1 != o.validY1 ||
      levelOffset != o.levelOffset || isCropped != o.isCropped || has16BitField != o.has16BitField ||
      orderKind != o.orderKind || planesetLayout != o.planesetLayout)
    return false;
  // Only base and step are compared, the two fields a file stores.
  if (bandRanges.size() != o.bandRanges.size()) return false;
  for (size_t b = 0; b < bandRanges.size(); ++b) {
    if (!sameFloat(bandRanges[b].base, o.bandRanges[b].base) ||
        !sameFloat(bandRanges[b].step, o.bandRanges[b].step))
      return false;
  }
  return true;
}

}  // namespace Vantrel
