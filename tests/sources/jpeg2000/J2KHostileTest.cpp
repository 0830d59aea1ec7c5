// The hostile codestreams are what they claim to be, checked by the
// OpenJPEG tools: opj_dump reads each main header with the image, tiles,
// layers and code-blocks the builder meant, and opj_decompress decodes the
// whole ones (a small area: their cost is in the headers). With
// VX_J2K_HOSTILE_DIR set, every input, the large ones too, is written there
// for manual runs (codestreams as .j2k, JPT replies as .jpt); a fuzz seed is
// such a file behind one byte 0xFF (fuzz_j2k_completer keeps it whole) or
// 0x3F (fuzz_jpip_stream: one JPT reply in pieces of 64 bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/J2KTools.h"

namespace vxtest {
namespace {

using namespace Vantrel;

struct Claim {
  const char* name;
  const char* size;    // opj_dump's image size
  const char* tiles;   // and tile grid
  const char* layers;  // and layers of the default style
  bool decodes;        // opj_decompress of a small area gives 128 everywhere
};

TEST(J2KHostile, OpjDumpReadsTheHeadersAndWholeOnesDecode) {
  if (!j2ktools::available() || !haveProgram("opj_dump")) GTEST_SKIP() << "OpenJPEG tools not installed";
  const Claim claims[] = {
      {"layers-bomb-16-cut", "x1=2048, y1=2048", "tw=1, th=1", "numlayers=65535", false},
      {"layers-bomb-16-whole", "x1=2048, y1=2048", "tw=1, th=1", "numlayers=65535", true},
      {"layers-bomb-65kb-cut", "x1=2048, y1=2048", "tw=1, th=1", "numlayers=65535", false},
      {"layers-bomb-65kb-whole", "x1=2048, y1=2048", "tw=1, th=1", "numlayers=65535", false},
      {"empty-tiles-1024-cut", "x1=65536, y1=65536", "tw=32, th=32", "numlayers=1", false},
      {"empty-tiles-1024-whole", "x1=65536, y1=65536", "tw=32, th=32", "numlayers=1", true},
      {"empty-tiles-16384-cut", "x1=262144, y1=262144", "tw=128, th=128", "numlayers=1", false},
  };
  const std::vector<j2khostile::Input> inputs = j2khostile::inputs(false);
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    const auto it =
        std::find_if(inputs.begin(), inputs.end(), [&](const auto& i) { return i.name == c.name; });
    ASSERT_NE(it, inputs.end());
    const std::string file = scratchDir() + "/" + c.name + ".j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, it->bytes));
    std::string dump;
    ASSERT_EQ(runCommand("opj_dump -i '" + file + "' 2>&1", &dump), 0) << dump;
    for (const char* claim : {c.size, c.tiles, c.layers, "numresolutions=1", "cblkw=2^2", "cblkh=2^2"})
      EXPECT_NE(dump.find(claim), std::string::npos) << claim << " in\n" << dump;
    if (!c.decodes) continue;
    Bytes area;
    ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, 16, 16, area));
    EXPECT_EQ(area, Bytes(256, 128));
  }

  // The sized bombs hold as many headers as their budget pays for, less the
  // resolution's one visit.
  for (const bool whole : {false, true})
    for (const size_t bytes : {size_t{65535}, size_t{1} << 20}) {
      const j2khostile::LayersBomb bomb = j2khostile::layersBombOfSize(bytes, whole);
      ASSERT_EQ(bomb.codestream(whole).size(), bytes);
      const uint64_t budget = j2khostile::kBudgetPerByte * bytes + j2khostile::kBudgetFloor;
      const uint64_t visits = bomb.packets.size() * j2khostile::kBombBlocks + 1;
      EXPECT_LE(visits, budget);
      EXPECT_GT(visits + j2khostile::kBombBlocks, budget);
    }

  // The bombs at the rule's edge: the reader takes them, and refuses them
  // with one header more. Their packets include no code-block, so the tile
  // is never decoded and its code-blocks never set up: what is counted is
  // their visits, 2^18 a header within the 2^26 of the ceiling and 16 a
  // byte.
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "cut");
    const j2khostile::LayersBomb edge = j2khostile::layersBombAtTheRule(whole);
    EXPECT_EQ(edge.packets.size(), 256u);
    Bytes completed;
    EXPECT_EQ(
        J2KCompleter::completeCut(edge.codestream(whole).data(), edge.codestream(whole).size(), completed),
        VX_OK);
    const Bytes past = j2khostile::layersBomb(edge.packets.size() + 1).codestream(whole);
    EXPECT_EQ(J2KCompleter::completeCut(past.data(), past.size(), completed), VX_ERR_J2K_TOO_COSTLY);
  }

  // The JPT replies are well formed for our client: every message taken.
  for (const auto& input : inputs) {
    if (!input.jpt) continue;
    SCOPED_TRACE(input.name);
    JPIPClientOptions options;
    Jpeg2000ReaderJPIPSource source(options);
    ASSERT_EQ(source.openWithoutNetwork(), VX_OK);
    source.getClient().startReply(false, 1);
    EXPECT_TRUE(source.getClient().absorbReply(input.bytes.data(), input.bytes.size()));
  }

  if (const char* dir = std::getenv("VX_J2K_HOSTILE_DIR"); dir != nullptr && *dir != '\0') {
    std::filesystem::create_directories(dir);
    for (const auto& input : j2khostile::inputs(true))
      ASSERT_TRUE(j2ktools::writeFile(std::string(dir) + "/" + input.name + (input.jpt ? ".jpt" : ".j2k"),
                                      input.bytes));
  }
}

// What a hostile input is expected to cost: refused at open with a
// status, or so many decodes at most.
struct Expected {
  VXStatus refused = VX_OK;
  uint64_t decodes = 0;
};

Expected expectedOf(std::string name) {
  if (name.rfind("jpt-", 0) == 0) name = name.substr(4);
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  if (starts("layers-bomb-1mb") || starts("big-tile") || starts("four-big-tiles") ||
      starts("ceiling-tiles") || starts("tile-components"))
    return {VX_ERR_J2K_TOO_COSTLY, 0};
  if (starts("late-cod")) return {VX_ERR_J2K_LAYOUT, 0};
  if (starts("tall-tile")) return {VX_OK, 1};
  // Each tile whole, once: two in one decode (a quarter of the bound), the
  // third alone.
  if (starts("three-wide-tiles")) return {VX_OK, 2};
  return {};                                          // tiles without data: never decoded
}

// The source of a hostile input, from its bytes as a file or a JPT reply.
struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  std::unique_ptr<Jpeg2000ReaderSource> source;
};

Opened openInput(const j2khostile::Input& input) {
  Opened o;
  if (input.jpt) {
    auto jpip = std::make_unique<Jpeg2000ReaderJPIPSource>();
    EXPECT_EQ(jpip->openWithoutNetwork(), VX_OK);
    jpip->getClient().startReply(false, 1);
    EXPECT_TRUE(jpip->getClient().absorbReply(input.bytes.data(), input.bytes.size()));
    o.source = std::move(jpip);
  } else {
    o.stream = memStream(input.bytes);
    auto file = std::make_unique<Jpeg2000ReaderStreamSource>();
    EXPECT_EQ(file->openStream(o.stream.get(), nullptr), VX_OK);
    o.source = std::move(file);
  }
  return o;
}

// The whole first view of every hostile input, the image read as vx-scene
// reads it at 1/100 (1/250 for the large tile grids), from a file and from
// a JPT reply: what the headers declare past a ceiling is refused at open,
// before the decoder sets anything up for it; a tile that holds no data is
// never decoded; a tile whose code-blocks cost more than its samples at
// the level is decoded once, whole; and what the reader holds, kept and
// under decode with the decoder's own state, stays within its cap. The
// row of 64 tiles is read as a row (its first view is a gigapixel at full
// resolution, slow for its size, not its headers). The time bound only
// catches a hang: each ends within 2 s in a release build, at most 10 s
// under the sanitizers.
TEST(J2KHostile, FirstViewIsRefusedAtOpenOrDecodesEachTileOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr double kHangSeconds = 120.0;
  for (const auto& input : j2khostile::inputs(true)) {
    if (input.name.find("row-of-tiles") != std::string::npos) continue;
    // A view of one band (below): 16,384 of them would be a view of 2^30
    // samples.
    if (input.name.find("colour-components") != std::string::npos) continue;
    SCOPED_TRACE(input.name);
    const Expected expected = expectedOf(input.name);
    const auto start = Clock::now();
    PeakHeap heap;
    Opened o = openInput(input);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    VXStatus st = reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr);
    EXPECT_EQ(st, expected.refused);
    if (st == VX_OK) {
      auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
      ASSERT_EQ(
          multi->initialize(reader.get(), 1.0, VXIMultiResFilter::getMinMagForSize(reader.get(), 1), 1024.0),
          VX_OK);
      const double mag = reader->getWidth() > 65536 ? 0.004 : 0.01;
      uint32_t w = 0, h = 0;
      ASSERT_EQ(multi->getDimsAtMag(mag, w, h), VX_OK);
      VXISceneBuffer view(*multi->getPixelProps(), int(w), int(h));
      EXPECT_EQ(multi->read(VXIScene(0, 0, int(w), int(h), mag), view), VX_OK);
      EXPECT_EQ(reader->getDecodeCount(), expected.decodes);
      EXPECT_LE(reader->getPeakBytes(), JPCReader::kKeepBytes);
    }
    if (PeakHeap::available() && expected.refused != VX_OK) {
      EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);  // nothing set up for what was refused
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), kHangSeconds);
  }
}

// A one-row read across a row of 64 tiles of 4096 x 4096 that each hold
// one code-block of data (1,347 bytes): the decoder is handed the 64 tiles
// once, for the row alone, and what the reader holds stays far below its
// cap. Before, each tile was decoded whole and all were kept until the
// read ended: 4.2 GB and 15 s.
TEST(J2KHostile, RowAcrossManyTilesDecodesTheRow) {
  j2khostile::DataTiles tiles;
  tiles.width = 64 * 4096, tiles.height = tiles.tileWidth = tiles.tileHeight = 4096;
  const Bytes cs = tiles.codestream(true);
  ASSERT_EQ(cs.size(), 1347u);
  for (const bool jpt : {false, true}) {
    SCOPED_TRACE(jpt ? "JPT" : "file");
    const j2khostile::Input input{"row", "", jpt, jpt ? j2khostile::jptReply(cs) : cs};
    PeakHeap heap;
    Opened o = openInput(input);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
    ASSERT_EQ(reader->getWidth(), 64u * 4096);
    VXISceneBuffer row(*reader->getPixelProps(), int(reader->getWidth()), 1);
    ASSERT_EQ(reader->read(VXIScene(0, 2000, int(reader->getWidth()), 1, 1.0), row), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), 1u);
    // The row's samples and each tile's place in the main header; one
    // tile's code-blocks set up at a time.
    EXPECT_LT(reader->getPeakBytes(), uint64_t{8} << 20);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);
    }
  }
}

// Three tiles of 2048 x 2046 in 4 x 4 code-blocks in a row (133 bytes):
// each costs the decoder far more than its samples, so a read takes each
// whole, once, while the bound holds the row. Under a bound that cannot,
// the row goes in bands of rows, and each band of such tiles is charged to
// the work rule: a read of the whole image would decode every tile again
// for each band, past what the rule allows its bytes, and is refused once
// it gets there.
TEST(J2KHostile, BandsOfWholeCostTilesAreChargedToTheRule) {
  const auto inputs = j2khostile::inputs(false);
  const auto it = std::find_if(inputs.begin(), inputs.end(),
                               [](const auto& i) { return i.name == "three-wide-tiles-whole"; });
  ASSERT_NE(it, inputs.end());
  for (const bool tight : {false, true}) {
    SCOPED_TRACE(tight ? "a bound that holds one tile's decode" : "the bound");
    Opened o = openInput(*it);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
    // Some 116 MB of code-blocks set up and 16 MB of samples for a tile,
    // 4 MB kept of each.
    if (tight) reader->setMemoryBound(uint64_t{133} << 20);
    VXISceneBuffer all(*reader->getPixelProps(), int(reader->getWidth()), int(reader->getHeight()));
    const VXStatus st =
        reader->read(VXIScene(0, 0, int(reader->getWidth()), int(reader->getHeight()), 1.0), all);
    if (!tight) {
      EXPECT_EQ(st, VX_OK);
      EXPECT_EQ(reader->getSamplesDecoded(), uint64_t(reader->getWidth()) * reader->getHeight());
    } else {
      // 2^26 and 16 a byte allow three decodes of a tile of 2^18
      // code-blocks: the fourth is refused.
      EXPECT_EQ(st, VX_ERR_J2K_TOO_COSTLY);
      EXPECT_EQ(reader->getDecodeCount(), 3u);
    }
  }
}

// A 256 x 256 tile of 16,384 components with the colour transform over the
// first three (65 KB): a view of one band hands the decoder that band and,
// for one of the three, the other two the transform joins, never the rest.
TEST(J2KHostile, ViewOfOneBandOfManyDecodesWhatItJoins) {
  struct Case {
    const char* input;
    uint16_t band;
    uint64_t components;
  };
  const Case cases[] = {{"colour-components-whole", 0, 3},
                        {"colour-components-whole", 5, 1},
                        {"jpt-colour-components-cut", 2, 3},
                        {"jpt-colour-components-cut", 16383, 1}};
  const auto inputs = j2khostile::inputs(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " band " + std::to_string(c.band));
    {
      const auto it =
          std::find_if(inputs.begin(), inputs.end(), [&](const auto& i) { return i.name == c.input; });
      ASSERT_NE(it, inputs.end());
      PeakHeap heap;
      Opened o = openInput(*it);
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
      ASSERT_EQ(reader->getPixelProps()->getNumBands(), 16384);
      const VXIPixel one(*reader->getPixelProps(), &c.band, 1);
      VXISceneBuffer view(one, 256, 256);
      ASSERT_EQ(reader->read(VXIScene(0, 0, 256, 256, 1.0), view), VX_OK);
      EXPECT_EQ(reader->getDecodeCount(), 1u);
      EXPECT_EQ(reader->getSamplesDecoded(), 256u * 256 * c.components);
      // Every coefficient but one code-block's is zero: mid-gray nearly
      // everywhere.
      EXPECT_EQ(static_cast<const uint8_t*>(view.getBandData(0))[255 * view.getRowBytes(0) + 255], 128);
      if (PeakHeap::available()) {
        // The main header's structures for every component, not their
        // samples (2^30 of them).
        EXPECT_LT(heap.peakBytes(), uint64_t{160} << 20);
      }
    }
  }
}

// A read of an area that meets two of the 16,384 tiles of an image (128 x
// 128 tiles of 16 x 16, each holding data) hands the decoder those two
// tiles, counted as the decoder reads the header it is handed: it sets up
// a structure for every tile of a codestream (some 10 KB and 50 us each),
// 160 MB and seconds for this one whole. Where the heap is measured, the
// read holds little.
TEST(J2KHostile, ReadOfTwoTilesHandsTheDecoderTwoTiles) {
  j2khostile::DataTiles tiles;
  tiles.tileWidth = tiles.tileHeight = 16;
  tiles.width = tiles.height = 128 * 16;
  const Bytes cs = tiles.codestream(true);
  for (const bool jpt : {false, true}) {
    SCOPED_TRACE(jpt ? "JPT" : "file");
    const j2khostile::Input input{"two-of-16384", "", jpt, jpt ? j2khostile::jptReply(cs) : cs};
    Opened o = openInput(input);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
    const uint64_t before = J2KCodec::tilesSetUp();
    PeakHeap heap;
    // Across the edge between tiles (64, 64) and (65, 64).
    VXISceneBuffer area(*reader->getPixelProps(), 8, 8);
    ASSERT_EQ(reader->read(VXIScene(65 * 16 - 4, 64 * 16 + 4, 8, 8, 1.0), area), VX_OK);
    EXPECT_EQ(J2KCodec::tilesSetUp() - before, 2u);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{8} << 20);
    }
  }
}

// Ceilings that bytes do not raise, each counted where its cost is paid.
TEST(J2KHostile, CeilingsHoldWhereTheirCostIsPaid) {
  using j2khostile::DataTiles;
  auto surveyOf = [](const Bytes& cs, J2KSurvey& survey) {
    auto read = [&](uint64_t at, uint8_t* out, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
      return true;
    };
    return J2KCompleter::survey(read, cs.size(), survey);
  };
  // One tile just under the code-block ceiling is within the rule; 16 of
  // them are past it, whole or cut: the work of a view is charged once for
  // the whole image, not afresh for each tile.
  DataTiles one;
  one.width = one.tileWidth = 4096, one.height = one.tileHeight = 3968;
  one.blockExponent = 2, one.levels = 2;
  J2KSurvey survey;
  ASSERT_EQ(surveyOf(one.codestream(true), survey), VX_OK);
  EXPECT_TRUE(survey.within()) << survey.work << " of " << survey.budget;
  EXPECT_LE(survey.tiles[0].blocks, J2KCompleter::kMaxTileBlocks);
  DataTiles sixteen = one;
  sixteen.width = 4 * 4096, sixteen.height = 4 * 3968;
  const Bytes sixteenTiles = sixteen.codestream(true);
  ASSERT_EQ(surveyOf(sixteenTiles, survey), VX_OK);
  EXPECT_FALSE(survey.within());
  Bytes completed;
  EXPECT_EQ(J2KCompleter::completeCut(sixteenTiles.data(), sixteenTiles.size(), completed),
            VX_ERR_J2K_TOO_COSTLY);
  // Tiles whose headers hold no data are never decoded, but telling so
  // reads their headers: 200 headers of 2^18 visits each are within the
  // rule for one tile, and 16 such tiles are past it, whole or cut.
  const Bytes bombs = j2khostile::bombTiles(4, 4, 200);
  EXPECT_EQ(surveyOf(j2khostile::bombTiles(1, 1, 200), survey), VX_OK);
  EXPECT_EQ(surveyOf(bombs, survey), VX_ERR_J2K_TOO_COSTLY);
  EXPECT_EQ(J2KCompleter::completeCut(bombs.data(), bombs.size() - 2, completed), VX_ERR_J2K_TOO_COSTLY);
  // A tile past the ceiling is refused whatever its bytes.
  DataTiles big;
  big.width = big.height = big.tileWidth = big.tileHeight = 8192;
  big.blockExponent = 2;
  const Bytes bigTile = big.codestream(true);
  EXPECT_EQ(surveyOf(bigTile, survey), VX_ERR_J2K_TOO_COSTLY);
  EXPECT_EQ(J2KCompleter::completeCut(bigTile.data(), bigTile.size() - 2, completed), VX_ERR_J2K_TOO_COSTLY);
  // A coding style in a tile's second tile-part, whole or cut after it.
  DataTiles late;
  late.width = late.height = late.tileWidth = late.tileHeight = 1024;
  late.lateBlockExponent = 2;
  EXPECT_EQ(surveyOf(late.codestream(true), survey), VX_ERR_J2K_LAYOUT);
  EXPECT_EQ(
      J2KCompleter::completeCut(late.codestream(false).data(), late.codestream(false).size(), completed),
      VX_ERR_J2K_LAYOUT);
  late.lateBlockExponent = 0;
  EXPECT_EQ(surveyOf(late.codestream(true), survey), VX_OK);
  // Tiles times components, before the tiles are walked: 65,535 tiles of
  // 16 components are taken, of 17 refused.
  for (const uint16_t components : {uint16_t(16), uint16_t(17)}) {
    const Bytes cs = j2khostile::manyTileComponents(65535, components);
    const VXStatus expected = components == 16 ? VX_OK : VX_ERR_J2K_TOO_COSTLY;
    EXPECT_EQ(J2KCompleter::completeCut(cs.data(), cs.size(), completed), expected) << components;
  }
}

}  // namespace
}  // namespace vxtest
