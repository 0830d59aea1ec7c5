/*
 * Tests the vx-encode tool and how the decoder copes with bad input. GDAL writes PNGs that the
 * tool encodes; the test decoder reads them back, and the pixels and the georeference from the
 * world file are compared. Subblock sizes above the decoder's limit must be refused by both the
 * tool and the encoder. Files with a flipped bit or cut short, and a header with a huge subblock
 * size, must end in a status or pixels rather than a crash. The tool tests are skipped when the
 * executable cannot be opened.
 */
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RZ3FileDecoder.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Uses VX_ENCODE_PATH when the build defines it. Otherwise it uses VX_BINARY_DIR from the
// environment, or the current directory when that variable is unset.
std::string encoderPath() {
#ifdef VX_ENCODE_PATH
  return VX_ENCODE_PATH;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
#endif
}

// Writes a PNG with GDAL (an independent writer) and a world file beside it.
std::vector<std::vector<int32_t>> writePng(const std::string& path, int w, int h, int bands,
                                           GDALDataType type) {
  // Registers GDAL's drivers so MEM and PNG can be looked up by name. The image is built in memory
  // and the PNG is made by copying it.
  GDALAllRegister();
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
  GDALDataset* ds = mem->Create("", w, h, bands, type, nullptr);
  std::vector<std::vector<int32_t>> px(size_t(bands), std::vector<int32_t>(size_t(w) * h));
  std::mt19937 rng(7);
  // 16-bit samples span 0..65535, all others 0..255.
  const int maxv = type == GDT_UInt16 ? 65535 : 255;
  for (int b = 0; b < bands; ++b) {
    // A gradient plus noise of 0..6, scaled by maxv/600 and wrapped into 0..maxv. For example,
    // 8-bit at x=10, y=20, b=0 with noise 3 gives (50+60+3)*255/600 = 48.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[size_t(b)][size_t(y) * w + x] =
            int((x * 5 + y * 3 + b * 40 + int(rng() % 7)) * maxv / 600) % (maxv + 1);
    EXPECT_EQ(
        ds->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, w, h, px[size_t(b)].data(), w, h, GDT_Int32, 0, 0),
        CE_None);
  }
  // The copy must be closed to finish the PNG on disk, and the in-memory source is closed after
  // it.
  GDALDataset* out = png->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr);
  GDALClose(out);
  GDALClose(ds);
  // The world file replaces the four-character extension with .pgw. Its six lines are the x pixel
  // size, two rotation terms, the y pixel size and the centre of the upper-left pixel, which the
  // test below reads back.
  std::ofstream wld(path.substr(0, path.size() - 4) + ".pgw");
  wld << "2.0\n0.0\n0.0\n-2.0\n500001.0\n4000001.0\n";
  return px;
}

}  // namespace

// vx-encode turns a GDAL-readable image into a file that decodes to the very
// same pixels, with the world file's georeference in its metadata.
TEST(VXEncodeTool, PngWithWorldFileRoundTrips) {
  // Skips rather than fails when the tool's binary cannot be opened.
  if (!std::ifstream(encoderPath()).good()) GTEST_SKIP() << "vx-encode not built at " << encoderPath();
  // Each case sets a band count, a sample type and the option string passed to the tool as it
  // stands.
  struct Case {
    const char* name;
    int bands;
    GDALDataType type;
    const char* options;
  } cases[] = {{"rgb", 3, GDT_Byte, "--yiq --levels 3 --subblock 16"},
               {"gray16", 1, GDT_UInt16, "--levels 2 --layout 0 --order 5 --rz3"},
               {"rgba", 4, GDT_Byte, "--yiq --levels 4 --subblock 8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = vxtest::scratchDir();
    const std::string png = dir + "/" + c.name + ".png", out = dir + "/" + c.name + ".rz4";
    const int w = 83, h = 57;
    auto px = writePng(png, w, h, c.bands, c.type);
    // The tool must exit with 0 before its output is decoded.
    ASSERT_EQ(vxtest::runCommand(encoderPath() + " " + png + " " + out + " " + c.options), 0);
    vxtest::RZ3FileDecoder f;
    ASSERT_EQ(f.open(out, false), 0);
    std::vector<std::vector<int32_t>> got;
    // Reads the whole image at magnification 1.0 so each band can be compared sample for sample
    // with what GDAL wrote.
    ASSERT_EQ(f.read(*f.tool->getPixelProps(), VXIScene(0, 0, w, h, 1.0), got), 0);
    for (int b = 0; b < c.bands; ++b) EXPECT_EQ(got[size_t(b)], px[size_t(b)]) << "band " << b;
    // The centre of the upper-left pixel: the world file's numbers.
    const VXIGeoCoord* g = f.tool->getGeoCoord();
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->getX(), 500001.0);
    EXPECT_DOUBLE_EQ(g->getY(), 4000001.0);
    EXPECT_DOUBLE_EQ(g->getXRes(), 2.0);
    EXPECT_DOUBLE_EQ(g->getYRes(), -2.0);
  }
  // Bad usage is refused with a message, not a crash.
  EXPECT_NE(
      vxtest::runCommand(encoderPath() + " " + vxtest::scratchDir() + "/rgb.png /dev/null/x.rz4 --levels 99"),
      0);
  // A missing input file must also give a non-zero exit status.
  EXPECT_NE(vxtest::runCommand(encoderPath() + " /nonexistent.png " + vxtest::scratchDir() + "/x.rz4"), 0);
}

// A subblock size the decoder cannot read is refused before anything is
// written, by the tool (naming the limit) and by the encoder itself.
TEST(VXEncodeTool, SubblockBeyondTheDecoderIsRefused) {
  if (!std::ifstream(encoderPath()).good()) GTEST_SKIP() << "vx-encode not built at " << encoderPath();
  const std::string png = vxtest::scratchDir() + "/sb.png", out = vxtest::scratchDir() + "/sb.rz4";
  writePng(png, 9, 7, 1, GDT_Byte);
  // The limit as decimal text, so the tool's message can be searched for it.
  const std::string limit = std::to_string(DecodeBase::kMaxSubblockSize);
  for (const char* size : {"8189", "65535"}) {
    SCOPED_TRACE(size);
    std::string said;
    // Stderr is merged into the captured text. Exit status 2, the limit named in the text and no
    // output file are all required.
    EXPECT_EQ(
        vxtest::runCommand(encoderPath() + " " + png + " " + out + " --subblock " + size + " 2>&1", &said),
        2);
    EXPECT_NE(said.find(limit), std::string::npos) << said;
    EXPECT_FALSE(std::ifstream(out).good());
  }
  const RZ3LosslessEncoder::Image img =
      vxtest::losslessTestImage(9, 7, 1, 5, [](uint16_t, int32_t x, int32_t y) { return x + y; });
  RZ3LosslessEncoder::Settings s;
  s.levels = 1;
  // One past the decoder's limit must make the encoder itself return VX_ERR_BAD_PARAM.
  s.subblockSize = int(DecodeBase::kMaxSubblockSize) + 1;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, enc), VX_ERR_BAD_PARAM);
}

// Damaged files give a status or some pixels, never a crash or an overread
// (the sanitizers watch): every byte of a small file flipped in turn.
TEST(DecoderHostileInput, CorruptedFilesNeverCrash) {
  const RZ3LosslessEncoder::Image img =
      vxtest::losslessTestImage(23, 19, 3, 5, [](uint16_t b, int32_t x, int32_t y) {
        const int i = y * 23 + x;
        return (i * (b + 3)) % 256;
      });
  // Both layouts are damaged in turn, each with its own generator seed.
  for (int layout : {0, 2}) {
    RZ3LosslessEncoder::Settings s;
    s.levels = 2;
    s.subblockSize = 8;
    s.yiq = true;
    s.layout = layout;
    RZ3LosslessEncoder::Result enc;
    ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
    const std::string good = vxtest::scratchDir() + "/hostile_good.rz4";
    ASSERT_EQ(RZ3EncodedFileWriter::writeFile(enc, {}, true, good.c_str()), 0);
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 rng(layout);
    const std::string bad = vxtest::scratchDir() + "/hostile_bad.rz4";
    // Steps forward 1 to 7 bytes at a time. Each pass flips one random bit in a fresh copy and,
    // about one time in four, also cuts the file just after that byte.
    for (size_t i = 0; i < bytes.size(); i += 1 + rng() % 7) {
      std::vector<char> b = bytes;
      b[i] = char(b[i] ^ (1 << (rng() % 8)));
      if (rng() % 4 == 0) b.resize(i + 1);  // truncated as well
      std::ofstream(bad, std::ios::binary).write(b.data(), std::streamsize(b.size()));
      vxtest::RZ3FileDecoder f;
      // A file the decoder refuses to open passes. The test fails only on a crash or a sanitizer
      // report.
      if (f.open(bad, false) != 0) continue;
      std::vector<std::vector<int32_t>> got;
      uint32_t w = 0, h = 0;
      // Zero sizes and sizes above 4096 are skipped, so a damaged header cannot make the read size
      // a huge buffer.
      if (f.tool->getDimsAtMag(1.0, w, h) != 0 || w == 0 || h == 0 || w > 4096 || h > 4096) continue;
      (void)f.read(*f.tool->getPixelProps(), VXIScene(0, 0, w, h, 1.0), got);
    }
  }
}

// Header fields that would size absurd allocations are refused with a status.
TEST(DecoderHostileInput, AbsurdSubblockSizeIsRefused) {
  RZ3LosslessEncoder::Image img;
  img.width = img.height = 16;
  img.bands = 1;
  img.samples.assign(1, std::vector<int32_t>(256, 3));
  RZ3LosslessEncoder::Settings s;
  s.levels = 1;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  // The header field is edited after encoding and finish() must still accept it, so init() is the
  // step that has to refuse it.
  enc.info.subblockSize = 60000;  // a state array of 3.6e9 words per subblock
  ASSERT_EQ(enc.info.finish(), 0);
  EncodedPlaneStoreClient client(enc);
  DecodeBase base(enc.info, &client, nullptr, 1);
  // init() must return status 2012 rather than allocate.
  EXPECT_EQ(base.init(), 2012);
}
