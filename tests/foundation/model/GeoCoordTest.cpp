#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIScene.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

VXFilePath path(const std::string& s) { return VXFilePath(s.c_str(), VX_TEXT_UTF8); }

std::string scratch(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(vxtest::scratchDir()) / "geocoord";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void writeText(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

std::string readText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

VXStatus readWorldText(VXIGeoCoord& g, const std::string& text) {
  std::string file = scratch("read.wld");
  writeText(file, text);
  bool found = false;
  VXStatus s = g.readWorldFileFor(path(file), false, found);
  EXPECT_TRUE(found);
  return s;
}

// The six numbers of gdalinfo's geotransform, or an empty vector.
std::vector<double> gdalGeoTransform(const std::string& image) {
  std::string out;
  if (vxtest::runCommand("gdalinfo -json '" + image + "' 2>/dev/null", &out) != 0) return {};
  size_t key = out.find("\"geoTransform\"");
  size_t open = key == std::string::npos ? key : out.find('[', key);
  size_t close = open == std::string::npos ? open : out.find(']', open);
  if (close == std::string::npos) return {};
  std::vector<double> gt;
  std::stringstream ss(out.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(ss, item, ',')) gt.push_back(std::strtod(item.c_str(), nullptr));
  return gt;
}

}  // namespace

TEST(GeoCoord, DefaultAndConversions) {
  VXIGeoCoord def;
  double x, y;
  EXPECT_EQ(def.pixelToGeo(0, 0, 1.0, x, y), VX_OK);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(def.pixelToGeo(3, 2, 1.0, x, y), VX_OK);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -2);
  EXPECT_EQ(def.getWKT(), nullptr);

  VXIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  ASSERT_EQ(g.pixelToGeo(1, 1, 0.5, x, y), VX_OK);
  EXPECT_DOUBLE_EQ(x, 104);
  EXPECT_DOUBLE_EQ(y, 196);
  double c, r;
  ASSERT_EQ(g.geoToPixel(104, 196, 0.5, c, r), VX_OK);
  EXPECT_DOUBLE_EQ(c, 1);
  EXPECT_DOUBLE_EQ(r, 1);

  // With rotation the inverse still returns the pixel.
  VXIGeoCoord rot(10, 20, 2, -3, 0.5, 0.25, nullptr);
  EXPECT_EQ(rot.pixelToGeo(7, 11, 1.0, x, y), VX_OK);
  ASSERT_EQ(rot.geoToPixel(x, y, 1.0, c, r), VX_OK);
  EXPECT_NEAR(c, 7, 1e-9);
  EXPECT_NEAR(r, 11, 1e-9);

  VXIGeoCoord singular(0, 0, 0, -1, 0, 0, nullptr);
  c = r = 42;
  EXPECT_EQ(singular.geoToPixel(1, 1, 1.0, c, r), VX_ERR_FAILURE);
  EXPECT_EQ(c, 42);
}

// Pixel (c, r) of a scene at magnification m shows the full-resolution
// position (c / m, r / m), as the resampler and the wavelet levels place it:
// at 0.25 the first pixel of a scene at (10, 20) is full-resolution pixel
// (40, 80), x 180 and y 40.
TEST(GeoCoord, GeoCoordAtSceneIsItsFirstPixelsPosition) {
  VXIGeoCoord g(100, 200, 2, -2, 0, 0, "WKT");
  VXIGeoCoord s = g.getGeoCoordAtScene(VXIScene(10, 20, 5, 5, 0.25));
  EXPECT_DOUBLE_EQ(s.getX(), 180);
  EXPECT_DOUBLE_EQ(s.getY(), 40);
  EXPECT_DOUBLE_EQ(s.getXRes(), 8);
  EXPECT_DOUBLE_EQ(s.getYRes(), -8);
  EXPECT_EQ(s.getXRot(), 0);
  EXPECT_STREQ(s.getWKT(), "WKT");
  EXPECT_NE(s.getWKT(), g.getWKT());

  // Rotated: every pixel (i, j) of the scene's buffer maps where pixelToGeo
  // puts (c + i, r + j) at m.
  VXIGeoCoord rot(500, 900, 3, -2, 0.5, 0.25, nullptr);
  for (double m : {0.5, 1.0, 2.0, 0.125}) {
    const VXIGeoCoord at = rot.getGeoCoordAtScene(VXIScene(8, 4, 5, 5, m));
    for (const auto& [i, j] : {std::pair{0, 0}, {3, 1}, {4, 4}}) {
      double gotX = 0, gotY = 0, wantX = 0, wantY = 0;
      ASSERT_EQ(at.pixelToGeo(i, j, 1.0, gotX, gotY), VX_OK);
      ASSERT_EQ(rot.pixelToGeo(8 + i, 4 + j, m, wantX, wantY), VX_OK);
      EXPECT_NEAR(gotX, wantX, 1e-9) << m;
      EXPECT_NEAR(gotY, wantY, 1e-9) << m;
    }
    EXPECT_DOUBLE_EQ(at.getXRot(), 0.5 / m);
    EXPECT_DOUBLE_EQ(at.getYRot(), 0.25 / m);
  }
}

TEST(GeoCoord, WktIsAPrivateCopyAndSurvivesSelfAssignment) {
  std::string text = "PROJCS[\"x\"]";
  VXIGeoCoord g(1, 2, 3, 4, 5, 6, text.c_str());
  text[0] = 'Q';
  EXPECT_STREQ(g.getWKT(), "PROJCS[\"x\"]");
  g.setWKT(g.getWKT());
  EXPECT_STREQ(g.getWKT(), "PROJCS[\"x\"]");
  VXIGeoCoord& same = g;
  g = same;
  EXPECT_STREQ(g.getWKT(), "PROJCS[\"x\"]");
  VXIGeoCoord copy(g);
  copy.setWKT(nullptr);
  EXPECT_EQ(copy.getWKT(), nullptr);
  EXPECT_STREQ(g.getWKT(), "PROJCS[\"x\"]");
  copy = g;
  EXPECT_EQ(copy.getXRot(), 5);
  EXPECT_STREQ(copy.getWKT(), "PROJCS[\"x\"]");
  copy.set(9, 9, 9, 9, 9, 9);
  EXPECT_STREQ(copy.getWKT(), "PROJCS[\"x\"]");
}

TEST(WorldFile, ExtensionNames) {
  struct Case {
    const char* image;
    const char* expected;
  } cases[] = {
      {"image.tif", "tfw"},  {"IMAGE.TIF", "TFW"}, {"photo.Jpg", "Jgw"}, {"image.jp2", "j2w"},
      {"image.rz3", "r3w"},  {"image.x", "xxx"},   {"scene.", "xxx"},    {"scene.Tif", "Tfw"},
      {"a.b\\scene", "bew"}, {"noext", "xxx"},
  };
  for (const Case& c : cases) {
    char out[4] = {};
    ASSERT_EQ(VXIGeoCoord::getWorldFileExtension(path(c.image), out), VX_OK);
    EXPECT_STREQ(out, c.expected) << c.image;
  }
  EXPECT_EQ(VXIGeoCoord::getWorldFileExtension(path("a.tif"), nullptr), VX_ERR_WORLD_FILE_NAME);
}

TEST(WorldFile, WriteReadRoundTripAndFormat) {
  std::string image = scratch("round.tif");
  VXIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  ASSERT_EQ(g.writeWorldFile(path(image), true), VX_OK);
  std::string tfw = scratch("round.tfw");
  EXPECT_EQ(readText(tfw), "2\n0\n0\n-2\n100\n200\n");
  VXIGeoCoord back;
  back.setWKT("kept");
  bool found = false;
  ASSERT_EQ(back.readWorldFileFor(path(image), true, found), VX_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(back.getX(), 100);
  EXPECT_EQ(back.getY(), 200);
  EXPECT_EQ(back.getXRes(), 2);
  EXPECT_EQ(back.getYRes(), -2);
  EXPECT_STREQ(back.getWKT(), "kept");
}

// Every number reads back as the double written, however small or large
// (fixed decimals made a step of 1e-300 0, and 1e308 a 310-digit text), as
// GDAL reads it too; a number that is not finite has no text that reads
// back: refused, nothing written (an old world file stays).
TEST(WorldFile, NumbersKeepEveryDigitAndInfinityIsRefused) {
  const std::string image = scratch("digits.tif"), tfw = scratch("digits.tfw");
  const VXIGeoCoord cases[] = {
      {1.5e-300, -2.5e-300, 1e-300, -1e-300, 3e-301, 0, nullptr},
      {5.0000001e307, -4.9999999e307, 1e308, -1e308, 0, 0, nullptr},
      {0.1, 1.0 / 3, 0.7, -0.3, 1e-17, -2.2250738585072014e-308, nullptr},
  };
  for (const VXIGeoCoord& g : cases) {
    std::filesystem::remove(tfw);
    ASSERT_EQ(g.writeWorldFile(path(image), true), VX_OK);
    VXIGeoCoord back(9, 9, 9, 9, 9, 9, nullptr);
    ASSERT_EQ(readWorldText(back, readText(tfw)), VX_OK);
    EXPECT_EQ(back.getX(), g.getX());
    EXPECT_EQ(back.getY(), g.getY());
    EXPECT_EQ(back.getXRes(), g.getXRes());
    EXPECT_EQ(back.getYRes(), g.getYRes());
    EXPECT_EQ(back.getXRot(), g.getXRot());
    EXPECT_EQ(back.getYRot(), g.getYRot());
    EXPECT_LT(readText(tfw).size(), 6u * 25) << readText(tfw);
  }
  writeText(tfw, "old\n");
  const double inf = std::numeric_limits<double>::infinity();
  for (const VXIGeoCoord& g :
       {VXIGeoCoord(0, 0, inf, -1, 0, 0, nullptr), VXIGeoCoord(0, NAN, 1, -1, 0, 0, nullptr)}) {
    EXPECT_FALSE(g.isFinite());
    EXPECT_EQ(g.writeWorldFile(path(image), true), VX_ERR_GEOREFERENCE_VALUE);
    EXPECT_EQ(readText(tfw), "old\n");
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(tfw).parent_path()))
    if (e.path().filename().string().rfind("digits", 0) == 0) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"digits.tfw"});
}

// A map gives pixels an area unless a step is 0, the steps are parallel or
// a number is not finite; steps of 1e-300 give one (their determinant is
// below the least double).
TEST(GeoCoord, MapsAreaOnlyWithFiniteStepsThatSpanAPlane) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    VXIGeoCoord geo;
    bool area;
  } cases[] = {
      {{100, 200, 2, -2, 0, 0, nullptr}, true},     {{0, 0, 1e-300, -1e-300, 0, 0, nullptr}, true},
      {{0, 0, 1e308, -1e308, 0, 0, nullptr}, true}, {{0, 0, 0, 0, 1, 1, nullptr}, true},
      {{1000, 2000, 0, 0, 0, 0, nullptr}, false},   {{1000, 2000, 0, -2, 0, 0, nullptr}, false},
      {{0, 0, 2, 2, 4, 1, nullptr}, false},         {{0, 0, inf, -1, 0, 0, nullptr}, false},
      {{NAN, 0, 1, -1, 0, 0, nullptr}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.geo.mapsArea(), c.area) << c.geo.getX() << " " << c.geo.getXRes() << " " << c.geo.getYRes()
                                        << " " << c.geo.getXRot() << " " << c.geo.getYRot();
}

// A full disk is a failed write, not a world file that silently lacks its
// numbers (writing the world file never removes its target).
TEST(WorldFile, FullDiskIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  VXIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  EXPECT_EQ(g.writeWorldFile(path("/dev/full"), false), VX_ERR_WORLD_FILE_WRITE);
}

// A world file replaces the old one whole, by a rename: a hard link to the
// old file keeps the old numbers, the new file keeps the old one's
// permission bits, and nothing but the world file is left in the folder.
TEST(WorldFile, ReplacesTheOldFileByRenameKeepingItsMode) {
  const std::filesystem::path dir = std::filesystem::path(scratch("replace"));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string tfw = (dir / "r.tfw").string();
  writeText(tfw, "stale\n");
  ASSERT_EQ(::chmod(tfw.c_str(), 0640), 0);
  ASSERT_EQ(::link(tfw.c_str(), (dir / "other.txt").c_str()), 0);
  VXIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  ASSERT_EQ(g.writeWorldFile(path((dir / "r.tif").string()), true), VX_OK);
  EXPECT_EQ(readText(tfw).substr(0, 2), "2\n");
  EXPECT_EQ(readText((dir / "other.txt").string()), "stale\n");
  struct stat st {};
  ASSERT_EQ(::stat(tfw.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "r.tfw"}));
}

// A symbolic link at the world file's name (to a file, or to nothing) is
// refused with 50005: the file it names is not written through, and the
// link stays a link.
TEST(WorldFile, SymbolicLinkIsRefusedNotWrittenThrough) {
  const std::filesystem::path dir = std::filesystem::path(scratch("link"));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  writeText((dir / "victim.txt").string(), "victim\n");
  ASSERT_EQ(::symlink("victim.txt", (dir / "a.pgw").c_str()), 0);
  ASSERT_EQ(::symlink("missing.txt", (dir / "b.pgw").c_str()), 0);
  VXIGeoCoord g(100, 200, 2, -2, 0, 0, nullptr);
  for (const char* image : {"a.png", "b.png"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(g.writeWorldFile(path((dir / image).string()), true), VX_ERR_WORLD_FILE_WRITE);
  }
  EXPECT_EQ(readText((dir / "victim.txt").string()), "victim\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt"));
  for (const char* link : {"a.pgw", "b.pgw"}) EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
            3);
}

TEST(WorldFile, ReadingVariants) {
  VXIGeoCoord g(1, 2, 3, 4, 5, 6, nullptr);
  // Five numbers: refused, nothing changes.
  EXPECT_EQ(readWorldText(g, "10\n0\n0\n-10\n500\n"), VX_ERR_WORLD_FILE_READ);
  EXPECT_EQ(g.getX(), 1);
  EXPECT_EQ(g.getXRes(), 3);
  EXPECT_EQ(readWorldText(g, ""), VX_ERR_WORLD_FILE_READ);
  EXPECT_EQ(readWorldText(g, "1 2 x 4 5 6"), VX_ERR_WORLD_FILE_READ);
  // Seven numbers: the seventh is ignored. Rotations land in their slots.
  ASSERT_EQ(readWorldText(g, "10\n0.5\n0.25\n-10\n500\n600\n77\n"), VX_OK);
  EXPECT_EQ(g.getXRes(), 10);
  EXPECT_EQ(g.getYRot(), 0.5);
  EXPECT_EQ(g.getXRot(), 0.25);
  EXPECT_EQ(g.getYRes(), -10);
  EXPECT_EQ(g.getX(), 500);
  EXPECT_EQ(g.getY(), 600);
  // All on one line, CRLF, exponents.
  ASSERT_EQ(readWorldText(g, "  1.5 0 0 -1.5 1e3 2E3\r\n"), VX_OK);
  EXPECT_EQ(g.getX(), 1000);
  EXPECT_EQ(g.getY(), 2000);

  bool found = true;
  EXPECT_EQ(g.readWorldFileFor(path(scratch("missing.tif")), true, found), VX_OK);
  EXPECT_FALSE(found);
}

// A long file next to an image is read only as far as six numbers can go:
// a few KiB, however large the file.
TEST(WorldFile, OnlyTheHeadOfALongFileIsRead) {
  std::string text = "2\n0\n0\n-2\n100\n200\n";
  text += std::string(size_t(4) << 20, ' ');
  auto stream = vxtest::memStreamFromBytes(std::vector<uint8_t>(text.begin(), text.end()));
  VXIGeoCoord g;
  ASSERT_EQ(g.readWorldFile(*stream), VX_OK);
  EXPECT_EQ(g.getX(), 100);
  EXPECT_EQ(g.getY(), 200);
  EXPECT_LE(stream->tell(), 8192);
}

TEST(WorldFile, DecimalPointIsPinnedWhateverTheLocale) {
  // A locale with a decimal comma must not change what is written or read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    // Not installed: compile one into the scratch folder when the locale
    // sources are there.
    std::string dir = scratch("locales");
    std::filesystem::create_directories(dir);
    if (vxtest::haveProgram("localedef"))
      vxtest::runCommand("localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1");
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
      GTEST_SKIP() << "no locale with a decimal comma";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the process really uses a decimal comma now
  std::string image = scratch("locale.tif");
  VXIGeoCoord g(0.5, 1.25, 0.125, -0.125, 0, 0, nullptr);
  VXStatus w = g.writeWorldFile(path(image), true);
  VXIGeoCoord back;
  bool found = false;
  VXStatus r = back.readWorldFileFor(path(image), true, found);
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(w, VX_OK);
  ASSERT_EQ(r, VX_OK);
  EXPECT_EQ(readText(scratch("locale.tfw")).substr(0, 6), "0.125\n");
  EXPECT_EQ(back.getX(), 0.5);
  EXPECT_EQ(back.getY(), 1.25);
}

TEST(WorldFile, WriteFailsInAMissingFolder) {
  VXIGeoCoord g;
  EXPECT_EQ(g.writeWorldFile(path(scratch("no/such/dir/x.tif")), true), VX_ERR_WORLD_FILE_WRITE);
}

// gdalinfo reads the world file we wrote next to a plain TIFF and reports
// the same georeference, moved from pixel centre to pixel corner.
TEST(WorldFile, GdalReadsOurWorldFile) {
  if (!vxtest::haveProgram("gdalinfo") || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "GDAL tools missing";
  std::string image = scratch("ours.tif");
  std::filesystem::remove(image);
  ASSERT_EQ(vxtest::runCommand("gdal_create -q -of GTiff -outsize 8 6 -bands 1 -ot Byte '" + image +
                               "' >/dev/null 2>&1"),
            0);
  VXIGeoCoord g(500000.5, 4100000.25, 0.5, -0.75, 0.125, -0.0625, nullptr);
  ASSERT_EQ(g.writeWorldFile(path(image), true), VX_OK);
  std::vector<double> gt = gdalGeoTransform(image);
  ASSERT_EQ(gt.size(), 6u);
  EXPECT_DOUBLE_EQ(gt[0], 500000.5 - 0.5 / 2 - 0.125 / 2);
  EXPECT_DOUBLE_EQ(gt[1], 0.5);
  EXPECT_DOUBLE_EQ(gt[2], 0.125);
  EXPECT_DOUBLE_EQ(gt[3], 4100000.25 - (-0.0625) / 2 - (-0.75) / 2);
  EXPECT_DOUBLE_EQ(gt[4], -0.0625);
  EXPECT_DOUBLE_EQ(gt[5], -0.75);
}

// A world file that GDAL writes is read back with the centre convention.
TEST(WorldFile, WeReadGdalWorldFile) {
  if (!vxtest::haveProgram("gdal_translate") || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "GDAL tools missing";
  std::string plain = scratch("plain.tif");
  std::string geo = scratch("bygdal.tif");
  std::filesystem::remove(plain);
  std::filesystem::remove(geo);
  ASSERT_EQ(
      vxtest::runCommand("gdal_create -q -of GTiff -outsize 10 20 -bands 1 '" + plain + "' >/dev/null 2>&1"),
      0);
  ASSERT_EQ(vxtest::runCommand("gdal_translate -q -co TFW=YES -a_ullr 1000 2000 1030 1940 '" + plain + "' '" +
                               geo + "' >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(std::filesystem::exists(scratch("bygdal.tfw")));
  VXIGeoCoord g;
  bool found = false;
  ASSERT_EQ(g.readWorldFileFor(path(geo), true, found), VX_OK);
  ASSERT_TRUE(found);
  // Corner (1000, 2000), 3 x -3 per pixel: the first pixel's centre is
  // (1001.5, 1998.5).
  EXPECT_DOUBLE_EQ(g.getXRes(), 3);
  EXPECT_DOUBLE_EQ(g.getYRes(), -3);
  EXPECT_DOUBLE_EQ(g.getX(), 1001.5);
  EXPECT_DOUBLE_EQ(g.getY(), 1998.5);
  std::vector<double> gt = gdalGeoTransform(geo);
  ASSERT_EQ(gt.size(), 6u);
  EXPECT_DOUBLE_EQ(gt[0], g.getX() - g.getXRes() / 2);
  EXPECT_DOUBLE_EQ(gt[3], g.getY() - g.getYRes() / 2);
}
