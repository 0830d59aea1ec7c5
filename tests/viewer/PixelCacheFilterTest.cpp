#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeImagelet.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXIThreadPool.h"

namespace Vantrel {
namespace {

using vxtest::FakeImagelet;
using vxtest::SyntheticImageReader;
using Cache = VXIPixelCacheFilter;

struct Recorder : VXIPixelCacheFilterNotificationCallback {
  std::mutex m;
  std::vector<VXStatus> decodes;
  std::vector<VXStatus> updates;
  void onDecodeStart(VXIPixelCacheFilter*, VXIImageStage*, const VXIScene&) override {}
  void onDecodeFinish(VXIPixelCacheFilter*, VXIImageStage*, const VXIScene&, VXStatus st) override {
    std::lock_guard<std::mutex> lock(m);
    decodes.push_back(st);
  }
  void onUpdateStart(VXIPixelCacheFilter*, const VXIScene&) override {}
  void onUpdateFinish(VXIPixelCacheFilter*, const VXIScene&, VXStatus st) override {
    std::lock_guard<std::mutex> lock(m);
    updates.push_back(st);
  }
};

SyntheticImageReader::Config grayConfig() {
  SyntheticImageReader::Config cfg;
  cfg.width = 600;
  cfg.height = 400;
  cfg.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  cfg.minMagnification = 0.25;
  cfg.maxMagnification = 1.0;
  return cfg;
}

// A tile cache over a synthetic reader whose jobs run only when the test
// runs the manual executor.
struct Fixture {
  explicit Fixture(const SyntheticImageReader::Config& cfg = grayConfig(), VXIImagelet* imagelet = nullptr)
      : reader(SyntheticImageReader::createRef(cfg)) {
    start(imagelet);
  }
  // Over a reader of the test's own making.
  explicit Fixture(SyntheticImageReader* own) : reader(own) { start(nullptr); }
  void start(VXIImagelet* imagelet) {
    pool.setExecutor(&executor);
    EXPECT_EQ(pool.start(2), VX_OK);
    cache.adopt(Cache::create());
    EXPECT_EQ(cache->initialize(reader.get(), 8, &pool, &recorder, imagelet), VX_OK);
  }
  ~Fixture() {
    cache->stop();
    EXPECT_EQ(pool.cancelAndWait(2), VX_OK);
  }
  std::unique_ptr<VXISceneBuffer> read(const VXIScene& scene, VXStatus expected = VX_OK) {
    auto buffer =
        std::make_unique<VXISceneBuffer>(*cache->getPixelProps(), scene.getNumCols(), scene.getNumRows());
    EXPECT_EQ(cache->read(scene, *buffer), expected);
    return buffer;
  }
  VXIPixel pixel() const { return *cache->getPixelProps(); }

  VXIManualExecutor executor;
  VXIThreadPool pool;
  Recorder recorder;
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<Cache> cache;
};

bool allZero(const VXISceneBuffer& b) {
  for (int r = 0; r < b.getNumRows(); ++r)
    for (int c = 0; c < b.getNumCols(); ++c)
      if (vxtest::bufferSample(b, 0, c, r) != 0.0) return false;
  return true;
}

TEST(PixelCacheFilter, MapRequestWidensToTilesAndClipsToTheImage) {
  Fixture f;
  struct Case {
    VXIScene scene;
    VXIIntRect rect;
    double level;
  } cases[] = {
      {VXIScene(0, 0, 300, 200, 1.0), VXIIntRect(0, 0, 511, 255), 0.0},
      {VXIScene(300, 260, 10, 10, 1.0), VXIIntRect(256, 256, 511, 399), 0.0},
      // 0.3 is served from level 1 (0.5): the scene scaled by 0.5 / 0.3.
      {VXIScene(10, 10, 100, 100, 0.3), VXIIntRect(0, 0, 255, 199), 1.0},
      {VXIScene(0, 0, 150, 100, 0.25), VXIIntRect(0, 0, 149, 99), 2.0},
  };
  for (const Case& c : cases) {
    VXIIntRect rect;
    double level = -9.0;
    f.cache->mapRequest(c.scene, rect, level);
    EXPECT_EQ(rect, c.rect) << c.scene.getX() << "," << c.scene.getY() << " at "
                            << c.scene.getMagnification();
    EXPECT_EQ(level, c.level);
  }
}

TEST(PixelCacheFilter, SubtractRectLeavesBandsAboveBelowLeftRight) {
  std::list<VXIIntRect> out;
  Cache::subtractRect(VXIIntRect(0, 0, 9, 9), VXIIntRect(3, 3, 5, 5), out);
  EXPECT_EQ(std::vector<VXIIntRect>(out.begin(), out.end()),
            (std::vector<VXIIntRect>{{0, 0, 9, 2}, {0, 6, 9, 9}, {0, 3, 2, 5}, {6, 3, 9, 5}}));
  out.clear();
  Cache::subtractRect(VXIIntRect(0, 0, 9, 9), VXIIntRect(0, 0, 9, 4), out);
  EXPECT_EQ(std::vector<VXIIntRect>(out.begin(), out.end()), (std::vector<VXIIntRect>{{0, 5, 9, 9}}));
  out.clear();
  Cache::subtractRect(VXIIntRect(0, 0, 9, 9), VXIIntRect(0, 0, 9, 9), out);
  EXPECT_TRUE(out.empty());
}

TEST(PixelCacheFilter, MergeRectsJoinsOnlyWhatFormsARectangle) {
  struct Case {
    std::list<VXIIntRect> in;
    std::vector<VXIIntRect> out;
  } cases[] = {
      {{{0, 0, 4, 4}, {5, 0, 9, 4}}, {{0, 0, 9, 4}}},
      // Same width, but the union leaves a hole.
      {{{0, 0, 4, 4}, {5, 0, 9, 5}}, {{0, 0, 4, 4}, {5, 0, 9, 5}}},
      // A chain merges over several passes.
      {{{0, 0, 4, 4}, {0, 10, 4, 14}, {0, 5, 4, 9}}, {{0, 0, 4, 14}}},
      {{{0, 0, 4, 4}, {5, 5, 9, 9}}, {{0, 0, 4, 4}, {5, 5, 9, 9}}},
  };
  for (Case& c : cases) {
    Cache::mergeRects(c.in);
    EXPECT_EQ(std::vector<VXIIntRect>(c.in.begin(), c.in.end()), c.out);
  }
}

TEST(PixelCacheFilter, FirstReadIsBlackAndQueuesThenTheTileAnswers) {
  Fixture f;
  const VXIScene scene(10, 20, 300, 200, 1.0);
  auto first = f.read(scene);
  EXPECT_TRUE(allZero(*first));
  EXPECT_EQ(f.cache->snapshotQueue(), (std::vector<VXIIntRect>{{0, 0, 511, 255}}));
  EXPECT_EQ(f.reader->readCount(), 0);  // a read never decodes
  EXPECT_EQ(f.executor.runAll(), 1u);
  EXPECT_EQ(f.reader->readCount(), 1);
  auto second = f.read(scene);
  EXPECT_EQ(vxtest::verifyRead(*f.reader, *second, scene), "");
  // Fully covered by final tiles: nothing more is queued.
  EXPECT_TRUE(f.cache->snapshotQueue().empty());
  EXPECT_EQ(f.executor.pendingCount(), 0u);
  EXPECT_EQ(f.recorder.decodes, (std::vector<VXStatus>{VX_OK}));
}

TEST(PixelCacheFilter, ReadAt03UsesLevel1AndCoarserLevelsWhereLevel1HasNothing) {
  SyntheticImageReader::Config cfg = grayConfig();
  // The level is the value, so the test sees which level filled a pixel.
  cfg.formula = [](int, int, int, double mag) { return double(VXIImageUtils::magToLevel(mag)); };
  Fixture f(cfg);
  f.read(VXIScene(0, 0, 100, 100, 0.5));   // level 1 tile: columns 0..255 of 300
  f.read(VXIScene(0, 0, 150, 100, 0.25));  // level 2 tile: the whole image
  f.executor.runAll();
  auto b = f.read(VXIScene(0, 0, 180, 120, 0.3));
  // Level 1 columns 0..255 map to 0..153 at 0.3 (scale 0.5 / 0.3).
  for (int r = 0; r < 120; ++r) {
    for (int c = 0; c < 180; ++c) {
      ASSERT_EQ(vxtest::bufferSample(*b, 0, c, r), c <= 153 ? 1.0 : 2.0) << c << "," << r;
    }
  }
}

TEST(PixelCacheFilter, EvictionFreesTilesTwoRequestsDidNotNeed) {
  Fixture f;
  f.read(VXIScene(0, 0, 100, 100, 1.0));   // level 0 tile (0, 0, 255, 255)
  f.read(VXIScene(0, 0, 150, 100, 0.25));  // level 2 tile; the level 0 tile missed once
  f.executor.runAll();
  auto tiles = f.cache->snapshotTiles();
  ASSERT_EQ(tiles.size(), 2u);
  // A request far from the level 0 tile: its second miss evicts it, while
  // the coarser tile covering the request stays.
  f.read(VXIScene(300, 300, 50, 50, 1.0));
  tiles = f.cache->snapshotTiles();
  std::vector<std::pair<double, VXIIntRect>> kept;
  for (const auto& t : tiles) kept.push_back({t.level, t.rect});
  EXPECT_EQ(kept, (std::vector<std::pair<double, VXIIntRect>>{{0.0, {256, 256, 511, 399}},
                                                              {2.0, {0, 0, 149, 99}}}));
}

TEST(PixelCacheFilter, DropLevelFreesTheLevelAndItsQueuedTiles) {
  Fixture f;
  f.read(VXIScene(0, 0, 600, 400, 1.0));
  f.read(VXIScene(0, 0, 150, 100, 0.25));
  EXPECT_EQ(f.cache->snapshotQueue().size(), 2u);
  EXPECT_EQ(f.cache->dropLevel(0.0), VX_OK);
  EXPECT_EQ(f.cache->snapshotQueue(), (std::vector<VXIIntRect>{{0, 0, 149, 99}}));
  auto tiles = f.cache->snapshotTiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].level, 2.0);
  EXPECT_EQ(f.cache->dropLevel(7.0), VX_OK);  // no such level
}

TEST(PixelCacheFilter, TileEvictedWhileDecodingIsFreedByItsJob) {
  Fixture f;
  f.read(VXIScene(0, 0, 100, 100, 1.0));
  f.reader->latchRead(1);
  std::thread worker([&] { f.executor.runOne(); });
  f.reader->waitUntilLatched();
  EXPECT_EQ(f.cache->dropLevel(0.0), VX_OK);
  EXPECT_TRUE(f.cache->snapshotTiles().empty());  // unlinked at once
  f.reader->releaseLatch();
  worker.join();
  EXPECT_TRUE(f.cache->snapshotTiles().empty());
  EXPECT_EQ(f.cache->getTileBytes(), 0);
  EXPECT_EQ(f.recorder.decodes, (std::vector<VXStatus>{VX_OK}));
}

TEST(PixelCacheFilter, StopInterruptsTheDecodeAndStartsNoJobButReadsStillAnswer) {
  Fixture f;
  const VXIScene scene(0, 0, 200, 200, 1.0);
  f.read(scene);
  f.executor.runAll();
  f.read(VXIScene(300, 0, 200, 200, 1.0));  // queues a second tile
  f.reader->latchRead(1);
  std::thread worker([&] { f.executor.runOne(); });
  f.reader->waitUntilLatched();
  f.cache->stop();
  worker.join();
  EXPECT_EQ(f.reader->interruptedReads(), 1);
  // The interrupt is reported as success; the tile stays undecoded.
  EXPECT_EQ(f.recorder.decodes, (std::vector<VXStatus>{VX_OK, VX_OK}));
  auto b = f.read(scene);
  EXPECT_EQ(vxtest::verifyRead(*f.reader, *b, scene), "");
  f.read(VXIScene(0, 300, 100, 100, 1.0));
  EXPECT_EQ(f.executor.pendingCount(), 0u);
  EXPECT_EQ(f.cache->getState() & (Cache::kDecodeQueued | Cache::kDecodeRunning), 0u);
}

TEST(PixelCacheFilter, PoolRefusalClearsTheQueuedBitAndIsReturned) {
  Fixture f;
  EXPECT_EQ(f.pool.cancelAndWait(2), VX_OK);
  VXISceneBuffer b(f.pixel(), 100, 100);
  EXPECT_EQ(f.cache->read(VXIScene(0, 0, 100, 100, 1.0), b), VX_ERR_VIEWER_CANCELLED);
  EXPECT_EQ(f.cache->getState() & Cache::kDecodeQueued, 0u);
}

TEST(PixelCacheFilter, ImageletRequestOverNonFinalTilesMakesOnePrefilledTile) {
  FakeImagelet imagelet;
  imagelet.setUpdateCount(1);
  imagelet.setBest(false);
  Fixture f(grayConfig(), &imagelet);
  const VXIScene small(0, 0, 100, 100, 1.0);
  f.read(small);
  // One update job, one decode job; the non-final tile goes back to the
  // queue and is skipped while the update count stays the same.
  f.executor.runAll();
  EXPECT_EQ(imagelet.updates(), 1);
  EXPECT_EQ(f.reader->readCount(), 1);
  auto tiles = f.cache->snapshotTiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].flags & (Cache::kDecoded | Cache::kFinal), Cache::kDecoded);

  const VXIScene wide(0, 0, 400, 200, 1.0);
  f.read(wide);
  tiles = f.cache->snapshotTiles();
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(tiles[0].rect, VXIIntRect(0, 0, 511, 255));
  EXPECT_EQ(tiles[0].flags & (Cache::kDecoded | Cache::kQueued), Cache::kDecoded | Cache::kQueued);
  // Pre-filled from the old tile: the old pixels show before any decode.
  auto b = f.read(small);
  EXPECT_EQ(vxtest::verifyRead(*f.reader, *b, small), "");
}

// A progressive source that has fetched nothing yet reports update count 0,
// the count a new tile starts with: its tiles are still decoded and drawn,
// once, and then wait for a count that moves.
TEST(PixelCacheFilter, ImageletStillAtCountZeroIsDecodedOnce) {
  FakeImagelet imagelet;
  imagelet.setUpdateCount(0);
  imagelet.setBest(false);
  Fixture f(grayConfig(), &imagelet);
  const VXIScene scene(0, 0, 100, 100, 1.0);
  f.read(scene);
  f.executor.runAll();
  EXPECT_EQ(f.reader->readCount(), 1);
  EXPECT_EQ(vxtest::verifyRead(*f.reader, *f.read(scene), scene), "");
  f.executor.runAll();
  EXPECT_EQ(f.reader->readCount(), 1);
  imagelet.setUpdateCount(1);
  f.read(scene);
  f.executor.runAll();
  EXPECT_EQ(f.reader->readCount(), 2);
}

TEST(PixelCacheFilter, UpdateThatBringsDataRequeuesTilesAndRepeats) {
  FakeImagelet imagelet;
  imagelet.setUpdateCount(1);
  imagelet.scriptUpdates({true, false});
  Fixture f(grayConfig(), &imagelet);
  f.read(VXIScene(0, 0, 100, 100, 1.0));
  f.executor.runAll();
  // First update improved: the region is fetched again; the second did not.
  EXPECT_EQ(imagelet.updates(), 2);
  EXPECT_EQ(imagelet.lastUpdateScene(), VXIScene(0, 0, 256, 256, 1.0));
  EXPECT_EQ(f.recorder.updates, (std::vector<VXStatus>{VX_OK, VX_OK}));
  EXPECT_TRUE(f.cache->getPendingRegion().isEmpty());
}

TEST(PixelCacheFilter, FailingBestQualityDropsTheTileAndMovesOnToTheNext) {
  FakeImagelet imagelet;
  imagelet.setUpdateCount(1);
  imagelet.failBestQuality(VX_ERR_FAILURE);
  Fixture f(grayConfig(), &imagelet);
  VXISceneBuffer b(f.pixel(), 100, 100);
  ASSERT_EQ(f.cache->requestScene(f.pixel(), VXIScene(0, 0, 100, 100, 1.0), false), VX_OK);
  ASSERT_EQ(f.cache->requestScene(f.pixel(), VXIScene(300, 0, 100, 100, 1.0), false), VX_OK);
  EXPECT_EQ(f.cache->snapshotQueue().size(), 2u);
  // Jobs: update, decode. The decode drops the first tile and queues itself
  // again for the second.
  while (f.cache->snapshotQueue().size() == 2u && f.executor.runOne()) {
  }
  EXPECT_EQ(f.cache->snapshotQueue().size(), 1u);
  EXPECT_GT(f.executor.pendingCount(), 0u);
  f.executor.runAll();
  EXPECT_TRUE(f.cache->snapshotQueue().empty());
  EXPECT_EQ(f.reader->readCount(), 0);
}

// A reader whose reads fail wherever they meet one damaged area (given at
// full resolution), as a codestream's damaged tile fails every read that
// needs it.
class DamagedAreaReader : public SyntheticImageReader {
 public:
  static VXICountedRef<DamagedAreaReader> create(const Config& config, const VXIIntRect& damaged) {
    auto reader = VXICountedRef<DamagedAreaReader>::adopting(new DamagedAreaReader(config, damaged));
    EXPECT_EQ(reader->setUp(), VX_OK);
    return reader;
  }

 protected:
  DamagedAreaReader(const Config& config, const VXIIntRect& damaged)
      : SyntheticImageReader(config), m_damaged(damaged) {}
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override {
    const double m = scene.getMagnification();
    const VXIIntRect r = scene.toIntRect();
    const VXIIntRect full(int32_t(r.x0 / m), int32_t(r.y0 / m), int32_t((r.x1 + 1) / m) - 1,
                          int32_t((r.y1 + 1) / m) - 1);
    if (!VXIIntRect::intersection(full, m_damaged).isEmpty()) return VX_ERR_FAILURE;
    return SyntheticImageReader::decodeBegin(pixel, scene);
  }

 private:
  VXIIntRect m_damaged;
};

// A damaged area in one square of a view read as one tile: the tile's read
// fails, and the tile gives way to its squares, each read alone; the
// square that fails to its quarters, and so on down to an eighth of a
// square's side. Everything but the least pieces that meet the damaged
// area is then drawn; those stay black, are tried again by the next
// request, and are not split further. A view of one square is split the
// same way.
TEST(PixelCacheFilter, FailedTileIsReadAgainInPiecesAroundTheDamage) {
  const VXIIntRect damaged(300, 100, 340, 140);  // in the square (256, 0) - (511, 255)
  auto reader = DamagedAreaReader::create(grayConfig(), damaged);
  Fixture f(reader.get());
  VXIManualExecutor& executor = f.executor;
  VXICountedRef<Cache>& cache = f.cache;
  Recorder& recorder = f.recorder;
  const VXIScene view(0, 0, 600, 400, 1.0);
  VXISceneBuffer buffer(*cache->getPixelProps(), 600, 400);
  ASSERT_EQ(cache->read(view, buffer), VX_OK);
  EXPECT_EQ(cache->snapshotQueue(), (std::vector<VXIIntRect>{{0, 0, 599, 399}}));
  executor.runAll();
  // The 32 x 32 pieces that meet the damaged area.
  const std::vector<VXIIntRect> least = {
      {288, 96, 319, 127}, {320, 96, 351, 127}, {288, 128, 319, 159}, {320, 128, 351, 159}};
  auto undecoded = [&] {
    std::vector<VXIIntRect> out;
    for (const Cache::TileInfo& t : cache->snapshotTiles())
      if ((t.flags & Cache::kDecoded) == 0) out.push_back(t.rect);
    std::sort(out.begin(), out.end(), [](const VXIIntRect& a, const VXIIntRect& b) {
      return std::make_pair(a.y0, a.x0) < std::make_pair(b.y0, b.x0);
    });
    return out;
  };
  EXPECT_EQ(undecoded(), least);
  ASSERT_EQ(cache->fillBuffer(view.toIntRect(), 0.0, 1.0, buffer), VX_OK);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      const bool black = std::any_of(least.begin(), least.end(), [&](const VXIIntRect& r) {
        return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
      });
      ASSERT_EQ(vxtest::bufferSample(buffer, 0, x, y), black ? 0.0 : reader->expectedSample(0, x, y, 1.0))
          << x << "," << y;
    }
  // The next request tries the failed pieces again, once each.
  const size_t decodes = recorder.decodes.size();
  ASSERT_EQ(cache->read(view, buffer), VX_OK);
  executor.runAll();
  EXPECT_EQ(recorder.decodes.size(), decodes + least.size());
  EXPECT_EQ(recorder.decodes.back(), VX_ERR_FAILURE);
  EXPECT_EQ(undecoded(), least);
  // At 1/4 the image is one square, whose read fails: it is split as well.
  VXISceneBuffer quarter(*cache->getPixelProps(), 150, 100);
  ASSERT_EQ(cache->read(VXIScene(0, 0, 150, 100, 0.25), quarter), VX_OK);
  executor.runAll();
  std::vector<VXIIntRect> failed;
  for (const Cache::TileInfo& t : cache->snapshotTiles())
    if (t.level == 2.0 && (t.flags & Cache::kDecoded) == 0) failed.push_back(t.rect);
  EXPECT_EQ(failed, (std::vector<VXIIntRect>{{64, 0, 95, 31}, {64, 32, 95, 63}}));
}

// An image that reads nowhere. The first request of a view reads each of
// its squares and their pieces down to the least ones: 85 failed reads a
// square (the square, its 4 quarters, their 16 and the 64 pieces of
// 32 x 32), one more for the tile of the whole view. The pieces of each
// square that all failed give way to the square again, read once by the
// next request, and by no request after it: however many come, they read
// nothing more. A pan reads the squares it brings into the view as the
// first request did, and no other.
TEST(PixelCacheFilter, ImageThatReadsNowhereCostsAFixedNumberOfReadsASquare) {
  SyntheticImageReader::Config cfg = grayConfig();
  cfg.width = 1024;
  cfg.height = 512;
  Fixture f(cfg);
  f.reader->failDecodeBegin(VX_ERR_FAILURE);
  auto readsOf = [&](const VXIScene& view) {
    f.reader->resetReadCount();
    f.read(view);
    f.executor.runAll();
    return f.reader->readCount();
  };
  const VXIScene view(0, 0, 512, 512, 1.0);
  EXPECT_EQ(readsOf(view), 1 + 4 * 85);
  std::vector<VXIIntRect> squares;
  for (const Cache::TileInfo& t : f.cache->snapshotTiles()) {
    EXPECT_EQ(t.flags & (Cache::kDecoded | Cache::kFailed), Cache::kFailed);
    squares.push_back(t.rect);
  }
  std::sort(squares.begin(), squares.end(), [](const VXIIntRect& a, const VXIIntRect& b) {
    return std::make_pair(a.y0, a.x0) < std::make_pair(b.y0, b.x0);
  });
  EXPECT_EQ(squares, (std::vector<VXIIntRect>{
                         {0, 0, 255, 255}, {256, 0, 511, 255}, {0, 256, 255, 511}, {256, 256, 511, 511}}));
  EXPECT_EQ(readsOf(view), 4);
  for (int request = 0; request < 5; ++request) EXPECT_EQ(readsOf(view), 0) << request;
  EXPECT_EQ(readsOf(VXIScene(256, 0, 512, 512, 1.0)), 1 + 2 * 85);
  EXPECT_EQ(readsOf(VXIScene(256, 0, 512, 512, 1.0)), 2);
  EXPECT_EQ(readsOf(VXIScene(256, 0, 512, 512, 1.0)), 0);
  EXPECT_TRUE(f.cache->snapshotQueue().empty());
}

// A reader of independent cells, cut at given full-resolution columns and
// rows (at a magnification m, at ceil(cut m), as a codestream's tiles), of
// which some are damaged: a read fails wherever it meets one. It records
// the rectangle of every read.
class GridReader : public SyntheticImageReader {
 public:
  struct Grid {
    std::vector<int32_t> columns, rows;
    std::vector<VXIIntRect> damaged;  // cells at full resolution
  };
  static VXICountedRef<GridReader> create(const Config& config, const Grid& grid) {
    auto reader = VXICountedRef<GridReader>::adopting(new GridReader(config, grid));
    EXPECT_EQ(reader->setUp(), VX_OK);
    return reader;
  }
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override {
    columns.clear();
    rows.clear();
    const double m = scene.getMagnification();
    for (int32_t c : m_grid.columns)
      if (const int32_t v = int32_t(std::ceil(c * m)); v > scene.getFirstCol() && v <= scene.getLastCol())
        columns.push_back(v);
    for (int32_t r : m_grid.rows)
      if (const int32_t v = int32_t(std::ceil(r * m)); v > scene.getFirstRow() && v <= scene.getLastRow())
        rows.push_back(v);
    return true;
  }
  std::vector<VXIIntRect> takeReads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_reads, {});
  }

 protected:
  GridReader(const Config& config, const Grid& grid) : SyntheticImageReader(config), m_grid(grid) {}
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override {
    const double m = scene.getMagnification();
    const VXIIntRect r = scene.toIntRect();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_reads.push_back(r);
    }
    const VXIIntRect full(int32_t(r.x0 / m), int32_t(r.y0 / m), int32_t((r.x1 + 1) / m) - 1,
                          int32_t((r.y1 + 1) / m) - 1);
    for (const VXIIntRect& d : m_grid.damaged)
      if (!VXIIntRect::intersection(full, d).isEmpty()) return VX_ERR_FAILURE;
    return SyntheticImageReader::decodeBegin(pixel, scene);
  }

 private:
  Grid m_grid;
  std::mutex m_mutex;
  std::vector<VXIIntRect> m_reads;
};

std::vector<VXIIntRect> sortedRects(std::vector<VXIIntRect> rects) {
  std::sort(rects.begin(), rects.end(), [](const VXIIntRect& a, const VXIIntRect& b) {
    return std::make_tuple(a.y0, a.x0, a.y1, a.x1) < std::make_tuple(b.y0, b.x0, b.y1, b.x1);
  });
  return rects;
}

// A stage that tells its own tile grid: a failed square is read again in
// the cells of the grid it meets, each once, and a failed piece within one
// cell is not read again in smaller pieces. What is drawn is black exactly
// on the damaged cells, not on the pieces of 32 x 32 around them. The
// pieces of a square that all failed join again, and the next request
// reads each failed piece once, the one after none. Before, a failed square
// went to its quarters down to 32 x 32 (some 85 reads a square), and the
// good parts of those that met a damaged cell stayed black.
TEST(PixelCacheFilter, FailedSquareIsReadAgainInTheCellsOfTheStagesGrid) {
  SyntheticImageReader::Config cfg = grayConfig();
  cfg.width = 768;
  cfg.height = 512;
  // Cells of columns [0, 100), [100, 300), [300, 768) and rows [0, 300),
  // [300, 512); the good ones are the first column and (100-299, 300-511).
  const GridReader::Grid grid{
      {100, 300}, {300}, {{100, 0, 299, 299}, {300, 0, 767, 299}, {300, 300, 767, 511}}};
  auto reader = GridReader::create(cfg, grid);
  Fixture f(reader.get());
  VXIManualExecutor& executor = f.executor;
  VXICountedRef<Cache>& cache = f.cache;
  auto failedTiles = [&] {
    std::vector<VXIIntRect> out;
    for (const Cache::TileInfo& t : cache->snapshotTiles())
      if ((t.flags & Cache::kDecoded) == 0) out.push_back(t.rect);
    return sortedRects(out);
  };
  const VXIScene view(0, 0, 768, 512, 1.0);
  VXISceneBuffer buffer(*cache->getPixelProps(), 768, 512);
  ASSERT_EQ(cache->read(view, buffer), VX_OK);
  executor.runAll();
  // The view's tile, its six squares, and the cells each failed square
  // meets: two, two, none (it lies within one), four, four and two.
  const std::vector<VXIIntRect> reads = sortedRects(reader->takeReads());
  EXPECT_EQ(reads.size(), 1u + 6u + 14u);
  EXPECT_EQ(std::adjacent_find(reads.begin(), reads.end()), reads.end()) << "a piece read twice";
  EXPECT_EQ(failedTiles(), sortedRects({{100, 0, 255, 255},
                                        {256, 0, 511, 255},  // its two cells joined again
                                        {512, 0, 767, 255},  // within one cell
                                        {100, 256, 255, 299},
                                        {256, 256, 299, 299},
                                        {300, 256, 511, 299},
                                        {300, 300, 511, 511},
                                        {512, 256, 767, 511}}));  // joined
  ASSERT_EQ(cache->fillBuffer(view.toIntRect(), 0.0, 1.0, buffer), VX_OK);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 768; ++x) {
      const bool black = std::any_of(grid.damaged.begin(), grid.damaged.end(), [&](const VXIIntRect& d) {
        return x >= d.x0 && x <= d.x1 && y >= d.y0 && y <= d.y1;
      });
      ASSERT_EQ(vxtest::bufferSample(buffer, 0, x, y), black ? 0.0 : reader->expectedSample(0, x, y, 1.0))
          << x << "," << y;
    }
  ASSERT_EQ(cache->read(view, buffer), VX_OK);
  executor.runAll();
  EXPECT_EQ(sortedRects(reader->takeReads()), failedTiles());
  ASSERT_EQ(cache->read(view, buffer), VX_OK);
  executor.runAll();
  EXPECT_TRUE(reader->takeReads().empty());
  // At 1/2 the cells are cut at half the columns and rows: the good ones
  // are drawn whole again.
  VXISceneBuffer half(*cache->getPixelProps(), 384, 256);
  ASSERT_EQ(cache->read(VXIScene(0, 0, 384, 256, 0.5), half), VX_OK);
  executor.runAll();
  ASSERT_EQ(cache->fillBuffer(VXIIntRect(0, 0, 383, 255), 1.0, 0.5, half), VX_OK);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 384; ++x) {
      const bool black = (x >= 50 && y < 150) || x >= 150;
      ASSERT_EQ(vxtest::bufferSample(half, 0, x, y), black ? 0.0 : reader->expectedSample(0, x, y, 0.5))
          << x << "," << y;
    }
}

// An image that reads nowhere and tells its tile grid: the first request of
// a view reads each square, and each square the cells it meets (at most 81
// for cells of 32, fewer for larger ones), and no piece within a cell; one
// more for the tile of the whole view. The cells of a square give way to
// the square again, read once by the next request and by none after.
TEST(PixelCacheFilter, ImageThatReadsNowhereInATileGridCostsTheCellsEachSquareMeets) {
  SyntheticImageReader::Config cfg = grayConfig();
  cfg.width = 1024;
  cfg.height = 512;
  const auto cuts = [](int32_t first, int32_t step) {
    std::vector<int32_t> out;
    for (int32_t c = first; c < 1024; c += step) out.push_back(c);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<int32_t> cuts;
    int first;
  } cases[] = {
      // 9 x 9 cells in each square.
      {"cells of 32 from 16", cuts(16, 32), 1 + 4 * (1 + 81)},
      // The square at the origin within one cell, two of 2 and one of 4.
      {"cells of 300", cuts(300, 300), 1 + 1 + 3 + 3 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = GridReader::create(cfg, {c.cuts, c.cuts, {{0, 0, 1023, 511}}});
    Fixture f(reader.get());
    VXIManualExecutor& executor = f.executor;
    VXICountedRef<Cache>& cache = f.cache;
    const VXIScene view(0, 0, 512, 512, 1.0);
    VXISceneBuffer buffer(*cache->getPixelProps(), 512, 512);
    auto readsOf = [&] {
      EXPECT_EQ(cache->read(view, buffer), VX_OK);
      executor.runAll();
      return reader->takeReads().size();
    };
    EXPECT_EQ(readsOf(), size_t(c.first));
    EXPECT_EQ(readsOf(), 4u);
    EXPECT_EQ(readsOf(), 0u);
  }
}

TEST(PixelCacheFilter, EveryJobReferenceIsReleased) {
  auto f = std::make_unique<Fixture>();
  f->read(VXIScene(0, 0, 600, 400, 1.0));
  f->read(VXIScene(0, 0, 150, 100, 0.25));
  EXPECT_GT(f->cache->getRefCount(), 1);
  f->cache->stop();
  EXPECT_EQ(f->pool.cancelAndWait(2), VX_OK);
  EXPECT_EQ(f->cache->getRefCount(), 1);
}

}  // namespace
}  // namespace Vantrel
