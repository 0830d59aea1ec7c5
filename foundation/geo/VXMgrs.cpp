#include "foundation/geo/VXMgrs.h"

#include <GeographicLib/MGRS.hpp>
#include <cmath>
#include <cstring>
#include <string>

namespace Vantrel {

namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kLowestLatitude = -80.5;
constexpr double kHighestLatitude = 84.5;
constexpr int kMaxPrecision = 5;
}  // namespace

bool encodeMgrs(int zone, double latitudeRadians, double easting, double northing, int precision,
                char* text) {
  if (!text || zone < 1 || zone > 60 || precision < 0 || precision > kMaxPrecision) return false;
  const double latitude = latitudeRadians * kDegreesPerRadian;
  if (!(latitude >= kLowestLatitude && latitude <= kHighestLatitude)) return false;
  if (!std::isfinite(easting) || !std::isfinite(northing)) return false;

  // An MGRS reference names the grid square that holds the position: the
  // coordinates are truncated, never rounded (a point 0.9 m into a square
  // is in that square). A position a hair below a square's edge, as a
  // transform leaves whole units, counts as on the edge.
  constexpr double kEdgeTolerance = 1e-6;  // metres
  const double unit = std::pow(10.0, kMaxPrecision - precision);
  const double e = std::floor((easting + kEdgeTolerance) / unit) * unit;
  const double n = std::floor((northing + kEdgeTolerance) / unit) * unit;
  const bool north = latitude >= 0;

  std::string mgrs;
  try {
    GeographicLib::MGRS::Forward(zone, north, e, n, latitude, precision, mgrs);
  } catch (const std::exception&) {
    // The band from the latitude may disagree with the northing right at a
    // band edge; the northing alone then decides.
    try {
      GeographicLib::MGRS::Forward(zone, north, e, n, precision, mgrs);
    } catch (const std::exception&) {
      return false;
    }
  }
  if (mgrs.size() >= static_cast<size_t>(kMgrsTextCapacity)) return false;
  std::memcpy(text, mgrs.c_str(), mgrs.size() + 1);
  return true;
}

}  // namespace Vantrel
