#pragma once

// Small helpers shared by the filters of this area.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {
namespace VXIFilterSupport {

// Runs f, turning the library exception into its code, allocation
// failures into 8 and anything else into 1, so that no exception leaves a
// status-returning hook.
template <class F>
VXStatus guarded(F&& f) noexcept {
  return statusOfAnyCall(std::forward<F>(f), VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
}

// The band indexes of a pixel's samples, in sample order.
inline std::vector<uint16_t> bandIndexes(const VXIPixel& pixel) {
  std::vector<uint16_t> v(pixel.getNumBands());
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
    const int32_t b = pixel.getSample(i)->getBandIndex();
    v[i] = static_cast<uint16_t>(b < 0 ? 0xFFFF : b);
  }
  return v;
}

// A new pixel of the chosen samples of source (indexes beyond it skipped).
inline std::unique_ptr<VXIPixel> selectBands(const VXIPixel& source, const std::vector<uint16_t>& list) {
  return std::make_unique<VXIPixel>(source, list.data(), static_cast<uint16_t>(list.size()));
}

}  // namespace VXIFilterSupport
}  // namespace Vantrel
