#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "platform/ui/VXWinRegistry.h"
#include "plugin/ui/MeasureReadout.h"
#include "plugin/ui/PluginSettings.h"
#include "plugin/ui/WinController.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/plugin/TestController.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"
#include "tests/support/viewer/FakeControl.h"
// Last: GDAL's headers define TRUE and FALSE as macros.
#include <cpl_conv.h>

using namespace Vantrel;

namespace {

const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]]";

// GDAL and PROJ set up as the plug-in does it, from its install folder.
bool geoConfigured() {
  static const bool ok = [] {
    win::VXWinRegistry::useMemory();
    if (vxtest::installPluginFolder().empty()) return false;
    WinController controller;
    const bool configured = controller.lastStatus() == VX_OK;
    win::VXWinRegistry::useMemory();
    return configured;
  }();
  return ok;
}

// Runs a GeographicLib or PROJ tool over one line of input.
std::string tool(const std::string& command, const std::string& input) {
  std::string out;
  EXPECT_EQ(vxtest::runCommand("echo '" + input + "' | " + command, &out), 0) << command;
  return out;
}

// WGS 84 latitude and longitude of a projected position, by PROJ's cs2cs.
std::pair<double, double> latLonOf(int epsg, double x, double y) {
  char in[96];
  std::snprintf(in, sizeof in, "%.6f %.6f", x, y);
  double lat = 0, lon = 0;
  const std::string out = tool("cs2cs -f %.12f EPSG:" + std::to_string(epsg) + " EPSG:4326", in);
  EXPECT_EQ(std::sscanf(out.c_str(), "%lf %lf", &lat, &lon), 2) << out;
  return {lat, lon};
}

// GeodSolve's WGS 84 distance in metres between two latitude/longitude pairs.
double geodesicMetres(std::pair<double, double> a, std::pair<double, double> b) {
  char in[160];
  std::snprintf(in, sizeof in, "%.12f %.12f %.12f %.12f", a.first, a.second, b.first, b.second);
  double az1 = 0, az2 = 0, s12 = -1;
  const std::string out = tool("GeodSolve -i -p 6", in);
  EXPECT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf", &az1, &az2, &s12), 3) << out;
  return s12;
}

struct Dms {
  int d = 0, m = 0;
  double s = 0;
  char hemisphere = 0;
};
// "47-37'13.49"N" (ours) or "47d37'13.49"N" (GeoConvert).
Dms parseDms(const std::string& text) {
  Dms r;
  char sep = 0;
  std::sscanf(text.c_str(), "%d%c%d'%lf\"%c", &r.d, &sep, &r.m, &r.s, &r.hemisphere);
  return r;
}

TEST(MeasureReadout, LatitudeLongitudeTexts) {
  struct Case {
    double lat, lon;
    const char* text;
  } cases[] = {
      {47.620414, -122.349003, "Lat/Long 47-37'13.49\"N 122-20'56.41\"W"},
      {0.0, 0.0, "Lat/Long 0-0'0.00\"S 0-0'0.00\"W"},  // exactly 0 is south and west
      // 59.9999 seconds round to the next minute, and on into the degree.
      {10.99999999, 20.5 - 1e-9, "Lat/Long 11-0'0.00\"N 20-30'0.00\"E"},
      {-33.8568, 151.2153, "Lat/Long 33-51'24.48\"S 151-12'55.08\"E"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLatLon(c.lat, c.lon, '-'), c.text);
  EXPECT_EQ(formatLatLon(1.5, 2.25, static_cast<char>(0xB0)),
            "Lat/Long 1\xB0"
            "30'0.00\"N 2\xB0"
            "15'0.00\"E");
}

TEST(MeasureReadout, DegreeCharacterFollowsTheLocaleName) {
  const char* saved = std::getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "English_United States.1252", 1);
  EXPECT_EQ(degreeCharacter(), static_cast<char>(0xB0));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(degreeCharacter(), '-');
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// GeoConvert's degrees, minutes and seconds to a hundredth, and its MGRS at
// 1 m, against the read-out's, over points spread across the globe.
TEST(MeasureReadout, LatLongAndMgrsAgreeWithGeoConvert) {
  if (!vxtest::haveProgram("GeoConvert")) GTEST_SKIP() << "needs GeographicLib's GeoConvert";
  ASSERT_TRUE(geoConfigured());
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(kWgs84), VX_OK);
  const double points[][2] = {{-122.349003, 47.620414}, {151.2153, -33.8568},  {2.2945, 48.8584},
                              {-0.0001234, 51.4779},    {18.4241, -33.9249},   {-70.6693, -33.4489},
                              {139.7454, 35.6586},      {5.9999999, 0.0000001}};
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]));
    double lat = 0, lon = 0;
    char mgrs[kMgrsTextCapacity] = {};
    ASSERT_EQ(readout.toMgrs(p[0], p[1], &lat, &lon, mgrs), VX_OK);
    char input[64];
    std::snprintf(input, sizeof input, "%.10f %.10f", p[1], p[0]);
    std::string want = tool("GeoConvert -m -p 0", input);
    want.erase(want.find_last_not_of("\n") + 1);
    EXPECT_EQ(mgrs, want);

    std::istringstream dms(tool("GeoConvert -d -p 1", input));
    std::string wantLat, wantLon;
    dms >> wantLat >> wantLon;
    const std::string text = formatLatLon(lat, lon, '-');
    std::istringstream ours(text.substr(std::string("Lat/Long ").size()));
    std::string gotLat, gotLon;
    ours >> gotLat >> gotLon;
    for (auto [got, expected] : {std::pair{gotLat, wantLat}, std::pair{gotLon, wantLon}}) {
      const Dms a = parseDms(got), b = parseDms(expected);
      EXPECT_EQ(a.d, b.d) << got << " " << expected;
      EXPECT_EQ(a.m, b.m) << got << " " << expected;
      EXPECT_NEAR(a.s, b.s, 1e-9) << got << " " << expected;
      EXPECT_EQ(a.hemisphere, b.hemisphere) << got << " " << expected;
    }
  }
}

// A polyline on a geographic image, within a zone, across zones and across
// the equator, is the sum of GeodSolve's WGS 84 geodesics.
TEST(MeasureReadout, GeographicLengthsAgreeWithGeodSolve) {
  if (!vxtest::haveProgram("GeodSolve")) GTEST_SKIP() << "needs GeographicLib's GeodSolve";
  ASSERT_TRUE(geoConfigured());
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(kWgs84), VX_OK);
  const std::vector<VXIGeoPoint> line = {
      {-122.40, 47.60}, {-122.10, 47.70}, {-121.5, 47.2},   // zone 10
      {-119.2, 46.9},                                       // zone 11
      {-118.8, 46.1},   {-118.9, -0.5},   {-118.7, -1.0}};  // 11, then 11 south
  double want = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    const VXIGeoPoint& a = line[i - 1];
    const VXIGeoPoint& b = line[i];
    char in[128];
    std::snprintf(in, sizeof in, "%.10f %.10f %.10f %.10f", a.y, a.x, b.y, b.x);
    double az1 = 0, az2 = 0, s12 = 0;
    std::sscanf(tool("GeodSolve -i -p 6", in).c_str(), "%lf %lf %lf", &az1, &az2, &s12);
    want += s12;
  }
  EXPECT_NEAR(geoLength(readout, line), want, 1e-3);
  // Across a zone edge the length is that of the short step, not of the
  // eastings of two zones.
  const std::vector<VXIGeoPoint> acrossEdge = {{-120.001, 47.0}, {-119.999, 47.0}};
  const double across = geoLength(readout, acrossEdge);
  EXPECT_GT(across, 100.0);
  EXPECT_LT(across, 200.0);
  // A point with no geographic position (past the pole) leaves no length.
  EXPECT_EQ(geoLength(readout, {{10.0, 80.0}, {10.0, 91.0}}), -1.0);
}

// A synthetic stage in UTM zone 10 north (10 m pixels): the MGRS text of a
// move is GeoConvert's for the position, native positions are metres, and
// a native-unit polyline shown in miles is the sum of GeodSolve's
// geodesics times the metres-to-miles factor.
TEST(MeasureReadout, ProjectedStageReadsOutLikeGeoConvert) {
  if (!vxtest::haveProgram("GeoConvert") || !vxtest::haveProgram("cs2cs") ||
      !vxtest::haveProgram("GeodSolve"))
    GTEST_SKIP() << "needs GeographicLib's GeoConvert and GeodSolve and PROJ's cs2cs";
  ASSERT_TRUE(geoConfigured());
  win::VXWinRegistry::useMemory();
  const int32_t display = kUnitMiles, geo = kUnitNative;
  const bool on = true, off = false;
  ASSERT_EQ(WriteMeasurePrefs(&display, &geo, &off, &on, &on, &on), VX_OK);
  const char* utm10 =
      "PROJCS[\"WGS 84 / UTM zone 10N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
      "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
      "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-123],"
      "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0]"
      ","
      "UNIT[\"metre\",1]]";
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 1000;
  cfg.height = 1000;
  cfg.geoCoord = VXIGeoCoord(500000.0, 5300000.0, 10.0, -10.0, 0.0, 0.0, utm10);
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  vxtest::TestController c;
  ASSERT_EQ(c.show(new vxtest::FakeControl(200, 100), reader.get()), VX_OK);
  ASSERT_TRUE(c.overlay()->hasReadout());
  EXPECT_FALSE(c.overlay()->isGeographic());
  const double centre[2] = {0.5, 0.5};
  c.viewer()->setCenterAndMagnification(centre, 1.0);

  constexpr uint32_t kCtrlLeft = (1u << 31) | 1u;
  for (VXIIntPoint p : {VXIIntPoint{10, 10}, VXIIntPoint{40, 50}, VXIIntPoint{190, 90}})
    (void)c.overlay()->onMouseDown(p, kCtrlLeft);
  ASSERT_EQ(c.overlay()->points().size(), 3u);
  (void)c.overlay()->onMouseMove(VXIIntPoint{77, 33}, 0);
  ASSERT_FALSE(c.readouts.empty());
  const vxtest::Readout& r = c.readouts.back();
  const VXIGeoPoint here = c.viewer()->controlToGeo(VXIIntPoint{77, 33});
  char input[64];
  std::snprintf(input, sizeof input, "10N %.6f %.6f", here.x, here.y);
  std::string want = tool("GeoConvert -m -p 0", input);
  want.erase(want.find_last_not_of("\n") + 1);
  EXPECT_EQ(r.mgrs, "MGRS " + want);
  EXPECT_EQ(r.latLon, "");  // lat/long is switched off
  ASSERT_TRUE(r.hasNative && r.hasPixel);
  EXPECT_EQ(r.native[0], here.x);
  EXPECT_EQ(r.native[1], here.y);
  double metres = 0;
  const auto& pts = c.overlay()->points();
  for (size_t i = 1; i < pts.size(); ++i)
    metres +=
        geodesicMetres(latLonOf(32610, pts[i - 1].x, pts[i - 1].y), latLonOf(32610, pts[i].x, pts[i].y));
  EXPECT_NEAR(r.length, 0.0006214 * metres, 1e-9);
  EXPECT_EQ(r.unitKind, kUnitMiles);
}

TEST(MeasureReadout, UnitChoices) {
  // With a readout the geo length is the ellipsoid's metres; without one
  // the plane sum in the image's geo units.
  struct Case {
    const char* what;
    bool points;
    int32_t display, geo;
    bool readout;
    double linear, geoLen, pixLen;
    double length;
    int32_t kind;
  } cases[] = {
      {"no points", false, 3, 3, true, 1, 5, 5, -1.0, 3},
      {"metres shown in miles", true, 4, 3, false, 0, 1000, 0, 0.6214, 4},
      {"metres shown natively", true, 5, 3, false, 0, 1000, 0, 1000.0, 3},
      {"native without readout", true, 3, 5, false, 0, 1000, 250, 250.0, 1},
      {"pixels whatever the units", true, 1, 3, true, 1, 1000, 42, 42.0, 1},
      {"geographic in km", true, 2, 3, true, 0, 1500, 0, 1.5, 2},
      {"geographic natively", true, 5, 1, true, 0, 1500, 0, 1500.0, 3},
      {"feet system natively", true, 5, 5, true, 0.3048, 30.48, 0, 100.0, 5},
      {"feet system in metres", true, 3, 5, true, 0.3048, 30.48, 0, 30.48, 3},
      {"metre system, units undeclared", true, 2, 1, true, 1, 100000, 0, 100.0, 2},
      {"metre system, undeclared, natively", true, 5, 1, true, 1, 2500, 0, 2500.0, 5},
      {"declared units give way to the system's", true, 4, 0, true, 1, 1609.344, 0, 1.0000463616, 4},
      {"feet to kilometres", true, 2, 0, false, 0, 1000, 0, 0.3048, 2},
      {"geo length failed", true, 3, 3, true, 0, -1, 0, -1.0, 3},
      {"one point", true, 3, 3, false, 0, 0, 0, 0.0, 3},
      // Nothing tells the unit of the positions: the length is in pixels.
      {"undeclared units, nothing known", true, 2, 1, false, 0, 1000, 250, 250.0, 1},
  };
  for (const auto& c : cases) {
    const MeasuredLength r =
        chooseMeasuredLength(c.points, c.display, c.geo, c.readout, c.linear, c.geoLen, c.pixLen);
    EXPECT_NEAR(r.length, c.length, 1e-7) << c.what;
    EXPECT_EQ(r.unitKind, c.kind) << c.what;
  }
  EXPECT_TRUE(measuresInPixels(kUnitKilometres, kUnitPixels, false, UnreadReference::kNone));
  EXPECT_FALSE(measuresInPixels(kUnitKilometres, kUnitPixels, true, UnreadReference::kNone));
  // The table as given, not reciprocal: miles to km 1.609, km to miles 0.622.
  EXPECT_EQ(unitFactor(kUnitMiles, kUnitKilometres), 1.609);
  EXPECT_EQ(unitFactor(kUnitKilometres, kUnitMiles), 0.622);
  EXPECT_EQ(unitFactor(kUnitFeet, kUnitMiles), 0.0001894);
  EXPECT_EQ(unitFactor(kUnitMetres, kUnitFeet), 3.281);
}

}  // namespace

namespace {

// Restores a GDAL option when it goes.
class SavedOption {
 public:
  explicit SavedOption(const char* name) : m_name(name), m_value(CPLGetConfigOption(name, "")) {}
  ~SavedOption() { CPLSetConfigOption(m_name, m_value.empty() ? nullptr : m_value.c_str()); }

 private:
  const char* m_name;
  std::string m_value;
};

}  // namespace

// A geographic image whose readout cannot be made (PROJ's library not
// configured) measures Lisbon to Moscow in degrees named as such, never in
// the kilometres chosen; a reference that cannot be read at all has no unit
// name either, and the length is in pixels.
TEST(MeasureReadout, GeographicLengthWithoutReadoutKeepsTheImagesOwnUnit) {
  ASSERT_TRUE(geoConfigured());
  win::VXWinRegistry::useMemory();
  const int32_t display = kUnitKilometres, geo = kUnitMetres;
  const bool on = true;
  ASSERT_EQ(WriteMeasurePrefs(&display, &geo, &on, &on, &on, &on), VX_OK);
  struct Case {
    const char* wkt;
    int32_t kind;
  } cases[] = {{kWgs84, kUnitNative}, {"GEOGCS[\"broken", kUnitPixels}};
  for (const auto& k : cases) {
    vxtest::SyntheticImageReader::Config cfg;
    cfg.width = 600;
    cfg.height = 300;
    cfg.geoCoord = VXIGeoCoord(-10.0, 60.0, 0.1, -0.1, 0.0, 0.0, k.wkt);  // 10 W to 50 E, 60 N to 30 N
    auto reader = vxtest::SyntheticImageReader::createRef(cfg);
    SavedOption projSo("PROJSO");
    CPLSetConfigOption("PROJSO", nullptr);
    vxtest::TestController c;
    ASSERT_EQ(c.show(new vxtest::FakeControl(600, 300), reader.get()), VX_OK);
    ASSERT_FALSE(c.overlay()->hasReadout()) << k.wkt;
    const double centre[2] = {0.5, 0.5};
    c.viewer()->setCenterAndMagnification(centre, 1.0);
    constexpr uint32_t kCtrlLeft = (1u << 31) | 1u;
    // Lisbon (9.14 W, 38.72 N) and Moscow (37.62 E, 55.75 N), to the pixel.
    const VXIIntPoint lisbon{9, 213}, moscow{476, 42};
    (void)c.overlay()->onMouseDown(lisbon, kCtrlLeft);
    (void)c.overlay()->onMouseDown(moscow, kCtrlLeft);
    (void)c.overlay()->onMouseMove(VXIIntPoint{300, 150}, 0);
    ASSERT_FALSE(c.readouts.empty());
    const vxtest::Readout& r = c.readouts.back();
    EXPECT_EQ(r.unitKind, k.kind) << k.wkt;
    EXPECT_EQ(r.latLon, "");
    EXPECT_EQ(r.mgrs, "");
    const auto& pts = c.overlay()->points();
    ASSERT_EQ(pts.size(), 2u);
    if (k.kind == kUnitNative) {
      EXPECT_NEAR(r.length, std::hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y), 1e-9);
      EXPECT_NEAR(r.length, 49.8, 0.2);  // degrees in the plane
    } else {
      EXPECT_NEAR(r.length, std::hypot(476.0 - 9.0, 42.0 - 213.0), 1.5);
    }
  }
}

TEST(MeasureReadout, UnreadReferenceChoices) {
  using U = UnreadReference;
  struct Case {
    const char* what;
    int32_t display, geo;
    U unread;
    double length;
    int32_t kind;
  } cases[] = {
      {"named unit, km chosen", kUnitKilometres, kUnitMetres, U::kNamedUnit, 49.4, kUnitNative},
      {"named unit, native chosen", kUnitNative, kUnitNative, U::kNamedUnit, 49.4, kUnitNative},
      {"unnamed unit", kUnitMiles, kUnitMetres, U::kUnnamedUnit, 500.0, kUnitPixels},
      {"pixels chosen", kUnitPixels, kUnitMetres, U::kNamedUnit, 500.0, kUnitPixels},
  };
  for (const auto& c : cases) {
    const bool pixels = measuresInPixels(c.display, c.geo, false, c.unread);
    EXPECT_EQ(pixels, c.kind == kUnitPixels) << c.what;
    const MeasuredLength r = chooseMeasuredLength(true, c.display, c.geo, false, 0.0, pixels ? -1.0 : 49.4,
                                                  pixels ? 500.0 : -1.0, c.unread);
    EXPECT_EQ(r.length, c.length) << c.what;
    EXPECT_EQ(r.unitKind, c.kind) << c.what;
  }
}

namespace {

constexpr uint32_t kCtrlLeft = (1u << 31) | 1u;
constexpr double kWebMercatorRadius = 6378137.0;  // EPSG:3857's sphere

// EPSG:3857's position of a longitude and latitude in degrees.
VXIGeoPoint mercator(double lon, double lat) {
  const double rad = 0.017453292519943295;
  return VXIGeoPoint{kWebMercatorRadius * lon * rad,
                     kWebMercatorRadius * std::log(std::tan(0.25 * 3.141592653589793 + 0.5 * lat * rad))};
}

std::string wktOfEpsg(int code) {
  char* wkt = nullptr;
  EXPECT_EQ(wktFromEpsgCode(code, &wkt), VX_OK) << code;
  std::string s = wkt ? wkt : "";
  std::free(wkt);
  return s;
}

// A stage of the given system whose pixel (0, 0) has its corner at (west,
// north), shown at magnification 1 in a control as large as the image, so
// that control points are image pixels.
struct ShownStage {
  ShownStage(const std::string& wkt, double west, double north, double pixel, uint32_t w, uint32_t h) {
    vxtest::SyntheticImageReader::Config cfg;
    cfg.width = w;
    cfg.height = h;
    cfg.maxMagnification = 4.0;
    cfg.geoCoord = VXIGeoCoord(west, north, pixel, -pixel, 0.0, 0.0, wkt.c_str());
    reader = vxtest::SyntheticImageReader::createRef(cfg);
    shown = c.show(new vxtest::FakeControl(static_cast<int>(w), static_cast<int>(h)), reader.get());
    const double centre[2] = {0.5, 0.5};
    c.viewer()->setCenterAndMagnification(centre, 1.0);
  }
  // Measures from a to b (control points) and moves; the read-out of the move.
  vxtest::Readout measure(VXIIntPoint a, VXIIntPoint b) {
    c.overlay()->clearPoints();
    (void)c.overlay()->onMouseDown(a, kCtrlLeft);
    (void)c.overlay()->onMouseDown(b, kCtrlLeft);
    (void)c.overlay()->onMouseMove(VXIIntPoint{1, 1}, 0);
    return c.readouts.empty() ? vxtest::Readout{} : c.readouts.back();
  }
  VXICountedRef<vxtest::SyntheticImageReader> reader;
  vxtest::TestController c;
  VXStatus shown = VX_ERR_FAILURE;
};

}  // namespace

// Lengths on projected images are geodesics on the WGS 84 ellipsoid between
// the points, as GeodSolve gives them: a Web Mercator plane is a third too
// long at 40 degrees north, and a length whose geo units were never declared
// (the default "image pixels") is still converted from the system's metres
// or feet rather than labelled with the chosen unit.
TEST(MeasureReadout, ProjectedLengthsAreGeodesicsInTheChosenUnit) {
  if (!vxtest::haveProgram("cs2cs") || !vxtest::haveProgram("GeodSolve"))
    GTEST_SKIP() << "needs PROJ's cs2cs and GeographicLib's GeodSolve";
  ASSERT_TRUE(geoConfigured());
  struct City {
    const char* name;
    double lon, lat;
  };
  const City denver{"Denver", -104.9903, 39.7392}, chicago{"Chicago", -87.6298, 41.8781},
      seattle{"Seattle", -122.3321, 47.6062}, miami{"Miami", -80.1918, 25.7617},
      boston{"Boston", -71.0589, 42.3601}, strasbourg{"Strasbourg", 7.7521, 48.5734},
      stuttgart{"Stuttgart", 9.1829, 48.7758}, bailey{"Bailey", -105.4747, 39.4055},
      greeley{"Greeley", -104.7091, 40.4233};
  constexpr double kFeetPerMetre = 1.0 / 0.3048006096012192;  // US survey feet
  struct Case {
    int epsg;
    double west, north, pixel;
    City a, b;
    int32_t display;
    double factor;  // metres to the chosen unit
    int32_t kind;
  } cases[] = {
      // Web Mercator over the United States, 10 km pixels.
      {3857, -14000000.0, 6500000.0, 10000.0, denver, chicago, kUnitMiles, 0.0006214, kUnitMiles},
      {3857, -14000000.0, 6500000.0, 10000.0, seattle, miami, kUnitKilometres, 0.001, kUnitKilometres},
      {3857, -14000000.0, 6500000.0, 10000.0, denver, boston, kUnitNative, 1.0, kUnitNative},
      // UTM 32N (metres) and Colorado Central (US survey feet), 250 m and
      // 1000 ft pixels, with the geo units left at their default.
      {32632, 300000.0, 5500000.0, 250.0, strasbourg, stuttgart, kUnitKilometres, 0.001, kUnitKilometres},
      {2232, 2900000.0, 2000000.0, 1000.0, bailey, greeley, kUnitNative, kFeetPerMetre, kUnitNative},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.epsg) + " " + k.a.name + " " + k.b.name);
    win::VXWinRegistry::useMemory();
    const bool on = true;
    ASSERT_EQ(WriteMeasurePrefs(&k.display, nullptr, &on, &on, &on, &on), VX_OK);
    const std::string wkt = wktOfEpsg(k.epsg);
    ShownStage s(wkt, k.west, k.north, k.pixel, 1000, 500);
    ASSERT_EQ(s.shown, VX_OK);
    ASSERT_TRUE(s.c.overlay()->hasReadout());
    EXPECT_EQ(s.c.overlay()->geoUnits(), kUnitPixels);  // never declared
    auto controlPoint = [&](const City& city) {
      VXIGeoPoint p = k.epsg == 3857 ? mercator(city.lon, city.lat) : VXIGeoPoint{};
      if (k.epsg != 3857) {
        char in[96];
        std::snprintf(in, sizeof in, "%.10f %.10f", city.lat, city.lon);
        std::sscanf(tool("cs2cs -f %.6f EPSG:4326 EPSG:" + std::to_string(k.epsg), in).c_str(), "%lf %lf",
                    &p.x, &p.y);
      }
      return VXIIntPoint{static_cast<int32_t>((p.x - k.west) / k.pixel),
                         static_cast<int32_t>((k.north - p.y) / k.pixel)};
    };
    const VXIIntPoint a = controlPoint(k.a), b = controlPoint(k.b);
    ASSERT_TRUE(a.x > 0 && a.x < 1000 && a.y > 0 && a.y < 500 && b.x > 0 && b.x < 1000 && b.y > 0 &&
                b.y < 500);
    const vxtest::Readout r = s.measure(a, b);
    const auto& pts = s.c.overlay()->points();
    ASSERT_EQ(pts.size(), 2u);
    const double metres =
        geodesicMetres(latLonOf(k.epsg, pts[0].x, pts[0].y), latLonOf(k.epsg, pts[1].x, pts[1].y));
    EXPECT_EQ(r.unitKind, k.kind);
    EXPECT_NEAR(r.length, k.factor * metres, 1e-6 * k.factor * metres);
  }
}

// A segment is measured the way round it is drawn. Across a world image,
// from 175.75 W to 175.75 E near the equator, the line runs 351.5 degrees
// east, not 8.5 west over the date line: its length is the sum of
// GeodSolve's geodesics over the four equal pieces along the drawn line
// (each at most a quarter turn), and within 0.1 % of the parallel it
// follows. On an image that itself runs across the date line, a segment
// from 175 E to 175 W is drawn the short way and is that one geodesic.
TEST(MeasureReadout, SegmentsAreMeasuredTheWayRoundTheyAreDrawn) {
  if (!vxtest::haveProgram("cs2cs") || !vxtest::haveProgram("GeodSolve"))
    GTEST_SKIP() << "needs PROJ's cs2cs and GeographicLib's GeodSolve";
  ASSERT_TRUE(geoConfigured());
  win::VXWinRegistry::useMemory();
  const int32_t km = kUnitKilometres;
  ASSERT_EQ(WriteMeasurePrefs(&km, nullptr, nullptr, nullptr, nullptr, nullptr), VX_OK);
  const double worldX = 2.0 * 3.141592653589793 * kWebMercatorRadius;
  struct Case {
    const char* what;
    int epsg;
    double west, north, pixel;
    uint32_t w, h;
    double lonA, lonB, lat;  // degrees; the image's x runs on past 180
    int pieces;
  } cases[] = {
      {"geographic world", 4326, -180.0, 90.0, 0.25, 1440, 720, -175.75, 175.75, 2.75, 4},
      {"Web Mercator world", 3857, -0.5 * worldX, 0.5 * worldX, worldX / 1440, 1440, 1440, -175.75, 175.75,
       2.8, 4},
      {"geographic, 170 E to 190 E", 4326, 170.0, 0.0, 0.1, 200, 200, 175.0, 185.0, -17.0, 1},
      {"Web Mercator, 170 E to 190 E", 3857, mercator(170.0, 0.0).x, -1500000.0, 1000.0, 2300, 1000, 175.0,
       185.0, -17.0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ShownStage s(wktOfEpsg(k.epsg), k.west, k.north, k.pixel, k.w, k.h);
    ASSERT_EQ(s.shown, VX_OK);
    ASSERT_TRUE(s.c.overlay()->hasReadout());
    auto controlPoint = [&](double lon) {
      const VXIGeoPoint p = k.epsg == 3857 ? mercator(lon, k.lat) : VXIGeoPoint{lon, k.lat};
      return VXIIntPoint{static_cast<int32_t>(std::lround((p.x - k.west) / k.pixel)),
                         static_cast<int32_t>(std::lround((k.north - p.y) / k.pixel))};
    };
    const vxtest::Readout r = s.measure(controlPoint(k.lonA), controlPoint(k.lonB));
    const auto& pts = s.c.overlay()->points();
    ASSERT_EQ(pts.size(), 2u);
    auto latLonAt = [&](double t) {
      const double x = pts[0].x + t * (pts[1].x - pts[0].x), y = pts[0].y + t * (pts[1].y - pts[0].y);
      return k.epsg == 4326 ? std::pair{y, x} : latLonOf(k.epsg, x, y);
    };
    double metres = 0;
    for (int j = 0; j < k.pieces; ++j)
      metres += geodesicMetres(latLonAt(static_cast<double>(j) / k.pieces),
                               latLonAt(static_cast<double>(j + 1) / k.pieces));
    EXPECT_EQ(r.unitKind, kUnitKilometres);
    EXPECT_NEAR(r.length, 0.001 * metres, 1e-6);
    if (k.pieces > 1) {
      // The parallel's own length: N cos(latitude) times the longitude run.
      const double f = 1 / 298.257223563, e2 = f * (2 - f), rad = 0.017453292519943295;
      const double lat = latLonAt(0).first * rad;
      const double dx = pts[1].x - pts[0].x;
      const double lonRun = k.epsg == 4326 ? dx * rad : dx / kWebMercatorRadius;
      const double parallel =
          6378137.0 / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat)) * std::cos(lat) * lonRun;
      EXPECT_NEAR(r.length, 0.001 * parallel, 0.001 * 0.001 * parallel);
    } else {
      EXPECT_LT(r.length, 1100.0);
    }
  }
}

// The pixel pane gives the image's own pixel under the pointer, whatever the
// magnification, and nothing off the image, where there is no pixel.
TEST(MeasureReadout, PixelPositionIsTheImagesOwnAndOnlyOnTheImage) {
  win::VXWinRegistry::useMemory();
  const bool on = true;
  ASSERT_EQ(WriteMeasurePrefs(nullptr, nullptr, nullptr, nullptr, nullptr, &on), VX_OK);
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 100;
  cfg.height = 80;
  cfg.maxMagnification = 4.0;
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  vxtest::TestController c;
  ASSERT_EQ(c.show(new vxtest::FakeControl(200, 100), reader.get()), VX_OK);
  struct Case {
    const char* what;
    double mag;
    VXIIntPoint at;
    bool onImage;
    int32_t col, row;
  } cases[] = {
      {"magnification 1, image centred", 1.0, {100, 50}, true, 50, 40},
      {"left of the image", 1.0, {49, 50}, false, 0, 0},
      {"first column", 1.0, {50, 50}, true, 0, 40},
      {"right of the image", 1.0, {150, 50}, false, 0, 0},
      {"magnification 2", 2.0, {101, 51}, true, 50, 40},
      {"magnification 2, last row", 2.0, {100, 99}, true, 50, 64},
      {"magnification 0.5, last column", 0.5, {124, 40}, true, 99, 21},
      {"magnification 0.5, below", 0.5, {100, 71}, false, 0, 0},
  };
  for (const Case& k : cases) {
    const double centre[2] = {0.5, 0.5};
    c.viewer()->setCenterAndMagnification(centre, k.mag);
    ASSERT_EQ(c.viewer()->getMagnification(), k.mag) << k.what;
    (void)c.overlay()->onMouseMove(k.at, 0);
    ASSERT_FALSE(c.readouts.empty());
    const vxtest::Readout& r = c.readouts.back();
    EXPECT_EQ(r.hasPixel, k.onImage) << k.what;
    if (k.onImage && r.hasPixel) {
      EXPECT_EQ(r.pixel[0], k.col) << k.what;
      EXPECT_EQ(r.pixel[1], k.row) << k.what;
    }
  }
}
