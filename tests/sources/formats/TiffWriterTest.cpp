// TIFF and GeoTIFF writer, checked by tiffdump, tiffinfo, listgeo and
// gdalinfo.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "sources/formats/TIFFImageWriter.h"
#include "sources/formats/TIFFXImageReader.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

// Runs tiffdump on the quoted path and returns what it printed. The exit status is dropped, so a
// run that fails only shows up as missing strings in the searches below.
std::string tiffdump(const std::string& path) {
  std::string out;
  runCommand("tiffdump '" + path + "'", &out);
  return out;
}

// Sends stderr to /dev/null so that libtiff warnings don't mix into the text that the tiffinfo
// checks search.
std::string tiffinfo(const std::string& path) {
  std::string out;
  runCommand("tiffinfo '" + path + "' 2>/dev/null", &out);
  return out;
}

// Each name gets its own fresh directory. A geo request swaps in GeoTIFFImageWriter behind the
// same TIFFImageWriter pointer. The steps use EXPECT rather than ASSERT, so the path comes back
// even after a failed write, and the caller's tool checks then fail on the file that is missing or
// wrong.
std::string writeTiff(SyntheticImageReader& source, bool geo, const std::string& name) {
  const std::string path = freshDir("tiffw-" + name) + "/" + name + ".tif";
  std::unique_ptr<TIFFImageWriter> writer =
      geo ? std::make_unique<GeoTIFFImageWriter>() : std::make_unique<TIFFImageWriter>(false);
  EXPECT_EQ(writer->initialize(&source), VX_OK);
  EXPECT_EQ(writer->setOutputFileSpec(path.c_str()), VX_OK);
  EXPECT_EQ(writer->write(wholeScene(source)), VX_OK);
  return path;
}

// Copies the layout of like and gives every band the value v. With one gray band, rangePixel(p,
// 10) is the single sample 10 that setDynamicRange takes as the minimum.
VXIPixel rangePixel(const VXIPixel& like, double v) {
  VXIPixel p(like);
  for (uint16_t b = 0; b < p.getNumBands(); ++b) p.getSample(b)->setValueFromDouble(v);
  return p;
}

// A layout to write, plus substrings that must appear in tiffdump output (present), must not
// appear in it (absent), and must appear in tiffinfo output (info).
struct TagCase {
  const char* name;
  VXIColorSpace cs;
  uint16_t bands;
  VXIDataType type;
  double rangeMin, rangeMax;  // NaN: the type's default range
  std::vector<std::string> present;
  std::vector<std::string> absent;
  std::vector<std::string> info;  // lines tiffinfo prints for the same file
};

// The tags of each layout, as tiffdump prints them and tiffinfo reads them.
TEST(TiffWriter, TagsByLayout) {
  // NaN marks a case that keeps the type's default range. It is tested with std::isnan, since NaN
  // never compares equal to itself.
  const double none = std::nan("");
  // clang-format off
  const TagCase cases[] = {
      {"gray8", VXI_CS_GRAY, 1, VXI_DT_UINT8, none, none,
       {"SamplesPerPixel (277) SHORT (3) 1<1>", "BitsPerSample (258) SHORT (3) 1<8>",
        "SampleFormat (339) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<1>", "XResolution (282)"},
       {"ExtraSamples", "MinSampleValue", "MaxSampleValue", "34735", "InkSet"},
       {"  Bits/Sample: 8\n", "  Sample Format: unsigned integer\n", "  Photometric Interpretation: min-is-black\n",
        "  Samples/Pixel: 1\n", "  Planar Configuration: single image plane\n"}},
      {"rgba", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, none, none,
       {"SamplesPerPixel (277) SHORT (3) 1<4>", "ExtraSamples (338) SHORT (3) 1<2>"}, {},
       {"  Photometric Interpretation: RGB color\n", "  Extra Samples: 1<unassoc-alpha>\n", "  Samples/Pixel: 4\n"}},
      {"rgba-premultiplied", VXI_CS_RGB | VXI_CS_PREMULTIPLIED, 4, VXI_DT_UINT8, none, none,
       {"ExtraSamples (338) SHORT (3) 1<1>"}, {}, {"  Extra Samples: 1<assoc-alpha>\n"}},
      {"cmyk", VXI_CS_CMYK, 4, VXI_DT_UINT8, none, none,
       {"InkSet (332) SHORT (3) 1<1>", "Photometric (262) SHORT (3) 1<5>"}, {},
       {"  Photometric Interpretation: separated\n", "  InkSet: 1\n"}},
      {"ms16", VXI_CS_MULTISPECTRAL, 7, VXI_DT_SINT16, none, none,
       {"SampleFormat (339) SHORT (3) 7<2 2 2 2 2 2 2>", "BitsPerSample (258) SHORT (3) 7<16 16 16 16 16 16 16>",
        "Photometric (262) SHORT (3) 1<1>", "SamplesPerPixel (277) SHORT (3) 1<7>"},
       {},
       {"  Bits/Sample: 16\n", "  Sample Format: signed integer\n", "  Samples/Pixel: 7\n"}},
      {"range8", VXI_CS_GRAY, 1, VXI_DT_UINT8, 10, 200,
       {"MinSampleValue (280) SHORT (3) 1<10>", "MaxSampleValue (281) SHORT (3) 1<200>"}, {"SMinSampleValue"},
       {"  Min Sample Value: 10\n", "  Max Sample Value: 200\n"}},
      {"fullrange8", VXI_CS_GRAY, 1, VXI_DT_UINT8, 0, 255, {}, {"MinSampleValue", "MaxSampleValue"}, {}},
      // Wider types keep their range in SMin/SMaxSampleValue of their own
      // type: a 16-bit field would cut 100000 and lose the sign and fraction.
      {"range32", VXI_CS_GRAY, 1, VXI_DT_UINT32, 5, 100000,
       {"SMinSampleValue (340) LONG (4) 1<5>", "SMaxSampleValue (341) LONG (4) 1<100000>"}, {"MinSampleValue (280)"},
       {"  SMin Sample Value: 5\n", "  SMax Sample Value: 100000\n"}},
      {"rangeS16", VXI_CS_GRAY, 1, VXI_DT_SINT16, -300, 300,
       {"SMinSampleValue (340) SSHORT (8) 1<-300>", "SMaxSampleValue (341) SSHORT (8) 1<300>"}, {},
       {"  SMin Sample Value: -300\n", "  SMax Sample Value: 300\n"}},
      {"rangeF32", VXI_CS_GRAY, 1, VXI_DT_FLOAT32, -1.5, 2.5,
       {"SMinSampleValue (340) FLOAT (11) 1<-1.5>", "SMaxSampleValue (341) FLOAT (11) 1<2.5>"}, {},
       {"  Sample Format: IEEE floating point\n", "  SMin Sample Value: -1.5\n", "  SMax Sample Value: 2.5\n"}},
  };
  // clang-format on
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeSource(c.cs, c.bands, c.type, 9, 7);
    // Only cases with a range call setDynamicRange. The fullrange8 case sets 0 to 255, the whole
    // uint8 span, and expects neither Min nor Max tag in the dump.
    if (!std::isnan(c.rangeMin)) {
      const VXIPixel& p = *source->getPixelProps();
      ASSERT_EQ(source->setDynamicRange(rangePixel(p, c.rangeMin), rangePixel(p, c.rangeMax)), VX_OK);
    }
    const std::string path = writeTiff(*source, false, c.name);
    const std::string dump = tiffdump(path);
    // These are plain substring searches. An absent "MinSampleValue" also rules out
    // "SMinSampleValue", so range32 lists "MinSampleValue (280)" to exclude only the 16-bit tag.
    for (const std::string& s : c.present) EXPECT_NE(dump.find(s), std::string::npos) << s << "\n" << dump;
    for (const std::string& s : c.absent) EXPECT_EQ(dump.find(s), std::string::npos) << s << "\n" << dump;
    const std::string info = tiffinfo(path);
    for (const std::string& s : c.info) EXPECT_NE(info.find(s), std::string::npos) << s << "\n" << info;
  }
}

// Both refusals happen at initialize, before any output path is set: a null source gives
// VX_ERR_NULL_ARG and a YIQ source gives VX_ERR_WRITER_COLOR_SPACE.
TEST(TiffWriter, InitializeRefusesWhatItCannotWrite) {
  TIFFImageWriter writer(false);
  EXPECT_EQ(writer.initialize(nullptr), VX_ERR_NULL_ARG);
  auto yiq = makeSource(VXI_CS_YIQ, 3, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(yiq.get()), VX_ERR_WRITER_COLOR_SPACE);
}

// The float64 source passes initialize and setOutputFileSpec, but write returns VX_ERR_DATA_TYPE.
// The empty directory shows that the type is checked before the file is created.
TEST(TiffWriter, Float64EndsWith50001AndNoFile) {
  auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_FLOAT64, 9, 7);
  const std::string dir = freshDir("tiffw-f64");
  TIFFImageWriter writer(false);
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec((dir + "/a.tif").c_str()), VX_OK);
  EXPECT_EQ(writer.write(wholeScene(*source)), VX_ERR_DATA_TYPE);
  EXPECT_TRUE(listDir(dir).empty());
}

// 37,000 x 38,700 RGB is 4,295,700,000 bytes: refused before any file
// exists (the synthetic source is never read).
TEST(TiffWriter, TooLargeIsRefusedBeforeAnyFile) {
  // 4,295,700,000 exceeds 2^32 = 4,294,967,296 by 732,704, which is past what a classic TIFF's
  // 32-bit offsets can address.
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 37000, 38700);
  const std::string dir = freshDir("tiffw-large");
  TIFFImageWriter writer(false);
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec((dir + "/a.tif").c_str()), VX_OK);
  EXPECT_EQ(writer.write(wholeScene(*source)), VX_ERR_TIFFW_MISSING_VALUE);
  EXPECT_TRUE(listDir(dir).empty());
  // A begins count of 0 shows that write returned before asking the source for any pixels.
  EXPECT_EQ(source->seen().begins, 0);
}

// GeoTIFF of a UTM source and of a geographic one: listgeo shows
// PixelIsArea (forced over the source's PixelIsPoint), gdalinfo the
// geotransform at the corner of the first pixel, the no-data value and the
// coordinate system; no resolution tags.
TEST(TiffWriter, GeoTiffKeysGeotransformNoData) {
  // Both cases depend on listgeo's output, so without the program the whole test is skipped rather
  // than failed.
  if (!haveProgram("listgeo")) GTEST_SKIP() << "listgeo (geotiff-bin) is not installed";
  struct GeoCase {
    const char* name;
    VXIGeoCoord geo;
    const char* origin;
    const char* pixelSize;
    const char* srs;
  };
  // utmGeo has its corner at (500000, 4200020) with 20 m pixels. geographicGeo has its corner at
  // (10, 51) with 0.1 degree pixels. gdalinfo must print these unchanged, since both scenes are
  // written at magnification 1.
  const GeoCase cases[] = {
      {"utm", utmGeo(), "Origin = (500000.000000000000000,4200020.000000000000000)",
       "Pixel Size = (20.000000000000000,-20.000000000000000)", "UTM zone 33N"},
      {"geographic", geographicGeo(), "Origin = (10.000000000000000,51.000000000000000)",
       "Pixel Size = (0.100000000000000,-0.100000000000000)", "WGS 84"},
  };
  for (const GeoCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT16, 12, 8, c.geo);
    VXIMetadataDatabase md;
    // GTRasterTypeGeoKey reaches the writer only through the source's metadata, under the name
    // GEOTIFF_NUM::1025::GTRasterTypeGeoKey. The listgeo check below must still find
    // RasterPixelIsArea.
    ASSERT_EQ(VXIMetadataWriter(&md).putUint16ByName("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", 2), VX_OK);
    ASSERT_EQ(source->setMetadata(&md), VX_OK);
    VXIPixel nd(*source->getPixelProps());
    // 65535, the top of the uint16 range, is set as the band's no-data value, and gdalinfo must
    // print it as "NoData Value=65535".
    nd.getSample(0)->setValueFromDouble(65535);
    ASSERT_EQ(source->setNoDataPixel(&nd), VX_OK);
    const std::string path = writeTiff(*source, true, c.name);
    std::string listgeo, info;
    ASSERT_EQ(runCommand("listgeo '" + path + "'", &listgeo), 0);
    EXPECT_NE(listgeo.find("GTRasterTypeGeoKey (Short,1): RasterPixelIsArea"), std::string::npos) << listgeo;
    ASSERT_EQ(runCommand("gdalinfo '" + path + "'", &info), 0);
    EXPECT_NE(info.find(c.origin), std::string::npos) << info;
    EXPECT_NE(info.find(c.pixelSize), std::string::npos) << info;
    EXPECT_NE(info.find(c.srs), std::string::npos) << info;
    EXPECT_NE(info.find("NoData Value=65535"), std::string::npos) << info;
    const std::string dump = tiffdump(path);
    // The GeoTIFF output must carry no XResolution tag, and its dump must contain the text 42113.
    EXPECT_EQ(dump.find("XResolution"), std::string::npos);
    EXPECT_NE(dump.find("42113"), std::string::npos);
  }
}

// A scene at magnification 0.5, 1 or 2 written as GeoTIFF and as TIFF with
// a world file: gdalinfo finds the centre of the scene's first pixel at the
// full-resolution position it shows, the pixel size scaled by 1 / m.
TEST(TiffWriter, GeoreferenceOfScaledScenesFollowsTheirPixels) {
  // Magnifications from 0.25 to 2 are allowed, so every m in the loop below is within range.
  SyntheticImageReader::Config config;
  config.width = 24;
  config.height = 16;
  config.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  config.geoCoord = utmGeo();  // corner (500000, 4200020), 20 m pixels
  config.minMagnification = 0.25;
  config.maxMagnification = 2.0;
  auto source = SyntheticImageReader::createRef(config);
  for (double m : {0.5, 1.0, 2.0}) {
    // First column 2 and row 1 at m: centred on full-resolution column
    // 2 / m and row 1 / m, whose centres lie half a full-resolution pixel
    // inside the corner; GDAL gives the corner half a scaled pixel out.
    const VXIScene scene(2, 1, 4, 3, m);
    // For m = 2: 500010 + 20 - 5 = 500025 and 4200010 - 10 + 5 = 4200005. For m = 0.5: 500010 + 80
    // - 20 = 500070 and 4200010 - 40 + 20 = 4199990.
    const double cornerX = 500010 + 20 * 2 / m - 10 / m, cornerY = 4200010 - 20 * 1 / m + 10 / m;
    for (bool geo : {true, false}) {
      SCOPED_TRACE(std::to_string(m) + (geo ? " GeoTIFF" : " world file"));
      // Each run gets a fresh directory, so the file count below sees only this write's output.
      const std::string dir = freshDir("tiffw-mag");
      const std::string path = dir + "/scene.tif";
      std::unique_ptr<TIFFImageWriter> writer =
          geo ? std::make_unique<GeoTIFFImageWriter>() : std::make_unique<TIFFImageWriter>(false);
      ASSERT_EQ(writer->initialize(source.get()), VX_OK);
      // A world file is written only in the plain TIFF case. That is why the directory must hold 1
      // file for GeoTIFF and 2, the image and its world file, otherwise.
      writer->setWorldFileSupport(!geo);
      ASSERT_EQ(writer->setOutputFileSpec(path.c_str()), VX_OK);
      ASSERT_EQ(writer->write(scene), VX_OK);
      EXPECT_EQ(listDir(dir).size(), geo ? 1u : 2u);
      std::string info;
      ASSERT_EQ(runCommand("gdalinfo '" + path + "'", &info), 0);
      double x = 0, y = 0, sx = 0, sy = 0;
      const size_t origin = info.find("Origin = ("), size = info.find("Pixel Size = (");
      ASSERT_TRUE(origin != std::string::npos && size != std::string::npos) << info;
      // sscanf starts at the found label and must fill both doubles, returning 2. A different
      // number format in gdalinfo's output fails here instead of comparing zeros.
      ASSERT_EQ(std::sscanf(info.c_str() + origin, "Origin = (%lf,%lf)", &x, &y), 2) << info;
      ASSERT_EQ(std::sscanf(info.c_str() + size, "Pixel Size = (%lf,%lf)", &sx, &sy), 2) << info;
      EXPECT_NEAR(x, cornerX, 1e-6);
      EXPECT_NEAR(y, cornerY, 1e-6);
      // The pixel size grows as the scene shrinks: 40 at m = 0.5, 20 at m = 1 and 10 at m = 2,
      // with the y size negative.
      EXPECT_NEAR(sx, 20 / m, 1e-9);
      EXPECT_NEAR(sy, -20 / m, 1e-9);
    }
  }
}

// The pixels of every sample type come back through GDAL unchanged.
TEST(TiffWriter, PixelsEqualGdalRead) {
  // FLOAT64 is left out because the writer refuses it with VX_ERR_DATA_TYPE (see
  // Float64EndsWith50001AndNoFile).
  const VXIDataType types[] = {VXI_DT_UINT8,  VXI_DT_SINT8,  VXI_DT_UINT16, VXI_DT_SINT16,
                               VXI_DT_UINT32, VXI_DT_SINT32, VXI_DT_FLOAT32};
  for (VXIDataType t : types) {
    SCOPED_TRACE(t);
    auto source = makeSource(VXI_CS_RGB, 3, t, 23, 19);
    // The numeric value of the type enum goes into the name, so each type writes into its own
    // fresh directory.
    const std::string path = writeTiff(*source, false, "px" + std::to_string(t));
    int rc = 0;
    // ReadAsArray on a three-band file gives an array shaped bands by rows by columns. Flattening
    // it yields band-major, row-major order, which matches the b, r, c loops below. repr of a
    // float prints text that reads back to the same double.
    const std::string out = runPython(
        "from osgeo import gdal\n"
        "d = gdal.Open('" +
            path +
            "')\n"
            "a = d.ReadAsArray()\n"
            "print(' '.join(repr(float(v)) for v in a.flatten()))\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream in(out);
    for (int b = 0; b < 3; ++b)
      for (int r = 0; r < 19; ++r)
        for (int c = 0; c < 23; ++c) {
          double v = 0;
          in >> v;
          // expectedSample takes the band, then the column, then the row, at magnification 1.
          // These are the same values the source served to the writer.
          ASSERT_FLOAT_EQ(v, source->expectedSample(b, c, r, 1.0)) << b << " " << c << " " << r;
        }
  }
}

}  // namespace
