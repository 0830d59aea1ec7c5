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

  // The grid encoder truncates to the precision; rounding first to whole
  // units makes its truncation exact, and lets a position that rounds up
  // move into the next 100 km square as it must.
  const double unit = std::pow(10.0, kMaxPrecision - precision);
  const double e = std::floor(easting / unit + 0.5) * unit;
  const double n = std::floor(northing / unit + 0.5) * unit;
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
