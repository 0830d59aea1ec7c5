// Decodes of generated files through the top-level wavelet reader against
// the numpy reference decoder (tests/support/rz2/rz2_reference_decode.py),
// sample for sample, at every level, for whole images and random
// rectangles, over strip heights and open hints.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "rz2/RZ2ImageReader.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/rz2/RZ2TestSupport.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/RZ3TestFileBuilder.h"

using namespace Vantrel;
using namespace rz2test;

namespace {

// One parameterised case: picture size, band count and sample type; the strip height set on the
// inner reader; the memory and stream hints passed to initialize; whether the RZ2 bytes are
// wrapped in an RZ3 container before opening; and a function that adjusts the encoder options.
struct RefCase {
  const char* name;
  int width, height, bands;
  VXIDataType type;
  int stripHeight;
  int memoryHint, streamHint;
  bool embedded;
  void (*tune)(vxtest::RZ2EncodeOptions&);
};

// Leaves every encoder option at its default.
void plain(vxtest::RZ2EncodeOptions&) {}

const RefCase kCases[] = {
    {"gray_u8_dither", 97, 61, 1, VXI_DT_UINT8, 64, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.blockWidth = o.blockHeight = 16;
       o.groupSize = 32;
     }},
    {"rgb_u8_no_dither_strip7", 67, 45, 3, VXI_DT_UINT8, 7, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.levels = 2;
       o.dither = false;
     }},
    {"cmyk_u8_strip3_hints42", 50, 40, 4, VXI_DT_UINT8, 3, 4, 2, false, plain},
    {"gray_u16_strip16", 75, 53, 1, VXI_DT_UINT16, 16, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) { o.step = 7.0; }},
    {"rgb_f32_strip1", 40, 33, 3, VXI_DT_FLOAT32, 1, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) { o.levels = 2; }},
    {"groups_missing_absent_empty_strip2", 90, 70, 1, VXI_DT_UINT8, 2, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.groupSize = 16;
       o.blockWidth = 8;
       o.blockHeight = 6;
       o.absentSubbands = {2, 5};
       o.emptyBlocks = true;
       o.step = 4.0;
       // Marks a band missing when j is above zero and j + g is a multiple of 4; for example, j =
       // 1 and g = 3 give 4, while j = 0 never matches.
       o.missingBand = [](int j, int64_t g, int) { return j > 0 && (j + g) % 4 == 0; };
     }},
    {"rgb_missing_bands_irregular_grid", 80, 64, 3, VXI_DT_UINT8, 64, 4, 2, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.groupSize = 16;
       o.blockWidth = o.blockHeight = 8;
       o.irregularGrid = true;
       // True only for b == 2 with g % 3 == 1, so g = 1, 4, 7 and so on.
       o.missingBand = [](int j, int64_t g, int b) { return b == 2 && g % 3 == 1; };
     }},
    {"window_level_offset", 100, 80, 1, VXI_DT_UINT8, 16, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.window = true;
       o.windowRect[0] = 5;
       o.windowRect[1] = 3;
       o.windowRect[2] = 40;
       o.windowRect[3] = 30;
       // The reader then reports one level fewer than the encoder wrote, which the test checks
       // after opening.
       o.levelOffset = 1;
       o.markers = {0xD0, 0xD2, 0xD3};
     }},
    {"embedded_rgb_strip256", 64, 48, 3, VXI_DT_UINT8, 256, 1, 3, true, plain},
    {"embedded_window_cmyk", 70, 50, 4, VXI_DT_UINT8, 5, 4, 2, true,
     [](vxtest::RZ2EncodeOptions& o) {
       o.window = true;
       o.windowRect[0] = 30;
       o.windowRect[1] = 10;
       o.windowRect[2] = 69;
       o.windowRect[3] = 49;
       o.markers = {0xD0, 0xD2};
     }},
    {"tiny_levels_under_five_samples", 5, 3, 1, VXI_DT_UINT8, 2, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) { o.levels = 3; }},
    {"no_metadata_trailing_bytes_odd_version", 33, 17, 3, VXI_DT_UINT8, 64, 1, 3, false,
     [](vxtest::RZ2EncodeOptions& o) {
       o.levels = 4;
       o.metadata = false;
       o.version[0] = 1;
       o.version[1] = 0;
       o.version[2] = 9;
       o.markers = {0xD3};
     }},
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RefCase& c, std::ostream* os) { *os << c.name; }

class RZ2Reference : public ::testing::TestWithParam<RefCase> {};

TEST_P(RZ2Reference, DecodesEqualTheReferenceAtEveryLevel) {
  const RefCase& c = GetParam();
  // The readers are installed before any file is opened through the top-level reader.
  installRZ2Readers();
  vxtest::RZ2EncodeOptions opt;
  c.tune(opt);
  // Maps the sample type to the encoder's code: UINT16 gives 2, FLOAT32 gives 1, and anything else
  // gives 0. It must agree with c.type, which is checked against the opened file's pixel
  // properties.
  opt.dataTypeCode = c.type == VXI_DT_UINT16 ? 2 : c.type == VXI_DT_FLOAT32 ? 1 : 0;
  const double maxValue = c.type == VXI_DT_UINT16 ? 60000.0 : c.type == VXI_DT_FLOAT32 ? 900.0 : 255.0;
  const vxtest::RZ2TestImage image = vxtest::makeRZ2TestPicture(c.width, c.height, c.bands, 7, maxValue);
  vxtest::RZ2EncodeResult enc;
  ASSERT_TRUE(vxtest::encodeRZ2(image, opt, enc));
  // The plain file is always written, because the reference decoder reads it even when the reader
  // opens the embedded copy.
  const std::string plainPath = writeScratch(std::string(c.name) + ".rz2", enc.bytes);
  const std::string openPath =
      c.embedded ? writeScratch(std::string(c.name) + ".rz3", vxtest::embedRZ2InContainer(enc.bytes, 5))
                 : plainPath;

  VXICountedRef<OrvexImageReader> reader =
      VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->initialize(VXFilePath(openPath.c_str(), VX_TEXT_UTF8), false, c.memoryHint, c.streamHint),
            VX_OK);
  // The strip height and the level count belong to the inner RZ2 reader, not the top-level one.
  OrvexSingleImageReaderBase* single = reader->getRZ2Reader();
  ASSERT_NE(single, nullptr);
  ASSERT_EQ(single->setStripHeight(c.stripHeight), VX_OK);
  ASSERT_EQ(reader->getPixelProps()->getDataType(), c.type);
  const int levels = single->getNumLevels();
  // The expected count is the encoder's level count minus levelOffset.
  EXPECT_EQ(levels, opt.levels - int(opt.levelOffset));

  std::mt19937 rng(11);
  // The magnification is 2^-a. For example, a = -2 reads at 4x, a = 0 reads at full size, and a =
  // 2 reads at 0.25, down to the coarsest level the reader reports.
  for (int a = -2; a <= levels; ++a) {
    SCOPED_TRACE("level " + std::to_string(a));
    const double mag = std::ldexp(1.0, -a);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(reader->getDimsAtMag(mag, w, h), VX_OK);
    Decoded ref;
    ASSERT_TRUE(referenceDecode(plainPath, a, c.type, opt.dither, ref));
    // The reference must hold exactly w·h·bands samples. For example, rgb_u8_no_dither_strip7 at a
    // = 0 gives 67·45·3·1 = 9045 bytes.
    ASSERT_EQ(ref.bytes.size(), size_t(w) * h * c.bands * sampleBytes(c.type));
    // The reference's shape is taken from the reader's dimensions so that crop can index into it.
    ref.width = w;
    ref.height = h;
    ref.bands = c.bands;
    Decoded got;
    ASSERT_EQ(readScene(*reader, 0, 0, w, h, mag, got), VX_OK);
    ASSERT_EQ(got.bytes, ref.bytes);
    for (int i = 0; i < 3; ++i) {
      // x0 is drawn from [0, w-1] and rw from [1, w-x0], so each rectangle is non-empty and lies
      // inside the level. The fixed seed repeats the same rectangles on every run.
      const int64_t x0 = std::uniform_int_distribution<int64_t>(0, w - 1)(rng);
      const int64_t y0 = std::uniform_int_distribution<int64_t>(0, h - 1)(rng);
      const int64_t rw = std::uniform_int_distribution<int64_t>(1, w - x0)(rng);
      const int64_t rh = std::uniform_int_distribution<int64_t>(1, h - y0)(rng);
      Decoded part;
      ASSERT_EQ(readScene(*reader, x0, y0, rw, rh, mag, part), VX_OK);
      // Each partial read must equal the same window cut from the reference's full decode.
      EXPECT_EQ(part.bytes, crop(ref, c.type, x0, y0, rw, rh).bytes)
          << x0 << "," << y0 << " " << rw << "x" << rh;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RZ2Reference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                           // gtest needs unique names made of letters, digits and underscores, and
                           // the case names are used as they are.
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Appends an RZ2 packet after an RZ3 file holding one 40×24 image. The top-level reader exposes no
// single RZ2 reader for this file, yet it still reads the whole extent at full size.
TEST(RZ2Containers, RZ2AndRZ3ImagesOpenAsAMosaic) {
  installRZ2Readers();
  vxtest::RZ3TestFile f;
  f.images.resize(1);
  f.images[0].width = 40;
  f.images[0].height = 24;
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  vxtest::RZ2EncodeResult enc;
  ASSERT_TRUE(vxtest::encodeRZ2(vxtest::makeRZ2TestPicture(40, 24, 1, 3), opt, enc));
  vxtest::ByteBuilder b;
  b.bytes(vxtest::buildRZ3File(f)).packet(7, 9, enc.bytes);
  const std::string path = writeScratch("mixed.rz3", b.build());
  VXICountedRef<OrvexImageReader> reader =
      VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  ASSERT_EQ(reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
  EXPECT_EQ(reader->getRZ2Reader(), nullptr);
  Decoded d;
  EXPECT_EQ(readScene(*reader, 0, 0, reader->getWidth(), reader->getHeight(), 1.0, d), VX_OK);
}

}  // namespace
