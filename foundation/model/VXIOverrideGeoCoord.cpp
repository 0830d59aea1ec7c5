#include "foundation/model/VXIOverrideGeoCoord.h"

#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImage.h"

namespace Vantrel {

VXStatus VXIOverrideGeoCoordData::setGeoCoord(const VXIGeoCoord& geoCoord) {
  try {
    // Copy before the old value goes: geoCoord may be the stored one.
    auto copy = std::make_unique<VXIGeoCoord>(geoCoord);
    m_geoCoord = std::move(copy);
    m_geoCoordImplicit = false;
    return VX_OK;
  } catch (const VXUtilException& e) {
    m_geoCoord.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_geoCoord.reset();
    return VX_ERR_NO_MEMORY;
  }
}

VXStatus VXIOverrideGeoCoordData::setDefaultGeoCoord(const VXIImage& image) {
  try {
    const double upperLeftY = static_cast<double>(image.getHeight()) - 1.0;
    m_geoCoord = std::make_unique<VXIGeoCoord>(0.0, upperLeftY, 1.0, -1.0, 0.0, 0.0, nullptr);
    m_geoCoordImplicit = true;
    return VX_OK;
  } catch (const VXUtilException& e) {
    m_geoCoord.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_geoCoord.reset();
    return VX_ERR_NO_MEMORY;
  }
}

}  // namespace Vantrel
