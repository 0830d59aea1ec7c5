/*
 * Tests VXIDynamicRangeFilter, which maps each band from a source range onto a destination range
 * and data type. The static remapPixel is checked one value at a time through mapOne. Those
 * results then serve as the expectation for whole reads, so the strip path and partial band reads
 * must agree with the single-pixel mapping. make wires a SyntheticImageReader that has a dynamic
 * range into the filter. Further cases cover flags, encoding cost, pass-through, degenerate ranges
 * and refused types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "filters/VXIDynamicRangeFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

// A one-band gray pixel holding v in the given type.
VXIPixel grayOf(VXIDataType type, double v) {
  VXIPixel p(VXI_CS_GRAY, 1, type, nullptr);
  p.getSample(0)->setValueFromDouble(v);
  return p;
}

// One value through the band mapping.
double mapOne(VXIDataType from, double lo, double hi, double v, VXIDataType to, double dlo, double dhi) {
  // The source range and value are built in type from, while the destination range and the result
  // use type to, so remapPixel writes in the target type.
  VXIPixel result = grayOf(to, 0);
  EXPECT_EQ(VXIDynamicRangeFilter::remapPixel(grayOf(from, lo), grayOf(from, hi), grayOf(from, v),
                                              grayOf(to, dlo), grayOf(to, dhi), result),
            VX_OK);
  return result.getSample(0)->getValueAsDouble();
}

TEST(DynamicRangeFilter, WorkedExamples) {
  struct Case {
    VXIDataType from;
    double lo, hi, v;
    VXIDataType to;
    double dlo, dhi, want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected values fit a linear map rounded to nearest. 2048 of 0..4095 gives 2048*255/4095 =
  // 127.55, so 128. 0 in -1000..1000 gives 127.5, also 128. 17 onto the int16 range gives -32768 +
  // 17*65535/255 = -32768 + 4369 = -28399. 5000 lies above 4095 and stays at 255. The float32 case
  // is compared with the quotient rounded to float, since that is how the sample is stored.
  const Case cases[] = {
      {VXI_DT_UINT16, 0, 4095, 0, VXI_DT_UINT8, 0, 255, 0},
      {VXI_DT_UINT16, 0, 4095, 4095, VXI_DT_UINT8, 0, 255, 255},
      {VXI_DT_UINT16, 0, 4095, 2048, VXI_DT_UINT8, 0, 255, 128},
      {VXI_DT_UINT16, 0, 4095, 5000, VXI_DT_UINT8, 0, 255, 255},
      {VXI_DT_SINT16, -1000, 1000, -1000, VXI_DT_UINT8, 0, 255, 0},
      {VXI_DT_SINT16, -1000, 1000, 0, VXI_DT_UINT8, 0, 255, 128},
      {VXI_DT_SINT16, -1000, 1000, 1000, VXI_DT_UINT8, 0, 255, 255},
      {VXI_DT_UINT8, 0, 255, 255, VXI_DT_FLOAT32, 0, 1, 1.0},
      {VXI_DT_UINT8, 0, 255, 0, VXI_DT_FLOAT32, 0, 1, 0.0},
      {VXI_DT_UINT8, 0, 255, 128, VXI_DT_FLOAT32, 0, 1, static_cast<float>(128.0 / 255.0)},
      {VXI_DT_UINT8, 0, 255, 17, VXI_DT_SINT16, -32768, 32767, -28399},
      // Float sources far outside the range, or NaN, are clamped before any
      // conversion to an integer.
      {VXI_DT_FLOAT32, 0, 1, 1e30, VXI_DT_UINT8, 0, 255, 255},
      {VXI_DT_FLOAT32, 0, 1, -1e30, VXI_DT_UINT8, 0, 255, 0},
      {VXI_DT_FLOAT32, 0, 1, nan, VXI_DT_UINT8, 0, 255, 0},
      {VXI_DT_FLOAT32, 0, 1e-30, 1.0, VXI_DT_SINT16, -32768, 32767, 32767},
      {VXI_DT_FLOAT32, 0, 1, 3e38, VXI_DT_FLOAT32, 0, 1, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapOne(c.from, c.lo, c.hi, c.v, c.to, c.dlo, c.dhi), c.want)
        << c.from << " " << c.v << " -> " << c.to;
  }
}

struct Chain {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIDynamicRangeFilter> filter;
};

// Builds a 50x40 reader whose sample is 97*col + 13*row + band. Values reach 97*49 + 13*39 + 2 =
// 5262, so the 0..4095 case includes values above the range. Every band's range on the reader is
// lo..hi. The filter gets null range pointers, so it must take the reader's range.
Chain make(VXIDataType from, double lo, double hi, VXIDataType to, VXStatus want = VX_OK, int bands = 1) {
  SyntheticImageReader::Config cfg;
  cfg.width = 50;
  cfg.height = 40;
  cfg.pixel = VXIPixel(bands == 1 ? VXI_CS_GRAY : VXI_CS_RGB, static_cast<uint16_t>(bands), from, nullptr);
  cfg.formula = [](int band, int col, int row, double) { return col * 97.0 + row * 13.0 + band; };
  Chain c;
  c.reader = SyntheticImageReader::createRef(cfg);
  VXIPixel dlo(*cfg.pixel);
  VXIPixel dhi(*cfg.pixel);
  dlo.setSampleValuesFromDouble(lo);
  dhi.setSampleValuesFromDouble(hi);
  EXPECT_EQ(c.reader->setDynamicRange(dlo, dhi), VX_OK);
  c.filter.adopt(VXIDynamicRangeFilter::create());
  EXPECT_EQ(c.filter->initialize(c.reader.get(), nullptr, nullptr, to), want);
  return c;
}

TEST(DynamicRangeFilter, TwelveBitToEightBitThroughTheStripPath) {
  Chain c = make(VXI_DT_UINT16, 0, 4095, VXI_DT_UINT8);
  // Narrowing the type sets both flags, while the neutral case below sets none.
  EXPECT_EQ(c.filter->getFlags(), VXI_MOD_CHANGED_DATATYPE | VXI_MOD_ALTERED_COLOR);
  EXPECT_EQ(c.filter->getMinDynamicRange()->getSample(0)->getValueAsDouble(), 0.0);
  EXPECT_EQ(c.filter->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 255.0);
  // With 40 rows, strips of 7 give five full strips and a last strip of 5 rows, so the uneven tail
  // is exercised.
  ASSERT_EQ(c.filter->setStripHeight(7), VX_OK);
  VXISceneBuffer buf(*c.filter->getPixelProps(), 50, 40);
  ASSERT_EQ(c.filter->read(VXIScene(0, 0, 50, 40, 1.0), buf), VX_OK);
  for (int r = 0; r < 40; ++r) {
    for (int col = 0; col < 50; ++col) {
      const double v = c.reader->expectedSample(0, col, r, 1.0);
      ASSERT_EQ(vxtest::bufferSample(buf, 0, col, r),
                mapOne(VXI_DT_UINT16, 0, 4095, v, VXI_DT_UINT8, 0, 255));
    }
  }
  // Half the bytes per sample: half the cost.
  const VXIScene scene(0, 0, 50, 40, 1.0);
  EXPECT_EQ(c.filter->getEncodingCost(scene), c.reader->getEncodingCost(scene) / 2);
}

TEST(DynamicRangeFilter, NeutralFilterPassesThrough) {
  // A target type of 0 with the full uint8 range gives a neutral filter: no flags, the reader's
  // cost, and samples equal to the reader's.
  Chain c = make(VXI_DT_UINT8, 0, 255, 0);
  EXPECT_EQ(c.filter->getFlags(), 0u);
  const VXIScene scene(0, 0, 50, 40, 1.0);
  EXPECT_EQ(c.filter->getEncodingCost(scene), c.reader->getEncodingCost(scene));
  VXISceneBuffer buf(*c.filter->getPixelProps(), 50, 40);
  ASSERT_EQ(c.filter->read(scene, buf), VX_OK);
  // An empty report from verifyRead is the expected result.
  EXPECT_EQ(vxtest::verifyRead(*c.reader, buf, scene), "");
  Chain up = make(VXI_DT_UINT8, 0, 255, VXI_DT_UINT16);
  // Widening uint8 to uint16 keeps the reader's cost instead of doubling it.
  EXPECT_EQ(up.filter->getEncodingCost(scene), up.reader->getEncodingCost(scene));
}

TEST(DynamicRangeFilter, EmptySourceRangeMapsTheWholeType) {
  SyntheticImageReader::Config cfg;
  cfg.pixel = VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  auto reader = SyntheticImageReader::createRef(cfg);
  VXIPixel lo(*cfg.pixel), hi(*cfg.pixel);
  lo.setSampleValuesFromDouble(10);
  hi.setSampleValuesFromDouble(200);
  hi.getSample(1)->setValueFromDouble(10);  // band 1: minimum equals maximum
  ASSERT_EQ(reader->setDynamicRange(lo, hi), VX_OK);
  VXICountedRef<VXIDynamicRangeFilter> f;
  f.adopt(VXIDynamicRangeFilter::create());
  // Bands 0 and 2 still have 10..200 on the reader, yet the flags below show no remapping for any
  // band.
  ASSERT_EQ(f->initialize(reader.get(), nullptr, nullptr, 0), VX_OK);
  // All bands map from 0..255: a neutral mapping.
  EXPECT_EQ(f->getFlags(), 0u);
}

TEST(DynamicRangeFilter, RefusesBadRangesAndTypes) {
  // A float64 target fails on the range type, while a uint32 source fails on its colour data type,
  // so the two give different statuses.
  make(VXI_DT_UINT8, 0, 255, VXI_DT_FLOAT64, VX_ERR_RANGE_DATA_TYPE);
  make(VXI_DT_UINT32, 0, 255, VXI_DT_UINT8, VX_ERR_COLOR_DATA_TYPE);
  SyntheticImageReader::Config cfg;
  cfg.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  auto reader = SyntheticImageReader::createRef(cfg);
  VXICountedRef<VXIDynamicRangeFilter> f;
  f.adopt(VXIDynamicRangeFilter::create());
  // This reader has no dynamic range and none is passed in, so there is no source range to use.
  EXPECT_EQ(f->setRanges(reader.get(), nullptr, nullptr, grayOf(VXI_DT_UINT8, 9), grayOf(VXI_DT_UINT8, 9)),
            VX_ERR_RANGE_NOT_FOUND);
  // Range pixels must have one sample per source band.
  const VXIPixel rgb(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  EXPECT_EQ(f->setRanges(reader.get(), &rgb, nullptr, grayOf(VXI_DT_UINT8, 0), grayOf(VXI_DT_UINT8, 9)),
            VX_ERR_PIXEL_BANDS);
}

TEST(DynamicRangeFilter, PartialReadsMapTheRequestedBands) {
  // Three bands with range 100..3000 and a request for bands 2 then 0; the loops check every third
  // row and column.
  Chain c = make(VXI_DT_UINT16, 100, 3000, VXI_DT_UINT8, VX_OK, 3);
  const uint16_t bands[] = {2, 0};
  const VXIPixel request(*c.filter->getPixelProps(), bands, 2);
  VXISceneBuffer buf(request, 50, 40);
  ASSERT_EQ(c.filter->read(VXIScene(0, 0, 50, 40, 1.0), buf), VX_OK);
  for (int r = 0; r < 40; r += 3) {
    for (int col = 0; col < 50; col += 3) {
      // Buffer band 0 holds source band 2 and buffer band 1 holds source band 0, each mapped with
      // the same range.
      EXPECT_EQ(
          vxtest::bufferSample(buf, 0, col, r),
          mapOne(VXI_DT_UINT16, 100, 3000, c.reader->expectedSample(2, col, r, 1.0), VXI_DT_UINT8, 0, 255));
      EXPECT_EQ(
          vxtest::bufferSample(buf, 1, col, r),
          mapOne(VXI_DT_UINT16, 100, 3000, c.reader->expectedSample(0, col, r, 1.0), VXI_DT_UINT8, 0, 255));
    }
  }
}

}  // namespace
}  // namespace Vantrel
