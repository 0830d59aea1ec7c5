/*
 * Exercises the top-level reader on files written by the test support. A single image must be
 * shown through its own single-image reader. A file of several georeferenced tiles must become a
 * mosaic whose size, georeference and pixels equal GDAL's virtual mosaic of the same tiles written
 * as GeoTIFF. Other tests cover the world-file rules for a path and for a stream, and a container
 * with no image. The last test cuts and flips bytes of a two-image file and runs openAndRead on
 * every variant, each of which must end in a status.
 */
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXIGeoCoord.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/RZ4SingleImageReader.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using readertest::comparePattern;

namespace {

// The coordinate system written into the images' metadata; the world-file test expects it back
// unchanged.
constexpr const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";

// Returns the reader even when initialize fails, so callers must check st first. worldFile says
// whether a world file beside the image is read.
VXICountedRef<OrvexImageReader> openPath(const std::string& path, VXStatus& st, bool worldFile = true) {
  auto r = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  st = r->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), worldFile, 1, 3);
  return r;
}

// A 50 x 30, three-band YIQ image with the given number of levels.
vxtest::WaveletTestImage single(int levels) {
  vxtest::WaveletTestImage im;
  im.width = 50;
  im.height = 30;
  im.bands = 3;
  im.yiq = true;
  im.levels = levels;
  im.subblockSize = 16;
  return im;
}

TEST(OrvexImageReader, OneImageIsShownThroughItsOwnReader) {
  // Both containers: rz3 when false and rz4 when true, each with its own extension.
  for (bool rz4 : {false, true}) {
    SCOPED_TRACE(rz4);
    vxtest::WaveletTestFile file;
    file.rz4 = rz4;
    file.images = {single(3)};
    const std::string path = vxtest::scratchDir() + (rz4 ? "/one.rz4" : "/one.rz3");
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    VXStatus st;
    auto r = openPath(path, st);
    ASSERT_EQ(st, VX_OK);
    // One image means no mosaic and a single reader. The RZ4 reader is present exactly when the
    // file is rz4.
    EXPECT_EQ(r->getMosaic(), nullptr);
    ASSERT_NE(r->getSingleReader(), nullptr);
    EXPECT_EQ(r->getRZ2Reader(), nullptr);
    EXPECT_EQ(r->getRZ4Reader() != nullptr, rz4);
    EXPECT_EQ(r->getNumLevels(), 3);
    // Until it is set below, the single reader uses the top-level default strip height.
    EXPECT_EQ(r->getSingleReader()->getStripHeight(), OrvexImageReader::kStripHeight);
    EXPECT_EQ(r->getWidth(), 50u);
    // Bytes 4 and 5 of the lead are the major and minor version: 3.0 for rz3 and 3.4 for rz4.
    EXPECT_EQ(r->getLead()[4], 3);
    EXPECT_EQ(r->getLead()[5], rz4 ? 4 : 0);
    r->setNumThreads(2);
    EXPECT_EQ(r->getNumThreads(), 2);

    // Read through the top-level reader with a strip height of its own.
    ASSERT_EQ(r->setStripHeight(7), VX_OK);
    // Bands 2 and 0 in that order, so comparePattern checks band choice and order as well as the
    // samples.
    const std::vector<uint16_t> bands = {2, 0};
    const VXIPixel pixel = readertest::bandsOf(*r->getPixelProps(), bands);
    VXISceneBuffer buf(pixel, 31, 20);
    // A 31 x 20 window at 10,5 read with strips of 7 rows, so 20 rows become 7 + 7 + 6 and the
    // last strip is partial.
    ASSERT_EQ(r->read(VXIScene(10, 5, 31, 20, 1.0), buf), VX_OK);
    EXPECT_EQ(comparePattern(file.images[0], buf, bands, 10, 5), "");
  }
}

TEST(OrvexImageReader, WorldFileBesideTheImageOverridesItsGeoreference) {
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage im = single(2);
  im.geo = true;
  // The image's own georeference, origin 1000, 2000 at 2 units per pixel, with classic metadata
  // that carries kWgs84.
  im.upperLeftX = 1000;
  im.upperLeftY = 2000;
  im.xResolution = 2;
  im.yResolution = -2;
  im.classicMetadata = vxtest::classicGeoBlock(0, 0, 1, 1, kWgs84);
  file.images = {im};
  const std::string dir = vxtest::scratchDir() + "/world";
  std::system(("mkdir -p " + dir).c_str());
  const std::string path = dir + "/geo.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);

  VXStatus st;
  auto plain = openPath(path, st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_EQ(plain->getGeoCoord()->getX(), 1000.0);

  {
    std::ofstream w(dir + "/geo.r4w");
    // Six lines in the world-file order the checks read back: x resolution, two rotation terms, y
    // resolution, then the x and y of the origin.
    w << "0.5\n0\n0\n-0.25\n10.0\n20.0\n";
  }
  auto withWorld = openPath(path, st);
  ASSERT_EQ(st, VX_OK);
  const VXIGeoCoord* g = withWorld->getGeoCoord();
  EXPECT_EQ(g->getX(), 10.0);
  EXPECT_EQ(g->getY(), 20.0);
  EXPECT_EQ(g->getXRes(), 0.5);
  EXPECT_EQ(g->getYRes(), -0.25);
  ASSERT_NE(g->getWKT(), nullptr);  // the world file leaves the coordinate system
  EXPECT_STREQ(g->getWKT(), kWgs84);
  // With world files turned off, the image keeps its own origin even though the world file is
  // there.
  auto ignoring = openPath(path, st, false);
  ASSERT_EQ(st, VX_OK);
  EXPECT_EQ(ignoring->getGeoCoord()->getX(), 1000.0);

  {
    std::ofstream w(dir + "/geo.r4w");
    // Only five lines: this world file is ignored, and the image's own origin and resolution stay.
    w << "0.5\n0\n0\n-0.25\n10.0\n";
  }
  auto five = openPath(path, st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_EQ(five->getGeoCoord()->getX(), 1000.0);
  EXPECT_EQ(five->getGeoCoord()->getXRes(), 2.0);
}

// Three tiles that cover an 80 x 48 grid at 0.5 units per pixel, with
// different level counts.
struct TileSpec {
  int col, row, width, height, levels;
};
// Two 40 x 32 tiles side by side above one 80 x 16 strip fill the 80 x 48 grid, with 1, 3 and 2
// levels.
const std::vector<TileSpec> kTiles = {{0, 0, 40, 32, 1}, {40, 0, 40, 32, 3}, {0, 32, 80, 16, 2}};
constexpr double kOriginX = 100.0, kOriginY = 200.0, kRes = 0.5;

// A different seed per tile gives each tile its own samples.
vxtest::WaveletTestImage tileImage(size_t i) {
  const TileSpec& t = kTiles[i];
  vxtest::WaveletTestImage im;
  im.imageId = uint32_t(i);
  im.width = t.width;
  im.height = t.height;
  im.bands = 1;
  im.levels = t.levels;
  im.subblockSize = 16;
  im.seed = uint32_t(i * 5 + 1);
  im.geo = true;
  // The upper left is the centre of the first pixel, half a pixel in from the tile's corner. For
  // tile 1, x = 100 + 40.5 * 0.5 = 120.25 and y = 200 - 0.5 * 0.5 = 199.75.
  im.upperLeftX = kOriginX + (t.col + 0.5) * kRes;
  im.upperLeftY = kOriginY - (t.row + 0.5) * kRes;
  im.xResolution = kRes;
  im.yResolution = -kRes;
  return im;
}

TEST(OrvexImageReader, SeveralImagesReadAsTheMosaicThatGdalBuildsFromTheSameTiles) {
  const std::string dir = vxtest::scratchDir() + "/mosaic";
  // Clears the folder so the virtual mosaic sees only this run's tiles.
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  vxtest::WaveletTestFile file;
  for (size_t i = 0; i < kTiles.size(); ++i) file.images.push_back(tileImage(i));
  const std::string path = dir + "/tiles.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);

  VXStatus st;
  auto r = openPath(path, st);
  ASSERT_EQ(st, VX_OK);
  ASSERT_NE(r->getMosaic(), nullptr);
  EXPECT_EQ(r->getSingleReader(), nullptr);
  EXPECT_EQ(r->getRZ4Reader(), nullptr);
  EXPECT_EQ(r->getRZ2Reader(), nullptr);
  // The mosaic takes the largest level count of its tiles, 3. Its thread count is -1 until one is
  // set, and a set value reaches the stage manager too.
  EXPECT_EQ(r->getNumLevels(), 3);
  EXPECT_EQ(r->getNumThreads(), -1);
  r->setNumThreads(2);
  EXPECT_EQ(r->getNumThreads(), 2);
  EXPECT_EQ(r->getStageManager()->getNumThreads(), 2);

  // The same tiles as GeoTIFF, mosaicked by GDAL.
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  ASSERT_NE(gtiff, nullptr);
  std::string list;
  for (size_t i = 0; i < kTiles.size(); ++i) {
    const vxtest::WaveletTestImage im = tileImage(i);
    const std::string tif = dir + "/tile" + std::to_string(i) + ".tif";
    GDALDataset* ds = gtiff->Create(tif.c_str(), im.width, im.height, 1, GDT_Byte, nullptr);
    ASSERT_NE(ds, nullptr);
    // GDAL's geotransform starts at the pixel corner, without the half-pixel shift the wavelet
    // tiles carry.
    double gt[6] = {kOriginX + kTiles[i].col * kRes, kRes, 0, kOriginY - kTiles[i].row * kRes, 0, -kRes};
    ds->SetGeoTransform(gt);
    std::vector<uint8_t> px(size_t(im.width) * size_t(im.height));
    for (int y = 0; y < im.height; ++y)
      for (int x = 0; x < im.width; ++x)
        px[size_t(y * im.width + x)] = uint8_t(vxtest::waveletTestSample(im, 0, x, y));
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, im.width, im.height, px.data(), im.width,
                                             im.height, GDT_Byte, 0, 0),
              CE_None);
    GDALClose(ds);
    list += " " + tif;
  }
  // The skip comes only after the GeoTIFFs are written, so everything before it runs even without
  // gdalbuildvrt.
  if (!vxtest::haveProgram("gdalbuildvrt")) GTEST_SKIP() << "gdalbuildvrt is not installed";
  const std::string vrt = dir + "/tiles.vrt";
  ASSERT_EQ(vxtest::runCommand("gdalbuildvrt -q " + vrt + list), 0);
  GDALDataset* v = static_cast<GDALDataset*>(GDALOpen(vrt.c_str(), GA_ReadOnly));
  ASSERT_NE(v, nullptr);
  double gt[6];
  ASSERT_EQ(v->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(int(r->getWidth()), v->GetRasterXSize());
  EXPECT_EQ(int(r->getHeight()), v->GetRasterYSize());
  const VXIGeoCoord* g = r->getGeoCoord();
  ASSERT_NE(g, nullptr);
  // Shifts GDAL's corner origin to the centre of the first pixel: 100 + 0.5 * 0.5 = 100.25, and
  // 200 - 0.5 * 0.5 = 199.75.
  EXPECT_DOUBLE_EQ(g->getX(), gt[0] + 0.5 * gt[1]);
  EXPECT_DOUBLE_EQ(g->getY(), gt[3] + 0.5 * gt[5]);
  EXPECT_DOUBLE_EQ(g->getXRes(), gt[1]);
  EXPECT_DOUBLE_EQ(g->getYRes(), gt[5]);

  // And the pixels of the whole mosaic equal GDAL's.
  const int w = v->GetRasterXSize(), h = v->GetRasterYSize();
  std::vector<uint8_t> want(size_t(w) * size_t(h));
  ASSERT_EQ(v->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, want.data(), w, h, GDT_Byte, 0, 0), CE_None);
  GDALClose(v);
  VXISceneBuffer buf(*r->getPixelProps(), w, h);
  ASSERT_EQ(r->read(VXIScene(0, 0, w, h, 1.0), buf), VX_OK);
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (static_cast<const uint8_t*>(buf.getBandData(0))[size_t(y * w + x)] != want[size_t(y * w + x)])
        ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

TEST(OrvexImageReader, StreamFormTakesTheWorldFileStream) {
  vxtest::WaveletTestFile file;
  file.images = {single(2)};
  auto stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  // A world file with resolutions 1 and -1 and origin 5, 6.
  const std::string text = "1\n0\n0\n-1\n5\n6\n";
  auto world = vxtest::memStreamFromBytes(std::vector<uint8_t>(text.begin(), text.end()));
  auto r = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  ASSERT_EQ(r->initialize(stream.get(), world.get(), 1, 2), VX_OK);
  EXPECT_EQ(r->getGeoCoord()->getX(), 5.0);
  // A georeference that comes from a world file is not implicit.
  EXPECT_FALSE(r->isGeoCoordImplicit());

  auto bad = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  EXPECT_EQ(bad->initialize(nullptr, nullptr, 1, 3), VX_ERR_BAD_PARAM);
  auto missing = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  EXPECT_EQ(missing->initialize(VXFilePath("/nonexistent/x.rz4", VX_TEXT_UTF8), true, 1, 3),
            VX_ERR_WAVELET_OPEN_PATH);
}

TEST(OrvexImageReader, ContainerWithoutImagesIsRefused) {
  vxtest::WaveletTestFile file;  // a lead record and nothing else
  auto stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  auto r = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  // A lead with no image is refused as a parameter error, not opened as an empty image.
  EXPECT_EQ(r->initialize(stream.get(), nullptr, 1, 3), VX_ERR_BAD_PARAM);
}

}  // namespace

namespace {

// Opens bytes and reads a small scene at the finest and coarsest level;
// the status of the first failing step (0 when all succeed).
VXStatus openAndRead(const std::vector<uint8_t>& bytes) {
  auto stream = vxtest::memStreamFromBytes(bytes);
  auto r = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  VXStatus st = r->initialize(stream.get(), nullptr, 1, 3);
  if (st != VX_OK) return st;
  // First magnification 1, then the coarsest level the reader offers.
  for (double mag : {1.0, r->getMinMagnification()}) {
    uint32_t w = 0, h = 0;
    st = r->getDimsAtMag(mag, w, h);
    if (st != VX_OK) return st;
    // Capping the read at 16 x 16 from the origin keeps each attempt small, and min also covers
    // levels narrower than 16.
    VXISceneBuffer buf(*r->getPixelProps(), int(std::min(w, 16u)), int(std::min(h, 16u)));
    st = r->read(VXIScene(0, 0, std::min(w, 16u), std::min(h, 16u), mag), buf);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

TEST(OrvexImageReader, TruncatedAndCorruptFilesGiveStatuses) {
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage im = single(2);
  im.width = 24;
  im.height = 20;
  im.geo = true;
  im.classicMetadata = vxtest::classicGeoBlock(0, 0, 1, 1, kWgs84);
  file.images = {im, im};
  // The second image gets its own id and an upper-left x of 24, so the file holds two tiles with
  // the same metadata.
  file.images[1].imageId = 1;
  file.images[1].upperLeftX = 24;
  const std::vector<uint8_t> bytes = vxtest::buildWaveletTestFile(file);
  ASSERT_EQ(openAndRead(bytes), VX_OK);
  // Every cut: a status (a cut inside the planeset may still open and read).
  int failures = 0;
  // Every prefix of the file, from empty up to one byte short of the whole.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const VXStatus st = openAndRead(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    if (st != VX_OK) ++failures;
    // A cut shorter than the 8-byte lead must read as not readable.
    if (n < 8) {
      EXPECT_EQ(st, VX_ERR_WAVELET_NOT_READABLE) << n;
    }
  }
  EXPECT_GT(failures, 0);
  // Flipped bytes: anything but a crash.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Every third byte in turn is XORed with 0xA5 in a fresh copy. The status is ignored, and only
    // reaching the end counts.
    std::vector<uint8_t> bad = bytes;
    bad[i] ^= 0xA5;
    (void)openAndRead(bad);
  }
}

}  // namespace
