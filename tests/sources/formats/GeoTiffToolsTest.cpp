// GeoTIFFs of the shapes GIS data comes in, made by GDAL, through vx-scene
// and vx-encode, checked with GDAL's reading of the sources and of what
// the tools write: the georeference of --info, of the exports and of the
// encodes (rows that run south to north, rotation terms); the coordinate
// system of a GeoTIFF export; what an RZ2 file holds of 16-bit and
// four-band pictures; and what an encode drops, said.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace vxtest;

namespace {

std::string tool(const std::string& name) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/tools/" + name + "/" + name;
}

bool haveTools() {
  return std::filesystem::exists(tool("vx-scene")) && std::filesystem::exists(tool("vx-encode")) &&
         haveProgram("gdal_translate") && haveProgram("gdal_edit.py");
}

// Standard output and error together (runCommand adds to what out holds),
// and the exit status.
int run(const std::string& command, std::string& out) {
  out.clear();
  return runCommand(command + " 2>&1", &out);
}

std::string lineStarting(const std::string& text, const std::string& prefix) {
  const size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
}

// What GDAL reads of a file: its geotransform and its coordinate system's
// WKT ("none" without).
struct GdalFacts {
  bool georeferenced = false;
  double gt[6] = {};
  std::string srs;
};

std::vector<GdalFacts> gdalFacts(const std::vector<std::string>& paths) {
  std::string command = "/usr/bin/python3 " + sourceDir() + "/tests/sources/formats/scripts/gdal_facts.py";
  for (const std::string& p : paths) command += " '" + p + "'";
  std::string out;
  EXPECT_EQ(runCommand(command, &out), 0) << out;
  std::istringstream in(out);
  std::vector<GdalFacts> facts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("gt ", 0) == 0) {
      facts.emplace_back();
      std::istringstream numbers(line.substr(3));
      for (double& v : facts.back().gt) numbers >> v;
      facts.back().georeferenced = !numbers.fail();
    } else if (line.rfind("srs ", 0) == 0 && !facts.empty()) {
      facts.back().srs = line.substr(4);
    }
  }
  EXPECT_EQ(facts.size(), paths.size()) << out;
  facts.resize(paths.size());
  return facts;
}

// Whether the map positions of two geotransforms' pixel corners agree within
// tolerance pixels of the first (GDAL's corner, rows and columns alike), and
// their steps within a billionth.
::testing::AssertionResult sameMap(const double want[6], const double got[6], double tolerance) {
  // In long double: steps of 1e-300 have a determinant below the least
  // double.
  using L = long double;
  const L det = L(want[1]) * want[5] - L(want[2]) * want[4];
  if (det == 0) return ::testing::AssertionFailure() << "no map";
  const L dx = L(got[0]) - want[0], dy = L(got[3]) - want[3];
  const L dc = (want[5] * dx - want[2] * dy) / det, dr = (want[1] * dy - want[4] * dx) / det;
  std::ostringstream both;
  both.precision(17);
  for (int i = 0; i < 6; ++i) both << (i ? ", " : "want (") << want[i];
  for (int i = 0; i < 6; ++i) both << (i ? ", " : ") got (") << got[i];
  both << ")";
  if (std::fabs(dc) > tolerance || std::fabs(dr) > tolerance)
    return ::testing::AssertionFailure()
           << "corner off by (" << double(dc) << ", " << double(dr) << ") pixels: " << both.str();
  for (int i : {1, 2, 4, 5}) {
    const double scale =
        std::max(std::fabs(want[1]) + std::fabs(want[2]), std::fabs(want[4]) + std::fabs(want[5]));
    if (std::fabs(got[i] - want[i]) > 1e-9 * scale)
      return ::testing::AssertionFailure() << "step " << i << " differs: " << both.str();
  }
  return ::testing::AssertionSuccess();
}

// The geotransform of what vx-scene --info prints: the centre of the
// upper-left pixel, resolutions and rotations, back to GDAL's corner.
bool infoGeotransform(const std::string& info, double gt[6]) {
  const std::string line = lineStarting(info, "georeference: ");
  double x, y, xRes, yRes, xRot, yRot;
  if (std::sscanf(line.c_str(), "upper-left pixel centre %lf, %lf; resolution %lf, %lf; rotation %lf, %lf",
                  &x, &y, &xRes, &yRes, &xRot, &yRot) != 6)
    return false;
  const double out[6] = {x - 0.5 * (xRes + xRot), xRes, xRot, y - 0.5 * (yRot + yRes), yRot, yRes};
  std::copy(out, out + 6, gt);
  return true;
}

// The geotransform GDAL gives the scene vx-scene exports at magnification
// m from the full-resolution pixel (column, row): its pixel (i, j) shows
// the full-resolution position (column + i / m, row + j / m), counted
// between pixel centres (the library's levels sample there), with steps
// 1 / m as large.
void sceneGeotransform(const double source[6], double m, double column, double row, double out[6]) {
  const double c0 = std::floor(column * m) / m, r0 = std::floor(row * m) / m;
  const double cx = source[0] + source[1] * (c0 + 0.5) + source[2] * (r0 + 0.5);
  const double cy = source[3] + source[4] * (c0 + 0.5) + source[5] * (r0 + 0.5);
  for (int i : {1, 2, 4, 5}) out[i] = source[i] / m;
  out[0] = cx - 0.5 * (out[1] + out[2]);
  out[3] = cy - 0.5 * (out[4] + out[5]);
}

// Rows that run south to north and rotation terms, pixel-is-area and
// pixel-is-point: --info, the GeoTIFF and PNG (world file) exports at 1, at
// 1/4 and of a rectangle, the RZ4, RZ3 and RZ2 encodes and their exports
// at 1/4 all carry the georeference GDAL reads, within a millionth of a
// pixel, and a GeoTIFF export the source's coordinate system (none for
// none). One source a test, so that they run side by side.
class GeoTiffGeoreference : public ::testing::TestWithParam<const char*> {};

TEST_P(GeoTiffGeoreference, AsGdalReadsItThroughEveryExportAndEncode) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string name = GetParam();
  const std::string fixtures = makeFixtures("make_geo_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-" + name);
  const std::string tif = fixtures + "/" + name + ".tif";
  const GdalFacts source = gdalFacts({tif})[0];
  ASSERT_TRUE(source.georeferenced);
  struct Written {
    std::string path;
    double expected[6];
    bool system;  // the coordinate system compared (GeoTIFF)
  };
  std::vector<Written> written;
  const auto exportAs = [&](const std::string& from, const std::string& to, double mag, double column,
                            double row, const std::string& rect) {
    Written w{to, {}, to.substr(to.size() - 4) == ".tif"};
    sceneGeotransform(source.gt, mag, column, row, w.expected);
    std::string out;
    char magText[32];
    std::snprintf(magText, sizeof magText, "%g", mag);
    ASSERT_EQ(run(tool("vx-scene") + " '" + from + "' --mag " + magText + rect + " -o '" + to + "'", out), 0)
        << out;
    written.push_back(w);
  };
  for (const char* form : {"tif", "png"}) {
    exportAs(tif, dir + "/whole." + form, 1, 0, 0, "");
    exportAs(tif, dir + "/quarter." + form, 0.25, 0, 0, "");
    exportAs(tif, dir + "/rect." + form, 1, 5, 3, " --rect 5,3,20,17");
  }
  std::vector<std::string> read = {tif};
  std::string out;
  for (const char* kind : {"rz4", "rz3", "rz2"}) {
    read.push_back(dir + "/" + name + "." + kind);
    ASSERT_EQ(run(tool("vx-encode") + " '" + tif + "' '" + read.back() + "'", out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    exportAs(read.back(), read.back() + "_quarter.tif", 0.25, 0, 0, "");
  }
  for (const std::string& r : read) {
    SCOPED_TRACE(r);
    ASSERT_EQ(run(tool("vx-scene") + " '" + r + "' --info", out), 0) << out;
    double gt[6];
    ASSERT_TRUE(infoGeotransform(out, gt)) << out;
    EXPECT_TRUE(sameMap(source.gt, gt, 1e-6));
  }
  std::vector<std::string> paths;
  for (const Written& w : written) paths.push_back(w.path);
  const std::vector<GdalFacts> got = gdalFacts(paths);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i].path);
    ASSERT_TRUE(got[i].georeferenced);
    EXPECT_TRUE(sameMap(written[i].expected, got[i].gt, 1e-6));
    if (written[i].system) EXPECT_EQ(got[i].srs, source.srs);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GeoTiffGeoreference, ::testing::Values("south", "rotated", "rotated_point"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// An ESRI WKT that GDAL wrote as keys with EPSG codes and the ESRI string
// as citation: the export's keys give GDAL the source's system again.
TEST(GeoTiffTools, ExportKeepsTheCoordinateSystemGdalReads) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_geo_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-srs");
  std::string out;
  ASSERT_EQ(run(tool("vx-scene") + " '" + fixtures + "/esri_pe.tif' --mag 1 -o '" + dir + "/esri.tif'", out),
            0)
      << out;
  const std::vector<GdalFacts> facts = gdalFacts({fixtures + "/esri_pe.tif", dir + "/esri.tif"});
  EXPECT_NE(facts[0].srs, "none");
  EXPECT_EQ(facts[1].srs, facts[0].srs);
  EXPECT_TRUE(sameMap(facts[0].gt, facts[1].gt, 1e-6));
}

// Largest difference between the samples GDAL reads of two files (the
// first bands of the second: as many as the first has), or -1.
double largestDifference(const std::string& a, const std::string& b) {
  int rc = 0;
  const std::string out = runPython(
      "from osgeo import gdal\nimport numpy as np\n"
      "a = gdal.Open('" +
          a +
          "').ReadAsArray().astype(float)\n"
          "b = gdal.Open('" +
          b +
          "').ReadAsArray().astype(float)\n"
          "b = b[:a.shape[0]] if a.ndim == 3 else b\n"
          "print(np.abs(a - b).max() if a.shape == b.shape else -1)\n",
      &rc);
  return rc == 0 ? std::atof(out.c_str()) : -1;
}

// RZ2 codes 16-bit samples with the least step that fits them into its
// 16-bit coefficient codes, and they come back within about a step; a
// finer step is refused with the least one; samples it cannot hold
// (floats, signed) are refused. Four bands are CMYK only when GDAL says so:
// an opacity band is dropped with a word.
TEST(GeoTiffTools, Rz2HoldsWhatItsUsageSays) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_geo_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-rz2");
  std::string out;
  for (const char* name : {"ramp16", "flat16"}) {
    SCOPED_TRACE(name);
    const std::string rz2 = dir + "/" + name + ".rz2", back = dir + "/" + name + ".tif";
    ASSERT_EQ(run(tool("vx-encode") + " '" + fixtures + "/" + name + ".tif' '" + rz2 + "'", out), 0) << out;
    double step = 0;
    const size_t at = out.find(", step ");
    ASSERT_NE(at, std::string::npos) << out;
    step = std::atof(out.c_str() + at + 7);
    EXPECT_GE(step, 1);
    EXPECT_LE(step, 64);  // 0.1 % of the range
    ASSERT_EQ(run(tool("vx-scene") + " '" + rz2 + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "pixel: "), "gray, 1 band(s), uint16");
    ASSERT_EQ(run(tool("vx-scene") + " '" + rz2 + "' --mag 1 -o '" + back + "'", out), 0) << out;
    const double worst = largestDifference(fixtures + "/" + name + ".tif", back);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, 1.25 * step);
  }
  EXPECT_EQ(run(tool("vx-encode") + " '" + fixtures + "/ramp16.tif' '" + dir + "/fine.rz2' --step 1", out),
            1);
  EXPECT_NE(out.find("--step 1 is too fine"), std::string::npos) << out;
  EXPECT_NE(out.find("a step of at least"), std::string::npos) << out;
  EXPECT_EQ(run(tool("vx-encode") + " '" + fixtures + "/float.tif' '" + dir + "/float.rz2'", out), 1);
  EXPECT_NE(out.find("RZ2 files hold 8-bit or 16-bit unsigned samples"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/float.rz2"));

  // RGB and opacity: the colour bands, said.
  ASSERT_EQ(run(tool("vx-encode") + " '" + fixtures + "/rgba.tif' '" + dir + "/rgba.rz2'", out), 0) << out;
  EXPECT_NE(out.find("warning: RZ2 files hold no opacity"), std::string::npos) << out;
  ASSERT_EQ(run(tool("vx-scene") + " '" + dir + "/rgba.rz2' --info", out), 0) << out;
  EXPECT_EQ(lineStarting(out, "pixel: "), "RGB, 3 band(s), uint8");
  ASSERT_EQ(run(tool("vx-scene") + " '" + dir + "/rgba.rz2' --mag 1 -o '" + dir + "/rgb.png'", out), 0)
      << out;
  const double rgb = largestDifference(dir + "/rgb.png", fixtures + "/rgba.tif");
  EXPECT_GE(rgb, 0);
  EXPECT_LE(rgb, 4);
  // CMYK as GDAL reads it raw, in RZ2 and in RZ4 alike.
  for (const char* kind : {"rz2", "rz4"}) {
    SCOPED_TRACE(kind);
    const std::string file = dir + "/cmyk." + kind;
    ASSERT_EQ(run(tool("vx-encode") + " 'GTIFF_RAW:" + fixtures + "/cmyk.tif' '" + file + "'", out), 0)
        << out;
    ASSERT_EQ(run(tool("vx-scene") + " '" + file + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "pixel: "), "CMYK, 4 band(s), uint8");
  }
}

// The no-data value stays where the samples can hold it, in every wavelet
// file; else one warning line names it. A mask is said to be ignored by
// vx-scene (--info and an export) and by vx-encode.
TEST(GeoTiffTools, WhatAnEncodeDropsIsSaid) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_geo_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-drops");
  std::string out;
  for (const char* kind : {"rz4", "rz3", "rz2"}) {
    SCOPED_TRACE(kind);
    const std::string file = dir + "/nodata." + kind;
    ASSERT_EQ(run(tool("vx-encode") + " '" + fixtures + "/nodata.tif' '" + file + "'", out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    ASSERT_EQ(run(tool("vx-scene") + " '" + file + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "no-data: "), "0");
  }
  ASSERT_EQ(run(tool("vx-encode") + " '" + fixtures + "/nodata16_out.tif' '" + dir + "/out.rz4'", out), 0)
      << out;
  EXPECT_NE(out.find("warning: the no-data value -9999 of " + fixtures +
                     "/nodata16_out.tif is not stored: 16-bit unsigned samples cannot hold it"),
            std::string::npos)
      << out;

  struct Mask {
    const char* name;
    const char* words;
  } masks[] = {{"mask_internal", "an internal mask"}, {"mask_beside", "a .msk file beside it"}};
  for (const Mask& m : masks) {
    SCOPED_TRACE(m.name);
    const std::string tif = fixtures + "/" + m.name + ".tif";
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "mask: "),
              std::string(m.words) + ", not read (masked pixels are read as the file holds them)");
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --mag 1 -o '" + dir + "/" + m.name + ".png'", out), 0)
        << out;
    EXPECT_NE(out.find("warning: " + tif + " has " + m.words + ", which is not read"), std::string::npos)
        << out;
    ASSERT_EQ(run(tool("vx-encode") + " '" + tif + "' '" + dir + "/" + m.name + ".rz4'", out), 0) << out;
    EXPECT_NE(out.find("warning: the mask of " + tif + " is not stored"), std::string::npos) << out;
  }
  ASSERT_EQ(run(tool("vx-scene") + " '" + fixtures + "/base.tif' --info", out), 0) << out;
  EXPECT_EQ(lineStarting(out, "mask: "), "");
}

// How often a warning's words stand in a tool's output.
int count(const std::string& text, const std::string& words) {
  int n = 0;
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
  return n;
}

// What GDAL reads of a file's first band: its no-data value ("none"
// without), how many of its samples equal value, and the share of samples
// its statistics count as valid.
std::string gdalBandFacts(const std::string& path, double value) {
  int rc = 0;
  const std::string out = runPython(
      "from osgeo import gdal\nimport numpy as np\ngdal.UseExceptions()\n"
      "d = gdal.Open('" +
          path +
          "')\nb = d.GetRasterBand(1)\n"
          "nd = b.GetNoDataValue()\n"
          "b.ComputeStatistics(False)\n"
          "print('nodata', 'none' if nd is None else repr(nd), 'count', int((b.ReadAsArray() == " +
          std::to_string(value) + ").sum()), 'valid', b.GetMetadataItem('STATISTICS_VALID_PERCENT'))\n",
      &rc);
  return rc == 0 ? out : "failed: " + out;
}

// A no-data value the samples cannot hold is not the image's: --info, a
// GeoTIFF export and an RZ4 carry none and each says so once, and the
// pixels of the value it would wrap to in bytes stay valid data in GDAL's
// reading of the export, as many as the source has.
TEST(GeoTiffTools, NoDataValueTheSamplesCannotHoldIsDroppedWithOneWord) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-nodata");
  struct Case {
    const char* name;
    const char* value;
    int wrapped;
  } cases[] = {{"m9999", "-9999", 241},
               {"300", "300", 44},
               {"m1", "-1", 255},
               {"m10000", "-10000", 240},
               {"nan", "nan", 0}};
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tif = fixtures + "/nodata_" + c.name + ".tif";
    const std::string words =
        std::string("its no-data value ") + c.value + " is not used: 8-bit unsigned samples cannot hold it";
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "no-data: "), "none");
    EXPECT_EQ(count(out, words), 1) << out;
    const std::string exported = dir + "/" + c.name + ".tif";
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --mag 1 -o '" + exported + "'", out), 0) << out;
    EXPECT_EQ(count(out, words), 1) << out;
    const std::string source = gdalBandFacts(tif, c.wrapped);
    const size_t at = source.find(" count ");
    ASSERT_NE(at, std::string::npos) << source;
    EXPECT_EQ(gdalBandFacts(exported, c.wrapped),
              "nodata none" + source.substr(at, source.find(" valid") - at) + " valid 100\n");
    const std::string rz4 = dir + "/" + c.name + ".rz4";
    ASSERT_EQ(run(tool("vx-encode") + " '" + tif + "' '" + rz4 + "'", out), 0) << out;
    EXPECT_EQ(count(out, "is not stored: 8-bit unsigned samples cannot hold it"), 1) << out;
    ASSERT_EQ(run(tool("vx-scene") + " '" + rz4 + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "no-data: "), "none");
  }
}

// An extra band marked "unspecified" is data: the TIFF and its RZ4 are the
// same two multispectral bands, and their exports hold GDAL's bands, the
// first unmasked where the second is negative (as opacity it would blank
// them).
TEST(GeoTiffTools, UnspecifiedExtraBandIsDataInTheTiffAndItsEncode) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-unspecified");
  const std::string tif = fixtures + "/unspecified.tif", rz4 = dir + "/unspecified.rz4";
  std::string out;
  ASSERT_EQ(run(tool("vx-encode") + " '" + tif + "' '" + rz4 + "'", out), 0) << out;
  for (const std::string& from : {tif, rz4}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(run(tool("vx-scene") + " '" + from + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "pixel: "), "multispectral, 2 band(s), sint16");
    for (const char* bands : {"", "0,1"}) {
      const std::string exported = from + (*bands ? "_both.tif" : "_shown.tif");
      ASSERT_EQ(run(tool("vx-scene") + " '" + from + "' --mag 1 -o '" + exported + "'" +
                        (*bands ? std::string(" --bands ") + bands : std::string()),
                    out),
                0)
          << out;
      int rc = 0;
      const std::string same = runPython(
          "from osgeo import gdal\nimport numpy as np\ngdal.UseExceptions()\n"
          "a = gdal.Open('" +
              exported +
              "').ReadAsArray()\n"
              "b = gdal.Open('" +
              tif +
              "').ReadAsArray()\n"
              "a = a if a.ndim == 3 else a[np.newaxis]\n"
              "print(a.shape[0], a.dtype, int((a != b[:a.shape[0]]).sum()), int((b[1] < 0).sum() > 0))\n",
          &rc);
      // Every sample GDAL reads of the source, some of them where the
      // second band is negative; no word from GDAL of what the bands are.
      EXPECT_EQ(same, std::string(*bands ? "2" : "1") + " int16 0 1\n");
    }
  }
}

// Ground control points place an image only through a fitted transform:
// --info names them and says the image has no georeference, and an export
// and each encode say once that they are left out; the export writes no
// georeference. A GeoTIFF's tie points and GDAL's list beside a PNG alike.
TEST(GeoTiffTools, GroundControlPointsAreNamedAndNotUsed) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-gcps");
  const std::pair<std::string, int> cases[] = {{"gcps.tif", 210}, {"gcps_scaled.png", 3}};
  std::string out;
  for (const auto& [name, points] : cases) {
    SCOPED_TRACE(name);
    const std::string source = fixtures + "/" + name, n = std::to_string(points);
    ASSERT_EQ(run(tool("vx-scene") + " '" + source + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "ground control points: "),
              n + ", not used; the image is shown without a georeference");
    EXPECT_NE(out.find("georeference (implicit)"), std::string::npos) << out;
    const std::string words =
        "its " + n + " ground control points are not used: the image has no georeference from them";
    EXPECT_EQ(count(out, words), 1) << out;
    const std::string png = dir + "/" + name + ".png";
    ASSERT_EQ(run(tool("vx-scene") + " '" + source + "' --mag 1 -o '" + png + "'", out), 0) << out;
    EXPECT_EQ(count(out, words), 1) << out;
    EXPECT_FALSE(fileExists(dir + "/" + name + ".pgw"));
    for (const char* kind : {"rz4", "rz3", "rz2"}) {
      ASSERT_EQ(run(tool("vx-encode") + " '" + source + "' '" + dir + "/" + name + "." + kind + "'", out), 0)
          << out;
      EXPECT_EQ(count(out, "the " + n + " ground control points of " + source +
                               " are not stored: the encode has no georeference from them"),
                1)
          << out;
    }
  }
}

// A geotransform that gives the pixels no area (a pixel size of 0, or a
// pixel scale of 0 across) is no georeference: --info and an export say so
// once, the export carries none (no GeoTIFF keys, no world file), and an
// encode stores none; no step is made up for it.
TEST(GeoTiffTools, TransformWithoutAreaIsNoGeoreference) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-zero-scale");
  struct Case {
    const char* name;
    const char* steps;
  } cases[] = {{"zero_scale", "steps 0, 0"}, {"zero_x", "steps 0, -2"}};
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tif = fixtures + "/" + c.name + ".tif";
    const std::string words =
        std::string("the georeference of its GeoTIFF keys gives its pixels no area (") + c.steps;
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --info", out), 0) << out;
    EXPECT_EQ(count(out, words), 1) << out;
    EXPECT_NE(out.find("georeference (implicit)"), std::string::npos) << out;
    for (const char* form : {"tif", "png"}) {
      const std::string exported = dir + "/" + c.name + "." + form;
      ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --mag 1 -o '" + exported + "'", out), 0) << out;
      EXPECT_EQ(count(out, words), 1) << out;
      EXPECT_FALSE(gdalFacts({exported})[0].georeferenced);
    }
    const std::string rz4 = dir + "/" + c.name + ".rz4";
    ASSERT_EQ(run(tool("vx-encode") + " '" + tif + "' '" + rz4 + "'", out), 0) << out;
    ASSERT_EQ(run(tool("vx-scene") + " '" + rz4 + "' --info", out), 0) << out;
    EXPECT_NE(out.find("georeference (implicit)"), std::string::npos) << out;
  }
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"zero_scale.png", "zero_scale.rz4", "zero_scale.tif",
                                                    "zero_x.png", "zero_x.rz4", "zero_x.tif"}));
  // A world file of steps of 0 beside a PNG, said once.
  ASSERT_EQ(run(tool("vx-scene") + " '" + fixtures + "/zero_world.png' --info", out), 0) << out;
  EXPECT_EQ(count(out, "the georeference of its world file gives its pixels no area (steps 0, 0"), 1) << out;
  EXPECT_NE(out.find("georeference (implicit)"), std::string::npos) << out;
  ASSERT_EQ(run(tool("vx-encode") + " '" + fixtures + "/zero_scale.tif' '" + dir + "/again.rz4'", out), 0)
      << out;
  EXPECT_EQ(count(out, "gives its pixels no area: it is not stored"), 1) << out;
}

// World files of pixel sizes of 1e-300 and 1e308 give GDAL the source's map
// (fixed decimals made the first 0); a scene whose map is no longer finite
// (steps of 2e308 at 1/2) is refused with words, nothing written.
TEST(GeoTiffTools, WorldFilesKeepTinyAndHugeStepsAndRefuseInfinity) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-world-digits");
  std::string out;
  for (const char* name : {"tiny", "huge"}) {
    SCOPED_TRACE(name);
    const std::string tif = fixtures + "/" + name + ".tif", png = dir + "/" + name + ".png";
    ASSERT_EQ(run(tool("vx-scene") + " '" + tif + "' --mag 1 -o '" + png + "'", out), 0) << out;
    const std::vector<GdalFacts> facts = gdalFacts({tif, png});
    ASSERT_TRUE(facts[1].georeferenced);
    EXPECT_TRUE(sameMap(facts[0].gt, facts[1].gt, 1e-6));
  }
  for (const char* form : {"png", "tif"}) {
    const std::string half = dir + "/half." + form;
    EXPECT_EQ(run(tool("vx-scene") + " '" + fixtures + "/huge.tif' --mag 0.5 -o '" + half + "'", out), 1);
    EXPECT_NE(out.find("cannot write " + half +
                       ": the georeference of the scene holds a number that is not finite"),
              std::string::npos)
        << out;
  }
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"huge.pgw", "huge.png", "tiny.pgw", "tiny.png"}));
}

// CMYK with opacity below half is black in an export, as for RGB, from the
// TIFF and from its RZ4 alike; opaque pixels are those of the same CMYK
// without opacity.
TEST(GeoTiffTools, CmykWithOpacityIsBlackBelowHalfInEveryExport) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-cmyka");
  std::string out;
  ASSERT_EQ(run(tool("vx-encode") + " 'GTIFF_RAW:" + fixtures + "/cmyka.tif' '" + dir + "/cmyka.rz4'", out),
            0)
      << out;
  ASSERT_EQ(run(tool("vx-scene") + " '" + fixtures + "/cmyk.tif' --mag 1 -o '" + dir + "/opaque.png'", out),
            0)
      << out;
  for (const std::string& from : {fixtures + "/cmyka.tif", dir + "/cmyka.rz4"}) {
    SCOPED_TRACE(from);
    for (const char* form : {"png", "tif"}) {
      const std::string exported = dir + "/masked." + form;
      ASSERT_EQ(run(tool("vx-scene") + " '" + from + "' --mag 1 -o '" + exported + "'", out), 0) << out;
      int rc = 0;
      const std::string counts = runPython(
          "from osgeo import gdal\nimport numpy as np\ngdal.UseExceptions()\n"
          "d = gdal.Open('GTIFF_RAW:" +
              fixtures +
              "/cmyka.tif')\no = d.GetRasterBand(5).ReadAsArray()\n"
              "m = gdal.Open('" +
              exported +
              "').ReadAsArray()\n"
              "k = gdal.Open('" +
              dir +
              "/opaque.png').ReadAsArray()\n"
              "low = o < 128\n"
              "print(int(low.sum()), int((m[:, low] == 0).all(axis=0).sum()), int((m[:, ~low] != k[:, "
              "~low]).sum()))\n",
          &rc);
      EXPECT_EQ(rc, 0) << counts;
      EXPECT_EQ(counts, "600 600 0\n");
    }
  }
}

// Scale and offset (value = sample x scale + offset) are shown by --info
// and written into a TIFF of the samples as stored, band by band as
// exported (GDAL reads them back); an output that cannot hold them says
// once that they are left out.
TEST(GeoTiffTools, ScaleAndOffsetAreShownAndCarriedOrTold) {
  if (!haveTools()) GTEST_SKIP() << "needs vx-scene, vx-encode and GDAL's tools";
  const std::string fixtures = makeFixtures("make_kept_fixtures.py");
  const std::string dir = freshDir("geotiff-tools-scaled");
  const std::string one = fixtures + "/scaled.tif", three = fixtures + "/scaled3.tif";
  std::string out;
  ASSERT_EQ(run(tool("vx-scene") + " '" + one + "' --info", out), 0) << out;
  EXPECT_EQ(lineStarting(out, "values: "), "sample x scale + offset: band 0 x 0.0001 + 1000");
  ASSERT_EQ(run(tool("vx-scene") + " '" + three + "' --info", out), 0) << out;
  EXPECT_EQ(lineStarting(out, "values: "),
            "sample x scale + offset: band 0 x 0.5 + -10; band 1 x 2 + 0; band 2 x 1e-06 + 7.25");
  const auto scaling = [](const std::string& path) {
    int rc = 0;
    return runPython("from osgeo import gdal\ngdal.UseExceptions()\nd = gdal.Open('" + path +
                         "')\nprint([(d.GetRasterBand(b + 1).GetScale(), d.GetRasterBand(b + 1).GetOffset()) "
                         "for b in range(d.RasterCount)])\n",
                     &rc);
  };
  ASSERT_EQ(run(tool("vx-scene") + " '" + one + "' --mag 0.5 -o '" + dir + "/one.tif'", out), 0) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(scaling(dir + "/one.tif"), scaling(one));
  ASSERT_EQ(run(tool("vx-scene") + " '" + three + "' --mag 1 --bands 2,1,0 -o '" + dir + "/three.tif'", out),
            0)
      << out;
  EXPECT_EQ(scaling(dir + "/three.tif"), "[(1e-06, 7.25), (2.0, 0.0), (0.5, -10.0)]\n");
  ASSERT_EQ(run(tool("vx-scene") + " '" + one + "' --mag 1 -o '" + dir + "/one.png'", out), 0) << out;
  EXPECT_EQ(count(out,
                  "scaled.tif: its scale and offset (value = sample x scale + offset: band 0 x 0.0001 + "
                  "1000) are not written: only a TIFF output holds them"),
            1)
      << out;
  // Each encode keeps them, and its TIFF export writes them; so does the
  // export of a PNG whose scale and offset GDAL keeps beside it.
  for (const char* kind : {"rz4", "rz3", "rz2"}) {
    SCOPED_TRACE(kind);
    const std::string encoded = dir + "/one." + kind;
    ASSERT_EQ(run(tool("vx-encode") + " '" + one + "' '" + encoded + "'", out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    ASSERT_EQ(run(tool("vx-scene") + " '" + encoded + "' --info", out), 0) << out;
    EXPECT_EQ(lineStarting(out, "values: "), "sample x scale + offset: band 0 x 0.0001 + 1000");
    ASSERT_EQ(run(tool("vx-scene") + " '" + encoded + "' --mag 1 -o '" + encoded + ".tif'", out), 0) << out;
    EXPECT_EQ(scaling(encoded + ".tif"), scaling(one));
  }
  const std::string png = fixtures + "/gcps_scaled.png";
  ASSERT_EQ(run(tool("vx-scene") + " '" + png + "' --mag 1 -o '" + dir + "/png.tif'", out), 0) << out;
  EXPECT_EQ(scaling(dir + "/png.tif"), "[(0.5, -3.0)]\n");
}

}  // namespace
