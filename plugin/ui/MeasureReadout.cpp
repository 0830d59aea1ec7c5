#include "plugin/ui/MeasureReadout.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/model/VXIGeoCoord.h"

namespace Vantrel {

namespace {

// Row: from unit, column: to unit (feet, pixels, km, m, miles).
constexpr double kFactors[5][5] = {
    {1.0, 1.0, 0.0003048, 0.3048, 0.0001894}, {1.0, 1.0, 1.0, 1.0, 1.0},
    {3280.84, 1.0, 1.0, 1000.0, 0.622},       {3.281, 1.0, 0.001, 1.0, 0.0006214},
    {5280.0, 1.0, 1.609, 1609.344, 1.0},
};

constexpr long long kHundredthsPerDegree = 360000;  // 3600 s x 100

void appendDms(std::string& out, double value, char degree, char positive, char negative, bool isPositive) {
  const double a = std::fabs(value);
  // Whole hundredths of a second, so that rounding carries into minutes and
  // degrees instead of printing 60.00.
  const long long total = std::llround(a * static_cast<double>(kHundredthsPerDegree));
  const long long d = total / kHundredthsPerDegree;
  const long long rest = total % kHundredthsPerDegree;
  const long long m = rest / 6000;
  const double s = static_cast<double>(rest % 6000) / 100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%lld%c%lld'%.2f\"%c", d, degree, m, s, isPositive ? positive : negative);
  out += text;
}

double distance(const VXIGeoPoint& a, const VXIGeoPoint& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

double unitFactor(int32_t from, int32_t to) {
  if (from < 0 || from > 4 || to < 0 || to > 4) return 1.0;
  return kFactors[from][to];
}

char degreeCharacter() {
  // The POSIX order of precedence for the character-set category.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::strstr(v, "1252") ? static_cast<char>(0xB0) : '-';
  }
  return '-';
}

std::string formatLatLon(double latitude, double longitude, char degree) {
  std::string out = "Lat/Long ";
  appendDms(out, latitude, degree, 'N', 'S', latitude > 0.0);
  out += ' ';
  appendDms(out, longitude, degree, 'E', 'W', longitude > 0.0);
  if (out.size() > 63) out.resize(63);
  return out;
}

double planarLength(const std::vector<VXIGeoPoint>& points) {
  double sum = 0.0;
  for (size_t i = 1; i < points.size(); ++i) sum += distance(points[i - 1], points[i]);
  return sum;
}

double geoLength(VXGeoReadout& readout, const std::vector<VXIGeoPoint>& points, bool geographic) {
  if (!geographic) return planarLength(points);
  struct Placed {
    double e, n, lat, lon;
    int32_t zone;
  };
  std::vector<Placed> placed;
  placed.reserve(points.size());
  for (const auto& p : points) {
    Placed q{};
    char mgrs[kMgrsTextCapacity] = {};
    if (readout.toMgrs(p.x, p.y, &q.lat, &q.lon, mgrs) != VX_OK) return -1.0;
    q.e = p.x;
    q.n = p.y;
    if (readout.toUtm(&q.e, &q.n) != VX_OK) return -1.0;
    q.zone = VXGeoReadout::zoneOf(q.lon, q.lat);
    placed.push_back(q);
  }
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  double sum = 0.0;
  for (size_t i = 1; i < placed.size(); ++i) {
    const Placed& a = placed[i - 1];
    const Placed& b = placed[i];
    if (a.zone == b.zone) {
      sum += std::hypot(b.e - a.e, b.n - a.n);
    } else {
      // Eastings of two zones do not subtract; the ellipsoid does.
      double s12 = 0.0;
      wgs84.Inverse(a.lat, a.lon, b.lat, b.lon, s12);
      sum += s12;
    }
  }
  return sum;
}

double pixelLength(const VXIGeoCoord& geo, const std::vector<VXIGeoPoint>& points) {
  double sum = 0.0;
  double pc = 0.0, pr = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    double c = 0.0, r = 0.0;
    if (geo.geoToPixel(points[i].x, points[i].y, 1.0, c, r) != VX_OK) return -1.0;
    if (i > 0) sum += std::hypot(c - pc, r - pr);
    pc = c;
    pr = r;
  }
  return sum;
}

MeasuredLength chooseMeasuredLength(bool havePoints, int32_t displayUnits, int32_t geoUnits, bool haveReadout,
                                    bool geographic, double linearUnits, double geoLengthValue,
                                    double pixelLengthValue, UnreadReference unread) {
  MeasuredLength r;
  r.unitKind = displayUnits;
  if (!havePoints) return r;
  if (!haveReadout && unread != UnreadReference::kNone && displayUnits != kUnitPixels) {
    // The coordinates are in the reference's own unit (degrees, say), which
    // nothing can convert without the readout: they are shown as they are
    // under that unit's name, or as pixels when it has none. Labelling them
    // with the chosen unit would be a plainly wrong length.
    if (unread == UnreadReference::kNamedUnit) {
      r.unitKind = kUnitNative;
      r.length = geoLengthValue;
    } else {
      r.unitKind = kUnitPixels;
      r.length = pixelLengthValue;
    }
    return r;
  }
  if (geoUnits == kUnitNative && !haveReadout) {
    r.unitKind = kUnitPixels;
    r.length = pixelLengthValue;
    return r;
  }
  if (displayUnits == kUnitPixels) {
    r.length = pixelLengthValue;
    return r;
  }
  const double L = geoLengthValue;
  if (L < 0.0) {
    r.length = -1.0;
    return r;
  }
  if (geographic) {
    if (displayUnits == kUnitNative) r.unitKind = kUnitMetres;
    r.length = unitFactor(kUnitMetres, r.unitKind) * L;
  } else if (geoUnits == kUnitNative && displayUnits == kUnitNative) {
    r.length = L;
  } else if (geoUnits == kUnitNative) {
    r.length = unitFactor(kUnitMetres, displayUnits) * linearUnits * L;
  } else {
    if (displayUnits == kUnitNative) r.unitKind = kUnitMetres;
    r.length = unitFactor(geoUnits, r.unitKind) * L;
  }
  return r;
}

bool measuresInPixels(int32_t displayUnits, int32_t geoUnits, bool haveReadout, UnreadReference unread) {
  if (displayUnits == kUnitPixels) return true;
  if (haveReadout) return false;
  if (unread != UnreadReference::kNone) return unread == UnreadReference::kUnnamedUnit;
  return geoUnits == kUnitNative;
}

}  // namespace Vantrel
