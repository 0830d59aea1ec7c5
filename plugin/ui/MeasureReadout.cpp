#include "plugin/ui/MeasureReadout.h"

#include <GeographicLib/Geodesic.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/geo/VXGeoReadout.h"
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

double geoLength(VXGeoReadout& readout, const std::vector<VXIGeoPoint>& points) {
  // Every segment is measured on the ellipsoid, whatever the image's
  // system. A map plane's distances are stretched by its projection (Web
  // Mercator's by 1/cos(latitude), a third at 40 degrees; a UTM zone's
  // eastings do not even subtract across zones), while the geodesic between
  // the same two places is the one length that every system agrees on.
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  double sum = 0.0;
  double lastLat = 0.0, lastLon = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    double lat = 0.0, lon = 0.0;
    if (readout.toLatLon(points[i].x, points[i].y, &lat, &lon) != VX_OK) return -1.0;
    if (i > 0) {
      double s12 = 0.0;
      wgs84.Inverse(lastLat, lastLon, lat, lon, s12);
      sum += s12;
    }
    lastLat = lat;
    lastLon = lon;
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
                                    double linearUnits, double geoLengthValue, double pixelLengthValue,
                                    UnreadReference unread) {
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
  if (measuresInPixels(displayUnits, geoUnits, haveReadout, unread)) {
    r.unitKind = kUnitPixels;
    r.length = pixelLengthValue;
    return r;
  }
  const double L = geoLengthValue;
  if (L < 0.0) {
    r.length = -1.0;
    return r;
  }
  if (haveReadout) {
    // L is in metres on the ellipsoid: the units the user declared for the
    // image are only a guess where the readout knows the system's own.
    if (displayUnits == kUnitNative && linearUnits > 0.0) {
      r.length = L / linearUnits;
    } else {
      // A geographic system's native unit is an angle, no unit of length.
      if (displayUnits == kUnitNative) r.unitKind = kUnitMetres;
      r.length = unitFactor(kUnitMetres, r.unitKind) * L;
    }
    return r;
  }
  // No readout: the plane sum in the geo units the user declared.
  if (displayUnits == kUnitNative) r.unitKind = kUnitMetres;
  r.length = unitFactor(geoUnits, r.unitKind) * L;
  return r;
}

bool measuresInPixels(int32_t displayUnits, int32_t geoUnits, bool haveReadout, UnreadReference unread) {
  if (displayUnits == kUnitPixels) return true;
  if (haveReadout) return false;
  if (unread != UnreadReference::kNone) return unread == UnreadReference::kUnnamedUnit;
  // Neither the system nor the user tells the unit of the positions ("image
  // pixels" is the undeclared default): only a pixel length is true.
  return geoUnits == kUnitNative || geoUnits == kUnitPixels;
}

std::string widestNativeText(const VXIGeoCoord& geo, uint32_t width, uint32_t height, char digit) {
  // The map is affine, so the extremes of x and y are at the corners.
  const double w = width, h = height;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (int i = 0; i < 4; ++i) {
    double x = 0, y = 0;
    (void)geo.pixelToGeo(corners[i][0], corners[i][1], 1.0, x, y);  // always 0
    minX = i ? std::min(minX, x) : x;
    maxX = i ? std::max(maxX, x) : x;
    minY = i ? std::min(minY, y) : y;
    maxY = i ? std::max(maxY, y) : y;
  }
  // Over a range the most digits are those of the largest magnitude, and a
  // sign is written when any value is negative.
  auto widest = [digit](double lo, double hi) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%.3f", lo < 0 ? "-" : "", std::max(std::fabs(lo), std::fabs(hi)));
    for (char* c = text; *c; ++c)
      if (*c >= '0' && *c <= '9') *c = digit;
    return std::string(text);
  };
  return "Native " + widest(minX, maxX) + " " + widest(minY, maxY);
}

}  // namespace Vantrel
