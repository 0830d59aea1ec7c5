// Files written elsewhere, read as vx-scene reads them (the reader
// manager's image 0) against opj_decompress run at test time: each scene
// equal sample for sample to opj_decompress's decode of the same area at
// the same reduction. The conformance files (tests/sources/jpeg2000/
// conformance, with their terms in its COPYRIGHT) are read whole, in a
// middle area and at magnification 0.5, or refused at the open with
// words that say why.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {
namespace {

using namespace Vantrel;

// ceil(a / b) for b > 0 and any a.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// A rectangle of the image's pixels at a level, [c0, c1) x [r0, r1).
struct Area {
  int64_t c0, r0, c1, r1;
};

std::string where(int r, const Area& a) {
  return "at 1/" + std::to_string(1 << r) + " over " + std::to_string(a.c0) + "," + std::to_string(a.r0) +
         " to " + std::to_string(a.c1) + "," + std::to_string(a.r1);
}

// The scene of stage over area a at magnification 2^-r, in the bytes of
// opj_decompress's .raw: planar, a byte a sample up to 8 bits, else two
// (little-endian); signed samples cut to their precision's bits, as that
// writer cuts them.
::testing::AssertionResult readScene(VXIImageStage& stage, const J2KCodestreamInfo& info, int r,
                                     const Area& a, Bytes& out) {
  const VXIPixel& pixel = *stage.getPixelProps();
  VXISceneBuffer buffer(pixel, int32_t(a.c1 - a.c0), int32_t(a.r1 - a.r0));
  if (VXStatus st = stage.read(VXIScene(int32_t(a.c0), int32_t(a.r0), int32_t(a.c1 - a.c0),
                                        int32_t(a.r1 - a.r0), std::ldexp(1.0, -r)),
                               buffer);
      st != VX_OK)
    return ::testing::AssertionFailure() << "read " << where(r, a) << ": status " << st;
  const VXIDataType type = pixel.getSample(0)->getDataType();
  const bool wide = type != VXI_DT_UINT8 && type != VXI_DT_SINT8;
  out = planarBytes(buffer, wide ? 16 : 8);
  if (info.components[0].isSigned) {
    const uint32_t mask = (uint32_t{1} << info.components[0].precision) - 1;
    for (size_t i = 0; i < out.size(); i += wide ? 2 : 1) {
      const uint32_t v = (out[i] | (wide ? uint32_t(out[i + 1]) << 8 : 0)) & mask;
      out[i] = uint8_t(v);
      if (wide) out[i + 1] = uint8_t(v >> 8);
    }
  }
  return ::testing::AssertionSuccess();
}

// opj_decompress -r r of path over the area of the reference grid whose
// samples are the image's pixels a: the image's pixels are component 0's
// samples, each standing for its sub-sampling's step of the grid at the
// level.
bool opjScene(const J2KCodestreamInfo& info, const std::string& path, int r, const Area& a, Bytes& out) {
  const int64_t stepX = int64_t(info.components[0].dx) << r, stepY = int64_t(info.components[0].dy) << r;
  const int64_t ox = ceilDiv(info.x0, stepX), oy = ceilDiv(info.y0, stepY);
  auto gridX = [&](int64_t c) { return uint32_t(std::clamp<int64_t>((c + ox) * stepX, info.x0, info.x1)); };
  auto gridY = [&](int64_t v) { return uint32_t(std::clamp<int64_t>((v + oy) * stepY, info.y0, info.y1)); };
  return j2ktools::decompressRaw(path, r, gridX(a.c0), gridY(a.r0), gridX(a.c1), gridY(a.r1), out);
}

// The scene of stage over area a at magnification 2^-r against
// opj_decompress of path over the same area.
::testing::AssertionResult sceneLikeOpj(VXIImageStage& stage, const J2KCodestreamInfo& info,
                                        const std::string& path, int r, const Area& a) {
  Bytes got, expected;
  if (auto read = readScene(stage, info, r, a, got); !read) return read;
  if (!opjScene(info, path, r, a, expected))
    return ::testing::AssertionFailure() << "opj_decompress " << where(r, a) << " failed";
  if (auto same = sameBytes(got, expected); !same) return same << " " << where(r, a);
  return ::testing::AssertionSuccess();
}

// Part a of planar samples of the picture whole, each of sampleBytes.
Bytes crop(const Bytes& planes, const Area& whole, const Area& a, size_t sampleBytes) {
  const size_t w = size_t(whole.c1), h = size_t(whole.r1);
  const size_t plane = w * h * sampleBytes;
  Bytes out;
  for (size_t p = 0; plane > 0 && p + plane <= planes.size(); p += plane)
    for (int64_t y = a.r0; y < a.r1; ++y) {
      const auto row = planes.begin() + long(p + (size_t(y) * w + size_t(a.c0)) * sampleBytes);
      out.insert(out.end(), row, row + long(size_t(a.c1 - a.c0) * sampleBytes));
    }
  return out;
}

// The image's size at magnification 2^-r.
Area wholeAt(VXIImageStage& stage, int r) {
  uint32_t w = 0, h = 0;
  EXPECT_EQ(stage.getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
  return {0, 0, int64_t(w), int64_t(h)};
}

// The reader of codestream 0 of source at full resolution and at half,
// whole, against opj_decompress of path.
::testing::AssertionResult sourceLikeOpj(Jpeg2000ReaderSource& source, const std::string& path) {
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr); st != VX_OK)
    return ::testing::AssertionFailure() << "open: status " << st;
  const J2KCodestreamInfo* info = source.getCodestreamInfo(0);
  if (info == nullptr) return ::testing::AssertionFailure() << "no codestream";
  for (int r : {0, 1})
    if (auto same = sceneLikeOpj(*reader, *info, path, r, wholeAt(*reader, r)); !same) return same;
  return ::testing::AssertionSuccess();
}

// Opened as vx-scene opens a JPEG 2000 file: image 0 of the reader manager.
struct Opened {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXStatus status = VX_OK;
  const J2KCodestreamInfo* info() const {
    return manager.get() != nullptr && manager->getSource() != nullptr
               ? manager->getSource()->getCodestreamInfo(0)
               : nullptr;
  }
};

Opened openLikeTheViewer(const std::string& path) {
  Opened o;
  o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  o.status = source->openFile(j2kPath(path), true);
  if (o.status == VX_OK) o.status = o.manager->open(source.release(), true);
  VXIImageStage* made = nullptr;
  if (o.status == VX_OK) o.status = o.manager->createImageStage(0, &made);
  o.stage = VXICountedRef<VXIImageStage>::adopting(made);
  return o;
}

// The file whole at full resolution, its middle half across and down
// there, and whole at half (where it has a level), against
// opj_decompress of oracle (the file itself unless given): the middle
// against its part of the whole (OpenJPEG 2.5.0's region decode of some
// conformance files fails).
::testing::AssertionResult fileLikeOpj(const std::string& path, const std::string& oracle = {}) {
  const Opened o = openLikeTheViewer(path);
  if (o.status != VX_OK) return ::testing::AssertionFailure() << "open: status " << o.status;
  const std::string& tool = oracle.empty() ? path : oracle;
  const Area whole = wholeAt(*o.stage, 0);
  const Area middle = {whole.c1 / 4, whole.r1 / 4, std::max<int64_t>(whole.c1 * 3 / 4, whole.c1 / 4 + 1),
                       std::max<int64_t>(whole.r1 * 3 / 4, whole.r1 / 4 + 1)};
  Bytes got, expected;
  if (auto read = readScene(*o.stage, *o.info(), 0, whole, got); !read) return read;
  if (!opjScene(*o.info(), tool, 0, whole, expected))
    return ::testing::AssertionFailure() << "opj_decompress " << where(0, whole) << " failed";
  if (auto same = sameBytes(got, expected); !same) return same << " " << where(0, whole);
  const size_t sampleBytes =
      whole.c1 * whole.r1 > 0 && got.size() > 0
          ? got.size() / size_t(whole.c1 * whole.r1) / o.stage->getPixelProps()->getNumBands()
          : 1;
  if (auto read = readScene(*o.stage, *o.info(), 0, middle, got); !read) return read;
  if (auto same = sameBytes(got, crop(expected, whole, middle, sampleBytes)); !same)
    return same << " " << where(0, middle);
  if (o.stage->getMinMagnification() <= 0.5)
    return sceneLikeOpj(*o.stage, *o.info(), tool, 1, wholeAt(*o.stage, 1));
  return ::testing::AssertionSuccess();
}

// An 8-bit picture as PNM (P5 gray, P6 RGB), for opj_compress.
bool writePnm(const std::string& path, int width, int height, int components) {
  std::string head =
      (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes bytes(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) bytes.push_back(uint8_t(j2ktools::pattern(c, x, y, 8, false)));
  return j2ktools::writeFile(path, bytes);
}

std::string conformance(const std::string& name) {
  return sourceDir() + "/tests/sources/jpeg2000/conformance/" + name;
}

// Every file of the conformance suite, each admitted file whole, in its
// middle and at half equal to opj_decompress (its codestream alone where
// the file's colours are an ICC profile, which opj_decompress applies and
// the reader does not); each whose components differ refused at the open
// (50926) with words that say how, never opened to fail its reads, as is
// a component of another depth. Among
// the admitted, components all sub-sampled alike (2 x 1, 4 x 4, 17 x 7,
// 5 x 3, 2 x 2), read on component 0's grid, the image's origin off the
// grid's. Before, those opened and failed every read with 50905.
TEST(J2KConformance, AdmittedFilesReadLikeOpjDecompressOthersAreRefusedAtTheOpen) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  struct File {
    const char* name;
    const char* refused = nullptr;  // the words of a refusal (50926)
    bool icc = false;
  };
  const File files[] = {
      {"a1_mono.j2c"},
      {"a2_colr.j2c"},
      {"a3_mono.j2c"},
      {"a4_colr.j2c"},
      {"a5_mono.j2c"},
      {"a6_mono_colr.j2c",
       "components differ in size: component 0 is 303 x 179, components 1 to 3 are 256 x 149"},
      {"b1_mono.j2c"},
      {"b2_mono.j2c"},
      {"b3_mono.j2c"},
      {"c1_mono.j2c"},
      {"c2_mono.j2c"},
      {"d1_colr.j2c"},
      {"d2_colr.j2c"},
      {"e1_colr.j2c"},
      {"e2_colr.j2c"},
      {"f1_mono.j2c"},
      {"f2_mono.j2c"},
      {"g1_colr.j2c"},
      {"g2_colr.j2c"},
      {"g3_colr.j2c"},
      {"g4_colr.j2c"},
      {"p0_01.j2k"},
      {"p0_02.j2k"},
      {"p0_03.j2k"},
      {"p0_04.j2k"},
      {"p0_05.j2k",
       "components differ in size: components 0 and 1 are 1024 x 1024, components 2 and 3 are 512 x 512"},
      {"p0_06.j2k",
       "components differ in size: component 0 is 513 x 129, component 1 is 257 x 129, component 2 is 513 x "
       "65, "
       "component 3 is 257 x 65"},
      {"p0_08.j2k"},
      {"p0_09.j2k"},
      {"p0_10.j2k"},
      {"p0_11.j2k"},
      {"p0_12.j2k"},
      {"p0_13.j2k"},
      {"p0_14.j2k"},
      {"p0_15.j2k"},
      {"p0_16.j2k"},
      {"p1_01.j2k"},
      {"p1_02.j2k"},
      {"p1_03.j2k",
       "components differ in size: components 0 and 1 are 1024 x 1024, components 2 and 3 are 512 x 512"},
      {"p1_04.j2k"},
      {"p1_05.j2k"},
      {"p1_06.j2k"},
      {"p1_07.j2k", "components differ in size: component 0 is 2 x 12, component 1 is 8 x 12"},
      {"file1.jp2"},
      {"file2.jp2"},
      {"file3.jp2",
       "components differ in size (4:2:0 colour): component 0 is 480 x 640, components 1 and 2 are 240 x "
       "320"},
      {"file4.jp2"},
      {"file5.jp2", nullptr, true},
      {"file6.jp2"},
      {"file7.jp2", nullptr, true},
      {"file8.jp2", nullptr, true},
      {"file9.jp2"},
      {"subsampling_1.jp2",
       "components differ in size (4:2:0 colour): component 0 is 1280 x 1024, components 1 and 2 are 640 x "
       "512"},
      {"subsampling_2.jp2"},
      {"zoo2.jp2"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = conformance(f.name);
    if (f.refused != nullptr) {
      const Opened o = openLikeTheViewer(path);
      EXPECT_EQ(o.status, VX_ERR_J2K_COMPONENTS_DIFFER);
      const J2KOpenFigures* figures =
          o.manager->getSource() != nullptr ? o.manager->getSource()->getOpenFigures(0) : nullptr;
      ASSERT_NE(figures, nullptr);
      EXPECT_EQ(figures->refusal.substr(0, figures->refusal.find(';')), f.refused);
      continue;
    }
    std::string oracle;
    if (f.icc) {
      Bytes codestream, bin0;
      ASSERT_TRUE(splitJP2(j2ktools::readFile(path), codestream, bin0));
      oracle = scratchDir() + "/" + f.name + ".j2k";
      ASSERT_TRUE(j2ktools::writeFile(oracle, codestream));
    }
    EXPECT_TRUE(fileLikeOpj(path, oracle));
  }

  // Components of another depth: a2_colr.j2c with component 1 declared
  // 16-bit in its SIZ (Ssiz of component i 40 + 3i bytes past the marker).
  Bytes mixed = j2ktools::readFile(conformance("a2_colr.j2c"));
  const uint8_t siz[] = {0xFF, 0x51};
  const auto at = std::search(mixed.begin(), mixed.end(), std::begin(siz), std::end(siz));
  ASSERT_NE(at, mixed.end());
  const size_t ssiz1 = size_t(at - mixed.begin()) + 40 + 3;
  ASSERT_EQ(mixed[ssiz1], 7);
  mixed[ssiz1] = 15;
  const std::string mixedPath = scratchDir() + "/a2_colr-mixed-depth.j2c";
  ASSERT_TRUE(j2ktools::writeFile(mixedPath, mixed));
  const Opened o = openLikeTheViewer(mixedPath);
  EXPECT_EQ(o.status, VX_ERR_J2K_COMPONENTS_DIFFER);
  const J2KOpenFigures* figures =
      o.manager->getSource() != nullptr ? o.manager->getSource()->getOpenFigures(0) : nullptr;
  ASSERT_NE(figures, nullptr);
  EXPECT_EQ(
      figures->refusal,
      "components differ in depth: components 0 and 2 are 8-bit unsigned, component 1 is 16-bit unsigned; "
      "the reader reads components of one depth and signedness");
}

// The conformance files of signed components (4-bit gray p0_03 and
// p0_15, 12-bit RGB p0_08) exported by vx-scene as the viewer shows them,
// the least value black and the most white, against opj_decompress's
// PGM/PPM, whose samples are offset by half their precision's range
// (2^(p-1)) under a maxval of 2^p - 1. Whole, in the middle and at half
// as PGM/PPM: 12-bit samples byte for byte, 4-bit ones over the whole
// byte (x 17, as unsigned 4-bit samples are written); as PNG (8 bits
// over the range, read back by gdal_translate) and as TIFF, which keeps
// them signed (SampleFormat 2, told by tiffinfo; the values read back by
// gdal_translate are opj_decompress's less the offset). Before, every
// export failed: "only 8-bit and 16-bit unsigned samples can be written".
TEST(J2KConformance, SignedFilesExportAsShownLikeOpjDecompress) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available() || !haveProgram("gdal_translate") ||
      !haveProgram("tiffinfo"))
    GTEST_SKIP() << "vx-scene, opj_decompress, gdal_translate or tiffinfo missing";
  const std::string d = scratchDir() + "/signed-exports/";
  std::filesystem::create_directories(d);
  struct File {
    const char* name;
    int precision, bands;
  };
  for (const File& f : {File{"p0_03.j2k", 4, 1}, File{"p0_15.j2k", 4, 1}, File{"p0_08.j2k", 12, 3}}) {
    SCOPED_TRACE(f.name);
    const std::string path = conformance(f.name), ext = f.bands == 1 ? ".pgm" : ".ppm";
    const int maxval = (1 << f.precision) - 1, offset = 1 << (f.precision - 1);
    const bool wide = f.precision > 8;
    std::string log;
    auto opj = [&](const std::string& out, const std::string& arguments) {
      EXPECT_EQ(runCommand("opj_decompress -i '" + path + "' -o '" + out + "' " + arguments + " 2>&1", &log),
                0)
          << log;
      const Pnm p = readPnm(j2ktools::readFile(out));
      EXPECT_EQ(p.maxval, maxval) << "opj_decompress's " << out;
      return p;
    };
    auto scene = [&](const std::string& out, const std::string& arguments) {
      const bool ran =
          runCommand(tool + " '" + path + "' " + arguments + " -o '" + out + "' 2>&1", &log) == 0;
      EXPECT_TRUE(ran) << log;
      return ran;
    };
    // The samples of a PNM (two bytes most significant first past 255).
    auto values = [](const Pnm& p) {
      std::vector<int> v;
      for (size_t i = 0; i<p.samples.size(); i += p.maxval> 255 ? 2 : 1)
        v.push_back(p.maxval > 255 ? p.samples[i] << 8 | p.samples[i + 1] : p.samples[i]);
      return v;
    };
    // opj_decompress's samples as an export of maxval `to` shows them.
    auto shownAs = [&](const Pnm& theirs, int to) {
      Pnm p = theirs;
      p.maxval = to;
      p.samples.clear();
      for (int v : values(theirs)) {
        const int s = to == maxval ? v : int(std::floor(double(v) * to / maxval + 0.5));
        if (to > 255) p.samples.push_back(uint8_t(s >> 8));
        p.samples.push_back(uint8_t(s));
      }
      return p;
    };
    auto same = [&](const Pnm& got, const Pnm& expected, const std::string& what) {
      SCOPED_TRACE(what);
      EXPECT_EQ(got.magic, expected.magic);
      EXPECT_EQ(got.width, expected.width);
      EXPECT_EQ(got.height, expected.height);
      EXPECT_EQ(got.maxval, expected.maxval);
      EXPECT_TRUE(sameBytes(got.samples, expected.samples));
    };
    const int pnmMaxval = wide ? maxval : 255;
    const Pnm whole = opj(d + "whole-opj" + ext, ""), half = opj(d + "half-opj" + ext, "-r 1");
    ASSERT_GT(whole.width, 0);
    if (scene(d + "whole" + ext, "--mag 1"))
      same(readPnm(j2ktools::readFile(d + "whole" + ext)), shownAs(whole, pnmMaxval), "whole");
    if (scene(d + "half" + ext, "--mag 0.5"))
      same(readPnm(j2ktools::readFile(d + "half" + ext)), shownAs(half, pnmMaxval), "half");
    // The middle half across and down, against its part of the whole.
    const int c0 = whole.width / 4, r0 = whole.height / 4, c1 = whole.width * 3 / 4,
              r1 = whole.height * 3 / 4;
    Pnm middle = shownAs(whole, pnmMaxval);
    const size_t pixelBytes = size_t(f.bands) * (wide ? 2 : 1);
    middle.samples = crop(middle.samples, {0, 0, whole.width, whole.height}, {c0, r0, c1, r1}, pixelBytes);
    middle.width = c1 - c0;
    middle.height = r1 - r0;
    if (scene(d + "middle" + ext, "--mag 1 --rect " + std::to_string(c0) + "," + std::to_string(r0) + "," +
                                      std::to_string(c1 - 1) + "," + std::to_string(r1 - 1)))
      same(readPnm(j2ktools::readFile(d + "middle" + ext)), middle, "middle");

    // PNG: 8 bits over the range, read by GDAL.
    if (scene(d + "whole.png", "--mag 1")) {
      ASSERT_EQ(
          runCommand("gdal_translate -q -of PNM '" + d + "whole.png' '" + d + "png" + ext + "' 2>&1", &log),
          0)
          << log;
      same(readPnm(j2ktools::readFile(d + "png" + ext)), shownAs(whole, 255), "PNG");
    }
    // TIFF: the signed samples themselves.
    if (scene(d + "whole.tif", "--mag 1")) {
      ASSERT_EQ(runCommand("tiffinfo '" + d + "whole.tif' 2>&1", &log), 0) << log;
      EXPECT_NE(log.find("Sample Format: signed integer"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("Bits/Sample: ") + (wide ? "16" : "8")), std::string::npos) << log;
      ASSERT_EQ(runCommand("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + d + "whole.tif' '" + d +
                               "tif.raw' 2>&1",
                           &log),
                0)
          << log;
      const Bytes raw = j2ktools::readFile(d + "tif.raw");
      std::vector<int> got;
      for (size_t i = 0; i < raw.size(); i += wide ? 2 : 1)
        got.push_back(wide ? int(int16_t(uint16_t(raw[i] | raw[i + 1] << 8))) : int(int8_t(raw[i])));
      std::vector<int> expected = values(whole);
      for (int& v : expected) v -= offset;
      EXPECT_TRUE(got == expected) << "the TIFF's samples are not opj_decompress's less " << offset;
    }
  }
}

// Real files that OpenJPEG reads: Marrin.jp2 (Kakadu, two layers of which
// its tile holds the first only) and dwt_interleave_h.gsr105.jp2 (JasPer,
// 32 levels, the packets of its finest resolutions left out), whose tiles
// end where a packet ends before their last; read from the file and from
// their codestreams served as JPT replies. Before, every read of either
// failed with 50905: a tile of a whole codestream was taken to hold every
// packet it declares. And a one-component codestream whose coding style
// sets the colour transform (16-bit medical images carry it): the decoder
// skips the transform, as opj_decompress does; before, its complaint
// failed every read with 50905.
TEST(J2KConformance, RealFilesReadAsOpenJPEGReadsThem) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (const char* name : {"Marrin.jp2", "dwt_interleave_h.gsr105.jp2"}) {
    SCOPED_TRACE(name);
    const std::string path = sourceDir() + "/tests/sources/jpeg2000/regression/" + name;
    EXPECT_TRUE(fileLikeOpj(path));
    Bytes codestream, bin0;
    ASSERT_TRUE(splitJP2(j2ktools::readFile(path), codestream, bin0));
    Jpeg2000ReaderJPIPSource jpt;
    ASSERT_EQ(jpt.openWithoutNetwork(), VX_OK);
    jpt.getClient().startReply(false, 1);
    const Bytes reply = j2khostile::jptReply(codestream);
    ASSERT_TRUE(jpt.getClient().absorbReply(reply.data(), reply.size()));
    EXPECT_TRUE(sourceLikeOpj(jpt, path)) << " (over JPT)";
  }

  // 16-bit gray with the transform flag set in its COD (the byte after the
  // layers).
  const std::string raw = scratchDir() + "/gray16.raw", made = scratchDir() + "/gray16.j2k";
  const std::string flagged = scratchDir() + "/gray16-mct.j2k";
  ASSERT_TRUE(j2ktools::writeRaw(raw, 300, 200, 1, 16, false,
                                 [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 16, false); }));
  ASSERT_TRUE(j2ktools::compress(raw, made, "-F 300,200,1,16,u -n 4"));
  Bytes cs = j2ktools::readFile(made);
  const uint8_t cod[] = {0xFF, 0x52};
  const auto at = std::search(cs.begin(), cs.end(), std::begin(cod), std::end(cod));
  ASSERT_NE(at, cs.end());
  const size_t mct = size_t(at - cs.begin()) + 8;
  ASSERT_EQ(cs[mct], 0);
  cs[mct] = 1;
  ASSERT_TRUE(j2ktools::writeFile(flagged, cs));
  {
    SCOPED_TRACE("one component with the colour transform flag");
    EXPECT_TRUE(fileLikeOpj(flagged));
  }

  // opj_compress -s of a picture: every component sub-sampled alike, the
  // image on their grid (its canvas twice as wide, and as tall with 2,2),
  // also with the image's origin off the grid (-d: 3, 5).
  const std::string rgb = scratchDir() + "/subsampled.ppm", gray = scratchDir() + "/subsampled.pgm";
  ASSERT_TRUE(writePnm(rgb, 301, 203, 3));
  ASSERT_TRUE(writePnm(gray, 301, 203, 1));
  struct Encode {
    const char* name;
    const std::string* input;
    const char* arguments;
    bool atTheOrigin;  // the picture's size (from 3, 5: a column and a row fewer)
  };
  const Encode encodes[] = {{"rgb-2x2", &rgb, "-s 2,2", true},
                            {"gray-2x1", &gray, "-s 2,1", true},
                            {"rgb-2x1-tiles", &rgb, "-s 2,1 -t 128,96 -n 3", true},
                            {"gray-2x2-offset", &gray, "-s 2,2 -d 3,5 -t 64,64 -n 2", false}};
  for (const Encode& e : encodes) {
    SCOPED_TRACE(e.name);
    const std::string path = scratchDir() + "/subsampled-" + e.name + ".j2k";
    ASSERT_TRUE(j2ktools::compress(*e.input, path, e.arguments));
    const Opened o = openLikeTheViewer(path);
    ASSERT_EQ(o.status, VX_OK);
    EXPECT_EQ(o.stage->getWidth(), e.atTheOrigin ? 301u : 300u);
    EXPECT_EQ(o.stage->getHeight(), e.atTheOrigin ? 203u : 202u);
    EXPECT_TRUE(fileLikeOpj(path));
  }
}

// A codestream of High-Throughput code-blocks (grk_compress -M 64: a CAP
// segment and code-block style 0x40), whose packet headers the reader's
// walks do not read, is refused at the open (50920) with words that name
// them, in vx-scene too (exit 1). Before, it opened and every read failed
// with 50905.
TEST(J2KConformance, HighThroughputCodeBlocksAreRefusedAtTheOpen) {
  if (!haveProgram("grk_compress")) GTEST_SKIP() << "grk_compress not installed";
  const std::string gray = scratchDir() + "/ht.pgm", path = scratchDir() + "/ht.j2k";
  ASSERT_TRUE(writePnm(gray, 97, 61, 1));
  std::string log;
  ASSERT_EQ(runCommand("grk_compress -i '" + gray + "' -o '" + path + "' -M 64 2>&1", &log), 0) << log;
  const Opened o = openLikeTheViewer(path);
  EXPECT_EQ(o.status, VX_ERR_J2K_LAYOUT);
  const J2KOpenFigures* figures = o.manager->getSource()->getOpenFigures(0);
  ASSERT_NE(figures, nullptr);
  const std::string words = "High-Throughput JPEG 2000 (Part 15) code-blocks are not read";
  EXPECT_EQ(figures->refusal, words);
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene missing";
  for (const std::string& file : {path, conformance("subsampling_1.jp2")}) {
    std::string out;
    EXPECT_EQ(runCommand(tool + " '" + file + "' --info 2>&1", &out), 1) << out;
    EXPECT_NE(out.find(file == path ? words : "components differ in size (4:2:0 colour)"), std::string::npos)
        << out;
  }
}

// Damaged files of OpenJPEG's regression data are refused, by vx-scene
// as a person meets them, with what was found: by the reader's own rules
// (a later tile-part's coding style; a COC longer than its coding style
// takes, which fails its tile and is never drawn), else in the decoder's
// own words, quoted. Before, two said only the status table's words for
// 50905, one "unsupported codestream layout", and the COC's tile was drawn
// flat gray with status 0.
TEST(J2KConformance, DamagedRealFilesAreRefusedWithWhatWasFound) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene missing";
  struct Case {
    const char* name;
    bool exported;  // refused when read, not at the open
    const char* words;
  };
  const Case cases[] = {
      {"edf_c2_1103421.jp2", true,
       "reading the scene failed: tile 0 of the codestream is damaged: a tile-part header holds a segment "
       "the "
       "decoder refuses there, or one it cannot read (a COD or COC whose length is not what its coding style "
       "takes) (status 50905)"},
      {"db11217111510058.jp2", false,
       "status 50920: unsupported codestream layout; tile-part 1 of tile 0 holds a COD segment"},
      {"huge-tile-size.jp2", false,
       "status 50905: the JPEG 2000 codestream cannot be decoded: its data is damaged, the decoder refuses "
       "it, "
       "or rebuilding it would pass the memory bound; the decoder refuses its main header: \"Invalid number "
       "of tiles : 0 x 0"},
      {"issue775-2.j2k", true,
       "tile 0 of the codestream cannot be decoded: the decoder says \"read: segment too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = sourceDir() + "/tests/sources/jpeg2000/regression/" + c.name;
    const std::string args = c.exported ? " --mag 1 -o '" + scratchDir() + "/refused.ppm'" : " --info";
    std::string said;
    EXPECT_EQ(runCommand("'" + tool + "' '" + path + "'" + args + " 2>&1", &said), 1) << said;
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
  }
}

// A georeference describes the reference grid's image area (a JP2's boxes
// and world file give the pixels other readers give it); an image of
// components sub-sampled alike is their grid, each pixel standing for its
// step of the reference grid: the world file's numbers are scaled, and its
// first pixel's centre moved to the middle of the places it stands for,
// the image's origin off the grid counted.
TEST(J2KConformance, GeoreferenceIsMappedThroughTheSubsampling) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string gray = scratchDir() + "/geo.pgm", path = scratchDir() + "/geo.j2k";
  ASSERT_TRUE(writePnm(gray, 40, 30, 1));
  // The image area starts at (3, 5) of the reference grid; the component's
  // first sample lies at (ceil(3 / 2) * 2, ceil(5 / 3) * 3) = (4, 6).
  ASSERT_TRUE(j2ktools::compress(gray, path, "-s 2,3 -d 3,5 -n 2"));
  ASSERT_TRUE(j2ktools::writeFile(scratchDir() + "/geo.jkw",
                                  Bytes{'0', '.', '5',  '\n', '0', '\n', '0',  '\n', '-', '0', '.',
                                        '2', '5', '\n', '1',  '0', '0',  '\n', '2',  '0', '0', '\n'}));
  const Opened o = openLikeTheViewer(path);
  ASSERT_EQ(o.status, VX_OK);
  const VXIGeoCoord* g = o.stage->getGeoCoord();
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(o.stage->isGeoCoordImplicit());
  // Pixel (0, 0) stands for columns 1 and 2 of the image area (4 and 5 of
  // the grid), rows 1 to 3 (6 to 8): its centre 1.5 and 2 places past the
  // first's centre.
  EXPECT_DOUBLE_EQ(g->getX(), 100 + 0.5 * 1.5);
  EXPECT_DOUBLE_EQ(g->getY(), 200 - 0.25 * 2);
  EXPECT_DOUBLE_EQ(g->getXRes(), 0.5 * 2);
  EXPECT_DOUBLE_EQ(g->getYRes(), -0.25 * 3);
  // The grid's image area is 3 to 82 across (the picture's 40 columns
  // from 3, two apart) and 5 to 93 down: samples 2 to 40 and 2 to 30.
  EXPECT_EQ(o.stage->getWidth(), 39u);
  EXPECT_EQ(o.stage->getHeight(), 29u);
}

}  // namespace
}  // namespace vxtest
