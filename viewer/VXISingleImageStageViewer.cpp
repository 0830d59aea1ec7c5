/*
 * Binds one image stage to the viewer through a display pipeline and reads scenes from that
 * pipeline's tail. setImage resets the pipeline under the viewer mutex and puts an alpha-mask
 * filter in front of a stage with an alpha band. It then sets the pipeline source and, when a
 * control is bound, builds the pipeline and fits the image. Observers are told only after the lock
 * is released. Every property getter goes through getTail, so it reports the built pipeline's
 * output, or zero, null or 1.0 when there is no tail. readScene reads the tail directly when the
 * snapped magnification equals the asked one, and otherwise reads at the snapped power of two and
 * resamples.
 */
#include "viewer/VXISingleImageStageViewer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "filters/VXIAlphaMaskFilter.h"
#include "filters/resample/VXIResampler.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "viewer/VXIControl.h"

namespace Vantrel {

VXISingleImageStageViewer::Pipeline::~Pipeline() = default;

VXISingleImageStageViewer::VXISingleImageStageViewer() = default;

VXISingleImageStageViewer::~VXISingleImageStageViewer() {
  (void)setImage(nullptr, nullptr);  // clearing cannot fail: the reset returns 0
  // Jobs end before the pipeline goes, so none reaches a half-destroyed
  // viewer; the pipeline's reset has already stopped the cache.
  stopBackgroundJobs();
  // The guard keeps getters that lock m_mutex from seeing the pipeline while it is being
  // destroyed.
  VXKernelMutexGuard guard(&m_mutex);
  m_pipeline.reset();
}

VXStatus VXISingleImageStageViewer::setImage(VXIImageStage* stage, VXIImagelet* imagelet) {
  {
    VXKernelMutexGuard guard(&m_mutex);
    // Setting the source that is already in place resets nothing, and observers are not told.
    if (m_pipeline && m_pipeline->getSource() == stage) return VX_OK;
    // The reset also runs when clearing. A failure returns before the has-image flag changes.
    if (VXStatus st = resetPipeline(); st != VX_OK) return st;
    // The flag is set before building, because fitImage does nothing while hasImage is false.
    setHasImage(stage != nullptr);
    if (stage != nullptr) {
      if (!m_pipeline) {
        // The pipeline is created on the first stage and kept across clears. With nothrow, a
        // failed allocation becomes VX_ERR_NO_MEMORY instead of an exception.
        m_pipeline.reset(new (std::nothrow) Pipeline());
        if (!m_pipeline) return VX_ERR_NO_MEMORY;
      }
      // The counted reference keeps the stage, or the mask that replaces it below, alive until the
      // pipeline has taken it.
      VXICountedRef<VXIImageStage> source(stage);
      const VXIPixel* props = stage->getPixelProps();
      if (props != nullptr && props->hasAlpha()) {
        // Shown over white where the alpha band lets the background through.
        auto mask = VXICountedRef<VXIAlphaMaskFilter>::adopting(VXIAlphaMaskFilter::create());
        if (!mask) return VX_ERR_NO_MEMORY;
        try {
          const VXIPixel white = VXIAlphaMaskFilter::whiteBackground(*props);
          // A mask that fails to set up stays inactive and passes reads.
          (void)mask->initialize(stage, &white);
        } catch (const VXUtilException& e) {
          return e.getCode();
        }
        // The mask takes the stage's place as the pipeline source, so the pipeline reads the stage
        // through it.
        source.assign(mask.get());
      }
      m_pipeline->setSource(source.get(), imagelet);
      // Without a control the pipeline stays unbuilt; setControl builds it and fits the image once
      // a control is bound.
      if (getControl() != nullptr) {
        if (VXStatus st = buildPipeline(); st != VX_OK) return st;
        fitImage();
      }
    } else if (m_pipeline) {
      m_pipeline->setSource(nullptr, nullptr);
    }
  }
  // This runs after the guarded scope has ended, so observers are called without the viewer mutex
  // held.
  notifyObservers(Observer::kImageChanged, [&](Observer* o) { o->onImageChanged(stage); });
  return VX_OK;
}

// The returned tail is borrowed and stays valid only until the next pipeline reset.
VXIImageStage* VXISingleImageStageViewer::getTail() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_pipeline ? m_pipeline->getTail() : nullptr;
}

const VXIGeoCoord* VXISingleImageStageViewer::getGeoCoord() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getGeoCoord() : nullptr;
}

const VXIPixel* VXISingleImageStageViewer::getPixelProps() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getPixelProps() : nullptr;
}

uint32_t VXISingleImageStageViewer::getWidth() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getWidth() : 0;
}

uint32_t VXISingleImageStageViewer::getHeight() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getHeight() : 0;
}

// With no tail both bounds are 1.0, so setCenterAndMagnification clamps every magnification to
// 1.0.
double VXISingleImageStageViewer::getMinMagnification() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getMinMagnification() : 1.0;
}

double VXISingleImageStageViewer::getMaxMagnification() {
  VXIImageStage* tail = getTail();
  // The tail's limit is capped at kMaxViewMagnification. A tail allowing 8 gives 2, and one
  // allowing 0.5 keeps 0.5.
  return tail != nullptr ? std::min(tail->getMaxMagnification(), kMaxViewMagnification) : 1.0;
}

const VXIPixel* VXISingleImageStageViewer::getBackgroundPixel() {
  VXIImageStage* tail = getTail();
  return tail != nullptr ? tail->getBackgroundPixel() : nullptr;
}

VXIBandSelectFilter* VXISingleImageStageViewer::getBandSelectFilter() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_pipeline ? m_pipeline->getBandSelectFilter() : nullptr;
}

VXIPixelCacheFilter* VXISingleImageStageViewer::getTileCache() {
  VXKernelMutexGuard guard(&m_mutex);
  return m_pipeline ? m_pipeline->getTileCache() : nullptr;
}

void VXISingleImageStageViewer::setSourceReadLock(std::mutex* lock) {
  VXKernelMutexGuard guard(&m_mutex);
  m_sourceReadLock = lock;
}

VXStatus VXISingleImageStageViewer::buildPipeline() {
  VXKernelMutexGuard guard(&m_mutex);
  if (!m_pipeline) return VX_ERR_NOT_INITIALIZED;
  // The viewer itself is passed as the notification callback, so the pipeline's decode and update
  // events reach VXIThreadedViewer.
  if (VXStatus st = m_pipeline->build(&getThreadPool(), this); st != VX_OK) return st;
  VXIPixelCacheFilter* cache = m_pipeline->getTileCache();
  VXIControl* control = getControl();
  // If the build produced no cache or there is no control, the result is not-initialized, even
  // though the build itself succeeded.
  if (cache == nullptr || control == nullptr) return VX_ERR_NOT_INITIALIZED;
  // The read lock set here applies from this build on; a later setSourceReadLock waits for the
  // next build.
  cache->setSourceReadLock(m_sourceReadLock);
  VXIDataType dataType = cache->getDataType();
  VXIColorSpace colorSpace = cache->getColorSpace();
  uint16_t bands = cache->getNumBands();
  // negotiatePixel may adjust the three values to what the control can show. The conversion pixel
  // below is built from the adjusted values.
  control->negotiatePixel(dataType, bands, colorSpace);
  try {
    const VXIPixel pixel(colorSpace, bands, dataType, nullptr);
    return m_pipeline->convertToControlPixel(pixel, cache, getAlwaysSelectBands());
  } catch (const VXUtilException& e) {
    return e.getCode();
  }
}

VXStatus VXISingleImageStageViewer::resetPipeline() {
  VXKernelMutexGuard guard(&m_mutex);
  // resetPipeline always returns VX_OK, which is why clearing in the destructor cannot fail.
  if (m_pipeline) m_pipeline->reset();
  return VX_OK;
}

VXStatus VXISingleImageStageViewer::readScene(const VXIScene& scene, VXIResampler* resampler,
                                              VXISceneBuffer& buffer) {
  VXKernelMutexGuard guard(&m_mutex);
  VXIImageStage* tail = m_pipeline ? m_pipeline->getTail() : nullptr;
  // With no tail the buffer is left as render filled it, and the read counts as a success.
  if (tail == nullptr) return VX_OK;
  return statusOfCall([&]() -> VXStatus {
    const double m = scene.getMagnification();
    // p is the power of two with 2p/3 < m <= 4p/3. For m = 0.3 this gives p = 0.25 and a ratio of
    // 1.2, so the resample path runs. For m = 0.5, p is 0.5 and the tail is read directly.
    const double p = VXIImageUtils::snapMagToImage(m, *tail, kSnapOffset);
    tail->setProgressDelegate(m_readProgressDelegate);
    tail->setInterruptDelegate(m_readInterruptDelegate);

    // A relative tolerance of 1e-6 treats a p that differs from m only by rounding as an exact
    // match.
    if (std::fabs(p / m - 1.0) < 1e-6) {
      uint32_t w = 0;
      uint32_t h = 0;
      if (VXStatus st = tail->getDimsAtMag(m, w, h); st != VX_OK) return st;
      const VXIScene c = scene.clipToDims(w, h);
      // When the scene lies wholly inside the image it is read as one strip of all its rows, with
      // at least one row.
      if (c == scene) {
        if (VXStatus st = tail->setStripHeight(std::max(scene.getNumRows(), 1)); st != VX_OK) return st;
        return tail->read(scene, buffer);
      }
      // A scene wholly outside the image reads nothing and leaves the fill visible.
      if (c.getNumCols() <= 0 || c.getNumRows() <= 0) return VX_OK;
      int32_t dx = static_cast<int32_t>(std::floor(c.getX() - scene.getX()));
      int32_t dy = static_cast<int32_t>(std::floor(c.getY() - scene.getY()));
      // Flooring can put the clipped window one pixel past the buffer's edge. For example, 60
      // columns at dx 41 in a 100-column buffer would end at 101, so dx becomes 40.
      if (c.getNumCols() + dx > buffer.getNumCols()) --dx;
      if (c.getNumRows() + dy > buffer.getNumRows()) --dy;
      VXISceneBuffer window(buffer, dx, dy, c.getNumCols(), c.getNumRows());
      if (VXStatus st = tail->setStripHeight(c.getNumRows()); st != VX_OK) return st;
      return tail->read(c, window);
    }

    // The clip is at the asked magnification m, using the image's full-resolution size scaled by
    // m.
    const VXIScene c = scene.clipToDims(getWidth() * m, getHeight() * m);
    if (c.getNumCols() <= 0 || c.getNumRows() <= 0) return VX_OK;
    const double k = p / m;
    // The clipped scene is scaled into the tail's coordinates at p. For m = 0.3 and p = 0.25, k is
    // about 0.833, so x = 300 becomes 250.
    const VXIScene sourceScene(c.getX() * k, c.getY() * k, c.getWidth() * k, c.getHeight() * k, p);
    // A resampler passed by the caller wins. Without one and without the viewer's own, the read
    // fails.
    VXIResampler* r = resampler != nullptr ? resampler : getResampler();
    if (r == nullptr) return VX_ERR_VIEWER_READ;
    // The resampler picks the tail area it needs in order to produce sourceScene; an empty area
    // reads nothing.
    const VXIScene readScene = r->getSourceScene(tail, sourceScene);
    if (readScene.getNumCols() <= 0 || readScene.getNumRows() <= 0) return VX_OK;
    // The temporary buffer uses the tail's pixel layout, not the control's.
    VXISceneBuffer temp(*tail->getPixelProps(), readScene.getNumCols(), readScene.getNumRows());
    if (VXStatus st = tail->setStripHeight(readScene.getNumRows()); st != VX_OK) return st;
    if (VXStatus st = tail->read(readScene, temp); st != VX_OK) return st;
    // Only the part of the buffer that c covers is written; the rest keeps the fill.
    r->resampleBuffer(buffer, relativePixelRect(scene, c), temp, relativeSceneRect(sourceScene, readScene));
    return VX_OK;
  });
}

}  // namespace Vantrel
