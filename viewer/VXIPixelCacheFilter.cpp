#include "viewer/VXIPixelCacheFilter.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "filters/resample/VXIResampler.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXISceneBuffer.h"
#include "viewer/VXIThreadPool.h"

namespace Vantrel {

namespace {

int32_t floorToInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(std::floor(v));
}

// A rectangle of one level expressed at a level `shift` steps finer: near
// edges scale, far edges scale as the next pixel's near edge minus one, so
// neighbouring rectangles stay neighbours.
VXIIntRect toFinerLevel(const VXIIntRect& r, double shift) {
  const double f = std::exp2(shift);
  return VXIIntRect(floorToInt(r.x0 * f + 0.5), floorToInt(r.y0 * f + 0.5),
                    floorToInt((double(r.x1) + 1.0) * f + 0.5) - 1,
                    floorToInt((double(r.y1) + 1.0) * f + 0.5) - 1);
}

bool meets(const VXIIntRect& a, const VXIIntRect& b) { return !VXIIntRect::intersection(a, b).isEmpty(); }

int64_t area(const VXIIntRect& r) { return r.isEmpty() ? 0 : r.getWidth() * r.getHeight(); }

// Zeroes rect (window coordinates) of every band of buffer.
void zeroWindow(VXISceneBuffer& buffer, const VXIIntRect& rect) {
  if (rect.isEmpty()) return;
  const VXIPixel& pixel = buffer.getPixelProps();
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const size_t bytes = pixel.getSample(b)->getBytesPerSample();
    auto* base = static_cast<unsigned char*>(buffer.getBandData(b));
    const size_t rowBytes = buffer.getRowBytes(b);
    for (int32_t y = rect.y0; y <= rect.y1; ++y)
      std::memset(base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(rect.x0) * bytes, 0,
                  static_cast<size_t>(rect.getWidth()) * bytes);
  }
}

}  // namespace

VXIPixelCacheFilter* VXIPixelCacheFilter::create() { return new (std::nothrow) VXIPixelCacheFilter(); }

VXIPixelCacheFilter::~VXIPixelCacheFilter() {
  m_state |= kStopped;
  for (auto& [level, tiles] : m_levels)
    for (Tile* t : tiles) delete t;
  m_levels.clear();
  m_queue.clear();
}

VXStatus VXIPixelCacheFilter::initialize(VXIImageStage* source, int32_t tileSizeExponent, VXIThreadPool* pool,
                                         VXIPixelCacheFilterNotificationCallback* callback,
                                         VXIImagelet* imagelet) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  if (tileSizeExponent < 0 || tileSizeExponent > 16) return VX_ERR_BAD_PARAM;
  m_tileSizeExponent = tileSizeExponent;
  m_pool = pool;
  m_callback = callback;
  m_imagelet = imagelet;
  if (VXStatus st = init(source); st != VX_OK) return st;
  m_resampler.reset(VXIResampler::create(getDataType(), VXIResampler::kNearestNeighbor));
  return m_resampler ? VX_OK : VX_ERR_VIEWER_ALLOC;
}

void VXIPixelCacheFilter::stop() {
  VXKernelMutexGuard guard(&m_mutex);
  m_state |= kStopped;
}

uint32_t VXIPixelCacheFilter::getState() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_state;
}

VXIIntRect VXIPixelCacheFilter::getPendingRegion() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_pending;
}

double VXIPixelCacheFilter::getCurrentLevel() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_currentLevel;
}

int64_t VXIPixelCacheFilter::getTileBytes() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_tileBytes;
}

int VXIPixelCacheFilter::getInterruptStatus() {
  VXKernelMutexGuard guard(&m_mutex);
  return (m_state & kStopped) != 0 ? int(VX_SIG_INTERRUPTED) : 0;
}

void VXIPixelCacheFilter::setProgressDelegate(VXIProgressDelegate* delegate) {
  VXKernelMutexGuard guard(&m_mutex);
  m_progressDelegate = delegate;
}

VXIProgressDelegate* VXIPixelCacheFilter::getProgressDelegate() const {
  VXKernelMutexGuard guard(&m_mutex);
  return m_progressDelegate;
}

void VXIPixelCacheFilter::setInterruptDelegate(VXIInterruptDelegate* delegate) {
  VXKernelMutexGuard guard(&m_mutex);
  m_interruptDelegate = delegate;
}

VXIInterruptDelegate* VXIPixelCacheFilter::getInterruptDelegate() const {
  VXKernelMutexGuard guard(&m_mutex);
  return m_interruptDelegate;
}

VXStatus VXIPixelCacheFilter::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (magnification < getMinMagnification() || magnification > getMaxMagnification())
    return VX_ERR_MAGNIFICATION;
  // At a level's own magnification the tiles are the source's, clipped to
  // its size there (mapRequest): that size, not the full size times the
  // magnification rounded up, which may be a column or a row more that no
  // tile covers and would show black.
  const VXIImageStage* source = getPreviousStage();
  if (source != nullptr && VXIImageUtils::snapMagToPowerOfTwo(magnification, 0.0) == magnification &&
      source->getDimsAtMag(magnification, width, height) == VX_OK) {
    return VX_OK;
  }
  return VXIImageUtils::getDimsAtMag(getWidth(), getHeight(), magnification, width, height);
}

uint32_t VXIPixelCacheFilter::getModifications(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  return source != nullptr ? source->getModifications(scene) : 0;
}

bool VXIPixelCacheFilter::supportsMagnificationMode(int mode) const {
  return mode == kMagModeNonPowerOfTwo || VXIImageFilter::supportsMagnificationMode(mode);
}

void VXIPixelCacheFilter::mapRequest(const VXIScene& scene, VXIIntRect& rect, double& level) const {
  const double m = scene.getMagnification();
  const double p = VXIImageUtils::snapMagToPowerOfTwo(m, 0.0);
  level = -std::log2(p);
  const double k = p / m;
  const VXIScene scaled(scene.getX() * k, scene.getY() * k, scene.getWidth() * k, scene.getHeight() * k, p);
  const int32_t t = int32_t{1} << m_tileSizeExponent;
  const int32_t mask = -t;
  rect.x0 = scaled.getFirstCol() & mask;
  rect.y0 = scaled.getFirstRow() & mask;
  rect.x1 = static_cast<int32_t>((int64_t{scaled.getLastCol()} + t) & mask) - 1;
  rect.y1 = static_cast<int32_t>((int64_t{scaled.getLastRow()} + t) & mask) - 1;
  uint32_t w = 0;
  uint32_t h = 0;
  const VXIImageStage* source = getPreviousStage();
  if (source != nullptr && source->getDimsAtMag(p, w, h) == VX_OK) {
    rect.x1 = static_cast<int32_t>(std::min<int64_t>(rect.x1, int64_t{w} - 1));
    rect.y1 = static_cast<int32_t>(std::min<int64_t>(rect.y1, int64_t{h} - 1));
  }
}

bool VXIPixelCacheFilter::getReaderScene(const VXIScene& scene, VXIScene& readerScene) const {
  VXIIntRect rect;
  double level = 0.0;
  mapRequest(scene, rect, level);
  if (rect.isEmpty()) return false;
  const VXIImageStage* source = getPreviousStage();
  return source != nullptr && source->getReaderScene(VXIScene(rect, std::exp2(-level)), readerScene);
}

void VXIPixelCacheFilter::subtractRect(const VXIIntRect& r, const VXIIntRect& i, std::list<VXIIntRect>& out) {
  const VXIIntRect parts[4] = {
      VXIIntRect(r.x0, r.y0, r.x1, i.y0 - 1),
      VXIIntRect(r.x0, i.y1 + 1, r.x1, r.y1),
      VXIIntRect(r.x0, i.y0, i.x0 - 1, i.y1),
      VXIIntRect(i.x1 + 1, i.y0, r.x1, i.y1),
  };
  for (const VXIIntRect& p : parts)
    if (!p.isEmpty()) out.push_back(p);
}

void VXIPixelCacheFilter::mergeRects(std::list<VXIIntRect>& rects) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (auto a = rects.begin(); a != rects.end(); ++a) {
      const int64_t aw = a->getWidth();
      const int64_t ah = a->getHeight();
      for (auto b = std::next(a); b != rects.end();) {
        const VXIIntRect box(std::min(a->x0, b->x0), std::min(a->y0, b->y0), std::max(a->x1, b->x1),
                             std::max(a->y1, b->y1));
        if ((aw == b->getWidth() || ah == b->getHeight()) && area(*a) + area(*b) == area(box)) {
          *a = box;
          b = rects.erase(b);
          merged = true;
        } else {
          ++b;
        }
      }
    }
  }
}

VXIScene VXIPixelCacheFilter::tileScene(const Tile& tile) const {
  return VXIScene(tile.rect, std::exp2(-tile.level));
}

bool VXIPixelCacheFilter::hasBands(const Tile& tile, const VXIPixel& pixel) const {
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const uint16_t index = pixel.getSample(b)->getBandIndex();
    if (index >= tile.bands.size() || !tile.bands[index]) return false;
  }
  return true;
}

VXStatus VXIPixelCacheFilter::allocateBands(Tile& tile, const VXIPixel& pixel) {
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return VX_ERR_PIXEL_BANDS;
  if (tile.bands.size() != props->getNumBands()) tile.bands.resize(props->getNumBands());
  const size_t samples =
      static_cast<size_t>(tile.rect.getWidth()) * static_cast<size_t>(tile.rect.getHeight());
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    const uint16_t index = pixel.getSample(b)->getBandIndex();
    if (index >= tile.bands.size()) return VX_ERR_PIXEL_BANDS;
    if (tile.bands[index]) continue;
    const size_t bytes = samples * props->getSample(index)->getBytesPerSample();
    tile.bands[index].reset(new (std::nothrow) unsigned char[bytes]());
    if (!tile.bands[index]) return VX_ERR_NO_MEMORY;
    m_tileBytes += static_cast<int64_t>(bytes);
  }
  return VX_OK;
}

void VXIPixelCacheFilter::freeTile(Tile* tile) {
  setFailed(tile, false);
  releaseBands(tile);
  delete tile;
}

void VXIPixelCacheFilter::releaseBands(Tile* tile) {
  const VXIPixel* props = getPixelProps();
  const int64_t samples = tile->rect.getWidth() * tile->rect.getHeight();
  for (size_t b = 0; b < tile->bands.size(); ++b)
    if (tile->bands[b] && props != nullptr)
      m_tileBytes -= samples * props->getSample(int(b))->getBytesPerSample();
  tile->bands.clear();
}

void VXIPixelCacheFilter::removeFromQueue(Tile* tile) {
  m_queue.remove(tile);
  tile->flags &= ~kQueued;
}

void VXIPixelCacheFilter::enqueueTile(Tile* tile, bool front) {
  tile->flags |= kQueued;
  if (front) {
    m_queue.push_front(tile);
  } else {
    m_queue.push_back(tile);
  }
}

VXStatus VXIPixelCacheFilter::startWorkerJob() {
  VXKernelMutexGuard guard(&m_mutex);
  if ((m_state & (kStopped | kDecodeQueued)) != 0) return VX_OK;
  if (m_pool == nullptr) return VX_ERR_VIEWER_CANCELLED;
  m_state |= kDecodeQueued;
  const VXStatus st = m_pool->run(this, &VXIPixelCacheFilter::runWorkerJob);
  if (st != VX_OK) m_state &= ~kDecodeQueued;
  return st;
}

VXStatus VXIPixelCacheFilter::startUpdateJob() {
  VXKernelMutexGuard guard(&m_mutex);
  if ((m_state & (kStopped | kUpdateQueued)) != 0) return VX_OK;
  if (m_pool == nullptr) return VX_ERR_VIEWER_CANCELLED;
  m_state |= kUpdateQueued;
  const VXStatus st = m_pool->run(this, &VXIPixelCacheFilter::runUpdateJob);
  if (st != VX_OK) m_state &= ~kUpdateQueued;
  return st;
}

VXStatus VXIPixelCacheFilter::evictTiles(const VXIIntRect& rect, double x) {
  VXKernelMutexGuard guard(&m_mutex);
  for (auto& [a, tiles] : m_levels) {
    const VXIIntRect request = a < x ? toFinerLevel(rect, x - a) : rect;
    for (auto it = tiles.begin(); it != tiles.end();) {
      Tile* t = *it;
      const VXIIntRect tileRect = a > x ? toFinerLevel(t->rect, a - x) : t->rect;
      // A finer tile known to fail is kept like a decoded one: freed, it would
      // cost its reads again when the view comes back to its level.
      if (meets(request, tileRect) && (a >= x || (t->flags & (kDecoded | kFinal | kFailed)) != 0)) {
        t->missCount = 0;
        t->keptForWait = false;
      } else {
        ++t->missCount;
      }
      if (t->missCount < 2) {
        ++it;
        continue;
      }
      if (keepsWait(*t)) {
        // Freed, the tile would take its wait with it: panned back, the
        // piece would be asked for at once, as often as the view comes
        // back. It holds no pixels, only band arrays of zeros.
        if (!t->keptForWait && (t->flags & kBeingDecoded) == 0) {
          if ((t->flags & kQueued) != 0) removeFromQueue(t);
          releaseBands(t);
          t->keptForWait = true;
        }
        ++it;
        continue;
      }
      t->flags |= kEvicted;
      it = tiles.erase(it);
      if ((t->flags & kBeingDecoded) == 0) {
        if ((t->flags & kQueued) != 0) removeFromQueue(t);
        freeTile(t);
      }
    }
  }
  return VX_OK;
}

VXStatus VXIPixelCacheFilter::dropLevel(double level) {
  VXKernelMutexGuard guard(&m_mutex);
  auto found = m_levels.find(level);
  if (found == m_levels.end()) return VX_OK;
  TileList tiles;
  tiles.swap(found->second);
  for (Tile* t : tiles) {
    t->flags |= kEvicted;
    t->missCount = kDroppedMissCount;
    if ((t->flags & kBeingDecoded) == 0) {
      if ((t->flags & kQueued) != 0) removeFromQueue(t);
      freeTile(t);
    }
  }
  return VX_OK;
}

VXStatus VXIPixelCacheFilter::requestScene(const VXIPixel& pixel, const VXIScene& scene, bool evict) {
  VXKernelMutexGuard guard(&m_mutex);
  VXIIntRect rect;
  double level = 0.0;
  mapRequest(scene, rect, level);
  m_pending = rect;
  m_currentLevel = level;
  try {
    m_currentPixel = std::make_unique<VXIPixel>(pixel);
  } catch (...) {
    return VX_ERR_NO_MEMORY;
  }
  if (evict) (void)evictTiles(rect, level);  // always 0
  if (rect.isEmpty()) return VX_OK;

  std::list<VXIIntRect> remaining{rect};
  TileList& tiles = m_levels[level];
  bool fullyCached = true;
  VXStatus firstError = VX_OK;
  for (Tile* t : tiles) {
    if (remaining.empty()) break;
    bool met = false;
    for (auto r = remaining.begin(); r != remaining.end();) {
      const VXIIntRect i = VXIIntRect::intersection(t->rect, *r);
      if (i.isEmpty()) {
        ++r;
        continue;
      }
      met = true;
      std::list<VXIIntRect> parts;
      subtractRect(*r, i, parts);
      r = remaining.erase(r);
      remaining.splice(remaining.end(), parts);
    }
    if (met) {
      // A decoding tile's band arrays are being filled; it is not final yet.
      if ((t->flags & kBeingDecoded) == 0 && !hasBands(*t, pixel)) t->flags &= ~kFinal;
      if ((t->flags & kFinal) == 0) fullyCached = false;
    }
    if ((t->flags & (kBeingDecoded | kFinal | kQueued | kFailedAgain)) == 0 && !t->keptForWait &&
        mayRead(*t)) {
      enqueueTile(t, false);
      if (VXStatus st = startWorkerJob(); st != VX_OK && firstError == VX_OK) firstError = st;
    }
    if (remaining.empty()) {
      // Every tile is there, but the imagelet's last update failed: the
      // request asks it again (the source keeps to its own waits), so that
      // a source that answers again refines the view.
      if (m_imagelet != nullptr && m_updateFailed)
        if (VXStatus st = startUpdateJob(); st != VX_OK && firstError == VX_OK) firstError = st;
      return firstError;
    }
  }

  if (m_imagelet != nullptr) {
    if (VXStatus st = startUpdateJob(); st != VX_OK) return st;
    if (!fullyCached) {
      // The level's tiles may all improve with new data: one tile for the
      // whole request, pre-filled from what the cache holds, replaces them
      // and is decoded first.
      auto* composite = new (std::nothrow) Tile();
      if (composite == nullptr) return VX_ERR_NO_MEMORY;
      composite->rect = rect;
      composite->level = level;
      if (VXStatus st = allocateBands(*composite, pixel); st != VX_OK) {
        freeTile(composite);
        return st;
      }
      std::vector<void*> views;
      for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        views.push_back(composite->bands[pixel.getSample(b)->getBandIndex()].get());
      VXStatus st = VX_OK;
      try {
        VXISceneBuffer view(pixel, static_cast<int32_t>(rect.getWidth()),
                            static_cast<int32_t>(rect.getHeight()), views.data());
        st = fillBufferLocked(rect, level, std::exp2(-level), view);
      } catch (const VXUtilException& e) {
        st = e.getCode();
      } catch (...) {
        st = VX_ERR_NO_MEMORY;
      }
      if (st != VX_OK) {
        freeTile(composite);
        return st;
      }
      composite->flags |= kDecoded;
      (void)dropLevel(level);  // always 0
      m_levels[level].push_back(composite);
      enqueueTile(composite, true);
      return startWorkerJob();
    }
  }

  mergeRects(remaining);
  for (const VXIIntRect& r : remaining) {
    auto* t = new (std::nothrow) Tile();
    if (t == nullptr) return VX_ERR_NO_MEMORY;
    t->rect = r;
    t->level = level;
    tiles.push_back(t);
    enqueueTile(t, true);
    if (VXStatus st = startWorkerJob(); st != VX_OK) return st;
  }
  return firstError;
}

VXStatus VXIPixelCacheFilter::fillBuffer(const VXIIntRect& rect, double level, double magnification,
                                         VXISceneBuffer& buffer) {
  VXKernelMutexGuard guard(&m_mutex);
  return fillBufferLocked(rect, level, magnification, buffer);
}

VXStatus VXIPixelCacheFilter::fillBufferLocked(const VXIIntRect& rect, double level, double magnification,
                                               VXISceneBuffer& buffer) {
  const VXIPixel& pixel = buffer.getPixelProps();
  std::list<VXIIntRect> remaining{rect};
  std::vector<void*> views(pixel.getNumBands(), nullptr);
  try {
    for (auto it = m_levels.upper_bound(level - 1.0); it != m_levels.end() && !remaining.empty(); ++it) {
      const double s = std::exp2(-it->first) / magnification;
      for (Tile* t : it->second) {
        if (remaining.empty()) break;
        if ((t->flags & (kDecoded | kBeingDecoded)) != kDecoded || !hasBands(*t, pixel)) continue;
        const VXIIntRect mapped(floorToInt(t->rect.x0 / s + 0.5), floorToInt(t->rect.y0 / s + 0.5),
                                floorToInt((double(t->rect.x1) + 1.0) / s + 0.5) - 1,
                                floorToInt((double(t->rect.y1) + 1.0) / s + 0.5) - 1);
        for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
          views[b] = t->bands[pixel.getSample(b)->getBandIndex()].get();
        const VXISceneBuffer source(pixel, static_cast<int32_t>(t->rect.getWidth()),
                                    static_cast<int32_t>(t->rect.getHeight()), views.data());
        for (auto r = remaining.begin(); r != remaining.end();) {
          const VXIIntRect i = VXIIntRect::intersection(mapped, *r);
          if (i.isEmpty()) {
            ++r;
            continue;
          }
          const VXIIntRect dst(i.x0 - rect.x0, i.y0 - rect.y0, i.x1 - rect.x0, i.y1 - rect.y0);
          VXIRealRect src;
          src.x0 = i.x0 * s - t->rect.x0;
          src.y0 = i.y0 * s - t->rect.y0;
          src.x1 = (double(i.x1) + 1.0) * s - t->rect.x0;
          src.y1 = (double(i.y1) + 1.0) * s - t->rect.y0;
          m_resampler->resampleBuffer(buffer, dst, source, src);
          std::list<VXIIntRect> parts;
          subtractRect(*r, i, parts);
          r = remaining.erase(r);
          remaining.splice(remaining.end(), parts);
        }
      }
    }
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  for (const VXIIntRect& r : remaining)
    zeroWindow(buffer, VXIIntRect(r.x0 - rect.x0, r.y0 - rect.y0, r.x1 - rect.x0, r.y1 - rect.y0));
  return VX_OK;
}

VXStatus VXIPixelCacheFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  return requestScene(pixel, scene, true);
}

VXStatus VXIPixelCacheFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const double m = stripScene.getMagnification();
  return fillBuffer(stripScene.toIntRect(), -std::log2(m), m, buffer);
}

VXStatus VXIPixelCacheFilter::decodeEnd() { return VX_OK; }

void VXIPixelCacheFilter::setSourceReadLock(std::mutex* lock) { m_sourceReadLock.store(lock); }

void VXIPixelCacheFilter::setClock(std::function<Clock::time_point()> clock) {
  VXKernelMutexGuard guard(&m_mutex);
  m_clock = std::move(clock);
}

VXStatus VXIPixelCacheFilter::decodeTile(Tile& tile, const VXIPixel& pixel, const VXIScene& scene) {
  VXIImageStage* source = getPreviousStage();
  std::unique_lock<std::mutex> reading;
  if (std::mutex* lock = m_sourceReadLock.load()) reading = std::unique_lock<std::mutex>(*lock);
  if (VXStatus st = source->setStripHeight(static_cast<int>(tile.rect.getHeight())); st != VX_OK) return st;
  std::vector<void*> views;
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
    views.push_back(tile.bands[pixel.getSample(b)->getBandIndex()].get());
  VXISceneBuffer buffer(pixel, static_cast<int32_t>(tile.rect.getWidth()),
                        static_cast<int32_t>(tile.rect.getHeight()), views.data());
  source->setInterruptDelegate(this);
  source->setProgressDelegate(nullptr);
  // Isolated: a worker that waits inside the wavelet decoder's pipeline
  // must not pick up another viewer job that could enter a stage of this
  // chain in the middle of the read.
  const VXStatus st = tbb::this_task_arena::isolate([&] { return source->read(scene, buffer); });
  source->setInterruptDelegate(getInterruptDelegate());
  source->setProgressDelegate(getProgressDelegate());
  return st;
}

void VXIPixelCacheFilter::transferFailed(Tile* tile) {
  // Splitting cannot help: the data of a smaller piece travel the same
  // way. Nor is the tile damaged: it is read again, but no sooner than its
  // wait, so that a server that keeps failing sees one request a tile
  // each wait however often the view is painted.
  const int64_t waitMs = transferRetryWaitMs(tile->transferFailures + 1, kFirstRetryMs, kLastRetryMs);
  // Read early because another read succeeded, and failed all the same:
  // the source answers but not for this piece, which from now on waits on
  // its own. The early read was the one its cut wait would have allowed:
  // the next wait runs from that wait's end, not from now.
  if (tile->waitEnded) tile->waitsAlone = true;
  const Clock::time_point from = std::max(now(), tile->retryAt);
  tile->flags |= kTransferFailed;
  ++tile->transferFailures;
  tile->retryAt = from + std::chrono::milliseconds(waitMs);
  tile->waitEnded = false;
  if (!tile->waitsAlone) m_transferWaits = true;
}

void VXIPixelCacheFilter::clearTransferWait(Tile* tile) {
  tile->flags &= ~kTransferFailed;
  tile->transferFailures = 0;
  tile->retryAt = Clock::time_point{};
  tile->waitEnded = false;
  tile->waitsAlone = false;
}

VXIPixelCacheFilter::Clock::time_point VXIPixelCacheFilter::now() const {
  return m_clock ? m_clock() : Clock::now();
}

bool VXIPixelCacheFilter::mayRead(const Tile& tile) const {
  return (tile.flags & kTransferFailed) == 0 || tile.waitEnded || now() >= tile.retryAt;
}

bool VXIPixelCacheFilter::keepsWait(const Tile& tile) const {
  return (tile.flags & (kTransferFailed | kDecoded)) == kTransferFailed &&
         now() < tile.retryAt + std::chrono::milliseconds(kForgetWaitMs);
}

void VXIPixelCacheFilter::endTransferWaits() {
  for (auto& [level, tiles] : m_levels)
    for (Tile* t : tiles)
      if ((t->flags & kTransferFailed) != 0 && !t->waitsAlone) t->waitEnded = true;
  m_transferWaits = false;
}

void VXIPixelCacheFilter::readFailed(Tile* tile) {
  // A tile known to fail is read again by the next request, once: what
  // failed for want of memory or under a passing load may read then. When
  // it fails again it stays as it is, and later requests leave it:
  // reading it at every request would cost a decode of the damage each
  // time, and splitting it again a read of each of its least pieces.
  if ((tile->flags & kFailed) != 0) {
    setFailed(tile, true, true);
    joinIfAllFailed(tile);
    return;
  }
  // Without memory for its pieces the tile stays unmarked, and is split
  // when its read fails again.
  if (splitFailedTile(tile) == SplitResult::kLeast) {
    setFailed(tile, true);
    joinIfAllFailed(tile);
  }
}

VXIPixelCacheFilter::SplitResult VXIPixelCacheFilter::splitFailedTile(Tile* tile) {
  // A read that failed may have failed for a part of the tile only (a
  // damaged piece of the image): the tile gives way to smaller ones, each
  // read on its own, so that one bad piece does not black out the rest
  // merged with it. A piece within one cell of the stage's own tile grid
  // fails for its cell, and is not split further. A tile larger than a
  // square goes to its squares. A square or less goes to the cells of the
  // grid that it meets, where the stage tells them and they are no smaller
  // than the least pieces (an eighth of a square's side); elsewhere to its
  // quarters, aligned to their size, down to the least pieces, whatever
  // the pieces beside do: damage that meets every quarter of a square may
  // still leave good pieces in each.
  const int32_t square = int32_t{1} << m_tileSizeExponent;
  const int32_t least = std::max(1, square / 8);
  const VXIIntRect r = tile->rect;
  const int64_t longest = std::max(r.getWidth(), r.getHeight());
  // The cuts of the parts: x0 and y0 of each, ascending.
  std::vector<int64_t> columns;
  std::vector<int64_t> rows;
  bool cells = false;
  try {
    if (longest > square) {
      if (gridCuts(*tile, least, columns, rows) && columns.size() == 1 && rows.size() == 1)
        return SplitResult::kLeast;
      columns.clear();
      rows.clear();
      for (int64_t x = int64_t{r.x0} & -square; x <= r.x1; x += square)
        columns.push_back(std::max<int64_t>(x, r.x0));
      for (int64_t y = int64_t{r.y0} & -square; y <= r.y1; y += square)
        rows.push_back(std::max<int64_t>(y, r.y0));
    } else {
      if (tile->split && tile->split->cells) return SplitResult::kLeast;
      // The parts of a split into quarters ask the grid no more: it was of
      // no use for the piece they came from.
      const bool quartered = tile->split != nullptr;
      if (!quartered && gridCuts(*tile, least, columns, rows)) {
        if (columns.size() == 1 && rows.size() == 1) return SplitResult::kLeast;
        cells = true;
      } else {
        int64_t side = 1;
        while (side < longest) side *= 2;
        side /= 2;
        if (side < least) return SplitResult::kLeast;
        columns.clear();
        rows.clear();
        for (int64_t x = int64_t{r.x0} & -side; x <= r.x1; x += side)
          columns.push_back(std::max<int64_t>(x, r.x0));
        for (int64_t y = int64_t{r.y0} & -side; y <= r.y1; y += side)
          rows.push_back(std::max<int64_t>(y, r.y0));
      }
    }
  } catch (const std::bad_alloc&) {
    return SplitResult::kNotSplit;
  }
  auto level = m_levels.find(tile->level);
  if (level == m_levels.end()) return SplitResult::kNotSplit;
  const auto at = std::find(level->second.begin(), level->second.end(), tile);
  if (at == level->second.end()) return SplitResult::kNotSplit;
  std::vector<Tile*> parts;
  std::shared_ptr<Split> split;
  try {
    // The squares of a larger tile are not joined again: a square is the
    // most that one read of a piece known to fail covers.
    if (longest <= square) {
      split = std::make_shared<Split>();
      split->rect = r;
      split->parent = tile->split;
      split->cells = cells;
    }
    for (size_t j = 0; j < rows.size(); ++j)
      for (size_t i = 0; i < columns.size(); ++i) {
        parts.push_back(new Tile());
        Tile* part = parts.back();
        part->rect = VXIIntRect(int32_t(columns[i]), int32_t(rows[j]),
                                i + 1 < columns.size() ? int32_t(columns[i + 1] - 1) : r.x1,
                                j + 1 < rows.size() ? int32_t(rows[j + 1] - 1) : r.y1);
        part->level = tile->level;
        part->split = split;
      }
  } catch (const std::bad_alloc&) {
    for (Tile* made : parts) delete made;
    return SplitResult::kNotSplit;
  }
  if (split) split->parts = parts.size();
  level->second.erase(at);
  freeTile(tile);
  level->second.insert(level->second.end(), parts.begin(), parts.end());
  // In the queue's front, the first part first.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) enqueueTile(*it, true);
  return SplitResult::kSplit;
}

bool VXIPixelCacheFilter::gridCuts(const Tile& tile, int32_t least, std::vector<int64_t>& columns,
                                   std::vector<int64_t>& rows) const {
  // Called with the lock held: the grid is of the source's geometry, which
  // reads do not change.
  std::vector<int32_t> gridColumns;
  std::vector<int32_t> gridRows;
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr || !source->getTileGrid(tileScene(tile), gridColumns, gridRows)) return false;
  const VXIIntRect& r = tile.rect;
  const auto take = [least](const std::vector<int32_t>& cuts, int32_t first, int32_t last,
                            std::vector<int64_t>& out) {
    out.assign(1, first);
    for (const int32_t c : cuts) {
      if (c <= out.back() || c > last) continue;
      // Cells narrower than the least pieces: the grid is of no use here.
      if (out.size() > 1 && c - out.back() < least) return false;
      out.push_back(c);
    }
    return true;
  };
  return take(gridColumns, r.x0, r.x1, columns) && take(gridRows, r.y0, r.y1, rows);
}

void VXIPixelCacheFilter::setFailed(Tile* tile, bool failed, bool again) {
  const uint32_t was = tile->flags & (kFailed | kFailedAgain);
  const uint32_t now = failed ? (again ? kFailed | kFailedAgain : kFailed) : 0;
  if (was != now) {
    tile->flags = (tile->flags & ~(kFailed | kFailedAgain)) | now;
    if (Split* split = tile->split.get()) {
      if ((was & kFailed) != 0) --split->failed;
      if ((was & kFailedAgain) != 0) --split->failedAgain;
      if ((now & kFailed) != 0) ++split->failed;
      if ((now & kFailedAgain) != 0) ++split->failedAgain;
    }
  }
}

void VXIPixelCacheFilter::joinIfAllFailed(Tile* tile) {
  if (tile->split && tile->split->failed == tile->split->parts) joinFailedSplit(tile->split, tile->level);
}

void VXIPixelCacheFilter::joinFailedSplit(std::shared_ptr<Split> split, double level) {
  // Every piece of the split is held and known to fail, and none is being
  // read again: one tile of the split's rectangle, known to fail, takes
  // their place, and a request that reads it again reads one tile for them.
  auto found = m_levels.find(level);
  if (found == m_levels.end()) return;
  TileList& tiles = found->second;
  std::vector<TileList::iterator> parts;
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    if ((*it)->split != split) continue;
    if (((*it)->flags & (kFailed | kQueued | kBeingDecoded)) != kFailed) return;
    parts.push_back(it);
  }
  if (parts.size() != split->parts) return;
  auto* whole = new (std::nothrow) Tile();
  if (whole == nullptr) return;  // the pieces stay as they are
  whole->rect = split->rect;
  whole->level = level;
  whole->split = split->parent;
  // Read again by the next request unless every piece was.
  const bool again = split->failedAgain == split->parts;
  for (const TileList::iterator& it : parts) {
    Tile* part = *it;
    tiles.erase(it);
    freeTile(part);
  }
  tiles.push_back(whole);
  setFailed(whole, true, again);
  joinIfAllFailed(whole);
}

void VXIPixelCacheFilter::runWorkerJob() {
  Tile* tile = nullptr;
  bool best = true;
  std::unique_ptr<VXIPixel> pixel;
  {
    VXKernelMutexGuard guard(&m_mutex);
    m_state &= ~kDecodeQueued;
    if ((m_state & (kStopped | kDecodeRunning)) != 0 || m_queue.empty()) return;
    if (m_imagelet != nullptr) {
      const size_t n = m_queue.size();
      size_t looked = 0;
      while (!m_queue.empty()) {
        Tile* t = m_queue.front();
        m_queue.pop_front();
        ++looked;
        VXIScene readerScene = tileScene(*t);
        (void)getPreviousStage()->getReaderScene(tileScene(*t), readerScene);  // the tile scene when none
        int32_t count = t->updateCount;
        if (m_imagelet->getUpdateCount(readerScene, count) == VX_OK && t->countSeen &&
            count == t->updateCount) {
          // Nothing new arrived since its last decode.
          t->flags &= ~kQueued;
          if (looked >= n) return;
          continue;
        }
        t->updateCount = count;
        t->countSeen = true;
        if (m_imagelet->isBestQuality(readerScene, best) != VX_OK) {
          // The tile leaves the queue; the rest must not wait for the next
          // request.
          t->flags &= ~kQueued;
          if (!m_queue.empty()) (void)startWorkerJob();  // a refusal leaves them for the next request
          return;
        }
        tile = t;
        break;
      }
      if (tile == nullptr) return;
    } else {
      tile = m_queue.front();
      m_queue.pop_front();
    }
    m_state |= kDecodeRunning;
    tile->flags = (tile->flags | kBeingDecoded) & ~kQueued;
    if (m_currentPixel) pixel = std::make_unique<VXIPixel>(*m_currentPixel);
  }

  const VXIScene scene = tileScene(*tile);
  VXIImageStage* source = getPreviousStage();
  if (m_callback != nullptr) m_callback->onDecodeStart(this, source, scene);
  VXStatus st = VX_OK;
  {
    VXKernelMutexGuard guard(&m_mutex);
    st = pixel ? allocateBands(*tile, *pixel) : VX_ERR_PIXEL_BANDS;
  }
  if (st == VX_OK)
    st = statusOfAnyCall([&] { return decodeTile(*tile, *pixel, scene); }, VX_ERR_NO_MEMORY,
                         VX_ERR_VIEWER_JOB);

  {
    VXKernelMutexGuard guard(&m_mutex);
    tile->flags &= ~kBeingDecoded;
    if ((tile->flags & kEvicted) != 0) {
      freeTile(tile);
    } else if (st == VX_OK) {
      tile->flags |= kDecoded;
      if (best) tile->flags |= kFinal;
      if ((tile->flags & kFinal) == 0 && tile->level == m_currentLevel) enqueueTile(tile, false);
      setFailed(tile, false);
      clearTransferWait(tile);
      if (m_transferWaits) endTransferWaits();
    } else if (isTransferFailure(st)) {
      transferFailed(tile);
    } else if (st != VX_SIG_INTERRUPTED) {
      clearTransferWait(tile);
      // What it showed came from data it no longer reads from (a network
      // image read again as more arrived, a tile without data before): it
      // is shown as failed, as a tile that never read.
      tile->flags &= ~(kDecoded | kFinal);
      readFailed(tile);
    }
    if (st == VX_SIG_INTERRUPTED) st = VX_OK;
    m_state &= ~kDecodeRunning;
    if (!m_queue.empty()) (void)startWorkerJob();  // a refusal leaves the queue for the next request
  }
  if (m_callback != nullptr) m_callback->onDecodeFinish(this, source, scene, st);
}

void VXIPixelCacheFilter::runUpdateJob() {
  VXIIntRect region;
  double level = 0.0;
  {
    VXKernelMutexGuard guard(&m_mutex);
    m_state &= ~kUpdateQueued;
    if ((m_state & (kStopped | kUpdateRunning)) != 0 || m_pending.isEmpty() || m_imagelet == nullptr) return;
    region = m_pending;
    level = m_currentLevel;
    m_pending = VXIIntRect();
    m_state |= kUpdateRunning;
  }
  const VXIScene scene(region, std::exp2(-level));
  VXIScene readerScene = scene;
  (void)getPreviousStage()->getReaderScene(scene, readerScene);  // the scene itself when none
  if (m_callback != nullptr) m_callback->onUpdateStart(this, readerScene);
  bool improved = false;
  const VXStatus updateStatus = statusOfAnyCall([&] { return m_imagelet->update(readerScene, improved); },
                                                VX_ERR_NO_MEMORY, VX_ERR_VIEWER_JOB);

  VXStatus reported = updateStatus;
  {
    VXKernelMutexGuard guard(&m_mutex);
    m_state &= ~kUpdateRunning;
    m_updateFailed = updateStatus != VX_OK;
    bool queuedAny = false;
    VXStatus queueStatus = VX_OK;
    for (auto it = m_levels.find(level); it != m_levels.end(); ++it) {
      for (Tile* t : it->second) {
        if ((t->flags & (kBeingDecoded | kFinal | kQueued)) != 0 || t->keptForWait) continue;
        // A failed transfer waits its turn unless data arrived meanwhile.
        if (!improved && !mayRead(*t)) continue;
        // A tile that failed twice may read with the data that arrived.
        if ((t->flags & kFailedAgain) != 0) {
          if (!improved) continue;
          setFailed(t, true);
        }
        enqueueTile(t, false);
        queuedAny = true;
        queueStatus = startWorkerJob();
      }
    }
    if (!m_queue.empty()) (void)startWorkerJob();  // a refusal leaves the queue for the next request
    if (improved && m_pending.isEmpty()) m_pending = region;
    if (!m_pending.isEmpty())
      (void)startUpdateJob();  // a refusal ends the repetition; the next request restarts it
    // A failed update is told even when its tiles were queued again (the
    // imagelet asks again and brought what it had): its failure is what
    // the view must show, not the queueing's success.
    if (queuedAny && updateStatus == VX_OK) reported = queueStatus;
  }
  if (m_callback != nullptr) m_callback->onUpdateFinish(this, readerScene, reported);
}

std::vector<VXIPixelCacheFilter::TileInfo> VXIPixelCacheFilter::snapshotTiles() {
  VXKernelMutexGuard guard(&m_mutex);
  std::vector<TileInfo> out;
  for (const auto& [level, tiles] : m_levels)
    for (const Tile* t : tiles) out.push_back({t->rect, level, t->flags, t->missCount});
  return out;
}

std::vector<VXIIntRect> VXIPixelCacheFilter::snapshotQueue() {
  VXKernelMutexGuard guard(&m_mutex);
  std::vector<VXIIntRect> out;
  for (const Tile* t : m_queue) out.push_back(t->rect);
  return out;
}

}  // namespace Vantrel
