// The codec's pieces on their own: Huffman tables and the block bit stream,
// the one-dimensional synthesis, child ranges, dequantisation, the group
// grid and walk, level arithmetic and the output writers.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2Decoder.h"
#include "rz2/RZ2HuffmanTable.h"
#include "rz2/RZ2Subband.h"
#include "rz2/RZ2Wavelet.h"

using namespace Vantrel;

namespace {

// Decodes one block with table t into a w x h grid, which serves as both the block's rectangle and
// the output window. The count passed is the block's own length, so the FF D9 appended behind it
// lies outside the block and only gives a decoder that runs on two bytes to stop at. Every call
// expects decodeBlock to return nullptr.
std::vector<int32_t> decodeAll(const RZ2HuffmanTable& t, std::vector<uint8_t> bytes, int64_t w, int64_t h) {
  const int64_t count = int64_t(bytes.size());
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  std::vector<int32_t> out(size_t(w * h), 0);
  const RZ2Rect r(0, 0, w - 1, h - 1);
  EXPECT_EQ(t.decodeBlock(bytes.data(), count, out.data(), r, r, nullptr), nullptr);
  return out;
}

// Turns a thrown VXUtilException into its code, so failures that throw can be compared like
// returned statuses; gives VX_OK when nothing is thrown, and any other exception type still
// propagates.
VXStatus statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VXUtilException& e) {
    return e.getCode();
  }
  return VX_OK;
}

// Every block decoded in these tests starts with FF A3, the marker that a later case shows the
// decoder checks.
TEST(RZ2Huffman, CodesRunsValuesAndStuffing) {
  RZ2HuffmanTable t;
  const uint8_t counts[16] = {0, 2, 1};
  const uint8_t symbols[] = {180, 5, 101};
  t.build(counts, symbols);
  // Canonical codes from the counts: no one-bit code, two two-bit codes 00 and 01, then one
  // three-bit code, (01 + 1) shifted left, which is 100, hence code(2) is 4.
  EXPECT_EQ(t.code(0), 0u);
  EXPECT_EQ(t.code(1), 1u);
  EXPECT_EQ(t.code(2), 4u);
  EXPECT_EQ(t.codeSize(2), 3);
  // 01 (five zeros), 100 + 0000 0011 (+3), 00 (a zero), then padding ones.
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3, 0x60, 0x19}, 7, 1), (std::vector<int32_t>{0, 0, 0, 0, 0, 3, 0}));

  // Sixteen-bit values: 103 reads a signed value, 104 its negation.
  const uint8_t counts2[16] = {0, 2};
  // Codes 00 and 01 pick 103 and 104. After the marker the bits are 01, then 1000 0000 0000 0000
  // (0x8000, -32768 as signed) negated to 32768, then 00 with 0x8000 again kept as -32768; the
  // last four ones are padding.
  const uint8_t symbols2[] = {103, 104};
  t.build(counts2, symbols2);
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3, 0x60, 0x00, 0x08, 0x00, 0x0F}, 2, 1),
            (std::vector<int32_t>{32768, -32768}));

  // FF 00 carries eight one-bits and the 00 is no data.
  const uint8_t counts3[16] = {2};
  // One-bit codes: 0 is symbol 180 and 1 is symbol 181, which yields a one here. FF gives eight
  // ones, the 00 behind it is skipped, and the leading 0 of 7F gives the ninth coefficient, a
  // zero.
  const uint8_t symbols3[] = {180, 181};
  t.build(counts3, symbols3);
  std::vector<int32_t> ones(8, 1);
  ones.push_back(0);
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3, 0xFF, 0x00, 0x7F}, 9, 1), ones);

  // Extra bits that reach an FF followed by a byte other than 00 stay on
  // the FF: 0 (+8 bits) takes 1111111 of 7F and the FF's first bit, 255.
  // The FF is then loaded again as a code byte, which passes over the 12:
  // eight zeros follow. Passing over the 12 during the extra bits would
  // make the 00 80 behind it a +1 among them.
  const uint8_t counts4[16] = {2};
  const uint8_t symbols4[] = {101, 180};
  t.build(counts4, symbols4);
  std::vector<int32_t> want4(9, 0);
  want4[0] = 255;
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3, 0x7F, 0xFF, 0x12, 0x00, 0x80}, 9, 1), want4);

  // A block of a marker and FF with a non-zero byte holds no coefficients.
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3}, 3, 3), std::vector<int32_t>(9, 0));
}

TEST(RZ2Huffman, BadTablesAndStreams) {
  RZ2HuffmanTable t;
  const uint8_t one[16] = {1};
  const uint8_t sym[256] = {180};
  t.build(one, sym);
  EXPECT_EQ(decodeAll(t, {0xFF, 0xA3, 0x7F}, 1, 1), std::vector<int32_t>{0});
  // The single code is 0, so 0x80 starts with a bit no code matches; that failure is reported as
  // VX_ERR_RZ2_BLOCK_LENGTH.
  std::vector<uint8_t> bad = {0xFF, 0xA3, 0x80, 0xFF, 0xD9};
  int32_t out[1] = {};
  const RZ2Rect r(0, 0, 0, 0);
  EXPECT_EQ(statusOf([&] { (void)t.decodeBlock(bad.data(), 3, out, r, r, nullptr); }),
            VX_ERR_RZ2_BLOCK_LENGTH);
  // Only the second byte changes, from A3 to A4, and the status becomes VX_ERR_RZ2_BLOCK_MARKER,
  // so the marker is checked before the bad code is reached.
  bad[1] = 0xA4;
  EXPECT_EQ(statusOf([&] { (void)t.decodeBlock(bad.data(), 3, out, r, r, nullptr); }),
            VX_ERR_RZ2_BLOCK_MARKER);

  struct Case {
    const char* what;
    uint8_t counts[16];
  };
  // Each count list is impossible: 510 codes in the first; three one-bit codes where only 0 and 1
  // exist; and in the last, 0, 10 and 11 leave no three-bit code free. build throws, and statusOf
  // yields VX_ERR_RZ2_BLOCK_LENGTH.
  const Case cases[] = {
      {"more than 256 codes", {255, 255}},
      {"oversubscribed", {3}},
      {"oversubscribed deeper", {1, 2, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(statusOf([&] { t.build(c.counts, sym); }), VX_ERR_RZ2_BLOCK_LENGTH) << c.what;

  // A code that runs on reads the block and the two bytes behind it, then
  // fails without reading further (the vector ends right there).
  const uint8_t counts2[16] = {2};
  const uint8_t symbols2[] = {0, 0};
  t.build(counts2, symbols2);
  // Unlike decodeAll, no FF D9 is appended: the five bytes are the three-byte block and exactly
  // the two bytes the decoder may look at beyond it.
  std::vector<uint8_t> endless = {0xFF, 0xA3, 0x00, 0x00, 0x00};
  int32_t many[4] = {};
  const RZ2Rect r4(0, 0, 3, 0);
  EXPECT_EQ(statusOf([&] { (void)t.decodeBlock(endless.data(), 3, many, r4, r4, nullptr); }),
            VX_ERR_RZ2_BLOCK_LENGTH);
}

// For each line length from 1 to 41 and each window a..b, windowed synthesis must equal whole-line
// synthesis exactly (ASSERT_EQ on floats, no tolerance); the fixed seed gives the same
// coefficients on each run.
TEST(RZ2Wavelet, WindowsEqualTheWholeLine) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (int64_t n = 1; n <= 41; ++n) {
    // A line of n samples splits into (n + 1) / 2 low and n / 2 high coefficients, e.g. n = 7
    // gives 4 and 3.
    const int64_t lowLen = (n + 1) / 2, highLen = n / 2;
    std::vector<float> low(static_cast<size_t>(lowLen)),
        high(static_cast<size_t>(std::max<int64_t>(highLen, 1)));
    for (float& v : low) v = value(rng);
    for (float& v : high) v = value(rng);
    std::vector<float> whole(static_cast<size_t>(n));
    RZ2Wavelet::cdf97SynthesizeWholeLine(whole.data(), low.data(), high.data(), lowLen, highLen);
    for (int64_t a = 0; a < n; ++a) {
      for (int64_t b = a; b < n; ++b) {
        // The windowed call takes each band from the first coefficient window a needs; firstLow
        // and firstHigh can be negative near the left edge, hence the clamp to 0, and the high
        // offset is also capped at highLen so the pointer stays within or one past the band.
        const int64_t ls = std::max<int64_t>(0, RZ2Wavelet::firstLow(a));
        const int64_t hs = std::max<int64_t>(0, RZ2Wavelet::firstHigh(a));
        std::vector<float> out(size_t(b - a + 1));
        RZ2Wavelet::cdf97SynthesizeLine(out.data(), a, b, low.data() + ls,
                                        high.data() + std::min(hs, highLen), 1, lowLen, highLen);
        for (int64_t p = a; p <= b; ++p)
          ASSERT_EQ(out[size_t(p - a)], whole[size_t(p)]) << n << " " << a << ".." << b;
      }
    }
  }
}

TEST(RZ2Wavelet, ConstantLowPassHasTheFilterGainEverywhere) {
  // A constant low band with a zero high band must give the same value at every sample, borders
  // included, for the odd lengths 5 and 17 and the even length 6.
  for (int64_t n : {5, 6, 17}) {
    std::vector<float> low(static_cast<size_t>((n + 1) / 2), 1.0f), high(static_cast<size_t>(n / 2), 0.0f),
        out(static_cast<size_t>(n));
    RZ2Wavelet::cdf97SynthesizeWholeLine(out.data(), low.data(), high.data(), int64_t(low.size()),
                                         int64_t(high.size()));
    for (float v : out) EXPECT_NEAR(v, 0.8128931f, 2e-7f);
  }
}

TEST(RZ2Subband, ChildRangesAndGains) {
  int64_t s = 0, e = 0;
  // Children reach past half the parent range: 16..31 halves to 8..15, yet the low child needs
  // 7..17 and the high child 6..17; at the left edge both start at 0.
  RZ2Subband::childRange(0, 15, false, 1000, s, e);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(int64_t{0}, int64_t{9}));
  RZ2Subband::childRange(0, 15, true, 1000, s, e);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(int64_t{0}, int64_t{9}));
  RZ2Subband::childRange(16, 31, false, 1000, s, e);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(int64_t{7}, int64_t{17}));
  RZ2Subband::childRange(16, 31, true, 1000, s, e);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(int64_t{6}, int64_t{17}));
  // At the right edge of an odd level the high child is one narrower.
  RZ2Subband::childRange(90, 100, false, 101, s, e);
  EXPECT_EQ(e, 50);
  RZ2Subband::childRange(90, 100, true, 101, s, e);
  EXPECT_EQ(e, 49);

  // rootGain matches powers of 1.3215904 at both points: squared for 2, reciprocal for -1.
  EXPECT_FLOAT_EQ(RZ2Scale::rootGain(2), 1.3215904f * 1.3215904f);
  EXPECT_FLOAT_EQ(RZ2Scale::rootGain(-1), 1.0f / 1.3215904f);
}

TEST(RZ2Subband, TreeShapesAndLeafNumbers) {
  struct FakeDB : RZ2DBInfo {
    RZ2DBInfo* clone() override { return nullptr; }
  } db;
  const uint8_t v[3] = {1, 1, 0};
  ASSERT_EQ(db.setup(100, 60, 3, 1, v), VX_OK);
  // The coarsest level is a single leaf, the low-pass band (leaf 0).
  auto single = RZ2Subband::create(db, RZ2Rect(0, 0, 12, 7), 3);
  EXPECT_TRUE(single->isLeaf());
  EXPECT_EQ(single->leafNumber(), 0);
  // With 3 levels the full tree has one low-pass leaf plus three per level, ten in all, and
  // leaves() lists them as 0..9.
  auto tree = RZ2Subband::create(db, RZ2Rect(0, 0, 99, 15), 0);
  std::vector<int64_t> numbers;
  for (RZ2Subband* leaf : tree->leaves()) numbers.push_back(leaf->leafNumber());
  EXPECT_EQ(numbers, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Level 4 is past the 3 levels set up, and x1 = 100 is outside a width of 100 (columns 0..99);
  // each fails with its own status.
  EXPECT_EQ(VX_ERR_RZ2_BLOCK_POSITION_2,
            statusOf([&] { (void)RZ2Subband::create(db, RZ2Rect(0, 0, 1, 1), 4); }));
  EXPECT_EQ(VX_ERR_RZ2_BLOCK_POSITION,
            statusOf([&] { (void)RZ2Subband::create(db, RZ2Rect(0, 0, 100, 1), 0); }));
}

TEST(RZ2Dequantizer, ValuesDitherAndZeroStep) {
  EXPECT_FLOAT_EQ(RZ2Dequantizer::value(1, 10.0f), 10.6f);
  EXPECT_FLOAT_EQ(RZ2Dequantizer::value(-1, 10.0f), -10.6f);
  EXPECT_EQ(RZ2Dequantizer::value(0, 10.0f), 0.0f);
  const int32_t ints[4] = {0, 1, -60, 46};
  float out[4];
  const RZ2Rect r(126, 5, 129, 5);
  RZ2Dequantizer(r, false, 0, 0).dequantize(ints, out, 2.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], RZ2Dequantizer::value(ints[i], 2.0f));
  // The dither wraps at 128 columns and reaches zero coefficients too.
  RZ2Dequantizer(r, true, 3, 1).dequantize(ints, out, 2.0f);
  const float* t = rz2DitherTable();
  const int cols[4] = {1, 2, 3, 4};  // (126..129 + 3) mod 128
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], RZ2Dequantizer::value(ints[i], 2.0f) + -2.0f * t[6 * 128 + cols[i]]);
  // Step 0: zeros, no dither.
  RZ2Dequantizer(r, true, 3, 1).dequantize(ints, out, 0.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_FLOAT_EQ(t[0], -0.164586f);
  EXPECT_FLOAT_EQ(t[128 + 7], 0.006071f);
  // All 128 x 128 entries are checked: each within 0.25 in magnitude, their mean within 0.01 of
  // zero.
  double sum = 0;
  for (int i = 0; i < 128 * 128; ++i) {
    ASSERT_LE(std::fabs(t[i]), 0.25f);
    sum += t[i];
  }
  EXPECT_NEAR(sum / (128 * 128), 0.0, 0.01);
}

// Grid stub: each load creates a group covering the cell's rectangle and hands ownership to the
// caller, counting calls in loads. The group is made even when failAt matches, so the iterator
// gets an object along with VX_ERR_RZ2_READ; the default -1 matches no index a walk reaches.
struct GridSubband : RZ2SubbandInfo {
  using RZ2SubbandInfo::RZ2SubbandInfo;
  int loads = 0;
  VXStatus getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) override {
    ++loads;
    group = new RZ2BlockGroup(1, index, cellRect(index));
    callerOwns = true;
    return index == failAt ? VX_ERR_RZ2_READ : VX_OK;
  }
  int64_t failAt = -1;
};

struct GridDB : RZ2DBInfo {
  RZ2DBInfo* clone() override { return nullptr; }
};

// Collects the indices of the groups an iterator over r visits, stopping at the first status other
// than VX_OK or when no group is current; that final status goes to last when given.
std::vector<int64_t> walk(RZ2SubbandInfo& s, const RZ2Rect& r, VXStatus* last = nullptr) {
  RZ2GroupIterator it(s);
  std::vector<int64_t> seen;
  VXStatus st = it.start(r);
  for (; st == VX_OK && it.current() != nullptr; st = it.next()) seen.push_back(it.current()->index());
  if (last) *last = st;
  return seen;
}

TEST(RZ2Grid, RegularIrregularAndBadGrids) {
  GridDB db;
  const uint8_t v[3] = {1, 1, 0};
  ASSERT_EQ(db.setup(240, 160, 0, 1, v), VX_OK);
  GridSubband s(db, 0);
  std::vector<RZ2Rect> six;
  // Six 80 x 80 groups in two rows of three, numbered row by row, so index 4 is row 1, column 1.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) six.emplace_back(c * 80, r * 80, c * 80 + 79, r * 80 + 79);
  ASSERT_EQ(s.setGridFromRects(0, 0, six), VX_OK);
  EXPECT_EQ(s.numRows(), 2);
  EXPECT_EQ(s.numColumns(), 3);
  int64_t row = -1, col = -1;
  s.groupPosition(4, row, col);
  EXPECT_EQ(std::make_pair(row, col), std::make_pair(int64_t{1}, int64_t{1}));
  // The window 70..90 crosses x = 80 and y = 80, so it touches the four groups around that corner;
  // a window from x = 300 lies past the 240 columns and finds none.
  EXPECT_EQ(walk(s, RZ2Rect(70, 70, 90, 90)), (std::vector<int64_t>{0, 1, 3, 4}));
  EXPECT_TRUE(walk(s, RZ2Rect(300, 0, 310, 10)).empty());

  // A partial grid: the walk over its empty cells finds nothing.
  ASSERT_EQ(s.setGridFromRects(0, 0, {RZ2Rect(0, 0, 9, 9), RZ2Rect(10, 10, 19, 19)}), VX_OK);
  EXPECT_TRUE(walk(s, RZ2Rect(10, 0, 19, 9)).empty());

  // Irregular rows: the wide group spans two cells and comes once.
  ASSERT_EQ(s.setGridFromRects(0, 0,
                               {RZ2Rect(0, 0, 15, 7), RZ2Rect(16, 0, 31, 7), RZ2Rect(0, 8, 7, 15),
                                RZ2Rect(8, 8, 23, 15), RZ2Rect(24, 8, 31, 15)}),
            VX_OK);
  EXPECT_EQ(walk(s, RZ2Rect(0, 0, 31, 15)), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // Columns 12..20 meet groups 0 and 1 in the top row but only group 3 (8..23) below, since group
  // 2 ends at 7 and group 4 starts at 24.
  EXPECT_EQ(walk(s, RZ2Rect(12, 0, 20, 15)), (std::vector<int64_t>{0, 1, 3}));
  EXPECT_EQ(s.cellRect(3), RZ2Rect(8, 8, 23, 15));

  // A group that fails to load fails the walk rather than ending it.
  s.failAt = 1;
  VXStatus st = VX_OK;
  (void)walk(s, RZ2Rect(0, 0, 31, 15), &st);
  EXPECT_EQ(st, VX_ERR_RZ2_READ);

  struct Bad {
    const char* what;
    std::vector<RZ2Rect> rects;
  };
  // Two groups share 5..9, one reaches column 240 of a 240-wide image, one has x0 past x1; each is
  // rejected with VX_ERR_RZ2_HEADER.
  const Bad bad[] = {
      {"overlap", {RZ2Rect(0, 0, 9, 9), RZ2Rect(5, 5, 14, 14)}},
      {"outside", {RZ2Rect(0, 0, 240, 9)}},
      {"empty", {RZ2Rect(5, 0, 4, 9)}},
  };
  for (const Bad& b : bad) EXPECT_EQ(s.setGridFromRects(0, 0, b.rects), VX_ERR_RZ2_HEADER) << b.what;
  // Edges 0, 10, 20 bound two cells: a position below the first edge clamps to cell 0, one on edge
  // 10 belongs to the cell starting there, and one past the last edge clamps to cell 1.
  EXPECT_EQ(RZ2SubbandInfo::cellOf({0, 10, 20}, -5), 0);
  EXPECT_EQ(RZ2SubbandInfo::cellOf({0, 10, 20}, 10), 1);
  EXPECT_EQ(RZ2SubbandInfo::cellOf({0, 10, 20}, 25), 1);
}

TEST(RZ2DBInfo, LevelRegionsAndMapping) {
  GridDB db;
  const uint8_t v[3] = {1, 1, 0};
  ASSERT_EQ(db.setup(101, 61, 4, 1, v), VX_OK);
  // The numbers fit shifting right by two: starts 5 and 9 become 1 and 2, exclusive ends 101 and
  // 61 become 25 and 15, giving last column 24 and row 14.
  ASSERT_EQ(db.setRegion(RZ2Rect(5, 9, 100, 60), 0), VX_OK);
  EXPECT_EQ(db.levelRegion(2), RZ2Rect(1, 2, 24, 14));
  ASSERT_EQ(db.setup(100, 50, 4, 1, v), VX_OK);
  EXPECT_EQ(db.levelRegion(-1), RZ2Rect(0, 0, 199, 99));
  ASSERT_EQ(db.setRegion(RZ2Rect(20, 30, 25, 49), 0), VX_OK);
  RZ2Rect out;
  int64_t level = 0;
  // Windows are relative to the region, 6 x 20 from (20, 30): 0..10 is wider than 6 and fails,
  // while (1, 2, 5, 10) maps to (21, 32, 25, 40).
  EXPECT_EQ(db.mapRegionAtLevel(RZ2Rect(0, 0, 10, 10), 0, out, level), VX_ERR_RZ2_HEADER);
  EXPECT_EQ(db.mapRegionAtLevel(RZ2Rect(1, 2, 5, 10), 0, out, level), VX_OK);
  EXPECT_EQ(out, RZ2Rect(21, 32, 25, 40));
  // Windows outside the image at their level, offsets beyond the levels.
  EXPECT_EQ(db.setRegion(RZ2Rect(0, 0, 50, 10), 1), VX_ERR_RZ2_HEADER);
  EXPECT_EQ(db.setRegion(RZ2Rect(0, 0, 1, 1), 5), VX_ERR_RZ2_HEADER);
  // Level counts past what a scene level carries, and shifts past 63 bits.
  EXPECT_EQ(db.setup(100, 50, 128, 1, v), VX_ERR_RZ2_HEADER);
  ASSERT_EQ(db.setup(100, 50, 127, 1, v), VX_OK);
  int64_t w = 0, h = 0;
  db.dimsAtLevel(100, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(int64_t{1}, int64_t{1}));
  // 100 columns need 4 blocks of 32 and 37 rows need 2, so 8 in all.
  EXPECT_EQ(countBlocks(RZ2Rect(0, 0, 99, 36), 32, 32), 8);
}

TEST(RZ2Decoder, StripsClippingAndOutputWriters) {
  GridDB db;
  const uint8_t v[3] = {1, 1, 0};
  ASSERT_EQ(db.setup(50, 100, 2, 1, v), VX_OK);
  RZ2DBInfo* p = &db;
  RZ2Decoder d(p, nullptr);
  ASSERT_EQ(d.beginScene(RZ2Rect(0, 0, 49, 99), 0, 16), VX_OK);
  // 100 rows in strips of 16 give six full strips and a seventh of rows 96..99.
  EXPECT_EQ(d.numStrips(), 7);
  EXPECT_EQ(d.stripRect(6), RZ2Rect(0, 96, 49, 99));
  ASSERT_EQ(d.beginScene(RZ2Rect(40, 10, 60, 20), 0, 16), VX_OK);
  EXPECT_EQ(d.clippedRegion(), RZ2Rect(40, 10, 49, 20));
  ASSERT_EQ(d.beginScene(RZ2Rect(60, 10, 70, 20), 0, 16), VX_OK);
  EXPECT_EQ(d.numStrips(), 0);
  // At level -1 the 50 x 100 image counts as 100 x 200, the bound the huge scene is clipped to.
  ASSERT_EQ(d.beginScene(RZ2Rect(0, 0, 1000, 1000), -1, 16), VX_OK);
  EXPECT_EQ(d.clippedRegion(), RZ2Rect(0, 0, 99, 199));
  EXPECT_EQ(d.endScene(), VX_OK);

  // Writes one row from band planes stored one after another (w = size / bands) into a gray, RGB
  // or CMYK buffer chosen by band count, and reads each band back as doubles; a failed write
  // leaves out empty.
  auto write = [](VXIDataType type, int bands, std::vector<float> planes) {
    VXIPixel px(bands == 1   ? VXI_CS_GRAY
                : bands == 3 ? VXI_CS_RGB
                             : VXI_CS_CMYK,
                uint16_t(bands), type, nullptr);
    const int64_t w = int64_t(planes.size()) / bands;
    VXISceneBuffer buffer(px, int32_t(w), 1);
    const float* ptrs[4] = {};
    for (int b = 0; b < bands; ++b) ptrs[b] = planes.data() + b * w;
    const VXStatus st = RZ2Decoder::writeOutput(buffer, w, 1, ptrs, bands);
    std::vector<double> out;
    for (int b = 0; b < bands && st == VX_OK; ++b)
      for (int64_t c = 0; c < w; ++c) {
        const void* p = buffer.getBandData(b);
        out.push_back(type == VXI_DT_UINT8    ? static_cast<const uint8_t*>(p)[c]
                      : type == VXI_DT_UINT16 ? static_cast<const uint16_t*>(p)[c]
                                              : static_cast<const float*>(p)[c]);
      }
    return std::make_pair(st, out);
  };
  // Integer outputs round and clamp: 254.6 becomes 255, -3 becomes 0, 300 becomes 255, and for 16
  // bits 70000 becomes 65535 and 12.4 becomes 12.
  EXPECT_EQ(write(VXI_DT_UINT8, 1, {254.6f, -3.0f, 300.0f}).second, (std::vector<double>{255, 0, 255}));
  EXPECT_EQ(write(VXI_DT_UINT16, 1, {70000.0f, 12.4f}).second, (std::vector<double>{65535, 12}));
  EXPECT_EQ(write(VXI_DT_FLOAT32, 1, {-7.0f, 1.25f}).second, (std::vector<double>{0.0, 1.75}));
  EXPECT_EQ(write(VXI_DT_UINT8, 3, {100, 0, 0}).second, (std::vector<double>{100, 100, 100}));
  // CMYK: white, black through band 3, and black as equal inks.
  EXPECT_EQ(write(VXI_DT_UINT8, 4, {255, 0, 0, 0}).second, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(write(VXI_DT_UINT8, 4, {0, 0, 0, 510}).second, (std::vector<double>{255, 255, 255, 0}));
  EXPECT_EQ(write(VXI_DT_UINT8, 4, {0, 0, 0, 0}).second, (std::vector<double>{0, 0, 0, 255}));
  EXPECT_EQ(write(VXI_DT_FLOAT32, 4, {0, 0, 0, 0}).first, VX_ERR_RZ2_OUTPUT_TYPE);
  EXPECT_EQ(write(VXI_DT_SINT16, 1, {0}).first, VX_ERR_DATA_TYPE);
}

}  // namespace

namespace {

TEST(RZ2Subband, StripMergeKeepsTheSharedRowsOnce) {
  GridDB db;
  const uint8_t v[3] = {1, 1, 0};
  ASSERT_EQ(db.setup(100, 200, 2, 1, v), VX_OK);
  auto current = RZ2Subband::create(db, RZ2Rect(0, 0, 99, 63), 0);
  auto next = RZ2Subband::create(db, RZ2Rect(0, 64, 99, 127), 0);
  // Leaves of the current strip hold their row number, so that the copies
  // can be traced.
  for (RZ2Subband* leaf : current->leaves()) {
    // Each leaf value is its own absolute row, so a copied value shows which row it came from.
    leaf->allocate(1, leaf->rect().width(), leaf->rect().height());
    for (int64_t r = 0; r < leaf->rect().height(); ++r)
      for (int64_t c = 0; c < leaf->rect().width(); ++c)
        leaf->plane(0)[r * leaf->stride() + c] = float(leaf->rect().y0 + r);
  }
  auto overlap = RZ2Subband::overlap(*current, *next);
  ASSERT_TRUE(overlap);
  // The finest high-in-x leaf (low in y): rows 0..33 now, 31..65 next;
  // 31..33 shared.
  const RZ2Subband* fine = overlap->child(1, 0);
  EXPECT_EQ(fine->rect(), RZ2Rect(0, 31, 49, 33));
  // The overlap keeps the current strip's values, as 31.0 in its first element shows.
  EXPECT_EQ(fine->plane(0)[0], 31.0f);
  auto rest = RZ2Subband::difference(*next, *overlap);
  EXPECT_EQ(rest->child(1, 0)->rect(), RZ2Rect(0, 34, 49, next->child(1, 0)->rect().y1));
  // copyInto moves the overlap's planes into the next tree: row 2 of the next leaf, which starts
  // at 31, is row 33 and holds 33.0, and the overlap leaf is left without planes.
  RZ2Subband::copyInto(*next, overlap.get());
  EXPECT_EQ(next->child(1, 0)->plane(0)[2 * next->child(1, 0)->stride()], 33.0f);
  EXPECT_FALSE(overlap->child(1, 0)->hasPlanes());
  // Trees of different shapes do not merge.
  auto coarse = RZ2Subband::create(db, RZ2Rect(0, 0, 24, 15), 2);
  // next is built at level 0 and coarse at level 2, so their trees differ and copyInto throws,
  // seen as status 8011.
  EXPECT_EQ(statusOf([&] { RZ2Subband::copyInto(*next, coarse.get()); }), 8011);
}

}  // namespace
