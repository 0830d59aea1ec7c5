/*
 * Tests for VXIMosaicFilter over tiles described by georeference and size. They are served by
 * TileManager, a FakeStageManager that builds uint16 gray synthetic readers whose samples encode
 * image, column and row. makeMosaic creates and initialises a mosaic and then sets its merge mode.
 * readAll reads a scene at a given strip height and flattens band 0 row by row, so tests can index
 * pixels as row * width + col. The tests check mosaic geometry and magnification range, which
 * image wins where tiles overlap, and which images are opened for a scene. They also check
 * georeference validation, finest-resolution upsampling, independence from strip height, when
 * images close, scene callbacks, the auxiliary overview, interrupted reads and the encoding cost.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/FakeStageManager.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::FakeStageManager;
using vxtest::SyntheticImageReader;

// Tiles described by their georeference and size; sample = image * 10000 +
// col * 100 + row (uint16 gray), so every pixel tells which image and which
// source pixel it shows.
struct Tile {
  // Upper-left corner and pixel size as passed to VXIGeoCoord; every tile here uses a negative
  // yRes, so rows run downward.
  double x, y, xRes, yRes;
  // Size in pixels of the tile's reader.
  uint32_t w, h;
  // Magnification range the tile's reader reports; the default 1.0..1.0 means full resolution
  // only.
  double minMag = 1.0;
  double maxMag = 1.0;
  bool noDataBelowCol10 = false;  // columns 0..9 hold 0, the no-data value
};

// For example image 1, column 3, row 4 gives 10304.
double tileValue(int image, int col, int row) { return image * 10000.0 + col * 100.0 + row; }

class TileManager : public FakeStageManager {
 public:
  // The auxiliary tile is copied, so the pointer need only live through this call.
  static VXICountedRef<TileManager> make(std::vector<Tile> tiles, const Tile* auxiliary = nullptr) {
    VXICountedRef<TileManager> m;
    m.adopt(new TileManager(std::move(tiles), auxiliary));
    return m;
  }

  // The base creates the reader; tiles flagged noDataBelowCol10 then get a gray uint16 no-data
  // pixel on that reader.
  VXStatus createImageStage(int index, VXIImageStage** stage) override {
    const VXStatus s = FakeStageManager::createImageStage(index, stage);
    if (s == VX_OK && m_tiles[static_cast<size_t>(index)].noDataBelowCol10) {
      VXIPixel nd(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
      EXPECT_EQ((*stage)->setNoDataPixel(&nd), VX_OK);
    }
    // Each new stage for an index replaces the earlier pointer, so the map always refers to the
    // latest reader.
    if (s == VX_OK) m_readers[index] = static_cast<SyntheticImageReader*>(*stage);
    return s;
  }
  // With no auxiliary tile this returns VX_OK with a null stage; each creation is counted so tests
  // can see it was made.
  VXStatus createAuxiliaryImageStage(VXIImageStage** stage) override {
    *stage = nullptr;
    if (!m_hasAuxiliary) return VX_OK;
    ++m_auxiliaryCreated;
    *stage = SyntheticImageReader::create(configOf(m_auxiliary, 5));
    return VX_OK;
  }
  // Geometry, pixel and magnification range all come from the tile; the formula uses the tile's
  // image number.
  static SyntheticImageReader::Config configOf(const Tile& t, int image) {
    SyntheticImageReader::Config c;
    c.width = t.w;
    c.height = t.h;
    c.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
    c.geoCoord = VXIGeoCoord(t.x, t.y, t.xRes, t.yRes, 0, 0, nullptr);
    c.minMagnification = t.minMag;
    c.maxMagnification = t.maxMag;
    const bool nd = t.noDataBelowCol10;
    // The band and magnification arguments are ignored, so every magnification shows the same
    // per-level coordinates.
    c.formula = [image, nd](int, int col, int row, double) {
      return nd && col < 10 ? 0.0 : tileValue(image, col, row);
    };
    return c;
  }
  // The reader made last for an image (borrowed; valid while the mosaic keeps it).
  std::map<int, SyntheticImageReader*> m_readers;
  int m_auxiliaryCreated = 0;

 private:
  // The base's factory lambda captures its own copy of tiles, because the base is built before
  // m_tiles and tiles is moved out afterwards.
  TileManager(std::vector<Tile> tiles, const Tile* auxiliary)
      : FakeStageManager(static_cast<int>(tiles.size()),
                         [t = tiles](int i) { return configOf(t[static_cast<size_t>(i)], i); }),
        m_tiles(std::move(tiles)) {
    if (auxiliary != nullptr) {
      m_auxiliary = *auxiliary;
      m_hasAuxiliary = true;
    }
  }
  std::vector<Tile> m_tiles;
  Tile m_auxiliary{};
  bool m_hasAuxiliary = false;
};

// want lets failure tests check initialize's status; the merge mode is set after initialize
// whatever it returned.
VXICountedRef<VXIMosaicFilter> makeMosaic(TileManager& m, bool finest = true, VXStatus want = VX_OK,
                                          bool closeAfterUse = true) {
  VXICountedRef<VXIMosaicFilter> mosaic;
  mosaic.adopt(VXIMosaicFilter::create());
  mosaic->setCloseImagesAfterUse(closeAfterUse);
  // The fourth and fifth arguments are fixed at true and 0 for every mosaic here; finest picks how
  // differing resolutions are handled.
  EXPECT_EQ(mosaic->initialize(&m, nullptr, finest, true, 0), want);
  mosaic->setMergeMode(1, 16.0);
  return mosaic;
}

// The strip height is set before each read, so repeated calls on one mosaic can vary it.
std::vector<uint16_t> readAll(VXIMosaicFilter& mosaic, const VXIScene& scene, int stripHeight = 64) {
  EXPECT_EQ(mosaic.setStripHeight(stripHeight), VX_OK);
  VXISceneBuffer buf(*mosaic.getPixelProps(), scene.getNumCols(), scene.getNumRows());
  EXPECT_EQ(mosaic.read(scene, buf), VX_OK);
  std::vector<uint16_t> out;
  for (int r = 0; r < scene.getNumRows(); ++r) {
    // Rows are stepped by getTotalNumCols, and only the scene's columns are copied from each row.
    const auto* row = static_cast<const uint16_t*>(buf.getBandData(0)) + r * buf.getTotalNumCols();
    out.insert(out.end(), row, row + scene.getNumCols());
  }
  return out;
}

// Two 1000 x 1000 tiles side by side give 2000 x 1000. The test expects a minimum of 1/64 although
// each tile's own minimum is 1/32.
TEST(MosaicFilter, GeometryAndMagnificationRangeOfTwoTiles) {
  auto m = TileManager::make(
      {{0, 1000, 1, -1, 1000, 1000, 1.0 / 32, 1.0}, {1000, 1000, 1, -1, 1000, 1000, 1.0 / 32, 1.0}});
  auto mosaic = makeMosaic(*m);
  EXPECT_EQ(mosaic->getWidth(), 2000u);
  EXPECT_EQ(mosaic->getHeight(), 1000u);
  EXPECT_EQ(mosaic->getMinMagnification(), 1.0 / 64);
  EXPECT_EQ(mosaic->getMaxMagnification(), 1.0);
  EXPECT_DOUBLE_EQ(mosaic->getGeoCoord()->getX(), 0.0);
  EXPECT_DOUBLE_EQ(mosaic->getGeoCoord()->getY(), 1000.0);
  EXPECT_TRUE(mosaic->supportsMagnificationMode(1));
  uint32_t w = 0, h = 0;
  // A magnification of 2.0 lies above the tiles' maximum of 1.0 and is refused.
  EXPECT_EQ(mosaic->getDimsAtMag(2.0, w, h), VX_ERR_MAGNIFICATION);
}

// Tile b starts at x 50 and overlaps a's columns 50..99. Its columns 0..9 are no-data, so mosaic
// columns 50..59 still show a, and b shows from 60 on.
TEST(MosaicFilter, LaterImageWinsExceptWhereItIsNoData) {
  Tile a{0, 100, 1, -1, 100, 100};
  Tile b{50, 100, 1, -1, 100, 100};
  b.noDataBelowCol10 = true;
  auto m = TileManager::make({a, b});
  auto mosaic = makeMosaic(*m);
  ASSERT_EQ(mosaic->getWidth(), 150u);
  const VXIScene scene(0, 0, 150, 100, 1.0);
  const auto px = readAll(*mosaic, scene, 16);
  // Only every seventh row is checked, which is enough to cross every 16-row strip.
  for (int r = 0; r < 100; r += 7) {
    for (int c = 0; c < 150; ++c) {
      double want = 0;
      if (c < 60) {
        want = tileValue(0, c, r);  // image 1 is no-data in its columns 0..9
      } else {
        want = tileValue(1, c - 50, r);
      }
      ASSERT_EQ(px[static_cast<size_t>(r * 150 + c)], want) << "col " << c << " row " << r;
    }
  }
  EXPECT_TRUE(mosaic->getModifications(scene) & VXI_MOD_MOSAICKED);
  // Columns 0..19 lie in image 0 alone, so that scene is not reported as mosaicked.
  EXPECT_FALSE(mosaic->getModifications(VXIScene(0, 0, 20, 20, 1.0)) & VXI_MOD_MOSAICKED);
}

TEST(MosaicFilter, StripsOutsideEveryImageGetOnlyBackgroundAndEdgeContactIsNotRead) {
  // Tiles cover x 0..100 and 300..400, leaving a gap from 100 to 300.
  auto m = TileManager::make({{0, 100, 1, -1, 100, 100}, {300, 100, 1, -1, 100, 100}});
  auto mosaic = makeMosaic(*m);
  const int created = m->stagesCreated();
  const auto gap = readAll(*mosaic, VXIScene(120, 0, 150, 100, 1.0));
  for (uint16_t v : gap) ASSERT_EQ(v, 0);
  // The gap read creates no stage at all and yields only the zero background.
  EXPECT_EQ(m->stagesCreated(), created);
  // Columns 100..119 touch image 0's extent only along its east edge.
  readAll(*mosaic, VXIScene(100, 0, 20, 100, 1.0));
  EXPECT_EQ(m->stagesCreated(), created);
}

// Each case builds its own manager; makeMosaic checks initialize's status against want.
TEST(MosaicFilter, RefusesInconsistentOrUnusableGeoreferences) {
  struct Case {
    std::vector<Tile> tiles;
    bool finest;
    VXStatus want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases are, in order: opposite x resolution signs, opposite y signs, zero x resolution, NaN
  // y resolution, infinite x resolution, a second tile 1e12 units away that overflows the width,
  // and differing resolutions with finest false. FinestResolutionUpsamplesCoarserImages accepts
  // that last pair with finest true.
  const Case cases[] = {
      {{{0, 100, 1, -1, 10, 10}, {0, 100, -1, -1, 10, 10}}, true, VX_ERR_MOSAIC_X_RESOLUTION},
      {{{0, 100, 1, -1, 10, 10}, {0, 100, 1, 1, 10, 10}}, true, VX_ERR_MOSAIC_Y_RESOLUTION},
      {{{0, 100, 0, -1, 10, 10}}, true, VX_ERR_MOSAIC_X_RESOLUTION},
      {{{0, 100, 1, nan, 10, 10}}, true, VX_ERR_MOSAIC_Y_RESOLUTION},
      {{{0, 100, inf, -1, 10, 10}}, true, VX_ERR_MOSAIC_X_RESOLUTION},
      {{{0, 100, 1, -1, 10, 10}, {1e12, 100, 1, -1, 10, 10}}, true, VX_ERR_DIMENSION_OVERFLOW},
      {{{0, 100, 1, -1, 100, 100}, {100, 100, 2, -2, 50, 50}}, false, VX_ERR_MOSAIC_X_RESOLUTION},
  };
  for (const Case& c : cases) {
    auto m = TileManager::make(c.tiles);
    makeMosaic(*m, c.finest, c.want);
  }
  // A manager with no images cannot set up a mosaic.
  auto empty = TileManager::make({});
  VXICountedRef<VXIMosaicFilter> mosaic;
  mosaic.adopt(VXIMosaicFilter::create());
  EXPECT_EQ(mosaic->initialize(empty.get(), nullptr, true, true, 0), VX_ERR_FILTER_SETUP);
}

TEST(MosaicFilter, FinestResolutionUpsamplesCoarserImages) {
  // The second tile, 50 x 50 at 2 units, spans x 100..200, so at the finer resolution of 1 the
  // mosaic is 200 x 100.
  auto m = TileManager::make({{0, 100, 1, -1, 100, 100}, {100, 100, 2, -2, 50, 50}});
  auto mosaic = makeMosaic(*m);
  ASSERT_EQ(mosaic->getWidth(), 200u);
  ASSERT_EQ(mosaic->getHeight(), 100u);
  EXPECT_EQ(mosaic->getGeoCoord()->getXRes(), 1.0);
  // A strip height of 7 does not divide 100, so the last strip is short.
  const auto px = readAll(*mosaic, VXIScene(90, 0, 110, 100, 1.0), 7);
  for (int r = 0; r < 100; ++r) {
    for (int c = 0; c < 110; ++c) {
      const int col = 90 + c;
      // The coarse tile is doubled; mosaic column 151, row 31 shows tile 1 column 25, row 15.
      const double want = col < 100 ? tileValue(0, col, r) : tileValue(1, (col - 100) / 2, r / 2);
      ASSERT_EQ(px[static_cast<size_t>(r * 110 + c)], want) << col << "," << r;
    }
  }
}

// The same pixels whatever the strip height, at magnifications that need
// resampling with factors exact in binary, and every image read is ended and
// closed afterwards.
TEST(MosaicFilter, StripHeightDoesNotChangePixelsAndImagesCloseAfterUse) {
  std::vector<Tile> tiles;
  // Tiles 100 wide every 70 units overlap their neighbours by 30 columns, and odd tiles sit 30
  // units higher, so rows also overlap partly.
  for (int i = 0; i < 6; ++i)
    tiles.push_back({i * 70.0, 100.0 + (i % 2) * 30, 1, -1, 100, 120, 1.0 / 16, 2.0});
  auto m = TileManager::make(tiles);
  auto mosaic = makeMosaic(*m);
  for (double mag : {1.0, 0.5, 0.25, 2.0}) {
    uint32_t w = 0, h = 0;
    ASSERT_EQ(mosaic->getDimsAtMag(mag, w, h), VX_OK);
    const VXIScene scene(0, 0, w, h, mag);
    // The reference uses strip height 64; each other height must give the same pixels.
    const auto reference = readAll(*mosaic, scene, 64);
    for (int sh : {1, 7, 16}) {
      EXPECT_EQ(readAll(*mosaic, scene, sh), reference) << "mag " << mag << " strip height " << sh;
      // After each read with close after use, every image must be closed again.
      for (int i = 0; i < mosaic->getNumImages(); ++i) EXPECT_FALSE(mosaic->isImageOpen(i));
    }
  }
}

TEST(MosaicFilter, KeepsImagesOpenWithoutCloseAfterUse) {
  auto m = TileManager::make({{0, 100, 1, -1, 100, 100}, {100, 100, 1, -1, 100, 100}});
  // The last argument turns off close after use.
  auto mosaic = makeMosaic(*m, true, VX_OK, false);
  readAll(*mosaic, VXIScene(0, 0, 200, 100, 1.0), 16);
  EXPECT_TRUE(mosaic->isImageOpen(0));
  EXPECT_TRUE(mosaic->isImageOpen(1));
  const int created = m->stagesCreated();
  readAll(*mosaic, VXIScene(0, 0, 200, 100, 1.0), 16);
  // The second read reuses the open images and creates no new stage.
  EXPECT_EQ(m->stagesCreated(), created);
}

// Records each index it sees and checks the pipeline can map a scene to its reader; then returns
// the fixed answer, which lets a test stop the walk.
class CountingCallback : public VXIMosaicFilter::InSceneCallback {
 public:
  explicit CountingCallback(VXStatus answer) : m_answer(answer) {}
  VXStatus call(const VXIScene&, int32_t index, VXIImageStage* pipeline, VXIImageStage* stage) override {
    seen.push_back(index);
    EXPECT_NE(pipeline, nullptr);
    EXPECT_NE(stage, nullptr);
    VXIScene readerScene;
    // The pipeline must give a reader scene for the whole 300-column scene.
    EXPECT_TRUE(pipeline->getReaderScene(VXIScene(0, 0, 300, 100, 1.0), readerScene));
    return m_answer;
  }
  std::vector<int32_t> seen;

 private:
  VXStatus m_answer;
};

TEST(MosaicFilter, ForEachImageStageInSceneWalksHitsAndStopsOnFailure) {
  auto m = TileManager::make(
      {{0, 100, 1, -1, 100, 100}, {100, 100, 1, -1, 100, 100}, {200, 100, 1, -1, 100, 100}});
  auto mosaic = makeMosaic(*m);
  CountingCallback ok(VX_OK);
  ASSERT_EQ(mosaic->forEachImageStageInScene(VXIScene(0, 0, 300, 100, 1.0), ok), VX_OK);
  EXPECT_EQ(ok.seen.size(), 3u);
  // The walk must close every image it opened.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mosaic->isImageOpen(i));
  // 51501 is just a non-OK status; the walk stops at the first image and returns it unchanged.
  CountingCallback stop(51501);
  EXPECT_EQ(mosaic->forEachImageStageInScene(VXIScene(0, 0, 300, 100, 1.0), stop), 51501);
  EXPECT_EQ(stop.seen.size(), 1u);
}

TEST(MosaicFilter, AuxiliaryImageServesOverviewMagnifications) {
  // The auxiliary tile is 128 x 64 pixels at 4 units, covering the same 512 x 256 extent as the
  // two tiles below.
  const Tile aux{0, 256, 4, -4, 128, 64};
  auto m = TileManager::make(
      {{0, 256, 1, -1, 256, 256, 1.0 / 8, 1.0}, {256, 256, 1, -1, 256, 256, 1.0 / 8, 1.0}}, &aux);
  auto mosaic = makeMosaic(*m);
  ASSERT_TRUE(mosaic->hasAuxiliaryStage());
  // The limit is 0.25, the ratio of the auxiliary's 4-unit pixels to the tiles' 1-unit pixels.
  EXPECT_EQ(mosaic->getAuxiliaryLimit(), 0.25);
  const int created = m->stagesCreated();
  const auto overview = readAll(*mosaic, VXIScene(0, 0, 128, 64, 0.25));
  // The 0.25 scene is read from the auxiliary, so no tile stage is created.
  EXPECT_EQ(m->stagesCreated(), created);
  EXPECT_EQ(overview[5 * 128 + 7], tileValue(5, 7, 5));
  const auto half = readAll(*mosaic, VXIScene(0, 0, 256, 128, 0.5));
  // At 0.5, above the limit, the tiles themselves are opened.
  EXPECT_GT(m->stagesCreated(), created);
  // At 0.5 tile 1 starts at mosaic column 256 / 2 = 128, so column 200 shows its column 72.
  EXPECT_EQ(half[3 * 256 + 200], tileValue(1, 200 - 128, 3));  // the reader decodes 0.5 itself
}

// An interrupted read ends every image read it opened and, with close after
// use, releases every image.
TEST(MosaicFilter, InterruptedReadEndsAndReleasesImages) {
  // Four 80-wide tiles every 50 units span x 0..230 and overlap their neighbours.
  std::vector<Tile> tiles;
  for (int i = 0; i < 4; ++i) tiles.push_back({i * 50.0, 100, 1, -1, 80, 100});
  auto m = TileManager::make(tiles);
  auto mosaic = makeMosaic(*m);
  // Counts live readers before the read so the test can see that every reader made during it is
  // destroyed.
  const int live = SyntheticImageReader::liveCount();
  vxtest::RecordingInterruptDelegate stop(3);
  mosaic->setInterruptDelegate(&stop);
  ASSERT_EQ(mosaic->setStripHeight(8), VX_OK);
  VXISceneBuffer buf(*mosaic->getPixelProps(), 230, 100);
  // The read returns the delegate's status instead of VX_OK.
  EXPECT_EQ(mosaic->read(VXIScene(0, 0, 230, 100, 1.0), buf), 51501);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(mosaic->isImageOpen(i));
  EXPECT_EQ(SyntheticImageReader::liveCount(), live);
  // With the delegate removed, the same read on the same mosaic completes.
  mosaic->setInterruptDelegate(nullptr);
  EXPECT_EQ(mosaic->read(VXIScene(0, 0, 230, 100, 1.0), buf), VX_OK);
}

TEST(MosaicFilter, EncodingCostIsTheSmallerOfSizeAndImages) {
  // Tiles cover x 0..100 and 300..400; the scene at 120 lies wholly in the gap.
  auto m = TileManager::make({{0, 100, 1, -1, 100, 100}, {300, 100, 1, -1, 100, 100}});
  auto mosaic = makeMosaic(*m);
  // The gap costs nothing; one image costs what its reader says.
  EXPECT_EQ(mosaic->getEncodingCost(VXIScene(120, 0, 150, 100, 1.0)), 0);
  // One 100 x 100 uint16 image costs 100 * 100 * 2 / 1024, which is 19 in integer division.
  EXPECT_EQ(mosaic->getEncodingCost(VXIScene(0, 0, 100, 100, 1.0)), 100 * 100 * 2 / 1024);
  // Asking the cost opens images but must close them again.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(mosaic->isImageOpen(i));
}

}  // namespace
}  // namespace Vantrel
