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

// A drawn segment is followed at this many equal steps to learn which way
// round the world it runs. The steps' turns add up to the segment's only
// while each step turns less than half the world: a segment across an image
// that spans the world even four times over turns 22.5 degrees a step.
constexpr int kRouteSteps = 64;
// The most longitude one geodesic of a segment cut into pieces may cover.
constexpr double kPieceTurn = 90.0;

struct GeoPlace {
  double lat = 0.0, lon = 0.0;
};

bool placeOf(VXGeoReadout& readout, const VXIGeoPoint& p, GeoPlace& out) {
  return readout.toLatLon(p.x, p.y, &out.lat, &out.lon) == VX_OK;
}

// Metres of the segment drawn from a to b, whose places are pa and pb; -1.0
// when a place it is cut at has no position.
//
// The geodesic between two places goes the short way round, and so does the
// segment on nearly every image. On an image of the whole world it need
// not: a line drawn from 176 W eastwards across the Americas, Africa and
// Asia to 176 E is 39,000 km long, and the geodesic over the date line is
// under 1,000 km. What the user measures is the line drawn, so the
// longitude is followed along it (the image's geo coordinates are affine,
// so the line drawn on screen is the straight line between the points),
// and a segment that turns through half the world or more is cut at equal
// steps along it into as few pieces as keep each within a quarter turn, and
// the pieces' geodesics are summed. A quarter rather than anything under a
// half: the geodesic between places nearly half the world apart leaves the
// line over a pole (two pieces of 175.8 degrees at 2.8 N come to 38,476 km,
// against the line's 39,088 km; four pieces to 39,076 km), while shorter
// pieces would measure the map's line itself, not the distances between
// places that every shorter segment is measured by. On the images that span
// so far (geographic, Mercator and other cylindrical maps) the longitude runs
// evenly along the line, so equal steps are equal turns.
double segmentMetres(VXGeoReadout& readout, const VXIGeoPoint& a, const VXIGeoPoint& b, const GeoPlace& pa,
                     const GeoPlace& pb) {
  auto along = [&](int step, int steps) {
    const double t = static_cast<double>(step) / steps;
    return VXIGeoPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  };
  // Degrees turned east along the line. A step whose place has no position
  // (a map's corner outside the world) is passed over.
  double turned = 0.0;
  double lastLon = pa.lon;
  for (int i = 1; i <= kRouteSteps; ++i) {
    GeoPlace p = pb;
    if (i < kRouteSteps && !placeOf(readout, along(i, kRouteSteps), p)) continue;
    turned += std::remainder(p.lon - lastLon, 360.0);
    lastLon = p.lon;
  }
  // At most kRouteSteps * 180 / kPieceTurn pieces.
  const int pieces =
      std::fabs(turned) < 180.0 ? 1 : static_cast<int>(std::ceil(std::fabs(turned) / kPieceTurn));
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  double sum = 0.0;
  GeoPlace from = pa;
  for (int j = 1; j <= pieces; ++j) {
    GeoPlace to = pb;
    if (j < pieces && !placeOf(readout, along(j, pieces), to)) return -1.0;
    double s12 = 0.0;
    wgs84.Inverse(from.lat, from.lon, to.lat, to.lon, s12);
    sum += s12;
    from = to;
  }
  return sum;
}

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
  double sum = 0.0;
  GeoPlace last;
  for (size_t i = 0; i < points.size(); ++i) {
    GeoPlace here;
    if (!placeOf(readout, points[i], here)) return -1.0;
    if (i > 0) {
      const double metres = segmentMetres(readout, points[i - 1], points[i], last, here);
      if (metres < 0.0) return -1.0;
      sum += metres;
    }
    last = here;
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
