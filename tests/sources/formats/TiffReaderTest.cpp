// TIFF reader against fixtures that GDAL, tiffcp and tiffset make at test
// time; the expected samples come from the generator's own arithmetic, and
// from Pillow for the 1-bit palette.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "sources/formats/TIFFImageWriter.h"
#include "sources/formats/TIFFXImageReader.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

const std::string& fixtures() { return makeFixtures("make_tiff_fixtures.py"); }

VXFilePath fixture(const std::string& name) {
  return VXFilePath((fixtures() + "/" + name).c_str(), VX_TEXT_UTF8);
}

VXICountedRef<TIFFXImageReader> open(const std::string& name, VXStatus* status, bool geoKeys = true) {
  TIFFXImageReader* reader = geoKeys ? TIFFXImageReader::create() : TIFFImageReader::create();
  *status = reader->initialize(fixture(name), true);
  return VXICountedRef<TIFFXImageReader>::adopting(reader);
}

std::vector<double> expected(const std::string& name) { return expectedSamples(fixtures(), name); }

const char* metadataText(const VXIImage& image, const char* name) {
  const VXIMetadataRecord* r = nullptr;
  if (image.getMetadata()->getByName(name, r) != VX_OK) return "";
  uint32_t n = 0;
  auto texts = static_cast<const char* const*>(r->getVectorData(n));
  return n ? texts[0] : "";
}

struct ReadCase {
  const char* name;
  VXIColorSpace cs;
  uint16_t bands;
  VXIDataType type;
  int precision;
};

// Every layout equals the generator's samples, whole, in strips of 3 rows,
// and as a window (the crop of the whole).
TEST(TiffReader, SamplesEqualFixtures) {
  const ReadCase cases[] = {
      {"rgb_strips", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"rgb_tiled", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"rgb_band", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"rgb_lzw", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      // Delivered as bytes 0x00 and 0xFF: all eight bits count.
      {"nbits1", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"nbits1_white", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"nbits4", VXI_CS_GRAY, 1, VXI_DT_UINT8, 4},
      {"nbits4_white", VXI_CS_GRAY, 1, VXI_DT_UINT8, 4},
      {"nbits12", VXI_CS_GRAY, 1, VXI_DT_UINT16, 12},
      {"nbits12_white", VXI_CS_GRAY, 1, VXI_DT_UINT16, 12},
      {"white8", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"palette", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"palette_gray", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"palette1", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"cmyk", VXI_CS_CMYK, 4, VXI_DT_UINT8, 8},
      {"rgba", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, 8},
      {"int16", VXI_CS_MULTISPECTRAL, 2, VXI_DT_SINT16, 16},
      {"float32", VXI_CS_GRAY, 1, VXI_DT_FLOAT32, 32},
      {"ycbcr", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      // YCbCr in LZW (chroma subsampled 2 x 2) and uncompressed, converted
      // as GDAL and tiff2rgba convert it.
      {"ycbcr_lzw", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"ycbcr_plain", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"geotiff", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      // Blocks without data, as GDAL draws them: 0, or the no-data value.
      {"sparse_strips", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"sparse_tiles", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"sparse_lzw", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"sparse_planar", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"sparse_nodata", VXI_CS_RGB, 3, VXI_DT_UINT8, 8},
      {"sparse_all", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"short_counts", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      // A real offset and a byte count of 0: no data, never the bytes at
      // the offset (another strip's).
      {"zero_count", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      // Gray maps other than the identity ramp, applied as Pillow applies them.
      {"gray_map1", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"gray_map4", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      {"gray_map8", VXI_CS_GRAY, 1, VXI_DT_UINT8, 8},
      // Min-is-white inverts the gray, not the opacity (tiff2rgba).
      {"white_alpha", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8, 8},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    VXStatus st;
    auto reader = open(std::string(c.name) + ".tif", &st);
    ASSERT_EQ(st, VX_OK);
    const VXIPixel& p = *reader->getPixelProps();
    EXPECT_EQ(p.getColorSpace(), c.cs);
    ASSERT_EQ(p.getNumBands(), c.bands);
    EXPECT_EQ(p.getDataType(), c.type);
    EXPECT_EQ(p.getSample(0)->getPrecision(), c.precision);
    const std::vector<double> want = expected(c.name);
    const int w = int(reader->getWidth()), h = int(reader->getHeight());
    ASSERT_EQ(want.size(), size_t(w) * size_t(h) * c.bands);
    for (int stripRows : {0, 3}) {
      if (stripRows) {
        ASSERT_EQ(reader->setStripHeight(stripRows), VX_OK);
      }
      VXStatus rs;
      const auto got = readWhole(*reader, &rs);
      ASSERT_EQ(rs, VX_OK);
      for (int b = 0; b < c.bands; ++b)
        for (int i = 0; i < w * h; ++i)
          ASSERT_EQ(got[b][i], want[size_t(b) * w * h + i])
              << "band " << b << " col " << i % w << " row " << i / w;
    }
    VXStatus rs;
    const auto window = readScene(*reader, VXIScene(5, 4, 26, 30, 1.0), &rs);
    ASSERT_EQ(rs, VX_OK);
    for (int b = 0; b < c.bands; ++b)
      for (int r = 0; r < 30; ++r)
        for (int col = 0; col < 26; ++col)
          ASSERT_EQ(window[b][r * 26 + col], want[size_t(b) * w * h + size_t(r + 4) * w + col + 5]);
  }
}

TEST(TiffReader, PaletteIsAttachedAsLookupTable) {
  VXStatus st;
  auto gray = open("palette_gray.tif", &st);
  ASSERT_EQ(st, VX_OK);
  ASSERT_NE(gray->getPixelLookupTable(), nullptr);
  EXPECT_EQ(gray->getPixelLookupTable()->getNumEntries(), 256);
}

// Georeference from GeoTIFF keys (the pixel centre), from a world file,
// from resolution tags; and the input-format texts.
TEST(TiffReader, GeoreferenceSources) {
  configureGeo();
  VXStatus st;
  auto geo = open("geotiff.tif", &st);
  ASSERT_EQ(st, VX_OK);
  const VXIGeoCoord* g = geo->getGeoCoord();
  EXPECT_DOUBLE_EQ(g->getX(), 500015.0);
  EXPECT_DOUBLE_EQ(g->getY(), 4199985.0);
  EXPECT_DOUBLE_EQ(g->getXRes(), 30.0);
  EXPECT_DOUBLE_EQ(g->getYRes(), -30.0);
  ASSERT_NE(g->getWKT(), nullptr);
  EXPECT_NE(std::string(g->getWKT()).find("UTM zone 33N"), std::string::npos);
  EXPECT_STREQ(metadataText(*geo, "IMAGE::INPUT_FORMAT"), "GeoTIFF");
  ASSERT_NE(geo->getNoDataPixel(), nullptr);
  EXPECT_EQ(geo->getNoDataPixel()->getSample(0)->getValueAsDouble(), 7.0);

  auto plainReader = open("geotiff.tif", &st, false);
  ASSERT_EQ(st, VX_OK);
  EXPECT_STREQ(metadataText(*plainReader, "IMAGE::INPUT_FORMAT"), "TIFF");
  EXPECT_DOUBLE_EQ(plainReader->getGeoCoord()->getX(), 0.0);

  auto world = open("plain.tif", &st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_STREQ(metadataText(*world, "IMAGE::INPUT_FORMAT"), "TIFF w/ World File");
  EXPECT_DOUBLE_EQ(world->getGeoCoord()->getX(), 1000.0);
  EXPECT_DOUBLE_EQ(world->getGeoCoord()->getYRes(), -2.0);

  auto res = open("resolution.tif", &st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_FLOAT_EQ(float(res->getGeoCoord()->getY()), 36.0f / 300.0f);
  EXPECT_DOUBLE_EQ(res->getGeoCoord()->getXRes(), 1.0 / 300.0);
  EXPECT_DOUBLE_EQ(res->getGeoCoord()->getYRes(), -1.0 / 300.0);

  auto lzw = open("rgb_lzw.tif", &st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_STREQ(metadataText(*lzw, "IMAGE::INPUT_COMPRESSION_FORMAT"), "Limpel-Ziv-Welsh (LZW)");
}

// SMin/SMaxSampleValue win over Min/MaxSampleValue; our writer's int16
// range comes back.
TEST(TiffReader, SMinBeforeMin) {
  auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_SINT16, 9, 7);
  VXIPixel lo(*source->getPixelProps()), hi(lo);
  lo.getSample(0)->setValueFromDouble(-1500);
  hi.getSample(0)->setValueFromDouble(2500);
  ASSERT_EQ(source->setDynamicRange(lo, hi), VX_OK);
  const std::string path = freshDir("smin") + "/s.tif";
  TIFFImageWriter writer(false);
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
  ASSERT_EQ(runCommand("tiffset -s 280 1 1 " + path + " && tiffset -s 281 1 9 " + path), 0);
  auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
  ASSERT_EQ(reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false), VX_OK);
  EXPECT_EQ(reader->getMinDynamicRange()->getSample(0)->getValueAsDouble(), -1500.0);
  EXPECT_EQ(reader->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 2500.0);
}

// Hostile and unmappable files, each with its status, at open or at read.
TEST(TiffReader, MustFail) {
  const std::string dir = freshDir("tiff-bad");
  const std::vector<uint8_t> good = readFileBytes(fixtures() + "/rgb_strips.tif");
  writeFileBytes(dir + "/empty.tif", {});
  writeFileBytes(dir + "/garbage.tif", std::vector<uint8_t>(300, 0x41));
  std::vector<uint8_t> truncated = good;
  // Strip data starts after the directory; the last half of it goes.
  truncated.resize(good.size() / 2);
  writeFileBytes(dir + "/truncated.tif", truncated);
  struct Bad {
    std::string path;
    VXStatus atOpen;
    VXStatus atRead;
  };
  const Bad cases[] = {
      {dir + "/missing.tif", VX_ERR_RASTER_OPEN, VX_OK},
      {dir + "/empty.tif", VX_ERR_TIFF_SHORT_DATA, VX_OK},
      {dir + "/garbage.tif", VX_ERR_TIFF_SHORT_DATA, VX_OK},
      {dir + "/truncated.tif", VX_OK, VX_ERR_TIFF_SHORT_DATA},
      {fixtures() + "/cielab.tif", VX_ERR_TIFF_LAYOUT, VX_OK},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.path);
    auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
    ASSERT_EQ(reader->initialize(VXFilePath(c.path.c_str(), VX_TEXT_UTF8), false), c.atOpen);
    if (c.atOpen != VX_OK) continue;
    VXStatus st;
    (void)readWhole(*reader, &st);
    EXPECT_EQ(st, c.atRead);
  }
}

// Blocks that GDAL made and that were then damaged (the middle one of 8:
// bytes zeroed or flipped, its byte count halved), which tiff2rgba warns or
// errs about while GDAL may draw them: every read that needs the damaged
// block fails, saying the data is corrupt (7253 for JPEG data, as the JPEG
// reader says, 7350 for the other codecs) or short (7349: the block runs
// past the file's end), also when read again. Rows of the other blocks read
// as GDAL decodes the undamaged file.
TEST(TiffReader, DamagedBlocksFailTheReadsThatMeetThem) {
  const std::string& dir = makeFixtures("make_damaged_fixtures.py");
  struct Rect {
    int x, y, w, h;
  };
  struct Case {
    const char* file;
    const char* source;
    VXStatus status;
    Rect damaged;
    Rect after;  // a region of blocks after the damaged one
  };
  const Rect strip4{0, 64, 256, 16}, below{0, 80, 256, 48}, tile4{0, 64, 64, 64}, besideTile{64, 64, 192, 64};
  const Case cases[] = {
      // libjpeg: "Corrupt JPEG data: N extraneous bytes before marker 0xd9"
      // (the zeroed bytes read as codes), "Premature end of JPEG file".
      {"jpeg_strips_zeroed", "jpeg_strips", VX_ERR_JPEG_DAMAGED, strip4, below},
      {"jpeg_strips_halved", "jpeg_strips", VX_ERR_JPEG_DAMAGED, strip4, below},
      {"jpeg_tiles_zeroed", "jpeg_tiles", VX_ERR_JPEG_DAMAGED, tile4, besideTile},
      {"jpeg_tiles_halved", "jpeg_tiles", VX_ERR_JPEG_DAMAGED, tile4, besideTile},
      // PackBits' warning "Discarding N bytes to avoid buffer overrun"; the
      // LZW and DEFLATE decoders' errors.
      {"packbits_strips_flipped", "packbits_strips", VX_ERR_TIFF_CORRUPT, strip4, below},
      {"lzw_strips_flipped", "lzw_strips", VX_ERR_TIFF_CORRUPT, strip4, below},
      {"deflate_strips_halved", "deflate_strips", VX_ERR_TIFF_CORRUPT, strip4, below},
      // The last strip cut at the file's end.
      {"lzw_strips_cut", "lzw_strips", VX_ERR_TIFF_SHORT_DATA, {0, 112, 256, 16}, {0, 16, 256, 96}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
    const std::string path = dir + "/" + c.file + ".tif";
    ASSERT_EQ(reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false), VX_OK);
    VXStatus st;
    (void)readWhole(*reader, &st);  // the status is what counts
    EXPECT_EQ(st, c.status);
    for (int again = 0; again < 2; ++again) {
      (void)readScene(*reader, VXIScene(c.damaged.x, c.damaged.y, c.damaged.w, c.damaged.h, 1.0), &st);
      EXPECT_EQ(st, c.status);
    }
    const std::vector<double> want = expectedSamples(dir, c.source);
    const int w = int(reader->getWidth()), plane = w * int(reader->getHeight());
    for (const Rect& r : {Rect{0, 0, w, 16}, c.after}) {
      SCOPED_TRACE(testing::Message() << "rows " << r.y << " to " << r.y + r.h - 1);
      const auto got = readScene(*reader, VXIScene(r.x, r.y, r.w, r.h, 1.0), &st);
      ASSERT_EQ(st, VX_OK);
      for (int b = 0; b < 3; ++b)
        for (int i = 0; i < r.w * r.h; ++i)
          ASSERT_EQ(got[b][i], want[size_t(b) * plane + size_t(r.y + i / r.w) * w + r.x + i % r.w]);
    }
  }
}

// A TIFF write installs nothing process-wide that would hide a later read's
// error, and readers on two threads each see only their own failures.
TEST(TiffReader, ErrorsStayWithTheirHandle) {
  const std::string dir = freshDir("tiff-route");
  std::vector<uint8_t> truncated = readFileBytes(fixtures() + "/rgb_strips.tif");
  truncated.resize(truncated.size() / 2);
  writeFileBytes(dir + "/broken.tif", truncated);
  auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 9, 7);
  TIFFImageWriter writer(false);
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec((dir + "/w.tif").c_str()), VX_OK);
  ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);

  auto readStatus = [&](const std::string& path) {
    auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
    VXStatus st = reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false);
    if (st == VX_OK) (void)readWhole(*reader, &st);
    return st;
  };
  EXPECT_EQ(readStatus(dir + "/broken.tif"), VX_ERR_TIFF_SHORT_DATA);

  std::atomic<int> wrong{0};
  std::thread bad([&] {
    for (int i = 0; i < 20; ++i)
      if (readStatus(dir + "/broken.tif") != VX_ERR_TIFF_SHORT_DATA) ++wrong;
  });
  std::thread fine([&] {
    for (int i = 0; i < 20; ++i)
      if (readStatus(fixtures() + "/rgb_tiled.tif") != VX_OK) ++wrong;
  });
  bad.join();
  fine.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The reader over a memory stream (what the fuzz target drives).
TEST(TiffReader, ReadsFromMemoryStream) {
  auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
  auto stream = memStreamFromBytes(readFileBytes(fixtures() + "/rgb_tiled.tif"));
  ASSERT_EQ(reader->initializeStream(std::move(stream), "mem", false), VX_OK);
  VXStatus st;
  const auto got = readWhole(*reader, &st);
  ASSERT_EQ(st, VX_OK);
  const std::vector<double> want = expected("rgb_tiled");
  EXPECT_EQ(got[2], std::vector<double>(want.begin() + 2 * 45 * 37, want.end()));
}

}  // namespace
