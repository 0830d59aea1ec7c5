// The bound a JPIP window is held to, against real encoder output: what a
// server sends for a window (the codestream whole for the whole image; the
// precincts up to one resolution above a reduced window's) always fits it,
// and the share of it used is printed, the margin the bound leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "sources/jpeg2000/JPIPPrecincts.h"
#include "sources/jpeg2000/JPIPWindowNeeds.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KCorpus.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

namespace corpus = j2kcorpus;

constexpr int kMainHeaderClass = 6, kTileHeaderClass = 2, kTileClass = 4;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The contiguous codestream box of a JP2 file (its boxes walked here, not
// by the reader under test); the bytes themselves for a bare codestream.
Bytes codestreamOf(const Bytes& file, bool jp2) {
  if (!jp2) return file;
  size_t pos = 0;
  while (pos + 8 <= file.size()) {
    uint64_t length = be32(&file[pos]);
    size_t header = 8;
    if (length == 1 && pos + 16 <= file.size()) {
      length = uint64_t(be32(&file[pos + 8])) << 32 | be32(&file[pos + 12]);
      header = 16;
    } else if (length == 0) {
      length = file.size() - pos;
    }
    if (length < header || length > file.size() - pos) return {};
    if (std::string(file.begin() + long(pos + 4), file.begin() + long(pos + 8)) == "jp2c")
      return Bytes(file.begin() + long(pos + header), file.begin() + long(pos + length));
    pos += size_t(length);
  }
  return {};
}

void put(JPIPDataBinCache& cache, int binClass, uint64_t id, const Bytes& bytes) {
  JPIPMessage m;
  m.binClass = binClass;
  m.binId = id;
  m.last = true;
  m.length = bytes.size();
  m.body = bytes.data();
  ASSERT_EQ(cache.add(m), VX_OK);
}

struct Share {
  double most = 0;
  std::string where;
  void note(uint64_t used, uint64_t bound, const std::string& what) {
    const double share = double(used) / double(bound);
    if (share > most) most = share, where = what;
  }
};

// A whole-image window at full resolution needs every tile bin whole, over
// either stream type; the boxes of a JP2 file stay within the meta-data
// allowance.
TEST(JPIPWindowNeeds, RealEncoderOutputFitsItsWholeImageWindow) {
  if (!j2ktools::available() || !haveProgram("gdal_translate")) GTEST_SKIP() << "encoders missing";
  const bool full = corpus::setFromEnvironment() == corpus::Set::kFull;
  const std::vector<corpus::File> files =
      corpus::makeAll(corpus::cases(full ? corpus::Set::kFull : corpus::Set::kCI), corpus::defaultDir(),
                      int(std::thread::hardware_concurrency()));
  Share share;
  for (const corpus::File& f : files) {
    ASSERT_FALSE(f.path.empty()) << "not made: " << f.description;
    SCOPED_TRACE(f.path);
    const Bytes file = j2ktools::readFile(f.path);
    const Bytes codestream = codestreamOf(file, f.parameters.jp2);
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(codestream, split));
    JPIPDataBinCache cache(uint64_t{1} << 40);
    put(cache, kMainHeaderClass, 0, split.mainHeader);
    uint64_t used = split.mainHeader.size();
    for (const auto& [tile, bytes] : split.tiles) {
      put(cache, kTileClass, tile, bytes);
      used += bytes.size();
    }
    const uint32_t w = uint32_t(f.parameters.width), h = uint32_t(f.parameters.height);
    JPIPWindowNeeds needs;
    needs.set(&split.mainHeader, true, w, h, 0, 0, w, h);
    EXPECT_EQ(needs.tilesMet(), split.tiles.size());
    for (const bool precinctStream : {false, true}) {
      const uint64_t bound = needs.bound(cache, precinctStream);
      EXPECT_LE(used, bound) << (precinctStream ? "jpp" : "jpt");
      share.note(used, bound, std::filesystem::path(f.path).filename().string());
    }
    EXPECT_LE(file.size() - codestream.size(), JPIPWindowNeeds::kMetadataAllowanceBytes);
    if (full) std::printf("%9zu bytes  %s\n", codestream.size(), f.path.c_str());
  }
  std::printf("%zu files: at most %.3f of the window bound (%s)\n", files.size(), share.most,
              share.where.c_str());
}

// Reduced windows over a JPP-stream: a server sends the precincts of the
// window's resolutions, or of one more when it rounds the frame size up;
// either fits the bound at every reduction. The shapes that need the most
// headers for their samples: small code-blocks and precincts, many layers.
TEST(JPIPWindowNeeds, PrecinctsOfAReducedWindowFitItsBound) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    int width, height, components;
    const char* options;
  };
  const Case cases[] = {
      // Precincts of 2 x 2 at the lowest resolution up to 32 x 32: 2 x 2
      // code-blocks at the lower ones.
      {"4 x 4 blocks, precincts from 2 x 2, 20 layers", 96, 80, 1,
       "-n 5 -b 4,4 -c [32,32],[16,16],[8,8] -r 200,150,100,80,60,50,40,30,25,20,16,12,10,8,6,5,4,3,2,1"},
      {"tiles of 32, 3 levels, 3 layers", 200, 150, 3, "-n 4 -t 32,32 -r 30,8,1 -c [32,32],[16,16]"},
      {"one tile, 64 x 64 blocks, one layer", 257, 129, 3, "-n 6"},
  };
  Share share;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string d = scratchDir() + "/", raw = d + "window-needs.raw", j2k = d + "window-needs.j2k";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    ASSERT_TRUE(j2ktools::writeRaw(raw, k.width, k.height, k.components, 8, false, fn));
    ASSERT_TRUE(j2ktools::compress(raw, j2k,
                                   "-F " + std::to_string(k.width) + "," + std::to_string(k.height) + "," +
                                       std::to_string(k.components) + ",8,u -PLT " + k.options));
    const Bytes codestream = j2ktools::readFile(j2k);
    PrecinctSplit split;
    ASSERT_TRUE(splitIntoPrecincts(codestream, split));
    JPIPPrecinctLayout layout;
    ASSERT_TRUE(layout.parse(split.mainHeader));
    JPIPDataBinCache cache(uint64_t{1} << 40);
    put(cache, kMainHeaderClass, 0, split.mainHeader);
    uint64_t headers = split.mainHeader.size();
    for (const auto& [tile, bytes] : split.tileHeaders) {
      put(cache, kTileHeaderClass, tile, bytes);
      headers += bytes.size();
    }
    // The bytes of each resolution's precincts.
    std::vector<uint64_t> perResolution(layout.levels() + 1, 0);
    for (uint32_t t = 0; t < layout.tiles(); ++t)
      for (uint32_t c = 0; c < layout.components(); ++c)
        for (uint32_t r = 0; r <= layout.levels(); ++r)
          for (uint64_t p = 0; p < layout.precincts(t, c, r); ++p) {
            const auto it = split.precincts.find(layout.binId(t, c, r, p));
            if (it != split.precincts.end()) perResolution[r] += it->second.size();
          }
    for (uint32_t reduce = 0; reduce <= layout.levels(); ++reduce) {
      SCOPED_TRACE("1/" + std::to_string(1 << reduce));
      // The frame as our client posts it: the image at that reduction.
      const uint32_t fw = uint32_t((k.width + (1 << reduce) - 1) >> reduce);
      const uint32_t fh = uint32_t((k.height + (1 << reduce) - 1) >> reduce);
      JPIPWindowNeeds needs;
      needs.set(&split.mainHeader, true, fw, fh, 0, 0, fw, fh);
      const uint32_t top = std::min(layout.levels(), layout.levels() - reduce + 1);
      uint64_t used = headers;
      for (uint32_t r = 0; r <= top; ++r) used += perResolution[r];
      const uint64_t bound = needs.bound(cache, true);
      EXPECT_LE(used, bound);
      share.note(used, bound, std::string(k.name) + " at 1/" + std::to_string(1 << reduce));
    }
  }
  std::printf("at most %.3f of the window bound (%s)\n", share.most, share.where.c_str());
}

}  // namespace
