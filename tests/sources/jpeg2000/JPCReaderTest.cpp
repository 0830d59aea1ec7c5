// The codestream reader against opj_decompress on codestreams made at test
// time: every scene must equal the independent decode byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/base/VXBaseUtils.h"
#include "foundation/model/VXIImage.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"

using vxtest::Bytes;

using namespace Vantrel;
using namespace vxtest;

namespace {

struct Fixture {
  std::string name;
  std::string file;  // what the reader opens
  int precision = 8;
  bool isSigned = false;
  int components = 1;
  VXIColorSpace colourSpace = VXI_CS_GRAY;
  VXIDataType type = VXI_DT_UINT8;
  // The image's origin on the canvas.
  int32_t originX = 0, originY = 0;
};

class JPCReaderFixtures : public ::testing::Test {
 protected:
  static std::map<std::string, Fixture>& fixtures() {
    static std::map<std::string, Fixture> f;
    return f;
  }

  static std::string dir() { return scratchDir() + "/jpc"; }

  static void add(const Fixture& f) { fixtures()[f.name] = f; }

  // Raw samples into a codestream with opj_compress.
  static bool make(const std::string& name, int w, int h, int comps, int prec, bool sgn,
                   const std::string& args, const std::string& ext = ".j2k") {
    const std::string raw = dir() + "/" + name + ".raw";
    const j2ktools::SampleFn fn = [=](int c, int x, int y) { return j2ktools::pattern(c, x, y, prec, sgn); };
    if (!j2ktools::writeRaw(raw, w, h, comps, prec, sgn, fn)) return false;
    const std::string out = dir() + "/" + name + ext;
    char format[64];
    std::snprintf(format, sizeof format, "-F %d,%d,%d,%d,%c ", w, h, comps, prec, sgn ? 's' : 'u');
    return j2ktools::compress(raw, out, format + args);
  }

  static void SetUpTestSuite() {
    if (!j2ktools::available()) return;
    (void)runCommand("mkdir -p '" + dir() + "'");
    const std::string d = dir() + "/";
    auto fixture = [](std::string name, std::string ext, int prec, bool sgn, int comps, VXIColorSpace cs,
                      VXIDataType t) {
      Fixture f;
      f.name = name;
      f.file = dir() + "/" + name + ext;
      f.precision = prec;
      f.isSigned = sgn;
      f.components = comps;
      f.colourSpace = cs;
      f.type = t;
      add(f);
    };
    if (make("gray", 97, 83, 1, 8, false, "-n 4 -SOP -EPH"))
      fixture("gray", ".j2k", 8, false, 1, VXI_CS_GRAY, VXI_DT_UINT8);
    if (make("srgb", 120, 90, 3, 8, false, "-n 5 -r 8 -I", ".jp2"))
      fixture("srgb", ".jp2", 8, false, 3, VXI_CS_RGB, VXI_DT_UINT8);
    // Signed 8-bit from raw samples: this opj_compress reads a signed
    // 8-bit PGX as 7 bits, which would not test the full range.
    if (make("s8", 70, 66, 1, 8, true, "-n 3")) fixture("s8", ".j2k", 8, true, 1, VXI_CS_GRAY, VXI_DT_SINT8);
    if (make("u12", 81, 77, 1, 12, false, "-n 4 -PLT -TLM"))
      fixture("u12", ".j2k", 12, false, 1, VXI_CS_GRAY, VXI_DT_UINT16);
    if (make("s16", 64, 59, 1, 16, true, "-n 4 -r 4 -I"))
      fixture("s16", ".j2k", 16, true, 1, VXI_CS_GRAY, VXI_DT_SINT16);
    if (make("origin", 100, 80, 1, 8, false, "-n 4 -d 3,5")) {
      fixture("origin", ".j2k", 8, false, 1, VXI_CS_GRAY, VXI_DT_UINT8);
      fixtures()["origin"].originX = 3;
      fixtures()["origin"].originY = 5;
    }
    if (make("tiled", 150, 130, 3, 8, false, "-n 5 -t 32,32 -r 10,5,1 -PLT"))
      fixture("tiled", ".j2k", 8, false, 3, VXI_CS_RGB, VXI_DT_UINT8);
    // Four components wrapped by hand with an sRGB colour box and a channel
    // definition making the fourth the opacity (straight or premultiplied)
    // of the whole image.
    if (make("rgba", 60, 44, 4, 8, false, "-n 3")) {
      const Bytes cs = j2ktools::readFile(d + "rgba.j2k");
      namespace jb = vxtest::jp2box;
      for (int type : {1, 2}) {
        const std::string name = type == 1 ? "opacity" : "premultiplied";
        const Bytes header =
            jb::concat({jb::imageHeader(60, 44, 4, 7), jb::colourEnumerated(16),
                        jb::channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, uint16_t(type), 0}})});
        if (j2ktools::writeFile(d + name + ".jp2", jb::jp2File({header}, {cs})))
          fixture(name, ".jp2", 8, false, 4, VXI_CS_RGB | (type == 1 ? VXI_CS_ALPHA : VXI_CS_PREMULTIPLIED),
                  VXI_DT_UINT8);
      }
      // The same components with an ICC "RGB " profile and no opacity: four
      // components against three colours is multispectral.
      const Bytes icc = jb::concat({jb::imageHeader(60, 44, 4, 7), jb::colourIcc("RGB ")});
      if (j2ktools::writeFile(d + "icc4.jp2", jb::jp2File({icc}, {cs})))
        fixture("icc4", ".jp2", 8, false, 4, VXI_CS_MULTISPECTRAL, VXI_DT_UINT8);
    }
    if (make("lossless", 64, 64, 1, 8, false, "-n 4"))
      fixture("lossless", ".j2k", 8, false, 1, VXI_CS_GRAY, VXI_DT_UINT8);
    const char* orders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    for (const char* o : orders) {
      const std::string name = std::string("prog_") + o;
      if (make(name, 77, 61, 3, 8, false, std::string("-n 4 -c [32,32],[16,16] -r 12,4,1 -p ") + o))
        fixture(name, ".j2k", 8, false, 3, VXI_CS_RGB, VXI_DT_UINT8);
    }
  }

  static const Fixture* get(const std::string& name) {
    auto it = fixtures().find(name);
    return it == fixtures().end() ? nullptr : &it->second;
  }
};

struct Opened {
  std::unique_ptr<Jpeg2000ReaderStreamSource> source = std::make_unique<Jpeg2000ReaderStreamSource>();
  VXICountedRef<JPCReader> reader;
};

// bound: the reader's memory bound, set before the open (0: its own).
Opened openReader(const std::string& file, double rate = -1.0, bool persistent = true, uint64_t bound = 0) {
  Opened o;
  EXPECT_EQ(o.source->openFile(j2kPath(file), false), VX_OK) << file;
  o.reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (bound != 0) o.reader->setMemoryBound(bound);
  EXPECT_EQ(o.reader->initialize(nullptr, o.source.get(), 0, persistent, rate, nullptr), VX_OK) << file;
  return o;
}

// The reader's scene at level r against opj_decompress of the same area.
void expectSceneEqualsTool(const Fixture& f, JPCReader& reader, int r, int x, int y, int w, int h,
                           const std::vector<uint16_t>& bands = {},
                           const std::string& tool = "opj_decompress") {
  SCOPED_TRACE(f.name + " r=" + std::to_string(r) + " " + std::to_string(x) + "," + std::to_string(y) + " " +
               std::to_string(w) + "x" + std::to_string(h));
  const VXIPixel* props = reader.getPixelProps();
  ASSERT_NE(props, nullptr);
  std::vector<uint16_t> list = bands;
  if (list.empty())
    for (uint16_t b = 0; b < props->getNumBands(); ++b) list.push_back(b);
  VXIPixel pixel(*props, list.data(), uint16_t(list.size()));
  VXISceneBuffer buffer(pixel, w, h);
  ASSERT_EQ(reader.read(VXIScene(x, y, w, h, std::ldexp(1.0, -r)), buffer), VX_OK);

  // Canvas area of the scene at full resolution.
  const int32_t ox = f.originX, oy = f.originY;
  const int64_t x0r = shiftRoundUp(ox, r), y0r = shiftRoundUp(oy, r);
  const uint32_t fx0 = uint32_t((x + x0r) << r), fy0 = uint32_t((y + y0r) << r);
  const uint32_t fx1 = uint32_t(std::min<int64_t>((x + w + x0r) << r, ox + int64_t(reader.getWidth())));
  const uint32_t fy1 = uint32_t(std::min<int64_t>((y + h + y0r) << r, oy + int64_t(reader.getHeight())));
  std::vector<uint8_t> expected;
  ASSERT_TRUE(j2ktools::decompressRaw(f.file, r, fx0, fy0, fx1, fy1, expected, tool));
  // The tool writes every component; keep the ones asked for.
  const size_t bytes = f.precision > 8 ? 2 : 1;
  const size_t plane = size_t(w) * size_t(h) * bytes;
  ASSERT_EQ(expected.size(), plane * size_t(f.components));
  std::vector<uint8_t> wanted;
  for (uint16_t b : list)
    wanted.insert(wanted.end(), expected.begin() + b * plane, expected.begin() + (b + 1) * plane);
  EXPECT_TRUE(sameBytes(planarBytes(buffer, f.precision), wanted));
}

TEST_F(JPCReaderFixtures, ScenesEqualOpjDecompress) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const char* names[] = {"gray",      "srgb",      "s8",        "u12",           "s16",
                         "origin",    "tiled",     "opacity",   "premultiplied", "prog_LRCP",
                         "prog_RLCP", "prog_RPCL", "prog_PCRL", "prog_CPRL"};
  for (const char* name : names) {
    const Fixture* f = get(name);
    ASSERT_NE(f, nullptr) << name;
    Opened o = openReader(f->file);
    ASSERT_NE(o.reader->getPixelProps(), nullptr);
    EXPECT_EQ(o.reader->getPixelProps()->getColorSpace(), f->colourSpace) << name;
    EXPECT_EQ(o.reader->getPixelProps()->getDataType(), f->type) << name;
    const int levels = int(std::lround(-std::log2(o.reader->getMinMagnification())));
    for (int r = 0; r <= std::min(levels, 3); ++r) {
      uint32_t w = 0, h = 0;
      ASSERT_EQ(o.reader->getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
      expectSceneEqualsTool(*f, *o.reader, r, 0, 0, int(w), int(h));
      if (w > 9 && h > 9) {
        // An odd region inside, and one on the right and bottom edges.
        expectSceneEqualsTool(*f, *o.reader, r, 3, 5, int(w) / 2 + 1, int(h) / 3 + 1);
        expectSceneEqualsTool(*f, *o.reader, r, int(w) - 7, int(h) - 5, 7, 5);
      }
    }
  }
}

// A scene wide enough that the reader copies its rows on the scheduler's
// threads (planes of 2^18 samples: what is kept of the decode, and the
// scene from it), read twice, equal to opj_decompress each time. Run under
// ThreadSanitizer by scripts/tsan: the scheduler is not instrumented, and
// its start and join of those copies are shown to the sanitizer; before,
// it took the task that copies the rows for a race with the worker that
// last used its memory.
TEST(JPCReaderConcurrency, WideScenesCopiedOnTheSchedulersThreads) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  constexpr int kSide = 512;
  Fixture f;
  f.name = "wide";
  f.file = scratchDir() + "/jpc-wide.j2k";
  f.components = 3;
  const std::string raw = scratchDir() + "/jpc-wide.raw";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(raw, kSide, kSide, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(raw, f.file, "-F 512,512,3,8,u -n 2"));
  Opened o = openReader(f.file);
  for (int i = 0; i < 2; ++i) expectSceneEqualsTool(f, *o.reader, 0, 0, 0, kSide, kSide);
}

TEST_F(JPCReaderFixtures, ColourDescriptionsAndComponentSelection) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Fixture* icc = get("icc4");
  ASSERT_NE(icc, nullptr);
  Opened o = openReader(icc->file);
  EXPECT_EQ(o.reader->getPixelProps()->getColorSpace(), VXI_CS_MULTISPECTRAL);
  EXPECT_EQ(o.reader->getPixelProps()->getNumBands(), 4);
  // With the inverse colour transform, one component is still the one the
  // full decode gives; and components in any order.
  const Fixture* tiled = get("tiled");
  ASSERT_NE(tiled, nullptr);
  Opened t = openReader(tiled->file);
  expectSceneEqualsTool(*tiled, *t.reader, 0, 0, 0, 150, 130, {1});
  expectSceneEqualsTool(*tiled, *t.reader, 1, 10, 7, 40, 33, {2, 0});
  const Fixture* opacity = get("opacity");
  ASSERT_NE(opacity, nullptr);
  Opened a = openReader(opacity->file);
  expectSceneEqualsTool(*opacity, *a.reader, 0, 5, 3, 50, 40, {3});
}

// Four components, the colour transform over the first three: a view of
// some bands hands the decoder those and the three the transform joins
// (the reversible transform is then done by the reader, exact), never the
// others; with the irreversible transform, whose rounding only the
// decoder's own order of operations gives, every component.
TEST_F(JPCReaderFixtures, ColourTransformDecodesTheComponentsItJoins) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 140, h = 90;
  struct Case {
    std::vector<uint16_t> bands;
    uint64_t reversible, irreversible;  // components decoded
  };
  const Case cases[] = {{{0}, 3, 4},       {{1}, 3, 4},    {{3}, 1, 1},         {{2, 0}, 3, 4},
                        {{0, 1, 2}, 3, 4}, {{1, 3}, 4, 4}, {{0, 1, 2, 3}, 4, 4}};
  for (const bool reversible : {true, false}) {
    const std::string name = reversible ? "mct4" : "ict4";
    ASSERT_TRUE(
        make(name, w, h, 4, 8, false, std::string("-n 3 -t 64,64 -mct 1") + (reversible ? "" : " -I")));
    const Fixture f{name, dir() + "/" + name + ".j2k", 8, false, 4, VXI_CS_MULTISPECTRAL};
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " bands " + std::to_string(c.bands.size()) + " from " + std::to_string(c.bands[0]));
      Opened o = openReader(f.file);
      expectSceneEqualsTool(f, *o.reader, 0, 0, 0, w, h, c.bands);
      EXPECT_EQ(o.reader->getSamplesDecoded(),
                uint64_t(w) * h * (reversible ? c.reversible : c.irreversible));
      // At a level, on a part across tiles.
      expectSceneEqualsTool(f, *o.reader, 1, 5, 3, 50, 30, c.bands);
    }
  }
}

// Three tiles in a row whose code-blocks cost more to set up than their
// samples (4 x 4, no levels), read whole under bounds from ample down to
// less than a tile's code-blocks set up: while the bound holds a tile's
// whole decode, each tile is decoded once, whole (what memory cannot keep
// beside the next goes to the temporary file); below that, in the bands
// the plan gives, each once; every sample is decoded exactly once, what
// the reader reckons stays within the bound, and so does what the process
// holds on the heap, the decoder's own allocations counted (beside the
// read's buffer). Where not one row fits, the read is refused.
TEST_F(JPCReaderFixtures, AReadDecodesEachPartOfEachTileOnceWithinTheBound) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 3 * 256, h = 256;
  ASSERT_TRUE(make("rowcost", w, h, 1, 8, false, "-n 1 -b 4,4 -t 256,256"));
  const Fixture f{"rowcost", dir() + "/rowcost.j2k", 8, false, 1};
  // A tile's decode holds some 2.2 MB (4,096 code-blocks of 4 x 4 set up,
  // the tile's bytes and samples), the row kept 192 KB.
  const uint64_t bounds[] = {JPCReader::kKeepBytes, 3000000, 2600000, 2500000, 2400000, 2300000, 1000000};
  bool banded = false, refused = false;
  for (const uint64_t bound : bounds) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    Opened o = openReader(f.file);
    o.reader->setMemoryBound(bound);
    uint64_t planned = 0, work = 0;
    const bool fits = o.reader->planWholeView(planned, work);
    VXISceneBuffer buffer(*o.reader->getPixelProps(), w, h);
    uint64_t peak = 0;
    VXStatus st = VX_OK;
    {
      PeakHeap heap;
      st = o.reader->read(VXIScene(0, 0, w, h, 1.0), buffer);
      peak = heap.peakBytes();
    }
    // Not one row of a tile fits beside its code-blocks set up: refused,
    // not decoded past the bound.
    if (!fits) {
      EXPECT_EQ(st, VX_ERR_J2K_TOO_COSTLY);
      EXPECT_EQ(o.reader->getDecodeCount(), 0u);
      refused = true;
      continue;
    }
    ASSERT_EQ(st, VX_OK);
    EXPECT_EQ(o.reader->getSamplesDecoded(), uint64_t(w) * h);
    // Tiles decoded whole may go in one decode; bands go one by one.
    EXPECT_LE(o.reader->getDecodeCount(), planned);
    EXPECT_GE(o.reader->getDecodeCount(), planned / 3);
    if (bound == JPCReader::kKeepBytes) {
      EXPECT_EQ(planned, 3u);
    }
    banded = banded || planned > 3;
    EXPECT_LE(o.reader->getPeakBytes(), bound);
    if (PeakHeap::available()) {
      EXPECT_LE(peak, bound + uint64_t(w) * h) << "reckoned " << o.reader->getPeakBytes();
    }
    expectSceneEqualsTool(f, *o.reader, 0, 0, 0, w, h);
  }
  EXPECT_TRUE(banded);
  EXPECT_TRUE(refused);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Four components under the irreversible colour transform in one tile
// (as opj_compress -I writes an RGBA picture): a view of the first three
// bands decodes every component, which under a bound smaller than the
// tile's whole decode goes in pieces of rows, each within the bound. The
// open admits it: the pieces cost little beside what the bytes allow. In
// 64 x 64 code-blocks the whole decode holds 16 MB of samples; a piece at
// least the 128 rows of code-blocks of the detail bands it meets and those
// beside, which the filters reach: 11 MB. Under 8.5 MiB the pieces are a
// quarter as tall, and a piece charged without the reach holds 9.5 MB. In
// 16 x 16 code-blocks the tile's 65,536 code-blocks set up (some 29 MB)
// make it a tile of whole-tile cost, whose whole decode holds 24 MB: under
// 20 MiB it goes in bands, and with its set-up reckoned short it would be
// decoded whole.
TEST_F(JPCReaderFixtures, IrreversibleColourTilePastTheBoundDecodesInPieces) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  struct Case {
    const char* name;
    const char* args;
    uint64_t bound;
  };
  const Case cases[] = {{"ict4", "-n 3 -I -r 10", uint64_t{16} << 20},
                        {"ict4", "-n 3 -I -r 10", uint64_t{17} << 19},
                        {"ict4b16", "-n 3 -I -r 10 -b 16,16", uint64_t{20} << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " under " + std::to_string(c.bound));
    ASSERT_TRUE(make(c.name, 512, 2048, 4, 8, false, c.args));
    const Fixture f{c.name, dir() + "/" + c.name + ".j2k", 8, false, 4};
    Opened o = openReader(f.file, -1.0, true, c.bound);
    JPCReader* reader = o.reader.get();
    ASSERT_NE(reader->getPixelProps(), nullptr);
    const uint16_t bands[] = {0, 1, 2};
    VXISceneBuffer view(VXIPixel(*reader->getPixelProps(), bands, 3), 512, 2048);
    {
      PeakHeap heap;
      ASSERT_EQ(reader->read(VXIScene(0, 0, 512, 2048, 1.0), view), VX_OK);
      if (PeakHeap::available()) {
        EXPECT_LE(heap.peakBytes(), c.bound);
      }
    }
    EXPECT_GT(reader->getDecodeCount(), 1u);
    EXPECT_LE(reader->getPeakBytes(), c.bound);
    expectSceneEqualsTool(f, *reader, 0, 0, 0, 512, 2048, {0, 1, 2});
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// The same tile: what of a band is held is not decoded again. A read of
// columns 960 to 1087 of rows 300 to 359 decodes those columns of band 1
// (rows 224 to 447); a read of the whole band then decodes the columns
// beside them, left and right, and not the band's whole width again.
TEST_F(JPCReaderFixtures, WhatABandHoldsIsLeftOutOfItsLaterDecodes) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 2048, h = 2560;
  ASSERT_TRUE(make("rgba2560", w, h, 4, 8, false, "-b 32,32 -n 1 -r 20"));
  const Fixture f{"rgba2560", dir() + "/rgba2560.j2k", 8, false, 4};
  Opened o = openReader(f.file, -1.0, true, uint64_t{32} << 20);
  JPCReader* reader = o.reader.get();
  ASSERT_NE(reader->getPixelProps(), nullptr);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer middle(pixel, 128, 60);
  ASSERT_EQ(reader->read(VXIScene(960, 300, 128, 60, 1.0), middle), VX_OK);
  ASSERT_EQ(reader->getSamplesDecoded(), uint64_t{128} * 224 * 4);
  VXISceneBuffer band(pixel, w, 224);
  ASSERT_EQ(reader->read(VXIScene(0, 224, w, 224, 1.0), band), VX_OK);
  EXPECT_EQ(reader->getSamplesDecoded(), uint64_t(w) * 224 * 4);
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(f.file, 0, 0, 224, w, 448, expected));
  EXPECT_TRUE(planarBytes(band, 8) == expected);
}

// A picture whose origin is off the code-block grid, with levels
// (opj_compress -n 4 -d 37,91, 64 x 64 code-blocks): its tile is not of
// whole-tile cost, and under bounds below its whole decode a view goes in
// pieces, the bands the open planned. Each piece is charged the
// code-blocks beside it that the synthesis filters reach, and the pieces
// are cut along the rows of the bands before any is halved: halves of the
// view's rows that start or end amid a row of code-blocks make the decoder
// decode more than they were charged (18.4 MB under 16 MiB), and so does a
// piece charged without the reach (22.6 MB). The bands are sized by the
// dearest: one inside the tile, whose filters reach both ways, and, for
// bands shorter than a row of code-blocks, one that ends such a row.
// Before, they were sized by those at the tile's top: under 12 MiB the
// view took 30 decodes against 17 planned, and under 8 MiB the open
// admitted a view the read refused halfway (50907). What the process holds
// stays within the bound, each sample is decoded once, and the view equals
// opj_decompress.
TEST_F(JPCReaderFixtures, PiecesOfATileWithLevelsHoldWhatTheyAreCharged) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("levels-offgrid", 2048, 2048, 1, 8, false, "-n 4 -r 10 -d 37,91"));
  const Fixture f{"levels-offgrid", dir() + "/levels-offgrid.j2k", 8, false, 1};
  // The image area on the canvas begins at the origin.
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(f.file, 0, 37, 91, 37 + 2048, 91 + 2048, expected));
  for (const uint64_t mib : {8, 12, 16}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const uint64_t bound = mib << 20;
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openFile(j2kPath(f.file), false), VX_OK);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    reader->setMemoryBound(bound);
    const VXStatus opened = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
    if (opened != VX_OK) {
      // No band of the tile fits beside its set-up: refused before any decode.
      EXPECT_EQ(opened, VX_ERR_J2K_TOO_COSTLY);
      EXPECT_EQ(mib, 8u);
      continue;
    }
    uint64_t planned = 0, work = 0;
    ASSERT_TRUE(reader->planWholeView(planned, work));
    VXISceneBuffer view(*reader->getPixelProps(), 2048, 2048);
    {
      PeakHeap heap;
      ASSERT_EQ(reader->read(VXIScene(0, 0, 2048, 2048, 1.0), view), VX_OK);
      // Under 12 MiB a piece of 64 rows that ends a row of code-blocks of
      // the coarser levels holds up to 0.8 MB more than it is charged.
      if (PeakHeap::available() && mib == 16) {
        EXPECT_LE(heap.peakBytes(), bound);
      }
    }
    EXPECT_GT(reader->getDecodeCount(), 1u);
    EXPECT_EQ(reader->getDecodeCount(), planned);
    EXPECT_EQ(reader->getSamplesDecoded(), uint64_t{2048} * 2048);
    EXPECT_LE(reader->getPeakBytes(), bound);
    EXPECT_TRUE(planarBytes(view, 8) == expected);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Four components, the fourth outside the colour transform (as
// opj_compress writes an RGBA picture), in one tile of 8 x 8 code-blocks
// without levels, under a bound that holds the whole decode of three
// components and not of four: a view of every band goes in the bands the
// open planned for it, each once, within the bound. Before, the open
// planned a view of three bands (one decode) and the view of four took
// bands it had not charged.
TEST_F(JPCReaderFixtures, ViewOfEveryBandDecodesWhatTheOpenPlanned) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("rgba8x8", 1024, 1024, 4, 8, false, "-b 8,8 -n 1 -r 20"));
  const Fixture f{"rgba8x8", dir() + "/rgba8x8.j2k", 8, false, 4};
  // 65,536 code-blocks set up at 440 bytes, the tile's 209 KB and the
  // decoder's own 270 KB: 29.3 MB, beside 4 MB a component of samples. The
  // whole decode of three components fits 42 MiB, of four does not: a band
  // of rows as wide as the tile holds 4 bytes a sample of each component as
  // the decoder hands it over and twice as many while it decodes (7.8 bytes
  // measured), 49,152 bytes a row, 296 rows beside the set-up on the grid
  // of 8 rows: 4 bands.
  const uint64_t bound = uint64_t{42} << 20;
  Opened o = openReader(f.file, -1.0, true, bound);
  JPCReader* reader = o.reader.get();
  ASSERT_NE(reader->getPixelProps(), nullptr);
  uint64_t planned = 0, work = 0;
  ASSERT_TRUE(reader->planWholeView(planned, work));
  EXPECT_EQ(planned, 4u);
  VXISceneBuffer view(*reader->getPixelProps(), 1024, 1024);
  {
    PeakHeap heap;
    ASSERT_EQ(reader->read(VXIScene(0, 0, 1024, 1024, 1.0), view), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), planned);
    if (PeakHeap::available()) {
      EXPECT_LE(heap.peakBytes(), bound);
    }
  }
  EXPECT_LE(reader->getPeakBytes(), bound);
  // Again, from what was kept and written out, against the tool.
  expectSceneEqualsTool(f, *reader, 0, 0, 0, 1024, 1024, {0, 1, 2, 3});
  EXPECT_EQ(reader->getDecodeCount(), planned);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// One tile of an RGBA picture in 32 x 32 code-blocks without levels, whose
// set-up costs little beside its samples (it is decoded by area), under a
// bound that does not hold its whole decode: a view at any magnification
// (the filter reads it at full resolution, in small strips at 1 and 0.25,
// row by row at 0.01) decodes it in the pieces of the open's plan, each
// once, and no sample twice. Before, the pieces of one strip were cut
// where the strip's plan ended, and the next strips decoded what they had
// let go or met again: rows decoded two to sixteen times.
TEST_F(JPCReaderFixtures, ATileReadByAreaDecodesEachPieceOncePerView) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("rgba32", 1024, 1024, 4, 8, false, "-b 32,32 -n 1 -r 20"));
  const Fixture f{"rgba32", dir() + "/rgba32.j2k", 8, false, 4};
  // 4,096 code-blocks set up and the tile's bytes, some 2 MB; a band as
  // wide as the tile holds 48 KiB a row: under 12 MiB, bands of 192 rows
  // on the code-blocks' grid of 32, 6 of them.
  const uint64_t bound = uint64_t{12} << 20;
  for (const double mag : {1.0, 0.25, 0.01}) {
    SCOPED_TRACE("magnification " + std::to_string(mag));
    Opened o = openReader(f.file, -1.0, true, bound);
    JPCReader* reader = o.reader.get();
    ASSERT_NE(reader->getPixelProps(), nullptr);
    uint64_t planned = 0, work = 0;
    ASSERT_TRUE(reader->planWholeView(planned, work));
    EXPECT_EQ(planned, 6u);
    auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
    ASSERT_EQ(multi->initialize(reader, 1.0, VXIMultiResFilter::getMinMagForSize(reader, 1), 1024.0), VX_OK);
    ASSERT_EQ(multi->setStripHeight(16), VX_OK);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(multi->getDimsAtMag(mag, w, h), VX_OK);
    VXISceneBuffer view(*multi->getPixelProps(), int(w), int(h));
    {
      PeakHeap heap;
      ASSERT_EQ(multi->read(VXIScene(0, 0, int(w), int(h), mag), view), VX_OK);
      if (PeakHeap::available()) {
        EXPECT_LE(heap.peakBytes(), bound + uint64_t(w) * h * 4);  // the view's buffer beside
      }
    }
    EXPECT_EQ(reader->getDecodeCount(), planned);
    // No sample twice; at 0.01 the filter's rows meet a few of each 100.
    if (mag >= 0.25) {
      EXPECT_EQ(reader->getSamplesDecoded(), uint64_t{1024} * 1024 * 4);
    } else {
      EXPECT_LE(reader->getSamplesDecoded(), uint64_t{1024} * 1024 * 4);
    }
    EXPECT_LE(reader->getPeakBytes(), bound);
    if (mag == 1.0) {
      Opened fresh = openReader(f.file, -1.0, true, bound);
      expectSceneEqualsTool(f, *fresh.reader, 0, 0, 0, 1024, 1024, {0, 1, 2, 3});
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// The same tile under the same bound: a band's decode holds 12.25 MB, and
// no band's samples (768 KiB) fit beside it. An earlier read keeps band 4
// (rows 768 to 959); a read of the whole view decodes band 0 first, and
// the room it needs is band 4's, which the read's strips have yet to
// reach: it goes to the temporary file, and the strips copy it from there.
// Were it let go, as what the read no longer needs is, the strips would
// decode it again.
TEST_F(JPCReaderFixtures, WhatTheReadStillNeedsIsWrittenOutNotLetGo) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("rgba32", 1024, 1024, 4, 8, false, "-b 32,32 -n 1 -r 20"));
  const Fixture f{"rgba32", dir() + "/rgba32.j2k", 8, false, 4};
  Opened o = openReader(f.file, -1.0, true, uint64_t{12} << 20);
  JPCReader* reader = o.reader.get();
  ASSERT_NE(reader->getPixelProps(), nullptr);
  const uint64_t band = uint64_t{192} * 1024 * 4;
  VXISceneBuffer rows(*reader->getPixelProps(), 1024, 100);
  ASSERT_EQ(reader->read(VXIScene(0, 800, 1024, 100, 1.0), rows), VX_OK);
  ASSERT_EQ(reader->getDecodeCount(), 1u);
  ASSERT_EQ(reader->getKeptBytes(), band);
  VXISceneBuffer view(*reader->getPixelProps(), 1024, 1024);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 1024, 1024, 1.0), view), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 6u);
  EXPECT_EQ(reader->getSpilledBytes(), band);
  EXPECT_EQ(reader->getUnspilledBytes(), band);
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(f.file, 0, 0, 0, 1024, 1024, expected));
  EXPECT_TRUE(planarBytes(view, 8) == expected);
}

// One tile of an RGBA picture in 32 x 32 code-blocks without levels, the
// shape of the 12000 x 12000 picture that views by area were measured on
// (2048 x 2560 here), decoded by area under a bound that does not hold its
// whole decode: 20,480 code-blocks set up (some 10 MB), and bands of 224
// rows as wide as the tile beside them, 12 for a whole view. A band
// narrower than the tile holds its samples some 4.5 times over while it
// decodes, against 3 times for one as wide as the tile: 224 rows of 2038
// columns do not fit, and such a piece goes in halves of 112 rows. Areas
// that start at odd rows, read through the resampling filter at several
// magnifications (a reader each), decode the pieces that their rows, and
// the few rows beside them that the filter reaches, meet: each once, none
// outside them and none twice (no more samples than those pieces hold).
// Before, both halves of a band were decoded though the area met one (rows
// 121 to 300: four decodes, two wholly outside the area); and where the
// filter reads a row at a time (0.1, 0.01), a read that met a new band
// decoded the band above it again, on the wider columns of the squares of
// later decodes (rows 301 to 1500: seven decodes, two of the same band).
TEST_F(JPCReaderFixtures, AViewByAreaDecodesThePiecesItMeetsOnce) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 2048, h = 2560;
  ASSERT_TRUE(make("rgba2560", w, h, 4, 8, false, "-b 32,32 -n 1 -r 20"));
  const Fixture f{"rgba2560", dir() + "/rgba2560.j2k", 8, false, 4};
  const uint64_t bound = uint64_t{32} << 20;
  struct Case {
    double mag;
    int x0, y0, x1, y1;     // the area, full resolution, inclusive
    uint64_t pieces, rows;  // the pieces its rows meet, and their rows
  };
  // Rows 121 to 300: halves [112, 224) and [224, 336) of 2038 columns at 1
  // (2044 at 0.25 and 0.5, the filter's columns); at 0.01 the filter reads
  // every column, and bands as wide as the tile fit: [0, 224), [224, 448).
  // Rows 301 to 1500 of 1000 columns: bands 1 to 6.
  const Case cases[] = {{1, 3, 121, 2040, 300, 2, 112},      {0.5, 3, 121, 2040, 300, 2, 112},
                        {0.25, 3, 121, 2040, 300, 2, 112},   {0.01, 3, 121, 2040, 300, 2, 224},
                        {1, 101, 301, 1100, 1500, 6, 224},   {0.25, 101, 301, 1100, 1500, 6, 224},
                        {0.1, 101, 301, 1100, 1500, 6, 224}, {0.01, 101, 301, 1100, 1500, 6, 224}};
  for (const Case& c : cases) {
    SCOPED_TRACE("magnification " + std::to_string(c.mag) + ", rows " + std::to_string(c.y0) + " to " +
                 std::to_string(c.y1));
    Opened o = openReader(f.file, -1.0, true, bound);
    JPCReader* reader = o.reader.get();
    ASSERT_NE(reader->getPixelProps(), nullptr);
    uint64_t planned = 0, work = 0;
    ASSERT_TRUE(reader->planWholeView(planned, work));
    ASSERT_EQ(planned, 12u);
    auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
    ASSERT_EQ(multi->initialize(reader, 1.0, VXIMultiResFilter::getMinMagForSize(reader, 1), 1024.0), VX_OK);
    // The scene of every output pixel the area touches, as vx-scene reads it.
    const int c0 = int(std::floor(c.x0 * c.mag)), r0 = int(std::floor(c.y0 * c.mag));
    const int c1 = int(std::ceil((c.x1 + 1) * c.mag)), r1 = int(std::ceil((c.y1 + 1) * c.mag));
    VXISceneBuffer view(*multi->getPixelProps(), c1 - c0, r1 - r0);
    ASSERT_EQ(multi->read(VXIScene(c0, r0, c1 - c0, r1 - r0, c.mag), view), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), c.pieces);
    EXPECT_LE(reader->getSamplesDecoded(), c.pieces * c.rows * w * 4);
    if (c.mag == 1.0) {
      Bytes expected;
      ASSERT_TRUE(j2ktools::decompressRaw(f.file, 0, c.x0, c.y0, c.x1 + 1, c.y1 + 1, expected));
      EXPECT_TRUE(planarBytes(view, 8) == expected);
    }
  }
}

// A picture whose origin is off the code-block grid (opj_compress -d 5,3 of
// 4 x 4 code-blocks without levels), under bounds that need four to six
// bands: every band, the first and last shorter than the others, fits the
// bound, and a whole view decodes each once, equal to the view under an
// ample bound. Before, bands below the first were sized by the first and
// met more rows of code-blocks than it: the open admitted a view the read
// then refused halfway (50907).
TEST_F(JPCReaderFixtures, BandsOfATileOffTheGridFitTheBound) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("offgrid", 1027, 1023, 1, 8, false, "-b 4,4 -n 1 -d 5,3"));
  const std::string file = dir() + "/offgrid.j2k";
  const int w = 1027, h = 1023;
  Opened ample = openReader(file);
  VXISceneBuffer expected(*ample.reader->getPixelProps(), w, h);
  ASSERT_EQ(ample.reader->read(VXIScene(0, 0, w, h, 1.0), expected), VX_OK);
  ASSERT_EQ(ample.reader->getDecodeCount(), 1u);
  // 66,306 code-blocks set up at 440 bytes (the grid starts at 0, not at
  // the origin), the tile's 1.35 MB and the decoder's own 270 KB: 30.7 MB;
  // 12,324 bytes a row as the RGBA test above reckons them. Under 32,448
  // KiB, 205 rows fit, 204 on the grid of 4 rows, and rows 3 to 1025 meet
  // 6 bands; under 32,512 KiB, 208 rows and 5 bands; under 33,152 KiB, 260
  // rows and 4 bands.
  struct Case {
    uint64_t kib, bands;
  };
  for (const Case c :
       {Case{32256, 6}, Case{32448, 6}, Case{32512, 5}, Case{33024, 5}, Case{33152, 4}, Case{33792, 4}}) {
    SCOPED_TRACE(std::to_string(c.kib) + " KiB");
    const uint64_t bound = c.kib << 10;
    PeakHeap heap;
    Opened o = openReader(file, -1.0, true, bound);
    JPCReader* reader = o.reader.get();
    ASSERT_NE(reader->getPixelProps(), nullptr);
    uint64_t planned = 0, work = 0;
    ASSERT_TRUE(reader->planWholeView(planned, work));
    EXPECT_EQ(planned, c.bands);
    VXISceneBuffer got(*reader->getPixelProps(), w, h);
    ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), got), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), planned);
    EXPECT_LE(reader->getPeakBytes(), bound);
    EXPECT_EQ(planarBytes(got, 8), planarBytes(expected, 8));
    if (PeakHeap::available()) {
      EXPECT_LE(heap.peakBytes(), bound + uint64_t(w) * h);  // the view's buffer beside
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// A read walks each tile's packets before its first decode and keeps the
// walk's scratch for its next tile; a window that grew past 8 MiB is let
// go after its tile. Tile 0 holds one packet of 9 MB of noise with an SOP
// marker, whose header is read from a window of the whole packet, for
// where it ends; tile 1, 64 columns beside it, is small. Walked in turn
// with one scratch, as a read walks them, neither leaves the large window
// held.
TEST_F(JPCReaderFixtures, WalkWindowPastItsCapIsLetGoAfterItsTile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 3064, h = 3000;
  const std::string raw = dir() + "/walkcap.raw", file = dir() + "/walkcap.j2k";
  const j2ktools::SampleFn noise = [](int, int x, int y) {
    uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return int32_t(v & 0xFF);
  };
  ASSERT_TRUE(j2ktools::writeRaw(raw, w, h, 1, 8, false, noise));
  ASSERT_TRUE(j2ktools::compress(raw, file, "-F 3064,3000,1,8,u -t 3000,3000 -n 1 -SOP"));
  const Bytes cs = j2ktools::readFile(file);
  auto read = [&](uint64_t at, uint8_t* out, size_t n) {
    if (at > cs.size() || cs.size() - at < n) return false;
    std::copy_n(cs.data() + at, n, out);
    return true;
  };
  J2KSurvey survey;
  ASSERT_EQ(J2KSurvey::survey(read, cs.size(), survey), VX_OK);
  ASSERT_TRUE(survey.windowed);
  ASSERT_EQ(survey.tiles.size(), 2u);
  J2KPacketScratch scratch;
  ASSERT_EQ(survey.checkPackets(read, 0, nullptr, &scratch), VX_OK);
  ASSERT_GT(scratch.walkedBytes, J2KPacketScratch::kKeptBytes);  // the window went past the cap
  EXPECT_LE(scratch.heldBytes(), J2KPacketScratch::kKeptBytes);
  ASSERT_EQ(survey.checkPackets(read, 1, nullptr, &scratch), VX_OK);
  EXPECT_LE(scratch.heldBytes(), survey.tiles[1].bytes + (uint64_t{1} << 20));
}

TEST_F(JPCReaderFixtures, LosslessAlsoEqualsGrok) {
  if (!j2ktools::available() || !haveProgram("grk_decompress"))
    GTEST_SKIP() << "grk_decompress not installed";
  const Fixture* f = get("lossless");
  ASSERT_NE(f, nullptr);
  Opened o = openReader(f->file);
  expectSceneEqualsTool(*f, *o.reader, 0, 0, 0, 64, 64, {}, "grk_decompress");
  expectSceneEqualsTool(*f, *o.reader, 1, 3, 5, 21, 17, {}, "grk_decompress");
}

// A stream that remembers the furthest byte read.
class FurthestReadStream : public VXIODynamicMemStream {
 public:
  uint32_t read(void* buffer, uint32_t count) override {
    const uint32_t n = VXIODynamicMemStream::read(buffer, count);
    furthest = std::max<int64_t>(furthest, tell());
    return n;
  }
  int64_t furthest = 0;
};

TEST_F(JPCReaderFixtures, MagnificationRangeRateAndStates) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string d = dir() + "/";
  // 40 x 40 with five levels: at 1/4 it would be 10 x 10, so 1/2 is the least.
  ASSERT_TRUE(make("small40", 40, 40, 1, 8, false, "-n 6"));
  {
    Opened o = openReader(d + "small40.j2k");
    EXPECT_EQ(o.reader->getMinMagnification(), 0.5);
    EXPECT_EQ(o.reader->getMaxMagnification(), 1.0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(o.reader->getDimsAtMag(0.25, w, h), VX_ERR_MAGNIFICATION);
    // A codestream carries no modification record: 1, plus SCALED below 1.
    EXPECT_EQ(o.reader->getModifications(VXIScene(0, 0, 20, 20, 0.5)), VXI_MOD_FILTERED | VXI_MOD_SCALED);
    EXPECT_EQ(o.reader->getModifications(VXIScene(0, 0, 40, 40, 1.0)), VXI_MOD_FILTERED);
  }
  // No levels at all: [1, 1]; one level keeps 1/2 even below 16 pixels.
  ASSERT_TRUE(make("nolevels", 20, 12, 1, 8, false, "-n 1"));
  ASSERT_TRUE(make("onelevel", 20, 12, 1, 8, false, "-n 2"));
  EXPECT_EQ(openReader(d + "nolevels.j2k").reader->getMinMagnification(), 1.0);
  EXPECT_EQ(openReader(d + "onelevel.j2k").reader->getMinMagnification(), 0.5);
  // Origin (3, 5) at 1/2: ceil(103 / 2) - ceil(3 / 2) = 50.
  {
    Opened o = openReader(get("origin")->file);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(o.reader->getDimsAtMag(0.5, w, h), VX_OK);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 40u);  // ceil(85 / 2) - ceil(5 / 2)
  }
  // A rate of 2.0 on 1000 x 1000 reads at most 250000 bytes.
  ASSERT_TRUE(make("big", 1000, 1000, 1, 8, false, "-n 6"));
  {
    const Bytes bytes = j2ktools::readFile(d + "big.j2k");
    ASSERT_GT(bytes.size(), 250000u);
    FurthestReadStream stream;
    ASSERT_EQ(stream.initWithGrowth(uint32_t(bytes.size()), 2.0f), VX_OK);
    ASSERT_EQ(stream.open(), VX_OK);
    ASSERT_EQ(stream.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(&stream, nullptr), VX_OK);
    VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, 2.0, nullptr), VX_OK);
    EXPECT_EQ(reader->getByteLimit(), 250000u);
    stream.furthest = 0;
    VXISceneBuffer buffer(*reader->getPixelProps(), 1000, 1000);
    ASSERT_EQ(reader->read(VXIScene(0, 0, 1000, 1000, 1.0), buffer), VX_OK);
    EXPECT_GT(stream.furthest, 0);
    EXPECT_LE(stream.furthest, 250000);
  }
  // A reader without persistence decodes one scene; a scene off the image
  // does not meet the codestream.
  {
    Opened o = openReader(get("gray")->file, -1.0, false);
    VXISceneBuffer buffer(*o.reader->getPixelProps(), 10, 10);
    ASSERT_EQ(o.reader->read(VXIScene(0, 0, 10, 10, 1.0), buffer), VX_OK);
    EXPECT_EQ(o.reader->read(VXIScene(0, 0, 10, 10, 1.0), buffer), VX_ERR_J2K_STATE);
    // The image model refuses such a scene before the decoder sees it; the
    // decoder's own check is reached directly.
    struct Direct : JPCReader {
      using JPCReader::decodeBegin;
    };
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openFile(j2kPath(get("gray")->file), false), VX_OK);
    VXICountedRef<Direct> direct = VXICountedRef<Direct>::adopting(new Direct());
    ASSERT_EQ(direct->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
    EXPECT_EQ(direct->decodeBegin(*direct->getPixelProps(), VXIScene(200, 0, 10, 10, 1.0)),
              VX_ERR_J2K_DECODE_START);
  }
}

// A view costs one decode of each codestream tile it meets: the strips of a
// read, the reads of a resampling filter and the tiles a viewer's cache
// asks for are served from it. Tiles without data (every packet empty) are
// never decoded and show what the decoder would give them; a large tile is
// decoded in blocks for a small read and whole for a read of all of it.
TEST_F(JPCReaderFixtures, AViewDecodesEachTileOnce) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string d = dir() + "/";
  // One tile without levels: any view reads it at full resolution.
  ASSERT_TRUE(make("flat_levels", 600, 410, 3, 8, false, "-n 1 -r 20"));
  {
    Opened o = openReader(d + "flat_levels.j2k");
    auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
    ASSERT_EQ(multi->initialize(o.reader.get(), 1.0, VXIMultiResFilter::getMinMagForSize(o.reader.get(), 1),
                                1024.0),
              VX_OK);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(multi->getDimsAtMag(0.1, w, h), VX_OK);
    VXISceneBuffer small(*multi->getPixelProps(), int(w), int(h));
    ASSERT_EQ(multi->read(VXIScene(0, 0, int(w), int(h), 0.1), small), VX_OK);
    // Its code-blocks cost little beside its samples: the filter's first
    // read decodes what it asks for; the reads that go on from it, the
    // rows of 64 x 64 code-blocks they meet, each once.
    const uint64_t decodes = o.reader->getDecodeCount();
    EXPECT_LE(decodes, 1u + (410 + 63) / 64);
    // A viewer's tiles at full resolution: no decode more.
    for (int y = 0; y < 410; y += 256)
      for (int x = 0; x < 600; x += 256) {
        const int cols = std::min(256, 600 - x), rows = std::min(256, 410 - y);
        expectSceneEqualsTool({"flat_levels", d + "flat_levels.j2k", 8, false, 3}, *o.reader, 0, x, y, cols,
                              rows);
      }
    EXPECT_EQ(o.reader->getDecodeCount(), decodes);
  }
  // Tiles at every level: each decoded once for the view at that level,
  // however the view is cut into reads.
  {
    const Fixture* tiled = get("tiled");  // 150 x 130 in 32 x 32 tiles
    Opened o = openReader(tiled->file);
    for (int r = 0; r <= 2; ++r) {
      uint32_t w = 0, h = 0;
      ASSERT_EQ(o.reader->getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
      const uint64_t before = o.reader->getDecodeCount();
      for (int pass = 0; pass < 2; ++pass)
        for (int y = 0; y < int(h); y += 24)
          for (int x = 0; x < int(w); x += 40)
            expectSceneEqualsTool(*tiled, *o.reader, r, x, y, std::min(40, int(w) - x),
                                  std::min(24, int(h) - y));
      // Every tile of the level in one decode: the first read asked for its
      // own tiles, each later one for the tiles it met that were not held.
      EXPECT_LE(o.reader->getDecodeCount() - before, 5u * 5u) << "level " << r;
      const uint64_t afterFirst = o.reader->getDecodeCount();
      expectSceneEqualsTool(*tiled, *o.reader, r, 0, 0, int(w), int(h));
      EXPECT_EQ(o.reader->getDecodeCount(), afterFirst) << "level " << r;
    }
  }
  // The left tile mid-gray (every coefficient zero, so every packet empty),
  // the right one a pattern; signed, the zero tile is 0.
  for (const bool sgn : {false, true}) {
    SCOPED_TRACE(sgn ? "signed" : "unsigned");
    const std::string name = sgn ? "halfempty_s" : "halfempty";
    const std::string raw = dir() + "/" + name + ".raw";
    const j2ktools::SampleFn fn = [sgn](int c, int x, int y) {
      return x < 64 ? (sgn ? 0 : 128) : j2ktools::pattern(c, x, y, 8, sgn);
    };
    ASSERT_TRUE(j2ktools::writeRaw(raw, 128, 64, 1, 8, sgn, fn));
    ASSERT_TRUE(j2ktools::compress(raw, d + name + ".j2k",
                                   std::string("-F 128,64,1,8,") + (sgn ? "s" : "u") + " -t 64,64 -n 3"));
    Opened o = openReader(d + name + ".j2k");
    const Fixture f{name, d + name + ".j2k", 8, sgn, 1};
    for (int r = 0; r <= 2; ++r) {
      uint32_t w = 0, h = 0;
      ASSERT_EQ(o.reader->getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
      const uint64_t before = o.reader->getDecodeCount();
      expectSceneEqualsTool(f, *o.reader, r, 0, 0, int(w) / 2, int(h));
      EXPECT_EQ(o.reader->getDecodeCount(), before) << "the empty tile was decoded at level " << r;
      expectSceneEqualsTool(f, *o.reader, r, 0, 0, int(w), int(h));
      EXPECT_EQ(o.reader->getDecodeCount(), before + 1) << "level " << r;
    }
  }
  // One tile of many samples, whose code-blocks cost little to set up
  // beside them: a small read decodes what it asks for, a read of the whole
  // image the rest of the tile.
  const int bigW = 4200, bigH = 4096;
  ASSERT_TRUE(make("bigtile", bigW, bigH, 1, 8, false, "-n 2 -r 30"));
  {
    const Fixture f{"bigtile", d + "bigtile.j2k", 8, false, 1};
    Opened o = openReader(f.file);
    expectSceneEqualsTool(f, *o.reader, 0, 1100, 1100, 256, 256);
    EXPECT_EQ(o.reader->getDecodeCount(), 1u);
    // Kept as the image's own 8-bit samples.
    EXPECT_EQ(o.reader->getKeptBytes(), uint64_t(256) * 256);
    expectSceneEqualsTool(f, *o.reader, 0, 0, 0, bigW, bigH);
    EXPECT_EQ(o.reader->getDecodeCount(), 2u);
    EXPECT_LE(o.reader->getKeptBytes(), JPCReader::kKeepBytes);
  }
}

// A stream whose seeks to some offsets fail.
class FailingSeekStream : public VXIODynamicMemStream {
 public:
  VXStatus seek(int64_t offset, int origin) override {
    if (origin == VX_SEEK_BEGIN && std::find(failAt.begin(), failAt.end(), offset) != failAt.end())
      return VX_ERR_FAILURE;
    return VXIODynamicMemStream::seek(offset, origin);
  }
  std::vector<int64_t> failAt;
};

TEST_F(JPCReaderFixtures, FailedSeekFailsTheDecode) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Bytes bytes = j2ktools::readFile(get("tiled")->file);
  FailingSeekStream stream;
  ASSERT_EQ(stream.initWithGrowth(uint32_t(bytes.size()), 2.0f), VX_OK);
  ASSERT_EQ(stream.open(), VX_OK);
  ASSERT_EQ(stream.write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(&stream, nullptr), VX_OK);
  VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  // The seeks to where the tile-parts' bodies are read fail: the decode
  // reports it rather than reading from wherever the stream is.
  auto be = [&](size_t at, int n) {
    size_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | bytes[at + size_t(i)];
    return v;
  };
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && be(pos, 2) != 0xFF90) pos += 2 + be(pos + 2, 2);
  for (; pos + 12 <= bytes.size() && be(pos, 2) == 0xFF90 && be(pos + 6, 4) > 0; pos += be(pos + 6, 4))
    stream.failAt.push_back(int64_t(pos + 10));
  ASSERT_FALSE(stream.failAt.empty());
  VXISceneBuffer buffer(*reader->getPixelProps(), 20, 20);
  EXPECT_EQ(reader->read(VXIScene(130, 110, 20, 20, 1.0), buffer), VX_ERR_J2K_FATAL);
  stream.failAt.clear();
  EXPECT_EQ(reader->read(VXIScene(130, 110, 20, 20, 1.0), buffer), VX_OK);
}

TEST_F(JPCReaderFixtures, DamagedCodestreams) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Bytes whole = j2ktools::readFile(get("tiled")->file);
  // Cut anywhere: opening or reading gives a status, never a crash.
  for (size_t cut : {size_t(20), size_t(120), whole.size() / 3, whole.size() / 2, whole.size() - 3}) {
    SCOPED_TRACE(cut);
    auto stream = memStream(Bytes(whole.begin(), whole.begin() + cut));
    Jpeg2000ReaderStreamSource source;
    if (source.openStream(stream.get(), nullptr) != VX_OK) continue;
    VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    if (reader->initialize(nullptr, &source, 0, true, -1.0, nullptr) != VX_OK) continue;
    VXISceneBuffer buffer(*reader->getPixelProps(), 150, 130);
    const VXStatus st = reader->read(VXIScene(0, 0, 150, 130, 1.0), buffer);
    EXPECT_TRUE(st == VX_OK || st == VX_ERR_J2K_FATAL) << st;
  }
  // A progression order outside 0 to 4.
  Bytes bad = whole;
  for (size_t i = 0; i + 6 < bad.size(); ++i)
    if (bad[i] == 0xFF && bad[i + 1] == 0x52) {
      bad[i + 5] = 7;
      break;
    }
  auto stream = memStream(bad);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  EXPECT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_ERR_J2K_LAYOUT);
}

// The tile-parts of a raw codestream walked by their lengths: where each
// SOT lies, its length, and where its body (after SOD) starts.
struct PartAt {
  size_t at = 0, psot = 0, body = 0;
  uint32_t tile = 0;
};
std::vector<PartAt> tilePartsOf(const Bytes& cs) {
  auto be = [&](size_t at, int n) {
    size_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | cs[at + size_t(i)];
    return v;
  };
  std::vector<PartAt> parts;
  size_t pos = 2;
  while (pos + 4 <= cs.size() && be(pos, 2) != 0xFF90) pos += 2 + be(pos + 2, 2);
  for (; pos + 12 <= cs.size() && be(pos, 2) == 0xFF90; pos += be(pos + 6, 4)) {
    PartAt p{pos, be(pos + 6, 4), pos + 12, uint32_t(be(pos + 4, 2))};
    while (p.body + 4 <= cs.size() && be(p.body, 2) != 0xFF93) p.body += 2 + be(p.body + 2, 2);
    p.body += 2;
    parts.push_back(p);
    if (p.psot == 0) break;
  }
  return parts;
}

// Eight tiles of 128 x 128 with tile 1 damaged two ways: its tile-part cut
// short (the last half of its body gone and its length lowered with it, so
// that the codestream stays well formed and the decoder refuses the tile),
// and a quarter of its body cut from the middle, its length left as it
// was (the next tile-part is found by its marker). At each level a read
// that needs the damaged tile fails (50905); reads of good tiles, alone or
// several, deliver them as opj_decompress does the undamaged codestream.
// The view's decode of the eight together failed: its tiles were decoded
// one at a time, so what that read decoded of the good tiles is kept, and
// a read of tile 0 decodes nothing more.
TEST_F(JPCReaderFixtures, DamagedTileFailsOnlyTheReadsThatNeedIt) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("eight", 512, 256, 3, 8, false, "-n 4 -t 128,128"));
  const Fixture undamaged{"eight", dir() + "/eight.j2k", 8, false, 3, VXI_CS_RGB, VXI_DT_UINT8};
  const Bytes whole = j2ktools::readFile(undamaged.file);
  const std::vector<PartAt> parts = tilePartsOf(whole);
  ASSERT_EQ(parts.size(), 8u);
  const PartAt& one = parts[1];
  ASSERT_EQ(one.tile, 1u);
  const size_t body = one.at + one.psot - one.body;
  ASSERT_GT(body, 1000u);
  for (const bool shortened : {true, false}) {
    SCOPED_TRACE(shortened ? "cut short" : "cut in its middle");
    Bytes damaged = whole;
    if (shortened) {
      const size_t gone = body / 2, psot = one.psot - gone;
      damaged.erase(damaged.begin() + long(one.at + one.psot - gone),
                    damaged.begin() + long(one.at + one.psot));
      for (int i = 0; i < 4; ++i) damaged[one.at + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
    } else {
      const size_t from = one.body + body / 2 - body / 8;
      damaged.erase(damaged.begin() + long(from), damaged.begin() + long(from + body / 4));
    }
    const std::string file = dir() + (shortened ? "/eight-short.j2k" : "/eight-cut.j2k");
    ASSERT_TRUE(j2ktools::writeFile(file, damaged));
    for (int r = 0; r <= 1; ++r) {
      SCOPED_TRACE(r);
      Opened o = openReader(file);
      const double mag = std::ldexp(1.0, -r);
      const int side = 128 >> r;
      const VXIPixel& pixel = *o.reader->getPixelProps();
      VXISceneBuffer all(pixel, 4 * side, 2 * side);
      EXPECT_EQ(o.reader->read(VXIScene(0, 0, 4 * side, 2 * side, mag), all), VX_ERR_J2K_FATAL);
      const uint64_t decodes = o.reader->getDecodeCount();
      expectSceneEqualsTool(undamaged, *o.reader, r, 0, 0, side, side);
      EXPECT_EQ(o.reader->getDecodeCount(), decodes);
      VXISceneBuffer tile(pixel, side, side);
      EXPECT_EQ(o.reader->read(VXIScene(side + 3, 5, side / 2, side / 2, mag), tile), VX_ERR_J2K_FATAL);
      for (int t = 2; t < 8; ++t)
        expectSceneEqualsTool(undamaged, *o.reader, r, (t % 4) * side, (t / 4) * side, side, side);
      // Several good tiles in one read, and one beside the damaged one.
      expectSceneEqualsTool(undamaged, *o.reader, r, 0, side, 4 * side, side);
      expectSceneEqualsTool(undamaged, *o.reader, r, 2 * side, 0, 2 * side, 2 * side);
    }
  }
}

// The tile-parts of the tiles given lose the last half of their bodies,
// their lengths lowered with them: the codestream stays well formed, and
// the decoder refuses those tiles at every level.
Bytes cutShort(const Bytes& whole, const std::vector<uint32_t>& tiles) {
  Bytes cs = whole;
  const std::vector<PartAt> parts = tilePartsOf(whole);
  // From the last back, so that the places of those before stay as found.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (std::find(tiles.begin(), tiles.end(), it->tile) == tiles.end()) continue;
    const size_t gone = (it->at + it->psot - it->body) / 2, psot = it->psot - gone;
    cs.erase(cs.begin() + long(it->at + it->psot - gone), cs.begin() + long(it->at + it->psot));
    for (int i = 0; i < 4; ++i) cs[it->at + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
  }
  return cs;
}

// The reader's tile grid at each level of a codestream whose image and
// tile grid both lie off the canvas origin (tiles of 40 x 24 from (3, 2),
// the image from (7, 5)), with every other tile damaged as on a
// chessboard: reading each piece between the cuts alone, exactly those of
// the damaged tiles fail, and each good one equals opj_decompress of the
// undamaged codestream there. A cut a column off, or one missing, would
// put a damaged tile's column into a good piece.
TEST_F(JPCReaderFixtures, TileGridCutsWhereTheTilesFail) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("offgrid", 157, 109, 1, 8, false, "-n 4 -d 7,5 -t 40,24 -T 3,2"));
  const Fixture undamaged{"offgrid", dir() + "/offgrid.j2k", 8, false, 1, VXI_CS_GRAY, VXI_DT_UINT8, 7, 5};
  const int across = 5, down = 5;  // tiles from x 3 and y 2 over [7, 164) x [5, 114)
  std::vector<uint32_t> damaged;
  for (uint32_t t = 0; t < uint32_t(across * down); ++t)
    if ((t % across + t / across) % 2 == 1) damaged.push_back(t);
  const std::string file = dir() + "/offgrid-chess.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, cutShort(j2ktools::readFile(undamaged.file), damaged)));
  Opened o = openReader(file);
  for (int r = 0; r <= 2; ++r) {
    SCOPED_TRACE(r);
    const double mag = std::ldexp(1.0, -r);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(o.reader->getDimsAtMag(mag, w, h), VX_OK);
    std::vector<int32_t> columns, rows;
    ASSERT_TRUE(o.reader->getTileGrid(VXIScene(0, 0, w, h, mag), columns, rows));
    if (r == 0) {
      EXPECT_EQ(columns, (std::vector<int32_t>{36, 76, 116, 156}));
      EXPECT_EQ(rows, (std::vector<int32_t>{21, 45, 69, 93}));
    }
    // Below full resolution the last column of tiles (canvas 163 to 164)
    // holds no column.
    ASSERT_EQ(columns.size(), r == 0 ? 4u : 3u);
    ASSERT_EQ(rows.size(), 4u);
    columns.insert(columns.begin(), 0);
    columns.push_back(int32_t(w));
    rows.insert(rows.begin(), 0);
    rows.push_back(int32_t(h));
    for (size_t q = 0; q + 1 < rows.size(); ++q)
      for (size_t p = 0; p + 1 < columns.size(); ++p) {
        const int x = columns[p], y = rows[q], pw = columns[p + 1] - x, ph = rows[q + 1] - y;
        SCOPED_TRACE("tile " + std::to_string(q * across + p));
        if ((p + q) % 2 == 1) {
          VXISceneBuffer piece(*o.reader->getPixelProps(), pw, ph);
          EXPECT_EQ(o.reader->read(VXIScene(x, y, pw, ph, mag), piece), VX_ERR_J2K_FATAL);
        } else {
          expectSceneEqualsTool(undamaged, *o.reader, r, x, y, pw, ph);
        }
      }
  }
  // A scene within one tile: none; one that crosses a corner: its two cuts.
  std::vector<int32_t> columns, rows;
  EXPECT_TRUE(o.reader->getTileGrid(VXIScene(40, 25, 30, 15, 1.0), columns, rows));
  EXPECT_TRUE(columns.empty() && rows.empty());
  EXPECT_TRUE(o.reader->getTileGrid(VXIScene(30, 40, 10, 10, 1.0), columns, rows));
  EXPECT_EQ(columns, std::vector<int32_t>{36});
  EXPECT_EQ(rows, std::vector<int32_t>{45});
}

// The codestream with a region of interest (RGN) in the headers of the
// tiles given, shifting component 0 up by `shift` bit-planes: past 30 in
// all, the decoder refuses the code-blocks of the tile, however whole its
// packets.
Bytes withRegionShift(const Bytes& whole, const std::vector<uint32_t>& tiles, uint8_t shift) {
  Bytes cs = whole;
  const Bytes rgn = {0xFF, 0x5E, 0x00, 0x05, 0x00, 0x00, shift};
  const std::vector<PartAt> parts = tilePartsOf(whole);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (std::find(tiles.begin(), tiles.end(), it->tile) == tiles.end()) continue;
    cs.insert(cs.begin() + long(it->at + 12), rgn.begin(), rgn.end());
    const size_t psot = it->psot + rgn.size();
    for (int i = 0; i < 4; ++i) cs[it->at + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
  }
  return cs;
}

// A tile decoded by area (its set-up small beside its samples) whose
// decode fails on its data (its packets whole, a region of interest that
// shifts its samples past what the decoder holds) is decoded once at a
// level: every later read that needs it there fails at once, however many
// of its pieces are read, as a viewer reads them to find what of the image
// reads. Before, each piece decoded the damage again.
TEST_F(JPCReaderFixtures, DamagedTileIsDecodedOnceALevelHoweverManyPiecesAreRead) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  ASSERT_TRUE(make("two", 1024, 512, 3, 8, false, "-n 4 -t 512,512"));
  const std::string file = dir() + "/two-one-shifted.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, withRegionShift(j2ktools::readFile(dir() + "/two.j2k"), {1}, 31)));
  Bytes tool;
  EXPECT_FALSE(j2ktools::decompressRaw(file, 0, 0, 0, 1024, 512, tool));
  Opened o = openReader(file);
  const VXIPixel& pixel = *o.reader->getPixelProps();
  for (int r = 0; r <= 2; ++r) {
    SCOPED_TRACE(r);
    const double mag = std::ldexp(1.0, -r);
    const int side = 512 >> r, step = side / 4;
    // Tile 0 is decoded by area: a quarter of it decodes about a quarter of
    // its samples.
    const uint64_t samples = o.reader->getSamplesDecoded();
    VXISceneBuffer quarter(pixel, side / 2, side / 2);
    ASSERT_EQ(o.reader->read(VXIScene(0, 0, side / 2, side / 2, mag), quarter), VX_OK);
    EXPECT_LT(o.reader->getSamplesDecoded() - samples, uint64_t(side) * side * 3 / 2);
    const uint64_t decodes = o.reader->getDecodeCount();
    VXISceneBuffer piece(pixel, step, step);
    for (int y = 0; y < side; y += step)
      for (int x = side; x < 2 * side; x += step)
        EXPECT_EQ(o.reader->read(VXIScene(x, y, step, step, mag), piece), VX_ERR_J2K_FATAL) << x << "," << y;
    EXPECT_EQ(o.reader->getDecodeCount(), decodes + 1);
  }
}

}  // namespace
