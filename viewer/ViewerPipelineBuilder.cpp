/*
 * Builds the chain a viewer reads, in two steps. build resets, then stacks the source, a
 * multi-resolution filter when the source cannot serve the full range itself, and a tile cache.
 * convertToControlPixel then puts a tail on a given input: a CMYK colour transform, band selection
 * and dynamic range, ending in the requested pixel. Counted references keep the source, cache and
 * tail; setSource must come before build.
 */
#include "viewer/ViewerPipelineBuilder.h"

#include <algorithm>
#include <new>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "filters/VXIColorTransformer.h"
#include "filters/VXIDynamicRangeFilter.h"
#include "filters/VXIExportSamples.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXIPixel.h"
#include "viewer/VXIPixelCacheFilter.h"

namespace Vantrel {

ViewerPipelineBuilder::ViewerPipelineBuilder() = default;

// Resetting first stops the tile cache before the source reference is dropped.
ViewerPipelineBuilder::~ViewerPipelineBuilder() {
  reset();
  m_source.reset();
}

void ViewerPipelineBuilder::setSource(VXIImageStage* stage, VXIImagelet* imagelet) {
  m_source.assign(stage);
  m_imagelet = imagelet;
}

void ViewerPipelineBuilder::reset() {
  // Stopped before the chain is released, so that its jobs end before the stages they read are
  // gone.
  if (m_tileCache) m_tileCache->stop();
  m_tail.reset();
  m_bandSelect = nullptr;
  m_tileCache.reset();
}

VXStatus ViewerPipelineBuilder::build(VXIThreadPool* pool,
                                      VXIPixelCacheFilterNotificationCallback* callback) {
  reset();
  VXICountedRef<VXIImageStage> s(m_source.get());
  if (!s) return VX_ERR_NOT_INITIALIZED;
  double m = s->getMinMagnification();
  uint32_t w = 0;
  uint32_t h = 0;
  if (VXStatus st = s->getDimsAtMag(m, w, h); st != VX_OK) return st;
  // When the smallest level already has a side of at most 32 and the source reaches 64x, no
  // multi-resolution filter is added.
  const bool servesAll =
      std::min(w, h) <= uint32_t(kSmallestSide) && s->getMaxMagnification() >= kMaxMagnification;
  if (!servesAll) {
    // Each pass halves the dims (rounding up with +1) and the magnification. For 1000x700 the dims
    // go to 501x351, 251x176, 126x89, 64x45 and then 33x23, so m ends at the source minimum
    // divided by 32.
    while (std::min(w, h) > uint32_t(kSmallestSide)) {
      w = w / 2 + 1;
      h = h / 2 + 1;
      m *= 0.5;
    }
    auto multiRes = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
    if (!multiRes) return VX_ERR_VIEWER_ALLOC;
    if (VXStatus st = multiRes->initialize(s.get(), 1.0, m, kMaxMagnification); st != VX_OK) return st;
    if (VXStatus st = multiRes->getDimsAtMag(m, w, h); st != VX_OK) return st;
    s.assign(multiRes.get());
  }
  auto cache = VXICountedRef<VXIPixelCacheFilter>::adopting(VXIPixelCacheFilter::create());
  if (!cache) return VX_ERR_VIEWER_ALLOC;
  // The cache is kept even when initialize fails; that status is returned, and a later reset still
  // stops it.
  const VXStatus st = cache->initialize(s.get(), kTileSizeExponent, pool, callback, m_imagelet);
  m_tileCache = std::move(cache);
  return st;
}

VXStatus ViewerPipelineBuilder::convertToControlPixel(const VXIPixel& pixel, VXIImageStage* input,
                                                      bool alwaysSelectBands) {
  // Clearing the old tail first means any early return leaves no tail.
  m_tail.reset();
  m_bandSelect = nullptr;
  if (input == nullptr) return VX_ERR_NULL_ARG;
  VXICountedRef<VXIImageStage> t(input);
  const VXIPixel* props = t->getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;

  // CMYK in wider samples is mapped to the screen's bytes first and then
  // converted as 8-bit CMYK is, never shown as its C, M and Y.
  const VXIPixel inBytes(props->getColorSpace(), props->getNumBands(), VXI_DT_UINT8, nullptr);
  // Taken when the pixel cannot take this CMYK directly but could take it as bytes. The stage is
  // converted to bytes and its props are read again.
  if (props->getColorSpaceWithoutAlpha() == VXI_CS_CMYK &&
      !VXIColorTransformer::canTransform(*props, pixel) &&
      VXIColorTransformer::canTransform(inBytes, pixel)) {
    if (VXStatus st = VXIExportSamples::cmykToBytes(t); st != VX_OK) return st;
    props = t->getPixelProps();
    if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  }
  if (props->getColorSpaceWithoutAlpha() == VXI_CS_CMYK && VXIColorTransformer::canTransform(*props, pixel)) {
    auto transformer = VXICountedRef<VXIColorTransformer>::adopting(VXIColorTransformer::create());
    if (!transformer) return VX_ERR_VIEWER_ALLOC;
    if (VXStatus st = transformer->initialize(t.get(), pixel); st != VX_OK) return st;
    t.assign(transformer.get());
    props = t->getPixelProps();
  }

  // Example: gray with alpha (2 bands) to RGBA (4 bands) sets repeat, giving the map 0,0,0. The
  // alpha rule then makes it 0,0,0,1.
  if (props->getNumBands() != pixel.getNumBands() || props->getColorSpace() != pixel.getColorSpace() ||
      alwaysSelectBands) {
    std::vector<uint16_t> map;
    try {
      map.resize(pixel.getNumBands());
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
    // Fewer bands than wanted, or gray: the one band repeated.
    const bool repeat =
        props->getNumBands() < pixel.getNumBands() || props->getColorSpaceWithoutAlpha() == VXI_CS_GRAY;
    for (uint16_t i = 0; i < map.size(); ++i) map[i] = repeat ? 0 : i;
    // The output's alpha, its last band, comes from the input's last band.
    if (props->hasAlpha() && pixel.hasAlpha() && !map.empty())
      map.back() = static_cast<uint16_t>(props->getNumBands() - 1);
    auto select = VXICountedRef<VXIBandSelectFilter>::adopting(VXIBandSelectFilter::create());
    if (!select) return VX_ERR_VIEWER_ALLOC;
    if (VXStatus st = select->initialize(t.get(), map.data(), pixel.getNumBands(), pixel.getColorSpace());
        st != VX_OK)
      return st;
    m_bandSelect = select.get();
    t.assign(select.get());
  }

  auto range = VXICountedRef<VXIDynamicRangeFilter>::adopting(VXIDynamicRangeFilter::create());
  if (!range) {
    // Cleared so that it never names a filter in a tail that was not stored.
    m_bandSelect = nullptr;
    return VX_ERR_VIEWER_ALLOC;
  }
  if (VXStatus st = range->initialize(t.get(), nullptr, nullptr, pixel.getDataType()); st != VX_OK) {
    m_bandSelect = nullptr;
    return st;
  }
  m_tail.assign(range.get());
  return VX_OK;
}

}  // namespace Vantrel
