/*
 * Checks the image geometry layer. It covers how RZ3ImageInfo::finish builds the per-subband table
 * and refuses bad headers, the pipelined subblock order of OrderingPipe and its inverse, the two
 * subblock iterators, the rectangle locator, the level arithmetic of RZ3LevelMath and the
 * sample-code lookup tables. Most tests start from makeInfo, which fills the header fields a
 * reader takes from a file and expects finish() to succeed, so a table-building failure shows up
 * inside the helper. The 24 x 40 image with subblock size 4 and two levels recurs as the shared
 * worked example: it has 9 subbands and 90 subblocks.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "rz3/container/OrderingPipe.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3LevelMath.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockLocator.h"

using namespace Vantrel;

namespace {
// planeCount is fixed at 32, the only plane count the header packet reader accepts ("planes not
// 32" in the packet tests), so every geometry built here is one a file could carry.
RZ3ImageInfo makeInfo(int32_t w, int32_t h, uint8_t levels, uint16_t s, uint16_t bands = 1) {
  RZ3ImageInfo info;
  info.width = w;
  info.height = h;
  info.levelCount = levels;
  info.subblockSize = s;
  info.bandCount = bands;
  info.planeCount = 32;
  EXPECT_EQ(info.finish(), VX_OK);
  return info;
}
}  // namespace

TEST(RZ3ImageInfo, SubbandTableFollowsHalvingRule) {
  // Each entry is the halved width or height rounded up or down: 5 gives 3 or 2 and 3 gives 2 or
  // 1. With no valid rectangle set, the valid corner is the last pixel (4, 2) and the image is not
  // cropped.
  RZ3ImageInfo info = makeInfo(5, 3, 1, 64);
  ASSERT_EQ(info.subbandTable.size(), 5u);
  std::vector<std::pair<int, int>> expect = {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(info.subbandTable[s].width, expect[s].first) << s;
    EXPECT_EQ(info.subbandTable[s].height, expect[s].second) << s;
  }
  EXPECT_EQ(info.validX1, 4);
  EXPECT_EQ(info.validY1, 2);
  EXPECT_FALSE(info.isCropped);
}

TEST(RZ3ImageInfo, LevelLimitsAndHostileGrids) {
  RZ3ImageInfo ok = makeInfo(100, 100, 62, 16);
  // The subband count is four per level plus one: 4 * 62 + 1 = 249. One level more is refused
  // outright.
  EXPECT_EQ(ok.subbandCount, 249);
  RZ3ImageInfo bad;
  bad.width = bad.height = 100;
  bad.subblockSize = 16;
  bad.bandCount = 1;
  bad.levelCount = 63;
  EXPECT_EQ(bad.finish(), RZ3_ERR_LEVELS);
  // A grid whose rows do not fit 16 bits is refused before any table exists.
  RZ3ImageInfo huge;
  // With 1-pixel subblocks a 0x7FFFFFFF-wide image needs far more subblock columns than 16 bits
  // hold, and finish() must fail before allocating the table, which stays empty.
  huge.width = 0x7FFFFFFF;
  huge.height = 0x7FFFFFFF;
  huge.subblockSize = 1;
  huge.bandCount = 1;
  EXPECT_EQ(huge.finish(), RZ3_ERR_ZERO_COUNT);
  EXPECT_TRUE(huge.subbandTable.empty());
  RZ3ImageInfo zero;
  zero.width = 10;
  zero.height = 10;
  // A subblock size of 0 would divide by zero in the grid arithmetic, so it shares the zero-count
  // status.
  zero.subblockSize = 0;
  zero.bandCount = 1;
  EXPECT_EQ(zero.finish(), RZ3_ERR_ZERO_COUNT);
}

TEST(RZ3ImageInfo, LastSubblockColumnIsNarrow) {
  // A width of 65 with 64-pixel subblocks gives two columns, and the second holds only pixel 64.
  // Its rectangle and its geometry must both report a width of 1, not 64.
  RZ3ImageInfo info = makeInfo(65, 64, 0, 64);
  int32_t idx = info.subblockIndex(0, 0, 1);
  RZ3IntRect r = info.subblockRect(0, idx);
  EXPECT_EQ(r.x0, 64);
  EXPECT_EQ(r.x1, 64);
  RZ3SubblockGeom g = info.subblockGeometry(0, idx);
  EXPECT_EQ(g.width, 1);
  EXPECT_EQ(g.height, 64);
}

TEST(RZ3ImageInfo, CroppedFlagCountsLevelOffset) {
  RZ3ImageInfo info = makeInfo(10, 10, 2, 4);
  // A valid rectangle covering the whole 10 x 10 image does not count as cropping, but a nonzero
  // level offset alone does.
  info.setValidRect(0, 0, 9, 9);
  EXPECT_FALSE(info.isCropped);
  info.setLevelOffset(1);
  EXPECT_TRUE(info.isCropped);
}

TEST(RZ3ImageInfo, ReadRangesWithoutLimitFailValidation) {
  RZ3ImageInfo info = makeInfo(10, 10, 1, 4, 2);
  RZ3BandRange r[2];
  // limit is left unset here. The validating call (true) refuses ranges without a limit, and the
  // non-validating call accepts the same values. Setting limit to 255 makes validation pass.
  r[0].step = r[1].step = 1.0f;
  r[0].base = r[1].base = 0.0f;
  EXPECT_EQ(info.setBandRanges(r, true), RZ3_ERR_INVALID);
  EXPECT_EQ(info.setBandRanges(r, false), VX_OK);
  r[0].limit = r[1].limit = 255.0f;
  EXPECT_EQ(info.setBandRanges(r, true), VX_OK);
}

TEST(RZ3ImageInfo, BitsForRange) {
  RZ3ImageInfo info;
  info.rangeMin = 0;
  info.rangeMax = 0;
  // An empty range needs 0 bits, 0..1 needs 1, and -128..127 needs 8.
  EXPECT_EQ(info.bitsForRange(), 0u);
  info.rangeMax = 1;
  EXPECT_EQ(info.bitsForRange(), 1u);
  info.rangeMin = -128;
  info.rangeMax = 127;
  EXPECT_EQ(info.bitsForRange(), 8u);
}

// The worked example of the pipelined order: 24 x 40, S = 4, two levels.
TEST(OrderingPipe, WorkedExample24x40) {
  RZ3ImageInfo info = makeInfo(24, 40, 2, 4);
  auto pipe = OrderingPipe::create(info);
  ASSERT_TRUE(pipe);
  // Subbands 5 to 8 hold 60 subblocks (5 rows of 12 positions) and subbands 0 to 4 hold 30 (3 rows
  // of 10), 90 in all.
  EXPECT_EQ(pipe->totalSubblocks(), 90u);
  // Checks one row across a run of subbands, column by column, at consecutive positions from
  // start. Each position is checked both ways: indexOf forward and subblockAt back to the same
  // triple.
  auto expectRow = [&](int firstSubband, int lastSubband, uint32_t row, uint64_t start) {
    uint64_t p = start;
    for (int s = firstSubband; s <= lastSubband; ++s)
      for (uint32_t c = 0; c < info.subbandTable[s].subblockCols; ++c, ++p) {
        EXPECT_EQ(pipe->indexOf(s, row, c), p) << "s=" << s << " row=" << row << " col=" << c;
        int bs;
        uint32_t br, bc;
        ASSERT_TRUE(pipe->subblockAt(p, bs, br, bc));
        EXPECT_EQ(std::make_tuple(bs, br, bc), std::make_tuple(s, row, c));
      }
  };
  // Two rows of subbands 5 to 8 come before each row of subbands 0 to 4, so the starts advance 0,
  // 12, 24 (+12, +12), then 34 (+10), and so on. Row 4 of subbands 5 to 8 has no partner row after
  // it, and the last row of subbands 0 to 4 ends at 90.
  expectRow(5, 8, 0, 0);
  expectRow(5, 8, 1, 12);
  expectRow(0, 4, 0, 24);
  expectRow(5, 8, 2, 34);
  expectRow(5, 8, 3, 46);
  expectRow(0, 4, 1, 58);
  expectRow(5, 8, 4, 68);
  expectRow(0, 4, 2, 80);
  int s;
  uint32_t r, c;
  // Position 90 equals the total, one past the last subblock, so the inverse lookup must report
  // failure.
  EXPECT_FALSE(pipe->subblockAt(90, s, r, c));
}

// The order must be a bijection onto 0 .. N-1 for every geometry.
TEST(OrderingPipe, IsBijectionOverManyGeometries) {
  // The list mixes 1 x 1 images, one-pixel subblocks, a single-row image, a tall narrow one, and
  // up to six levels, so partial last rows and columns occur at many levels.
  const int sizes[][4] = {{24, 40, 2, 4},  {1, 1, 0, 8},    {7, 5, 1, 2},    {100, 37, 3, 8},
                          {64, 64, 3, 16}, {65, 129, 4, 8}, {300, 17, 5, 4}, {33, 1000, 6, 16},
                          {17, 17, 4, 1},  {2, 3, 1, 1}};
  for (const auto& g : sizes) {
    RZ3ImageInfo info = makeInfo(g[0], g[1], static_cast<uint8_t>(g[2]), static_cast<uint16_t>(g[3]));
    auto pipe = OrderingPipe::create(info);
    ASSERT_TRUE(pipe);
    // With as many marks as positions, no position hit twice plus every index below the total
    // means the order is onto as well as one-to-one.
    std::vector<bool> seen(info.totalSubblocks, false);
    for (int sb = 0; sb < info.subbandCount; ++sb)
      for (uint32_t row = 0; row < info.subbandTable[sb].subblockRows; ++row)
        for (uint32_t col = 0; col < info.subbandTable[sb].subblockCols; ++col) {
          uint64_t p = pipe->indexOf(sb, row, col);
          ASSERT_LT(p, info.totalSubblocks) << g[0] << "x" << g[1];
          ASSERT_FALSE(seen[p]) << g[0] << "x" << g[1] << " L" << g[2] << " S" << g[3] << " pos " << p;
          seen[p] = true;
          int bs;
          uint32_t br, bc;
          ASSERT_TRUE(pipe->subblockAt(p, bs, br, bc));
          ASSERT_EQ(std::make_tuple(bs, br, bc), std::make_tuple(sb, row, col));
        }
  }
}

TEST(RZ3SubblockIter, SubbandBySubbandOrder) {
  RZ3ImageInfo info = makeInfo(24, 40, 2, 4);
  // Kind 5 walks subband by subband, each in index order. Subband 0 has 6 subblocks (indices 0 to
  // 5), and the walk ends at subband 8, index 14. Kind 3 is not a known order, so create returns
  // null.
  auto it = RZ3SubblockIter::create(5);
  ASSERT_TRUE(it && it->init(info));
  std::vector<std::pair<int, int>> got;
  for (; !it->isDone(); it->advance(1)) got.push_back({it->desc().subband, it->desc().index});
  ASSERT_EQ(got.size(), 90u);
  EXPECT_EQ(got[0], std::make_pair(0, 0));
  EXPECT_EQ(got[5], std::make_pair(0, 5));
  EXPECT_EQ(got[6], std::make_pair(1, 0));
  EXPECT_EQ(got.back(), std::make_pair(8, 14));
  EXPECT_FALSE(RZ3SubblockIter::create(3));
}

TEST(RZ3SubblockIter, PipeIteratorWalksPositionsInOrder) {
  RZ3ImageInfo info = makeInfo(24, 40, 2, 4);
  // Kind 1 must visit subblocks in exactly the OrderingPipe order, so the nth descriptor has pipe
  // position n.
  auto it = RZ3SubblockIter::create(1);
  ASSERT_TRUE(it && it->init(info));
  auto pipe = OrderingPipe::create(info);
  uint64_t n = 0;
  for (; !it->isDone(); it->advance(1), ++n) {
    int32_t row, col;
    info.subblockRowCol(it->desc().subband, it->desc().index, row, col);
    EXPECT_EQ(pipe->indexOf(it->desc().subband, row, col), n);
  }
  EXPECT_EQ(n, 90u);
}

TEST(RZ3PlaneDescIter, SkipCarriesIntoBands) {
  RZ3ImageInfo info = makeInfo(24, 40, 2, 4, 3);
  RZ3PlaneDescIter it;
  ASSERT_TRUE(it.init(info, 5));
  // In kind 5 the plane changes fastest, then the band. Skipping 30 lands on plane 30. A further
  // 40 makes 70 = 2 * 32 + 6, so band 2, plane 6, with the subblock index still 0.
  it.skip(30);
  EXPECT_EQ(it.desc().plane, 30);
  it.skip(40);
  EXPECT_EQ(it.desc().band, 2);
  EXPECT_EQ(it.desc().plane, 6);
  EXPECT_EQ(it.desc().index, 0);
  // Counting all descriptors one by one and in one skip agree.
  RZ3PlaneDescIter a;
  ASSERT_TRUE(a.init(info, 1));
  uint64_t n = 0;
  while (!a.isDone()) {
    a.next();
    ++n;
  }
  // Each subblock carries 32 planes per band, so three bands give 96 descriptors per subblock.
  EXPECT_EQ(n, 32u * 3 * info.totalSubblocks);
  RZ3PlaneDescIter b;
  ASSERT_TRUE(b.init(info, 1));
  b.skip(n - 1);
  EXPECT_FALSE(b.isDone());
  b.skip(1);
  EXPECT_TRUE(b.isDone());
  RZ3PlaneDescIter bad;
  // 7 is not an accepted order kind, so init refuses it.
  EXPECT_FALSE(bad.init(info, 7));
}

TEST(RZ3SubblockRectLocator, WholeImageCoversEverySubblock) {
  RZ3ImageInfo info = makeInfo(24, 40, 2, 4);
  RZ3SubblockRectLocator loc(info);
  // A rectangle covering the whole image over levels 0 to 2 must touch every subblock fully, so
  // coverage is exactly 1.0 everywhere.
  ASSERT_EQ(loc.setRect({0, 0, 23, 39}, 0, 2), VX_OK);
  auto it = RZ3SubblockIter::create(5);
  ASSERT_TRUE(it->init(info));
  for (; !it->isDone(); it->advance(1)) {
    EXPECT_TRUE(loc.intersects(it->desc()));
    EXPECT_DOUBLE_EQ(loc.coverage(it->desc()), 1.0);
  }
  RZ3SubblockRectLocator small(info);
  ASSERT_EQ(small.setRect({0, 0, 1, 1}, 0, 2), VX_OK);
  // Subband 8, row 4, column 2 is the last subblock of that subband, far from the top-left 2 x 2
  // pixels.
  RZ3PlaneDesc far{info.subblockIndex(8, 4, 2), 0, 8, 0};
  EXPECT_FALSE(small.intersects(far));
  // x1 of 24 is one past the last column of a 24-wide image, x0 is negative, and level 3 exceeds
  // the image's two levels. All three are range errors.
  EXPECT_EQ(small.setRect({0, 0, 24, 39}, 0, 2), RZ3_ERR_RANGE);
  EXPECT_EQ(small.setRect({-1, 0, 3, 3}, 0, 2), RZ3_ERR_RANGE);
  EXPECT_EQ(small.setRect({0, 0, 3, 3}, 0, 3), RZ3_ERR_RANGE);
}

TEST(RZ3LevelMath, MapBetweenLevelsKeepsLastColumn) {
  RZ3IntRect out;
  // Going one way, last column 4 becomes 8 and 1 becomes 2. Going the other way, 5 becomes 3 and 8
  // becomes 4, so an odd index rounds up. A last column of 9 lies outside a 9-wide level and is
  // refused.
  ASSERT_EQ(RZ3LevelMath::mapRectBetweenLevels({0, 0, 4, 0}, -1, 9, 1, 0, out), VX_OK);
  EXPECT_EQ(out.x1, 8);
  ASSERT_EQ(RZ3LevelMath::mapRectBetweenLevels({0, 0, 1, 0}, -1, 9, 1, 0, out), VX_OK);
  EXPECT_EQ(out.x1, 2);
  ASSERT_EQ(RZ3LevelMath::mapRectBetweenLevels({0, 0, 5, 0}, 1, 9, 1, 1, out), VX_OK);
  EXPECT_EQ(out.x1, 3);
  ASSERT_EQ(RZ3LevelMath::mapRectBetweenLevels({0, 0, 8, 0}, 1, 9, 1, 1, out), VX_OK);
  EXPECT_EQ(out.x1, 4);
  EXPECT_EQ(RZ3LevelMath::mapRectBetweenLevels({0, 0, 9, 0}, 1, 9, 1, 1, out), RZ3_ERR_RANGE);
  int32_t w, h;
  // Magnifying 2^30 by two levels (times 4) exceeds the int32 range.
  EXPECT_EQ(RZ3LevelMath::dimsAtLevel(1 << 30, 4, -2, w, h), RZ3_ERR_OVERFLOW);
  EXPECT_EQ(RZ3LevelMath::shiftRoundUp(-5, 1), -3);
  EXPECT_EQ(RZ3LevelMath::shiftFloor(-5, 1), -3);
  // -3 shifted left by 30 falls below INT32_MIN, while 1 shifted left by 30 still fits.
  EXPECT_TRUE(RZ3LevelMath::shiftOverflows(-3, -30));
  EXPECT_FALSE(RZ3LevelMath::shiftOverflows(1, -30));
}

// The maps against the codes the format defines, written out here by hand,
// and every code without an entry (0 to 255) answering 0.
TEST(RZ3CodeMaps, TablesAndUnknownCodes) {
  const std::map<uint32_t, uint32_t> sampleFromBits = {{7, 6},   {8, 5},  {15, 8},  {16, 7},  {24, 13},
                                                       {31, 10}, {32, 9}, {48, 14}, {63, 12}, {64, 11}};
  const std::map<uint32_t, uint32_t> bitsFromSample = {{5, 8},   {6, 7},   {7, 16},  {8, 15},  {9, 32},
                                                       {10, 31}, {11, 64}, {12, 63}, {13, 24}, {14, 48}};
  const std::map<uint32_t, uint32_t> bitsPer = {{1, 8},   {5, 8},   {6, 8},   {2, 16}, {7, 16},
                                                {8, 16},  {3, 24},  {4, 32},  {9, 32}, {10, 32},
                                                {13, 32}, {11, 64}, {12, 64}, {14, 64}};
  const std::set<uint32_t> signedTypes = {6, 8, 10, 12, 13, 14};
  const std::map<uint32_t, uint32_t> dataType = {{5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 6}, {13, 7}};
  const std::map<uint32_t, uint32_t> colorSpace = {
      {1, 0x0101},    {4, 0x10303},   {5, 0xFF01},    {8, 0x0303},    {9, 0x0403},    {10, 0x0301},
      {11, 0x0402},   {12, 0x0401},   {65, 0x10101},  {69, 0x1FF01},  {72, 0x10303},  {73, 0x10403},
      {74, 0x10301},  {75, 0x10402},  {76, 0x10401},  {129, 0x30101}, {133, 0x3FF01}, {136, 0x30303},
      {137, 0x30403}, {138, 0x30301}, {139, 0x30402}, {140, 0x30401}};
  // A code missing from a table must map to 0. The loop covers every code from 0 to 255, so
  // unlisted codes are checked too.
  auto expected = [](const std::map<uint32_t, uint32_t>& m, uint32_t code) {
    const auto it = m.find(code);
    return it == m.end() ? 0u : it->second;
  };
  for (uint32_t code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RZ3CodeMaps::sampleTypeFromBits(code), expected(sampleFromBits, code));
    EXPECT_EQ(RZ3CodeMaps::bitsFromSampleType(code), expected(bitsFromSample, code));
    EXPECT_EQ(RZ3CodeMaps::bitsPerSample(code), expected(bitsPer, code));
    // The byte size is the bit size rounded up to whole bytes, so the 24-bit entry gives 3 and
    // unknown codes give 0.
    EXPECT_EQ(RZ3CodeMaps::bytesPerSample(code), (expected(bitsPer, code) + 7) / 8);
    EXPECT_EQ(RZ3CodeMaps::isSignedSampleType(code), signedTypes.count(code) == 1);
    EXPECT_EQ(RZ3CodeMaps::dataTypeFromSampleType(code), expected(dataType, code));
    EXPECT_EQ(RZ3CodeMaps::colorSpaceFromCode(code), expected(colorSpace, code));
  }
}

TEST(RZ3LevelMath, ClipScaleAndFit) {
  RZ3IntRect r{-5, -2, 100, 100};
  // Level 1 of a 9 x 7 image is 5 x 4 (halves rounded up), so the rectangle is clipped to 0..4 by
  // 0..3.
  ASSERT_EQ(RZ3LevelMath::clipRectToLevel(9, 7, r, 1), VX_OK);
  EXPECT_EQ(r, (RZ3IntRect{0, 0, 4, 3}));
  RZ3IntRect big{0, 0, 1, 1};
  EXPECT_EQ(RZ3LevelMath::clipRectToLevel(1 << 30, 4, big, -2), RZ3_ERR_OVERFLOW);
  EXPECT_TRUE(RZ3LevelMath::isRectInsideLevel(9, 7, {0, 0, 4, 3}, 1));
  EXPECT_FALSE(RZ3LevelMath::isRectInsideLevel(9, 7, {0, 0, 5, 3}, 1));
  EXPECT_FALSE(RZ3LevelMath::isRectInsideLevel(9, 7, {-1, 0, 2, 2}, 1));
  RZ3IntRect s;
  // Reducing floors the start and takes (end + 1) / 2 - 1 for the end: 8 becomes 3 and 10 becomes
  // 4. Magnifying doubles the start and maps the end to 2 * (end + 1) - 1: 3 becomes 7 and 4
  // becomes 9. Whole pixels stay covered either way.
  RZ3LevelMath::scaleRect({3, 5, 8, 10}, 1, s);
  EXPECT_EQ(s, (RZ3IntRect{1, 2, 3, 4}));
  RZ3LevelMath::scaleRect({1, 2, 3, 4}, -1, s);
  EXPECT_EQ(s, (RZ3IntRect{2, 4, 7, 9}));
  RZ3IntRect untouched{9, 9, 9, 9};
  // A source reaching past the bounds returns 1 and leaves the output exactly as it was. A source
  // inside the bounds returns 0.
  EXPECT_EQ(RZ3LevelMath::scaleRectIfInside({0, 0, 20, 5}, 1, {0, 0, 10, 10}, untouched), 1);
  EXPECT_EQ(untouched, (RZ3IntRect{9, 9, 9, 9}));
  EXPECT_EQ(RZ3LevelMath::scaleRectIfInside({0, 0, 10, 5}, 1, {0, 0, 10, 10}, untouched), 0);
  // The flag is the last argument. 0 to 255 fits, 4.0e9 does not fit with the flag true, and a
  // base above the limit fails.
  EXPECT_TRUE(RZ3LevelMath::fitsIn32Bits(1.0, 0.0, 255.0, false));
  EXPECT_FALSE(RZ3LevelMath::fitsIn32Bits(1.0, 0.0, 4.0e9, true));
  EXPECT_FALSE(RZ3LevelMath::fitsIn32Bits(1.0, 5.0, 1.0, false));
}

TEST(RZ3ImageInfo, MapRectToLevelsWithValidOrigin) {
  RZ3ImageInfo info = makeInfo(100, 60, 4, 8);
  info.setValidRect(10, 4, 89, 55);
  info.setLevelOffset(1);
  RZ3IntRect out;
  // The valid rectangle 10,4..89,55 at level 1 becomes 5,2..44,27: starts are halved and ends
  // follow (end + 1) / 2 - 1, so 89 becomes 44 and 55 becomes 27.
  ASSERT_EQ(info.mapImageRect(1, true, true, out), VX_OK);
  EXPECT_EQ(out, (RZ3IntRect{5, 2, 44, 27}));
  ASSERT_EQ(info.mapImageRect(0, true, false, out), VX_OK);
  // The result spans 50 x 30, half the 100 x 60 image, in line with the level offset of 1.
  EXPECT_EQ(out, (RZ3IntRect{0, 0, 49, 29}));
  // A magnified level clamps to the magnified image.
  ASSERT_EQ(info.mapRectToLevel(-1, {0, 0, 99, 59}, false, out), VX_OK);
  EXPECT_EQ(out, (RZ3IntRect{0, 0, 199, 119}));
  // 2^29 magnified by two levels reaches 2^31, past the int32 range.
  EXPECT_EQ(info.mapRectToLevel(-2, {0, 0, 1 << 29, 1}, false, out), RZ3_ERR_OVERFLOW);
}
