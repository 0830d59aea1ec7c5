/*
 * Tests the single-stage viewer and its pipeline builder against a synthetic reader, with decode
 * jobs queued on a manual executor so they run only when a test calls runAll. The Shown fixture
 * binds a viewer to a fake control and a reader, and settle paints, drains the jobs and paints
 * again so that the second paint shows decoded tiles. The viewer tests check which power-of-two
 * level the tile cache reads, fill outside the image, resampled positions, alpha, range
 * stretching, repaint requests after failed decodes, activity events and teardown with jobs still
 * queued. The Built fixture builds the pipeline without a viewer to check the multi-resolution
 * range and the order of colour conversion, band selection and range filters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "filters/VXIColorTransformer.h"
#include "filters/VXIDynamicRangeFilter.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {
namespace {

using vxtest::FakeControl;
using vxtest::SyntheticImageReader;

// A 1000 x 800 image that the reader serves from 1/8 up to 1.0; the pixel type is left at the
// Config default unless a test sets one.
SyntheticImageReader::Config rgbConfig(uint32_t w = 1000, uint32_t h = 800) {
  SyntheticImageReader::Config cfg;
  cfg.width = w;
  cfg.height = h;
  cfg.minMagnification = 1.0 / 8;
  cfg.maxMagnification = 1.0;
  return cfg;
}

// A single-stage viewer bound to an in-memory control, its jobs run when the
// test runs the manual executor.
struct Shown {
  // The executor goes to the pool before initialize and setImage, so every job the viewer queues
  // from then on waits in the manual executor until the test runs it.
  explicit Shown(const SyntheticImageReader::Config& cfg, int32_t cw = 400, int32_t ch = 300)
      : control(cw, ch) {
    viewer = std::make_unique<VXISingleImageStageViewer>();
    viewer->getThreadPool().setExecutor(&executor);
    EXPECT_EQ(viewer->initialize(2, nullptr, 1, true), VX_OK);
    EXPECT_EQ(viewer->setControl(&control), VX_OK);
    reader = SyntheticImageReader::createRef(cfg);
    EXPECT_EQ(viewer->setImage(reader.get(), nullptr), VX_OK);
  }
  // Releases the viewer first, while the executor, control and reader it refers to are still
  // alive.
  ~Shown() { viewer.reset(); }
  // The centre is given as fractions of the image: on the 1000 x 800 image, 0.5, 0.5 at 1.0 puts
  // pixel 500, 400 mid-control, so a 400 x 300 control shows the scene at 300, 250.
  void place(double cx, double cy, double mag) {
    const double c[2] = {cx, cy};
    viewer->setCenterAndMagnification(c, mag);
  }
  // Paints, lets every background job finish, paints again.
  VXISceneBuffer* settle() {
    // The first paint only queues decodes; the counter is bumped before the second paint because a
    // paint with an unchanged counter reads nothing.
    EXPECT_EQ(control.paint(), VX_OK);
    executor.runAll();
    control.bumpChangeCount();
    EXPECT_EQ(control.paint(), VX_OK);
    return control.lastBuffer();
  }

  VXIManualExecutor executor;
  FakeControl control;
  VXICountedRef<SyntheticImageReader> reader;
  std::unique_ptr<VXISingleImageStageViewer> viewer;
};

// Level n is a read at 2^-n: level 1 is 1/2, level -1 is 2. The cases bracket each switch: 0.6 is
// read at 1/2 and stretched 1.2 times, 0.7 stays at 1 rather than stretch 1/2 by 1.4, 1.3 stays at
// 1 and 1.34 is read at 2.
TEST(SingleImageStageViewer, ReadsThePipelineAtTheNearbyPowerOfTwo) {
  Shown s(rgbConfig());
  struct Case {
    double mag;
    double level;  // of the tile cache's request
  } cases[] = {{1.0, 0.0}, {0.7, 0.0}, {0.6, 1.0}, {1.3, 0.0}, {1.34, -1.0}, {0.5, 1.0}, {2.0, -1.0}};
  for (const Case& c : cases) {
    const VXIScene scene(10, 10, 64, 48, c.mag);
    VXISceneBuffer buffer(*s.viewer->getPixelProps(), 64, 48);
    EXPECT_EQ(s.viewer->readScene(scene, nullptr, buffer), VX_OK) << c.mag;
    EXPECT_EQ(s.viewer->getTileCache()->getCurrentLevel(), c.level) << c.mag;
  }
  // Below the tail's minimum the read is clamped up to it.
  const double minMag = s.viewer->getMinMagnification();
  VXISceneBuffer buffer(*s.viewer->getPixelProps(), 8, 8);
  EXPECT_EQ(s.viewer->readScene(VXIScene(0, 0, 8, 8, minMag * 0.3), nullptr, buffer), VX_OK);
  // The level is the one of the clamped magnification: a minimum of 1/8 gives level 3.
  EXPECT_EQ(s.viewer->getTileCache()->getCurrentLevel(), -std::log2(minMag));
  // The viewer stops at 2 though its pipeline's tail serves up to 64.
  EXPECT_EQ(s.viewer->getMaxMagnification(), 2.0);
  EXPECT_EQ(s.viewer->getTail()->getMaxMagnification(), 64.0);
}

TEST(SingleImageStageViewer, ShowsTheImageAfterTheBackgroundDecode) {
  Shown s(rgbConfig());
  s.place(0.5, 0.5, 1.0);
  EXPECT_EQ(s.control.paint(), VX_OK);
  // Tiles are read only inside jobs, so nothing has been read before runAll.
  EXPECT_EQ(s.reader->readCount(), 0);  // the first paint does not wait
  s.executor.runAll();
  EXPECT_GT(s.control.refreshes(), 0);  // finished tiles asked for a repaint
  EXPECT_TRUE(s.control.needsRender());
  EXPECT_EQ(s.control.paint(), VX_OK);
  // verifyRead returns an empty string when every sample matches; the scene is the 400 x 300
  // window at 300, 250 of the worked centre above.
  EXPECT_EQ(vxtest::verifyRead(*s.reader, *s.control.lastBuffer(), VXIScene(300, 250, 400, 300, 1.0)), "");
}

TEST(SingleImageStageViewer, ViewPartlyOutsideKeepsTheFillPixel) {
  // The control's 100 x 50 against the 200 x 100 image: a centre at x 0 puts the control's left 50
  // columns before the image, and y 50 minus half of 50 makes control row r image row r + 25.
  Shown s(rgbConfig(200, 100), 100, 50);
  ASSERT_EQ(s.viewer->initFillPixel(), VX_OK);
  // Centre on the left edge: 50 columns outside the image.
  s.place(0.0, 0.5, 1.0);
  VXISceneBuffer* b = s.settle();
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 100; ++c) {
      for (int band = 0; band < 3; ++band) {
        // Outside the image every band must be the fill's 255; inside, the sample of image column
        // c - 50.
        const double want = c < 50 ? 255.0 : s.reader->expectedSample(band, c - 50, r + 25, 1.0);
        ASSERT_EQ(vxtest::bufferSample(*b, band, c, r), want) << c << "," << r;
      }
    }
  }
}

// At 0.7 the read comes from level 0 and is resampled, so each control pixel need only match one
// of the 3 x 3 image pixels around its scaled position.
TEST(SingleImageStageViewer, ResampledViewTakesEachPixelFromNearTheScaledPosition) {
  Shown s(rgbConfig(), 70, 40);
  s.place(0.5, 0.5, 0.7);
  VXISceneBuffer* b = s.settle();
  const VXIScene scene = s.viewer->getCurrentScene();
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 70; ++c) {
      // The scene origin is in magnified pixels; dividing by 0.7 returns to image pixels.
      const double x = (scene.getX() + c) / 0.7;
      const double y = (scene.getY() + r) / 0.7;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx)
          found = vxtest::bufferSample(*b, 0, c, r) ==
                  s.reader->expectedSample(0, int(std::floor(x)) + dx, int(std::floor(y)) + dy, 1.0);
      ASSERT_TRUE(found) << c << "," << r;
    }
  }
}

TEST(SingleImageStageViewer, AlphaIsShownOverWhite) {
  SyntheticImageReader::Config cfg = rgbConfig(64, 64);
  // Four 8-bit bands with alpha; the formula gives colour samples of 10, alpha 0 in the first five
  // columns and 255 elsewhere.
  cfg.pixel = VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr);
  cfg.formula = [](int band, int col, int, double) { return band == 3 ? (col < 5 ? 0.0 : 255.0) : 10.0; };
  Shown s(cfg, 64, 64);
  s.place(0.5, 0.5, 1.0);
  VXISceneBuffer* b = s.settle();
  // Alpha is dropped: the view shows three bands, with 255 where alpha is 0 and the colour value
  // where it is 255.
  EXPECT_EQ(b->getNumBands(), 3);
  for (int c = 0; c < 64; ++c) EXPECT_EQ(vxtest::bufferSample(*b, 0, c, 10), c < 5 ? 255.0 : 10.0) << c;
}

TEST(SingleImageStageViewer, SixteenBitRangeIsStretchedToEightBits) {
  // Built by hand rather than with Shown because the reader's range has to be set before setImage,
  // which Shown calls in its constructor.
  SyntheticImageReader::Config cfg = rgbConfig(64, 64);
  cfg.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  cfg.formula = [](int, int col, int, double) { return col < 32 ? 0.0 : 4095.0; };
  auto reader = SyntheticImageReader::createRef(cfg);
  // lo keeps the pixel's initial samples and hi is 4095, so 4095 maps to 255 and lo's value to 0.
  VXIPixel lo(*cfg.pixel);
  VXIPixel hi(*cfg.pixel);
  hi.setSampleValuesFromDouble(4095.0);
  ASSERT_EQ(reader->setDynamicRange(lo, hi), VX_OK);
  VXIManualExecutor executor;
  FakeControl control(64, 64);
  VXISingleImageStageViewer viewer;
  viewer.getThreadPool().setExecutor(&executor);
  ASSERT_EQ(viewer.initialize(2, nullptr, 1, true), VX_OK);
  ASSERT_EQ(viewer.setControl(&control), VX_OK);
  ASSERT_EQ(viewer.setImage(reader.get(), nullptr), VX_OK);
  const double c[2] = {0.5, 0.5};
  viewer.setCenterAndMagnification(c, 1.0);
  // The same paint, drain, bump and paint sequence as settle.
  EXPECT_EQ(control.paint(), VX_OK);
  executor.runAll();
  control.bumpChangeCount();
  EXPECT_EQ(control.paint(), VX_OK);
  // The 16-bit grey source is shown as one 8-bit band.
  EXPECT_EQ(viewer.getPixelProps()->getDataType(), VXI_DT_UINT8);
  EXPECT_EQ(viewer.getPixelProps()->getNumBands(), 1);
  EXPECT_EQ(vxtest::bufferSample(*control.lastBuffer(), 0, 0, 0), 0.0);
  EXPECT_EQ(vxtest::bufferSample(*control.lastBuffer(), 0, 40, 0), 255.0);
}

// Without a declared range the samples' precision sets what is white:
// 12 bits in 16 are shown over 0 .. 4095, whole words over 0 .. 65535.
TEST(SingleImageStageViewer, PrecisionSetsTheRangeShown) {
  const struct {
    int precision;
    double high, middle;  // shown for samples 4095 and 2048
  } cases[] = {{12, 255, 128}, {16, 16, 8}};
  // Scaled to 255: with 12 bits 4095 gives 255 and 2048 gives 127.5, shown 128; with 16 bits 4095
  // x 255 / 65535 is 15.9, shown 16, and 2048 gives 7.97, shown 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precision);
    SyntheticImageReader::Config cfg = rgbConfig(64, 64);
    cfg.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
    // Set on the config's pixel, so the reader is created with that precision.
    cfg.pixel->getSample(0)->setPrecision(c.precision);
    cfg.formula = [](int, int col, int, double) { return col < 32 ? 2048.0 : 4095.0; };
    Shown s(cfg, 64, 64);
    s.place(0.5, 0.5, 1.0);
    VXISceneBuffer* b = s.settle();
    EXPECT_EQ(vxtest::bufferSample(*b, 0, 0, 0), c.middle);
    EXPECT_EQ(vxtest::bufferSample(*b, 0, 40, 0), c.high);
  }
}

TEST(SingleImageStageViewer, FailedDecodeAsksForNoRepaint) {
  Shown s(rgbConfig());
  // Every decode started on this reader fails with the given status.
  s.reader->failDecodeBegin(VX_ERR_FAILURE);
  EXPECT_EQ(s.control.paint(), VX_OK);
  s.executor.runAll();
  EXPECT_EQ(s.control.refreshes(), 0);
  EXPECT_FALSE(s.control.needsRender());
}

// An imagelet that holds what it holds: nothing new ever comes.
struct StillImagelet : VXIImagelet {
  // Reports no change, never best quality and no updates, so only the reader's outcome decides
  // whether a repaint is asked for.
  VXStatus update(const VXIScene&, bool& changed) override {
    changed = false;
    return VX_OK;
  }
  VXStatus isBestQuality(const VXIScene&, bool& best) override {
    best = false;
    return VX_OK;
  }
  VXStatus getUpdateCount(const VXIScene&, int32_t& count) override {
    count = 0;
    return VX_OK;
  }
};

// A network image's tile may have been drawn from what had arrived, and a
// read that fails on the data that came since shows it as failed: the view
// is painted again. A failed transfer keeps what the tile showed, and asks
// for no repaint, as a file's failed tile does not.
TEST(SingleImageStageViewer, FailedDecodeOfANetworkImageAsksForARepaintUnlessItsDataDidNotCome) {
  const struct {
    VXStatus status;
    bool repaint;
  } cases[] = {{VX_ERR_J2K_FATAL, true}, {VX_ERR_JPIP_NOT_CONNECTED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    StillImagelet imagelet;
    Shown s(rgbConfig());
    // The image is unbound and bound again because Shown passes no imagelet.
    ASSERT_EQ(s.viewer->setImage(nullptr, nullptr), VX_OK);
    ASSERT_EQ(s.viewer->setImage(s.reader.get(), &imagelet), VX_OK);
    s.reader->failDecodeBegin(c.status);
    EXPECT_EQ(s.control.paint(), VX_OK);
    s.executor.runAll();
    // A codestream error asks for a repaint, a lost connection does not.
    EXPECT_EQ(s.control.refreshes() > 0, c.repaint);
  }
}

// With the view at 1.0, tiles at 2, 1 and 1/2 matter and one at 1/4 does not.
TEST(SingleImageStageViewer, AFinishedTileMattersWhenAtLeastHalfAsFineAsTheView) {
  Shown s(rgbConfig());
  s.place(0.5, 0.5, 1.0);
  VXIImageStage* tail = s.viewer->getTail();
  struct Case {
    double tileMag;
    bool matters;
  } cases[] = {{2.0, true}, {1.0, true}, {0.5, true}, {0.25, false}};
  for (const Case& c : cases)
    EXPECT_EQ(s.viewer->mattersToView(VXIScene(5000, 5000, 256, 256, c.tileMag), tail), c.matters)
        << c.tileMag;
}

// Records each callback as a string in arrival order so the test can compare the whole sequence.
struct Activity : VXIThreadedViewer::ActivityDelegate {
  std::vector<std::string> events;
  void onDecodingChanged(bool busy) override { events.push_back(busy ? "decoding" : "idle"); }
  void onUpdatingChanged(bool busy) override { events.push_back(busy ? "updating" : "updated"); }
  void onDecodeError(VXStatus st) override { events.push_back("error " + std::to_string(st)); }
  void onUpdateError(VXStatus st) override { events.push_back("update error " + std::to_string(st)); }
};

TEST(SingleImageStageViewer, ActivityDelegateHearsDecodesAndTheirErrors) {
  Activity activity;
  VXIManualExecutor executor;
  FakeControl control(100, 100);
  VXISingleImageStageViewer viewer;
  viewer.getThreadPool().setExecutor(&executor);
  ASSERT_EQ(viewer.initialize(2, &activity, 1, true), VX_OK);
  ASSERT_EQ(viewer.setControl(&control), VX_OK);
  auto reader = SyntheticImageReader::createRef(rgbConfig());
  reader->failDecodeBegin(VX_ERR_FAILURE);
  ASSERT_EQ(viewer.setImage(reader.get(), nullptr), VX_OK);
  EXPECT_EQ(control.paint(), VX_OK);
  // The view's one tile (63 x 50 at 1/16), then its 4 pieces of 32 x 32
  // at most, each read and failing on its own.
  EXPECT_EQ(executor.runAll(), 5u);
  std::vector<std::string> expected;
  // Each of the five jobs reports start, failure and end in that order, with no two jobs
  // interleaved.
  for (int job = 0; job < 5; ++job) expected.insert(expected.end(), {"decoding", "error 1", "idle"});
  EXPECT_EQ(activity.events, expected);
  // No decode is still counted as running after the failures.
  EXPECT_EQ(viewer.getRunningDecodes(), 0);
}

TEST(SingleImageStageViewer, DestroyedWithJobsQueuedReleasesTheChain) {
  // The count of live readers before the block; matching it afterwards shows the viewer's chain
  // let go of the reader although jobs were still queued when it was destroyed.
  const int live = SyntheticImageReader::liveCount();
  {
    Shown s(rgbConfig());
    EXPECT_EQ(s.control.paint(), VX_OK);
    EXPECT_GT(s.executor.pendingCount(), 0u);
    s.reader.reset();
    s.viewer.reset();
    // The queued wrappers run afterwards and call nothing.
    s.executor.runAll();
  }
  EXPECT_EQ(SyntheticImageReader::liveCount(), live);
}

// The pipeline builder on its own.
struct Built {
  // The pool is started before build, which takes it to run the pipeline's jobs.
  explicit Built(const SyntheticImageReader::Config& cfg) {
    reader = SyntheticImageReader::createRef(cfg);
    pipeline.setSource(reader.get(), nullptr);
    EXPECT_EQ(pool.start(2), VX_OK);
    EXPECT_EQ(pipeline.build(&pool, nullptr), VX_OK);
  }
  VXIThreadPool pool;
  VXICountedRef<SyntheticImageReader> reader;
  ViewerPipelineBuilder pipeline;
};

// The filter goes down until the image is about 32 pixels across: 1/1024 gives 39 x 29, while
// 1/2048 would give 19.5 x 14.6.
TEST(ViewerPipelineBuilder, MultiResolutionFilterReachesAbout32Pixels) {
  SyntheticImageReader::Config cfg;
  cfg.width = 40000;
  cfg.height = 30000;
  cfg.minMagnification = 1.0 / 64;
  Built b(cfg);
  auto* multiRes = dynamic_cast<VXIMultiResFilter*>(b.pipeline.getTileCache()->getPreviousStage());
  ASSERT_NE(multiRes, nullptr);
  EXPECT_EQ(multiRes->getMinMagnification(), 1.0 / 1024);
  EXPECT_EQ(multiRes->getMaxMagnification(), 64.0);

  // A small image that serves every magnification itself gets none.
  cfg.width = 30;
  cfg.height = 20;
  cfg.minMagnification = 1.0;
  cfg.maxMagnification = 64.0;
  Built small(cfg);
  // With no filter the tile cache reads straight from the reader.
  EXPECT_EQ(small.pipeline.getTileCache()->getPreviousStage(), small.reader.get());
}

TEST(ViewerPipelineBuilder, BandSelectionByColourSpaceAndRequest) {
  // The control's pixel: three 8-bit RGB bands.
  const VXIPixel rgb(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  struct Case {
    VXIPixel source;
    bool always;
    bool selects;
    std::vector<uint16_t> map;
  } cases[] = {
      {VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr), true, true, {0, 1, 2}},
      {VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr), false, false, {}},
      {VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr), false, true, {0, 0, 0}},
      {VXIPixel(VXI_CS_MULTISPECTRAL, 5, VXI_DT_UINT8, nullptr), false, true, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SyntheticImageReader::Config cfg = rgbConfig(64, 64);
    cfg.pixel = c.source;
    Built b(cfg);
    ASSERT_EQ(b.pipeline.convertToControlPixel(rgb, b.pipeline.getTileCache(), c.always), VX_OK);
    VXIBandSelectFilter* select = b.pipeline.getBandSelectFilter();
    ASSERT_EQ(select != nullptr, c.selects);
    if (select != nullptr) {
      // Three entries, one per band of the control's pixel.
      std::vector<uint16_t> map(3);
      ASSERT_EQ(select->getBandMap(map.data()), VX_OK);
      EXPECT_EQ(map, c.map);
    }
    // In every case the tail is a dynamic range filter.
    EXPECT_NE(dynamic_cast<VXIDynamicRangeFilter*>(b.pipeline.getTail()), nullptr);
  }
}

// The expected chain from the tail back is range filter, band selection, colour transformer to
// RGB, tile cache.
TEST(ViewerPipelineBuilder, CmykIsConvertedBeforeBandSelection) {
  SyntheticImageReader::Config cfg = rgbConfig(64, 64);
  cfg.pixel = VXIPixel(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr);
  Built b(cfg);
  const VXIPixel rgb(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  ASSERT_EQ(b.pipeline.convertToControlPixel(rgb, b.pipeline.getTileCache(), true), VX_OK);
  auto* range = dynamic_cast<VXIDynamicRangeFilter*>(b.pipeline.getTail());
  ASSERT_NE(range, nullptr);
  auto* select = dynamic_cast<VXIBandSelectFilter*>(range->getPreviousStage());
  ASSERT_NE(select, nullptr);
  auto* transformer = dynamic_cast<VXIColorTransformer*>(select->getPreviousStage());
  ASSERT_NE(transformer, nullptr);
  EXPECT_EQ(transformer->getPreviousStage(), b.pipeline.getTileCache());
  EXPECT_EQ(transformer->getColorSpace(), VXI_CS_RGB);
}

}  // namespace
}  // namespace Vantrel
