// Checks of the filters against GDAL's own tools on generated GeoTIFFs:
// gdal_translate -scale for the dynamic range filter, gdalbuildvrt
// -resolution highest for the mosaic's geometry and pixels.

#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filters/VXIDynamicRangeFilter.h"
#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/FakeStageManager.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"

namespace Vantrel {
namespace {

using vxtest::FakeStageManager;
using vxtest::SyntheticImageReader;

// One band of samples with its GDAL georeference, as GDAL read it back.
struct Raster {
  int width = 0;
  int height = 0;
  // A GDAL geotransform: origin x, pixel width, row rotation, origin y, column rotation and pixel
  // height, which is negative for north-up. The default is a unit grid at 0,0.
  double gt[6] = {0, 1, 0, 0, 0, -1};
  // Row-major, width*height values, kept as double whatever the file's type.
  std::vector<double> samples;
};

std::string scratchFile(const std::string& name) { return vxtest::scratchDir() + "/" + name; }

// GDAL converts the double samples to the file's type as it writes, and GDALClose flushes the file
// so later opens see the data.
void writeGeoTiff(const std::string& path, GDALDataType type, const Raster& r) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  ASSERT_NE(driver, nullptr);
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), r.width, r.height, 1, type, nullptr);
  ASSERT_NE(ds, nullptr);
  GDALSetGeoTransform(ds, const_cast<double*>(r.gt));
  // GDALRasterIO takes a non-const buffer even for writing, hence the copy.
  std::vector<double> copy = r.samples;
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, r.width, r.height, copy.data(), r.width,
                         r.height, GDT_Float64, 0, 0),
            CE_None);
  GDALClose(ds);
}

// Reads band 1 of any dataset, a VRT included, as doubles, together with its size and
// geotransform.
Raster readRaster(GDALDatasetH ds) {
  Raster r;
  r.width = GDALGetRasterXSize(ds);
  r.height = GDALGetRasterYSize(ds);
  GDALGetGeoTransform(ds, r.gt);
  r.samples.resize(static_cast<size_t>(r.width) * r.height);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, r.width, r.height, r.samples.data(),
                         r.width, r.height, GDT_Float64, 0, 0),
            CE_None);
  return r;
}

// A reader serving a raster's samples at magnification 1.
SyntheticImageReader::Config configOf(const std::shared_ptr<Raster>& r, VXIDataType type) {
  SyntheticImageReader::Config c;
  c.width = static_cast<uint32_t>(r->width);
  c.height = static_cast<uint32_t>(r->height);
  c.pixel = VXIPixel(VXI_CS_GRAY, 1, type, nullptr);
  // Origin and pixel sizes come from the geotransform, with the negative y size kept as it is;
  // rotations are passed as 0.
  c.geoCoord = VXIGeoCoord(r->gt[0], r->gt[3], r->gt[1], r->gt[5], 0, 0, nullptr);
  // The lambda holds the shared_ptr, so the raster stays alive for as long as the reader keeps the
  // formula.
  c.formula = [r](int, int col, int row, double) {
    return r->samples[static_cast<size_t>(row) * r->width + col];
  };
  return c;
}

TEST(GdalOracle, DynamicRangeMatchesGdalTranslateScale) {
  struct Case {
    GDALDataType gdalType;
    VXIDataType type;
    double lo, hi, valueLo, valueHi;
  };
  // In the three non-Byte cases the values reach past lo..hi, so both tools must clamp the same
  // way. The Byte case has range 40..200 inside 0..255.
  const Case cases[] = {
      {GDT_UInt16, VXI_DT_UINT16, 0, 4095, 0, 5000},
      {GDT_UInt16, VXI_DT_UINT16, 100, 3000, 0, 4000},
      {GDT_Int16, VXI_DT_SINT16, -1000, 1000, -1500, 1500},
      {GDT_Byte, VXI_DT_UINT8, 40, 200, 0, 255},
  };
  // A fixed seed keeps the rasters, and any reported mismatch, reproducible.
  std::mt19937 rng(4242);
  int n = 0;
  for (const Case& c : cases) {
    auto r = std::make_shared<Raster>();
    r->width = 211;
    r->height = 97;
    r->gt[0] = 500000;
    r->gt[3] = 4000000;
    std::uniform_int_distribution<int> dist(static_cast<int>(c.valueLo), static_cast<int>(c.valueHi));
    for (int i = 0; i < r->width * r->height; ++i) r->samples.push_back(dist(rng));
    const std::string in = scratchFile("range_in_" + std::to_string(n) + ".tif");
    const std::string out = scratchFile("range_out_" + std::to_string(n++) + ".tif");
    writeGeoTiff(in, c.gdalType, *r);

    // std::to_string prints six decimals, for example 4095.000000.
    const std::string lo = std::to_string(c.lo), hi = std::to_string(c.hi);
    // Scales lo..hi linearly onto 0..255 in a Byte output, the same mapping the filter is set up
    // for below.
    const char* argv[] = {"-ot", "Byte", "-scale", lo.c_str(), hi.c_str(), "0", "255", nullptr};
    GDALTranslateOptions* opts = GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    GDALDatasetH src = GDALOpen(in.c_str(), GA_ReadOnly);
    ASSERT_NE(src, nullptr);
    GDALDatasetH dst = GDALTranslate(out.c_str(), src, opts, nullptr);
    GDALTranslateOptionsFree(opts);
    ASSERT_NE(dst, nullptr);
    const Raster want = readRaster(dst);
    GDALClose(dst);
    GDALClose(src);

    auto reader = SyntheticImageReader::createRef(configOf(r, c.type));
    // Both range pixels take the reader's layout, one gray band of the case's type, before being
    // set to lo and hi.
    VXIPixel sMin(*reader->getPixelProps()), sMax(*reader->getPixelProps());
    sMin.setSampleValuesFromDouble(c.lo);
    sMax.setSampleValuesFromDouble(c.hi);
    VXICountedRef<VXIDynamicRangeFilter> f;
    f.adopt(VXIDynamicRangeFilter::create());
    ASSERT_EQ(f->initialize(reader.get(), &sMin, &sMax, VXI_DT_UINT8), VX_OK);
    VXISceneBuffer buf(*f->getPixelProps(), r->width, r->height);
    ASSERT_EQ(f->read(VXIScene(0, 0, r->width, r->height, 1.0), buf), VX_OK);
    int differ = 0;
    for (int row = 0; row < r->height; ++row) {
      for (int col = 0; col < r->width; ++col) {
        const double got = vxtest::bufferSample(buf, 0, col, row);
        const double exp = want.samples[static_cast<size_t>(row) * r->width + col];
        if (got != exp) {
          ++differ;
          ADD_FAILURE() << "type " << c.type << " value "
                        << r->samples[static_cast<size_t>(row) * r->width + col] << ": ours " << got
                        << ", gdal_translate " << exp;
          // Returning stops the whole test, later cases included, once more than five samples
          // differ.
          if (differ > 5) return;
        }
      }
    }
  }
}

// Serves each raster as its own uint8 stage through FakeStageManager, one stage per raster in
// vector order.
class RasterManager : public FakeStageManager {
 public:
  static VXICountedRef<RasterManager> make(std::vector<std::shared_ptr<Raster>> rasters) {
    VXICountedRef<RasterManager> m;
    m.adopt(new RasterManager(std::move(rasters)));
    return m;
  }

 private:
  // The constructor is private, so instances come only from make, which adopts the new object into
  // a counted reference.
  explicit RasterManager(std::vector<std::shared_ptr<Raster>> rasters)
      : FakeStageManager(static_cast<int>(rasters.size()), [rasters](int i) {
          return configOf(rasters[static_cast<size_t>(i)], VXI_DT_UINT8);
        }) {}
};

struct MosaicCase {
  std::vector<std::shared_ptr<Raster>> tiles;
  bool aligned;
};

// A north-up tile with its top-left corner at (x, y) and square pixels of size res. Samples are
// 1..255 and never 0, so a 0 in the output can only mark an area no tile covers.
std::shared_ptr<Raster> tile(std::mt19937& rng, double x, double y, double res, int w, int h) {
  auto r = std::make_shared<Raster>();
  r->width = w;
  r->height = h;
  r->gt[0] = x;
  r->gt[1] = res;
  r->gt[3] = y;
  r->gt[5] = -res;
  std::uniform_int_distribution<int> dist(1, 255);
  for (int i = 0; i < w * h; ++i) r->samples.push_back(dist(rng));
  return r;
}

TEST(GdalOracle, MosaicMatchesGdalBuildVrtHighestResolution) {
  std::mt19937 rng(99);
  // Case one spans x 1000..1230 (the tile at 1200 ends at 1230) and y 4940..5010 (the tile at 4990
  // is 50 high). The VRT is therefore expected to be 230x70, with an uncovered band between x 1120
  // and 1200.
  const MosaicCase cases[] = {
      // Aligned 1 m tiles, overlapping, with a gap.
      {{tile(rng, 1000, 5000, 1, 60, 40), tile(rng, 1050, 4990, 1, 70, 50), tile(rng, 1200, 5010, 1, 30, 30),
        tile(rng, 1010, 4970, 1, 25, 20)},
       true},
      // Mixed resolutions: geometry only.
      {{tile(rng, 2000, 8000, 2, 40, 30), tile(rng, 2070, 7990, 0.5, 90, 60),
        tile(rng, 1990, 7950, 1, 50, 50)},
       false},
  };
  int n = 0;
  for (const MosaicCase& c : cases) {
    std::vector<std::string> names;
    for (size_t i = 0; i < c.tiles.size(); ++i) {
      names.push_back(scratchFile("tile_" + std::to_string(n) + "_" + std::to_string(i) + ".tif"));
      writeGeoTiff(names.back(), GDT_Byte, *c.tiles[i]);
    }
    std::vector<const char*> inputs;
    for (const auto& s : names) inputs.push_back(s.c_str());
    // -resolution highest makes the VRT use the finest input pixel size, 0.5 m in the mixed case,
    // and the mosaic's geometry must equal it.
    const char* argv[] = {"-resolution", "highest", nullptr};
    GDALBuildVRTOptions* opts = GDALBuildVRTOptionsNew(const_cast<char**>(argv), nullptr);
    const std::string vrtPath = scratchFile("mosaic_" + std::to_string(n++) + ".vrt");
    int usageError = 0;
    // GDALBuildVRT is given file names instead of open datasets, hence the null dataset list.
    GDALDatasetH vrt = GDALBuildVRT(vrtPath.c_str(), static_cast<int>(inputs.size()), nullptr, inputs.data(),
                                    opts, &usageError);
    GDALBuildVRTOptionsFree(opts);
    ASSERT_NE(vrt, nullptr);
    const Raster want = readRaster(vrt);
    GDALClose(vrt);

    auto manager = RasterManager::make(c.tiles);
    VXICountedRef<VXIMosaicFilter> mosaic;
    mosaic.adopt(VXIMosaicFilter::create());
    ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, true, true, 0), VX_OK);
    EXPECT_EQ(static_cast<int>(mosaic->getWidth()), want.width);
    EXPECT_EQ(static_cast<int>(mosaic->getHeight()), want.height);
    const VXIGeoCoord* geo = mosaic->getGeoCoord();
    EXPECT_DOUBLE_EQ(geo->getX(), want.gt[0]);
    EXPECT_DOUBLE_EQ(geo->getXRes(), want.gt[1]);
    EXPECT_DOUBLE_EQ(geo->getY(), want.gt[3]);
    EXPECT_DOUBLE_EQ(geo->getYRes(), want.gt[5]);
    // Rotation terms are compared exactly rather than with a floating tolerance, since north-up
    // input gives exact zeros.
    EXPECT_EQ(geo->getXRot(), want.gt[2]);
    EXPECT_EQ(geo->getYRot(), want.gt[4]);
    // Mixed resolutions mean the VRT resamples some tiles, so only geometry is compared for that
    // case.
    if (!c.aligned) continue;

    // Two strip heights over 70 rows: 16 leaves a short last strip of 6 rows, and 5 divides the
    // rows evenly into 14 strips.
    for (int h : {16, 5}) {
      ASSERT_EQ(mosaic->setStripHeight(h), VX_OK);
      VXISceneBuffer buf(*mosaic->getPixelProps(), want.width, want.height);
      ASSERT_EQ(mosaic->read(VXIScene(0, 0, want.width, want.height, 1.0), buf), VX_OK);
      int differ = 0;
      // Comparison stops after five mismatches for each strip height, which keeps the failure
      // output short.
      for (int row = 0; row < want.height && differ < 5; ++row) {
        for (int col = 0; col < want.width && differ < 5; ++col) {
          const double got = vxtest::bufferSample(buf, 0, col, row);
          const double exp = want.samples[static_cast<size_t>(row) * want.width + col];
          if (got != exp) {
            ++differ;
            ADD_FAILURE() << "col " << col << " row " << row << ": mosaic " << got << ", vrt " << exp;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace Vantrel
