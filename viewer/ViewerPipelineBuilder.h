#pragma once

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"

namespace Vantrel {

class VXIBandSelectFilter;
class VXIImagelet;
class VXIPixel;
class VXIPixelCacheFilter;
class VXIPixelCacheFilterNotificationCallback;
class VXIThreadPool;

// Builds and owns the chain a viewer reads: source, multi-resolution filter
// (so any magnification from where the smaller side is about 32 pixels up
// to 64 can be read), tile cache, then colour transform (CMYK), band
// selection and dynamic range down to the control's 8-bit pixel.
class ViewerPipelineBuilder {
 public:
  ViewerPipelineBuilder();
  virtual ~ViewerPipelineBuilder();
  ViewerPipelineBuilder(const ViewerPipelineBuilder&) = delete;
  ViewerPipelineBuilder& operator=(const ViewerPipelineBuilder&) = delete;

  // Holds a reference on stage; imagelet is borrowed.
  void setSource(VXIImageStage* stage, VXIImagelet* imagelet);
  // Resets, then builds source .. tile cache.
  VXStatus build(VXIThreadPool* pool, VXIPixelCacheFilterNotificationCallback* callback);
  // Builds the tail from input (the tile cache) to pixel.
  VXStatus convertToControlPixel(const VXIPixel& pixel, VXIImageStage* input, bool alwaysSelectBands);
  // Stops the tile cache (its jobs end) and releases the chain; keeps the
  // source.
  void reset();

  // Borrowed pointers, null when not built.
  VXIImageStage* getSource() const { return m_source.get(); }
  VXIImagelet* getImagelet() const { return m_imagelet; }
  VXIPixelCacheFilter* getTileCache() const { return m_tileCache.get(); }
  VXIImageStage* getTail() const { return m_tail.get(); }
  VXIBandSelectFilter* getBandSelectFilter() const { return m_bandSelect; }

  // Magnification range of the chain below the cache.
  static constexpr int32_t kSmallestSide = 32;
  static constexpr double kMaxMagnification = 64.0;
  static constexpr int32_t kTileSizeExponent = 8;

 private:
  VXICountedRef<VXIImageStage> m_source;
  VXIImagelet* m_imagelet = nullptr;
  VXICountedRef<VXIPixelCacheFilter> m_tileCache;
  VXICountedRef<VXIImageStage> m_tail;
  VXIBandSelectFilter* m_bandSelect = nullptr;
};

}  // namespace Vantrel
