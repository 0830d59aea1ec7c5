/*
 * Checks that GCTP projection records become coordinate systems that GDAL and PROJ agree with.
 * Records are built by projection(), turned into WKT by toWkt() through gctpProjectionToWkt, and
 * parsed into OGR handles held by Srs. Each result is then checked by its attributes, or by
 * inverse-projecting sample points with cs2csInverse against a hand-written PROJ definition.
 * NeedsGdalData clears the process-wide GDAL_DATA option and restores it before it returns.
 */
#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/geo/VXGctpProjection.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "tests/foundation/geo/GeoTestEnv.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Degrees to radians (pi / 180). The records hold angles in radians, so -123 * kRad stands for the
// +lon_0=-123 of the matching PROJ string.
constexpr double kRad = 0.017453292519943295;

// Owns an OGR handle for the test's scope. h is null when the text does not parse, which the tests
// assert before using it.
struct Srs {
  explicit Srs(const std::string& wkt) : h(OSRNewSpatialReference(wkt.c_str())) {}
  ~Srs() {
    if (h) OSRDestroySpatialReference(h);
  }
  OGRSpatialReferenceH h;
};

// Runs gctpProjectionToWkt with only the projection and unit names filled in, expecting the given
// status. The returned string is released with std::free, and an empty string stands for no
// output.
std::string toWkt(const VXGctpProjection* p, const char* projectionName, const char* unitName,
                  VXStatus expected = VX_OK) {
  VXGctpMapInfo info;
  info.projectionName = projectionName;
  info.unitName = unitName;
  char* wkt = nullptr;
  EXPECT_EQ(gctpProjectionToWkt(p, info, &wkt), expected);
  std::string s = wkt ? wkt : "";
  std::free(wkt);
  return s;
}

// Geographic position of a projected position by cs2cs, from a source
// definition (WKT or PROJ string), on the given ellipsoid: the same one as
// the source's, so that no datum change enters.
bool cs2csInverse(const std::string& source, const std::string& ellipsoid, double x, double y, double* lon,
                  double* lat) {
  char input[128];
  std::snprintf(input, sizeof input, "%.6f %.6f", x, y);
  std::string out;
  // stderr is dropped, so a cs2cs error leaves out empty and the parse below fails instead of
  // reading an error message.
  vxtest::runCommand("echo '" + std::string(input) + "' | cs2cs -f %.12f '" + source + "' '+proj=longlat " +
                         ellipsoid + "' 2>/dev/null",
                     &out);
  std::istringstream in(out);
  return static_cast<bool>(in >> *lon >> *lat);
}

// Fills number, name, spheroid axes and zone; parameter slots past the given list keep their
// constructed values, and any values past the fifteenth are dropped.
VXGctpProjection projection(int32_t number, const char* name, std::vector<double> params, double a, double b,
                            const char* spheroid = "GRS 1980", int32_t zone = 0) {
  VXGctpProjection p;
  p.zone = zone;
  p.type = 0;
  p.number = number;
  p.name = name;
  for (size_t i = 0; i < params.size() && i < 15; ++i) p.parameters[i] = params[i];
  p.spheroid.name = spheroid;
  p.spheroid.semiMajorAxis = a;
  p.spheroid.semiMinorAxis = b;
  return p;
}

}  // namespace

// Each projection record, turned into WKT, positions points where cs2cs puts
// them with the equivalent PROJ definition: parameter order, units of angles
// and the record's own spheroid all show in the result.
TEST(GctpProjection, ProjectionsMatchCs2cs) {
  if (!vxtest::haveProgram("cs2cs")) GTEST_SKIP() << "cs2cs missing";
  const double grsA = 6378137.0, grsB = 6356752.314140356;
  const double clarkeA = 6378206.4, clarkeB = 6356583.8;
  // Each case pairs a record with its PROJ equivalent, and ellipsoid is the geographic target of
  // both inverse runs. The slots follow from the pairs: for transverse Mercator, slot 2 is the
  // scale, 4 the central meridian, 5 the latitude of origin, and 6 and 7 the false easting and
  // northing. For the conics, slots 2 and 3 are the standard parallels; for UTM, the sign of slot
  // 3 picks the hemisphere.
  struct Case {
    const char* what;
    VXGctpProjection p;
    const char* proj;
    const char* ellipsoid;
  } cases[] = {
      {"UTM north", projection(1, "UTM 11", {0, 0, 0, 0.5}, grsA, grsB, "GRS 1980", 11),
       "+proj=utm +zone=11 +ellps=GRS80", "+ellps=GRS80"},
      {"UTM south", projection(1, "UTM 11 S", {0, 0, 0, -0.5}, grsA, grsB, "GRS 1980", 11),
       "+proj=utm +zone=11 +south +ellps=GRS80", "+ellps=GRS80"},
      {"transverse Mercator on Clarke 1866",
       projection(9, "TM", {0, 0, 0.9996, 0, -123 * kRad, 10 * kRad, 500000, 100000}, clarkeA, clarkeB,
                  "Clarke 1866"),
       "+proj=tmerc +lat_0=10 +lon_0=-123 +k=0.9996 +x_0=500000 +y_0=100000 +a=6378206.4 +b=6356583.8",
       "+a=6378206.4 +b=6356583.8"},
      {"Lambert conformal conic",
       projection(4, "LCC", {0, 0, 33 * kRad, 45 * kRad, -96 * kRad, 23 * kRad, 1000, 2000}, grsA, grsB),
       "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=1000 +y_0=2000 +ellps=GRS80", "+ellps=GRS80"},
      {"Albers", projection(3, "Albers", {0, 0, 29.5 * kRad, 45.5 * kRad, -96 * kRad, 23 * kRad}, grsA, grsB),
       "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +ellps=GRS80", "+ellps=GRS80"},
      {"sinusoidal", projection(16, "Sinusoidal", {0, 0, 0, 0, 20 * kRad}, grsA, grsB),
       "+proj=sinu +lon_0=20 +ellps=GRS80", "+ellps=GRS80"},
      {"transverse Mercator on a sphere",
       projection(9, "Sphere TM", {0, 0, 1.0, 0, 15 * kRad, 0}, 6370997.0, 6370997.0, "Sphere"),
       "+proj=tmerc +lat_0=0 +lon_0=15 +k=1 +R=6370997", "+R=6370997"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wkt = toWkt(&c.p, c.p.name, "meters");
    ASSERT_FALSE(wkt.empty());
    Srs srs(wkt);
    ASSERT_NE(srs.h, nullptr);
    // The spheroid name must survive into the WKT, and the semi-major axis must be finite, before
    // any position is compared.
    EXPECT_TRUE(OSRIsProjected(srs.h));
    EXPECT_TRUE(std::isfinite(OSRGetSemiMajor(srs.h, nullptr)));
    EXPECT_STREQ(OSRGetAttrValue(srs.h, "SPHEROID", 0), c.p.spheroid.name);
    // One point lies 2 km east of the 500000 false easting, the other well west and south of it,
    // so positions both near and away from the central line are checked.
    for (const auto& xy : {std::pair{500000.0 + 2000, 4000000.0}, std::pair{200000.0, 1500000.0}}) {
      double lon = 0, lat = 0, expectLon = 0, expectLat = 0;
      // The generated WKT and the hand-written PROJ string go through the same cs2cs call, so any
      // difference comes from the WKT alone.
      ASSERT_TRUE(cs2csInverse(wkt, c.ellipsoid, xy.first, xy.second, &lon, &lat));
      ASSERT_TRUE(cs2csInverse(c.proj, c.ellipsoid, xy.first, xy.second, &expectLon, &expectLat));
      EXPECT_NEAR(lon, expectLon, 1e-9);
      EXPECT_NEAR(lat, expectLat, 1e-9);
    }
  }
}

// The map name becomes the PROJCS name, and the spheroid name 'WGS 84' names both the geographic
// system and the datum. The zone set on the record is the UTM zone GDAL reads back.
TEST(GctpProjection, UtmIsNamedAfterTheSpheroid) {
  auto p = projection(1, "UTM Zone 11", {0, 0, 0, 0.5}, 6378137.0, 6356752.314245, "WGS 84");
  p.zone = 11;
  Srs srs(toWkt(&p, "UTM Zone 11", "meters"));
  ASSERT_NE(srs.h, nullptr);
  EXPECT_STREQ(OSRGetAttrValue(srs.h, "PROJCS", 0), "UTM Zone 11");
  EXPECT_STREQ(OSRGetAttrValue(srs.h, "GEOGCS", 0), "WGS 84");
  EXPECT_STREQ(OSRGetAttrValue(srs.h, "DATUM", 0), "WGS 84");
  EXPECT_EQ(OSRGetUTMZone(srs.h, nullptr), 11);
}

// A positive code is found in a table, and a negative one is read as the zone itself by its
// magnitude. An unknown code or zero gives 0.
TEST(GctpProjection, StatePlaneZonesAndDatums) {
  EXPECT_EQ(gctpStatePlaneZone(3326), 403);
  EXPECT_EQ(gctpStatePlaneZone(-403), 403);
  EXPECT_EQ(gctpStatePlaneZone(9999), 0);
  EXPECT_EQ(gctpStatePlaneZone(6051), 5201);  // first of two rows wins
  EXPECT_EQ(gctpStatePlaneZone(0), 0);

  // The reference comes from gdalsrsinfo and is compared with OSRIsSame, so wording differences in
  // the WKT do not matter. Both the code and its negated zone must give it on GRS 1980 axes.
  Srs nad83Expected(vxgeotest::gdalsrsinfoWkt("EPSG:26943"));  // NAD83 / California zone 3
  for (int32_t zone : {3326, -403}) {
    auto p = projection(2, "State Plane", {}, 6378137.0, 6356752.314140356);
    p.zone = zone;
    Srs srs(toWkt(&p, "State Plane", "meters"));
    ASSERT_NE(srs.h, nullptr);
    EXPECT_TRUE(OSRIsSame(srs.h, nad83Expected.h)) << zone;
  }
  // The same zone on Clarke 1866 axes gives a datum whose name contains 1927, so the spheroid
  // decides the datum.
  auto p = projection(2, "State Plane", {}, 6378206.4, 6356583.8, "Clarke 1866");
  p.zone = 3326;
  Srs nad27(toWkt(&p, "State Plane", "meters"));
  ASSERT_NE(nad27.h, nullptr);
  EXPECT_NE(std::string(OSRGetAttrValue(nad27.h, "DATUM", 0)).find("1927"), std::string::npos);
}

// Without a projection record, the map information alone makes a LOCAL_CS named after the
// projection name, in the named unit with factor 1.
TEST(GctpProjection, LocalSystemsAndUnits) {
  // Map information alone.
  Srs local(toWkt(nullptr, "UTM Zone 11", "meters"));
  ASSERT_NE(local.h, nullptr);
  EXPECT_TRUE(OSRIsLocal(local.h));
  EXPECT_STREQ(OSRGetAttrValue(local.h, "LOCAL_CS", 0), "UTM Zone 11");
  char* unit = nullptr;
  EXPECT_EQ(OSRGetLinearUnits(local.h, &unit), 1.0);
  EXPECT_STREQ(unit, "meters");

  // Known unit names map to a metre factor. An unknown name is rejected here, yet it is still
  // named in the WKT with a factor of 1.
  double factor = 0;
  EXPECT_TRUE(gctpUnitFactor("Feet", &factor));
  EXPECT_EQ(factor, 0.3048006096012192);
  EXPECT_FALSE(gctpUnitFactor("furlongs", &factor));
  Srs furlongs(toWkt(nullptr, "Somewhere", "furlongs"));
  EXPECT_EQ(OSRGetLinearUnits(furlongs.h, &unit), 1.0);
  EXPECT_STREQ(unit, "furlongs");
  Srs feet(toWkt(nullptr, "Somewhere", "Feet"));
  EXPECT_DOUBLE_EQ(OSRGetLinearUnits(feet.h, &unit), 0.3048006096012192);

  // General vertical (15) and unknown numbers are local, named after the projection.
  for (int32_t number : {15, 25}) {
    auto p = projection(number, "Vertical view", {}, 0, 0);
    Srs srs(toWkt(&p, "Vertical view", "meters"));
    ASSERT_NE(srs.h, nullptr);
    EXPECT_TRUE(OSRIsLocal(srs.h));
    EXPECT_STREQ(OSRGetAttrValue(srs.h, "LOCAL_CS", 0), "Vertical view");
  }
  // Hotine without its parameter: a projected system without a method.
  auto hotine = projection(20, "Hotine", {}, 0, 0);
  // With no parameters, the call still succeeds, giving a projected system whose PROJECTION node
  // is absent or unnamed.
  Srs h(toWkt(&hotine, "Hotine", "meters"));
  ASSERT_NE(h.h, nullptr);
  EXPECT_TRUE(OSRIsProjected(h.h));
  const char* method = OSRGetAttrValue(h.h, "PROJECTION", 0);
  EXPECT_TRUE(!method || std::string(method) == "unnamed");
  // Geographic records make a geographic system on their spheroid.
  auto geographic = projection(0, "Geographic", {}, 6378206.4, 6356583.8, "Clarke 1866");
  Srs g(toWkt(&geographic, "Geographic", "degrees"));
  ASSERT_NE(g.h, nullptr);
  EXPECT_TRUE(OSRIsGeographic(g.h));
  EXPECT_EQ(OSRGetSemiMajor(g.h, nullptr), 6378206.4);
  // Nothing to make a system from.
  EXPECT_EQ(toWkt(nullptr, nullptr, nullptr, VX_OK).find("LOCAL_CS"), 0u);
}

// hasGctpMetadata turns true once the first two ASCII records are in, before any numeric record
// exists. The full set must give a UTM zone 33 definition that cs2cs inverts to the plain PROJ
// result within 1e-8 degrees.
TEST(GctpProjection, ReadsTheMetadataRecords) {
  VXIMetadataDatabase db;
  EXPECT_FALSE(hasGctpMetadata(&db));
  const char* name = "UTM Zone 33";
  const char* units = "meters";
  const char* type = "Internal";
  const char* spheroid = "WGS 84";
  EXPECT_EQ(db.add(VXIMetadataRecord(403, VXI_MD_ASCII, &name)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(401, VXI_MD_ASCII, &units)), VX_OK);
  EXPECT_TRUE(hasGctpMetadata(&db));
  EXPECT_EQ(db.add(VXIMetadataRecord(404, VXI_MD_ASCII, &type)), VX_OK);
  const uint16_t number = 1;
  const int32_t zone = 33;
  EXPECT_EQ(db.add(VXIMetadataRecord(416, VXI_MD_UINT16, &number)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(417, VXI_MD_SINT32, &zone)), VX_OK);
  double params[16] = {};
  params[3] = 0.5;
  params[15] = 99;  // beyond the fifteen GCTP parameters: ignored
  EXPECT_EQ(db.add(VXIMetadataRecord(405, VXI_MD_FLOAT64, params, 16)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(406, VXI_MD_ASCII, &spheroid)), VX_OK);
  const double a = 6378137.0, b = 6356752.314245, e2 = 0.00669438, r = 0;
  EXPECT_EQ(db.add(VXIMetadataRecord(408, VXI_MD_FLOAT64, &a)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(409, VXI_MD_FLOAT64, &b)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(410, VXI_MD_FLOAT64, &e2)), VX_OK);
  EXPECT_EQ(db.add(VXIMetadataRecord(411, VXI_MD_FLOAT64, &r)), VX_OK);

  char* wkt = nullptr;
  ASSERT_EQ(wktFromGctpMetadata(&db, &wkt), VX_OK);
  const std::string text = wkt;
  std::free(wkt);
  Srs srs(text);
  EXPECT_EQ(OSRGetUTMZone(srs.h, nullptr), 33);
  double lon = 0, lat = 0, expectLon = 0, expectLat = 0;
  ASSERT_TRUE(cs2csInverse(text, "+ellps=WGS84", 450000, 5000000, &lon, &lat));
  ASSERT_TRUE(cs2csInverse("+proj=utm +zone=33 +ellps=WGS84", "+ellps=WGS84", 450000, 5000000, &expectLon,
                           &expectLat));
  EXPECT_NEAR(lon, expectLon, 1e-8);
  EXPECT_NEAR(lat, expectLat, 1e-8);
}

// With the option cleared, a UTM record reports VX_ERR_SRS_GDAL_DATA. The saved value is put back
// afterwards so later tests in the process still find the support files.
TEST(GctpProjection, NeedsGdalData) {
  const std::string saved = CPLGetConfigOption("GDAL_DATA", "");
  EXPECT_EQ(setGdalDataOption(nullptr), VX_OK);
  auto p = projection(1, "UTM", {}, 0, 0);
  toWkt(&p, "UTM", "meters", VX_ERR_SRS_GDAL_DATA);
  EXPECT_EQ(setGdalDataOption(saved.c_str()), VX_OK);
}
