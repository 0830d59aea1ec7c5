// The range each reader gives an image whose samples use fewer bits than
// their type, and what the display chain's last step makes of them: one
// picture of three flat squares (high, middle, low) written in every format
// and depth by the formats' own tools (make_range_fixtures.py).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filters/VXIDynamicRangeFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "sources/formats/GDALImageReader.h"
#include "sources/formats/JpegImageReader.h"
#include "sources/formats/TIFFXImageReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

enum class Kind { Jpeg2000, Tiff, Jpeg, Gdal };

// The reader the plug-in or vx-scene would open the file with; the
// manager, when there is one, must outlive the stage.
struct Opened {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXStatus status = VX_ERR_FAILURE;
};

Opened open(Kind kind, const std::string& path) {
  const VXFilePath file(path.c_str(), VX_TEXT_UTF8);
  Opened o;
  switch (kind) {
    case Kind::Jpeg2000: {
      o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
      auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
      o.status = source->openFile(file, true);
      if (o.status == VX_OK) o.status = o.manager->open(source.release(), true);
      // Persistent, as the plug-in's: the table reads each image twice.
      if (o.status == VX_OK) o.status = o.manager->setStageSettings(0, true, -1.0);
      VXIImageStage* made = nullptr;
      if (o.status == VX_OK) o.status = o.manager->createImageStage(0, &made);
      o.stage = VXICountedRef<VXIImageStage>::adopting(made);
      break;
    }
    case Kind::Tiff: {
      TIFFXImageReader* r = TIFFXImageReader::create();
      o.status = r->initialize(file, false);
      o.stage = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    case Kind::Jpeg: {
      JpegImageReader* r = JpegImageReader::create();
      o.status = r->initialize(file, false);
      o.stage = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
    case Kind::Gdal: {
      PNGImageReader* r = PNGImageReader::create();
      o.status = r->initialize(file, false);
      o.stage = VXICountedRef<VXIImageStage>::adopting(r);
      break;
    }
  }
  return o;
}

// The squares' centres, left to right.
constexpr int kColumns[3] = {8, 24, 40};
constexpr int kRow = 8;

// Range reported and the 8-bit gray the display chain shows for each of
// the three squares. The chain ends in a dynamic-range filter from the
// image's range to the window's 8-bit pixel; a gray image needs nothing
// before it.
TEST(SampleRange, ReadersGiveThePrecisionsRangeUnlessOneIsDeclared) {
  struct Case {
    const char* file;
    Kind kind;
    VXIDataType type;
    double min, max;
    double samples[3];
    double shown[3];
  };
  const Case cases[] = {
      // 12 bits in 16: 4095 white, 2048 mid-gray (2048 x 255 / 4095 = 127.5).
      {"j2k_u12.jp2", Kind::Jpeg2000, VXI_DT_UINT16, 0, 4095, {4095, 2048, 0}, {255, 128, 0}},
      {"tiff_u12.tif", Kind::Tiff, VXI_DT_UINT16, 0, 4095, {4095, 2048, 0}, {255, 128, 0}},
      {"jpeg_u12.jpg", Kind::Jpeg, VXI_DT_UINT16, 0, 4095, {4095, 2048, 0}, {255, 128, 0}},
      {"png_u12.png", Kind::Gdal, VXI_DT_UINT16, 0, 4095, {4095, 2048, 0}, {255, 128, 0}},
      // Signed 12 bits: -2048 .. 2047.
      {"j2k_s12.j2k", Kind::Jpeg2000, VXI_DT_SINT16, -2048, 2047, {2047, 0, -2048}, {255, 128, 0}},
      {"tiff_s12.tif", Kind::Tiff, VXI_DT_SINT16, -2048, 2047, {2047, 0, -2048}, {255, 128, 0}},
      // Fewer bits than a byte: GDAL's NBITS of a 4-bit PNG (8 x 255 / 15 = 136).
      {"png_u4.png", Kind::Gdal, VXI_DT_UINT8, 0, 15, {15, 8, 0}, {255, 136, 0}},
      // A declared range wins over the precision's.
      {"tiff_u12_declared.tif", Kind::Tiff, VXI_DT_UINT16, 0, 2048, {4095, 2048, 0}, {255, 255, 0}},
      {"png_u12_stats.png", Kind::Gdal, VXI_DT_UINT16, 0, 2048, {4095, 2048, 0}, {255, 255, 0}},
      // Whole words and bytes as before.
      {"j2k_u16.jp2", Kind::Jpeg2000, VXI_DT_UINT16, 0, 65535, {65535, 32768, 0}, {255, 128, 0}},
      {"tiff_u16.tif", Kind::Tiff, VXI_DT_UINT16, 0, 65535, {65535, 32768, 0}, {255, 128, 0}},
      {"png_u16.png", Kind::Gdal, VXI_DT_UINT16, 0, 65535, {65535, 32768, 0}, {255, 128, 0}},
      {"jpeg_u8.jpg", Kind::Jpeg, VXI_DT_UINT8, 0, 255, {255, 128, 0}, {255, 128, 0}},
  };
  const std::string& dir = makeFixtures("make_range_fixtures.py");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Opened o = open(c.kind, dir + "/" + c.file);
    ASSERT_EQ(o.status, VX_OK);
    VXIImageStage& image = *o.stage;
    ASSERT_EQ(image.getPixelProps()->getDataType(), c.type);
    EXPECT_EQ(image.getMinDynamicRange()->getSample(0)->getValueAsDouble(), c.min);
    EXPECT_EQ(image.getMaxDynamicRange()->getSample(0)->getValueAsDouble(), c.max);

    VXStatus st = VX_OK;
    const auto read = readScene(image, VXIScene(0, kRow, 48, 1, 1.0), &st);
    ASSERT_EQ(st, VX_OK);
    auto range = VXICountedRef<VXIDynamicRangeFilter>::adopting(VXIDynamicRangeFilter::create());
    ASSERT_EQ(range->initialize(&image, nullptr, nullptr, VXI_DT_UINT8), VX_OK);
    const auto shown = readScene(*range, VXIScene(0, kRow, 48, 1, 1.0), &st);
    ASSERT_EQ(st, VX_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(read[0][kColumns[i]], c.samples[i]) << "square " << i;
      EXPECT_EQ(shown[0][kColumns[i]], c.shown[i]) << "square " << i;
    }
  }
}

}  // namespace
