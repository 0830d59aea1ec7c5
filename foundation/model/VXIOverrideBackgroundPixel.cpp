#include "foundation/model/VXIOverrideBackgroundPixel.h"

#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

namespace {

// Copy first (value may be the stored pixel), then let the old one go. On
// no memory the property is left empty and 8 returned.
template <class T>
VXStatus replaceWithCopy(std::unique_ptr<T>& slot, const T* value) {
  try {
    std::unique_ptr<T> copy;
    if (value != nullptr) copy = std::make_unique<T>(*value);
    slot = std::move(copy);
    return VX_OK;
  } catch (const VXUtilException& e) {
    slot.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    slot.reset();
    return VX_ERR_NO_MEMORY;
  }
}

}  // namespace

VXStatus VXIOverrideBackgroundPixelData::setBackgroundPixel(const VXIPixel* pixel) {
  return replaceWithCopy(m_backgroundPixel, pixel);
}

VXStatus VXIOverrideBackgroundPixelData::setNoDataPixel(const VXIPixel* pixel) {
  return replaceWithCopy(m_noDataPixel, pixel);
}

}  // namespace Vantrel
