// PNG writer (checked by Pillow and GDAL) and the GDAL-backed PNG reader
// (checked against Pillow's decode).

#include <gdal.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/GDALImageReader.h"
#include "sources/formats/PNGImageWriter.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

const std::string& fixtures() { return makeFixtures("make_png_fixtures.py"); }

std::string writePng(SyntheticImageReader& source, const std::string& name) {
  const std::string path = freshDir("pngw-" + name) + "/" + name + ".png";
  PNGImageWriter writer;
  EXPECT_EQ(writer.initialize(&source), VX_OK);
  EXPECT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  EXPECT_EQ(writer.write(wholeScene(source)), VX_OK);
  return path;
}

// What Pillow and GDAL see of a PNG: IHDR bit depth and colour type, the
// mode, the bKGD chunk's values (parsed here: this Pillow does not read
// bKGD), and every sample as GDAL reads it.
std::string describe(const std::string& path) {
  int rc = 0;
  const std::string out = runPython(
      "import struct\n"
      "from PIL import Image\n"
      "from osgeo import gdal\n"
      "b = open('" +
          path +
          "', 'rb').read()\n"
          "w, h, depth, ctype = struct.unpack('>IIBB', b[16:26])\n"
          "im = Image.open('" +
          path +
          "')\n"
          "at = b.find(b'bKGD')\n"
          "n = struct.unpack('>I', b[at - 4:at])[0] if at > 0 else 0\n"
          "bg = ','.join(str(v) for v in struct.unpack('>' + 'H' * (n // 2), b[at + 4:at + 4 + n])) if at > "
          "0 else 'none'\n"
          "print(depth, ctype, im.mode, bg)\n"
          "a = gdal.Open('" +
          path +
          "').ReadAsArray()\n"
          "print(' '.join(str(int(v)) for v in a.flatten()))\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

TEST(PngWriter, ColourTypesDepthsAndSamples) {
  struct Case {
    const char* name;
    VXIColorSpace cs;
    uint16_t bands;
    VXIDataType type;
    const char* header;
  };
  const Case cases[] = {
      {"gray8", VXI_CS_GRAY, 1, VXI_DT_UINT8, "8 0 L none"},
      {"rgb16", VXI_CS_RGB, 3, VXI_DT_UINT16, "16 2 RGB none"},
      {"rgba", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, "8 6 RGBA none"},
      {"rgba-premultiplied", VXI_CS_RGB | VXI_CS_PREMULTIPLIED, 4, VXI_DT_UINT8, "8 6 RGBA none"},
      // Pillow opens 16-bit gray with alpha as RGBA.
      {"gray-alpha16", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT16, "16 4 RGBA none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeSource(c.cs, c.bands, c.type, 21, 13);
    std::istringstream in(describe(writePng(*source, c.name)));
    std::string depth, ctype, mode, bg;
    in >> depth >> ctype >> mode >> bg;
    EXPECT_EQ(depth + " " + ctype + " " + mode + " " + bg, c.header);
    for (int b = 0; b < c.bands; ++b)
      for (int r = 0; r < 13; ++r)
        for (int col = 0; col < 21; ++col) {
          double v = -1;
          in >> v;
          ASSERT_EQ(v, source->expectedSample(b, col, r, 1.0)) << b << " " << col << " " << r;
        }
  }
}

TEST(PngWriter, BackgroundChunk) {
  auto gray = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 5, 4);
  VXIPixel bg(*gray->getPixelProps());
  bg.getSample(0)->setValueFromDouble(200);
  ASSERT_EQ(gray->setBackgroundPixel(&bg), VX_OK);
  const std::string g = describe(writePng(*gray, "bkgd-gray"));
  EXPECT_EQ(g.substr(0, g.find('\n')), "8 0 L 200");

  auto rgb = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT16, 5, 4);
  VXIPixel bgc(*rgb->getPixelProps());
  for (int b = 0; b < 3; ++b) bgc.getSample(b)->setValueFromDouble(1000 * (b + 1));
  ASSERT_EQ(rgb->setBackgroundPixel(&bgc), VX_OK);
  const std::string d = describe(writePng(*rgb, "bkgd-rgb"));
  EXPECT_EQ(d.substr(0, d.find('\n')), "16 2 RGB 1000,2000,3000");
}

// A strip whose buffer rows are longer than its window: only the window's
// columns reach the file.
TEST(PngWriter, WritesOnlyTheWindowOfWideBuffers) {
  auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 6, 2);
  const std::string path = freshDir("pngw-window") + "/w.png";
  PNGImageWriter writer;
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  const VXIScene scene(0, 0, 6, 2, 1.0);
  ASSERT_EQ(writer.writeBegin(scene), VX_OK);
  uint8_t data[2 * 10];
  for (int i = 0; i < 20; ++i) data[i] = uint8_t(i);
  void* bands[1] = {data};
  VXISceneBuffer buffer(*source->getPixelProps(), 10, 2, 0, 0, 6, 2, bands);
  ASSERT_EQ(writer.writeStrip(buffer, scene), VX_OK);
  ASSERT_EQ(writer.writeEnd(), VX_OK);
  const std::string d = describe(path);
  EXPECT_EQ(d.substr(d.find('\n') + 1), "0 1 2 3 4 5 10 11 12 13 14 15\n");
}

TEST(PngWriter, InitializeRefusals) {
  PNGImageWriter writer;
  auto wide = makeSource(VXI_CS_GRAY, 1, VXI_DT_FLOAT32);
  EXPECT_EQ(writer.initialize(wide.get()), VX_ERR_WRITER_DATA_TYPE);
  auto cmyk = makeSource(VXI_CS_CMYK, 4, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(cmyk.get()), VX_ERR_WRITER_COLOR_SPACE);
}

VXICountedRef<PNGImageReader> openPng(const std::string& name, VXStatus* status) {
  auto reader = VXICountedRef<PNGImageReader>::adopting(PNGImageReader::create());
  *status = reader->initialize(VXFilePath((fixtures() + "/" + name).c_str(), VX_TEXT_UTF8), false);
  return reader;
}

// Each PNG reads as Pillow decodes it (a palette expanded, a gray ramp as
// gray), and transparency in tRNS gives the image its opacity band, as
// Pillow converts it to RGBA (or LA): a palette's entries of any opacity, one transparent
// palette entry (which GDAL also calls no-data, an index that no colour
// band holds: not kept), a gray ramp palette with one, and a gray or RGB
// image's one transparent colour (opaque wherever a band differs from it),
// in 8 and 16 bits. That colour stays the image's no-data value, as GDAL
// gives it.
TEST(PngReader, EqualsPillow) {
  struct Case {
    const char* name;
    VXIColorSpace cs;
    uint16_t bands;
    VXIDataType type;
    double noData = -1;  // -1: none
  };
  const Case cases[] = {
      {"palette", VXI_CS_RGB, 3, VXI_DT_UINT8},
      {"palette_gray", VXI_CS_GRAY, 1, VXI_DT_UINT8},
      {"gray_alpha", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8},
      {"rgba", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8},
      {"gray16", VXI_CS_GRAY, 1, VXI_DT_UINT16},
      {"palette_trns", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8},
      {"palette_trns_single", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8},
      {"palette_gray_trns", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8},
      {"gray_trns", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8, 9},
      {"rgb_trns", VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, 9},
      {"gray16_trns", VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT16, 3021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXStatus st;
    auto reader = openPng(std::string(c.name) + ".png", &st);
    ASSERT_EQ(st, VX_OK);
    const VXIPixel& p = *reader->getPixelProps();
    EXPECT_EQ(p.getColorSpace(), c.cs);
    ASSERT_EQ(p.getNumBands(), c.bands);
    EXPECT_EQ(p.getDataType(), c.type);
    const VXIPixel* noData = reader->getNoDataPixel();
    ASSERT_EQ(noData != nullptr, c.noData >= 0);
    if (noData != nullptr) EXPECT_EQ(noData->getSample(0)->getValueAsDouble(), c.noData);
    const std::vector<double> want = expectedSamples(fixtures(), c.name);
    const auto got = readWhole(*reader, &st);
    ASSERT_EQ(st, VX_OK);
    for (int b = 0; b < c.bands; ++b)
      for (int i = 0; i < 100 * 100; ++i) ASSERT_EQ(got[b][i], want[size_t(b) * 10000 + i]) << b << " " << i;
    // One band of an expanded palette alone (the reader selects bands).
    if (std::string(c.name) == "palette") {
      const VXIPixel green(p, std::vector<uint16_t>{1}.data(), 1);
      VXISceneBuffer buffer(green, 100, 100);
      ASSERT_EQ(reader->read(wholeScene(*reader), buffer), VX_OK);
      EXPECT_EQ(bufferSample(buffer, 0, 7, 9), want[10000 + 9 * 100 + 7]);
    }
  }
  VXStatus st;
  auto gray = openPng("palette_gray.png", &st);
  ASSERT_NE(gray->getPixelLookupTable(), nullptr);
}

// The opacity of a PNG's transparency read alone, at full and half size, is
// the one read beside the colour bands (a transparent colour's opacity
// reads the colour bands the buffer does not hold).
TEST(PngReader, OpacityReadAloneEqualsItsBand) {
  for (const char* name : {"palette_trns", "gray_trns", "rgb_trns", "gray16_trns"}) {
    SCOPED_TRACE(name);
    VXStatus st;
    auto reader = openPng(std::string(name) + ".png", &st);
    ASSERT_EQ(st, VX_OK);
    const uint16_t opacity = uint16_t(reader->getPixelProps()->getNumBands() - 1);
    const VXIPixel alone(*reader->getPixelProps(), &opacity, 1);
    for (const double m : {1.0, 0.5}) {
      SCOPED_TRACE(m);
      const VXIScene scene(0, 0, 100 * m, 100 * m, m);
      const auto all = readScene(*reader, scene, &st);
      ASSERT_EQ(st, VX_OK);
      VXISceneBuffer buffer(alone, scene.getNumCols(), scene.getNumRows());
      ASSERT_EQ(reader->read(scene, buffer), VX_OK);
      for (int r = 0; r < scene.getNumRows(); ++r)
        for (int col = 0; col < scene.getNumCols(); ++col)
          ASSERT_EQ(bufferSample(buffer, 0, col, r), all[opacity][size_t(r) * scene.getNumCols() + col]);
    }
  }
}

// The decode hook on its own, for scenes the read protocol would clip.
class DecodingPng : public PNGImageReader {
 public:
  static DecodingPng* create() { return new DecodingPng(); }
  VXStatus decode(VXISceneBuffer& buffer, const VXIScene& scene) { return decodeStrip(buffer, scene); }
};

// Magnification 0.5, columns 10..29: source columns 20..59 into 20 buffer
// columns; a scene past the right edge reads a clamped window into the
// full scene width. GDAL's nearest-neighbour pick of the same windows is
// the reference.
TEST(PngReader, WindowArithmetic) {
  auto reader = VXICountedRef<DecodingPng>::adopting(DecodingPng::create());
  const std::string png = fixtures() + "/palette_gray.png";
  ASSERT_EQ(reader->initialize(VXFilePath(png.c_str(), VX_TEXT_UTF8), false), VX_OK);
  struct Window {
    VXIScene scene;
    int x0, y0, x1, y1;
  };
  const Window windows[] = {{VXIScene(10, 4, 20, 6, 0.5), 20, 8, 60, 20},
                            {VXIScene(90, 0, 20, 5, 1.0), 90, 0, 100, 5}};
  for (const Window& w : windows) {
    const int cols = w.scene.getNumCols(), rows = w.scene.getNumRows();
    VXISceneBuffer buffer(*reader->getPixelProps(), cols, rows);
    buffer.zeroFill();
    ASSERT_EQ(reader->decode(buffer, w.scene), VX_OK);
    int rc = 0;
    const std::string out = runPython(
        "from osgeo import gdal\n"
        "d = gdal.Open('" +
            png +
            "')\n"
            "a = d.GetRasterBand(1).ReadAsArray(" +
            std::to_string(w.x0) + ", " + std::to_string(w.y0) + ", " + std::to_string(w.x1 - w.x0) + ", " +
            std::to_string(w.y1 - w.y0) + ", " + std::to_string(cols) + ", " + std::to_string(rows) +
            ")\n"
            "print(' '.join(str(int(v)) for v in a.flatten()))\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream in(out);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        double v = -1;
        in >> v;
        ASSERT_EQ(bufferSample(buffer, 0, c, r), v) << c << " " << r;
      }
  }
}

// The same reader opening TIFF, to reach a 32-bit integer raster.
class TiffThroughGdal : public GDALImageReader {
 public:
  static TiffThroughGdal* create() { return new TiffThroughGdal(); }

 protected:
  void registerDriver() override { GDALAllRegister(); }
  const char* const* allowedDrivers() const override {
    static const char* const drivers[] = {"GTiff", nullptr};
    return drivers;
  }
};

TEST(PngReader, RefusesWhatItCannotMap) {
  auto tiff = VXICountedRef<TiffThroughGdal>::adopting(TiffThroughGdal::create());
  EXPECT_EQ(tiff->initialize(VXFilePath((fixtures() + "/int32.tif").c_str(), VX_TEXT_UTF8), false),
            VX_ERR_GDAL_BAND_DATA_TYPE);
  VXStatus st;
  // A TIFF is not opened by the PNG reader, whose only driver is PNG.
  (void)openPng("int32.tif", &st);
  EXPECT_EQ(st, VX_ERR_RASTER_OPEN);
}

}  // namespace
