// The hostile codestreams are what they claim to be, checked by the
// OpenJPEG tools: opj_dump reads each main header with the image, tiles,
// layers and code-blocks the builder meant, and opj_decompress decodes the
// whole ones (a small area: their cost is in the headers). With
// VX_J2K_HOSTILE_DIR set, every input, the large ones too, is written there
// for manual runs (codestreams as .j2k, JPT replies as .jpt); a fuzz seed is
// such a file behind one byte 0xFF (fuzz_j2k_completer keeps it whole) or
// 0x3F (fuzz_jpip_stream: one JPT reply in pieces of 64 bytes).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KRefusal.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tools/VXToolProcess.h"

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
  // their visits, 2^18 a header, and the empty packet the completion writes
  // for each of the other 65,280 layers, within the 2^26 of the ceiling and
  // 16 a byte. Whole, its bytes end where a header ends: the layers past
  // them are empty packets, as the decoder takes them, whole or cut.
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "cut");
    const j2khostile::LayersBomb edge = j2khostile::layersBombAtTheRule(whole);
    EXPECT_EQ(edge.packets.size(), 255u);
    Bytes completed;
    std::vector<uint32_t> damaged;
    EXPECT_EQ(J2KCompleter::completeCut(edge.codestream(whole).data(), edge.codestream(whole).size(),
                                        completed, nullptr, nullptr, &damaged),
              VX_OK);
    EXPECT_TRUE(damaged.empty());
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
  bool anyDecodes = false;  // as many as the reads need, each tile once
  // The view's status.
  VXStatus view = VX_OK;
};

Expected expectedOf(std::string name) {
  const bool jpt = name.rfind("jpt-", 0) == 0;
  if (jpt) name = name.substr(4);
  auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
  const bool whole = name.size() >= 6 && name.compare(name.size() - 6, 6, "-whole") == 0;
  // Progression changes are not rebuilt: a codestream of them that goes
  // through a completion (cut, or from a JPT reply) is refused as a layout
  // the reader does not take.
  if (starts("iterator-pcrl-poc31") && (jpt || !whole)) return {VX_ERR_J2K_LAYOUT, 0};
  // Within the rule, its code-blocks set up and its packets walked once
  // (the view of its 8,000 bands is slow for its samples, not its headers:
  // see PacketIteratorIsCountedForEachProgressionChange).
  if (starts("iterator-lrcp")) return {VX_OK, 0, true};
  if (starts("layers-bomb-1mb") || starts("big-tile") || starts("four-big-tiles") ||
      starts("ceiling-tiles") || starts("tile-components") || starts("iterator-"))
    return {VX_ERR_J2K_TOO_COSTLY, 0};
  if (starts("late-cod")) return {VX_ERR_J2K_LAYOUT, 0};
  if (starts("tall-tile")) return {VX_OK, 1};
  // Each tile whole, once: the three in one decode (a quarter of the
  // bound).
  if (starts("three-wide-tiles")) return {VX_OK, 1};
  // Every tile holds data; the view of 4,096 tiles goes in several
  // decodes.
  if (starts("tile-parts-16x64")) return {VX_OK, 1};
  if (starts("tile-parts")) return {VX_OK, 0, true};
  // Tiles without data, never decoded: a layers bomb's few headers hold
  // none, and the layers past them, whole or cut, are empty packets.
  return {};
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

// The input of that name.
j2khostile::Input inputNamed(const std::string& name) {
  for (j2khostile::Input& input : j2khostile::inputs(false))
    if (input.name == name) return std::move(input);
  ADD_FAILURE() << "no input " << name;
  return {};
}

// The whole first view of every hostile input, the image read as vx-scene
// reads it at 1/100 (1/250 for the large tile grids), from a file and from
// a JPT reply: what the headers declare past a ceiling is refused at open,
// before the decoder sets anything up for it; a tile that holds no data is
// never decoded; a tile whose code-blocks
// cost more than its samples at the level is decoded once, whole; and what
// the reader holds, kept and under decode with the decoder's own state,
// stays within its cap. The row of 64 tiles is read as a row (its first
// view is a gigapixel at full resolution, slow for its size, not its
// headers). The time bound only catches a hang: each ends within 2 s in a
// release build, at most 10 s under the sanitizers.
TEST(J2KHostile, FirstViewIsRefusedAtOpenOrDecodesEachTileOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr double kHangSeconds = 120.0;
  for (const auto& input : j2khostile::inputs(true)) {
    // A view of one band (below) of the many-component tiles: a view of
    // every band would be one of 2^30 samples.
    if (input.name.find("row-of-tiles") != std::string::npos ||
        input.name.find("iterator-lrcp") != std::string::npos ||
        input.name.find("colour-components") != std::string::npos)
      continue;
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
      // A small image at its own smallest magnification.
      const double mag = std::max(reader->getWidth() > 65536 ? 0.004 : 0.01, multi->getMinMagnification());
      uint32_t w = 0, h = 0;
      ASSERT_EQ(multi->getDimsAtMag(mag, w, h), VX_OK);
      VXISceneBuffer view(*multi->getPixelProps(), int(w), int(h));
      EXPECT_EQ(multi->read(VXIScene(0, 0, int(w), int(h), mag), view), expected.view);
      if (!expected.anyDecodes) {
        EXPECT_EQ(reader->getDecodeCount(), expected.decodes);
      }
      EXPECT_LE(reader->getPeakBytes(), JPCReader::kKeepBytes);
    }
    if (PeakHeap::available() && expected.refused != VX_OK) {
      EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);  // nothing set up for what was refused
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), kHangSeconds);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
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
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Tiles of whole-tile cost past what the bound keeps: three tiles of 2048
// x 2046 in 4 x 4 code-blocks in a row (133 bytes), each some 116 MB of
// code-blocks set up and 16 MB of samples while it decodes, 4 MB kept.
// Under a bound that holds one tile's decode but not the row beside it,
// each tile is decoded once and what memory cannot keep goes to the
// temporary file, from which a second read of the image is served without
// a decode. The samples equal those read under the ample bound. Before,
// the row went in bands of the read's rows, each setting every tile up
// again, until the work rule refused the read halfway.
TEST(J2KHostile, RowOfWholeCostTilesPastTheBoundDecodesEachTileOnce) {
  const j2khostile::Input three = inputNamed("three-wide-tiles-whole");
  Opened a = openInput(three), o = openInput(three);
  auto ample = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  const uint64_t bound = uint64_t{133} << 20;
  reader->setMemoryBound(bound);
  ASSERT_EQ(ample->initialize(nullptr, a.source.get(), 0, true, -1.0, nullptr), VX_OK);
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  VXISceneBuffer want(*ample->getPixelProps(), w, h), got(*reader->getPixelProps(), w, h);
  ASSERT_EQ(ample->read(VXIScene(0, 0, w, h, 1.0), want), VX_OK);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    got.zeroFill();
    PeakHeap heap;
    ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), got), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), 3u);
    EXPECT_EQ(reader->getSamplesDecoded(), uint64_t(w) * h);
    EXPECT_LE(reader->getPeakBytes(), bound);
    if (PeakHeap::available()) {
      EXPECT_LE(heap.peakBytes(), bound);
      // A tile of whole-tile cost decodes as reckoned: its code-blocks set
      // up (some 116 MB), reckoned short, would leave room beside it
      // that the heap does not have.
      EXPECT_LE(heap.peakBytes(), reader->getPeakBytes());
    }
    EXPECT_GT(reader->getSpilledBytes(), 0u);
    EXPECT_EQ(std::memcmp(got.getBandData(0), want.getBandData(0), size_t(got.getRowBytes(0)) * size_t(h)),
              0);
  }
  EXPECT_GT(reader->getUnspilledBytes(), 0u);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// One whole codestream of one 2048 x 2046 tile without levels in code-blocks
// of 2^blockExponent: of whole-tile cost for small code-blocks.
Bytes oneWholeCostTile(uint8_t blockExponent) {
  j2khostile::DataTiles tile;
  tile.width = tile.tileWidth = 2048;
  tile.height = tile.tileHeight = 2046;
  tile.blockExponent = blockExponent;
  return tile.codestream(true);
}

// One tile of 2048 x 2046 in 8 x 8 code-blocks without levels (the small
// form of an untiled 8192 x 8184 picture in 8 x 8): under a bound that
// holds its whole decode it is decoded once; under one that does not, in
// the bands the open planned, each once, whether the image is read whole
// at 1 or at 1/100 through a resampling filter, which reads it a row at a
// time. Before, each of the filter's reads decoded a band of its own rows,
// setting the whole tile up again for each.
TEST(J2KHostile, WholeCostTileDecodesItsPlannedBandsOnce) {
  const Bytes cs = oneWholeCostTile(3);
  // Its whole decode holds some 29 MB of code-blocks set up (65,536 of
  // them, 440 bytes each) and 17 MB of samples. Under 40 MiB a band of
  // rows as wide as the tile holds 4 bytes a sample as the decoder hands
  // it over and twice as many while it decodes (7.8 bytes measured):
  // 24,576 bytes a row, 522 rows beside the set-up and the decoder's own
  // 270 KB, 520 on the code-blocks' grid of 8 rows: 4 bands.
  for (const uint64_t bound : {JPCReader::kKeepBytes, uint64_t{40} << 20}) {
    for (const double mag : {1.0, 0.01}) {
      SCOPED_TRACE("bound " + std::to_string(bound) + " at " + std::to_string(mag));
      PeakHeap heap;
      Opened o = openInput({"one", "", false, cs});
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      reader->setMemoryBound(bound);
      ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
      uint64_t planned = 0, work = 0;
      ASSERT_TRUE(reader->planWholeView(planned, work));
      EXPECT_EQ(planned, bound == JPCReader::kKeepBytes ? 1u : 4u);
      auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
      ASSERT_EQ(
          multi->initialize(reader.get(), 1.0, VXIMultiResFilter::getMinMagForSize(reader.get(), 1), 1024.0),
          VX_OK);
      uint32_t w = 0, h = 0;
      ASSERT_EQ(multi->getDimsAtMag(mag, w, h), VX_OK);
      VXISceneBuffer view(*multi->getPixelProps(), int(w), int(h));
      ASSERT_EQ(multi->read(VXIScene(0, 0, int(w), int(h), mag), view), VX_OK);
      EXPECT_EQ(reader->getDecodeCount(), planned);
      EXPECT_LE(reader->getPeakBytes(), bound);
      if (PeakHeap::available()) {
        EXPECT_LE(heap.peakBytes(), bound + uint64_t(w) * h);  // the view's buffer beside
      }
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// The process's resident bytes once they are under limit: what the decodes
// freed goes back once no read has come for a while (a second). The wait
// ends as soon as it has, whatever the machine's load, and gives up after
// a minute (then returning what is resident).
uint64_t residentOnceUnder(uint64_t limit) {
  uint64_t resident = residentBytes();
  for (int i = 0; i < 600 && resident >= limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    resident = residentBytes();
  }
  return resident;
}

// What a large read's decodes held goes back to the system when the read
// ends: three tiles of 2048 x 2046 in 4 x 4 code-blocks, each some 116 MB
// in the decoder while it decodes, read whole under a bound that holds one
// tile's decode at a time; afterwards the process holds little more than
// the samples kept (12 MB). Measured in a process of its own (the test
// below, run by the one after it): pages an earlier test left resident
// would take the read's blocks without growing what the process holds, and
// the test would pass without anything given back.
TEST(J2KHostileChild, ResidentMemoryIsGivenBackAfterALargeRead) {
  if (std::getenv("VX_CHILD_RESIDENT") == nullptr)
    GTEST_SKIP() << "run by J2KHostile.ResidentMemoryIsGivenBackAfterALargeRead only";
  ASSERT_TRUE(tools::keepFreedMemory());  // as vx-scene and vx-host run
  Opened o = openInput(inputNamed("three-wide-tiles-whole"));
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(uint64_t{133} << 20);
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  VXISceneBuffer all(*reader->getPixelProps(), w, h);
  all.zeroFill();        // the buffer's pages resident before
  giveBackFreeMemory();  // and none free that the read could take
  const uint64_t before = residentBytes();
  ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), all), VX_OK);
  EXPECT_GT(reader->getPeakBytes(), uint64_t{100} << 20);  // it was large
  const uint64_t limit = before + reader->getKeptBytes() + (uint64_t{16} << 20);
  const uint64_t after = residentOnceUnder(limit);
  EXPECT_LT(after, limit) << "resident " << (after >> 20) << " MB after, " << (before >> 20) << " MB before";
}

// Reads that follow one another on one thread (a filter's rows at a low
// magnification) take up what the last one's decodes freed rather than
// faulting it in afresh; a read on another thread (a viewer's tiles, each
// thread with a pool of memory of its own) has it given back first, so
// that the process holds one read's decode, not one for each thread. The
// three tiles of the test above, each some 116 MB in the decoder, read one
// at a time: the first two on this thread, the third on another.
TEST(J2KHostileChild, ReadsThatFollowOneAnotherHoldOneDecodesMemory) {
  if (std::getenv("VX_CHILD_RESIDENT") == nullptr)
    GTEST_SKIP() << "run by J2KHostile.ReadsThatFollowOneAnotherHoldOneDecodesMemory only";
  ASSERT_TRUE(tools::keepFreedMemory());  // as vx-scene and vx-host run
  Opened o = openInput(inputNamed("three-wide-tiles-whole"));
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(uint64_t{133} << 20);
  reader->setDecodeThreads(1);
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const int side = 2048, h = int(reader->getHeight());
  VXISceneBuffer tile(*reader->getPixelProps(), side, h);
  tile.zeroFill();  // the buffer's pages resident before
  const uint64_t before = residentBytes();
  ASSERT_EQ(reader->read(VXIScene(0, 0, side, h, 1.0), tile), VX_OK);
  const uint64_t decodePages = reader->getPeakBytes() / 4096;
  EXPECT_GT(decodePages, uint64_t{25000});  // it was large
  struct rusage start {};
  struct rusage end {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &start), 0);
  ASSERT_EQ(reader->read(VXIScene(side, 0, side, h, 1.0), tile), VX_OK);
  ASSERT_EQ(getrusage(RUSAGE_SELF, &end), 0);
  const uint64_t pages = uint64_t(end.ru_minflt - start.ru_minflt);
  EXPECT_LT(pages, decodePages / 2) << pages << " pages faulted in by the second read, its decode "
                                    << decodePages;
  VXStatus third = VX_ERR_J2K_CATCH_ALL;
  std::thread([&] { third = reader->read(VXIScene(2 * side, 0, side, h, 1.0), tile); }).join();
  ASSERT_EQ(third, VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 3u);
  const uint64_t after = residentBytes();
  const uint64_t limit = before + reader->getKeptBytes() + decodePages * 4096;
  EXPECT_LT(after, limit) << "resident " << (after >> 20) << " MB after, " << (before >> 20)
                          << " MB before, a decode " << (decodePages >> 8) << " MB";
}

// Runs a J2KHostileChild test alone in a process of its own, whatever
// shard or report this run has: what the process holds is then the test's
// alone.
void runInChild(const std::string& test) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string out;
  const int status = runCommand(
      "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_OUTPUT "
      "VX_CHILD_RESIDENT=1 '" +
          self + "' --gtest_filter=J2KHostileChild." + test + " 2>&1",
      &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[       OK ] J2KHostileChild." + test), std::string::npos) << out;
}

TEST(J2KHostile, ResidentMemoryIsGivenBackAfterALargeRead) {
  if (!freedMemoryReturns()) GTEST_SKIP() << "the sanitizers' allocator keeps what is freed";
  runInChild("ResidentMemoryIsGivenBackAfterALargeRead");
}

TEST(J2KHostile, ReadsThatFollowOneAnotherHoldOneDecodesMemory) {
  if (!freedMemoryReturns()) GTEST_SKIP() << "the sanitizers' allocator keeps what is freed";
  runInChild("ReadsThatFollowOneAnotherHoldOneDecodesMemory");
}

// One tile of 8192 x 4096 in 16 x 16 code-blocks decoded in seven bands
// under 128 MiB, each setting up its 131,072 code-blocks again (some 58
// MB) beside samples of more than 32 MB: what one band frees, the next
// takes up again within the read, so the pages the read faults in are
// about those of its largest decode, not of every band. Before, the C
// library gave each band's memory back to the system as it was freed (its
// samples, mapped apart, at once) and the next band faulted it in afresh:
// 3.7 times as many pages, and as much system time as the decodes.
TEST(J2KHostileChild, BandsOfAReadReuseTheMemoryTheOthersFreed) {
  if (std::getenv("VX_CHILD_RESIDENT") == nullptr)
    GTEST_SKIP() << "run by J2KHostile.BandsOfAReadReuseTheMemoryTheOthersFreed only";
  ASSERT_TRUE(tools::keepFreedMemory());  // as vx-scene and vx-host run
  j2khostile::DataTiles tile;
  tile.width = tile.tileWidth = 8192;
  tile.height = tile.tileHeight = 4096;
  tile.blockExponent = 4;
  Opened o = openInput({"one", "", false, tile.codestream(true)});
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(uint64_t{128} << 20);
  reader->setDecodeThreads(1);
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  VXISceneBuffer view(*reader->getPixelProps(), w, h);
  view.zeroFill();  // the buffer's pages resident before
  struct rusage before {};
  struct rusage after {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), view), VX_OK);
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  EXPECT_GT(reader->getDecodeCount(), 4u);
  const uint64_t pages = uint64_t(after.ru_minflt - before.ru_minflt);
  const uint64_t largest = reader->getPeakBytes() / 4096;
  EXPECT_LT(pages, 2 * largest) << pages << " pages faulted in, the largest decode " << largest;
}

TEST(J2KHostile, BandsOfAReadReuseTheMemoryTheOthersFreed) {
  if (!freedMemoryReturns()) GTEST_SKIP() << "the sanitizers' allocator keeps what is freed";
  runInChild("BandsOfAReadReuseTheMemoryTheOthersFreed");
}

// Reads scene's strips into buffer without ending the read, as a caller
// that stops halfway does.
void readWithoutEnd(JPCReader& reader, const VXIScene& scene, VXISceneBuffer& buffer) {
  ASSERT_EQ(reader.readBegin(*reader.getPixelProps(), scene), VX_OK);
  for (int i = 0; i < reader.getNumStrips(); ++i) {
    const VXIScene strip = reader.getStripScene(i);
    VXISceneBuffer part(buffer, 0, VXIScene::roundToPixel(strip.getY() - scene.getY()), strip.getNumCols(),
                        strip.getNumRows());
    ASSERT_EQ(reader.readStrip(part, strip), VX_OK);
  }
}

// The reader changes no setting of the process's allocator: the allocator
// is the program's, and a plug-in lives in a browser's process. Reads of
// some 46 MB in the decoder on this thread and on another, one begun and
// never ended, and what goes back to the system once no read has come
// call no mallopt. Before, every read held glibc's mapping of large blocks
// and its trimming off for the whole process while it was under way, and
// then set fixed thresholds in place of glibc's sliding ones.
TEST(J2KHostile, ReadsChangeNoSettingOfTheAllocator) {
  const uint64_t settings = allocatorSettingCalls();
  const Bytes cs = oneWholeCostTile(3);
  // A reader of its own for each read, so that each decodes.
  auto readOnce = [&](bool end) {
    Opened o = openInput({"one", "", false, cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    reader->setDecodeThreads(1);
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
    const int w = int(reader->getWidth()), h = int(reader->getHeight());
    VXISceneBuffer view(*reader->getPixelProps(), w, h);
    if (end) {
      ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), view), VX_OK);
    } else {
      readWithoutEnd(*reader, VXIScene(0, 0, w, h, 1.0), view);
    }
    EXPECT_EQ(reader->getDecodeCount(), 1u);
  };
  readOnce(true);
  std::thread([&] { readOnce(true); }).join();
  readOnce(false);
  // What the last decode freed goes back once no read has come for a
  // second.
  const uint64_t trims = allocatorTrimCalls();
  for (int i = 0; i < 600 && allocatorTrimCalls() == trims; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(allocatorTrimCalls(), trims);
  EXPECT_EQ(allocatorSettingCalls(), settings);
}

// What the decodes freed goes back to the system about a second after the
// last read, whichever thread read last and whether or not it ended its
// read: the three tiles of 2048 x 2046 in 4 x 4 code-blocks, each some 116
// MB in the decoder, read one at a time on three threads, the last read
// begun and never ended. The program keeps what is freed for reuse, as
// vx-scene and vx-host do. Before, a read begun and never ended held what
// every later decode freed until its reader went (and the allocator's
// settings with it).
TEST(J2KHostileChild, ResidentMemoryIsGivenBackAfterTheLastReadOnAnyThread) {
  if (std::getenv("VX_CHILD_RESIDENT") == nullptr)
    GTEST_SKIP() << "run by J2KHostile.ResidentMemoryIsGivenBackAfterTheLastReadOnAnyThread only";
  ASSERT_TRUE(tools::keepFreedMemory());
  Opened o = openInput(inputNamed("three-wide-tiles-whole"));
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(uint64_t{133} << 20);
  reader->setDecodeThreads(1);
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const int side = 2048, h = int(reader->getHeight());
  VXISceneBuffer tile(*reader->getPixelProps(), side, h);
  tile.zeroFill();       // the buffer's pages resident before
  giveBackFreeMemory();  // and none free that the reads could take
  const uint64_t before = residentBytes();
  VXStatus first = VX_ERR_J2K_CATCH_ALL;
  std::thread([&] { first = reader->read(VXIScene(0, 0, side, h, 1.0), tile); }).join();
  EXPECT_EQ(first, VX_OK);
  VXStatus second = VX_ERR_J2K_CATCH_ALL;
  std::thread([&] { second = reader->read(VXIScene(side, 0, side, h, 1.0), tile); }).join();
  EXPECT_EQ(second, VX_OK);
  std::thread([&] { readWithoutEnd(*reader, VXIScene(2 * side, 0, side, h, 1.0), tile); }).join();
  EXPECT_EQ(reader->getDecodeCount(), 3u);
  EXPECT_GT(reader->getPeakBytes(), uint64_t{100} << 20);  // each was large
  const uint64_t limit = before + reader->getKeptBytes() + (uint64_t{16} << 20);
  const uint64_t after = residentOnceUnder(limit);
  EXPECT_LT(after, limit) << "resident " << (after >> 20) << " MB after, " << (before >> 20) << " MB before";
}

TEST(J2KHostile, ResidentMemoryIsGivenBackAfterTheLastReadOnAnyThread) {
  if (!freedMemoryReturns()) GTEST_SKIP() << "the sanitizers' allocator keeps what is freed";
  runInChild("ResidentMemoryIsGivenBackAfterTheLastReadOnAnyThread");
}

// One tile of 2048 x 2046 in 4 x 4 code-blocks without levels (262,144 of
// them: some 115 MB set up, and its work a fifth of what the rule allows
// 2 KB of bytes): each band sets the tile up again, so under bounds that
// need a few bands a view costs more than the rule allows one decode of
// the tile, and is still admitted and delivered, each band once within the
// bound; under one that needs more than four times the rule, the open
// refuses it.
TEST(J2KHostile, ViewInBandsMayCostUpToFourTimesTheRule) {
  const Bytes cs = oneWholeCostTile(2);
  struct Case {
    uint64_t bound;
    bool admitted;
  };
  // 120 MiB: 5 bands, 1.04 times the rule; 112 MiB: 29 bands, 6 times
  // (113 MiB: 18 bands, 3.7 times, since a tile's first 2^16 code-blocks
  // are charged a quarter).
  for (const Case c : {Case{uint64_t{120} << 20, true}, Case{uint64_t{112} << 20, false}}) {
    SCOPED_TRACE(c.bound);
    Opened o = openInput({"one", "", false, cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    reader->setMemoryBound(c.bound);
    const VXStatus st = reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr);
    const J2KSurvey* survey = o.source->getSurvey(0);
    ASSERT_NE(survey, nullptr);
    uint64_t planned = 0, work = 0;
    ASSERT_TRUE(reader->planWholeView(planned, work));
    EXPECT_GT(work, survey->budget) << planned << " bands";
    if (!c.admitted) {
      EXPECT_EQ(st, VX_ERR_J2K_TOO_COSTLY);
      EXPECT_GT(work, JPCReader::kBandedViewShare * survey->budget);
      continue;
    }
    ASSERT_EQ(st, VX_OK);
    const int w = int(reader->getWidth()), h = int(reader->getHeight());
    VXISceneBuffer view(*reader->getPixelProps(), w, h);
    PeakHeap heap;
    ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), view), VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), planned);
    EXPECT_LE(reader->getPeakBytes(), c.bound);
    if (PeakHeap::available()) {
      EXPECT_LE(heap.peakBytes(), c.bound);
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// 16,384 components of 128 x 128 and of 256 x 256 under the irreversible
// colour transform (some 65 KB and 260 KB): a view of any of the first
// three bands must decode every component (the decoder leaves the
// transform out on any selection), 1 GB and 4 GB of samples at once
// whatever part of the tile is asked for. The open refuses them, setting
// up nothing for their samples. Before, a view of band 0 took 1.7 GB.
TEST(J2KHostile, ViewThatCannotFitTheBoundIsRefusedAtOpen) {
  for (const uint32_t side : {128u, 256u}) {
    SCOPED_TRACE(side);
    j2khostile::DataTiles tile;
    tile.width = tile.tileWidth = tile.height = tile.tileHeight = side;
    tile.components = 16384;
    tile.colourTransform = tile.irreversible = true;
    const Bytes cs = tile.codestream(true);
    PeakHeap heap;
    Opened o = openInput({"irreversible", "", false, cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    EXPECT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_ERR_J2K_TOO_COSTLY);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{160} << 20);
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Three tiles of 1024 x 1024 in 4 x 4 code-blocks in a row, the middle one
// damaged: a decode of it costs the decoder its 2^16 code-blocks set up
// before it fails. The view's read fails, and so does every later read that
// needs the damaged tile (a viewer's tiles over it, panned over twice),
// without its being decoded again; the tiles beside it read as in the
// undamaged codestream. Before, each viewer's tile decoded it again. (Over
// JPIP such a packet is one that has not all arrived: the tile reads
// without it.)
TEST(J2KHostile, DamagedTileOfWholeCostFailsWithoutBeingDecodedAgain) {
  j2khostile::DataTiles tiles;
  tiles.width = 3 * 1024, tiles.height = tiles.tileWidth = tiles.tileHeight = 1024;
  tiles.blockExponent = 2;
  const Bytes good = tiles.codestream(true);
  tiles.damagedTile = 1;
  const Bytes damaged = tiles.codestream(true);
  Opened o = openInput({"three", "", false, damaged}), g = openInput({"three", "", false, good});
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  auto expected = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  ASSERT_EQ(expected->initialize(nullptr, g.source.get(), 0, true, -1.0, nullptr), VX_OK);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer all(pixel, 3 * 1024, 1024);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 3 * 1024, 1024, 1.0), all), VX_ERR_J2K_FATAL);
  const uint64_t afterView = reader->getDecodeCount();
  EXPECT_GE(afterView, 1u);
  for (int pass = 0; pass < 2; ++pass)
    for (int y = 0; y < 1024; y += 256)
      for (int x = 1024; x < 2048; x += 256) {
        VXISceneBuffer tile(pixel, 256, 256);
        EXPECT_EQ(reader->read(VXIScene(x, y, 256, 256, 1.0), tile), VX_ERR_J2K_FATAL) << x << "," << y;
      }
  // At most once more, alone: the view's decode of the three did not tell
  // which one failed.
  EXPECT_LE(reader->getDecodeCount(), afterView + 1);
  for (const int x : {512, 768, 2048, 2816}) {
    SCOPED_TRACE(x);
    VXISceneBuffer got(pixel, 256, 256), want(pixel, 256, 256);
    ASSERT_EQ(reader->read(VXIScene(x, 256, 256, 256, 1.0), got), VX_OK);
    ASSERT_EQ(expected->read(VXIScene(x, 256, 256, 256, 1.0), want), VX_OK);
    EXPECT_EQ(std::memcmp(got.getBandData(0), want.getBandData(0), size_t(got.getRowBytes(0)) * 256), 0);
  }
}

// A 256 x 256 tile of 1,024 components with the colour transform over the
// first three: a view of one band hands the decoder that band and, for one
// of the three, the other two the transform joins, never the rest. Of
// 16,384 such components (65 KB), a view of every band is 2^30 samples,
// which no band of rows fits beside the components' set-up: the open
// refuses it, setting up nothing for their samples.
TEST(J2KHostile, ViewOfOneBandOfManyDecodesWhatItJoins) {
  j2khostile::DataTiles colour;
  colour.width = colour.height = colour.tileWidth = colour.tileHeight = 256;
  colour.colourTransform = true;
  colour.components = 16384;
  for (const bool jpt : {false, true}) {
    const Bytes cs = colour.codestream(!jpt);
    PeakHeap heap;
    Opened o = openInput({"colour-components", "", jpt, jpt ? j2khostile::jptReply(cs) : cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    EXPECT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_ERR_J2K_TOO_COSTLY);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{160} << 20);
    }
  }
  colour.components = 1024;
  struct Case {
    bool jpt;
    uint16_t band;
    uint64_t components;
  };
  const Case cases[] = {{false, 0, 3}, {false, 5, 1}, {true, 2, 3}, {true, 1023, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.jpt ? "cut, as a JPT reply" : "whole") + " band " + std::to_string(c.band));
    {
      const Bytes cs = colour.codestream(!c.jpt);
      PeakHeap heap;
      Opened o = openInput({"colour-components", "", c.jpt, c.jpt ? j2khostile::jptReply(cs) : cs});
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
      ASSERT_EQ(reader->getPixelProps()->getNumBands(), 1024);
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
        // samples (2^26 of them, 256 MB as the decoder holds them).
        EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);
      }
    }
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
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
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

VXStatus surveyOf(const Bytes& cs, J2KSurvey& survey) {
  auto read = [&](uint64_t at, uint8_t* out, size_t n) {
    if (at > cs.size() || cs.size() - at < n) return false;
    std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
    return true;
  };
  return J2KSurvey::survey(read, cs.size(), survey);
}

// Ceilings that bytes do not raise, each counted where its cost is paid.
TEST(J2KHostile, CeilingsHoldWhereTheirCostIsPaid) {
  using j2khostile::DataTiles;
  // One tile just under the code-block ceiling is within the rule; 16 of
  // them are past it, whole or cut: the work of a view is charged once for
  // the whole image, not afresh for each tile.
  DataTiles one;
  one.width = one.tileWidth = 4096, one.height = one.tileHeight = 3968;
  one.blockExponent = 2, one.levels = 2;
  J2KSurvey survey;
  ASSERT_EQ(surveyOf(one.codestream(true), survey), VX_OK);
  EXPECT_TRUE(survey.within()) << survey.work << " of " << survey.budget;
  EXPECT_LE(survey.tiles[0].blocks, J2KLimits::kMaxTileBlocks);
  DataTiles sixteen = one;
  sixteen.width = 4 * 4096, sixteen.height = 4 * 3968;
  const Bytes sixteenTiles = sixteen.codestream(true);
  EXPECT_EQ(surveyOf(sixteenTiles, survey), VX_ERR_J2K_TOO_COSTLY);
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

// A completion that cannot be made says what it found, and where: the
// words a person is told in place of the status's meaning.
TEST(J2KHostile, RefusedCompletionSaysWhatItFound) {
  using j2k::be16, j2k::be32, j2k::putBe32;
  j2khostile::DataTiles base;
  base.width = base.height = base.tileWidth = base.tileHeight = 64;
  base.blockExponent = 4, base.levels = 1;
  const Bytes cut = base.codestream(false);
  size_t sot = 2;
  while (be16(&cut[sot]) != 0xFF90) sot += 2 + be16(&cut[sot + 2]);
  // A POC of one change, whose data take 7 bytes with a byte a component.
  const Bytes poc = {0xFF, 0x5F, 0x00, 0x09, 0, 0, 0x00, 0x01, 2, 1, 0};
  auto inserted = [&](size_t at, const Bytes& segment) {
    Bytes out = cut;
    out.insert(out.begin() + long(at), segment.begin(), segment.end());
    if (at > sot) putBe32(&out[sot + 6], uint32_t(be32(&out[sot + 6]) + segment.size()));
    return out;
  };
  Bytes noCod = cut;
  for (size_t at = 2; at < sot; at += 2 + be16(&noCod[at + 2]))
    if (be16(&noCod[at]) == 0xFF52) {
      noCod.erase(noCod.begin() + long(at), noCod.begin() + long(at + 2 + be16(&noCod[at + 2])));
      break;
    }
  j2khostile::DataTiles late = base;
  late.lateBlockExponent = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t bound;
    VXStatus status;
    const char* words;
  };
  const Case cases[] = {
      {"a POC in the main header", inserted(sot, poc), J2KLimits::kMemoryBound, VX_ERR_J2K_LAYOUT,
       "its main header holds a POC segment: progression changes are not rebuilt"},
      {"a POC in a tile-part", inserted(sot + 12, poc), J2KLimits::kMemoryBound, VX_ERR_J2K_LAYOUT,
       "tile-part 0 of tile 0 holds a POC segment"},
      {"a COD in a later tile-part", late.codestream(false), J2KLimits::kMemoryBound, VX_ERR_J2K_LAYOUT,
       "tile-part 1 of tile 0 holds a COD segment"},
      {"a main header without COD", noCod, J2KLimits::kMemoryBound, VX_ERR_J2K_FATAL,
       "its main header cannot be read"},
      {"past the memory bound", cut, 256, VX_ERR_J2K_FATAL,
       "more than the reader's memory bound of 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& cs = c.bytes;
    auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
      return true;
    };
    J2KMainHeader header;
    ASSERT_TRUE(J2KMainHeader::read(read, header));
    Bytes out;
    std::string words;
    EXPECT_EQ(J2KCompleter::completeCut(header, read, cs.size(), out, nullptr, nullptr, nullptr, c.bound,
                                        nullptr, nullptr, &words),
              c.status);
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
  }

  // Through the reader: the open's refusal, and the words of the reads
  // that fail where the completion found its damage after the open.
  // A tile-part COD of its length, of a progression order that is none.
  const Bytes badOrder = {0xFF, 0x52, 0x00, 0x0C, 0, 7, 0x00, 0x01, 0, 1, 2, 2, 0, 1};
  struct Read {
    j2khostile::Input input;
    VXStatus opened, read;
    const char* words;
  };
  const Read reads[] = {
      {{"a POC in a tile-part", "", false, inserted(sot + 12, poc)},
       VX_ERR_J2K_LAYOUT,
       VX_OK,
       "tile-part 0 of tile 0 holds a POC segment"},
      {inputNamed("jpt-late-cod-cut"), VX_ERR_J2K_LAYOUT, VX_OK, "tile-part 1 of tile 0 holds a COD segment"},
      {{"a tile-part COD of no progression order", "", false, inserted(sot + 12, badOrder)},
       VX_OK,
       VX_ERR_J2K_FATAL,
       "tile 0 of the codestream is damaged: the coding style or quantisation of its first tile-part's "
       "header "
       "cannot be read"},
  };
  for (const Read& c : reads) {
    SCOPED_TRACE(c.input.name);
    Opened o = openInput(c.input);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), c.opened);
    if (c.opened != VX_OK) {
      const J2KOpenFigures* figures = o.source->getOpenFigures(0);
      ASSERT_NE(figures, nullptr);
      EXPECT_NE(describeRefusal(*figures).find(c.words), std::string::npos) << describeRefusal(*figures);
      continue;
    }
    VXISceneBuffer all(*reader->getPixelProps(), 64, 64);
    EXPECT_EQ(reader->read(VXIScene(0, 0, 64, 64, 1.0), all), c.read);
    EXPECT_NE(reader->getFailureWords().find(c.words), std::string::npos) << reader->getFailureWords();
  }
}

// Code-blocks of tiles of 2^16 or fewer cost the decoder a quarter of what
// those of larger tiles do (they stay in the processor's caches), and the
// rule charges them so: a few bytes that declare many such tiles buy four
// times as many code-blocks as one large tile, and no more time. 56 tiles
// of 1024 x 960 in 4 x 4 (3.4 million code-blocks, 1,370 bytes) open, as
// do 64 (1,554 bytes: opj_decompress 1.8-1.9 s and 280 MB, a whole view
// 1.8 s and 316 MB); 72 of them (4.4 million) are past the rule, whole
// or cut. Before, each block was charged as one of a tile of a million,
// and the 56 tiles were refused too.
TEST(J2KHostile, TilesOfFewCodeBlocksBuyNoMoreThanTheRule) {
  j2khostile::DataTiles tiles;
  tiles.width = 8192, tiles.tileWidth = 1024, tiles.tileHeight = 960;
  tiles.blockExponent = 2, tiles.levels = 5;
  for (const uint32_t rows : {7u, 9u}) {
    SCOPED_TRACE(rows);
    tiles.height = rows * tiles.tileHeight;
    const Bytes cs = tiles.codestream(true);
    J2KSurvey survey;
    const VXStatus st = surveyOf(cs, survey);
    ASSERT_TRUE(st == VX_OK || st == VX_ERR_J2K_TOO_COSTLY) << st;
    EXPECT_LE(survey.tiles[0].blocks, J2KSurvey::kCachedBlocks);
    EXPECT_EQ(st == VX_OK && survey.within(), rows == 7) << survey.work << " of " << survey.budget;
    Bytes completed;
    const Bytes cut = tiles.codestream(false);
    EXPECT_EQ(J2KCompleter::completeCut(cut.data(), cut.size(), completed),
              rows == 7 ? VX_OK : VX_ERR_J2K_TOO_COSTLY);
    Opened o = openInput({"rows", "", false, cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    EXPECT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr),
              rows == 7 ? VX_OK : VX_ERR_J2K_TOO_COSTLY);
  }
}

// Telling tiles without data is the survey's own work, charged before it
// is done, and what it holds is what the bytes pay for. A tile without a
// body holds none of its packets and nothing else of it is looked at: in a
// whole codestream it is damaged, and fails its reads without being
// decoded. Of a body of a few empty packets only the precincts whose
// packets it may hold are found; its bytes end where a packet ends, and
// the packets past them of its 2^22 are empty, as the decoder takes them:
// a tile without data. Before, the survey sorted the 2^22 precincts of
// every such tile (0.5 s and 300 MB each: the 964 bytes of 8 x 8 of them
// held the open for half a minute, 57 KB of them for minutes).
TEST(J2KHostile, SurveyOfTilesWithoutDataIsWhatTheirBytesPayFor) {
  struct Case {
    uint32_t across, down;
    size_t packets;
    uint8_t progression;
  };
  const Case cases[] = {
      {8, 8, 0, 0}, {64, 64, 0, 3}, {2, 2, 1, 0}, {2, 2, 1, 2}, {64, 60, 1, 3}, {2, 2, 1, 4}, {2, 2, 40, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.across << " x " << c.down << " tiles of " << c.packets
                                    << " packets, progression " << int(c.progression));
    const Bytes cs = j2khostile::emptyBodyTiles(c.across, c.down, c.packets, c.progression);
    PeakHeap heap;
    J2KSurvey survey;
    ASSERT_EQ(surveyOf(cs, survey), VX_OK);
    EXPECT_EQ(
        std::count_if(survey.tiles.begin(), survey.tiles.end(), [](const auto& t) { return t.damaged; }),
        c.packets == 0 ? long(c.across * c.down) : 0);
    EXPECT_EQ(survey.knownTiles, c.packets == 0 ? 0u : c.across * c.down);
    EXPECT_EQ(survey.work, 0u);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{16} << 20);
    }
  }
  // The 964 bytes open, and a corner of the smallest view fails without a
  // decode, in little memory.
  const Bytes cs = j2khostile::emptyBodyTiles(8, 8, 0, 0);
  ASSERT_EQ(cs.size(), 964u);
  PeakHeap heap;
  auto stream = memStream(cs);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  ASSERT_EQ(source.openCodestream(0), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  VXISceneBuffer view(*reader->getPixelProps(), 64, 64);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 64, 64, reader->getMinMagnification()), view), VX_ERR_J2K_FATAL);
  EXPECT_EQ(reader->getDecodeCount(), 0u);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
  EXPECT_LT(heap.peakBytes(), uint64_t{16} << 20);
}

// The decoder's packet iterator walks every place of a tile at the
// smallest precinct step times the components and resolutions in the
// position-driven progressions, and again for each progression change: a
// 512 x 512 tile of 250 components, one of them in precincts of 1 x 1, is
// within the rule in PCRL (2^18 x 250 steps) and past it with a POC of 31
// changes that each walk the whole tile again, in PCRL or RPCL; in CPRL
// each component is walked at its own step, and in LRCP the walk is the
// packets, so the same changes stay within it. Refused at open, before
// the decoder reads a header.
TEST(J2KHostile, PacketIteratorIsCountedForEachProgressionChange) {
  J2KSurvey pcrlSurvey;
  struct Case {
    int progression;
    uint32_t changes;
    VXStatus expected;
  };
  const Case cases[] = {
      {3, 0, VX_OK},  {3, 31, VX_ERR_J2K_TOO_COSTLY}, {2, 31, VX_ERR_J2K_TOO_COSTLY}, {4, 31, VX_OK},
      {0, 31, VX_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "progression " << c.progression << ", " << c.changes << " changes");
    const Bytes cs = j2khostile::iteratorTile(c.progression, 250, c.changes, true);
    J2KSurvey survey;
    EXPECT_EQ(surveyOf(cs, survey), c.expected);
    if (c.expected == VX_OK) {
      EXPECT_TRUE(survey.within()) << survey.work << " of " << survey.budget;
    }
    PeakHeap heap;
    auto stream = memStream(cs);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    EXPECT_EQ(source.openCodestream(0), c.expected);
    if (PeakHeap::available() && c.expected != VX_OK) {
      EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);
    }
  }
  // The tile of 8,000 components: past the rule in PCRL and RPCL, within
  // it in LRCP, where the reader's open refuses it all the same: a view of
  // every band is 2^31 samples, in bands of a few rows each setting the
  // tile up again. Of 250 components, a view of one band decodes the tile
  // once.
  for (const int progression : {2, 3})
    EXPECT_EQ(surveyOf(j2khostile::iteratorTile(progression, 8000, 0, true), pcrlSurvey),
              VX_ERR_J2K_TOO_COSTLY);
  for (const uint32_t components : {8000u, 250u}) {
    SCOPED_TRACE(components);
    const Bytes cs = j2khostile::iteratorTile(0, components, 0, true);
    auto stream = memStream(cs);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    ASSERT_EQ(source.openCodestream(0), VX_OK);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    const VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
    ASSERT_EQ(st, components == 8000 ? VX_ERR_J2K_TOO_COSTLY : VX_OK);
    if (st != VX_OK) continue;
    const uint16_t band0 = 0;
    const VXIPixel gray(*reader->getPixelProps(), &band0, 1);
    VXISceneBuffer view(gray, int(reader->getWidth()), int(reader->getHeight()));
    EXPECT_EQ(reader->read(VXIScene(0, 0, int(reader->getWidth()), int(reader->getHeight()), 1.0), view),
              VX_OK);
    EXPECT_EQ(reader->getDecodeCount(), 1u);
    EXPECT_LE(reader->getPeakBytes(), JPCReader::kKeepBytes);
  }
  // The same tile in PCRL without changes costs the walk of its places
  // times its components, which LRCP does not.
  J2KSurvey pcrl, lrcp;
  ASSERT_EQ(surveyOf(j2khostile::iteratorTile(3, 250, 0, true), pcrl), VX_OK);
  ASSERT_EQ(surveyOf(j2khostile::iteratorTile(0, 250, 0, true), lrcp), VX_OK);
  EXPECT_GE(pcrl.work - lrcp.work, (uint64_t{512} * 512 * 249) / J2KSurvey::kStepsPerWork);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// A memory stream that counts the reads made of it.
class CountingStream : public VXIODynamicMemStream {
 public:
  uint32_t read(void* buffer, uint32_t count) override {
    ++reads;
    return VXIODynamicMemStream::read(buffer, count);
  }
  uint64_t reads = 0;
};

// The reader walks a codestream's tile-parts as the decoder does, in one
// pass over bytes read in large pieces: opening 64 tiles of 64 tile-parts
// each (4,096 tile-parts, every tile with data), and a whole view of it,
// read the stream far fewer times than there are tile-parts. Before, each
// tile-part cost a seek and a read for its SOT, its markers and its
// packets, at the open (twice) and in every decode (25 us each: 18 s for
// the 4,096 tiles of 255 tile-parts). The view equals opj_decompress.
TEST(J2KHostile, TilePartsAreReadInFewPieces) {
  constexpr uint32_t kTilesAcross = 8, kParts = 64;
  constexpr uint64_t kTileParts = kTilesAcross * kTilesAcross * kParts;
  const Bytes cs = j2khostile::manyTileParts(kTilesAcross, kParts);
  CountingStream stream;
  ASSERT_EQ(stream.initWithGrowth(uint32_t(cs.size() + 16), 2.0f), VX_OK);
  ASSERT_EQ(stream.open(), VX_OK);
  ASSERT_EQ(stream.write(cs.data(), uint32_t(cs.size())), cs.size());
  ASSERT_EQ(stream.seek(0, VX_SEEK_BEGIN), VX_OK);
  stream.reads = 0;
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(&stream, nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  const uint64_t atOpen = stream.reads;
  EXPECT_LT(atOpen, kTileParts / 16);
  VXISceneBuffer view(*reader->getPixelProps(), int(reader->getWidth()), int(reader->getHeight()));
  ASSERT_EQ(reader->read(VXIScene(0, 0, int(reader->getWidth()), int(reader->getHeight()), 1.0), view),
            VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 1u);
  EXPECT_LT(stream.reads - atOpen, kTileParts / 16);

  if (!j2ktools::available()) GTEST_SKIP() << "opj_decompress not installed";
  const std::string file = scratchDir() + "/tile-parts.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, cs));
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, reader->getWidth(), reader->getHeight(), expected));
  EXPECT_EQ(planarBytes(view, 8), expected);
}

// The iterator and tile-part shapes are what they claim, checked by the
// OpenJPEG tools on versions of few components and a 64 x 64 tile that
// decode quickly: opj_dump
// reads the components, progression and precincts, and opj_decompress
// decodes them as the reader does (a POC of 31 changes included).
TEST(J2KHostile, IteratorShapesDecodeLikeOpjDecompress) {
  if (!j2ktools::available() || !haveProgram("opj_dump")) GTEST_SKIP() << "OpenJPEG tools not installed";
  struct Shape {
    const char* name;
    Bytes bytes;
    std::vector<const char*> claims;
  };
  const Shape shapes[] = {
      {"pcrl-poc31",
       j2khostile::iteratorTile(3, 4, 31, true, 64),
       {"numcomps=4", "prg=0x3", "preccintsize (w,h)=(0,0)", "preccintsize (w,h)=(15,15)"}},
      {"rpcl",
       j2khostile::iteratorTile(2, 4, 0, true, 64),
       {"numcomps=4", "prg=0x2", "preccintsize (w,h)=(0,0)"}},
      {"lrcp",
       j2khostile::iteratorTile(0, 4, 0, true, 64),
       {"numcomps=4", "prg=0\n", "preccintsize (w,h)=(0,0)"}},
      {"tile-parts", j2khostile::manyTileParts(4, 64), {"numcomps=1", "tw=4, th=4", "numlayers=64"}},
      {"pcrl-8000", j2khostile::iteratorTile(3, 8000, 0, true), {"numcomps=8000", "prg=0x3"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string file = scratchDir() + "/iterator-" + shape.name + ".j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, shape.bytes));
    std::string dump;
    ASSERT_EQ(runCommand("opj_dump -i '" + file + "' 2>&1", &dump), 0) << dump;
    for (const char* claim : shape.claims) EXPECT_NE(dump.find(claim), std::string::npos) << claim;
    if (std::string(shape.name) == "pcrl-8000") continue;  // its decode is the cost
    auto stream = memStream(shape.bytes);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
    VXISceneBuffer image(*reader->getPixelProps(), int(reader->getWidth()), int(reader->getHeight()));
    ASSERT_EQ(reader->read(VXIScene(0, 0, int(reader->getWidth()), int(reader->getHeight()), 1.0), image),
              VX_OK);
    Bytes expected;
    ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, reader->getWidth(), reader->getHeight(), expected));
    EXPECT_EQ(planarBytes(image, 8), expected);
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Coding passes are charged beyond what the bytes pay: the decoder runs
// every pass a header gives a code-block over every sample of the block,
// however few bytes the block holds. An 8192 x 8192 tile of 64 x 64
// code-blocks that each hold 88 passes (30 bit-planes) in five bytes a
// packet (82 KB; opj_decompress 24 s of processor time), and 256 such
// tiles of 1024 x 1024 (331 KB, 89 s), are refused at open, from a file
// and from a JPT reply, whole or cut; before, they opened, and a whole
// view took 25 and 88 s of processor time. The same blocks in one 512 x
// 512 tile (64 of them, within the rule), and the large tile with one
// pass a block, open and decode as opj_decompress decodes them. At the
// rule's edge, the large tile of 44 passes a block (82 KB; the work it
// charges 98% of what its bytes allow) opens and decodes, and of 46 is
// refused (it would open were a byte to pay some 9,400 units of passes):
// what a byte pays is pinned between those (two thirds of it refuses the
// first, one and a half times admits the second).
TEST(J2KHostile, CodingPassesAreChargedBeyondWhatTheBytesPay) {
  struct Case {
    uint32_t side, tile, passes;
    bool refused;
  };
  const Case cases[] = {{8192, 8192, 88, true}, {16384, 1024, 88, true}, {512, 512, 88, false},
                        {8192, 8192, 1, false}, {8192, 8192, 44, false}, {8192, 8192, 46, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " x " << c.side << " in tiles of " << c.tile << ", "
                                    << c.passes << " passes a block");
    const Bytes cs = j2khostile::manyPassTiles(c.side, c.side, c.tile, c.passes);
    if (c.side == 8192 && c.passes == 88) {
      EXPECT_EQ(cs.size(), 82002u);
    }
    if (c.tile == 1024) {
      EXPECT_EQ(cs.size(), 331332u);
    }
    J2KSurvey survey;
    EXPECT_EQ(surveyOf(cs, survey), c.refused ? VX_ERR_J2K_TOO_COSTLY : VX_OK);
    Bytes completed;
    const Bytes cut(cs.begin(), cs.end() - 2 - 100);
    EXPECT_EQ(J2KCompleter::completeCut(cut.data(), cut.size(), completed),
              c.refused ? VX_ERR_J2K_TOO_COSTLY : VX_OK);
    for (const bool jpt : {false, true}) {
      SCOPED_TRACE(jpt ? "JPT" : "file");
      PeakHeap heap;
      Opened o = openInput({"passes", "", jpt, jpt ? j2khostile::jptReply(cs) : cs});
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      EXPECT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr),
                c.refused ? VX_ERR_J2K_TOO_COSTLY : VX_OK);
      if (PeakHeap::available() && c.refused) {
        EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);
      }
    }
    if (c.refused || !j2ktools::available()) continue;
    // opj_decompress reads the blocks as the builder meant them.
    const std::string file = scratchDir() + "/passes.j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, cs));
    Opened o = openInput({"passes", "", false, cs});
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
    const uint32_t side = std::min(c.side, 512u);
    VXISceneBuffer got(*reader->getPixelProps(), int(side), int(side));
    ASSERT_EQ(reader->read(VXIScene(0, 0, int(side), int(side), 1.0), got), VX_OK);
    Bytes expected;
    ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, side, side, expected));
    EXPECT_TRUE(planarBytes(got, 8) == expected);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// One 2048 x 2048 tile of four components without levels, in PCRL with
// 65,535 layers and 4 x 4 code-blocks (2^18 a component, one precinct
// each), `padding` bytes of comments in the main header, and a body of
// `headers` one-byte headers (0x80) of component 0's precinct, which each
// walk its code-blocks and include none: the tile holds no data.
Bytes placedPrecinctsBomb(size_t headers, size_t padding) {
  auto put16 = [](Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto put32 = [&](Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  constexpr uint16_t kComponents = 4;
  Bytes cs = {0xFF, 0x4F, 0xFF, 0x51};
  put16(cs, 38 + 3 * kComponents);
  put16(cs, 0);
  for (uint32_t v : {2048u, 2048u, 0u, 0u, 2048u, 2048u, 0u, 0u}) put32(cs, v);
  put16(cs, kComponents);
  for (uint16_t c = 0; c < kComponents; ++c) cs.insert(cs.end(), {0x07, 0x01, 0x01});
  cs.insert(cs.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  cs.insert(cs.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x48});
  if (padding > 0) {
    cs.insert(cs.end(), {0xFF, 0x64});
    put16(cs, uint32_t(padding - 2));
    put16(cs, 1);
    cs.insert(cs.end(), padding - 6, 0);
  }
  cs.insert(cs.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00});
  put32(cs, uint32_t(12 + 2 + headers));
  cs.insert(cs.end(), {0x00, 0x01, 0xFF, 0x93});
  cs.insert(cs.end(), headers, 0x80);
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

// Telling a tile without data finds the precincts whose packets its body
// may hold, and in the position-driven orders the first of each
// resolution of each component, each charged before it is found. Beside
// headers that walk 2^18 code-blocks each, the survey charges the bomb's
// tile kResolutionWalkWork for each of its 4 resolutions (one a
// component) before it walks them, 4 for its precinct list (one a
// resolution) and kPrecinctPlaceWork for each of the 8 precincts it
// places (its 4, and the first of each of the 4 resolutions): with just
// the comments that pay for them all the tile is taken (and found to hold
// no data), with one byte fewer it is refused.
TEST(J2KHostile, PlacingPrecinctsIsChargedBeforeTheyAreFound) {
  constexpr size_t kHeaders = 257;
  const uint64_t charged = kHeaders * j2khostile::kBombBlocks + 4 * J2KSurvey::kResolutionWalkWork + 4 +
                           8 * J2KSurvey::kPrecinctPlaceWork;
  size_t padding = 6;
  while (J2KSurvey::workBudget(placedPrecinctsBomb(kHeaders, padding).size()) < charged) ++padding;
  J2KSurvey survey;
  ASSERT_EQ(surveyOf(placedPrecinctsBomb(kHeaders, padding), survey), VX_OK);
  EXPECT_EQ(survey.knownTiles, 1u);
  EXPECT_EQ(surveyOf(placedPrecinctsBomb(kHeaders, padding - 1), survey), VX_ERR_J2K_TOO_COSTLY);
}

// The survey looks at every resolution of every component of each tile
// with a body, however few its bytes: 64 tiles of 16,384 components of 16
// resolutions, one byte of an empty packet each (50 KB), are 16.8 million
// of them. Each tile's are charged before they are looked at, so that the
// file is refused once the tiles walked have cost what its bytes pay;
// before, it opened after every one of them had been walked in LRCP (3 s),
// and in PCRL was refused after 51 tiles (27 s).
TEST(J2KHostile, SurveyPaysForTheResolutionsItWalks) {
  constexpr uint16_t kComponents = 16384;
  constexpr uint8_t kLevels = 15;
  constexpr uint64_t kResolutionsATile = uint64_t{kComponents} * (kLevels + 1);
  for (const uint8_t progression : {uint8_t{0}, uint8_t{3}}) {
    SCOPED_TRACE(testing::Message() << "progression " << int(progression));
    const Bytes cs = j2khostile::emptyTilesOfManyComponents(8, 8, kComponents, kLevels, progression);
    J2KSurvey survey;
    EXPECT_EQ(surveyOf(cs, survey), VX_ERR_J2K_TOO_COSTLY);
    // The tiles told (to hold too few packets) before the refusal, each
    // walked whole.
    const auto told = uint64_t(
        std::count_if(survey.tiles.begin(), survey.tiles.end(), [](const auto& t) { return t.damaged; }));
    EXPECT_LE((survey.knownTiles + told) * kResolutionsATile * J2KSurvey::kResolutionWalkWork,
              J2KSurvey::workBudget(cs.size()));
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Two rows of three tiles of 256 columns in 4 x 4 code-blocks without
// levels, every tile holding data (code-block (0, 0) of one pass) and
// otherwise empty packets: tiles of 256 rows in topLayers layers, then
// tiles of 8 rows whose own coding style gives them bottomLayers layers;
// the last tile, when damaged, has a region of interest (RGN) in its header
// that shifts its samples past the 30 bit-planes the decoder holds, which
// refuses its code-block of data (its packets are whole: only a decode
// finds it).
Bytes twoRowsOfTiles(uint16_t topLayers, uint16_t bottomLayers, bool damaged) {
  auto put16 = [](Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto put32 = [&](Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  };
  Bytes cs = {0xFF, 0x4F, 0xFF, 0x51};
  put16(cs, 41);
  put16(cs, 0);
  for (uint32_t v : {768u, 264u, 0u, 0u, 256u, 256u, 0u, 0u}) put32(cs, v);
  put16(cs, 1);
  cs.insert(cs.end(), {0x07, 0x01, 0x01});
  auto cod = [&](Bytes& b, uint16_t layers) {
    b.insert(b.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00});
    put16(b, layers);
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  };
  cod(cs, topLayers);
  cs.insert(cs.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x48});
  for (uint32_t t = 0; t < 6; ++t) {
    const bool bottom = t >= 3;
    Bytes header;
    if (bottom) cod(header, bottomLayers);
    if (damaged && t == 5) header.insert(header.end(), {0xFF, 0x5E, 0x00, 0x05, 0x00, 0x00, 31});
    Bytes body = j2khostile::dataTilesFirstPacket(256, bottom ? 8 : 256, 2);
    body.insert(body.end(), size_t(bottom ? bottomLayers : topLayers) - 1, 0x00);
    cs.insert(cs.end(), {0xFF, 0x90, 0x00, 0x0A});
    put16(cs, t);
    put32(cs, uint32_t(12 + header.size() + 2 + body.size()));
    cs.insert(cs.end(), {0x00, 0x01});
    cs.insert(cs.end(), header.begin(), header.end());
    cs.insert(cs.end(), {0xFF, 0x93});
    cs.insert(cs.end(), body.begin(), body.end());
  }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

// A read that meets a damaged tile of whole-tile cost decoded with others
// fails with the decoder's status, and the good tiles of that decode,
// decoded one at a time, serve later reads: what the failed decode was
// charged to the read's work is given back before they are charged again.
// Two rows of tiles (twoRowsOfTiles, 4,184 and 46,000 layers), the last
// tile damaged: under a bound that holds the bottom row's three tiles in
// one decode but not a top tile whole, a view decodes the top row in five
// bands of each tile, within four times the rule (the view's share),
// then the bottom row together; charged twice, that row's first tile alone
// would pass the view's share, and the read be refused (50907) before
// the damaged tile is found.
TEST(J2KHostile, FailedDecodeOfSeveralTilesGivesBackItsWorkBeforeTheyAreRedone) {
  const Bytes damaged = twoRowsOfTiles(4184, 46000, true), good = twoRowsOfTiles(4184, 46000, false);
  J2KSurvey survey;
  ASSERT_EQ(surveyOf(damaged, survey), VX_OK);
  ASSERT_TRUE(survey.within());
  const uint64_t top = survey.tiles[0].work + survey.tiles[1].work + survey.tiles[2].work;
  const uint64_t bottom = survey.tiles[3].work + survey.tiles[4].work + survey.tiles[5].work;
  const uint64_t share = 4 * survey.budget;
  // Five bands of the top row and the bottom row once are within the
  // view's share; with the bottom row's first tile charged again, not.
  ASSERT_LE(5 * top + bottom, share);
  ASSERT_GT(5 * top + bottom + survey.tiles[3].work, share);
  Opened o = openInput({"two rows", "", false, damaged}), g = openInput({"two rows", "", false, good});
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  auto expected = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  ASSERT_EQ(expected->initialize(nullptr, g.source.get(), 0, true, -1.0, nullptr), VX_OK);
  // The bound at which each top tile goes in five bands, the others whole.
  uint64_t bound = uint64_t{1700} << 10, decodes = 0, work = 0;
  for (; bound < uint64_t{3} << 20; bound += 1024) {
    reader->setMemoryBound(bound);
    if (reader->planWholeView(decodes, work) && decodes == 3 * 5 + 3) break;
  }
  ASSERT_EQ(decodes, 3u * 5 + 3);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer all(pixel, 768, 264);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 768, 264, 1.0), all), VX_ERR_J2K_FATAL);
  // Fifteen bands, the bottom row together, then its tiles one at a time.
  EXPECT_EQ(reader->getDecodeCount(), 3u * 5 + 1 + 3);
  const uint64_t afterView = reader->getDecodeCount();
  for (const int x : {0, 256}) {
    SCOPED_TRACE(x);
    VXISceneBuffer got(pixel, 256, 8), want(pixel, 256, 8);
    ASSERT_EQ(reader->read(VXIScene(x, 256, 256, 8, 1.0), got), VX_OK);
    ASSERT_EQ(expected->read(VXIScene(x, 256, 256, 8, 1.0), want), VX_OK);
    EXPECT_EQ(std::memcmp(got.getBandData(0), want.getBandData(0), size_t(got.getRowBytes(0)) * 8), 0);
  }
  EXPECT_EQ(reader->getDecodeCount(), afterView);
}

}  // namespace
}  // namespace vxtest
