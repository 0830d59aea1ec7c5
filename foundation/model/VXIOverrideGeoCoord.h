#pragma once

#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIGeoCoord.h"

namespace Vantrel {

class VXIImage;

// Stored georeference (owned copy) and whether it is the implicit pixel grid.
struct VXIOverrideGeoCoordData {
  std::unique_ptr<VXIGeoCoord> m_geoCoord;
  bool m_geoCoordImplicit = false;

  // A copy of geoCoord (which may be the stored one); implicit := false.
  VXStatus setGeoCoord(const VXIGeoCoord& geoCoord);
  // The implicit grid of image: upper-left (0, height - 1), resolutions 1 and
  // -1, no rotation, no WKT; implicit := true.
  VXStatus setDefaultGeoCoord(const VXIImage& image);
};

template <class Base>
class VXIOverrideGeoCoord : public Base, public VXIOverrideGeoCoordData {
 public:
  using Base::Base;
  const VXIGeoCoord* getGeoCoord() const override { return m_geoCoord.get(); }
  bool isGeoCoordImplicit() const override { return m_geoCoordImplicit; }
  VXStatus setGeoCoord(const VXIGeoCoord& geoCoord) override {
    return VXIOverrideGeoCoordData::setGeoCoord(geoCoord);
  }
};

}  // namespace Vantrel
