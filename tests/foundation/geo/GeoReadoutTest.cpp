/*
 * Checks VXGeoReadout, which turns image positions into UTM and MGRS readouts, and the encodeMgrs
 * function under it. Reference values come from GeographicLib's GeoConvert and PROJ's cs2cs, run
 * as shell commands, and a test skips when its tool is absent. A readout is initialised from WKT
 * first, after which toUtm sets the zone it reports. The tests cover zone choice, hemispheres,
 * wrapped longitudes, poles and failed reprojection, where outputs must stay as they were.
 */
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"
#include "tests/foundation/geo/GeoTestEnv.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Command output with trailing newlines and spaces removed, so it compares equal to plain MGRS
// text.
std::string run(const std::string& command) {
  std::string out;
  vxtest::runCommand(command, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// GeoConvert's -z form: 18 gives 18n and -56 gives 56s.
std::string zoneText(int32_t zone) { return std::to_string(std::abs(zone)) + (zone > 0 ? "n" : "s"); }

// UTM of a WGS 84 point in the given zone, by GeographicLib's own tool.
bool geoConvertUtm(double lat, double lon, int32_t zone, double* easting, double* northing) {
  char input[128];
  std::snprintf(input, sizeof input, "%.10f %.10f", lat, lon);
  std::string out = run("echo '" + std::string(input) + "' | GeoConvert -u -p 4 -z " + zoneText(zone));
  std::istringstream in(out);
  std::string z;
  // GeoConvert -u prints zone, easting and northing; the zone word is read and discarded.
  return static_cast<bool>(in >> z >> *easting >> *northing);
}

// MGRS at 1 m of a UTM position given in whole metres (GeoConvert truncates,
// which is exact for whole metres), kept in the given zone.
std::string geoConvertMgrs(int32_t zone, double easting, double northing) {
  char input[128];
  std::snprintf(input, sizeof input, "%s %.0f %.0f", zoneText(zone).c_str(), easting, northing);
  return run("echo '" + std::string(input) + "' | GeoConvert -m -p 0 -z " + zoneText(zone));
}

std::string wktOf(int code) {
  char* wkt = nullptr;
  EXPECT_EQ(wktFromEpsgCode(code, &wkt), VX_OK);
  std::string s = wkt ? wkt : "";
  std::free(wkt);
  return s;
}

struct Point {
  const char* what;
  double lat, lon;
  int32_t zone;  // the readout's zone: plain six-degree zones, no exceptions
  bool mgrs;     // inside the UTM part of MGRS (-80.5 .. 84.5)
};

// Zones are six-degree bands counted from -180: 6.0 east gives (6 + 180) / 6 = 31 full bands, so
// zone 32. Longitude 180 wraps round to zone 1. The sign is the hemisphere, and latitude 0 counts
// as north.
const Point kPoints[] = {
    {"Washington", 38.8977, -77.0365, 18, true},
    {"longitude 180 is zone 1", 10.0, 180.0, 1, true},
    {"longitude -180 is zone 1", -10.0, -180.0, -1, true},
    {"just west of 180", 10.0, 179.999, 60, true},
    {"zone edge at 6 east", 45.0, 6.0, 32, true},
    {"just west of 6 east", 45.0, 5.9999, 31, true},
    {"Norway exception not applied", 60.0, 5.0, 31, true},
    {"Svalbard exception not applied", 78.0, 10.0, 32, true},
    {"Sydney", -33.8688, 151.2093, -56, true},
    {"just south of the equator", -0.0001, 3.0, -31, true},
    {"on the equator", 0.0, 3.0, 31, true},
    {"band X beyond 84", 84.3, 10.0, 32, true},
    {"band C beyond -80", -80.3, 10.0, -32, true},
    {"north polar area", 85.0, 10.0, 32, false},
    {"south polar area", -81.0, 10.0, -32, false},
};

}  // namespace

TEST(GeoReadout, ZonesFollowPlainSixDegreeBands) {
  for (const Point& p : kPoints) EXPECT_EQ(VXGeoReadout::zoneOf(p.lon, p.lat), p.zone) << p.what;
  // A NaN latitude yields a negative (southern) zone.
  EXPECT_LT(VXGeoReadout::zoneOf(10.0, std::nan("")), 0);
}

TEST(GeoReadout, UtmAndMgrsMatchGeoConvert) {
  if (!vxtest::haveProgram("GeoConvert")) GTEST_SKIP() << "GeoConvert missing";
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(wktOf(4326).c_str()), VX_OK);
  // A geographic system reports only angular units and a projected one only linear units, with the
  // other reported as 0.
  EXPECT_NE(readout.getAngularUnits(), 0.0);
  EXPECT_EQ(readout.getLinearUnits(), 0.0);

  for (const Point& p : kPoints) {
    SCOPED_TRACE(p.what);
    double x = p.lon, y = p.lat;
    ASSERT_EQ(readout.toUtm(&x, &y), VX_OK);
    EXPECT_EQ(readout.getUtmZone(), p.zone);

    char text[kMgrsTextCapacity] = "untouched";
    double lat = 0, lon = 0;
    ASSERT_EQ(readout.toMgrs(p.lon, p.lat, &lat, &lon, text), VX_OK);
    EXPECT_NEAR(lat, p.lat, 1e-9);
    EXPECT_NEAR(lon, p.lon, 1e-9);
    // Outside the UTM part of MGRS, toMgrs still succeeds and fills lat and lon but leaves the
    // text alone.
    if (!p.mgrs) {
      EXPECT_STREQ(text, "untouched");
      continue;
    }
    double e = 0, n = 0;
    ASSERT_TRUE(geoConvertUtm(p.lat, p.lon, p.zone, &e, &n));
    EXPECT_NEAR(x, e, 1e-3);
    EXPECT_NEAR(y, n, 1e-3);
    // Fifteen characters at 1 m: two zone digits, a band letter, two square letters, and five
    // digits each for easting and northing.
    EXPECT_EQ(std::strlen(text), 15u);
    // Adding 1e-6 before flooring keeps a value printed a hair under a whole metre from dropping
    // to the metre below.
    EXPECT_EQ(std::string(text), geoConvertMgrs(p.zone, std::floor(e + 1e-6), std::floor(n + 1e-6)));
  }
}

// Digits are truncated, never rounded, so 280000.99 still gives 80000. The literal
// 6655000.9999999999 is nearer 6655001 than to any other double, since doubles there are about
// 9.3e-10 apart, so it reads as 55001.
TEST(GeoReadout, MgrsNamesTheSquareHoldingThePosition) {
  // Zone 31 north: 99999.6 m into a 100 km square is still that square.
  char text[kMgrsTextCapacity] = "";
  const double lat = 60.0 * 0.017453292519943295;
  ASSERT_TRUE(encodeMgrs(31, lat, 299999.6, 6655000.4, 5, text));
  EXPECT_EQ(std::string(text), geoConvertMgrs(31, 299999, 6655000));
  ASSERT_TRUE(encodeMgrs(31, lat, 280000.49, 6655000.9999999999, 5, text));
  EXPECT_STREQ(text, "31VBG8000055001");
  ASSERT_TRUE(encodeMgrs(31, lat, 280000.99, 6655000.5, 5, text));
  EXPECT_STREQ(text, "31VBG8000055000");
  std::strcpy(text, "kept");
  // Latitude 84.6 is past the UTM part of MGRS, zone 0 is no zone, and a NaN easting has no
  // square. None of these writes to text.
  EXPECT_FALSE(encodeMgrs(31, 84.6 * 0.017453292519943295, 500000, 9400000, 5, text));
  EXPECT_FALSE(encodeMgrs(0, lat, 500000, 6655000, 5, text));
  EXPECT_FALSE(encodeMgrs(31, lat, std::nan(""), 6655000, 5, text));
  EXPECT_STREQ(text, "kept");
}

TEST(GeoReadout, ProjectedImageReadsOutLikeCs2cs) {
  if (!vxtest::haveProgram("cs2cs")) GTEST_SKIP() << "cs2cs missing";
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(wktOf(32610).c_str()), VX_OK);
  EXPECT_EQ(readout.getAngularUnits(), 0.0);
  EXPECT_DOUBLE_EQ(readout.getLinearUnits(), 1.0);

  const double e = 551234.4, n = 4181234.6;
  double lat = 0, lon = 0;
  char text[kMgrsTextCapacity] = "";
  // From EPSG:32610, toMgrs takes easting and northing and returns the geographic position.
  // Because the point lies in the system's own zone 10, the MGRS digits are the UTM metres
  // truncated (51234, 81234).
  ASSERT_EQ(readout.toMgrs(e, n, &lat, &lon, text), VX_OK);
  std::istringstream in(run("echo '551234.4 4181234.6' | cs2cs EPSG:32610 EPSG:4326 -f %.10f"));
  double expectLat = 0, expectLon = 0;
  ASSERT_TRUE(in >> expectLat >> expectLon);
  EXPECT_NEAR(lat, expectLat, 1e-8);
  EXPECT_NEAR(lon, expectLon, 1e-8);
  // The position's own zone: the UTM coordinates come back unchanged.
  EXPECT_STREQ(text, "10SEG5123481234");  // GeoConvert -m -p 0 of the same position
  double x = e, y = n;
  ASSERT_EQ(readout.toUtm(&x, &y), VX_OK);
  EXPECT_NEAR(x, e, 1e-4);
  EXPECT_NEAR(y, n, 1e-4);
}

// Moving within zone 31 keeps the zone, while crossing the equator gives -31. Southern northings
// count down from 10000000.
TEST(GeoReadout, ZoneTransformerFollowsTheHemisphere) {
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(wktOf(4326).c_str()), VX_OK);
  double x = 3.0, y = 1.0;
  ASSERT_EQ(readout.toUtm(&x, &y), VX_OK);
  EXPECT_EQ(readout.getUtmZone(), 31);
  x = 4.0, y = 2.0;
  ASSERT_EQ(readout.toUtm(&x, &y), VX_OK);
  EXPECT_EQ(readout.getUtmZone(), 31);
  x = 4.0, y = -2.0;
  ASSERT_EQ(readout.toUtm(&x, &y), VX_OK);
  EXPECT_EQ(readout.getUtmZone(), -31);
  EXPECT_NEAR(y, 10000000.0 - 221104.0, 100.0);  // southern false northing
  // Zones past 60 are refused.
  EXPECT_EQ(readout.setUtmZone(61), VX_ERR_BAD_PARAM);
}

// On VX_ERR_SRS_TRANSFORM, neither toUtm nor toMgrs writes any of its outputs.
TEST(GeoReadout, FailedReprojectionIsReportedNotShown) {
  // Orthographic view of the globe: positions beyond the disc have no
  // geographic position.
  std::string wkt = vxgeotest::gdalsrsinfoWkt("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84 +units=m");
  ASSERT_FALSE(wkt.empty());
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(wkt.c_str()), VX_OK);
  double x = 7000000.0, y = 0.0;
  EXPECT_EQ(readout.toUtm(&x, &y), VX_ERR_SRS_TRANSFORM);
  EXPECT_EQ(x, 7000000.0);
  EXPECT_EQ(y, 0.0);
  double lat = 111, lon = 222;
  char text[kMgrsTextCapacity] = "untouched";
  EXPECT_EQ(readout.toMgrs(7000000.0, 0.0, &lat, &lon, text), VX_ERR_SRS_TRANSFORM);
  EXPECT_EQ(lat, 111);
  EXPECT_EQ(lon, 222);
  EXPECT_STREQ(text, "untouched");
  // A position on the disc still reads out.
  x = 0.0, y = 0.0;
  EXPECT_EQ(readout.toUtm(&x, &y), VX_OK);
  // The disc centre is at longitude 0, three degrees west of zone 31's central meridian, so the
  // easting falls far below 500000.
  EXPECT_NEAR(x, 166021.443, 1e-2);
}

// init fails with VX_ERR_SRS_PROJSO while the PROJSO option is empty, and with
// VX_ERR_SRS_TRANSFORMER for unparsable WKT. A readout that was never initialised refuses toUtm.
TEST(GeoReadout, InitNeedsConfigurationAndAReadableSystem) {
  {
    const std::string saved = CPLGetConfigOption("PROJSO", "");
    EXPECT_EQ(setProjSoOption(nullptr), VX_OK);
    VXGeoReadout readout;
    EXPECT_EQ(readout.init(wktOf(4326).c_str()), VX_ERR_SRS_PROJSO);
    EXPECT_EQ(setProjSoOption(saved.c_str()), VX_OK);
  }
  VXGeoReadout readout;
  EXPECT_EQ(readout.init("GEOGCS[nonsense"), VX_ERR_SRS_TRANSFORMER);
  double x = 0, y = 0;
  EXPECT_EQ(VXGeoReadout().toUtm(&x, &y), VX_ERR_NOT_INITIALIZED);
}

// Off a geographic image the positions run past the world's edges. A
// longitude past 180 is the same meridian as its -180..180 form, which the
// MGRS zone already follows; a latitude past a pole is no position at all.
TEST(GeoReadout, PositionsPastTheWorldsEdgesReadOutInRange) {
  if (!vxtest::haveProgram("GeoConvert")) GTEST_SKIP() << "GeoConvert missing";
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(wktOf(4326).c_str()), VX_OK);
  // Longitudes are wrapped by whole turns into -180..180, keeping both ends. 540.25 loses 360
  // twice to reach -179.75, while 180 and -180 stay as they are.
  struct Case {
    double x, y;
    double lon;  // in range
  } cases[] = {{304.745708, 23.406431, -55.254292},
               {-190.5, -12.0, 169.5},
               {540.25, 1.0, 180.25 - 360.0},
               {180.0, 10.0, 180.0},
               {-180.0, 10.0, -180.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x));
    double lat = 0, lon = 0;
    char text[kMgrsTextCapacity] = {};
    ASSERT_EQ(readout.toMgrs(k.x, k.y, &lat, &lon, text), VX_OK);
    EXPECT_NEAR(lon, k.lon, 1e-9);
    EXPECT_NEAR(lat, k.y, 1e-9);
    char input[64];
    std::snprintf(input, sizeof input, "%.10f %.10f", k.y, k.lon);
    EXPECT_EQ(std::string(text), run("echo '" + std::string(input) + "' | GeoConvert -m -p 0"));
  }
  // Latitudes past a pole fail in both calls and leave every output untouched.
  for (double y : {90.5, -95.0}) {
    SCOPED_TRACE(y);
    double lat = 111, lon = 222, x = 10.0, yy = y;
    char text[kMgrsTextCapacity] = "untouched";
    EXPECT_EQ(readout.toMgrs(10.0, y, &lat, &lon, text), VX_ERR_SRS_TRANSFORM);
    EXPECT_EQ(lat, 111);
    EXPECT_EQ(lon, 222);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(readout.toUtm(&x, &yy), VX_ERR_SRS_TRANSFORM);
    EXPECT_EQ(x, 10.0);
  }
}
