// Codestreams cut short (truncated files, rate limits) are completed and
// decoded strictly: checked against opj_decompress of the whole file with
// fewer layers or fewer resolutions, and against the whole file's decode
// for what lies wholly before the cut. Packet boundaries come from the
// encoder's own PLT lengths, not from the completer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KTilePackets.h"
#include "sources/jpeg2000/J2KWindow.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "sources/jpeg2000/JPIPPrecincts.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {
namespace {

using namespace Vantrel;
using Bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where each packet of a codestream written with -PLT ends (offsets in
// codestream order), and where each tile's last tile-part ends.
struct PacketMap {
  std::vector<size_t> ends;
  std::vector<size_t> tileEnds;
};

bool mapPackets(const Bytes& cs, PacketMap& map) {
  size_t pos = 2;
  while (pos + 4 <= cs.size() && be16(&cs[pos]) != 0xFF90) pos += 2 + be16(&cs[pos + 2]);
  while (pos + 12 <= cs.size() && be16(&cs[pos]) == 0xFF90) {
    const size_t start = pos, psot = be32(&cs[pos + 6]), tile = be16(&cs[pos + 4]);
    if (psot == 0) return false;
    std::vector<size_t> lengths;
    pos += 12;
    while (be16(&cs[pos]) != 0xFF93) {
      const size_t length = be16(&cs[pos + 2]);
      if (be16(&cs[pos]) == 0xFF58) {
        size_t value = 0;
        for (size_t i = pos + 5; i < pos + 2 + length; ++i) {
          value = value << 7 | (cs[i] & 0x7F);
          if ((cs[i] & 0x80) == 0) lengths.push_back(value), value = 0;
        }
      }
      pos += 2 + length;
    }
    size_t at = pos + 2;
    for (size_t n : lengths) map.ends.push_back(at += n);
    if (at != start + psot) return false;
    if (map.tileEnds.size() <= tile) map.tileEnds.resize(tile + 1);
    map.tileEnds[tile] = start + psot;
    pos = start + psot;
  }
  return !map.ends.empty();
}

// The whole image (or its bands at a magnification) through the stream
// source and the codestream reader.
VXStatus decode(const Bytes& file, int w, int h, Bytes& pixels, double mag = 1.0, double rate = -1.0) {
  auto stream = memStream(file);
  Jpeg2000ReaderStreamSource source;
  if (VXStatus st = source.openStream(stream.get(), nullptr); st != VX_OK) return st;
  VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (VXStatus st = reader->initialize(nullptr, &source, 0, true, rate, nullptr); st != VX_OK) return st;
  uint32_t sw = 0, sh = 0;
  if (VXStatus st = reader->getDimsAtMag(mag, sw, sh); st != VX_OK) return st;
  VXISceneBuffer buffer(*reader->getPixelProps(), int32_t(sw), int32_t(sh));
  if (VXStatus st = reader->read(VXIScene(0, 0, int32_t(sw), int32_t(sh), mag), buffer); st != VX_OK)
    return st;
  pixels = planarBytes(buffer, 8);
  (void)w;
  (void)h;
  return VX_OK;
}

Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

// A codestream of w x h pixels written by opj_compress.
Bytes encode(const std::string& name, int w, int h, int components, const std::string& arguments,
             const char* extension = ".j2k") {
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  const std::string raw = d + "cmp-" + name + ".raw", file = d + "cmp-" + name + extension;
  if (!j2ktools::writeRaw(raw, w, h, components, 8, false, fn)) return {};
  const std::string size =
      "-F " + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(components) + ",8,u ";
  if (!j2ktools::compress(raw, file, size + arguments)) return {};
  return j2ktools::readFile(file);
}

// The code-blocks the decoder sets up for a tile, the unit of the work
// rule: each sub-band's blocks once (the lowest resolution has the one LL
// band, the others HL, LH and HH), and one for each resolution, against the
// sub-band sizes worked out from the tile's size alone.
TEST(J2KCompleter, TileBlocksCountEachSubBandOnce) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const auto ceilDiv = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
  // Tile 0 of w x h pixels at the origin, n levels, code-blocks of b x b.
  const auto expected = [&](uint64_t w, uint64_t h, uint32_t n, uint64_t b) {
    uint64_t total = 0;
    const auto band = [&](uint64_t bw, uint64_t bh) { total += ceilDiv(bw, b) * ceilDiv(bh, b); };
    band(ceilDiv(w, uint64_t{1} << n), ceilDiv(h, uint64_t{1} << n));  // LL
    for (uint32_t level = n; level >= 1; --level) {
      const uint64_t d = uint64_t{1} << level, half = d / 2;
      const uint64_t low_w = ceilDiv(w, d), low_h = ceilDiv(h, d);
      const uint64_t high_w = w > half ? ceilDiv(w - half, d) : 0,
                     high_h = h > half ? ceilDiv(h - half, d) : 0;
      band(high_w, low_h);   // HL
      band(low_w, high_h);   // LH
      band(high_w, high_h);  // HH
    }
    return total + n + 1;
  };
  struct Case {
    const char* name;
    int w, h;
    const char* args;
    uint64_t tileW, tileH;
    uint32_t levels;
    uint64_t block;
  } cases[] = {
      {"blocks-n0", 64, 48, "-n 1 -b 4,4", 64, 48, 0, 4},
      {"blocks-n4", 96, 80, "-n 5 -b 16,16", 96, 80, 4, 16},
      {"blocks-odd", 101, 67, "-n 3 -b 8,8", 101, 67, 2, 8},
      {"blocks-tiled", 100, 60, "-n 3 -b 8,8 -t 64,64", 64, 60, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cs = encode(c.name, c.w, c.h, 1, c.args);
    ASSERT_FALSE(cs.empty());
    J2KCodestreamLayout layout;
    ASSERT_TRUE(layout.parse(cs.data(), cs.size()));
    EXPECT_EQ(J2KSurvey::tileBlocks(layout, layout.mainStyle(), 0),
              expected(c.tileW, c.tileH, c.levels, c.block));
  }
}

// A codestream of three components and several tiles, precincts of
// several sizes and an image and tile grid off the precincts' grid (more:
// further options), and its layout; empty when it cannot be made.
Bytes offGridPrecincts(const std::string& name, const std::string& more, J2KCodestreamLayout& layout) {
  const Bytes cs =
      encode(name, 101, 83, 3,
             "-n 4 -c [32,32],[16,16],[8,8],[4,4] -b 4,4 -t 48,40 -d 13,7 -T 5,3 -r 40,20,10" + more);
  if (cs.empty() || !layout.parse(cs.data(), cs.size()) || layout.tiles() <= 4) return {};
  return cs;
}

// A tile's first packets are those of the first precincts of its order:
// walked over only its first `most` precincts, found without sorting them
// all (the survey's way, for a body of few bytes), a tile gives the same
// first `most` packets as walked over all of them, in every progression;
// with precincts of several sizes, and an image and tile grid off the
// precincts' grid.
TEST(J2KCompleter, FirstPrecinctsHoldTheFirstPackets) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  J2KCodestreamLayout layout;
  ASSERT_FALSE(offGridPrecincts("first-precincts", "", layout).empty());
  using Packet =
      std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>;  // layer, resolution, component, precinct
  J2KHeaderWork work(UINT64_MAX);
  for (int progression = 0; progression <= 4; ++progression)
    for (const uint32_t tile : {0u, 1u, layout.tiles() - 1}) {
      SCOPED_TRACE(testing::Message() << "progression " << progression << ", tile " << tile);
      J2KTileStyle style = layout.mainStyle();
      style.progression = progression;
      ASSERT_EQ(style.layers, 3u);
      const auto walk = [&](const std::vector<j2k::PrecinctRef>& precincts,
                            const std::vector<uint32_t>& order, uint64_t packets) {
        std::vector<Packet> out;
        j2k::forEachPacket(style, precincts, order, [&](uint32_t layer, uint32_t index) {
          const j2k::PrecinctRef& p = precincts[index];
          out.emplace_back(layer, p.resolution, p.component, p.precinct);
          return out.size() < packets;
        });
        return out;
      };
      std::vector<j2k::PrecinctRef> all, first;
      std::vector<uint32_t> allOrder, firstOrder;
      ASSERT_TRUE(j2k::precinctOrder(layout, style, tile, all, allOrder, UINT64_MAX, work));
      ASSERT_GT(all.size(), 5u);
      for (const uint64_t most : {uint64_t{1}, uint64_t{2}, uint64_t{5}, uint64_t{17},
                                  uint64_t{all.size() / 2}, uint64_t{all.size() - 1}}) {
        if (most >= all.size()) continue;
        SCOPED_TRACE(most);
        ASSERT_TRUE(j2k::precinctOrder(layout, style, tile, first, firstOrder, UINT64_MAX, work, most));
        EXPECT_EQ(first.size(), most);
        EXPECT_EQ(walk(first, firstOrder, most), walk(all, allOrder, most));
      }
    }
}

// A tile's precincts in its order, found without sorting them (taken
// resolution by resolution, or merged from each resolution's raster order
// in the position-driven orders), are those the sort by the order's fields
// gives: in every progression, for precincts of several sizes, an image and
// tile grid off theirs, and components of fewer levels and other precinct
// sizes than the others. Walked with progression changes, every tile's
// packets are read whole.
TEST(J2KCompleter, PrecinctOrderIsTheSortedOne) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  // The order as a sort of every precinct by the order's fields (the layer
  // aside), then by its place in the list (component, resolution, raster).
  const auto sorted = [](const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile) {
    using Key = std::array<int64_t, 5>;
    std::vector<std::pair<Key, j2k::PrecinctRef>> keyed;
    for (uint32_t c = 0; c < s.components.size(); ++c)
      for (uint32_t r = 0; r <= s.components[c].levels; ++r)
        for (uint64_t p = 0; p < layout.precincts(s, tile, c, r); ++p) {
          int64_t x = 0, y = 0;
          layout.precinctOrigin(s, tile, c, r, p, x, y);
          const int64_t C = c, R = r, I = int64_t(keyed.size());
          const Key key = s.progression <= 1   ? Key{R, I, 0, 0, 0}
                          : s.progression == 2 ? Key{R, y, x, C, I}
                          : s.progression == 3 ? Key{y, x, C, R, I}
                                               : Key{C, y, x, R, I};
          keyed.push_back({key, {r, c, p}});
        }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> out;
    for (const auto& k : keyed) out.emplace_back(k.second.component, k.second.resolution, k.second.precinct);
    return out;
  };
  J2KCodestreamLayout layout;
  ASSERT_FALSE(offGridPrecincts("precinct-order", "", layout).empty());
  // The main style, and one whose second component has fewer levels and
  // whose third has other precinct sizes.
  J2KTileStyle mixed = layout.mainStyle();
  ASSERT_EQ(mixed.components.size(), 3u);
  mixed.components[1].levels = 2;
  for (uint32_t r = 0; r <= mixed.components[2].levels; ++r) {
    mixed.components[2].ppx[r] = r == 0 ? 3 : 4;
    mixed.components[2].ppy[r] = r == 0 ? 4 : 3;
  }
  const struct {
    const char* name;
    J2KTileStyle style;
  } cases[] = {{"main", layout.mainStyle()}, {"mixed", mixed}};
  J2KHeaderWork work(UINT64_MAX);
  j2k::PrecinctMerge merge;
  for (const auto& c : cases)
    for (int progression = 0; progression <= 4; ++progression)
      for (const uint32_t tile : {0u, 1u, 4u, layout.tiles() - 1}) {
        SCOPED_TRACE(testing::Message() << c.name << ", progression " << progression << ", tile " << tile);
        J2KTileStyle style = c.style;
        style.progression = progression;
        std::vector<j2k::PrecinctRef> precincts;
        std::vector<uint32_t> order;
        ASSERT_TRUE(
            j2k::precinctOrder(layout, style, tile, precincts, order, UINT64_MAX, work, UINT64_MAX, &merge));
        std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> got;
        for (uint32_t i : order)
          got.emplace_back(precincts[i].component, precincts[i].resolution, precincts[i].precinct);
        EXPECT_EQ(got, sorted(layout, style, tile));
      }

  // Progression changes: each change's packets in its own order.
  J2KCodestreamLayout pocLayout;
  const Bytes poc =
      offGridPrecincts("precinct-order-poc", " -POC T1=0,0,3,2,3,RPCL/T1=2,0,3,4,3,PCRL", pocLayout);
  ASSERT_FALSE(poc.empty());
  auto read = [&](uint64_t at, uint8_t* to, size_t n) {
    if (at > poc.size() || poc.size() - at < n) return false;
    std::memcpy(to, poc.data() + at, n);
    return true;
  };
  J2KSurvey survey;
  ASSERT_EQ(J2KSurvey::survey(read, poc.size(), survey), VX_OK);
  ASSERT_TRUE(survey.windowed);
  for (uint32_t t = 0; t < survey.tiles.size(); ++t) {
    J2KTileDamage why = J2KTileDamage::kNone;
    EXPECT_EQ(survey.checkPackets(read, t, &why), VX_OK) << "tile " << t;
    EXPECT_EQ(why, J2KTileDamage::kNone) << "tile " << t;
  }
  // The packets of its first tile as the walk visits them, and as the
  // changes define them: each change's packets not given before (of its
  // resolutions, components and layers), sorted by its order's loop
  // variables.
  const J2KTileStyle& style = pocLayout.mainStyle();
  const std::vector<J2KProgressionChange>& changes = survey.changesOf(0);
  ASSERT_EQ(changes.size(), 2u);
  using Packet =
      std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>;  // layer, component, resolution, precinct
  std::vector<Packet> expected;
  for (const J2KProgressionChange& ch : changes) {
    std::vector<std::pair<std::array<int64_t, 6>, Packet>> keyed;
    for (uint32_t c = ch.c0; c < std::min<uint32_t>(ch.c1, 3); ++c)
      for (uint32_t r = ch.r0; r < std::min(ch.r1, style.components[c].levels + 1); ++r)
        for (uint64_t p = 0; p < pocLayout.precincts(style, 0, c, r); ++p)
          for (uint32_t l = 0; l < std::min(ch.layers, style.layers); ++l) {
            if (std::find(expected.begin(), expected.end(), Packet{l, c, r, p}) != expected.end()) continue;
            int64_t x = 0, y = 0;
            pocLayout.precinctOrigin(style, 0, c, r, p, x, y);
            const int64_t L = l, R = r, C = c, P = int64_t(p);
            const std::array<int64_t, 6> key = ch.order == 0   ? std::array<int64_t, 6>{L, R, C, P, 0, 0}
                                               : ch.order == 1 ? std::array<int64_t, 6>{R, L, C, P, 0, 0}
                                               : ch.order == 2 ? std::array<int64_t, 6>{R, y, x, C, P, L}
                                               : ch.order == 3 ? std::array<int64_t, 6>{y, x, C, R, P, L}
                                                               : std::array<int64_t, 6>{C, y, x, R, P, L};
            keyed.push_back({key, Packet{l, c, r, p}});
          }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keyed) expected.push_back(k.second);
  }
  // Its tile-parts' bodies, one after the other.
  Bytes bodies;
  std::vector<J2KPacketLane> lanes(1);
  for (const J2KPartPlace& part : survey.tiles[0].parts) {
    bodies.insert(bodies.end(), poc.begin() + long(part.body), poc.begin() + long(part.at + part.length));
    lanes[0].partEnds.push_back(bodies.size());
  }
  J2KHeldBytes held(bodies.data(), bodies.size());
  lanes[0].bytes = &held;
  lanes[0].whole = true;
  J2KPacketScratch scratch;
  J2KPacketWalker walker(pocLayout, style, 0, changes, scratch, work);
  ASSERT_TRUE(walker.begin());
  std::vector<Packet> visited;
  const J2KPacketWalk walked = walker.walk(lanes, [&](const J2KPacket& packet) {
    const j2k::PrecinctRef& ref = walker.precincts()[packet.precinct];
    visited.emplace_back(packet.layer, ref.component, ref.resolution, ref.precinct);
    return true;
  });
  EXPECT_EQ(walked.result, J2KPacketWalk::kWhole);
  EXPECT_EQ(visited, expected);
}

// A cut at the end of quality layer k decodes like opj_decompress -l k of
// the whole file; so does a cut one byte into the next packet, whose partial
// data are dropped. The same through a JP2 file cut inside its codestream
// box and through a rate limit that ends at the same byte.
TEST(J2KCompleter, QualityLayerCutsEqualFewerLayers) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 96, h = 80;
  const std::string args = "-n 4 -r 60,30,15,8,3 -PLT -SOP -EPH";
  const Bytes whole = encode("layers", w, h, 3, args);
  const Bytes jp2 = encode("layers", w, h, 3, args, ".jp2");
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(jp2.empty());
  PacketMap map;
  ASSERT_TRUE(mapPackets(whole, map));
  ASSERT_EQ(map.ends.size() % 5, 0u);
  const size_t perLayer = map.ends.size() / 5;
  // The JP2 file's codestream (its last box) and its own packets.
  const auto at = std::search(jp2.begin(), jp2.end(), whole.begin(), whole.begin() + 64);
  ASSERT_NE(at, jp2.end());
  const size_t offset = size_t(at - jp2.begin());
  PacketMap boxed;
  ASSERT_TRUE(mapPackets(Bytes(at, jp2.end()), boxed));
  ASSERT_EQ(boxed.ends.size(), map.ends.size());
  const std::string file = scratchDir() + "/cmp-layers.j2k", jp2File = scratchDir() + "/cmp-layers.jp2";

  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const size_t end = map.ends[size_t(k) * perLayer - 1];
    Bytes expected;
    ASSERT_TRUE(
        j2ktools::decompressRaw(file, 0, 0, 0, w, h, expected, "opj_decompress -l " + std::to_string(k)));
    Bytes got;
    ASSERT_EQ(decode(cut(whole, end), w, h, got), VX_OK);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(decode(cut(whole, end + 1), w, h, got), VX_OK);
    EXPECT_EQ(got, expected);
    Bytes expectedJp2;
    ASSERT_TRUE(j2ktools::decompressRaw(jp2File, 0, 0, 0, w, h, expectedJp2,
                                        "opj_decompress -l " + std::to_string(k)));
    ASSERT_EQ(decode(cut(jp2, offset + boxed.ends[size_t(k) * perLayer - 1] + 3), w, h, got), VX_OK);
    EXPECT_EQ(got, expectedJp2);
    // Rate in bits per pixel whose limit is exactly the end of layer k.
    const double rate = (double(end) + 0.5) * 8.0 / (double(w) * h);

    ASSERT_EQ(decode(whole, w, h, got, 1.0, rate), VX_OK);
    EXPECT_EQ(got, expected);
  }
  // Whole, the completer is not involved and every layer is decoded.
  Bytes expected, got;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, w, h, expected));
  ASSERT_EQ(decode(whole, w, h, got), VX_OK);
  EXPECT_EQ(got, expected);
}

// Other progressions, tiles, tile-parts, precincts and code-block styles:
// what lies wholly before a cut decodes like the whole file.
TEST(J2KCompleter, ProgressionsKeepWhatLiesBeforeTheCut) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 96, h = 80;
  struct Case {
    const char* name;
    const char* arguments;
    int components;
    char check;  // 'r': resolutions come first; 'c': components; 't': tiles
  };
  const Case cases[] = {
      {"rlcp", "-p RLCP -n 4 -r 40,10,2", 1, 'r'},
      {"rpcl", "-p RPCL -n 4 -r 40,10,2 -M 1", 3, 'r'},
      {"cprl", "-p CPRL -n 3 -r 30,5 -M 4 -mct 0", 3, 'c'},
      {"pcrl-tiles", "-p PCRL -n 3 -r 30,5 -t 48,40 -c [32,32],[16,16],[16,16] -b 16,16", 3, 't'},
      {"lrcp-tileparts", "-n 3 -r 30,5 -t 48,40 -TP R -SOP -M 5", 1, 't'},
      {"rpcl-offset", "-p RPCL -n 3 -r 20,4 -t 40,30 -d 3,5 -T 1,2 -c [16,16] -b 8,8 -EPH", 1, 't'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratchDir() + "/cmp-" + c.name + ".j2k";
    const Bytes whole = encode(c.name, w, h, c.components, std::string("-PLT ") + c.arguments);
    ASSERT_FALSE(whole.empty());
    PacketMap map;
    ASSERT_TRUE(mapPackets(whole, map));
    Bytes all;
    ASSERT_EQ(decode(whole, w, h, all), VX_OK);
    const size_t plane = size_t(w) * h;
    if (c.check == 'r') {
      // One precinct a resolution: layers x components packets each. A cut
      // at the end of resolution r (and one byte on) reads at that
      // resolution as opj_decompress -r does.
      const size_t levels = 3, perResolution = map.ends.size() / (levels + 1);
      for (size_t r = 1; r < levels; ++r) {
        SCOPED_TRACE(r);
        const size_t end = map.ends[(r + 1) * perResolution - 1];
        const int reduce = int(levels - r);
        Bytes expected, got;
        ASSERT_TRUE(j2ktools::decompressRaw(path, reduce, 0, 0, w, h, expected));
        ASSERT_EQ(decode(cut(whole, end + 1), w, h, got, 1.0 / (1 << reduce)), VX_OK);
        EXPECT_EQ(got, expected);
      }
    } else if (c.check == 'c') {
      // A cut at the end of component 0: its plane is whole.
      const size_t end = map.ends[map.ends.size() / 3 - 1];
      Bytes got;
      ASSERT_EQ(decode(cut(whole, end + 1), w, h, got), VX_OK);
      EXPECT_TRUE(std::equal(all.begin(), all.begin() + long(plane), got.begin()));
      EXPECT_FALSE(std::equal(all.begin() + long(plane), all.end(), got.begin() + long(plane)));
    } else {
      // Cuts anywhere: every tile whose bytes all came equals the whole
      // decode; the image always opens and decodes.
      for (size_t n : {whole.size() / 3, whole.size() * 3 / 5, whole.size() - 5}) {
        SCOPED_TRACE(n);
        Bytes got;
        ASSERT_EQ(decode(cut(whole, n), w, h, got), VX_OK);
        ASSERT_EQ(got.size(), all.size());
        int wholeTiles = 0;
        for (size_t t = 0; t < map.tileEnds.size(); ++t) {
          if (map.tileEnds[t] > n) continue;
          ++wholeTiles;
          // Tile t in image pixels: the tile grid (size, offset) on the
          // canvas, less the image offset.
          const bool offset = std::string(c.name) == "rpcl-offset";
          const int tw = offset ? 40 : 48, th = offset ? 30 : 40, tx = offset ? 1 : 0, ty = offset ? 2 : 0;
          const int ox = offset ? 3 : 0, oy = offset ? 5 : 0;
          const int across = (w + ox - tx + tw - 1) / tw, p = int(t) % across, q = int(t) / across;
          const int x0 = std::max(p * tw + tx - ox, 0), x1 = std::min((p + 1) * tw + tx - ox, w);
          const int y0 = std::max(q * th + ty - oy, 0), y1 = std::min((q + 1) * th + ty - oy, h);
          for (int b = 0; b < c.components; ++b)
            for (int y = y0; y < y1; ++y)
              for (int x = x0; x < x1; ++x) {
                const size_t i = size_t(b) * plane + size_t(y) * w + size_t(x);
                ASSERT_EQ(got[i], all[i]) << "tile " << t << " at " << x << "," << y;
              }
        }
        if (n > whole.size() / 2) {
          EXPECT_GT(wholeTiles, 0);
        }
      }
    }
  }
}

// The main header's segment with this marker (marker included), empty
// when there is none.
Bytes mainSegment(const Bytes& cs, uint16_t marker) {
  for (size_t pos = 2; pos + 4 <= cs.size() && be16(&cs[pos]) != 0xFF90; pos += 2 + be16(&cs[pos + 2]))
    if (be16(&cs[pos]) == marker)
      return Bytes(cs.begin() + long(pos), cs.begin() + long(pos + 2 + be16(&cs[pos + 2])));
  return {};
}

// The packets of b under a main header whose default style is a's: b's
// own style comes back either as a COC for every component in the main
// header, or as a COD in the tile header. Both are whole codestreams that
// decode like b.
Bytes restyled(const Bytes& a, const Bytes& b, bool asCOC, int components) {
  const Bytes siz = mainSegment(b, 0xFF51), codA = mainSegment(a, 0xFF52), codB = mainSegment(b, 0xFF52);
  const Bytes qcdA = mainSegment(a, 0xFF5C), qcdB = mainSegment(b, 0xFF5C);
  Bytes out = {0xFF, 0x4F};
  auto add = [&out](const Bytes& x) { out.insert(out.end(), x.begin(), x.end()); };
  add(siz);
  add(codA);
  size_t pos = 2;
  while (be16(&b[pos]) != 0xFF90) pos += 2 + be16(&b[pos + 2]);
  if (asCOC) {
    // Ccoc, Scoc (the precinct flag of Scod), then SPcod as it is.
    const Bytes spcod(codB.begin() + 9, codB.end());
    for (int c = 0; c < components; ++c) {
      const size_t length = 4 + spcod.size();
      add({0xFF, 0x53, uint8_t(length >> 8), uint8_t(length), uint8_t(c), uint8_t(codB[4] & 1)});
      add(spcod);
    }
    add(qcdB);
    out.insert(out.end(), b.begin() + long(pos), b.end());
    return out;
  }
  add(qcdA);
  // One tile-part: the COD and QCD go after its SOT.
  const Bytes sot(b.begin() + long(pos), b.begin() + long(pos + 12));
  const uint32_t psot = be32(&sot[6]) + uint32_t(codB.size() + qcdB.size());
  add({0xFF, 0x90, 0x00, 0x0A, sot[4], sot[5], uint8_t(psot >> 24), uint8_t(psot >> 16), uint8_t(psot >> 8),
       uint8_t(psot), sot[10], sot[11]});
  add(codB);
  add(qcdB);
  out.insert(out.end(), b.begin() + long(pos + 12), b.end());
  return out;
}

// Component styles (COC) and tile styles (tile-header COD) that differ
// from the main header's COD in levels, code-blocks and precincts: cut
// files complete like fewer layers of the codestream whose style they
// carry, and a JPP-stream of the COC form rebuilds to its decode.
TEST(J2KCompleter, ComponentAndTileStylesOverrideTheDefault) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 96, h = 80;
  const Bytes a = encode("style-a", w, h, 3, "-n 3 -r 30,8,2 -mct 0");
  const Bytes b =
      encode("style-b", w, h, 3, "-n 5 -r 30,8,2 -mct 0 -b 16,16 -c [32,32],[32,32],[16,16] -PLT -M 5");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::string bFile = scratchDir() + "/cmp-style-b.j2k";
  Bytes wholeB;
  ASSERT_TRUE(j2ktools::decompressRaw(bFile, 0, 0, 0, w, h, wholeB));
  for (bool asCOC : {true, false}) {
    SCOPED_TRACE(asCOC ? "COC" : "tile COD");
    const Bytes built = restyled(a, b, asCOC, 3);
    Bytes got;
    ASSERT_EQ(decode(built, w, h, got), VX_OK);
    EXPECT_EQ(got, wholeB);
    PacketMap map;
    ASSERT_TRUE(mapPackets(built, map));
    const size_t perLayer = map.ends.size() / 3;
    for (int k = 1; k <= 2; ++k) {
      Bytes expected;
      ASSERT_TRUE(
          j2ktools::decompressRaw(bFile, 0, 0, 0, w, h, expected, "opj_decompress -l " + std::to_string(k)));
      ASSERT_EQ(decode(cut(built, map.ends[size_t(k) * perLayer - 1] + 1), w, h, got), VX_OK);
      EXPECT_EQ(got, expected) << k;
    }
  }
  // The COC form as a JPP-stream: part of every precinct, then all of it.
  const Bytes built = restyled(a, b, true, 3);
  PrecinctSplit split;
  ASSERT_TRUE(splitIntoPrecincts(built, split));
  JPIPDataBinCache cache(uint64_t{1} << 22);
  auto send = [&cache](int cls, uint64_t id, const Bytes& bin, size_t upTo) {
    const Bytes body(bin.begin(), bin.begin() + long(upTo));
    ASSERT_EQ(cache.add({false, 0, cls, 0, id, upTo == bin.size(), 0, upTo, 0, body.data()}), VX_OK);
  };
  send(JPIPClass::kMainHeader, 0, split.mainHeader, split.mainHeader.size());
  for (const auto& [t, hd] : split.tileHeaders) send(JPIPClass::kTileHeader, t, hd, hd.size());
  std::vector<uint8_t> rebuilt;
  for (const auto& [id, bin] : split.precincts) send(JPIPClass::kPrecinct, id, bin, bin.size() / 2);
  ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt), VX_OK);
  Bytes got;
  ASSERT_EQ(decode(rebuilt, w, h, got), VX_OK);
  for (const auto& [id, bin] : split.precincts) send(JPIPClass::kPrecinct, id, bin, bin.size());
  ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt), VX_OK);
  ASSERT_EQ(decode(rebuilt, w, h, got), VX_OK);
  EXPECT_EQ(got, wholeB);
}

// The packets of a one-tile, one-component LRCP codestream with their
// headers moved into the main header (PPM) or the tile header (PPT). The
// packet headers are split off with the packet reader; the whole result is
// decoded by the library alone, so a wrong split shows there. layerEnds:
// where the bodies of each layer end in the result.
Bytes packHeaders(const Bytes& cs, bool inMainHeader, std::vector<size_t>& layerEnds) {
  size_t pos = 2;
  while (be16(&cs[pos]) != 0xFF90) pos += 2 + be16(&cs[pos + 2]);
  const size_t sot = pos;
  J2KCodestreamLayout layout;
  if (!layout.parse(cs.data(), cs.size())) return {};
  const J2KTileStyle& style = layout.mainStyle();
  pos += 12;
  while (be16(&cs[pos]) != 0xFF93) pos += 2 + be16(&cs[pos + 2]);
  const Bytes tileHeader(cs.begin() + long(sot + 12), cs.begin() + long(pos));
  pos += 2;
  Bytes headers, bodies;
  std::vector<std::unique_ptr<J2KPacketReader>> readers(style.components[0].levels + 1);
  for (uint32_t l = 0; l < style.layers; ++l)
    for (uint32_t r = 0; r <= style.components[0].levels; ++r) {
      if (layout.precincts(style, 0, 0, r) != 1) return {};
      if (!readers[r])
        readers[r] = std::make_unique<J2KPacketReader>(layout.codeBlocks(style, 0, 0, r, 0), 0);
      size_t header = 0;
      uint64_t body = 0;
      if (readers[r]->next(&cs[pos], cs.size() - pos, header, body) != J2KPacketReader::kWhole) return {};
      headers.insert(headers.end(), cs.begin() + long(pos), cs.begin() + long(pos + header));
      bodies.insert(bodies.end(), cs.begin() + long(pos + header), cs.begin() + long(pos + header + body));
      pos += header + size_t(body);
      if (r == style.components[0].levels) layerEnds.push_back(bodies.size());
    }
  auto segment = [](uint16_t marker, uint8_t index, const Bytes& payload) {
    const size_t length = 3 + payload.size();
    Bytes s = {uint8_t(marker >> 8), uint8_t(marker), uint8_t(length >> 8), uint8_t(length), index};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  Bytes out(cs.begin(), cs.begin() + long(sot));
  Bytes tile(tileHeader);
  if (inMainHeader) {
    Bytes payload = {uint8_t(headers.size() >> 24), uint8_t(headers.size() >> 16),
                     uint8_t(headers.size() >> 8), uint8_t(headers.size())};
    payload.insert(payload.end(), headers.begin(), headers.end());
    const Bytes ppm = segment(0xFF60, 0, payload);
    out.insert(out.end(), ppm.begin(), ppm.end());
  } else {
    const Bytes ppt = segment(0xFF61, 0, headers);
    tile.insert(tile.end(), ppt.begin(), ppt.end());
  }
  const uint32_t psot = uint32_t(12 + tile.size() + 2 + bodies.size());
  out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, uint8_t(psot >> 24), uint8_t(psot >> 16),
                         uint8_t(psot >> 8), uint8_t(psot), 0x00, 0x01});
  out.insert(out.end(), tile.begin(), tile.end());
  out.insert(out.end(), {0xFF, 0x93});
  for (size_t& end : layerEnds) end += out.size();
  out.insert(out.end(), bodies.begin(), bodies.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Packed packet headers: the completion puts them in-line. A cut at the
// end of layer k's bodies decodes like opj_decompress -l k.
TEST(J2KCompleter, PackedHeadersGoInLine) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 64, h = 48;
  const Bytes plain = encode("packed", w, h, 1, "-n 3 -r 30,10,3");
  ASSERT_FALSE(plain.empty());
  const std::string file = scratchDir() + "/cmp-packed.j2k";
  Bytes whole;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, w, h, whole));
  for (bool inMain : {true, false}) {
    SCOPED_TRACE(inMain ? "PPM" : "PPT");
    std::vector<size_t> layerEnds;
    const Bytes packed = packHeaders(plain, inMain, layerEnds);
    ASSERT_FALSE(packed.empty());
    ASSERT_EQ(layerEnds.size(), 3u);
    Bytes got;
    ASSERT_EQ(decode(packed, w, h, got), VX_OK);
    ASSERT_EQ(got, whole);
    for (int k = 1; k <= 2; ++k) {
      Bytes expected;
      ASSERT_TRUE(
          j2ktools::decompressRaw(file, 0, 0, 0, w, h, expected, "opj_decompress -l " + std::to_string(k)));
      ASSERT_EQ(decode(cut(packed, layerEnds[size_t(k) - 1] + 1), w, h, got), VX_OK);
      EXPECT_EQ(got, expected) << k;
    }
  }
}

// A precinct of more code-blocks than 2^18 (one precinct of 4 x 4
// code-blocks over a 2304 x 2048 tile, 294,912 of them: what opj_compress
// -b 4,4 -n 1 writes for any picture of more than 2^22 pixels) shows what
// it holds cut short and over JPT as the whole file does, where both were
// refused as a layout that cannot be rebuilt.
TEST(J2KCompleter, PrecinctsOfManyCodeBlocksAreRebuilt) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  j2khostile::DataTiles tile;
  tile.width = tile.tileWidth = 2304, tile.height = tile.tileHeight = 2048;
  tile.blockExponent = 2, tile.layers = 2;
  const Bytes whole = tile.codestream(true);
  const std::string file = scratchDir() + "/cmp-bigprecinct.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, whole));
  Bytes expected, got;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, 2304, 2048, expected));
  ASSERT_EQ(decode(whole, 2304, 2048, got), VX_OK);
  EXPECT_EQ(got, expected);
  // Cut before its last (empty) packet: the first, which holds the data,
  // is whole.
  ASSERT_EQ(decode(cut(whole, whole.size() - 3), 2304, 2048, got), VX_OK);
  EXPECT_EQ(got, expected);
  JPIPClientOptions options;
  Jpeg2000ReaderJPIPSource source(options);
  ASSERT_EQ(source.openWithoutNetwork(), VX_OK);
  source.getClient().startReply(false, 1);
  const Bytes reply = j2khostile::jptReply(whole);
  ASSERT_TRUE(source.getClient().absorbReply(reply.data(), reply.size()));
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  VXISceneBuffer buffer(*reader->getPixelProps(), 2304, 2048);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 2304, 2048, 1.0), buffer), VX_OK);
  EXPECT_EQ(planarBytes(buffer, 8), expected);
}

// Files cut anywhere always open and decode (every packet they hold whole),
// a JP2 file with a short tail after its last box opens, and a layout the
// completer cannot rebuild answers a status instead of a picture.
TEST(J2KCompleter, CutFilesTailsAndLayoutsNotRebuilt) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 64, h = 48;
  const Bytes whole = encode("any", w, h, 3, "-n 3 -r 20,5 -t 32,24 -c [16,16] -b 8,8");
  ASSERT_FALSE(whole.empty());
  Bytes all;
  ASSERT_EQ(decode(whole, w, h, all), VX_OK);
  // From the first byte after the main header's SOT marker on.
  size_t header = 2;
  while (be16(&whole[header]) != 0xFF90) header += 2 + be16(&whole[header + 2]);
  for (size_t n = header + 2; n < whole.size(); n += 7) {
    Bytes got;
    ASSERT_EQ(decode(cut(whole, n), w, h, got), VX_OK) << n;
  }

  const Bytes jp2 = encode("tail", w, h, 3, "-n 3", ".jp2");
  ASSERT_FALSE(jp2.empty());
  Bytes expected;
  ASSERT_EQ(decode(jp2, w, h, expected), VX_OK);
  for (size_t tail : {1, 3, 7}) {
    Bytes padded = jp2;
    padded.insert(padded.end(), tail, 0);
    Bytes got;
    ASSERT_EQ(decode(padded, w, h, got), VX_OK) << tail;
    EXPECT_EQ(got, expected);
  }

  // Progression changes: whole, the decoder reads them; cut, there is no
  // partial picture.
  const Bytes poc = encode("poc", w, h, 3, "-n 3 -r 20,5 -POC T1=0,0,2,2,3,CPRL/T1=2,0,2,3,3,CPRL");
  ASSERT_FALSE(poc.empty());
  Bytes got;
  ASSERT_EQ(decode(poc, w, h, got), VX_OK);
  EXPECT_EQ(decode(cut(poc, poc.size() * 2 / 3), w, h, got), VX_ERR_J2K_LAYOUT);
  // Changes that split the layers (layer 0 first, then layers 0 and 1) are
  // written by opj_compress with the packets of the first change alone:
  // the tile lacks half its packets and fails, where opj_decompress draws
  // its first layer.
  const Bytes split = encode("poc-split", w, h, 3, "-n 3 -r 20,5 -POC T1=0,0,1,3,3,LRCP/T1=0,0,2,3,3,CPRL");
  ASSERT_FALSE(split.empty());
  EXPECT_EQ(decode(split, w, h, got), VX_ERR_J2K_FATAL);
}

// Whether a codestream is whole, as the survey tells it (the source
// completes one that is not): its tile-parts all there and its EOC.
bool surveyedWhole(const Bytes& cs) {
  auto read = [&](uint64_t at, uint8_t* to, size_t n) {
    if (at > cs.size() || cs.size() - at < n) return false;
    std::memcpy(to, cs.data() + at, n);
    return true;
  };
  J2KSurvey survey;
  const VXStatus st = J2KSurvey::survey(read, cs.size(), survey);
  EXPECT_TRUE(st == VX_OK || st == VX_ERR_J2K_FATAL) << st;
  return st == VX_OK;
}

// Decoding is strict: the decoder itself refuses a codestream cut short
// (the library's lenient mode is never set), and so does the survey, which
// tells a codestream whole only where its tile-parts and its EOC are all
// there; a completion is whole.
TEST(J2KCompleter, DecoderIsStrictAndWholenessIsExact) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const Bytes whole = encode("strict", 64, 48, 1, "-n 3 -r 20,5");
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(surveyedWhole(whole));
  const Bytes part = cut(whole, whole.size() * 2 / 3);
  EXPECT_FALSE(surveyedWhole(part));
  EXPECT_FALSE(surveyedWhole(Bytes(whole.begin(), whole.end() - 1)));
  auto stream = memStream(part);
  J2KCodec codec(J2KErrorHandler::kSilent, J2KErrorHandler::kRaise);
  ASSERT_EQ(codec.start(stream.get(), 0, part.size(), 0, 0), VX_OK);
  ASSERT_EQ(codec.readHeader(nullptr), VX_OK);
  EXPECT_EQ(codec.decode(0, 0, 64, 48), VX_ERR_J2K_FATAL);

  Bytes completed;
  ASSERT_EQ(J2KCompleter::completeCut(part.data(), part.size(), completed), VX_OK);
  EXPECT_TRUE(surveyedWhole(completed));
  // No main header, or one cut short: nothing to complete.
  EXPECT_EQ(J2KCompleter::completeCut(whole.data(), 30, completed), VX_ERR_J2K_FATAL);
}

// A tile-part whose length does not end at the next tile-part or the EOC
// (too long, too short, past the end): the walks find the next by its SOT
// marker. The codestream is whole; the survey places every tile-part where
// it lies in the undamaged codestream, the damaged one as found, and marks
// its tile alone; a completion of it cut short keeps the tiles after the
// damage and names the damaged tile. The bodies are read once: with every
// tile-part's length damaged, the survey reads about the codestream's
// bytes. Before, each such codestream was not whole, its survey failed,
// and its completion lost every tile after the damage.
TEST(J2KCompleter, DamagedTilePartLengthsAreWalkedResiliently) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const Bytes whole = encode("resilient", 512, 256, 3, "-n 3 -t 128,128 -r 2");
  ASSERT_FALSE(whole.empty());
  // Where each tile-part lies, by its lengths.
  std::vector<size_t> sots;
  size_t pos = 2;
  while (be16(&whole[pos]) != 0xFF90) pos += 2 + be16(&whole[pos + 2]);
  for (; be16(&whole[pos]) == 0xFF90; pos += be32(&whole[pos + 6])) sots.push_back(pos);
  ASSERT_EQ(sots.size(), 8u);
  auto survey = [](const Bytes& cs, J2KSurvey& out, uint64_t* bytesRead = nullptr) {
    auto read = [&](uint64_t at, uint8_t* to, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::memcpy(to, cs.data() + at, n);
      if (bytesRead != nullptr) *bytesRead += n;
      return true;
    };
    return J2KSurvey::survey(read, cs.size(), out);
  };
  J2KSurvey good;
  ASSERT_EQ(survey(whole, good), VX_OK);
  auto setPsot = [](Bytes& cs, size_t at, uint64_t psot) {
    for (int i = 0; i < 4; ++i) cs[at + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
  };
  const size_t partLength = sots[2] - sots[1];
  struct Case {
    std::string name;
    uint64_t psot;
  } cases[] = {{"too long", partLength + 300}, {"too short", partLength - 300}, {"past the end", 0x7FFFFFF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = whole;
    setPsot(damaged, sots[1], c.psot);
    EXPECT_TRUE(surveyedWhole(damaged));
    J2KSurvey found;
    ASSERT_EQ(survey(damaged, found), VX_OK);
    ASSERT_EQ(found.tiles.size(), 8u);
    for (size_t t = 0; t < 8; ++t) {
      ASSERT_EQ(found.tiles[t].parts.size(), 1u);
      EXPECT_EQ(found.tiles[t].parts[0].at, good.tiles[t].parts[0].at) << t;
      EXPECT_EQ(found.tiles[t].parts[0].length, good.tiles[t].parts[0].length) << t;
      EXPECT_EQ(found.tiles[t].damaged, t == 1) << t;
    }
    // Cut short in the last tile: the tiles between are kept as they are.
    const Bytes part = cut(damaged, sots[7] + 100);
    Bytes completed, expected;
    std::vector<uint32_t> damagedTiles;
    ASSERT_EQ(J2KCompleter::completeCut(part.data(), part.size(), completed, nullptr, nullptr, &damagedTiles),
              VX_OK);
    EXPECT_EQ(damagedTiles, std::vector<uint32_t>{1});
    ASSERT_EQ(J2KCompleter::completeCut(whole.data(), sots[7] + 100, expected), VX_OK);
    J2KSurvey a, b;
    ASSERT_EQ(survey(completed, a), VX_OK);
    ASSERT_EQ(survey(expected, b), VX_OK);
    for (size_t t = 2; t < 8; ++t) {
      const J2KPartPlace &x = a.tiles[t].parts[0], &y = b.tiles[t].parts[0];
      ASSERT_EQ(x.length, y.length) << t;
      EXPECT_TRUE(std::equal(completed.begin() + long(x.at), completed.begin() + long(x.at + x.length),
                             expected.begin() + long(y.at)))
          << t;
    }
  }
  // Every length damaged: each body is read once.
  Bytes all = whole;
  for (size_t i = 0; i < sots.size(); ++i) setPsot(all, sots[i], i % 2 == 0 ? 20 : 0x7FFFFFF0);
  J2KSurvey every;
  uint64_t bytesRead = 0;
  ASSERT_EQ(survey(all, every, &bytesRead), VX_OK);
  for (size_t t = 0; t < 8; ++t) EXPECT_TRUE(every.tiles[t].damaged) << t;
  EXPECT_LE(bytesRead, all.size() + 8 * 4096);
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

using j2khostile::LayersBomb;
using j2khostile::layersBomb;

// Hostile codestreams of a few kilobytes whose packet headers cost minutes
// to read end within a second with a status or a picture, in the reader
// (cut and whole), in vx-scene --info, and inside JPT and JPP replies.
TEST(J2KCompleter, LayersBombsAreRefusedWithinTheirBudget) {
  using Clock = std::chrono::steady_clock;
  // Each is refused within a second in a release build, having read the
  // headers its bytes and the ceiling pay for and held little; before the
  // budget the smallest took 9 s there and the others minutes. What is
  // asserted is the refusal and the memory held; the time bound only
  // catches a hang on a machine busy with other tests.
  constexpr double kLimitSeconds = 60.0;
  struct Case {
    size_t packets;
    bool whole;
  };
  const Case cases[] = {{1000, false}, {4000, false}, {65535, false}, {1000, true}, {65535, true}};
  for (const Case& c : cases) {
    const LayersBomb bomb = layersBomb(c.packets);
    const Bytes cs = bomb.codestream(c.whole);
    SCOPED_TRACE(std::to_string(cs.size()) + (c.whole ? " bytes whole" : " bytes cut"));
    PeakHeap heap;
    const auto start = Clock::now();
    Bytes pixels;
    const VXStatus st = decode(cs, 2048, 2048, pixels);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(st, VX_ERR_J2K_TOO_COSTLY);
    EXPECT_LT(seconds, kLimitSeconds);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{128} << 20);
    }
  }

  // The same packets inside a JPT reply (the tile bin) and a JPP reply (the
  // tile header and precinct bins), decoded as the viewer does after it.
  const LayersBomb bomb = layersBomb(4000);
  for (const bool precincts : {false, true}) {
    SCOPED_TRACE(precincts ? "JPP" : "JPT");
    JPIPClientOptions options;
    Jpeg2000ReaderJPIPSource source(options);
    ASSERT_EQ(source.openWithoutNetwork(), VX_OK);
    JPIPClient& client = source.getClient();
    client.startReply(precincts, 1);
    const Bytes reply =
        precincts ? concatBytes({jpipMessage(3, JPIPClass::kMainHeader, 0, 0, true, 0, bomb.main),
                                 jpipMessage(3, JPIPClass::kTileHeader, 0, 0, true, 0, bomb.tileHeader),
                                 jpipMessage(3, JPIPClass::kPrecinct, 0, 0, false, 0, bomb.packets)})
                  : j2khostile::jptReply(bomb.codestream(false));
    ASSERT_TRUE(client.absorbReply(reply.data(), reply.size()));
    PeakHeap heap;
    const auto start = Clock::now();
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
    if (st == VX_OK) {
      VXISceneBuffer buffer(*reader->getPixelProps(), 32, 32);
      st = reader->read(VXIScene(0, 0, 32, 32, 1.0), buffer);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(st, VX_ERR_J2K_TOO_COSTLY);  // the work rule refuses the snapshot
    EXPECT_LT(seconds, kLimitSeconds);
    if (PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{128} << 20);
    }
  }

  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene missing";
  for (const Case& c : cases) {
    const std::string file =
        scratchDir() + "/bomb-" + std::to_string(c.packets) + (c.whole ? "w" : "c") + ".j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, layersBomb(c.packets).codestream(c.whole)));
    SCOPED_TRACE(file);
    std::string out;
    const auto start = Clock::now();
    // Past the work rule, the open says so.
    EXPECT_EQ(runCommand(tool + " '" + file + "' --info 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("declares more decoding work than the reader's limits allow"), std::string::npos)
        << out;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, kLimitSeconds);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// SOC and the SIZ of an 8-bit gray image of one tile grid at the origin.
ByteBuilder grayMainHeader(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight) {
  ByteBuilder b;
  b.bytes({0xFF, 0x4F, 0xFF, 0x51}).u16(41).u16(0);
  for (uint32_t v : {width, height, 0u, 0u, tileWidth, tileHeight, 0u, 0u}) b.u32(v);
  b.u16(1).bytes({0x07, 0x01, 0x01});
  return b;
}

// A cut codestream whose one arrived tile declares 16,641 layers of some
// 870 precincts with SOP and EPH markers (a 40 x 14,680,320 tile, 5
// resolutions, precincts of 2^15; 122 bytes): the completion would write
// 14 million empty packets of 9 bytes, 130 MB and 2.3 s for its open.
// Each such packet is charged to the work rule as it is written, so the
// open is refused once the bytes and the ceiling are spent.
TEST(J2KCompleter, EmptyPacketsWrittenAreCharged) {
  ByteBuilder b = grayMainHeader(40, 973078568, 40, 14680320);
  // COD: SOP and EPH, LRCP, 16,641 layers, 4 levels, 64 x 64, 5/3; QCD.
  b.bytes({0xFF, 0x52, 0x00, 0x0C, 0x06, 0x00, 0x41, 0x01, 0x00, 0x04, 0x04, 0x04, 0x00, 0x01});
  b.bytes({0xFF, 0x5C, 0x00, 0x10, 0x40}).fill(0x48, 13);
  // Tile 0's tile-part promises far more than follows: one empty packet.
  b.bytes({0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x93});
  b.bytes({0xFF, 0x91, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x92});
  const Bytes cs = b.build();
  PeakHeap heap;
  Bytes out;
  uint64_t work = 0, allowed = 0;
  EXPECT_EQ(J2KCompleter::completeCut(cs.data(), cs.size(), out, &work, &allowed), VX_ERR_J2K_TOO_COSTLY);
  EXPECT_EQ(allowed, J2KSurvey::workBudget(cs.size()));
  if (PeakHeap::available()) {
    EXPECT_LT(heap.peakBytes(), uint64_t{100} << 20);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// OpenJPEG's tag trees hold no value above 999: from layer 999 on, a
// header that holds data includes every code-block not yet included
// without reading a bit, and climbs each one's zero bit-planes to 999 one
// walk of the tree at a time. One 2048 x 2048 tile of 4 x 4 code-blocks in
// 1,100 layers whose only header with data is layer 999's, followed by
// zeros (1.6 KB): 2^18 blocks x 1,000 walks, 5 s in OpenJPEG before it
// fails the tile. The header walk reads it as the decoder does and finds
// it bad (past 76 zero bit-planes): cut short (no EOC), the completion
// leaves that packet out and the view decodes at once; whole, the tile's
// packets end there, before its last, and its reads fail at once. Read
// with trees that know no such bound, the header looked whole and was
// handed to the decoder.
TEST(J2KCompleter, HeadersAreReadWithTheDecodersTagTreeBound) {
  ByteBuilder b = grayMainHeader(2048, 2048, 2048, 2048);
  // COD: LRCP, 1,100 layers, no levels, 4 x 4, 5/3; QCD.
  b.bytes({0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x04, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
  b.bytes({0xFF, 0x5C, 0x00, 0x04, 0x40, 0x48});
  // Layers 0 to 998 empty, 999 with data, then zeros.
  constexpr size_t kBody = 999 + 1 + 600;
  b.bytes({0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00}).u32(12 + 2 + kBody).bytes({0x00, 0x01, 0xFF, 0x93});
  b.fill(0x00, 999).u8(0x80).fill(0x00, 600).bytes({0xFF, 0xD9});
  const Bytes cs = b.build(), cut(cs.begin(), cs.end() - 2);
  Bytes completed;
  ASSERT_EQ(J2KCompleter::completeCut(cut.data(), cut.size(), completed), VX_OK);
  // Every packet empty: the header of layer 999 is left out.
  EXPECT_EQ(std::count(completed.begin(), completed.end(), uint8_t(0x80)), 0);
  Bytes pixels;
  EXPECT_EQ(decode(cut, 2048, 2048, pixels, 1.0), VX_OK);
  std::vector<uint32_t> damaged;
  ASSERT_EQ(J2KCompleter::completeCut(cs.data(), cs.size(), completed, nullptr, nullptr, &damaged), VX_OK);
  EXPECT_EQ(damaged, std::vector<uint32_t>{0});
  EXPECT_EQ(std::count(completed.begin(), completed.end(), uint8_t(0x80)), 0);
  EXPECT_EQ(decode(cs, 2048, 2048, pixels, 1.0), VX_ERR_J2K_FATAL);
}

// The first tiles of an image of 40,000 x 40,000 pixels in tiles of 256 x
// 256 (20 layers, 7 resolutions, precincts of 256 x 256: some 10 million
// packets over the whole image) are all a cut file or a JPT window holds:
// they show as opj_decompress shows the same tiles, and the rest shows
// empty. The tiles are
// opj_compress's of a 1024 x 256 strip, whose tiles lie at the same places
// in both images; the larger image is the strip's main header with its
// size changed.
TEST(J2KCompleter, FirstTilesOfAVeryLargeImage) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  std::string rates;
  for (int i = 0; i < 19; ++i) rates += std::to_string(200 - 10 * i) + ",";
  rates += "1";
  const Bytes strip = encode("strip", 1024, 256, 3, "-t 256,256 -n 7 -c [256,256] -r " + rates);
  ASSERT_FALSE(strip.empty());
  Bytes expected;
  const std::string stripFile = scratchDir() + "/cmp-strip.j2k";
  ASSERT_TRUE(j2ktools::decompressRaw(stripFile, 0, 0, 0, 1024, 256, expected));
  size_t sot = 2;
  while (be16(&strip[sot]) != 0xFF90) sot += 2 + be16(&strip[sot + 2]);
  Bytes header(strip.begin(), strip.begin() + long(sot));
  for (int k : {8, 12})
    header[size_t(k)] = 0x00, header[size_t(k) + 1] = 0x00, header[size_t(k) + 2] = 0x9C,
    header[size_t(k) + 3] = 0x40;                                     // Xsiz, Ysiz 40000
  const Bytes tileParts(strip.begin() + long(sot), strip.end() - 2);  // without EOC

  auto firstTiles = [&](JPCReader& reader, Bytes& pixels) {
    VXISceneBuffer buffer(*reader.getPixelProps(), 1024, 256);
    const VXStatus st = reader.read(VXIScene(0, 0, 1024, 256, 1.0), buffer);
    if (st == VX_OK) pixels = planarBytes(buffer, 8);
    return st;
  };
  {
    SCOPED_TRACE("cut file");
    Bytes cs = header;
    cs.insert(cs.end(), tileParts.begin(), tileParts.end());
    auto stream = memStream(cs);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
    ASSERT_EQ(reader->getWidth(), 40000);
    Bytes got;
    ASSERT_EQ(firstTiles(*reader, got), VX_OK);
    EXPECT_EQ(got, expected);
    // Where nothing arrived the image is empty, not a failure.
    VXISceneBuffer away(*reader->getPixelProps(), 64, 64);
    EXPECT_EQ(reader->read(VXIScene(20000, 20000, 64, 64, 1.0), away), VX_OK);
  }
  {
    SCOPED_TRACE("JPT window");
    JPIPClientOptions options;
    Jpeg2000ReaderJPIPSource source(options);
    ASSERT_EQ(source.openWithoutNetwork(), VX_OK);
    JPIPClient& client = source.getClient();
    client.startReply(false, 1);
    const Bytes reply = j2khostile::jptReply(concatBytes({header, tileParts}));
    ASSERT_TRUE(client.absorbReply(reply.data(), reply.size()));
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
    Bytes got;
    ASSERT_EQ(firstTiles(*reader, got), VX_OK);
    EXPECT_EQ(got, expected);
  }
}

// A codestream cut short is read and completed at open with one copy of it
// besides the completion at most: the bytes read go once the completion is
// made, and a tile's bodies are not copied again.
TEST(J2KCompleter, CutCodestreamIsHeldAtMostTwiceAtOpen) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  if (!PeakHeap::available()) GTEST_SKIP() << "no heap measure in this build";
  const Bytes whole = encode("held", 1024, 512, 3, "-n 5");
  ASSERT_GT(whole.size(), size_t(1) << 20);
  const Bytes cs = cut(whole, whole.size() * 6 / 10);
  auto stream = memStream(cs);
  PeakHeap heap;
  {
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  }
  // Measured: 2.25 times the cut codestream; 3.5 times when the bytes
  // read, the completion and its copy into a stream were all held.
  EXPECT_LT(heap.peakBytes(), 2 * cs.size() + (size_t(512) << 10));
}

// The codestream with segments made by segment(k) (marker included), k = 0
// on, `bytes` of them in all, before the first SOT of its main header.
Bytes withPadding(const Bytes& cs, size_t bytes, const std::function<Bytes(size_t)>& segment) {
  size_t header = 2;
  while (be16(&cs[header]) != 0xFF90) header += 2 + be16(&cs[header + 2]);
  ByteBuilder b;
  b.bytes(cs.data(), header);
  for (size_t done = 0, k = 0;; ++k) {
    const Bytes g = segment(k);
    if (done + g.size() > bytes) break;
    b.bytes(g.data(), g.size());
    done += g.size();
  }
  b.bytes(cs.data() + header, cs.size() - header);
  return b.build();
}

// The codestream with comment segments of `each` bytes (marker included),
// `bytes` of them in all, before the first SOT of its main header.
Bytes withComments(const Bytes& cs, size_t bytes, size_t each) {
  return withPadding(cs, bytes, [each](size_t) {
    return ByteBuilder().u16(0xFF64).u16(each - 2).u16(1).fill('c', each - 6).build();
  });
}

// A main header's segment of the given marker, whole.
Bytes mainHeaderSegment(const Bytes& cs, uint16_t marker) {
  for (size_t at = 2; be16(&cs[at]) != 0xFF90; at += 2 + be16(&cs[at + 2]))
    if (be16(&cs[at]) == marker)
      return Bytes(cs.begin() + long(at), cs.begin() + long(at + 2 + be16(&cs[at + 2])));
  return {};
}

// What a main header holds when read apart.
uint64_t heldHeaderBytes(const Bytes& cs) {
  J2KMainHeader header;
  auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
    if (at > cs.size() || cs.size() - at < n) return false;
    std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
    return true;
  };
  return J2KMainHeader::read(read, header) ? header.heldBytes() : 0;
}

// The completion reads the main header where it lies, and its packed
// packet headers too: what it holds beyond what it writes does not grow
// with them. A main header of 8 MB of comments, or a PPM segment of some
// 10 KB or more (every packet header of a tile of 4096 code-blocks),
// costs a completion no more than the same codestream's without comments,
// or with its packet headers in-line. Before, packed headers were held
// three times over beside the completion.
TEST(J2KCompleter, CompletionReadsTheMainHeaderWhereItLies) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  if (!PeakHeap::available()) GTEST_SKIP() << "no heap measure in this build";
  const Bytes plain = encode("inplace", 512, 512, 1, "-n 5 -b 8,8");
  ASSERT_FALSE(plain.empty());
  std::vector<size_t> layerEnds;
  const Bytes packed = packHeaders(plain, true, layerEnds);
  ASSERT_FALSE(packed.empty());
  const Bytes ppm = mainHeaderSegment(packed, 0xFF60);
  ASSERT_GT(ppm.size(), size_t(8) << 10);
  // What a completion holds at most beyond what it writes.
  auto overhead = [](const Bytes& cs, size_t cutAt) {
    Bytes out;
    PeakHeap heap;
    if (J2KCompleter::completeCut(cs.data(), cutAt, out) != VX_OK) return UINT64_MAX;
    return heap.peakBytes() - std::min<uint64_t>(heap.peakBytes(), out.capacity());
  };
  const uint64_t plainOverhead = overhead(plain, plain.size() * 9 / 10);
  const Bytes commented = withComments(plain, size_t{8} << 20, 65537);
  const uint64_t commentedOverhead = overhead(commented, commented.size() - plain.size() / 10);
  EXPECT_LT(commentedOverhead, plainOverhead + (uint64_t{64} << 10)) << plainOverhead;
  const uint64_t packedOverhead = overhead(packed, packed.size());
  EXPECT_LT(packedOverhead, plainOverhead + ppm.size() / 2) << plainOverhead;
}

// A tile-part header's repeats are handed to a decode as the main
// header's are: the last QCD of many in the first tile's header is the one
// a completion carries, and the one a window hands over, as for the same
// codestream with the one QCD.
TEST(J2KCompleter, TilePartHeaderRepeatsAreHandedOnce) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Bytes plain = encode("tilerepeats", 128, 96, 3, "-n 3 -t 64,64");
  ASSERT_FALSE(plain.empty());
  const Bytes qcd = mainHeaderSegment(plain, 0xFF5C);
  ASSERT_FALSE(qcd.empty());
  Bytes otherQcd = qcd;
  for (size_t i = 5; i < otherQcd.size(); ++i) otherQcd[i] = uint8_t(otherQcd[i] + 8);
  // Tile 0's first tile-part, with a differing QCD and then the main
  // header's a thousand times in its header, or the main header's once.
  auto withTileQcd = [&](size_t copies) {
    size_t sot = 2;
    while (be16(&plain[sot]) != 0xFF90) sot += 2 + be16(&plain[sot + 2]);
    Bytes added = copies > 1 ? otherQcd : Bytes();
    for (size_t k = 0; k < copies; ++k) added.insert(added.end(), qcd.begin(), qcd.end());
    Bytes cs(plain.begin(), plain.begin() + long(sot + 12));
    const uint32_t psot = be32(&plain[sot + 6]) + uint32_t(added.size());
    for (int i = 0; i < 4; ++i) cs[sot + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
    cs.insert(cs.end(), added.begin(), added.end());
    cs.insert(cs.end(), plain.begin() + long(sot + 12), plain.end());
    return cs;
  };
  const Bytes once = withTileQcd(1), repeated = withTileQcd(1000);
  Bytes expected, completed;
  ASSERT_EQ(J2KCompleter::completeCut(once.data(), once.size() * 9 / 10, expected), VX_OK);
  const size_t extra = repeated.size() - once.size();
  ASSERT_EQ(J2KCompleter::completeCut(repeated.data(), once.size() * 9 / 10 + extra, completed), VX_OK);
  EXPECT_EQ(completed.size(), expected.size());
  EXPECT_TRUE(completed == expected);
  // And a window of the whole codestream's first tile hands the decoder
  // the same bytes.
  auto firstTileWindow = [](const Bytes& cs) {
    J2KSurvey survey;
    auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
      return true;
    };
    if (J2KSurvey::survey(read, cs.size(), survey) != VX_OK) return Bytes();
    auto stream = memStream(cs);
    auto window = J2KWindowStream::make(survey, stream.get(), 0, 0, 0, 0, 0);
    if (window == nullptr) return Bytes();
    Bytes out(size_t(window->length()));
    if (window->read(out.data(), uint32_t(out.size())) != out.size()) return Bytes();
    return out;
  };
  const Bytes onceWindow = firstTileWindow(once);
  ASSERT_FALSE(onceWindow.empty());
  const Bytes repeatedWindow = firstTileWindow(repeated);
  EXPECT_EQ(repeatedWindow.size(), onceWindow.size());
  EXPECT_TRUE(repeatedWindow == onceWindow);
}

// The main header's padding is walked past, not held: a codestream whose
// header carries 64 MB of the longest comment segments, or 8 MB of the
// shortest (1.4 million), segments of a marker no decoder knows, component
// registrations (CRG), or the same QCD a million times over (the one that
// counts last, after one that differs: the decoder applies the last)
// opens and reads an area across four tiles with what the same codestream
// without them takes, whole (read through windows) or cut short
// (completed), and the area equals opj_decompress's. The header held is
// the codestream's without the padding, and the decoder is handed the same
// bytes: every window, and a completion, are those of the codestream
// without it. Before, the open held the header some four times over (457
// MB for 100 MB of comments) and every decode was handed all of it again;
// then comments alone were left out, and repeats and unknown segments were
// held and handed to every decode (128 MB and 15 s to open 30 MB of QCD).
TEST(J2KCompleter, MainHeaderPaddingIsWalkedPastNotHeld) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 256, h = 192;
  const Bytes plain = encode("commented", w, h, 3, "-n 3 -t 64,64");
  ASSERT_FALSE(plain.empty());
  const int ax = 40, ay = 30, aw = 60, ah = 70;  // tiles (0, 0) to (1, 1)
  // Cut short within the last row of tiles: the completion path.
  const size_t cutAt = plain.size() * 9 / 10;
  struct Read {
    VXStatus status = VX_OK;
    Bytes area;
    uint64_t peak = 0;
  };
  auto openAndRead = [&](const Bytes& cs) {
    Read r;
    auto stream = memStream(cs);
    PeakHeap heap;
    {
      Jpeg2000ReaderStreamSource source;
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      if ((r.status = source.openStream(stream.get(), nullptr)) != VX_OK ||
          (r.status = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr)) != VX_OK)
        return r;
      VXISceneBuffer buffer(*reader->getPixelProps(), aw, ah);
      if ((r.status = reader->read(VXIScene(ax, ay, aw, ah, 1.0), buffer)) != VX_OK) return r;
      r.area = planarBytes(buffer, 8);
    }
    r.peak = heap.peakBytes();
    return r;
  };
  auto surveyed = [](const Bytes& cs, J2KSurvey& survey) {
    auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
      return true;
    };
    return J2KSurvey::survey(read, cs.size(), survey);
  };
  // What a decode of tiles (0, 0) to (1, 1) is handed.
  auto windowBytes = [](const J2KSurvey& survey, const Bytes& cs) {
    auto stream = memStream(cs);
    auto window = J2KWindowStream::make(survey, stream.get(), 0, 0, 0, 1, 1);
    if (window == nullptr) return Bytes();
    Bytes out(size_t(window->length()));
    if (window->read(out.data(), uint32_t(out.size())) != out.size()) return Bytes();
    return out;
  };
  const Read wholePlain = openAndRead(plain), cutPlain = openAndRead(cut(plain, cutAt));
  ASSERT_EQ(wholePlain.status, VX_OK);
  ASSERT_EQ(cutPlain.status, VX_OK);
  J2KSurvey plainSurvey;
  ASSERT_EQ(surveyed(plain, plainSurvey), VX_OK);
  const Bytes plainWindow = windowBytes(plainSurvey, plain);
  ASSERT_FALSE(plainWindow.empty());
  Bytes plainCompleted;
  ASSERT_EQ(J2KCompleter::completeCut(plain.data(), cutAt, plainCompleted), VX_OK);
  const uint64_t plainHeld = heldHeaderBytes(plain);
  ASSERT_GT(plainHeld, 0u);

  const Bytes qcd = mainHeaderSegment(plain, 0xFF5C);
  ASSERT_GT(qcd.size(), 5u);
  // The same QCD with every exponent one larger: the decoder would decode
  // other samples by it.
  Bytes otherQcd = qcd;
  for (size_t i = 5; i < otherQcd.size(); ++i) otherQcd[i] = uint8_t(otherQcd[i] + 8);
  struct Case {
    const char* name;
    size_t bytes;
    std::function<Bytes(size_t)> segment;
  };
  const Case cases[] = {
      {"longest comments", size_t{64} << 20,
       [](size_t) { return ByteBuilder().u16(0xFF64).u16(65535).u16(1).fill('c', 65531).build(); }},
      {"shortest comments", size_t{8} << 20,
       [](size_t) { return ByteBuilder().u16(0xFF64).u16(4).u16(1).build(); }},
      {"unknown marker", size_t{16} << 20,
       [](size_t) { return ByteBuilder().u16(0xFF6F).u16(65535).fill(0, 65533).build(); }},
      {"component registration", size_t{4} << 20,
       [](size_t) { return ByteBuilder().u16(0xFF63).u16(14).fill(0, 12).build(); }},
      {"repeated QCD", size_t{8} << 20, [&](size_t k) { return k == 0 ? otherQcd : qcd; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cs = withPadding(plain, c.bytes, c.segment);
    const size_t padding = cs.size() - plain.size();
    ASSERT_GT(padding, c.bytes - (size_t(64) << 10));
    EXPECT_EQ(heldHeaderBytes(cs), plainHeld);

    J2KSurvey survey;
    ASSERT_EQ(surveyed(cs, survey), VX_OK);
    const Bytes window = windowBytes(survey, cs);
    EXPECT_EQ(window.size(), plainWindow.size());
    EXPECT_TRUE(window == plainWindow);
    Bytes completed;
    ASSERT_EQ(J2KCompleter::completeCut(cs.data(), cutAt + padding, completed), VX_OK);
    EXPECT_EQ(completed.size(), plainCompleted.size());
    EXPECT_TRUE(completed == plainCompleted);

    const Read whole = openAndRead(cs), cutShort = openAndRead(cut(cs, cutAt + padding));
    ASSERT_EQ(whole.status, VX_OK);
    ASSERT_EQ(cutShort.status, VX_OK);
    EXPECT_EQ(whole.area, wholePlain.area);
    EXPECT_EQ(cutShort.area, cutPlain.area);
    if (PeakHeap::available()) {
      EXPECT_LT(whole.peak, wholePlain.peak + (uint64_t{1} << 20)) << wholePlain.peak;
      EXPECT_LT(cutShort.peak, cutPlain.peak + (uint64_t{1} << 20)) << cutPlain.peak;
    }
  }
  // The decoder applies the last of the repeats, as the reader does.
  const std::string repeated = scratchDir() + "/cmp-repeated-qcd.j2k";
  ASSERT_TRUE(j2ktools::writeFile(repeated, withPadding(plain, size_t{1} << 20, cases[4].segment)));
  Bytes applied;
  ASSERT_TRUE(j2ktools::decompressRaw(repeated, 0, ax, ay, ax + aw, ay + ah, applied));
  std::remove(repeated.c_str());
  EXPECT_EQ(wholePlain.area, applied);
  const std::string file = scratchDir() + "/cmp-commented-64.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, withComments(plain, size_t{64} << 20, 65537)));
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, ax, ay, ax + aw, ay + ah, expected));
  std::remove(file.c_str());
  EXPECT_EQ(wholePlain.area, expected);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// A marker segment: marker, length, body.
Bytes segmentOf(uint16_t marker, const Bytes& body) {
  return ByteBuilder().u16(marker).u16(uint16_t(body.size() + 2)).bytes(body.data(), body.size()).build();
}

// The codestream with the segments added at the end of its main header.
Bytes withSegments(const Bytes& cs, const std::vector<Bytes>& added) {
  size_t header = 2;
  while (be16(&cs[header]) != 0xFF90) header += 2 + be16(&cs[header + 2]);
  Bytes out(cs.begin(), cs.begin() + long(header));
  for (const Bytes& g : added) out.insert(out.end(), g.begin(), g.end());
  out.insert(out.end(), cs.begin() + long(header), cs.end());
  return out;
}

// Repeats of every kind of segment a decode reads that the last session
// left held as it came (CAP, CPF, CBD, and the transforms MCT, MCC and MCO)
// are held once, as the decoder applies them: a header of the repeats hands
// a decode the same bytes as a header of the one copy that holds (or of the
// copies the decoder reads, for transforms whose later copies the last MCO
// did not read), and opj_decompress decodes those bytes as it decodes the
// codestream with every repeat (or refuses both). The decoder reads CAP
// and CPF and leaves them be; the last CBD gives the depths; an MCT sets
// its index's array in place, read by the last MCO of at most one stage
// through the collection (MCC) it names as the array then is, with the
// decoder refusing a collection whose array is not yet there; segments it
// skips (MCT of a later Zmct, MCC of other than one collection, MCO of two
// stages) are not held. Before, each copy was held and handed to every
// decode.
TEST(J2KCompleter, HeaderRepeatsOfEveryKindAreHeldOnceAsTheDecoderAppliesThem) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 64, h = 48;
  const Bytes plain = encode("kinds", w, h, 3, "-n 3");
  ASSERT_FALSE(plain.empty());
  auto cap = [] { return segmentOf(0xFF50, ByteBuilder().u32(0x00020000).u16(0).build()); };
  auto cpf = [](uint16_t v) { return segmentOf(0xFF59, ByteBuilder().u16(v).u16(0).build()); };
  // Depths less one, per component.
  auto cbd = [](uint8_t depth) {
    return segmentOf(0xFF78, ByteBuilder().u16(3).u8(depth).u8(depth).u8(depth).build());
  };
  // An array of offsets (Imct type 2, 16-bit elements), one per component.
  auto offsets = [](uint8_t index, uint16_t v, uint16_t z = 0) {
    return segmentOf(0xFF74,
                     ByteBuilder().u16(z).u16(uint16_t(0x0200 | index)).u16(0).u16(v).u16(v).u16(v).build());
  };
  // A collection of the three components, with the offsets of the given
  // array, in q collections.
  auto collection = [](uint8_t index, uint8_t array, uint16_t q = 1) {
    ByteBuilder b;
    b.u16(0).u8(index).u16(0).u16(q);
    for (uint16_t k = 0; k < q; ++k)
      b.u8(1).u16(3).u8(0).u8(1).u8(2).u16(3).u8(0).u8(1).u8(2).u8(0).u8(array).u8(0);
    return segmentOf(0xFF75, b.build());
  };
  auto order = [](std::vector<uint8_t> stages) {
    ByteBuilder b;
    b.u8(uint8_t(stages.size()));
    for (uint8_t s : stages) b.u8(s);
    return segmentOf(0xFF77, b.build());
  };
  auto times = [](size_t n, std::vector<Bytes> g) {
    std::vector<Bytes> out;
    for (size_t k = 0; k < n; ++k) out.insert(out.end(), g.begin(), g.end());
    return out;
  };
  auto plus = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const uint16_t A = 200, B = 64;  // offsets that decode differently
  const std::vector<Bytes> transformA = {offsets(1, A), collection(1, 1), order({1})};
  const Bytes shortArray = segmentOf(0xFF74, ByteBuilder().u16(0).u16(1).build());
  struct Case {
    const char* name;
    std::vector<Bytes> added, held;
  };
  const std::vector<Case> cases = {
      {"CAP", times(2000, {cap()}), {cap()}},
      {"CPF, the last", plus({cpf(1)}, times(2000, {cpf(0)})), {cpf(0)}},
      {"CBD, the last of differing depths", plus(times(2000, {cbd(11)}), {cbd(7)}), {cbd(7)}},
      {"CBD, a last that differs", plus(times(2000, {cbd(7)}), {cbd(11)}), {cbd(11)}},
      {"MCT per index",
       plus({offsets(1, A), offsets(2, B)}, times(2000, {offsets(1, B)})),
       {offsets(2, B), offsets(1, B)}},
      {"MCT, MCC and MCO, repeated together", times(1000, transformA), transformA},
      {"MCT, MCC and MCO, each repeated",
       plus(plus(times(500, {offsets(1, A)}), times(500, {collection(1, 1)})), times(500, {order({1})})),
       transformA},
      {"an array changed before the MCO reads it",
       {offsets(1, A), collection(1, 1), offsets(1, B), order({1})},
       {offsets(1, B), collection(1, 1), order({1})}},
      {"arrays and collections changed after the MCO",
       plus(transformA, times(500, {offsets(1, B), offsets(2, B), collection(1, 2)})),
       {offsets(1, A), offsets(2, B), collection(1, 1), order({1})}},
      {"a collection first after the MCO",
       plus({offsets(1, A), order({1})}, times(500, {collection(1, 1)})),
       {offsets(1, A), order({1}), collection(1, 1)}},
      {"the last MCO, of a collection not there",
       plus(transformA, times(500, {order({2})})),
       {offsets(1, A), collection(1, 1), order({2})}},
      {"segments the decoder skips",
       plus(transformA, times(500, {offsets(1, B, 1), collection(1, 1, 2), order({1, 1})})), transformA},
      {"a short MCT the decoder refuses", plus(transformA, times(500, {shortArray})),
       plus(transformA, {shortArray})},
  };
  // What a decode of the codestream's tile is handed.
  auto handed = [](const Bytes& cs) {
    J2KSurvey survey;
    auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
      if (at > cs.size() || cs.size() - at < n) return false;
      std::copy(cs.begin() + long(at), cs.begin() + long(at + n), out);
      return true;
    };
    if (J2KSurvey::survey(read, cs.size(), survey) != VX_OK) return Bytes();
    auto stream = memStream(cs);
    auto window = J2KWindowStream::make(survey, stream.get(), 0, 0, 0, 0, 0);
    if (window == nullptr) return Bytes();
    Bytes out(size_t(window->length()));
    if (window->read(out.data(), uint32_t(out.size())) != out.size()) return Bytes();
    return out;
  };
  auto decompressed = [&](const Bytes& cs, Bytes& out) {
    const std::string file = scratchDir() + "/cmp-kinds-case.j2k";
    const bool ok = j2ktools::writeFile(file, cs) && j2ktools::decompressRaw(file, 0, 0, 0, w, h, out);
    std::remove(file.c_str());
    return ok;
  };
  // The offsets, and the depths, tell apart which copy the decoder applied.
  Bytes withA, withB, deeper, asIs;
  ASSERT_TRUE(decompressed(withSegments(plain, transformA), withA));
  ASSERT_TRUE(decompressed(withSegments(plain, {offsets(1, B), collection(1, 1), order({1})}), withB));
  ASSERT_TRUE(decompressed(withSegments(plain, {cbd(11)}), deeper));
  ASSERT_TRUE(decompressed(plain, asIs));
  ASSERT_FALSE(withA == withB);
  ASSERT_FALSE(deeper == asIs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes repeated = withSegments(plain, c.added), once = withSegments(plain, c.held);
    const Bytes window = handed(repeated);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window.size(), handed(once).size());
    EXPECT_TRUE(window == handed(once));
    Bytes expected, got;
    const bool decoded = decompressed(repeated, expected);
    EXPECT_EQ(decompressed(window, got), decoded);
    if (decoded) EXPECT_TRUE(got == expected);
  }
}

// The main header a decode is handed counts toward the reader's bound, once
// for the copy held and again for what the decoder makes of it: a header
// of 128 MCT arrays of 64 KB (8 MB, each held once) is copied by the
// decoder for the header and for every tile it sets up. A view of eight
// tiles under a bound of nine and a half times the header goes in decodes
// of fewer tiles, each within the bound, what the process holds on the
// heap, the open included, within it too, and equals opj_decompress's.
// Before, the header counted twice, not per tile: the view went in one
// decode, whose nine copies of it and the one held passed the bound.
TEST(J2KCompleter, HeldMainHeaderCountsTowardTheBound) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const int w = 512, h = 64;
  const Bytes plain = encode("heldcost", w, h, 1, "-n 3 -t 64,64");
  ASSERT_FALSE(plain.empty());
  std::vector<Bytes> arrays;
  for (uint16_t i = 0; i < 128; ++i)
    arrays.push_back(
        segmentOf(0xFF74, ByteBuilder().u16(0).u16(uint16_t(0x0100 | i)).u16(0).fill(7, 65520).build()));
  const Bytes cs = withSegments(plain, arrays);
  const std::string file = scratchDir() + "/cmp-heldcost.j2k";
  ASSERT_TRUE(j2ktools::writeFile(file, cs));
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(file, 0, 0, 0, w, h, expected));
  std::remove(file.c_str());
  const uint64_t held = heldHeaderBytes(cs);
  ASSERT_GT(held, uint64_t{128} * 65526);
  const uint64_t bound = held * 19 / 2;
  auto stream = memStream(cs);
  Jpeg2000ReaderStreamSource source;
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(bound);
  VXISceneBuffer* buffer = nullptr;
  uint64_t peak = 0;
  {
    PeakHeap heap;
    ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
    ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
    buffer = new VXISceneBuffer(*reader->getPixelProps(), w, h);
    ASSERT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), *buffer), VX_OK);
    peak = heap.peakBytes();
  }
  const Bytes area = planarBytes(*buffer, 8);
  delete buffer;
  EXPECT_EQ(area, expected);
  EXPECT_GT(reader->getDecodeCount(), 2u);
  EXPECT_LE(reader->getPeakBytes(), bound);
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
  EXPECT_LE(peak, bound) << "reckoned " << reader->getPeakBytes();
}

}  // namespace
}  // namespace vxtest
