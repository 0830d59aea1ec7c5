// BMP writer and reader, GIF writer: byte layouts read with Python's
// struct module, pixels with Pillow, the GIF palette against a direct call
// of giflib's quantiser.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/BMPImageReader.h"
#include "sources/formats/BMPImageWriter.h"
#include "sources/formats/BmpDecoder.h"
#include "sources/formats/GIFImageWriter.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/formats/FaultyStream.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

template <class Writer>
std::string writeWith(SyntheticImageReader& source, const std::string& name, int stripRows = 0) {
  const std::string path = freshDir("w-" + name) + "/" + name;
  Writer writer;
  EXPECT_EQ(writer.initialize(&source), VX_OK);
  EXPECT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  if (stripRows) {
    EXPECT_EQ(writer.setStripHeight(stripRows), VX_OK);
  }
  EXPECT_EQ(writer.write(wholeScene(source)), VX_OK);
  return path;
}

// Header fields, the first pixel-data bytes, and Pillow's pixels.
std::vector<long> bmpFacts(const std::string& path) {
  int rc = 0;
  const std::string out = runPython(
      "import struct\n"
      "import numpy as np\n"
      "from PIL import Image\n"
      "b = open('" +
          path +
          "', 'rb').read()\n"
          "size, offset = struct.unpack('<I', b[2:6])[0], struct.unpack('<I', b[10:14])[0]\n"
          "w, h, planes, bits = struct.unpack('<iiHH', b[18:30])\n"
          "image_size = struct.unpack('<I', b[34:38])[0]\n"
          "print(len(b), size, offset, w, h, bits, image_size, b[offset], b[54 + 4 * 255])\n"
          "a = np.asarray(Image.open('" +
          path +
          "').convert('RGB'))\n"
          "print(' '.join(str(int(v)) for v in np.moveaxis(a, -1, 0).flatten()))\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::vector<long> v;
  long x;
  while (in >> x) v.push_back(x);
  return v;
}

// Gray width 5 (rows of 5 padded to 8), RGB width 3 (9 padded to 12),
// widths without padding; 100 rows in strips of 64: the first strip lands
// at the end of the file, the second right after the headers.
TEST(BmpWriter, LayoutAndStripPlacement) {
  struct Case {
    VXIColorSpace cs;
    uint16_t bands;
    uint32_t width;
    long padded;
  };
  const Case cases[] = {
      {VXI_CS_GRAY, 1, 5, 8}, {VXI_CS_RGB, 3, 3, 12}, {VXI_CS_GRAY, 1, 8, 8}, {VXI_CS_RGB, 3, 4, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto source = makeSource(c.cs, c.bands, VXI_DT_UINT8, c.width, 100);
    const auto f = bmpFacts(writeWith<BMPImageWriter>(*source, "l" + std::to_string(c.width) + ".bmp", 64));
    const bool gray = c.bands == 1;
    const long offset = gray ? 1078 : 54;
    ASSERT_GE(f.size(), 9u);
    EXPECT_EQ(f[0], 100 * c.padded + offset);  // actual length
    EXPECT_EQ(f[1], 100 * c.padded + offset);  // size field
    EXPECT_EQ(f[2], offset);
    EXPECT_EQ(f[3], long(c.width));
    EXPECT_EQ(f[4], 100);
    EXPECT_EQ(f[5], gray ? 8 : 24);
    EXPECT_EQ(f[6], gray ? 100 * c.padded : 0);
    // First pixel byte: the bottom-left pixel, blue for RGB.
    EXPECT_EQ(f[7], long(source->expectedSample(gray ? 0 : 2, 0, 99, 1.0)));
    if (gray) {
      EXPECT_EQ(f[8], 255);  // last palette entry
    }
    // Pillow's pixels (gray comes back as three equal channels).
    const size_t plane = size_t(c.width) * 100;
    ASSERT_EQ(f.size(), 9 + 3 * plane);
    for (int ch = 0; ch < 3; ++ch)
      for (size_t i = 0; i < plane; ++i)
        ASSERT_EQ(f[9 + ch * plane + i],
                  long(source->expectedSample(gray ? 0 : ch, int(i % c.width), int(i / c.width), 1.0)));
  }
}

TEST(BmpWriter, Refusals) {
  BMPImageWriter writer;
  auto rgba = makeSource(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(rgba.get()), VX_ERR_WRITER_COLOR_SPACE);
  auto wide = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT16);
  EXPECT_EQ(writer.initialize(wide.get()), VX_ERR_WRITER_DATA_TYPE);
  // Over 4 GiB of pixels: refused before any file exists.
  auto big = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 70000, 70000);
  const std::string dir = freshDir("bmp-big");
  BMPImageWriter bigWriter;
  ASSERT_EQ(bigWriter.initialize(big.get()), VX_OK);
  ASSERT_EQ(bigWriter.setOutputFileSpec((dir + "/b.bmp").c_str()), VX_OK);
  EXPECT_EQ(bigWriter.write(wholeScene(*big)), VX_ERR_TIFFW_MISSING_VALUE);
  EXPECT_TRUE(listDir(dir).empty());
  // A short write (the file stream names the disk's error number, here
  // ENOSPC) is the writers' failed write, never the error number as a
  // status.
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 30);
  for (uint64_t at : {10u, 3808u}) {  // reserving the file; a strip row
    SCOPED_TRACE(at);
    FaultyOutput<BMPImageWriter> shortWrite(Fault{at, false});
    ASSERT_EQ(shortWrite.initialize(source.get()), VX_OK);
    ASSERT_EQ(shortWrite.setOutputFileSpec((dir + "/s.bmp").c_str()), VX_OK);
    EXPECT_EQ(shortWrite.write(wholeScene(*source)), VX_ERR_TIFFW_WRITE);
    EXPECT_TRUE(listDir(dir).empty());
  }
}

// A gray source quantises to a gray-only table, and the file's table and
// indices equal a direct call of giflib's quantiser on the same channels.
TEST(GifWriter, PaletteEqualsDirectQuantiser) {
  for (auto [cs, bands] : {std::pair{VXI_CS_GRAY, uint16_t(1)}, std::pair{VXI_CS_RGB, uint16_t(3)}}) {
    SCOPED_TRACE(bands);
    auto source = makeNoisySource(cs, bands, 31, 17);
    const std::string path = writeWith<GIFImageWriter>(*source, "q" + std::to_string(bands) + ".gif");
    VXISceneBuffer buffer(*source->getPixelProps(), 31, 17);
    ASSERT_EQ(source->read(wholeScene(*source), buffer), VX_OK);
    const bool gray = bands == 1;  // clang 14 cannot capture a structured binding
    auto channel = [&](int b) { return static_cast<GifByteType*>(buffer.getBandData(gray ? 0 : b)); };
    std::vector<GifByteType> index(31 * 17);
    GifColorType colours[256];
    int size = 256;
    ASSERT_EQ(GifQuantizeBuffer(31, 17, &size, channel(0), channel(1), channel(2), index.data(), colours),
              GIF_OK);
    int rc = 0;
    const std::string out = runPython(
        "from PIL import Image\n"
        "im = Image.open('" +
            path +
            "')\n"
            "print(im.size[0], im.size[1], ' '.join(str(v) for v in im.getpalette()[:768]))\n"
            "print(' '.join(str(v) for v in im.getdata()))\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream in(out);
    int w = 0, h = 0;
    in >> w >> h;
    EXPECT_EQ(w, 31);
    EXPECT_EQ(h, 17);
    for (int i = 0; i < 256; ++i) {
      int r, g, b;
      in >> r >> g >> b;
      ASSERT_EQ(r, colours[i].Red) << i;
      ASSERT_EQ(g, colours[i].Green) << i;
      ASSERT_EQ(b, colours[i].Blue) << i;
      if (bands == 1) {
        ASSERT_TRUE(r == g && g == b) << i;
      }
    }
    for (size_t i = 0; i < index.size(); ++i) {
      int v = -1;
      in >> v;
      ASSERT_EQ(v, index[i]) << i;
    }
  }
}

TEST(GifWriter, RefusalsAndFailures) {
  // A side over 65535 is refused before the source is read.
  auto wide = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 70000, 2);
  const std::string dir = freshDir("gif-fail");
  GIFImageWriter big;
  ASSERT_EQ(big.initialize(wide.get()), VX_OK);
  ASSERT_EQ(big.setOutputFileSpec((dir + "/w.gif").c_str()), VX_OK);
  EXPECT_EQ(big.write(wholeScene(*wide)), VX_ERR_GIFW_OTHER);
  EXPECT_EQ(wide->seen().begins, 0);
  // A read failure: no file at all.
  auto failing = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 20, 40);
  failing->failDecodeStrip(VX_ERR_RZ3_READ, 1);
  GIFImageWriter reading;
  ASSERT_EQ(reading.initialize(failing.get()), VX_OK);
  ASSERT_EQ(reading.setOutputFileSpec((dir + "/r.gif").c_str()), VX_OK);
  EXPECT_EQ(reading.write(wholeScene(*failing)), VX_ERR_RZ3_READ);
  // A short write: 50462, in the colour table (byte 100) as inside the
  // image data (byte 1000 of some 2400), where giflib names it differently.
  auto source = makeNoisySource(VXI_CS_RGB, 3, 40, 40);
  for (uint64_t at : {100u, 1000u}) {
    SCOPED_TRACE(at);
    FaultyOutput<GIFImageWriter> shortWrite(Fault{at, false});
    ASSERT_EQ(shortWrite.initialize(source.get()), VX_OK);
    ASSERT_EQ(shortWrite.setOutputFileSpec((dir + "/s.gif").c_str()), VX_OK);
    EXPECT_EQ(shortWrite.write(wholeScene(*source)), VX_ERR_GIFW_WRITE);
    EXPECT_TRUE(listDir(dir).empty());
  }
  GIFImageWriter writer;
  auto rgba = makeSource(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(rgba.get()), VX_ERR_WRITER_COLOR_SPACE);
}

const std::string& bmpFixtures() { return makeFixtures("make_bmp_fixtures.py"); }

VXStatus openBmp(const std::string& path, VXICountedRef<BMPImageReader>& reader) {
  reader = VXICountedRef<BMPImageReader>::adopting(BMPImageReader::create());
  return reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false);
}

TEST(BmpReader, VariantsEqualIndependentDecode) {
  struct Case {
    const char* name;
    VXIColorSpace cs;
    bool table;
  };
  const Case cases[] = {
      {"rgb24", VXI_CS_RGB, false},
      {"pal8", VXI_CS_RGB, true},
      {"gray8", VXI_CS_GRAY, true},
      {"rle8", VXI_CS_RGB, true},
      {"core", VXI_CS_RGB, true},
      {"bmp3", VXI_CS_RGB, false},
      {"pal4", VXI_CS_RGB, true},
      {"bitfields565", VXI_CS_RGB, false},
      {"rgb555", VXI_CS_RGB, false},
      {"rgb32", VXI_CS_RGB, false},
      {"bitfields32", VXI_CS_RGB, false},
      {"topdown", VXI_CS_RGB, false},
      {"noheader", VXI_CS_RGB, false},
      {"rle4", VXI_CS_RGB, true},
      // Every kind of code: runs, absolute runs, moves right and up, ends
      // of line before and at the row's end.
      {"rle8_modes", VXI_CS_RGB, true},
      {"rle4_modes", VXI_CS_RGB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXICountedRef<BMPImageReader> reader;
    ASSERT_EQ(openBmp(bmpFixtures() + "/" + c.name + ".bmp", reader), VX_OK);
    EXPECT_EQ(reader->getPixelProps()->getColorSpace(), c.cs);
    EXPECT_EQ(reader->getPixelLookupTable() != nullptr, c.table);
    const std::vector<double> want = expectedSamples(bmpFixtures(), c.name);
    VXStatus st;
    const auto got = readWhole(*reader, &st);
    ASSERT_EQ(st, VX_OK);
    const size_t plane = size_t(reader->getWidth()) * reader->getHeight();
    ASSERT_EQ(want.size(), plane * got.size());
    for (size_t b = 0; b < got.size(); ++b)
      for (size_t i = 0; i < plane; ++i)
        ASSERT_EQ(got[b][i], want[b * plane + i]) << "band " << b << " at " << i;
  }
}

// A 7 x 5 bitmap of direct colour (16-bit 5-6-5 bit fields, 24 or 32 bits)
// whose header declares a colour table of `entries` entries (gray ramps, or
// colours), placed between the header (and bit masks) and the pixels, which
// start where the file header says (or, without an offset, right after the
// table). The shapes of bmpsuite's rgb24pal, rgb16-565pal and
// rgb24largepal.
std::vector<uint8_t> directBitmap(int bits, uint32_t entries, bool grayTable, bool offset) {
  constexpr uint32_t kWidth = 7, kHeight = 5;
  std::vector<uint8_t> b(54, 0);
  auto le32 = [&b](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(x >> (8 * i));
  };
  auto put32 = [&b](uint32_t x) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
  };
  b[0] = 'B', b[1] = 'M';
  le32(14, 40);
  le32(18, kWidth);
  le32(22, kHeight);
  b[26] = 1, b[28] = uint8_t(bits);
  le32(30, bits == 16 ? 3 : 0);  // 5-6-5 through bit fields
  le32(46, entries);
  if (bits == 16) {
    put32(0xF800);
    put32(0x07E0);
    put32(0x001F);
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t v = uint8_t(i);
    put32(grayTable ? uint32_t(v) * 0x010101u : uint32_t(v) | uint32_t(255 - v) << 8 | uint32_t(v / 2) << 16);
  }
  if (offset) le32(10, uint32_t(b.size()));
  const size_t stride = (kWidth * bits + 31) / 32 * 4;
  for (uint32_t y = 0; y < kHeight; ++y) {
    std::vector<uint8_t> row(stride, 0);
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t red = x * 36, green = 255 - y * 50, blue = (x * 20 + y * 30) % 256;
      if (bits == 16) {
        const uint32_t v = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
        row[x * 2] = uint8_t(v), row[x * 2 + 1] = uint8_t(v >> 8);
      } else {
        uint8_t* px = row.data() + x * (bits / 8);
        px[0] = uint8_t(blue), px[1] = uint8_t(green), px[2] = uint8_t(red);
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Pixels of 16, 24 and 32 bits are their colours whatever colour table the
// header declares beside them (a hint for displays of few colours, which
// the format allows): each reads as its direct-colour twin without a table,
// in RGB, where the table was applied to them (a gray table made them one
// gray band) and a table of more than 256 entries was refused.
TEST(BmpReader, DirectColourReadsPastItsColourTable) {
  struct Case {
    const char* name;
    int bits;
    uint32_t entries;
    bool grayTable, offset;
  };
  const Case cases[] = {
      {"rgb24pal", 24, 256, true, true},
      {"rgb24pal, colours", 24, 256, false, true},
      {"rgb16-565pal", 16, 256, false, true},
      {"rgb16-565pal, gray", 16, 256, true, true},
      {"rgb24largepal", 24, 300, false, true},
      {"rgb32 with 16 entries", 32, 16, true, true},
      {"rgb24pal, no offset", 24, 256, true, false},
  };
  const std::string dir = freshDir("bmp-direct-table");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/with.bmp", twinPath = dir + "/twin.bmp";
    writeFileBytes(path, directBitmap(c.bits, c.entries, c.grayTable, c.offset));
    writeFileBytes(twinPath, directBitmap(c.bits, 0, false, true));
    VXICountedRef<BMPImageReader> reader, twin;
    ASSERT_EQ(openBmp(path, reader), VX_OK);
    ASSERT_EQ(openBmp(twinPath, twin), VX_OK);
    EXPECT_EQ(reader->getPixelProps()->getColorSpace(), VXI_CS_RGB);
    EXPECT_EQ(reader->getPixelLookupTable(), nullptr);
    VXStatus st, twinSt;
    const auto got = readWhole(*reader, &st);
    const auto want = readWhole(*twin, &twinSt);
    ASSERT_EQ(st, VX_OK);
    ASSERT_EQ(twinSt, VX_OK);
    EXPECT_EQ(got, want);
    if (c.bits == 24) {
      // The twin itself: red, green, blue as written.
      ASSERT_EQ(want.size(), 3u);
      EXPECT_EQ(want[0][1], 36.0);
      EXPECT_EQ(want[1][1], 55.0);  // the top row of 5, bottom-up
      EXPECT_EQ(want[2][1], 140.0);
    }
  }
}

// Hand-made hostile bitmaps, each with its status; none reads outside its
// buffer (the decoder runs over an exactly sized copy).
TEST(BmpReader, MustFail) {
  auto le32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
  };
  const std::vector<uint8_t> good = readFileBytes(bmpFixtures() + "/rgb24.bmp");
  const std::vector<uint8_t> pal = readFileBytes(bmpFixtures() + "/pal8.bmp");
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    VXStatus status;
  };
  std::vector<Bad> cases;
  cases.push_back({"empty", {}, VX_ERR_RASTER_OPEN});
  cases.push_back({"BM only", {'B', 'M'}, VX_ERR_RASTER_OPEN});
  auto badHeader = good;
  le32(badHeader, 14, 7);
  cases.push_back({"header size 7", badHeader, VX_ERR_RASTER_OPEN});
  auto oneBit = good;
  oneBit[28] = 1;
  cases.push_back({"1-bit", oneBit, VX_ERR_BMP_ONE_BIT});
  auto truncated = good;
  truncated.resize(good.size() - 10);
  cases.push_back({"truncated rows", truncated, VX_ERR_BMP_LOAD});
  auto huge = good;
  le32(huge, 18, 0x7FFFFFFF);
  le32(huge, 22, 0x7FFFFFFF);
  cases.push_back({"huge sides", huge, VX_ERR_BMP_LOAD});
  auto colours = pal;
  le32(colours, 46, 0xFFFFFFF0);
  cases.push_back({"colours used", colours, VX_ERR_BMP_LOAD});
  auto offset = good;
  le32(offset, 10, 0xFFFFFF00);
  cases.push_back({"pixel offset", offset, VX_ERR_BMP_LOAD});
  auto negative = good;
  le32(negative, 18, uint32_t(-5));
  cases.push_back({"negative width", negative, VX_ERR_BMP_LOAD});
  auto jpeg = good;
  le32(jpeg, 30, 4);
  cases.push_back({"jpeg compression", jpeg, VX_ERR_BMP_LOAD});
  auto rle = readFileBytes(bmpFixtures() + "/rle8.bmp");
  rle.resize(rle.size() - rle.size() / 3);
  cases.push_back({"rle cut short", rle, VX_ERR_BMP_LOAD});
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    BMPImage image;
    EXPECT_EQ(image.loadBytes(exact.get(), c.bytes.size()), c.status);
  }
  VXICountedRef<BMPImageReader> reader;
  EXPECT_EQ(openBmp(bmpFixtures() + "/missing.bmp", reader), VX_ERR_RASTER_OPEN);
}

// A bitmap of width x height with a colour table of three entries (black,
// two colours) and the run-length data given: RLE8, or RLE4 with four.
std::vector<uint8_t> rleBitmap(uint32_t width, uint32_t height, const std::vector<uint8_t>& data,
                               bool four = false) {
  std::vector<uint8_t> b(54, 0);
  auto le32 = [&b](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(x >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  le32(10, 54 + 12);
  le32(14, 40);
  le32(18, width);
  le32(22, height);
  b[26] = 1, b[28] = four ? 4 : 8;
  le32(30, four ? 2 : 1);
  le32(46, 3);  // colours used
  const uint8_t table[] = {0, 0, 0, 0, 10, 20, 30, 0, 40, 50, 60, 0};
  b.insert(b.end(), table, table + sizeof table);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Runs stay in their rows: pixels in a row's padding to 32 bits (which
// ImageMagick's runs cover) are dropped, never drawn in the next row.
TEST(BmpReader, RleRunsStayInTheirRows) {
  // 3 x 2, RLE8: a run of 4 pixels of index 1 on the bottom row (the 4th in
  // the padding), end of line, a run of 2 of index 2, end of bitmap.
  const std::vector<uint8_t> b = rleBitmap(3, 2, {4, 1, 0, 0, 2, 2, 0, 1});
  BmpDecoded out;
  ASSERT_EQ(decodeBmp(b.data(), b.size(), out), VX_OK);
  ASSERT_EQ(out.stride, 12u);
  const uint8_t bottom[9] = {10, 20, 30, 10, 20, 30, 10, 20, 30};
  EXPECT_EQ(std::vector<uint8_t>(out.pixels.begin(), out.pixels.begin() + 9),
            std::vector<uint8_t>(bottom, bottom + 9));
  const uint8_t top[9] = {40, 50, 60, 40, 50, 60, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(out.pixels.begin() + 12, out.pixels.begin() + 21),
            std::vector<uint8_t>(top, top + 9));
}

// Run-length data that runs past its picture is damage (a byte dropped,
// changed or inserted puts the rest out of step): the open fails with 7123
// and its words, as GDAL refuses it, rather than drawing rows in the wrong
// places. Data that ends before its end-of-bitmap stays 7121. Each case is
// a 4 x 2 bitmap (RLE8 rows padded to 4 pixels, RLE4 rows to 8) whose data
// is well formed up to its fault.
TEST(BmpReader, RleDataPastThePictureIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool four;
    VXStatus status;
  };
  const Case cases[] = {
      {"well formed", {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, false, VX_OK},
      {"moves to the row's end and the top", {0, 2, 4, 1, 0, 2, 0, 1, 0, 1}, false, VX_OK},
      {"rle4 into its padding", {8, 0x12, 0, 0, 0, 4, 0x12, 0x12, 0, 1}, true, VX_OK},
      {"run past the row's end", {5, 1, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"run of 200", {200, 1, 0, 0, 3, 2, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"rle4 run past the padding", {9, 0x12, 0, 1}, true, VX_ERR_BMP_RLE_DAMAGED},
      {"absolute run past the row's end", {2, 1, 0, 3, 1, 2, 1, 0, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"move past the row's end", {2, 1, 0, 2, 3, 0, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"move past the top", {0, 2, 0, 3, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"row past the height", {4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"run past the top", {4, 1, 0, 0, 4, 2, 0, 0, 1, 1, 0, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"no end of bitmap, data goes on", {4, 1, 0, 0, 4, 2, 0, 0, 2, 1}, false, VX_ERR_BMP_RLE_DAMAGED},
      {"no end of bitmap, data ends", {4, 1, 0, 0, 4, 2, 0, 0}, false, VX_ERR_BMP_LOAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> b = rleBitmap(4, 2, c.data, c.four);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
    std::copy(b.begin(), b.end(), exact.get());
    BmpDecoded out;
    EXPECT_EQ(decodeBmp(exact.get(), b.size(), out), c.status);
  }
  // ImageMagick's RLE8 with 64 bytes zeroed, 16 flipped or 8 inserted in
  // the middle of its data (GDAL refuses each: the fixtures check it).
  const std::string& damaged = makeFixtures("make_damaged_fixtures.py");
  for (const char* name : {"rle8_zeroed", "rle8_flipped", "rle8_inserted"}) {
    SCOPED_TRACE(name);
    VXICountedRef<BMPImageReader> reader;
    EXPECT_EQ(openBmp(damaged + "/" + name + ".bmp", reader), VX_ERR_BMP_RLE_DAMAGED);
  }
  VXICountedRef<BMPImageReader> reader;
  ASSERT_EQ(openBmp(damaged + "/rle8.bmp", reader), VX_OK);
}

// A caller's cap on the decoded pixels refuses a picture from its header,
// before its rows are allocated: a few hundred bytes of RLE ask for
// 10,354,725 x 23 pixels (714 MB decoded). The file's own cap still holds
// above a caller's larger one.
TEST(BmpReader, CallerCapRefusesBeforeAllocating) {
  // RLE8 with a colour table of two entries: one run of 4 pixels, the end
  // of the bitmap.
  auto rle8 = [](uint32_t width, uint32_t height) {
    std::vector<uint8_t> b(54, 0);
    auto le32 = [&b](size_t at, uint32_t x) {
      for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(x >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le32(14, 40);  // info header
    le32(18, width);
    le32(22, height);
    b[26] = 1, b[28] = 8;  // one plane, 8 bits
    le32(30, 1);           // RLE8
    le32(46, 2);           // colours used
    const uint8_t rest[] = {0, 0, 0, 0, 10, 20, 30, 0, 4, 1, 0, 1};
    b.insert(b.end(), rest, rest + sizeof rest);
    return b;
  };
  struct Case {
    uint32_t width, height;
    uint64_t cap;
    VXStatus status;
  };
  // Rows of 4 x 3 bytes padded to 12; 10,354,725 x 3 bytes padded to
  // 31,064,176.
  const Case cases[] = {
      {4, 2, 24, VX_OK},
      {4, 2, 23, VX_ERR_BMP_LOAD},
      {10354725, 23, 16u << 20, VX_ERR_BMP_LOAD},
      {10354725, 23, uint64_t{31064176} * 23 - 1, VX_ERR_BMP_LOAD},
      {40000, 10000, uint64_t{1} << 40, VX_ERR_BMP_LOAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " under " << c.cap);
    const std::vector<uint8_t> b = rle8(c.width, c.height);
    BmpDecoded out;
    EXPECT_EQ(decodeBmp(b.data(), b.size(), out, c.cap), c.status);
    EXPECT_EQ(out.pixels.capacity(), c.status == VX_OK ? uint64_t{12} * c.height : 0u);
    BMPImage image;
    EXPECT_EQ(image.loadBytes(b.data(), b.size(), c.cap), c.status);
  }
}

}  // namespace
