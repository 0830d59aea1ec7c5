/*
 * Tests the helpers that turn user text, EPSG codes and WKT into one another, checking results
 * against gdalsrsinfo through the shared test helpers. Lookups are repeated so that answers served
 * from the cache are checked as well. Tests that change GDAL options put them back through
 * OptionScope. Strings returned by the helpers are freed with std::free through Text.
 */
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <ogr_srs_api.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/geo/VXSpatialReference.h"
#include "tests/foundation/geo/GeoTestEnv.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

struct FreeText {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Only the first match is replaced; with no match the text comes back unchanged, which the caller
// checks with ASSERT_NE.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// The WKT with every AUTHORITY node taken out.
std::string withoutAuthorities(std::string wkt) {
  const std::string node = ",AUTHORITY[";
  // Each erase runs from the comma to the next ']'. That bracket closes the node because an
  // AUTHORITY node such as AUTHORITY["EPSG","4326"] holds no nested brackets.
  for (size_t at; (at = wkt.find(node)) != std::string::npos;) wkt.erase(at, wkt.find(']', at) - at + 1);
  return wkt;
}

// Restores a GDAL option a test changes.
class OptionScope {
 public:
  // Remembers whether the option was set at all, so the destructor can unset it rather than set it
  // to an empty string.
  explicit OptionScope(const char* name) : name_(name) {
    const char* v = CPLGetConfigOption(name, nullptr);
    if (v) saved_ = v, had_ = true;
  }
  // name_ is kept as a pointer and must outlive the scope; callers pass string literals.
  ~OptionScope() { CPLSetConfigOption(name_, had_ ? saved_.c_str() : nullptr); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace

TEST(SpatialReference, UserInputMatchesGdalsrsinfoAndIsCached) {
  for (const char* input :
       {"EPSG:4326", "EPSG:32610", "+proj=utm +zone=33 +south +datum=WGS84 +units=m +no_defs"}) {
    SCOPED_TRACE(input);
    const std::string expected = vxgeotest::gdalsrsinfoWkt(input);
    ASSERT_FALSE(expected.empty());
    // Each input is converted twice, so both the first parse and the repeated call must match
    // gdalsrsinfo.
    for (int round = 0; round < 2; ++round) {
      char* wkt = nullptr;
      ASSERT_EQ(wktFromUserInput(input, &wkt), VX_OK);
      Text owned(wkt);
      EXPECT_TRUE(vxgeotest::sameSystem(wkt, expected)) << wkt;
    }
  }
}

TEST(SpatialReference, UserInputRejectsUnparsableTextOnEveryCall) {
  for (int round = 0; round < 2; ++round) {
    // Starts non-null so the check shows the call clears the output on failure.
    char* wkt = reinterpret_cast<char*>(1);
    EXPECT_EQ(wktFromUserInput("not a coordinate system", &wkt), VX_ERR_SRS_TEXT);
    EXPECT_EQ(wkt, nullptr);
  }
}

TEST(SpatialReference, UserInputNeverReadsFilesOrTheNetwork) {
  // A file holding a valid WKT: the parser would read it if allowed to.
  const std::string path = vxtest::scratchDir() + "/crs.wkt";
  // The file holds valid WKT, so VX_ERR_SRS_TEXT can only come from refusing to open it. The URLs
  // point at port 9 on the loopback address.
  std::ofstream(path) << vxgeotest::gdalsrsinfoWkt("EPSG:4326");
  for (const std::string& input : {path, "file://" + path, std::string("http://127.0.0.1:9/crs.wkt"),
                                   std::string("https://127.0.0.1:9/4326.gml")}) {
    SCOPED_TRACE(input);
    char* wkt = nullptr;
    EXPECT_EQ(wktFromUserInput(input.c_str(), &wkt), VX_ERR_SRS_TEXT);
    EXPECT_EQ(wkt, nullptr);
  }
}

TEST(SpatialReference, EpsgCodeToWktMatchesGdalsrsinfo) {
  for (int code : {4326, 32610, 26910, 3857, 2154}) {
    SCOPED_TRACE(code);
    char* wkt = nullptr;
    ASSERT_EQ(wktFromEpsgCode(code, &wkt), VX_OK);
    Text owned(wkt);
    EXPECT_TRUE(vxgeotest::sameSystem(wkt, vxgeotest::gdalsrsinfoWkt("EPSG:" + std::to_string(code))));
  }
  char* wkt = nullptr;
  // 999999 is not an EPSG code; the call fails and clears the output.
  EXPECT_EQ(wktFromEpsgCode(999999, &wkt), VX_ERR_SRS_EPSG);
  EXPECT_EQ(wkt, nullptr);
}

TEST(SpatialReference, EpsgLookupTellsExactFromOverriddenDefinitions) {
  const std::string utm = vxgeotest::gdalsrsinfoWkt("EPSG:32610");
  const std::string changed =
      replaced(utm, "PARAMETER[\"false_easting\",500000]", "PARAMETER[\"false_easting\",400000]");
  ASSERT_NE(changed, utm);
  // The same system with every AUTHORITY node taken out.
  const std::string anonymous = withoutAuthorities(utm);
  ASSERT_EQ(anonymous.find("AUTHORITY"), std::string::npos);

  // exact tells whether the WKT is the code's own definition. epsgCodeFromWkt gives a code only in
  // that case and -1 otherwise. Without authorities nothing is found, and the result is a parse
  // error, as for garbage.
  struct Case {
    std::string wkt;
    int32_t code;
    bool exact;
    VXStatus status;
    int32_t exactCode;
  } cases[] = {{utm, 32610, true, VX_OK, 32610},
               {changed, 32610, false, VX_OK, -1},
               {anonymous, -1, false, VX_ERR_SRS_PARSE, -1},
               {"garbage", -1, false, VX_ERR_SRS_PARSE, -1}};
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
      int32_t code = 0;
      bool exact = true;
      EXPECT_EQ(lookupEpsgCode(c.wkt.c_str(), &code, &exact), c.status);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(exact, c.exact);
      EXPECT_EQ(epsgCodeFromWkt(c.wkt.c_str(), &code), c.status);
      EXPECT_EQ(code, c.exactCode);
    }
  }
  int32_t code = 0;
  bool exact = true;
  // Even on null input the code is set to -1.
  EXPECT_EQ(lookupEpsgCode(nullptr, &code, &exact), VX_ERR_NULL_ARG);
  EXPECT_EQ(code, -1);
}

TEST(SpatialReference, EpsgLookupStaysCorrectPastTheCacheBound) {
  // Many distinct texts push the first ones out; their answers must not change.
  const std::string utm = vxgeotest::gdalsrsinfoWkt("EPSG:32610");
  // Of 600 distinct texts, the UTM text is looked up at steps 0, 200 and 400. It must keep its
  // answer after many other entries were added.
  for (int i = 0; i < 600; ++i) {
    std::string text = "LOCAL_CS[\"cache " + std::to_string(i) + "\",UNIT[\"metre\",1]]";
    int32_t code = 0;
    bool exact = true;
    EXPECT_EQ(lookupEpsgCode(text.c_str(), &code, &exact), VX_ERR_SRS_PARSE);
    if (i % 200 == 0) {
      EXPECT_EQ(lookupEpsgCode(utm.c_str(), &code, &exact), VX_OK);
      EXPECT_EQ(code, 32610);
      EXPECT_TRUE(exact);
    }
  }
}

TEST(SpatialReference, NamesAreTruncatedAndTerminated) {
  const std::string wgs84 = vxgeotest::gdalsrsinfoWkt("EPSG:4326");
  const std::string utm = vxgeotest::gdalsrsinfoWkt("EPSG:32610");
  char buffer[64];
  ASSERT_EQ(wktCrsName(utm.c_str(), buffer, sizeof buffer), VX_OK);
  EXPECT_STREQ(buffer, "WGS 84 / UTM zone 10N");
  char small[5];
  std::memset(small, 'x', sizeof small);
  // A 5-byte buffer keeps 4 characters and the terminator: "WGS ".
  ASSERT_EQ(wktCrsName(wgs84.c_str(), small, sizeof small), VX_OK);
  EXPECT_STREQ(small, "WGS ");
  EXPECT_EQ(wktCrsName("PROJCS[", buffer, sizeof buffer), VX_ERR_SRS_PARSE);
  // On failure the buffer is left holding an empty string.
  EXPECT_STREQ(buffer, "");

  ASSERT_EQ(wktUnitsName(wgs84.c_str(), buffer, sizeof buffer), VX_OK);
  EXPECT_STREQ(buffer, "degree");
  ASSERT_EQ(wktUnitsName(utm.c_str(), buffer, sizeof buffer), VX_OK);
  EXPECT_STREQ(buffer, "metre");
  const std::string feet = vxgeotest::gdalsrsinfoWkt("EPSG:2227");  // California zone 3, US survey feet
  ASSERT_EQ(wktUnitsName(feet.c_str(), buffer, sizeof buffer), VX_OK);
  EXPECT_STREQ(buffer, "US survey foot");
  EXPECT_EQ(wktUnitsName("nonsense", buffer, sizeof buffer), VX_ERR_SRS_PARSE);
}

TEST(SpatialReference, MissingSupportFilesAreReportedByEveryCall) {
  {
    // GDAL_DATA is restored when the block ends, so checkGdalData passes again after it.
    OptionScope gdalData("GDAL_DATA");
    EXPECT_EQ(setGdalDataOption(nullptr), VX_OK);
    EXPECT_EQ(checkGdalData(), VX_ERR_SRS_GDAL_DATA);
    EXPECT_EQ(checkProjSupport(), VX_ERR_SRS_GDAL_DATA);
    char* wkt = nullptr;
    EXPECT_EQ(wktFromEpsgCode(4326, &wkt), VX_ERR_SRS_GDAL_DATA);
    EXPECT_EQ(wktFromUserInput("EPSG:4326", &wkt), VX_ERR_SRS_GDAL_DATA);
    EXPECT_EQ(wkt, nullptr);
    // A file is not a folder.
    EXPECT_EQ(setGdalDataOption(vxgeotest::projLibraryFile().c_str()), VX_OK);
    EXPECT_EQ(checkGdalData(), VX_ERR_SRS_GDAL_DATA);
  }
  EXPECT_EQ(checkGdalData(), VX_OK);
  {
    OptionScope projSo("PROJSO");
    EXPECT_EQ(setProjSoOption(nullptr), VX_OK);
    EXPECT_EQ(checkProjSupport(), VX_ERR_SRS_PROJSO);
    // A path to a missing library fails the same way as no path at all.
    EXPECT_EQ(setProjSoOption((vxtest::scratchDir() + "/no-such-library.so").c_str()), VX_OK);
    EXPECT_EQ(checkProjSupport(), VX_ERR_SRS_PROJSO);
  }
  EXPECT_EQ(checkProjSupport(), VX_OK);
}

TEST(SpatialReference, ProjLibEnvRefusesTextsThatDoNotFit) {
  // A 600-character path is refused.
  EXPECT_EQ(setProjLibEnv(std::string(600, 'a').c_str()), VX_ERR_FAILURE);
  ASSERT_EQ(setProjLibEnv(vxgeotest::projDataDir().c_str()), VX_OK);
  // Both PROJ_LIB and PROJ_DATA are set to the folder.
  EXPECT_EQ(std::string(std::getenv("PROJ_LIB")), vxgeotest::projDataDir());
  EXPECT_EQ(std::string(std::getenv("PROJ_DATA")), vxgeotest::projDataDir());
  // GDAL's PROJ contexts, also those made before, search the folder.
  char** paths = OSRGetPROJSearchPaths();
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(std::string(paths[0]), vxgeotest::projDataDir());
  CSLDestroy(paths);
}

TEST(SpatialReference, DecimalCommaLocaleDoesNotLeakIntoWkt) {
  locale_t comma = vxtest::commaLocale();
  // localedef and the locale sources come with libc-bin and locales.
  ASSERT_NE(comma, static_cast<locale_t>(nullptr)) << "no locale with a decimal comma can be made";
  // uselocale changes only this thread's locale. It is restored before any ASSERT, so a failure
  // cannot leave the comma locale in place.
  locale_t previous = uselocale(comma);
  char* wkt = nullptr;
  VXStatus status =
      wktFromUserInput("+proj=tmerc +lat_0=0 +lon_0=-123.5 +k=0.9996 +x_0=500000 +datum=WGS84", &wkt);
  uselocale(previous);
  freelocale(comma);
  ASSERT_EQ(status, VX_OK);
  Text owned(wkt);
  // The numbers in the WKT keep decimal points, as "0.9996" and "-123.5" show.
  EXPECT_NE(std::string(wkt).find("0.9996"), std::string::npos) << wkt;
  EXPECT_NE(std::string(wkt).find("-123.5"), std::string::npos) << wkt;
}
