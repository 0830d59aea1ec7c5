/*
 * Checks that small wavelet test images, down to single samples, single rows and single columns,
 * decode correctly at every magnification the readers offer. Each entry of kImages is written as a
 * test file and then read either through OrvexImageReader or through the vx-scene tool. The result
 * is compared with references that liftingReference computes with numpy, and SetUp skips every
 * test when numpy is not found. Levels down to kDeepestWhole are compared sample by sample; deeper
 * enlargements are checked at two samples only. The tool test takes its magnification range from
 * the --info text and reads each output image back through GDAL.
 */
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/LiftingReference.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"

using namespace Vantrel;

namespace {

// One test image: the name used in file names and traces, its size, its band count (3 makes it YIQ
// in imageOf) and its reduction levels, which the reader must report as its coarsest level.
struct Small {
  const char* name;
  int32_t width, height;
  uint16_t bands;
  int levels;
};

// Levels of one or two samples on a side at every reduction, and lines.
const Small kImages[] = {
    {"1x1", 1, 1, 1, 3}, {"1x7", 1, 7, 1, 3},   {"9x1", 9, 1, 3, 3},     {"2x2", 2, 2, 1, 2},
    {"3x3", 3, 3, 3, 3}, {"33x2", 33, 2, 1, 4}, {"64x64", 64, 64, 1, 5},
};

// Enlargements up to this level are compared whole with the numpy
// synthesis; deeper ones (up to the readers' 2^20) on the samples that the
// synthesis keeps: with zero detail subbands every even sample is the
// coarser level's, so level -k at (x, y) * 2^(k-3) is level -3 at (x, y).
constexpr int kDeepestWhole = -3;

// Builds the test-file description of a Small: three bands are stored as YIQ, any other count as
// plain bands, and subblocks are always 16 samples.
vxtest::WaveletTestImage imageOf(const Small& s) {
  vxtest::WaveletTestImage im;
  im.width = s.width;
  im.height = s.height;
  im.bands = s.bands;
  im.yiq = s.bands == 3;
  im.levels = s.levels;
  im.subblockSize = 16;
  return im;
}

// Count of samples of the buffer (scene at x0, y0) that differ from ref.
int mismatches(const vxtest::ReferenceImage& ref, const VXISceneBuffer& buf, int x0, int y0) {
  // Only the buffer's area is visited, so ref may be larger and (x0, y0) picks the window; each
  // band, row and column that disagrees adds one.
  int bad = 0;
  for (size_t b = 0; b < ref.bands.size(); ++b)
    for (int r = 0; r < buf.getNumRows(); ++r)
      for (int c = 0; c < buf.getNumCols(); ++c)
        if (vxtest::bufferSample(buf, int(b), c, r) != ref.at(b, x0 + c, y0 + r)) ++bad;
  return bad;
}

// Every test depends on numpy references, so a missing numpy skips the test instead of failing it.
class SmallImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vxtest::numpyPython().empty()) GTEST_SKIP() << "no python3 with numpy";
  }
};

TEST_F(SmallImages, ReadAtEveryAdvertisedMagnification) {
  for (const Small& s : kImages) {
    SCOPED_TRACE(s.name);
    const vxtest::WaveletTestImage im = imageOf(s);
    vxtest::WaveletTestFile file;
    file.images = {im};
    const std::string path = vxtest::scratchDir() + "/small-" + s.name + ".rz4";
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    ASSERT_EQ(reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
    // Magnifications are powers of two and level l is magnification 2^-l, so a minimum of 0.125
    // gives coarsest 3 and a maximum of 4 gives finest -2; lround absorbs a log2 result such as
    // 2.9999.
    const int coarsest = -int(std::lround(std::log2(reader->getMinMagnification())));
    const int finest = -int(std::lround(std::log2(reader->getMaxMagnification())));
    ASSERT_EQ(coarsest, s.levels);
    std::vector<int> levels;
    // One reference per level, from coarsest down to -3, so refs[coarsest - l] is level l: for 1x1
    // with 3 levels that is seven references, with level -3 at index 6.
    for (int l = coarsest; l >= kDeepestWhole; --l) levels.push_back(l);
    std::string why;
    const auto refs = vxtest::liftingReference(readertest::patternImage(im), 0, 255, levels, &why);
    ASSERT_EQ(refs.size(), levels.size()) << why;

    for (int l = coarsest; l >= finest; --l) {
      // Turns the level back into a magnification, for example l = 3 gives 0.125 and l = -3 gives
      // 8.
      const double mag = std::ldexp(1.0, -l);
      SCOPED_TRACE(::testing::Message() << "magnification " << mag);
      uint32_t w = 0, h = 0;
      ASSERT_EQ(reader->getDimsAtMag(mag, w, h), VX_OK);
      if (l >= kDeepestWhole) {
        const vxtest::ReferenceImage& ref = refs[size_t(coarsest - l)];
        ASSERT_EQ(int32_t(w), ref.width);
        ASSERT_EQ(int32_t(h), ref.height);
        // The buffer is exactly the level's size, so one read at the origin covers the whole image
        // and mismatches compares it from (0, 0).
        VXISceneBuffer buf(*reader->getPixelProps(), int(w), int(h));
        ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, mag), buf), VX_OK);
        EXPECT_EQ(mismatches(ref, buf, 0, 0), 0);
        continue;
      }
      // The middle sample of level -3 and the last sample of the image,
      // which the mirror carries to the last sample of every enlargement.
      const vxtest::ReferenceImage& ref3 = refs.back();
      // Samples of level l per sample of level -3: for l = -5 the step is 4, so the width must be
      // four times level -3's and its middle (cx, cy) lands at (4cx, 4cy).
      const int64_t step = int64_t(1) << (kDeepestWhole - l);
      ASSERT_EQ(int64_t(w), ref3.width * step);
      const int32_t cx = ref3.width / 2, cy = ref3.height / 2;
      VXISceneBuffer one(*reader->getPixelProps(), 1, 1);
      ASSERT_EQ(reader->read(VXIScene(double(cx * step), double(cy * step), 1, 1, mag), one), VX_OK);
      VXISceneBuffer last(*reader->getPixelProps(), 1, 1);
      // The last sample is read at (w - 1, h - 1) of the enlargement and must equal the source
      // image's last sample, not a reference value.
      ASSERT_EQ(reader->read(VXIScene(double(w - 1), double(h - 1), 1, 1, mag), last), VX_OK);
      for (uint16_t b = 0; b < s.bands; ++b) {
        EXPECT_EQ(vxtest::bufferSample(one, b, 0, 0), ref3.at(b, cx, cy));
        EXPECT_EQ(vxtest::bufferSample(last, b, 0, 0),
                  vxtest::waveletTestSample(im, b, s.width - 1, s.height - 1));
      }
    }
  }
}

// vx-scene writes each image whole at every magnification from the smallest
// that --info lists up to 4, as the numpy lifting computes it.
TEST_F(SmallImages, SceneToolWritesEveryListedMagnification) {
  // Tool-level test: runs vx-scene as a separate program and reads its output back with GDAL,
  // which must be registered before GDALOpen.
  const std::string tool = readertest::sceneTool();
  if (!vxtest::haveProgram(tool)) GTEST_SKIP() << "vx-scene is not built";
  GDALAllRegister();
  for (const Small& s : kImages) {
    SCOPED_TRACE(s.name);
    const vxtest::WaveletTestImage im = imageOf(s);
    vxtest::WaveletTestFile file;
    file.images = {im};
    const std::string path = vxtest::scratchDir() + "/scene-" + s.name + ".rz4";
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    std::string info;
    ASSERT_EQ(vxtest::runCommand(tool + " " + path + " --info", &info), 0) << info;
    const size_t at = info.find("magnifications: "), takes = info.find("--mag takes: ");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_NE(takes, std::string::npos) << info;
    // 16 and 13 are the lengths of the two labels, so each stream starts at the first number after
    // its label.
    std::istringstream line(info.substr(at + 16)), range(info.substr(takes + 13));
    double lo = 0, held = 0, least = 0, hi = 0;
    std::string to;
    // Both lines have the form "number word number"; the listed range must end at 1, and the --mag
    // range must reach at least 4, the finest magnification tested below.
    ASSERT_TRUE(line >> lo >> to >> held) << info;
    ASSERT_EQ(held, 1.0) << info;
    ASSERT_TRUE(range >> least >> to >> hi) << info;
    const int coarsest = -int(std::lround(std::log2(lo)));
    ASSERT_EQ(coarsest, s.levels);
    ASSERT_GE(hi, 4.0);
    std::vector<int> levels;
    // Levels from coarsest down to -2 cover magnifications up to 4, each compared whole.
    for (int l = coarsest; l >= -2; --l) levels.push_back(l);
    std::string why;
    const auto refs = vxtest::liftingReference(readertest::patternImage(im), 0, 255, levels, &why);
    ASSERT_EQ(refs.size(), levels.size()) << why;
    for (size_t i = 0; i < levels.size(); ++i) {
      const double mag = std::ldexp(1.0, -levels[i]);
      SCOPED_TRACE(::testing::Message() << "magnification " << mag);
      // One output path per image, which each magnification's run overwrites: .ppm for three
      // bands, .pgm otherwise.
      const std::string out = vxtest::scratchDir() + "/scene-" + s.name + (s.bands == 3 ? ".ppm" : ".pgm");
      std::string log;
      std::ostringstream magText;
      magText << mag;
      ASSERT_EQ(
          vxtest::runCommand(tool + " " + path + " --mag " + magText.str() + " -o " + out + " 2>&1", &log), 0)
          << log;
      // The caller owns the dataset and must close it with GDALClose below.
      GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
      ASSERT_NE(ds, nullptr);
      const vxtest::ReferenceImage& ref = refs[i];
      EXPECT_EQ(ds->GetRasterXSize(), ref.width);
      EXPECT_EQ(ds->GetRasterYSize(), ref.height);
      int bad = 0;
      // Samples are read only when the sizes agree, so RasterIO never fills a buffer of the wrong
      // size; a size mismatch has already failed above.
      if (ds->GetRasterXSize() == ref.width && ds->GetRasterYSize() == ref.height) {
        for (uint16_t b = 0; b < s.bands; ++b) {
          std::vector<int32_t> px(size_t(ref.width) * size_t(ref.height));
          // GDAL numbers its bands from 1, hence b + 1; reading as GDT_Int32 lets the samples be
          // compared directly with the reference's int32 bands.
          EXPECT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, ref.width, ref.height, px.data(),
                                                       ref.width, ref.height, GDT_Int32, 0, 0),
                    CE_None);
          for (size_t k = 0; k < px.size(); ++k)
            if (px[k] != ref.bands[b][k]) ++bad;
        }
      }
      EXPECT_EQ(bad, 0);
      GDALClose(ds);
    }
  }
}

}  // namespace
