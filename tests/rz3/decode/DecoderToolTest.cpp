#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3FileSimpleDecoderTool.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3Wavelet53.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RZ3FileDecoder.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

RZ3LosslessEncoder::Image picture(int32_t w, int32_t h, uint16_t bands, uint32_t sampleType, unsigned seed) {
  const int32_t maxv = sampleType == 7 ? 65535 : 255;
  std::mt19937 rng(seed);
  return vxtest::losslessTestImage(w, h, bands, sampleType, [&](uint16_t b, int32_t x, int32_t y) {
    int64_t v = (int64_t(x) * 7 + y * 3 + b * 50) * maxv / 600 + int64_t(rng() % 9) * maxv / 255;
    if ((x / 6 + y / 4) % 2) v = maxv - v;
    return int32_t(std::clamp<int64_t>(v, 0, maxv));
  });
}

using OpenFile = vxtest::RZ3FileDecoder;

std::string writeFile(const RZ3LosslessEncoder::Result& enc, const char* name, bool rz4,
                      const RZ3EncodedFileWriter::Georeference& geo = {}) {
  const std::string path = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(RZ3EncodedFileWriter::writeFile(enc, geo, rz4, path.c_str()), 0);
  return path;
}

VXIPixel imagePixel(const RZ3DecoderTool& tool) { return *tool.getPixelProps(); }

struct FileCase {
  const char* name;
  int32_t w, h;
  uint16_t bands;
  uint32_t sampleType;
  bool yiq, rz4;
  int levels, subblock, order, layout;
};

}  // namespace

// Files written by the test encoder decode, through the file decoder tool
// and the read protocol, to the source pixels at magnification 1 and to the
// forward low band at every power-of-two reduction.
TEST(DecoderTool, FilesDecodeLosslesslyAtEveryMagnification) {
  const FileCase cases[] = {
      {"gray8.rz3", 61, 47, 1, 5, false, false, 3, 16, 1, 2},
      {"rgb8.rz4", 53, 38, 3, 5, true, true, 3, 8, 5, 0},
      {"rgba8.rz4", 40, 33, 4, 5, true, true, 2, 32, 1, 0},
      {"gray16.rz3", 37, 45, 1, 7, false, false, 2, 4, 5, 2},
      {"rgb16.rz4", 30, 29, 3, 7, true, true, 2, 16, 1, 2},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = picture(c.w, c.h, c.bands, c.sampleType, 3);
    RZ3LosslessEncoder::Settings s;
    s.levels = c.levels;
    s.subblockSize = c.subblock;
    s.order = c.order;
    s.layout = c.layout;
    s.yiq = c.yiq;
    RZ3LosslessEncoder::Result enc;
    ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
    const std::string path = writeFile(enc, c.name, c.rz4);
    OpenFile f;
    ASSERT_EQ(f.open(path, false), 0);
    EXPECT_EQ(f.tool->getPixelProps()->getNumBands(), c.bands);
    // The decoded bands are gray or RGB (with alpha), whatever the coding.
    const VXIColorSpace want = c.bands == 1   ? VXI_CS_GRAY
                               : c.bands == 3 ? VXI_CS_RGB
                                              : (VXI_CS_RGB | VXI_CS_ALPHA);
    EXPECT_EQ(f.tool->getPixelProps()->getColorSpace(), want);
    for (int red = 0; red <= c.levels; ++red) {
      const double mag = std::ldexp(1.0, -red);
      uint32_t W, H;
      ASSERT_EQ(f.tool->getDimsAtMag(mag, W, H), 0);
      if (W <= 2 || H <= 2) continue;
      std::vector<std::vector<int32_t>> got;
      ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(0, 0, W, H, mag), got), 0)
          << red;
      for (uint16_t b = 0; b < c.bands; ++b) {
        RZ3Wavelet53::Dims d;
        auto want = RZ3Wavelet53::lowBand(img.samples[b].data(), c.w, c.h, unsigned(red), &d);
        ASSERT_EQ(uint32_t(d.w), W);
        // Low bands of 8-bit data can leave the sample range; the decoder
        // clamps to it, so compare clamped values.
        const int32_t maxv = c.sampleType == 7 ? 65535 : 255;
        for (auto& v : want) v = std::clamp(v, 0, maxv);
        ASSERT_EQ(got[b], want) << "band " << int(b) << " reduction " << red;
      }
    }
    // One step past the coarsest level is outside the magnification range.
    uint32_t W, H;
    EXPECT_EQ(f.tool->getDimsAtMag(std::ldexp(1.0, -(c.levels + 1)), W, H), 50015);
    std::vector<std::vector<int32_t>> none;
    EXPECT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool),
                                     VXIScene(0, 0, 2, 2, std::ldexp(1.0, -(c.levels + 1))), none),
              50015);
  }
}

// Scenes with odd origins, edges and sizes equal the crop of the whole
// image; thread counts 1, 4 and 8 agree; strips of any height.
TEST(DecoderTool, ScenesThreadsAndStripsAgree) {
  auto img = picture(140, 97, 3, 5, 8);
  RZ3LosslessEncoder::Settings s;
  s.levels = 3;
  s.subblockSize = 8;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  const std::string path = writeFile(enc, "scenes.rz4", true);
  OpenFile f;
  ASSERT_EQ(f.open(path, true), 0);
  std::mt19937 rng(4);
  for (int t = 0; t < 12; ++t) {
    const int x0 = rng() % 130, y0 = rng() % 90;
    const int w = 1 + rng() % (140 - x0), h = 1 + rng() % (97 - y0);
    ASSERT_EQ(f.tool->setStripHeight(1 + rng() % 20), 0);
    for (int threads : {1, 4, 8}) {
      f.tool->setNumThreads(threads);
      // Without the subblock cache every read decodes afresh; with it, later
      // reads reuse subblocks of earlier ones.
      f.tool->setCacheBytes(threads == 4 ? 0 : (t % 2 ? 200000 : size_t(1) << 24));
      std::vector<std::vector<int32_t>> got;
      ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(x0, y0, w, h, 1.0), got), 0);
      for (int b = 0; b < 3; ++b)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(got[b][size_t(y) * w + x], img.samples[b][size_t(y0 + y) * 140 + x0 + x])
                << "threads " << threads << " scene " << x0 << "," << y0 << " " << w << "x" << h;
    }
  }
}

TEST(DecoderTool, BandSelectionTypesAndInterrupt) {
  auto img = picture(64, 48, 3, 5, 2);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 8;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  RZ3EncodedFileWriter::Georeference geo{true, 500000.5, 4000000.25, 0.5, -0.5, {}};
  const std::string path = writeFile(enc, "bands.rz4", true, geo);
  OpenFile f;
  ASSERT_EQ(f.open(path, false), 0);
  const VXIPixel all = imagePixel(*f.tool);
  // Bands 2, 0 in that order.
  const uint16_t order[] = {2, 0};
  const VXIPixel twoZero(all, order, 2);
  std::vector<std::vector<int32_t>> got;
  ASSERT_EQ(vxtest::readSceneBands(*f.tool, twoZero, VXIScene(0, 0, 64, 48, 1.0), got), 0);
  EXPECT_EQ(got[0], img.samples[2]);
  EXPECT_EQ(got[1], img.samples[0]);
  // A band twice is refused.
  const uint16_t twice[] = {1, 1};
  EXPECT_EQ(vxtest::readSceneBands(*f.tool, VXIPixel(all, twice, 2), VXIScene(0, 0, 64, 48, 1.0), got), 2026);
  // Band 1 alone of a YIQ-coded image still comes back as its RGB band.
  const uint16_t green[] = {1};
  ASSERT_EQ(vxtest::readSceneBands(*f.tool, VXIPixel(all, green, 1), VXIScene(0, 0, 64, 48, 1.0), got), 0);
  EXPECT_EQ(got[0], img.samples[1]);
  // The georeference travels.
  const VXIGeoCoord* gc = f.tool->getGeoCoord();
  ASSERT_TRUE(gc);
  EXPECT_DOUBLE_EQ(gc->getX(), 500000.5);
  EXPECT_DOUBLE_EQ(gc->getY(), 4000000.25);
  EXPECT_DOUBLE_EQ(gc->getXRes(), 0.5);
  EXPECT_DOUBLE_EQ(gc->getYRes(), -0.5);
  // An interrupt stops the decode with its status.
  for (int threads : {1, 4}) {
    vxtest::RecordingInterruptDelegate stop(4);  // interrupted from the fourth poll on
    f.tool->setInterruptDelegate(&stop);
    f.tool->setNumThreads(threads);
    EXPECT_EQ(vxtest::readSceneBands(*f.tool, all, VXIScene(0, 0, 64, 48, 1.0), got), 51501);
    f.tool->setInterruptDelegate(nullptr);
  }
  // And the next read works again.
  ASSERT_EQ(vxtest::readSceneBands(*f.tool, all, VXIScene(0, 0, 64, 48, 1.0), got), 0);
  EXPECT_EQ(got[1], img.samples[1]);
}

// A read can stop after the decode began without ever ending it: readBegin
// discards its context when the progress report (or the interrupt poll) that
// follows the hook answers non-zero. The first rows start the work ahead;
// none of it may outlive the hook, since it polls the delegate of this read
// (which the caller may destroy at once) and uses the tool's block cache.
TEST(DecoderTool, ReadStoppedAfterBeginLeavesNoWorkBehind) {
  auto img = picture(512, 384, 3, 5, 8);
  RZ3LosslessEncoder::Settings s;
  s.levels = 3;
  s.subblockSize = 8;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  const std::string path = writeFile(enc, "stopped.rz3", false);
  for (int round = 0; round < 4; ++round) {
    vxtest::RecordingInterruptDelegate polls;  // counts, never interrupts
    vxtest::RecordingProgressDelegate progress(1, 77);
    int atReturn = 0;
    {
      OpenFile f;
      ASSERT_EQ(f.open(path, false), 0);
      f.tool->setNumThreads(4);
      f.tool->setInterruptDelegate(&polls);
      f.tool->setProgressDelegate(&progress);
      ASSERT_EQ(f.tool->readBegin(imagePixel(*f.tool), VXIScene(0, 0, 512, 384, 1.0)), 77);
      atReturn = polls.polls();
    }  // the tool goes without decode end
    EXPECT_GT(atReturn, 0);
    EXPECT_EQ(polls.polls(), atReturn) << round;
  }
}

TEST(DecoderTool, CroppedFileReadsFromItsValidOrigin) {
  auto img = picture(90, 70, 1, 5, 6);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.validX0 = 20;
  s.validY0 = 12;
  s.validX1 = 75;
  s.validY1 = 60;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  const std::string path = writeFile(enc, "cropped.rz3", false);
  OpenFile f;
  ASSERT_EQ(f.open(path, false), 0);
  std::vector<std::vector<int32_t>> got;
  ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(0, 0, 56, 49, 1.0), got), 0);
  for (int y = 0; y < 49; ++y)
    for (int x = 0; x < 56; ++x)
      ASSERT_EQ(got[0][size_t(y) * 56 + x], img.samples[0][size_t(y + 12) * 90 + x + 20]);
}

// An image of 32-bit integer samples cannot be converted into its own pixel
// type: the read fails clearly instead of returning an unwritten buffer.
TEST(DecoderTool, UnconvertibleSampleTypeFailsClearly) {
  auto img = picture(32, 32, 1, 5, 1);
  RZ3LosslessEncoder::Settings s;
  s.levels = 1;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  enc.info.sampleType = 9;  // uint32
  const std::string path = writeFile(enc, "uint32.rz4", true);
  OpenFile f;
  ASSERT_EQ(f.open(path, false), 0);
  EXPECT_EQ(f.tool->getPixelProps()->getDataType(), VXI_DT_UINT32);
  std::vector<std::vector<int32_t>> got;
  EXPECT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(0, 0, 32, 32, 1.0), got), 50001);
}

// A magnified scene synthesises one more level with zero detail: even
// positions are the image itself, the others the rounded mean of their
// neighbours (the synthesis' own interpolation).
TEST(DecoderTool, MagnifiedScenesInterpolate) {
  auto img = picture(30, 22, 1, 5, 5);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 8;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  const std::string path = writeFile(enc, "magnified.rz3", false);
  OpenFile f;
  ASSERT_EQ(f.open(path, false), 0);
  uint32_t W, H;
  ASSERT_EQ(f.tool->getDimsAtMag(2.0, W, H), 0);
  ASSERT_EQ(W, 60u);
  ASSERT_EQ(H, 44u);
  std::vector<std::vector<int32_t>> got;
  ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(0, 0, 60, 44, 2.0), got), 0);
  auto at = [&](int x, int y) { return img.samples[0][size_t(y) * 30 + x]; };
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(got[0][size_t(2 * y) * 60 + 2 * x], at(x, y)) << x << "," << y;
      if (x + 1 < 30) {
        const int s2 = at(x, y) + at(x + 1, y);
        ASSERT_EQ(got[0][size_t(2 * y) * 60 + 2 * x + 1], (s2 >> 1) + ((s2 >> 1) & s2 & 1)) << x << "," << y;
      }
    }
}

// The partial position table (pipelined order, data-first layout) finds
// every subblock through the plane reader's forward search: the decode is
// the same as with the full table.
TEST(DecoderTool, PartialPositionTableDecodesTheSame) {
  auto img = picture(75, 66, 3, 5, 12);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 8;
  s.yiq = true;
  s.order = 1;
  s.layout = 2;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  const std::string path = writeFile(enc, "partial.rz4", true);
  setenv("VX_RZ3_MEMORY_MODEL", "partial", 1);
  OpenFile f;
  const VXStatus opened = f.open(path, false);
  unsetenv("VX_RZ3_MEMORY_MODEL");
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(f.planes->memoryModel(), kRZ3MemoryModelPartial);
  for (int threads : {1, 4}) {
    f.tool->setNumThreads(threads);
    f.tool->setCacheBytes(0);
    std::vector<std::vector<int32_t>> got;
    ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(0, 0, 75, 66, 1.0), got), 0);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(got[size_t(b)], img.samples[size_t(b)]) << b;
    ASSERT_EQ(vxtest::readSceneBands(*f.tool, imagePixel(*f.tool), VXIScene(31, 17, 30, 40, 1.0), got), 0);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 30; ++x)
        ASSERT_EQ(got[1][size_t(y) * 30 + x], img.samples[1][size_t(y + 17) * 75 + x + 31]);
  }
}
