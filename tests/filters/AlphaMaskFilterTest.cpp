/*
 * Tests of the alpha mask filter, each built over a synthetic one-row source whose colour bands
 * hold fixed values and whose alpha band holds one value per column. A test builds the chain with
 * make, reads it back with read as one value list per column, and checks which columns were
 * replaced and by what. The cases cover the alpha threshold of each sample type and where the
 * substitute comes from (a given pixel, the source's no-data pixel, or zeros). They also cover a
 * source without alpha, re-initialising over another source, a source that loses its layout, and
 * the export helpers on CMYK and RGB.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/VXIAlphaMaskFilter.h"
#include "filters/VXIExportSamples.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

// A one-row source whose colour bands hold 10, 20, 30 and whose alpha band
// holds alphas[col].
struct Chain {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIAlphaMaskFilter> filter;
};

// The width is the number of alphas. given goes to initialize. sourceNoData, when present, becomes
// the reader's no-data pixel, one value per band in band order. withAlpha false makes a three-band
// RGB source, so the formula's band 3 is never asked for.
Chain make(VXIDataType type, std::vector<double> alphas, const VXIPixel* given = nullptr,
           const std::vector<double>* sourceNoData = nullptr, bool withAlpha = true) {
  SyntheticImageReader::Config cfg;
  cfg.width = static_cast<uint32_t>(alphas.size());
  cfg.height = 1;
  cfg.pixel = withAlpha ? VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, type, nullptr)
                        : VXIPixel(VXI_CS_RGB, 3, type, nullptr);
  cfg.selectsBands = true;
  // alphas is captured by value, so the formula stays valid after make returns. Bands 0, 1 and 2
  // give 10, 20 and 30.
  cfg.formula = [alphas](int band, int col, int, double) {
    return band == 3 ? alphas[static_cast<size_t>(col)] : 10.0 * (band + 1);
  };
  Chain c;
  c.reader = SyntheticImageReader::createRef(cfg);
  // The no-data pixel takes the source's layout, so {1, 2, 3, 0} gives colours 1, 2, 3 and alpha
  // 0.
  if (sourceNoData != nullptr) {
    VXIPixel nd(*cfg.pixel);
    for (size_t i = 0; i < sourceNoData->size(); ++i)
      nd.getSample(static_cast<int>(i))->setValueFromDouble((*sourceNoData)[i]);
    EXPECT_EQ(c.reader->setNoDataPixel(&nd), VX_OK);
  }
  // adopt takes the one reference that create returns. initialize then takes one on the reader,
  // which InitialisedAgainGivesTheFirstSourceBack counts.
  c.filter.adopt(VXIAlphaMaskFilter::create());
  EXPECT_EQ(c.filter->initialize(c.reader.get(), given), VX_OK);
  return c;
}

// Reads the whole single row through the filter with only the listed bands; px[col][i] is the
// sample of bands[i] at col.
std::vector<std::vector<double>> read(Chain& c, const std::vector<uint16_t>& bands) {
  const VXIPixel request(*c.filter->getPixelProps(), bands.data(), static_cast<uint16_t>(bands.size()));
  const int w = static_cast<int>(c.filter->getWidth());
  VXISceneBuffer buf(request, w, 1);
  EXPECT_EQ(c.filter->read(VXIScene(0, 0, w, 1, 1.0), buf), VX_OK);
  std::vector<std::vector<double>> px(static_cast<size_t>(w));
  for (int col = 0; col < w; ++col) {
    for (size_t b = 0; b < bands.size(); ++b)
      px[static_cast<size_t>(col)].push_back(vxtest::bufferSample(buf, static_cast<int>(b), col, 0));
  }
  return px;
}

// Column 0's alpha lies just under each type's threshold and column 1's exactly on it, so a masked
// pixel with no given or no-data pixel reads as zeros, and the opaque pixel keeps 10, 20, 30.
TEST(AlphaMaskFilter, ThresholdPerTypeAndSubstitute) {
  struct Case {
    VXIDataType type;
    double masked;
    double passes;
  };
  const Case cases[] = {
      {VXI_DT_UINT8, 126, 127},
      {VXI_DT_UINT16, 32766, 32767},
      {VXI_DT_SINT16, -1, 0},
      {VXI_DT_SINT8, -1, 0},
      {VXI_DT_FLOAT32, 0.49, 0.5},
      {VXI_DT_FLOAT64, 0.49, 0.5},
      {VXI_DT_UINT32, 2147483646, 2147483647},
      {VXI_DT_SINT32, -1, 0},
  };
  for (const Case& c : cases) {
    Chain chain = make(c.type, {c.masked, c.passes});
    ASSERT_TRUE(chain.filter->isActive());
    const auto px = read(chain, {0, 1, 2});
    EXPECT_EQ(px[0], (std::vector<double>{0, 0, 0})) << c.type;
    EXPECT_EQ(px[1], (std::vector<double>{10, 20, 30})) << c.type;
  }
}

// The given white pixel replaces the masked column. The output drops the alpha band, keeps three
// RGB bands, and reports white as both its background and no-data pixel.
TEST(AlphaMaskFilter, GivenPixelBecomesBackgroundAndNoData) {
  VXIPixel white(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  white.setSampleValuesFromDouble(255);
  Chain c = make(VXI_DT_UINT8, {0, 255}, &white);
  EXPECT_EQ(c.filter->getPixelProps()->getNumBands(), 3);
  EXPECT_EQ(c.filter->getPixelProps()->getColorSpace(), VXI_CS_RGB);
  ASSERT_NE(c.filter->getBackgroundPixel(), nullptr);
  ASSERT_NE(c.filter->getNoDataPixel(), nullptr);
  EXPECT_EQ(c.filter->getNoDataPixel()->getSample(2)->getValueAsDouble(), 255);
  const auto px = read(c, {0, 1, 2});
  EXPECT_EQ(px[0], (std::vector<double>{255, 255, 255}));
  EXPECT_TRUE((c.filter->getModifications(VXIScene(0, 0, 2, 1, 1.0)) & 0x60) == 0x60);
}

// Column 0 (alpha 0) takes the source's no-data colours 1, 2, 3. Column 1 (alpha 200) stays
// opaque.
TEST(AlphaMaskFilter, SourceNoDataIsTheSubstituteAndPartialReadsWork) {
  const std::vector<double> nd = {1, 2, 3, 0};
  Chain c = make(VXI_DT_UINT8, {0, 200}, nullptr, &nd);
  EXPECT_EQ(read(c, {0, 1, 2})[0], (std::vector<double>{1, 2, 3}));
  // Clears the reader's record so that beginBandIndexes reflects only the next read.
  c.reader->clearSeen();
  const auto px = read(c, {2});
  // A read of band 2 alone still asks the source for alpha band 3, since masking needs it.
  EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{2, 3}));
  EXPECT_EQ(px[0], (std::vector<double>{3}));
  EXPECT_EQ(px[1], (std::vector<double>{30}));
}

// Without an alpha band the filter is inactive and reports no mask bits, so even zero values read
// unchanged.
TEST(AlphaMaskFilter, SourceWithoutAlphaPassesThrough) {
  Chain c = make(VXI_DT_UINT8, {0, 0}, nullptr, nullptr, false);
  EXPECT_FALSE(c.filter->isActive());
  EXPECT_EQ(c.filter->getPixelProps()->getNumBands(), 3);
  EXPECT_EQ(c.filter->getModifications(VXIScene(0, 0, 2, 1, 1.0)) & 0x60, 0u);
  EXPECT_EQ(read(c, {0, 1, 2})[0], (std::vector<double>{10, 20, 30}));
}

// Initialising first's filter over second's reader drops first's reader to its test holder alone.
// Second's reader is then held by its test holder and both filters, three in all.
TEST(AlphaMaskFilter, InitialisedAgainGivesTheFirstSourceBack) {
  Chain first = make(VXI_DT_UINT8, {0, 200});
  Chain second = make(VXI_DT_UINT8, {200, 0});
  ASSERT_EQ(first.reader->getRefCount(), 2);  // the test's holder and the filter
  ASSERT_EQ(first.filter->initialize(second.reader.get(), nullptr), VX_OK);
  EXPECT_EQ(first.reader->getRefCount(), 1);
  EXPECT_EQ(second.reader->getRefCount(), 3);
  // Column 0 now has second's alpha 200, which passes, so it reads 10, 20, 30.
  EXPECT_EQ(read(first, {0, 1, 2})[0],
            (std::vector<double>{10, 20, 30}));  // the second source's opaque pixel
}

// A source that loses its pixel layout after the filter was built over it,
// as a reader closed under a chain.
class ForgetfulReader : public SyntheticImageReader {
 public:
  // Built directly, since the inherited constructors are private, then set up and adopted with its
  // one reference.
  static VXICountedRef<ForgetfulReader> make() {
    SyntheticImageReader::Config cfg;
    cfg.width = 2;
    cfg.height = 1;
    cfg.pixel = VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr);
    cfg.selectsBands = true;
    auto* r = new ForgetfulReader(cfg);
    EXPECT_EQ(r->setUp(), VX_OK);
    return VXICountedRef<ForgetfulReader>::adopting(r);
  }
  // Reports no pixel layout once m_forgotten is set, while the filter built earlier still has its
  // own.
  const VXIPixel* getPixelProps() const override {
    return m_forgotten ? nullptr : SyntheticImageReader::getPixelProps();
  }
  bool m_forgotten = false;

 private:
  using SyntheticImageReader::SyntheticImageReader;
};

// The missing object is reported as 3001 by the read, never dereferenced.
TEST(AlphaMaskFilter, SourceWithoutPixelLayoutFailsTheReadWithMissingObject) {
  auto reader = ForgetfulReader::make();
  VXICountedRef<VXIAlphaMaskFilter> filter;
  filter.adopt(VXIAlphaMaskFilter::create());
  ASSERT_EQ(filter->initialize(reader.get(), nullptr), VX_OK);
  ASSERT_TRUE(filter->isActive());
  reader->m_forgotten = true;
  // The buffer takes the filter's layout, which the filter kept from initialize.
  VXISceneBuffer buf(*filter->getPixelProps(), 2, 1);
  EXPECT_EQ(filter->read(VXIScene(0, 0, 2, 1, 1.0), buf), VX_ERR_MISSING_OBJECT);
}

// A masked pixel is black in a file and white in the view and on paper,
// for CMYK as for RGB: CMYK's 0 is no ink, white once converted, and its
// black is every ink at its most. The opaque pixel converts unchanged; the
// image keeps no no-data value it did not have.
TEST(AlphaMaskFilter, MaskedPixelsOfCmykAndRgbAreBlackInFilesAndWhiteOnScreen) {
  struct Case {
    VXIColorSpace space;
    VXIExportSamples::Masked masked;
    double shown;
  } cases[] = {
      {VXI_CS_CMYK, VXIExportSamples::Masked::NoDataOrZero, 0},
      {VXI_CS_CMYK, VXIExportSamples::Masked::White, 255},
      {VXI_CS_RGB, VXIExportSamples::Masked::NoDataOrZero, 0},
      {VXI_CS_RGB, VXIExportSamples::Masked::White, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.space) +
                 (c.masked == VXIExportSamples::Masked::White ? " white" : " file"));
    // CMYK has four colour bands and RGB three; alpha is the band right after them.
    const uint16_t colours = c.space == VXI_CS_CMYK ? 4 : 3;
    SyntheticImageReader::Config cfg;
    cfg.width = 2;
    cfg.height = 1;
    cfg.pixel = VXIPixel(c.space | VXI_CS_ALPHA, uint16_t(colours + 1), VXI_DT_UINT8, nullptr);
    cfg.selectsBands = true;
    // Column 0 is transparent (opacity 100), column 1 opaque.
    cfg.formula = [colours](int band, int col, int, double) {
      return band == colours ? (col == 0 ? 100.0 : 255.0) : 40.0 * (band + 1);
    };
    // Each helper is handed this chain; the checks then read from whatever the chain holds.
    VXICountedRef<VXIImageStage> chain(SyntheticImageReader::createRef(cfg).get());
    ASSERT_EQ(VXIExportSamples::maskOpacity(chain, c.masked), VX_OK);
    ASSERT_EQ(VXIExportSamples::cmykToRgb(chain), VX_OK);
    ASSERT_EQ(chain->getPixelProps()->getColorSpace(), VXI_CS_RGB);
    if (c.masked == VXIExportSamples::Masked::NoDataOrZero) {
      // Masked pixels read as zero without any no-data pixel being added, since the source had
      // none.
      EXPECT_EQ(chain->getNoDataPixel(), nullptr);
    }
    VXISceneBuffer buf(*chain->getPixelProps(), 2, 1);
    ASSERT_EQ(chain->read(VXIScene(0, 0, 2, 1, 1.0), buf), VX_OK);
    // Only three bands are checked because the converted chain is RGB.
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(vxtest::bufferSample(buf, b, 0, 0), c.shown) << "band " << b;
      // Opaque: C, M, Y, K 40, 80, 120, 160 through the transformer's mean
      // of its two models; R, G, B 40, 80, 120 as they are.
      const double opaque = c.space == VXI_CS_CMYK
                                ? std::floor(((255 - ((1 - 160.0 / 255) * 40 * (b + 1) + 160)) * 0.5 +
                                              (255 - (160 + 40 * (b + 1)) * 0.5) * 0.5) +
                                             0.5)
                                : 40.0 * (b + 1);
      // For CMYK band 0: (255 − (95/255·40 + 160))·0.5 ≈ 40.05, plus (255 − 200·0.5)·0.5 = 77.5,
      // gives 117.55. Adding 0.5 and flooring gives 118.
      EXPECT_NEAR(vxtest::bufferSample(buf, b, 1, 0), opaque, 0.5) << "band " << b;
    }
  }
}

}  // namespace
}  // namespace Vantrel
