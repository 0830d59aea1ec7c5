#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/base/VXKernelMutex.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIOverrideDelegates.h"
#include "foundation/model/VXIOverrideStripHeight.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

class VXIImagelet;
class VXIPixelCacheFilter;
class VXIResampler;
class VXIThreadPool;

// What the tile cache reports from its worker jobs. Called without the
// cache's lock.
class VXIPixelCacheFilterNotificationCallback {
 public:
  virtual void onDecodeStart(VXIPixelCacheFilter* cache, VXIImageStage* stage, const VXIScene& scene) = 0;
  virtual void onDecodeFinish(VXIPixelCacheFilter* cache, VXIImageStage* stage, const VXIScene& scene,
                              VXStatus status) = 0;
  virtual void onUpdateStart(VXIPixelCacheFilter* cache, const VXIScene& scene) = 0;
  virtual void onUpdateFinish(VXIPixelCacheFilter* cache, const VXIScene& scene, VXStatus status) = 0;

 protected:
  ~VXIPixelCacheFilterNotificationCallback() = default;
};

// The stage that lets the viewer paint at once while the image decodes in
// the background. A read never decodes: it answers from the decoded tiles
// kept per level (coarser levels upsampled where the wanted one has
// nothing, black where nothing covers) and queues what is missing for a
// decode job on the viewer's thread pool. For network images an update job
// asks the imagelet to fetch data for the last requested region and queues
// the tiles again.
//
// Tiles: tile-aligned rectangles at a level (-log2 of their magnification),
// with explicit states. A tile whose read failed is read again in smaller
// pieces (damage, see splitFailedTile), or after a wait when its data never
// arrived (a failed transfer, see kFirstRetryMs). The lock is never held while a tile decodes or the
// imagelet updates; a tile being decoded is only marked when evicted, and the
// job that decodes it frees it.
class VXIPixelCacheFilter : public VXIOverrideStripHeight<VXIOverrideDelegates<VXIImageFilter>>,
                            public VXIInterruptDelegate {
 public:
  enum State : uint32_t {
    kStopped = 0x01,
    kDecodeRunning = 0x02,
    kUpdateRunning = 0x04,
    kDecodeQueued = 0x08,
    kUpdateQueued = 0x10
  };
  enum TileFlags : uint32_t {
    kBeingDecoded = 0x01,
    kDecoded = 0x02,
    kFinal = 0x04,
    kEvicted = 0x08,
    kQueued = 0x10,
    // Its read failed, and so did a read of each least piece of it (of an
    // eighth of a square, or within one cell of the stage's tile grid): it
    // is not split again (see splitFailedTile), and is read again by the
    // next request only.
    kFailed = 0x20,
    // Its read failed again: later requests do not read it, unless an
    // update brings the imagelet new data.
    kFailedAgain = 0x40,
    // Its last read failed because the data never arrived (a failed
    // transfer, see isTransferFailure): not damage, so it is not split and
    // a later request reads it again, once its wait has passed.
    kTransferFailed = 0x80
  };
  // The wait before a tile whose transfer failed is read again: the first,
  // doubled for each further failure in a row, up to the last. A read of
  // another tile that succeeds ends the wait: the source answers again, and
  // the first view after it failed everything reads all that it failed. But
  // a tile that fails again after that waits on its own: the source answers
  // and this piece does not. Its waits then end only as they pass (or when
  // it reads), and the wait after the read taken early runs on from where
  // the wait it cut short would have ended. So a piece that never arrives
  // is asked for no more often than its own waits allow (six times in 28 s),
  // however often the other tiles read. Out of view, such a tile is not
  // evicted until its wait is long past (kForgetWaitMs after it), only its
  // band arrays are: panned back, the piece keeps its wait and its count.
  static constexpr int kFirstRetryMs = kTransferFirstRetryMs;
  static constexpr int kLastRetryMs = kTransferLastRetryMs;
  static constexpr int kForgetWaitMs = 60000;
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kDroppedMissCount = 0x3FFFFFFF;

  // The pieces that a failed tile of a square or less gave way to. Once
  // every one of them is known to fail, they give way to one tile of the
  // rectangle again, known to fail, so that reading a damaged square again
  // costs one read and not one for each of its least pieces.
  struct Split {
    VXIIntRect rect;
    size_t parts = 0;
    // Parts held that are flagged kFailed.
    size_t failed = 0;
    // Of those, the parts flagged kFailedAgain.
    size_t failedAgain = 0;
    // The split that the tile of rect belonged to (null when none).
    std::shared_ptr<Split> parent;
    // Its parts are cut along the stage's own tile grid, each within one
    // of its cells (else they are quarters).
    bool cells = false;
  };

  struct Tile {
    VXIIntRect rect;
    double level = 0.0;
    uint32_t flags = 0;
    uint32_t missCount = 0;
    int32_t updateCount = 0;
    // False until a decode job has chosen the tile: a fresh tile (also one
    // pre-filled from older tiles) is decoded whatever the imagelet's count,
    // which may still be the 0 it starts with.
    bool countSeen = false;
    // Made by splitting a tile whose read failed (null for other tiles).
    std::shared_ptr<Split> split;
    // Failed transfers in a row (kTransferFailed), and when its wait ends.
    uint32_t transferFailures = 0;
    Clock::time_point retryAt{};
    // A read of another tile succeeded since its last failure: it may be
    // read before retryAt.
    bool waitEnded = false;
    // It failed again after such a read: its waits are its own.
    bool waitsAlone = false;
    // Out of view and kept only for its wait: requests and updates do not
    // queue it.
    bool keptForWait = false;
    // One array per band of the cache's pixel, allocated the first time a
    // decode needs that band.
    std::vector<std::unique_ptr<unsigned char[]>> bands;
  };

  static VXIPixelCacheFilter* create();

  // Borrowed pool, callback (may be null) and imagelet (null for images not
  // fetched progressively). 51503 when no resampler can be made.
  VXStatus initialize(VXIImageStage* source, int32_t tileSizeExponent, VXIThreadPool* pool,
                      VXIPixelCacheFilterNotificationCallback* callback, VXIImagelet* imagelet);
  // No job starts afterwards; running decodes are interrupted.
  void stop();
  // Whether the image is fetched progressively (an imagelet was given): its
  // tiles are read again as data arrive, and a read may fail after the
  // tile was drawn, which then shows as failed (see runWorkerJob).
  bool readsAgainAsDataArrive() const { return m_imagelet != nullptr; }
  // Borrowed (null: none): taken around every read of the source, never
  // together with the cache's own lock.
  void setSourceReadLock(std::mutex* lock);
  // Where the waits of failed transfers take the time from (tests step
  // it); the steady clock when never set. Before the first request.
  void setClock(std::function<Clock::time_point()> clock);

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override;
  // None: a read of the cache answers from its tiles, and never fails for
  // the data of a piece.
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override {
    return VXIImageStage::getTileGrid(scene, columns, rows);
  }
  // Any magnification: the cache resamples from its power-of-two levels.
  bool supportsMagnificationMode(int mode) const override;
  int getInterruptStatus() override;
  // The cache's own delegates are set by the window thread's reads and read
  // by the decode job when it hands its source back; both under the lock.
  void setProgressDelegate(VXIProgressDelegate* delegate) override;
  VXIProgressDelegate* getProgressDelegate() const override;
  void setInterruptDelegate(VXIInterruptDelegate* delegate) override;
  VXIInterruptDelegate* getInterruptDelegate() const override;

  // The request behind a read: records it as the pending region, evicts
  // (when asked), and queues what is missing.
  VXStatus requestScene(const VXIPixel& pixel, const VXIScene& scene, bool evict);
  // Fills buffer with rect of level from the tiles (coarser levels where the
  // level has nothing); black elsewhere. Takes the lock.
  VXStatus fillBuffer(const VXIIntRect& rect, double level, double magnification, VXISceneBuffer& buffer);
  void runWorkerJob();
  void runUpdateJob();
  VXStatus startWorkerJob();
  VXStatus startUpdateJob();
  VXStatus evictTiles(const VXIIntRect& rect, double level);
  VXStatus dropLevel(double level);

  // The tile-aligned rectangle and level of a scene.
  void mapRequest(const VXIScene& scene, VXIIntRect& rect, double& level) const;
  // Appends the parts of r outside i (i inside r): above, below, left, right.
  static void subtractRect(const VXIIntRect& r, const VXIIntRect& i, std::list<VXIIntRect>& out);
  // Merges neighbours of equal width or height that form a rectangle.
  static void mergeRects(std::list<VXIIntRect>& rects);

  // For tests and diagnostics: a copy of the tiles of each level, the
  // queue's rectangles, and the state word.
  struct TileInfo {
    VXIIntRect rect;
    double level;
    uint32_t flags;
    uint32_t missCount;
  };
  std::vector<TileInfo> snapshotTiles();
  std::vector<VXIIntRect> snapshotQueue();
  uint32_t getState();
  VXIIntRect getPendingRegion();
  double getCurrentLevel();
  int32_t getTileSizeExponent() const { return m_tileSizeExponent; }
  // Bytes of band arrays held (for memory tests and benchmarks).
  int64_t getTileBytes();

 protected:
  VXIPixelCacheFilter() = default;
  ~VXIPixelCacheFilter() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  using TileList = std::list<Tile*>;

  VXStatus fillBufferLocked(const VXIIntRect& rect, double level, double magnification,
                            VXISceneBuffer& buffer);
  void enqueueTile(Tile* tile, bool front);
  void removeFromQueue(Tile* tile);
  void freeTile(Tile* tile);
  void releaseBands(Tile* tile);
  bool hasBands(const Tile& tile, const VXIPixel& pixel) const;
  VXStatus allocateBands(Tile& tile, const VXIPixel& pixel);
  VXIScene tileScene(const Tile& tile) const;
  VXStatus decodeTile(Tile& tile, const VXIPixel& pixel, const VXIScene& scene);
  // A tile whose read failed gives way to smaller tiles, queued in its
  // place, down to the least pieces. Called with the lock held.
  enum class SplitResult { kSplit, kLeast, kNotSplit };
  void readFailed(Tile* tile);
  // A tile whose transfer failed waits, the longer the more it failed.
  void transferFailed(Tile* tile);
  // Its read succeeded, or failed otherwise: no wait.
  static void clearTransferWait(Tile* tile);
  // Whether a request may queue the tile (transfer failures: once their
  // wait has passed or was ended).
  bool mayRead(const Tile& tile) const;
  // Whether eviction keeps the tile for its wait.
  bool keepsWait(const Tile& tile) const;
  // The time of the waits (the clock set, else the steady clock).
  Clock::time_point now() const;
  // The source answered: every tile whose transfer failed, and whose waits
  // are not its own, may be read at the next request.
  void endTransferWaits();
  SplitResult splitFailedTile(Tile* tile);
  // The stage's tile grid inside the tile: the first column and row of
  // each part it cuts the tile into, the tile's own first; false when the
  // stage tells none, or its cells there are narrower than least.
  bool gridCuts(const Tile& tile, int32_t least, std::vector<int64_t>& columns,
                std::vector<int64_t>& rows) const;
  // Sets or clears kFailed (again: kFailedAgain too), keeping the counts
  // of the tile's split.
  void setFailed(Tile* tile, bool failed, bool again = false);
  // Joins the tile's split once every part of it failed (the tile may be
  // freed).
  void joinIfAllFailed(Tile* tile);
  void joinFailedSplit(std::shared_ptr<Split> split, double level);

  int32_t m_tileSizeExponent = 8;
  mutable VXKernelMutex m_mutex;
  std::atomic<std::mutex*> m_sourceReadLock{nullptr};
  std::map<double, TileList> m_levels;
  TileList m_queue;
  std::unique_ptr<VXIResampler> m_resampler;
  VXIThreadPool* m_pool = nullptr;
  uint32_t m_state = 0;
  VXIPixelCacheFilterNotificationCallback* m_callback = nullptr;
  VXIImagelet* m_imagelet = nullptr;
  VXIIntRect m_pending;
  double m_currentLevel = 0.0;
  std::unique_ptr<VXIPixel> m_currentPixel;
  int64_t m_tileBytes = 0;
  std::function<Clock::time_point()> m_clock;
  // Some tile waits whose wait a read of another would end.
  bool m_transferWaits = false;
  // The imagelet's last update failed: a request that every tile covers
  // asks it again all the same.
  bool m_updateFailed = false;
};

}  // namespace Vantrel
