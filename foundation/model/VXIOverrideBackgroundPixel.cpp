/*
 * Both setters pass their slot to replaceWithCopy, so each stores an owned copy or nothing, and a
 * failed copy leaves the slot empty.
 */
#include "foundation/model/VXIOverrideBackgroundPixel.h"

#include "foundation/model/VXIOverrideSupport.h"

namespace Vantrel {

VXStatus VXIOverrideBackgroundPixelData::setBackgroundPixel(const VXIPixel* pixel) {
  return replaceWithCopy(m_backgroundPixel, pixel);
}

VXStatus VXIOverrideBackgroundPixelData::setNoDataPixel(const VXIPixel* pixel) {
  return replaceWithCopy(m_noDataPixel, pixel);
}

}  // namespace Vantrel
