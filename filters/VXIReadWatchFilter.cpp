/*
 * Builds the watch over its source and routes the begin and strip reads through keep, which
 * records only the first non-OK status and returns every status unchanged, so callers still see
 * each read's own result.
 */
#include "filters/VXIReadWatchFilter.h"

#include <new>

namespace Vantrel {

VXIReadWatchFilter* VXIReadWatchFilter::create(VXIImageStage* source) {
  auto* watch = new (std::nothrow) VXIReadWatchFilter();
  if (watch != nullptr && watch->init(source) != VX_OK) {  // init keeps any stage: never fails
    watch->release();
    return nullptr;
  }
  return watch;
}

VXStatus VXIReadWatchFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  return keep(VXIImageFilter::decodeBegin(pixel, scene));
}

VXStatus VXIReadWatchFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return keep(VXIImageFilter::decodeStrip(buffer, stripScene));
}

}  // namespace Vantrel
