/*
 * Tests for VXIEmbeddedImage, which places a 20 x 12 synthetic source at a fractional offset
 * inside a larger canvas and fills the rest with a background pixel. make builds the reader and
 * the embedded image around it, and verifyCanvas then walks a read buffer pixel by pixel. It
 * compares each pixel with the reader's formula where the source lies and with the background
 * elsewhere. The tests cover offset rounding per magnification, the shifted georeference,
 * placement across source strip heights and the number of source reads, the alpha mode,
 * modification flags, refused background pixels, and a sizing failure that must reach the caller.
 */
#include <gtest/gtest.h>

#include <string>

#include "filters/mosaic/VXIEmbeddedImage.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

// Holds both counted refs so the reader stays alive after make returns and tests can inspect its
// read counters.
struct Fixture {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIEmbeddedImage> embedded;
};

// A 20 x 12 RGB reader placed at (xo, yo) in a 64 x 48 canvas with a
// background of (7, 8, 9).
Fixture make(double xo, double yo, int alphaMode = 0, int stripHeight = 16, bool withBackground = true,
             bool sourceAlpha = false) {
  SyntheticImageReader::Config cfg;
  cfg.width = 20;
  cfg.height = 12;
  // The four-band pixel with alpha is only for checking that a source's own alpha band is kept and
  // no second one is added.
  if (sourceAlpha) cfg.pixel = VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr);
  // Upper-left (100, 200) with 2-unit pixels; OffsetsRoundPerMagnification expects the canvas x to
  // move by -2 * xo from here.
  cfg.geoCoord = VXIGeoCoord(100.0, 200.0, 2.0, -2.0, 0.0, 0.0, nullptr);
  Fixture f;
  f.reader = SyntheticImageReader::createRef(cfg);
  EXPECT_EQ(f.reader->setStripHeight(stripHeight), VX_OK);
  f.embedded.adopt(VXIEmbeddedImage::create());
  // The background copies the reader's own pixel layout, so band count and data type match what
  // initialize checks.
  VXIPixel bg(*f.reader->getPixelProps());
  // Band b gets 7 + b, which gives (7, 8, 9) for RGB and 10 for a source alpha band.
  for (int b = 0; b < bg.getNumBands(); ++b) bg.getSample(b)->setValueFromDouble(7 + b);
  // With withBackground false, a null background is passed instead.
  EXPECT_EQ(f.embedded->initialize(f.reader.get(), 64, 48, xo, yo, withBackground ? &bg : nullptr, nullptr,
                                   alphaMode),
            VX_OK);
  return f;
}

// Every pixel of a canvas read: source pixels where the source lies, the
// background elsewhere.
std::string verifyCanvas(const Fixture& f, const VXISceneBuffer& buf, const VXIScene& scene, int xo, int yo,
                         bool alphaBand) {
  for (int r = 0; r < scene.getNumRows(); ++r) {
    for (int c = 0; c < scene.getNumCols(); ++c) {
      // Canvas position to source position, e.g. xo 5 with scene first column 2 and c 7 gives
      // source column 4.
      const int sc = scene.getFirstCol() + c - xo;
      const int sr = scene.getFirstRow() + r - yo;
      // 20 and 12 are the source width and height fixed in make.
      const bool inside = sc >= 0 && sr >= 0 && sc < 20 && sr < 12;
      // Only the three colour bands are compared here; an added alpha band is checked below.
      for (int b = 0; b < 3; ++b) {
        // Magnification 1.0 matches every scene used with this helper.
        const double want = inside ? f.reader->expectedSample(b, sc, sr, 1.0) : 7 + b;
        const double got = vxtest::bufferSample(buf, b, c, r);
        if (want != got) {
          return "col " + std::to_string(c) + " row " + std::to_string(r) + " band " + std::to_string(b) +
                 ": " + std::to_string(got) + " want " + std::to_string(want);
        }
      }
      if (alphaBand) {
        const double a = vxtest::bufferSample(buf, 3, c, r);
        // The added band is 255 over the source and 0 over the background.
        if (a != (inside ? 255.0 : 0.0))
          return "alpha at col " + std::to_string(c) + " row " + std::to_string(r);
      }
    }
  }
  // An empty string means every pixel matched, so callers compare with "".
  return {};
}

// Offsets round separately at each magnification: 10.4 and 10.6 give 10 and 11 at 1.0, while at
// 0.5 they give 5.2 and 5.3, which both round to 5.
TEST(EmbeddedImage, OffsetsRoundPerMagnification) {
  Fixture a = make(10.4, 0);
  Fixture b = make(10.6, 0);
  EXPECT_EQ(a.embedded->getXOffsetAtMag(1.0), 10);
  EXPECT_EQ(b.embedded->getXOffsetAtMag(1.0), 11);
  EXPECT_EQ(a.embedded->getXOffsetAtMag(0.5), 5);
  EXPECT_EQ(b.embedded->getXOffsetAtMag(0.5), 5);
  // The georeference moves the upper-left corner by the offsets.
  EXPECT_DOUBLE_EQ(a.embedded->getGeoCoord()->getX(), 100.0 - 2.0 * 10.4);
  EXPECT_FALSE(a.embedded->isGeoCoordImplicit());
  // The canvas keeps the requested 64 x 48 whatever the offset.
  EXPECT_EQ(a.embedded->getWidth(), 64u);
  EXPECT_EQ(a.embedded->getHeight(), 48u);
  // A source without a georeference gives none to the canvas either.
  SyntheticImageReader::Config plain;
  plain.width = 20;
  plain.height = 12;
  auto reader = SyntheticImageReader::createRef(plain);
  VXICountedRef<VXIEmbeddedImage> e;
  e.adopt(VXIEmbeddedImage::create());
  // The config here has no geoCoord, unlike make's.
  ASSERT_EQ(e->initialize(reader.get(), 64, 48, 0, 0, nullptr, nullptr, 0), VX_OK);
  EXPECT_TRUE(e->isGeoCoordImplicit());
}

TEST(EmbeddedImage, PlacesSourceAtEveryStripHeightAndOffset) {
  struct Case {
    int xo, yo;
    VXIScene scene;
  };
  const Case cases[] = {
      {5, 3, VXIScene(0, 0, 64, 48, 1.0)},     // window begins inside the first strip
      {5, 16, VXIScene(0, 0, 64, 48, 1.0)},    // window begins on a strip boundary
      {-4, -2, VXIScene(0, 0, 30, 20, 1.0)},   // source cut by the canvas
      {50, 40, VXIScene(10, 5, 54, 43, 1.0)},  // cut on the far side
      {5, 3, VXIScene(2, 6, 40, 5, 1.0)},      // window of one strip
  };
  for (const Case& c : cases) {
    // The height of 64 exceeds the source's 12 rows, so one strip holds the whole source.
    for (int h : {1, 4, 7, 16, 64}) {
      Fixture f = make(c.xo, c.yo, 0, h);
      VXISceneBuffer buf(*f.embedded->getPixelProps(), c.scene.getNumCols(), c.scene.getNumRows());
      ASSERT_EQ(f.embedded->read(c.scene, buf), VX_OK);
      EXPECT_EQ(verifyCanvas(f, buf, c.scene, c.xo, c.yo, false), "") << c.xo << "," << c.yo << " h " << h;
      // Every source read is ended.
      EXPECT_EQ(f.reader->seen().begins, f.reader->seen().ends);
    }
  }
}

// The source's 12 rows land on canvas rows 5..16 and cross row 16, where a 16-row strip ends, so
// two reads are expected. Placed at 16 they fill rows 16..27 and one read is expected.
TEST(EmbeddedImage, WindowStartingInsideAStripTakesTwoSourceReads) {
  Fixture f = make(0, 5, 0, 16);
  VXISceneBuffer buf(*f.embedded->getPixelProps(), 64, 48);
  ASSERT_EQ(f.embedded->read(VXIScene(0, 0, 64, 48, 1.0), buf), VX_OK);
  EXPECT_EQ(f.reader->seen().begins, 2);
  Fixture g = make(0, 16, 0, 16);
  // The buffer from f is reused, since g has the same pixel layout and canvas size.
  ASSERT_EQ(g.embedded->read(VXIScene(0, 0, 64, 48, 1.0), buf), VX_OK);
  EXPECT_EQ(g.reader->seen().begins, 1);
}

// At (30, 30) the source covers canvas columns 30..49, all beyond the 20 x 20 scene, so no source
// read may begin.
TEST(EmbeddedImage, SceneOutsideSourceOnlyGetsBackground) {
  Fixture f = make(30, 30);
  VXISceneBuffer buf(*f.embedded->getPixelProps(), 20, 20);
  const VXIScene scene(0, 0, 20, 20, 1.0);
  ASSERT_EQ(f.embedded->read(scene, buf), VX_OK);
  EXPECT_EQ(f.reader->seen().begins, 0);
  EXPECT_EQ(verifyCanvas(f, buf, scene, 30, 30, false), "");
}

TEST(EmbeddedImage, AlphaModeTwoMarksWhereTheSourceLies) {
  // kAlphaOpaque adds a fourth band to the three-band source.
  Fixture f = make(6, 9, VXIEmbeddedImage::kAlphaOpaque, 8);
  ASSERT_EQ(f.embedded->getPixelProps()->getNumBands(), 4);
  EXPECT_TRUE(f.embedded->getPixelProps()->hasAlpha());
  const VXIScene scene(0, 0, 40, 30, 1.0);
  VXISceneBuffer buf(*f.embedded->getPixelProps(), 40, 30);
  ASSERT_EQ(f.embedded->read(scene, buf), VX_OK);
  EXPECT_EQ(verifyCanvas(f, buf, scene, 6, 9, true), "");
  // A source with alpha keeps its own band: no second one.
  Fixture g = make(6, 9, VXIEmbeddedImage::kAlphaOpaque, 8, true, true);
  EXPECT_EQ(g.embedded->getAlphaMode(), VXIEmbeddedImage::kAlphaNone);
  EXPECT_EQ(g.embedded->getPixelProps()->getNumBands(), 4);
}

TEST(EmbeddedImage, ModificationsTellCroppedAndEmbedded) {
  Fixture inside = make(5, 5);
  EXPECT_TRUE(inside.embedded->getModifications(VXIScene(0, 0, 64, 48, 1.0)) & VXI_MOD_EMBEDDED);
  EXPECT_FALSE(inside.embedded->getModifications(VXIScene(0, 0, 64, 48, 1.0)) & VXI_MOD_CROPPED);
  // The -5 offset pushes the first five source columns off the canvas, hence cropped.
  Fixture cut = make(-5, 0);
  EXPECT_TRUE(cut.embedded->getModifications(VXIScene(0, 0, 64, 48, 1.0)) & VXI_MOD_CROPPED);
  // A scene inside the source's extent reports the source's own flags for
  // the matching source scene, nothing embedded.
  EXPECT_EQ(inside.embedded->getModifications(VXIScene(6, 6, 5, 5, 1.0)),
            inside.reader->getModifications(VXIScene(1, 1, 5, 5, 1.0)));
}

// Each case uses a fresh embedded image, so the two refusals do not depend on each other.
TEST(EmbeddedImage, BadBackgroundPixelIsRefused) {
  SyntheticImageReader::Config cfg;
  auto reader = SyntheticImageReader::createRef(cfg);
  VXICountedRef<VXIEmbeddedImage> e;
  e.adopt(VXIEmbeddedImage::create());
  const VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  // A one-band gray background does not match the reader's band count.
  EXPECT_EQ(e->initialize(reader.get(), 100, 100, 0, 0, &gray, nullptr, 0), VX_ERR_PIXEL_BANDS);
  const VXIPixel rgb16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  VXICountedRef<VXIEmbeddedImage> e2;
  e2.adopt(VXIEmbeddedImage::create());
  // The background is null here; a three-band uint16 pixel in the following slot is refused for
  // its data type.
  EXPECT_EQ(e2->initialize(reader.get(), 100, 100, 0, 0, nullptr, &rgb16, 0), VX_ERR_PIXEL_DATA_TYPE);
}

// A source that cannot size itself at any magnification, as a reader whose
// level arithmetic overflows.
class UnsizableReader : public SyntheticImageReader {
 public:
  // setUp is called explicitly because the constructor is reached through new here, not createRef.
  static VXICountedRef<UnsizableReader> make() {
    SyntheticImageReader::Config cfg;
    cfg.width = 20;
    cfg.height = 12;
    auto* r = new UnsizableReader(cfg);
    EXPECT_EQ(r->setUp(), VX_OK);
    return VXICountedRef<UnsizableReader>::adopting(r);
  }
  // Every magnification reports the overflow status, including 1.0.
  VXStatus getDimsAtMag(double, uint32_t&, uint32_t&) const override { return VX_ERR_RZ3_LEVEL_OVERFLOW; }

 private:
  using SyntheticImageReader::SyntheticImageReader;
};

// The read must return the sizing status rather than VX_OK with a canvas of background only.
TEST(EmbeddedImage, SourceThatCannotBeSizedFailsTheReadInsteadOfShowingNothing) {
  auto reader = UnsizableReader::make();
  VXICountedRef<VXIEmbeddedImage> embedded;
  embedded.adopt(VXIEmbeddedImage::create());
  ASSERT_EQ(embedded->initialize(reader.get(), 64, 48, 4, 4, nullptr, nullptr, 0), VX_OK);
  VXISceneBuffer buf(*embedded->getPixelProps(), 64, 48);
  // The scene reaches source columns and rows 4 and on, so the source is needed and its size must
  // be asked for.
  EXPECT_EQ(embedded->read(VXIScene(0, 0, 64, 48, 1.0), buf), VX_ERR_RZ3_LEVEL_OVERFLOW);
}

}  // namespace
}  // namespace Vantrel
