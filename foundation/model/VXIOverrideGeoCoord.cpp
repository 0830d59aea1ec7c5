/*
 * Fills the georeference slot in one of two ways: a copy of a given one, marked explicit, or the
 * pixel grid of an image, marked implicit.
 */
#include "foundation/model/VXIOverrideGeoCoord.h"

#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIOverrideSupport.h"

namespace Vantrel {

VXStatus VXIOverrideGeoCoordData::setGeoCoord(const VXIGeoCoord& geoCoord) {
  const VXStatus st = replaceWithCopy(m_geoCoord, &geoCoord);
  // The implicit flag is cleared only when the copy succeeds.
  if (st == VX_OK) m_geoCoordImplicit = false;
  return st;
}

VXStatus VXIOverrideGeoCoordData::setDefaultGeoCoord(const VXIImage& image) {
  const VXStatus st = statusOfCall([&] {
    // For a 512-row image the upper-left Y is 511, so with resolution -1 the last row lies at Y 0.
    const double upperLeftY = static_cast<double>(image.getHeight()) - 1.0;
    m_geoCoord = std::make_unique<VXIGeoCoord>(0.0, upperLeftY, 1.0, -1.0, 0.0, 0.0, nullptr);
    m_geoCoordImplicit = true;
    return VX_OK;
  });
  // A failed allocation leaves no georeference, and the flag keeps its earlier value because it is
  // set only after the allocation.
  if (st != VX_OK) m_geoCoord.reset();
  return st;
}

}  // namespace Vantrel
