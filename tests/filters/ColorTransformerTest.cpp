/*
 * Exercises VXIColorTransformer at two levels. The static transformPixel and canTransform are fed
 * single pixels built by pixelOf and read back with valuesOf. These cases cover worked values for
 * each colour-space pair, saturation, 16-bit and float samples, and the errors for unsupported
 * types and pairs. The filter itself is then chained behind a SyntheticImageReader by makeChain,
 * read whole through readBands, and compared with sourceBand, which asks the reader what it
 * produced. Those cases check how alpha and extra bands travel, which source bands a partial read
 * pulls, pass-through, conversion of the background and dynamic range, and reference counts when
 * the filter is initialised again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filters/VXIColorTransformer.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

// Samples are set through doubles, so the vector's length fixes the band count and each value is
// stored in the given data type.
VXIPixel pixelOf(VXIColorSpace cs, VXIDataType type, const std::vector<double>& values) {
  VXIPixel p(cs, static_cast<uint16_t>(values.size()), type, nullptr);
  for (size_t i = 0; i < values.size(); ++i) p.getSample(static_cast<int>(i))->setValueFromDouble(values[i]);
  return p;
}

// Every band is read back as a double, so a whole pixel can be compared against a vector in one
// EXPECT.
std::vector<double> valuesOf(const VXIPixel& p) {
  std::vector<double> v;
  for (int i = 0; i < p.getNumBands(); ++i) v.push_back(p.getSample(i)->getValueAsDouble());
  return v;
}

TEST(ColorTransformer, WorkedExamplesUint8) {
  struct Case {
    VXIColorSpace from;
    std::vector<double> in;
    VXIColorSpace to;
    std::vector<double> want;
  };
  // Each row converts one uint8 pixel and expects exact values. The YIQ rows run both ways, so
  // (200,100,50) going to (125,76,5) and back checks that the round trip lands exactly on the
  // start.
  const Case cases[] = {
      {VXI_CS_RGB, {255, 255, 0}, VXI_CS_GRAY, {230}},
      {VXI_CS_CMYK, {0, 0, 0, 255}, VXI_CS_RGB, {64, 64, 64}},
      {VXI_CS_CMYK, {0, 0, 0, 0}, VXI_CS_RGB, {255, 255, 255}},
      {VXI_CS_CMYK, {255, 0, 0, 0}, VXI_CS_RGB, {64, 255, 255}},
      {VXI_CS_RGB, {10, 20, 30}, VXI_CS_CMYK, {20, 10, 0, 225}},
      {VXI_CS_RGB, {200, 100, 50}, VXI_CS_YIQ, {125, 76, 5}},
      {VXI_CS_YIQ, {125, 76, 5}, VXI_CS_RGB, {200, 100, 50}},
      {VXI_CS_RGB, {128, 128, 128}, VXI_CS_YIQ, {128, 0, 0}},
      {VXI_CS_YIQ, {128, 0, 0}, VXI_CS_RGB, {128, 128, 128}},
      {VXI_CS_CMYK, {100, 50, 20, 10}, VXI_CS_RGBK, {200, 225, 240, 20}},
      {VXI_CS_CMYK, {0, 100, 20, 10}, VXI_CS_YIQK, {219, 17, 23, 0}},
      {VXI_CS_YIQK, {219, 17, 23, 0}, VXI_CS_CMYK, {0, 99, 20, 0}},
      {VXI_CS_GRAY, {77}, VXI_CS_RGB, {77, 77, 77}},
      // Results outside the type saturate instead of wrapping: I and Q of a
      // cyan are negative, YIQ to RGB overshoots.
      {VXI_CS_RGB, {0, 255, 255}, VXI_CS_YIQ, {179, 0, 0}},
      {VXI_CS_YIQ, {0, 255, 0}, VXI_CS_RGB, {241, 0, 0}},
      {VXI_CS_YIQ, {255, 255, 255}, VXI_CS_RGB, {255, 28, 255}},
  };
  for (const Case& c : cases) {
    const VXIPixel in = pixelOf(c.from, VXI_DT_UINT8, c.in);
    VXIPixel out(c.to, static_cast<uint16_t>(c.want.size()), VXI_DT_UINT8, nullptr);
    // std::hex prints the colour-space codes, which are bit flags that elsewhere are combined with
    // VXI_CS_ALPHA.
    ASSERT_EQ(VXIColorTransformer::transformPixel(out, in), VX_OK) << std::hex << c.from << " -> " << c.to;
    EXPECT_EQ(valuesOf(out), c.want) << std::hex << c.from << " -> " << c.to;
  }
}

TEST(ColorTransformer, Uint16AndFloatPaths) {
  VXIPixel out16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  ASSERT_EQ(VXIColorTransformer::transformPixel(out16, pixelOf(VXI_CS_CMYK, VXI_DT_UINT16, {0, 0, 0, 65535})),
            VX_OK);
  // Black at 65535 comes out as 16384 per channel, which matches the uint8 result of 64 for 255 at
  // 16-bit scale.
  EXPECT_EQ(valuesOf(out16), (std::vector<double>{16384, 16384, 16384}));
  // Float samples are normalised: CMYK black is a quarter grey as for integers.
  VXIPixel outF(VXI_CS_RGB, 3, VXI_DT_FLOAT32, nullptr);
  ASSERT_EQ(VXIColorTransformer::transformPixel(outF, pixelOf(VXI_CS_CMYK, VXI_DT_FLOAT32, {0, 0, 0, 1})),
            VX_OK);
  EXPECT_EQ(valuesOf(outF), (std::vector<double>{0.25, 0.25, 0.25}));
  // Signed 16-bit samples are refused even for a pair that works in uint8, gray to RGB.
  VXIPixel bad(VXI_CS_RGB, 3, VXI_DT_SINT16, nullptr);
  EXPECT_EQ(VXIColorTransformer::transformPixel(bad, pixelOf(VXI_CS_GRAY, VXI_DT_SINT16, {1})),
            VX_ERR_COLOR_DATA_TYPE);
  // No CMY conversion from gray exists, so the pair is rejected rather than the type.
  VXIPixel cmy(VXI_CS_CMY, 3, VXI_DT_UINT8, nullptr);
  EXPECT_EQ(VXIColorTransformer::transformPixel(cmy, pixelOf(VXI_CS_GRAY, VXI_DT_UINT8, {1})),
            VX_ERR_COLOR_SPACE_PAIR);
}

TEST(ColorTransformer, CanTransformChecksPairTypeAndExtraBands) {
  const VXIPixel cmyk(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr);
  const VXIPixel cmykExtra(VXI_CS_CMYK, 5, VXI_DT_UINT8, nullptr);
  const VXIPixel rgbExtra(VXI_CS_RGB, 4, VXI_DT_UINT8, nullptr);
  const VXIPixel grayAlpha(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8, nullptr);
  const VXIPixel rgba(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr);
  const VXIPixel rgb16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  const VXIPixel gray16(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  // Both sides carry alpha: gray converts to RGB and alpha maps to alpha.
  EXPECT_TRUE(VXIColorTransformer::canTransform(grayAlpha, rgba));
  // Five CMYK bands and four RGB bands each leave one band past the colour channels, and those two
  // bands pair up.
  EXPECT_TRUE(VXIColorTransformer::canTransform(cmykExtra, rgbExtra));
  // The four-band CMYK source has nothing to put into the destination's fourth band, so the pair
  // is refused.
  EXPECT_FALSE(VXIColorTransformer::canTransform(cmyk, rgbExtra));
  // A plain extra band may feed a band that the destination declares as alpha.
  EXPECT_TRUE(VXIColorTransformer::canTransform(rgbExtra, rgba));
  // A difference in data type alone is enough to refuse the pair.
  EXPECT_FALSE(VXIColorTransformer::canTransform(cmyk, rgb16));
  EXPECT_TRUE(VXIColorTransformer::canTransform(gray16, rgb16));
}

// Holds both ends of the chain, so tests can still query the reader behind the filter.
struct Chain {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIColorTransformer> filter;
};

// Builds a 9x7 source whose sample is 20*band + 7*col + row. For example, band 1 at column 2, row
// 3 is 20+14+3 = 37. The largest value, band 4 at (8,6), is 80+56+6 = 142, so uint8 bands never
// saturate and every band differs from the others. The initialize status is checked against want,
// so failing pairs can reuse this helper.
Chain makeChain(const VXIPixel& sourcePixel, const VXIPixel& destination, VXStatus want = VX_OK) {
  SyntheticImageReader::Config cfg;
  cfg.width = 9;
  cfg.height = 7;
  cfg.pixel = sourcePixel;
  cfg.formula = [](int band, int col, int row, double) { return 20.0 * band + col * 7 + row; };
  cfg.selectsBands = true;
  Chain c;
  c.reader = SyntheticImageReader::createRef(cfg);
  c.filter.adopt(VXIColorTransformer::create());
  EXPECT_EQ(c.filter->initialize(c.reader.get(), destination), want);
  return c;
}

// Reads the listed bands of the filter's whole image.
std::vector<std::vector<double>> readBands(Chain& c, const std::vector<uint16_t>& bands,
                                           VXStatus want = VX_OK) {
  // The request takes the filter's output pixel with only the listed band indices, in the listed
  // order, so out[b] is the b-th requested band and not band b.
  const VXIPixel request(*c.filter->getPixelProps(), bands.data(), static_cast<uint16_t>(bands.size()));
  VXISceneBuffer buf(request, 9, 7);
  // One read of the full 9x7 scene at magnification 1. The status is checked against want, so an
  // illegal request can still be tried.
  EXPECT_EQ(c.filter->read(VXIScene(0, 0, 9, 7, 1.0), buf), want);
  std::vector<std::vector<double>> out(bands.size());
  for (size_t b = 0; b < bands.size(); ++b) {
    for (int r = 0; r < 7; ++r) {
      for (int col = 0; col < 9; ++col)
        out[b].push_back(vxtest::bufferSample(buf, static_cast<int>(b), col, r));
    }
  }
  return out;
}

// Returns the expected source values in the same row-major order that readBands uses, so the two
// vectors compare directly.
std::vector<double> sourceBand(Chain& c, int band) {
  std::vector<double> v;
  for (int r = 0; r < 7; ++r) {
    for (int col = 0; col < 9; ++col) v.push_back(c.reader->expectedSample(band, col, r, 1.0));
  }
  return v;
}

TEST(ColorTransformer, AlphaTravelsWithTheColourBands) {
  Chain c = makeChain(VXIPixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8, nullptr),
                      VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr));
  // Gray to RGB is a real change of colour space, so the filter reports it for the scene.
  EXPECT_TRUE(c.filter->getModifications(VXIScene(0, 0, 9, 7, 1.0)) & VXI_MOD_TRANSFORMED_COLORSPACE);
  const auto out = readBands(c, {0, 1, 2, 3});
  // Gray is written unchanged into the colour bands, so R and B both equal source band 0, and
  // alpha (band 3) is source band 1.
  EXPECT_EQ(out[0], sourceBand(c, 0));
  EXPECT_EQ(out[2], sourceBand(c, 0));
  EXPECT_EQ(out[3], sourceBand(c, 1));
}

// An extra band that the source does not call alpha still becomes the
// destination's alpha band, and the colour spaces that differ only in alpha
// are converted rather than refused.
TEST(ColorTransformer, ExtraBandCarriedIntoDestinationAlpha) {
  Chain gray = makeChain(VXIPixel(VXI_CS_GRAY, 2, VXI_DT_UINT8, nullptr),
                         VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr));
  // Destination alpha is requested first and red second. The source's unnamed band 1 shows up as
  // alpha, and its gray band shows up as red.
  const auto g = readBands(gray, {3, 0});
  EXPECT_EQ(g[0], sourceBand(gray, 1));
  EXPECT_EQ(g[1], sourceBand(gray, 0));

  Chain rgb = makeChain(VXIPixel(VXI_CS_RGB, 4, VXI_DT_UINT8, nullptr),
                        VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr));
  // The two pixels differ only in the alpha flag, yet the filter still counts as converting, while
  // every band comes out equal to its source.
  EXPECT_FALSE(rgb.filter->isPassThrough());
  const auto r = readBands(rgb, {0, 1, 2, 3});
  for (int b = 0; b < 4; ++b) EXPECT_EQ(r[static_cast<size_t>(b)], sourceBand(rgb, b));
}

TEST(ColorTransformer, CmykWithExtraBandToRgbWithExtraBand) {
  Chain ok = makeChain(VXIPixel(VXI_CS_CMYK, 5, VXI_DT_UINT8, nullptr),
                       VXIPixel(VXI_CS_RGB, 4, VXI_DT_UINT8, nullptr));
  const auto out = readBands(ok, {3});
  // Destination band 3, the RGB extra band, carries source band 4, the one after C, M, Y and K.
  EXPECT_EQ(out[0], sourceBand(ok, 4));
  // Without a fifth source band nothing can fill the fourth destination band, so initialize fails
  // here instead of at read time.
  makeChain(VXIPixel(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr), VXIPixel(VXI_CS_RGB, 4, VXI_DT_UINT8, nullptr),
            VX_ERR_COLOR_SPACE_PAIR);
}

TEST(ColorTransformer, PartialAndRepeatedRequests) {
  Chain c = makeChain(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr),
                      VXIPixel(VXI_CS_YIQ, 3, VXI_DT_UINT8, nullptr));
  const auto all = readBands(c, {0, 1, 2});
  // Clearing the record means the next check sees only the partial read.
  c.reader->clearSeen();
  const auto some = readBands(c, {2, 0});
  // Two requested YIQ bands still make the reader begin on all three RGB bands.
  EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{0, 1, 2}));
  // Partial results equal the matching bands of the full read, so choosing bands does not change
  // the values.
  EXPECT_EQ(some[0], all[2]);
  EXPECT_EQ(some[1], all[0]);
  // A band repeated within one request is refused; readBands itself checks the status.
  readBands(c, {1, 1}, VX_ERR_COLOR_CHAIN);
}

TEST(ColorTransformer, SameColourSpacePassesThrough) {
  Chain c = makeChain(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr),
                      VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr));
  // Identical pixels make the filter a pass-through that reports no colour-space change.
  EXPECT_TRUE(c.filter->isPassThrough());
  EXPECT_EQ(c.filter->getModifications(VXIScene(0, 0, 9, 7, 1.0)) & VXI_MOD_TRANSFORMED_COLORSPACE, 0u);
  const auto out = readBands(c, {1});
  EXPECT_EQ(out[0], sourceBand(c, 1));
  // In pass-through only the requested band reaches the reader, unlike the YIQ case above.
  EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{1}));
}

TEST(ColorTransformer, BackgroundIsConvertedAndDynamicRangeCopied) {
  SyntheticImageReader::Config cfg;
  cfg.pixel = VXIPixel(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr);
  auto reader = SyntheticImageReader::createRef(cfg);
  const VXIPixel bg = pixelOf(VXI_CS_CMYK, VXI_DT_UINT8, {0, 0, 0, 255});
  // The background is set on the reader. The filter's background below is this pixel converted to
  // RGB, giving 64 grey as in the worked examples.
  ASSERT_EQ(reader->setBackgroundPixel(&bg), VX_OK);
  ASSERT_EQ(reader->setDynamicRange(pixelOf(VXI_CS_CMYK, VXI_DT_UINT8, {1, 2, 3, 4}),
                                    pixelOf(VXI_CS_CMYK, VXI_DT_UINT8, {201, 202, 203, 204})),
            VX_OK);
  VXICountedRef<VXIColorTransformer> f;
  f.adopt(VXIColorTransformer::create());
  ASSERT_EQ(f->initialize(reader.get(), VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr)), VX_OK);
  ASSERT_NE(f->getBackgroundPixel(), nullptr);
  EXPECT_EQ(valuesOf(*f->getBackgroundPixel()), (std::vector<double>{64, 64, 64}));
  // The dynamic range is not converted: the first three CMYK samples are copied as they are, and
  // K's 4 and 204 are dropped.
  EXPECT_EQ(valuesOf(*f->getMinDynamicRange()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(valuesOf(*f->getMaxDynamicRange()), (std::vector<double>{201, 202, 203}));
}

TEST(ColorTransformer, InitialisedAgainGivesTheFirstSourceBack) {
  const VXIPixel rgb(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  const VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  Chain first = makeChain(rgb, gray);
  Chain second = makeChain(rgb, gray);
  ASSERT_EQ(first.reader->getRefCount(), 2);  // the test's holder and the filter
  // Initialising with the second reader releases the first (2 drops to 1) and adds a holder to the
  // second. The second reader is then held by the test, the second filter and now the first
  // filter, giving 3.
  ASSERT_EQ(first.filter->initialize(second.reader.get(), gray), VX_OK);
  EXPECT_EQ(first.reader->getRefCount(), 1);
  EXPECT_EQ(second.reader->getRefCount(), 3);
}

}  // namespace
}  // namespace Vantrel
