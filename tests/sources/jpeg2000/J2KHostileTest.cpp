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
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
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
  // with one header more (before the tile's lowest resolution was counted
  // four times, the rule let through more than three times as many).
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole" : "cut");
    const j2khostile::LayersBomb edge = j2khostile::layersBombAtTheRule(whole);
    EXPECT_EQ(edge.packets.size(), 116u);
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

// The whole first view of every hostile input ends within seconds, each
// with a picture or the work rule's refusal: the image read as vx-scene
// reads it at 1/100 (1/250 for the large tile grids), from a file and from
// a JPT reply. Before the rule counted what the decoder does and a view
// read each tile once, the layers bombs took 2 to 17 s for each of the 21
// strips of such a read and the 1,024 empty tiles 44 s; the 16,384 took
// minutes.
TEST(J2KHostile, FirstViewEndsWithinSeconds) {
  using Clock = std::chrono::steady_clock;
  // A release build takes under 2 s for each (the 16,384 tiles and the
  // bombs at the rule's edge the longest); under AddressSanitizer, whose
  // allocator the decoder's many small blocks for each tile pay, the 16,384
  // tiles take up to 7.5 s on an idle machine. The bound leaves room for a
  // machine busy with other tests and still fails the minutes of before.
  constexpr double kLimitSeconds = 20.0;
  for (const auto& input : j2khostile::inputs(true)) {
    SCOPED_TRACE(input.name);
    const auto start = Clock::now();
    std::unique_ptr<VXIODynamicMemStream> stream;
    std::unique_ptr<Jpeg2000ReaderSource> source;
    if (input.jpt) {
      auto jpip = std::make_unique<Jpeg2000ReaderJPIPSource>();
      ASSERT_EQ(jpip->openWithoutNetwork(), VX_OK);
      jpip->getClient().startReply(false, 1);
      ASSERT_TRUE(jpip->getClient().absorbReply(input.bytes.data(), input.bytes.size()));
      source = std::move(jpip);
    } else {
      stream = memStream(input.bytes);
      auto file = std::make_unique<Jpeg2000ReaderStreamSource>();
      ASSERT_EQ(file->openStream(stream.get(), nullptr), VX_OK);
      source = std::move(file);
    }
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    VXStatus st = reader->initialize(nullptr, source.get(), 0, true, -1.0, nullptr);
    if (st == VX_OK) {
      auto multi = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
      ASSERT_EQ(
          multi->initialize(reader.get(), 1.0, VXIMultiResFilter::getMinMagForSize(reader.get(), 1), 1024.0),
          VX_OK);
      const double mag = reader->getWidth() > 65536 ? 0.004 : 0.01;
      uint32_t w = 0, h = 0;
      ASSERT_EQ(multi->getDimsAtMag(mag, w, h), VX_OK);
      VXISceneBuffer view(*multi->getPixelProps(), int(w), int(h));
      st = multi->read(VXIScene(0, 0, int(w), int(h), mag), view);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool refused = input.name.find("1mb") != std::string::npos;
    EXPECT_EQ(st, refused ? VX_ERR_J2K_TOO_COSTLY : VX_OK);
    EXPECT_LT(seconds, kLimitSeconds);
  }
}

}  // namespace
}  // namespace vxtest
