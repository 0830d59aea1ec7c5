/*
 * Checks how an image's address and MIME type choose a type number, how file extensions map to
 * kinds, how a test controller takes embedding parameters, and how per-user settings are read and
 * written. Every test is table-driven and prints the failing input next to the expectation. The
 * settings tests run on an in-memory registry. Their raw helpers write and read values directly,
 * bypassing the Write and Read functions, so the tests can plant wrongly typed values and check
 * the exact stored form.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/VXWinRegistry.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "plugin/ui/PluginSettings.h"
#include "tests/plugin/TestController.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

TEST(ImageTypeSelection, SchemeFirstThenMimeTypeThenExtension) {
  struct Case {
    const char* url;
    const char* mime;
    int32_t type;
  } cases[] = {
      {"http://h/path/getimage?cat=1&img=2", "image/jpeg2000", 2},
      {"https://h/path/browse?cat=1&img=2", nullptr, 2},
      {"HTTP://h/path/getimage", nullptr, 0},  // upper-case scheme: no match in step 3
      {"HTTP://h/path/a.rz3", nullptr, 1},
      {"http://h/path/getimage.rz3", nullptr, 1},
      {"jpip://h/image.jp2", "image/jpeg2000", 4},
      {"orxlet://h/anything/at/all.jp2", nullptr, 2},
      {"http://h/a.JP2", nullptr, 3},
      {"file:///data/a.rz3", nullptr, 1},
      {"http://h/a.tif", nullptr, 0},
      {"http://h/a.bin", "IMAGE/JPEG2000", 0},  // MIME types compare exactly
      {"http://h/a.jp2", "image/x-orvex-image", 1},
      {"http://h/a.rz2", "image/x-orxlet-image", 2},
      {"http://h/a", "image/jpp-stream", 4},
      {"http://h/a", "image/jpt-stream", 4},
      {"http://h/a", "image/jpip-stream", 4},
      {"http://h/a.orx", "", 1},
  };
  for (const auto& c : cases) {
    // A null MIME type is printed as "-" so the failure message never streams a null pointer.
    EXPECT_EQ(SelectImageType(VXParsedUrl(c.url), c.mime), c.type) << c.url << " " << (c.mime ? c.mime : "-");
  }
}

// The extension is matched without regard to case: TIFF, J2K and RZ4 classify like their
// lower-case forms. A name with no dot, or with nothing after the last dot, gets kind 0.
TEST(ImageTypeSelection, ExtensionKindsInTheirTestOrder) {
  struct Case {
    const char* name;
    int32_t kind;
  } cases[] = {
      {"a.tif", 1},
      {"a.TIFF", 1},
      {"a.tifw", 1},
      {"a.jpg", 2},
      {"a.jpeg", 2},
      {"a.ras", 3},
      {"a.ntf", 4},
      {"a.nsf", 4},
      {"a.doq", 5},
      {"a.nws", 5},
      {"a.bil", 7},
      {"a.raw", 7},
      {"a.lan", 8},
      {"a.bmp", 9},
      {"a.img", 10},
      {"a.jp2", 11},
      {"a.J2K", 11},
      {"a.jpf", 11},
      {"a.orx", 12},
      {"a.RZ4", 12},
      {"a.rz2", 12},
      {"a.aux", 13},
      {"a.txt", 13},
      {"a.dt1", 14},
      {"a.ecw", 15},
      {"a.png", 16},
      {"a.shp", 18},
      {"a.gml", 19},
      {"a.null", 20},
      {"a.xyz", 0},
      {"noext", 0},
      {"a.", 0},
      // Series codes: at least three characters, first two letters in any case.
      {"a.gn1", 17},
      {"a.on2", 17},
      {"a.d2x", 17},
      {"a.c9a", 17},
      {"a.ivz", 17},
      {"a.i5q", 17},
      {"a.mm7", 17},
      {"a.gn", 0},
      {"a.zz1", 0},
      // The extension is what follows the last '.', wherever it is.
      {"a.cgm", 17},
      {"a.a1b", 17},
      {"dir.v1/a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyExtension(c.name), c.kind) << c.name;
}

// Recognised names return status 0. The unknown "bgcolor" returns 3, and lastStatus reports 3
// after the loop.
TEST(EmbeddingParameters, TakesKnownNamesAndKeepsUnknownOnesAsStatus3) {
  vxtest::TestController c;
  struct Case {
    const char* name;
    const char* value;
    VXStatus status;
  } cases[] = {
      {"SRC", "http://h/a%20b.orx", 0},          {"toolLocation", "LEFT", 0}, {"TYPE", "image/jpeg2000", 0},
      {"helpURL", "http://h/help%20me.html", 0}, {"bgcolor", "ffffff", 3},
  };
  for (const auto& k : cases) EXPECT_EQ(c.SetParameter(k.name, k.value), k.status) << k.name;
  // The source address is percent-decoded, so %20 becomes a space.
  EXPECT_EQ(c.imageUrl().composePlain(), "http://h/a b.orx");
  EXPECT_EQ(c.helpUrl().composePlain(), "http://h/help%20me.html");  // not decoded
  EXPECT_EQ(c.toolLocation(), kToolLeft);
  EXPECT_EQ(c.mimeType(), "image/jpeg2000");
  EXPECT_EQ(c.lastStatus(), 3);
}

// Each case gets a fresh controller. The cases show that src, ContentURL and imgSource all set the
// image address. A '+' stays as it is unless a '%' is present. With a '%' present, "a+b%2Eorx"
// becomes "a b.orx": the '+' turns into a space and %2E turns into a dot.
TEST(EmbeddingParameters, SourceDecodingOnlyWithAPercentSign) {
  struct Case {
    const char* name;
    const char* value;
    const char* stored;
  } cases[] = {
      {"src", "a%20b.orx", "a b.orx"},
      {"src", "a+b.orx", "a+b.orx"},
      {"ContentURL", "a+b%2Eorx", "a b.orx"},
      {"imgSource", "dir/c.rz3", "dir/c.rz3"},
  };
  for (const auto& k : cases) {
    vxtest::TestController c;
    ASSERT_EQ(c.SetParameter(k.name, k.value), 0);
    EXPECT_EQ(c.imageUrl().composePlain(), k.stored) << k.value;
  }
}

// Every case first sets "right" (3). A 0 result therefore proves the later value replaced it.
// Matching ignores case: left gives 1, bottom gives 2, right gives 3. Anything else, empty
// included, gives 0 and is still accepted with status 0.
TEST(EmbeddingParameters, ToolLocationValues) {
  struct Case {
    const char* value;
    int32_t side;
  } cases[] = {{"left", 1}, {"LEFT", 1}, {"Right", 3}, {"bottom", 2}, {"top", 0}, {"middle", 0}, {"", 0}};
  for (const auto& k : cases) {
    vxtest::TestController c;
    ASSERT_EQ(c.SetParameter("toolLocation", "right"), 0);
    EXPECT_EQ(c.SetParameter("toolLocation", k.value), 0);
    EXPECT_EQ(c.toolLocation(), k.side) << k.value;  // a later value replaces the earlier one
  }
}

// ---- Per-user settings ----

class SettingsTest : public ::testing::Test {
 protected:
  // useMemory is called in both SetUp and TearDown. NoKeyGivesTheDefaults depends on the settings
  // key not existing when it starts.
  void SetUp() override { VXWinRegistry::useMemory(); }
  void TearDown() override { VXWinRegistry::useMemory(); }
  // Creates the settings key if it is missing and stores any type and size. A failed ASSERT
  // returns only from this helper, not from the test.
  static void putRaw(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        0);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(k);
  }
  // Reads at most four bytes and does not check the stored type. On failure it logs EXPECT errors
  // and returns 0.
  static DWORD readRawDword(const char* name) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &k), 0);
    DWORD v = 0, type = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), 0);
    RegCloseKey(k);
    return v;
  }
};

// The starting values are set away from the defaults (target 99, format "x", mgrs and the others
// true). This shows that every output is actually written by the read.
TEST_F(SettingsTest, NoKeyGivesTheDefaults) {
  float breakpoint = 0;
  uint32_t target = 99;
  char format[kTransportFormatCapacity] = "x";
  ASSERT_EQ(ReadServerPrefs(&breakpoint, &target, format), 0);
  EXPECT_EQ(breakpoint, 1.0f);
  EXPECT_EQ(target, 0u);
  EXPECT_STREQ(format, "jpeg");
  int32_t display = 0, geo = 0;
  bool latLon = false, mgrs = true, native = true, pixel = true;
  ASSERT_EQ(ReadMeasurePrefs(&display, &geo, &latLon, &mgrs, &native, &pixel), 0);
  EXPECT_EQ(display, 1);
  EXPECT_EQ(geo, 1);
  EXPECT_TRUE(latLon);
  EXPECT_FALSE(mgrs || native || pixel);
}

// Null pointers limit each call to the transport format. An empty value, or "quickest" in any
// case, reads as "jpeg". Other values come back as stored, with their case kept.
TEST_F(SettingsTest, TransportFormatReadings) {
  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {
      {"", "jpeg"}, {"quickest", "jpeg"}, {"QuIcKeSt", "jpeg"}, {"native", "native"}, {"JPEG", "JPEG"}};
  for (const auto& c : cases) {
    ASSERT_EQ(WriteServerPrefs(nullptr, nullptr, c.stored), 0);
    char format[kTransportFormatCapacity] = {};
    ASSERT_EQ(ReadServerPrefs(nullptr, nullptr, format), 0);
    EXPECT_STREQ(format, c.read) << c.stored;
  }
}

// The fraction is stored as a whole number of ten-thousandths. For example, 0.85 is stored as 8500
// and reads back as 0.85. 0.00005 is stored as 0 and reads back as 0, so any detail finer than
// 1/10000 is lost.
TEST_F(SettingsTest, BreakpointIsStoredInTenThousandths) {
  struct Case {
    float fraction;
    DWORD stored;
  } cases[] = {{0.85f, 8500}, {0.29f, 2900}, {1.0f, 10000}, {0.00005f, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(WriteServerPrefs(&c.fraction, nullptr, nullptr), 0);
    EXPECT_EQ(readRawDword("BestQualityBreakpoint"), c.stored) << c.fraction;
    float back = 0;
    ASSERT_EQ(ReadServerPrefs(&back, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(back, static_cast<float>(c.stored) / 10000.0f);
  }
}

// Each planted value has the wrong type: a string, a two-byte binary, and a DWORD where text is
// expected. Each one reads back as its default (1, 1 and "jpeg"). The null pointers skip the four
// flag outputs.
TEST_F(SettingsTest, WrongTypesReadAsDefaultsAndNullPointersAreSkipped) {
  const char text[] = "7";
  putRaw("MeasureDisplayUnits", REG_SZ, text, sizeof text);
  const uint16_t shortValue = 3;
  putRaw("MeasureGeoUnits", REG_BINARY, &shortValue, sizeof shortValue);
  const DWORD four = 4;
  putRaw("TransportFormat", REG_DWORD, &four, sizeof four);
  int32_t display = 0, geo = 0;
  ASSERT_EQ(ReadMeasurePrefs(&display, &geo, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(display, 1);
  EXPECT_EQ(geo, 1);
  char format[kTransportFormatCapacity] = {};
  ASSERT_EQ(ReadServerPrefs(nullptr, nullptr, format), 0);
  EXPECT_STREQ(format, "jpeg");

  // Writing with null pointers leaves those values as they were.
  const int32_t units = 3;
  const bool on = true;
  // true is stored as the DWORD 1.
  ASSERT_EQ(WriteMeasurePrefs(&units, nullptr, nullptr, &on, nullptr, nullptr), 0);
  EXPECT_EQ(readRawDword("MeasureDisplayUnits"), 3u);
  EXPECT_EQ(readRawDword("MeasureMGRS"), 1u);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &k), 0);
  DWORD type = 0, size = 0;
  // Result 2 means MeasureLatLon was never created.
  EXPECT_EQ(RegQueryValueExA(k, "MeasureLatLon", nullptr, &type, nullptr, &size), 2);
  DWORD geoType = 0;
  size = 16;
  BYTE raw[16];
  // MeasureGeoUnits still holds the binary value planted above, because the null pointer left it
  // untouched.
  EXPECT_EQ(RegQueryValueExA(k, "MeasureGeoUnits", nullptr, &geoType, raw, &size), 0);
  EXPECT_EQ(geoType, REG_BINARY);
  RegCloseKey(k);
}

}  // namespace
