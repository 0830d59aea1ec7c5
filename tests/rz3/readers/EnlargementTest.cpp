/*
 * Checks that readers enlarge wavelet images beyond full resolution by matching a reference
 * synthesis computed in Python with numpy. Each case writes a file and asks the reference for
 * levels -1 and -2, the 2x and 4x enlargements. It then reads the same scenes through the file
 * reader and through the streaming reader, which a local server feeds until it reports best
 * quality. A second test shows that a magnification between powers of two is refused by the reader
 * itself but resampled by the multi-resolution filter. The fixture skips every test when no python
 * with numpy is found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrxletImageReader.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/LiftingReference.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Empty when the buffer (scene at column x0, row y0) holds the reference's
// samples there.
std::string compareWith(const vxtest::ReferenceImage& ref, const VXISceneBuffer& buf, int x0, int y0) {
  // Walks band, then row, then column, and returns at the first differing sample, so the message
  // names one sample only. The reference is indexed in image coordinates by adding x0 and y0 to
  // the buffer's column and row.
  for (size_t b = 0; b < ref.bands.size(); ++b)
    for (int r = 0; r < buf.getNumRows(); ++r)
      for (int c = 0; c < buf.getNumCols(); ++c) {
        const double got = vxtest::bufferSample(buf, int(b), c, r);
        const int32_t want = ref.at(b, x0 + c, y0 + r);
        // Exact equality between the buffer's double and the reference's integer, so any rounding
        // in the decoder's enlargement shows up as a mismatch.
        if (got != want)
          return "band " + std::to_string(b) + " at " + std::to_string(x0 + c) + "," +
                 std::to_string(y0 + r) + ": " + std::to_string(got) + " != " + std::to_string(want);
      }
  return {};
}

// A named test image; the name is used both in the trace and in the file name.
struct Case {
  const char* name;
  vxtest::WaveletTestImage image;
};

// Odd sizes make the halvings over 3 levels uneven. gray has sample type 7, which the test pairs
// with the range 0..65535 below, and rgb has sample type 5, stored as YIQ, with the range 0..255.
std::vector<Case> cases() {
  vxtest::WaveletTestImage gray;
  gray.width = 45;
  gray.height = 30;
  gray.bands = 1;
  gray.sampleType = 7;
  gray.levels = 3;
  gray.subblockSize = 16;
  // rgb keeps gray's levels and subblock size and changes everything else.
  vxtest::WaveletTestImage rgb = gray;
  rgb.width = 38;
  rgb.height = 27;
  rgb.bands = 3;
  rgb.sampleType = 5;
  rgb.yiq = true;
  return {{"gray16", gray}, {"rgb-yiq", rgb}};
}

// Whole enlarged images and windows that start on odd columns and rows.
std::vector<VXIScene> scenesAt(const vxtest::WaveletTestImage& im, double mag) {
  // int() truncates the product. gray at 2 gives 90 x 60, and rgb at 4 gives 152 x 108.
  const int w = int(im.width * mag), h = int(im.height * mag);
  // Three scenes: the whole image, an inner window from column 13, row 7, and the 5 x 3 corner at
  // the bottom right. For gray at 2, the window is 70 x 45 and the corner starts at 85,57.
  return {VXIScene(0, 0, w, h, mag), VXIScene(13, 7, w - 20, h - 15, mag), VXIScene(w - 5, h - 3, 5, 3, mag)};
}

class Enlargement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before any file is written, since every test here needs the python reference.
    if (vxtest::numpyPython().empty()) GTEST_SKIP() << "no python3 with numpy";
  }
};

TEST_F(Enlargement, FileAndStreamEqualTheSynthesisWithZeroDetailSubbands) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    vxtest::WaveletTestFile file;
    file.images = {c.image};
    const std::string path = vxtest::scratchDir() + "/enlarge-" + c.name + ".rz4";
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    // Top of the clamp range handed to the reference, following each case's sample type.
    const int32_t hi = c.image.sampleType == 7 ? 65535 : 255;
    std::string why;
    // Level -1 is the 2x reference and level -2 the 4x one, taken in that order by refs[k]. When
    // the reference cannot be built, why gets the reason and the size check prints it.
    const auto refs = vxtest::liftingReference(readertest::patternImage(c.image), 0, hi, {-1, -2}, &why);
    ASSERT_EQ(refs.size(), 2u) << why;

    auto file1 = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    // false: no world file is looked for beside the image.
    ASSERT_EQ(file1->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
    OrxletFileServer server;
    ASSERT_EQ(server.open(path), VX_OK);
    auto stream = VXICountedRef<OrxletImageReader>::adopting(OrxletImageReader::create());
    ASSERT_EQ(stream->initialize(&server.server(), 1, 3), VX_OK);
    // Caps each request of the streaming reader at 768 bytes, so one scene may need several
    // fetches in the loop below.
    ASSERT_EQ(stream->setMaxRequestSize(768), VX_OK);

    for (int k = 0; k < 2; ++k) {
      const double mag = k == 0 ? 2.0 : 4.0;
      uint32_t w = 0, h = 0;
      // The reader's size at the magnification must equal the size the reference computed for that
      // level.
      ASSERT_EQ(file1->getDimsAtMag(mag, w, h), VX_OK);
      EXPECT_EQ(int32_t(w), refs[k].width);
      EXPECT_EQ(int32_t(h), refs[k].height);
      for (const VXIScene& scene : scenesAt(c.image, mag)) {
        SCOPED_TRACE(::testing::Message() << "magnification " << mag << " at " << scene.getFirstCol() << ","
                                          << scene.getFirstRow());
        VXISceneBuffer fromFile(*file1->getPixelProps(), scene.getNumCols(), scene.getNumRows());
        ASSERT_EQ(file1->read(scene, fromFile), VX_OK);
        EXPECT_EQ(compareWith(refs[k], fromFile, scene.getFirstCol(), scene.getFirstRow()), "");

        // Keeps fetching until the stream reports best quality for the scene. The cap of 1000
        // rounds ends a reader that never gets there, and the assertion that follows fails that
        // case.
        for (int i = 0; i < 1000 && !stream->isBestQuality(scene); ++i) {
          bool changed = false;
          ASSERT_EQ(stream->fetchDataForScene(scene, &server.server(), changed), VX_OK);
        }
        ASSERT_TRUE(stream->isBestQuality(scene));
        VXISceneBuffer fromStream(*stream->getPixelProps(), scene.getNumCols(), scene.getNumRows());
        ASSERT_EQ(stream->read(scene, fromStream), VX_OK);
        EXPECT_EQ(compareWith(refs[k], fromStream, scene.getFirstCol(), scene.getFirstRow()), "");
      }
    }
  }
}

// Readers decode powers of two only: 3.3 is refused by the reader itself,
// measured as its level (4), and served by the multi-resolution filter from
// the synthesis at 4, taking the sample at the truncated source position.
TEST_F(Enlargement, OtherMagnificationsAreResampledFromThePowerOfTwoAbove) {
  // The 3-band rgb case, whose reference range is 0..255.
  const vxtest::WaveletTestImage im = cases()[1].image;
  vxtest::WaveletTestFile file;
  file.images = {im};
  const std::string path = vxtest::scratchDir() + "/enlarge-3.3.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
  std::string why;
  // Only level -2, the 4x synthesis, is needed, since 3.3 is served from it.
  const auto refs = vxtest::liftingReference(readertest::patternImage(im), 0, 255, {-2}, &why);
  ASSERT_EQ(refs.size(), 1u) << why;
  auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  ASSERT_EQ(reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);

  uint32_t w = 0, h = 0, w4 = 0, h4 = 0;
  ASSERT_EQ(reader->getDimsAtMag(3.3, w, h), VX_OK);
  ASSERT_EQ(reader->getDimsAtMag(4.0, w4, h4), VX_OK);
  // getDimsAtMag answers for 3.3 with the size of level 4, 152 x 108 for this image.
  EXPECT_EQ(w, w4);
  EXPECT_EQ(h, h4);
  VXISceneBuffer direct(*reader->getPixelProps(), 10, 10);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 10, 10, 3.3), direct), VX_ERR_MAGNIFICATION);

  auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  ASSERT_EQ(multi->initialize(reader.get(), 1.0, reader->getMinMagnification(), 64.0), VX_OK);
  // ceil(38 * 3.3) = ceil(125.4) gives 126 columns, and ceil(27 * 3.3) = ceil(89.1) gives 90 rows.
  const int cols = int(std::ceil(im.width * 3.3)), rows = int(std::ceil(im.height * 3.3));
  VXISceneBuffer out(*reader->getPixelProps(), cols, rows);
  ASSERT_EQ(multi->read(VXIScene(0, 0, cols, rows, 3.3), out), VX_OK);
  // Output i reads source i * 4 / 3.3 = i * 40 / 33, truncated; where that
  // is a whole number the accumulated steps may land just below it.
  auto sourceOf = [](int i, int& a, int& b) {
    // b is the truncated source index. For example, i = 10 gives 400 / 33 = 12, and i = 33 gives
    // exactly 1320 / 33 = 40.
    b = i * 40 / 33;
    // On an exact multiple, b - 1 is accepted as well, so i = 33 may read source 39 or 40. The b >
    // 0 test keeps output 0 tied to source 0.
    a = (i * 40) % 33 == 0 && b > 0 ? b - 1 : b;
  };
  int bad = 0;
  for (int band = 0; band < 3; ++band)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        int ya, yb, xa, xb;
        sourceOf(y, ya, yb);
        sourceOf(x, xa, xb);
        const double got = vxtest::bufferSample(out, band, x, y);
        bool match = false;
        // A sample passes when it equals the reference at any of the up to four candidate
        // positions.
        for (int sy : {ya, yb})
          for (int sx : {xa, xb}) match = match || got == refs[0].at(size_t(band), sx, sy);
        // Mismatches are counted rather than asserted one by one, so a bad resample yields one
        // failure instead of thousands.
        if (!match) ++bad;
      }
  EXPECT_EQ(bad, 0);
}

}  // namespace
