// Tile-parts told apart from one another and from their tiles' data, on
// codestreams made at test time and damaged by a few bytes: a tile-part
// that names another tile or comes out of its tile's order, a tile of a
// whole codestream of which not every tile-part came, a tile-part of
// length 0 amid the codestream, and the segments of a tile-part's header,
// held by their kinds as the main header's are. Each is checked against
// opj_decompress, of the damaged file and of the undamaged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KWindow.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/jpeg2000/J2KPacketWalk.h"

namespace vxtest {
namespace {

using namespace Vantrel;

constexpr int kWidth = 256, kHeight = 128, kSide = 64, kTiles = 8;

std::string dir() { return scratchDir() + "/tileparts"; }

uint16_t be16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void putBe16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void putBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The eight tiles of 64 x 64 of a 256 x 128 colour picture, written by
// opj_compress with the given arguments; empty when it cannot be made.
Bytes encode(const std::string& name, const std::string& arguments, const std::string& ext = ".j2k") {
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string raw = dir() + "/" + name + ".raw", out = dir() + "/" + name + ext;
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  if (!j2ktools::writeRaw(raw, kWidth, kHeight, 3, 8, false, fn) ||
      !j2ktools::compress(raw, out, "-F 256,128,3,8,u -t 64,64 -n 3 " + arguments))
    return {};
  return j2ktools::readFile(out);
}

// Where each tile-part's SOT lies (by the lengths of the undamaged file:
// a JP2's codestream is found by its SOC and SIZ).
std::vector<size_t> sotsOf(const Bytes& file) {
  static const uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  const auto soc = std::search(file.begin(), file.end(), kStart, kStart + 4);
  std::vector<size_t> sots;
  if (soc == file.end()) return sots;
  size_t pos = size_t(soc - file.begin()) + 2;
  while (pos + 4 <= file.size() && be16(file, pos) != 0xFF90) pos += 2 + be16(file, pos + 2);
  for (; pos + 12 <= file.size() && be16(file, pos) == 0xFF90 && be32(file, pos + 6) != 0;
       pos += be32(file, pos + 6))
    sots.push_back(pos);
  return sots;
}

// The tile-parts of tile t, in order.
std::vector<size_t> partsOfTile(const Bytes& file, uint32_t t) {
  std::vector<size_t> parts;
  for (size_t at : sotsOf(file))
    if (be16(file, at + 4) == t) parts.push_back(at);
  return parts;
}

// Where a file's codestream starts (a JP2's is its last box).
size_t socOf(const Bytes& file) {
  static const uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  return size_t(std::search(file.begin(), file.end(), kStart, kStart + 4) - file.begin());
}

// The bodies of the tile-parts of the tiles given, from their tile-part
// `from` on, left out: each ends right after its SOD, its length true.
std::function<bool(Bytes&)> emptied(std::vector<uint32_t> tiles, size_t from) {
  return [=](Bytes& f) {
    const std::vector<size_t> sots = sotsOf(f);
    std::vector<size_t> index(kTiles, 0), emptiedParts;
    for (size_t at : sots) {
      const uint32_t t = be16(f, at + 4);
      if (t < kTiles && index[t]++ >= from && std::find(tiles.begin(), tiles.end(), t) != tiles.end())
        emptiedParts.push_back(at);
    }
    for (auto at = emptiedParts.rbegin(); at != emptiedParts.rend(); ++at) {
      size_t sod = *at + 12;
      while (be16(f, sod) != 0xFF93) sod += 2 + be16(f, sod + 2);
      f.erase(f.begin() + long(sod + 2), f.begin() + long(*at + be32(f, *at + 6)));
      putBe32(f, *at + 6, uint32_t(sod + 2 - *at));
    }
    return !emptiedParts.empty();
  };
}

// Tile t's last n packets left out (each its SOP, header, EPH and body),
// the lengths of their tile-parts made true: the tile ends before its
// last packet, where a packet ends.
std::function<bool(Bytes&)> leftOut(uint32_t t, size_t n) {
  return [=](Bytes& f) {
    const size_t soc = socOf(f);
    const Bytes cs(f.begin() + long(soc), f.end());
    std::vector<j2kpackets::Packet> packets;
    if (!j2kpackets::walk(cs, packets)) return false;
    // Tile t's packets, [from, to) in the codestream, with their tile-part.
    struct Run {
      size_t sot, from, to;
    };
    std::vector<Run> runs;
    for (size_t sot : partsOfTile(cs, t)) {
      size_t from = sot + 12;
      while (be16(cs, from) != 0xFF93) from += 2 + be16(cs, from + 2);
      from += 2;
      const size_t end = sot + be32(cs, sot + 6);
      for (const j2kpackets::Packet& p : packets)
        if (p.tile == t && p.end > from && p.end <= end) {
          runs.push_back({sot, from, size_t(p.end)});
          from = size_t(p.end);
        }
    }
    if (runs.size() < n) return false;
    for (size_t i = runs.size(); i-- > runs.size() - n;) {
      const Run& r = runs[i];
      f.erase(f.begin() + long(soc + r.from), f.begin() + long(soc + r.to));
      putBe32(f, soc + r.sot + 6, be32(f, soc + r.sot + 6) - uint32_t(r.to - r.from));
    }
    return true;
  };
}

// opj_decompress of a file at reduce r, whole: planar samples; empty when
// it refuses the file.
Bytes decompressed(const Bytes& file, const std::string& ext, int r) {
  const std::string path = dir() + "/decompressed" + ext;
  Bytes out;
  if (!j2ktools::writeFile(path, file) || !j2ktools::decompressRaw(path, r, 0, 0, kWidth, kHeight, out))
    return {};
  return out;
}

// Tile t of a whole picture at reduce r, in planar samples.
Bytes tileOf(const Bytes& whole, int t, int r) {
  const int w = kWidth >> r, h = kHeight >> r, side = kSide >> r;
  const int x0 = (t % 4) * side, y0 = (t / 4) * side;
  Bytes out;
  for (int c = 0; c < 3; ++c)
    for (int y = y0; y < y0 + side; ++y) {
      const auto row =
          whole.begin() + long(size_t(c) * size_t(w) * size_t(h) + size_t(y) * size_t(w) + size_t(x0));
      out.insert(out.end(), row, row + side);
    }
  return out;
}

struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  std::unique_ptr<Jpeg2000ReaderStreamSource> source = std::make_unique<Jpeg2000ReaderStreamSource>();
  VXICountedRef<JPCReader> reader;
};

Opened open(const Bytes& file) {
  Opened o;
  o.stream = memStream(file);
  EXPECT_EQ(o.source->openStream(o.stream.get(), nullptr), VX_OK);
  o.reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  EXPECT_EQ(o.reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr), VX_OK);
  return o;
}

// Reads each tile alone at reduce r: the tiles named in failing fail with
// 50905 (and the whole view with them), every other equals expected's
// (opj_decompress of the undamaged file). A tile that fails is never
// handed to the decoder: each is read first, before any other read, and
// after the whole view.
void expectTiles(JPCReader& reader, const Bytes& expected, int r, const std::vector<int>& failing) {
  const int side = kSide >> r;
  const double mag = std::ldexp(1.0, -r);
  const VXIPixel& pixel = *reader.getPixelProps();
  for (int t : failing) {
    SCOPED_TRACE("tile " + std::to_string(t) + " read first at reduce " + std::to_string(r));
    VXISceneBuffer tile(pixel, side, side);
    const uint64_t decodes = reader.getDecodeCount();
    EXPECT_EQ(reader.read(VXIScene((t % 4) * side, (t / 4) * side, side, side, mag), tile), VX_ERR_J2K_FATAL);
    EXPECT_EQ(reader.getDecodeCount(), decodes);
    // The reader's words name the tile and what it found.
    const std::string words = reader.getFailureWords();
    EXPECT_EQ(words.rfind("tile " + std::to_string(t) + " of the codestream ", 0), 0u) << words;
  }
  VXISceneBuffer all(pixel, kWidth >> r, kHeight >> r);
  const VXStatus whole = reader.read(VXIScene(0, 0, kWidth >> r, kHeight >> r, mag), all);
  EXPECT_EQ(whole, failing.empty() ? VX_OK : VX_ERR_J2K_FATAL);
  if (whole == VX_OK) EXPECT_TRUE(planarBytes(all, 8) == expected) << "the whole view";
  for (int t = 0; t < kTiles; ++t) {
    SCOPED_TRACE("tile " + std::to_string(t) + " at reduce " + std::to_string(r));
    VXISceneBuffer tile(pixel, side, side);
    const uint64_t decodes = reader.getDecodeCount();
    const VXStatus st = reader.read(VXIScene((t % 4) * side, (t / 4) * side, side, side, mag), tile);
    if (std::find(failing.begin(), failing.end(), t) != failing.end()) {
      EXPECT_EQ(st, VX_ERR_J2K_FATAL);
      EXPECT_EQ(reader.getDecodeCount(), decodes);
    } else {
      ASSERT_EQ(st, VX_OK);
      EXPECT_TRUE(planarBytes(tile, 8) == tileOf(expected, t, r));
    }
  }
}

// Damage of a few bytes in the tile-parts of a whole codestream, in J2K and
// JP2, with and without SOP and EPH, with TLM and PLT, and in tiles of
// several tile-parts: an Isot that names another tile (one whose own
// tile-part comes later, or came already, or none), a TPsot that repeats
// or skips one, a tile that misses its last tile-part, and a Psot of 0 on
// a tile-part amid the codestream. Where the tile-parts name the wrong
// tiles, opj_decompress refuses the file, and the reader fails the reads of
// the tiles they concern, and only those (at full resolution and a
// quarter), with 50905, never decoding them: the others equal
// opj_decompress of the undamaged file. A Psot of 0 amid the codestream is
// no damage: its tile-part ends at the next SOT, and all eight tiles equal.
// The completion of the same whole codestreams names the same tiles.
// Before, a tile-part was filed under its Isot: the tile it named showed
// the other tile's picture, the tile it left showed flat gray, with status
// 0; and a Psot of 0 ran to the end, leaving the tiles after it flat gray.
// A tile that ends before its last packet, every length true, fails its
// reads the same way: its tile-parts' bodies left out (each ends right
// after its SOD; every tile so, a codestream of headers alone), or its
// last packet, or its last tile-part's packets. opj_decompress refuses a
// tile without any body, and the missing packets where EPH markers follow
// the headers; else it draws the tile short. Before, a tile without a body
// was drawn flat gray, and one short of packets short, with status 0.
// Without EPH, a tile whose last packet is left out, its tile-parts each
// keeping a body, is drawn short as opj_decompress draws it (encoders
// leave such a tail out), in the file and its completion.
TEST(J2KTileParts, TilePartsThatNameTheWrongTileFailOnlyTheirTiles) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  struct Shape {
    const char* name;
    std::vector<int> failing;
    // Changes the undamaged file; false when it could not.
    std::function<bool(Bytes&)> damage;
    // opj_decompress refuses the file (1) or decodes it (0); where Psot is
    // 0 amid the codestream, what it does is not asked (-1).
    int refused;
    // Packets left out at the tile's end, where one ends, its tile-parts
    // each keeping a body: without EPH, the tile reads short.
    bool tail = false;
  };
  // Sets field at offset of tile t's tile-part k to v (of 2 or 4 bytes, or
  // TPsot's 1).
  auto set = [](uint32_t t, size_t k, size_t offset, uint32_t v) {
    return [=](Bytes& f) {
      const std::vector<size_t> parts = partsOfTile(f, t);
      if (parts.size() <= k) return false;
      const size_t at = parts[k] + offset;
      if (offset == 4) putBe16(f, at, v);
      if (offset == 6) putBe32(f, at, v);
      if (offset == 10) f[at] = uint8_t(v);
      return true;
    };
  };
  constexpr size_t kIsot = 4, kPsot = 6, kTPsot = 10;
  const std::vector<Shape> oneTilePart = {
      {"Isot 1 -> 2", {1, 2}, set(1, 0, kIsot, 2), 1},
      {"Isot 5 -> 1", {1, 5}, set(5, 0, kIsot, 1), 1},
      {"Isot 1 -> 9", {1}, set(1, 0, kIsot, 9), 1},
      {"Psot 0 on tile 1", {}, set(1, 0, kPsot, 0), -1},
      {"tile 1's body left out", {1}, emptied({1}, 0), 1},
      {"every tile's body left out", {0, 1, 2, 3, 4, 5, 6, 7}, emptied({0, 1, 2, 3, 4, 5, 6, 7}, 0), 1},
      {"tile 1's last packet left out", {1}, leftOut(1, 1), -1, true},
  };
  // Tiles of three tile-parts, one a resolution.
  const std::vector<Shape> threeTileParts = {
      {"TPsot 2 repeats 1", {1}, set(1, 2, kTPsot, 1), 1},
      {"TPsot 1 skipped", {1}, set(1, 1, kTPsot, 2), 1},
      {"a middle tile-part's Isot 1 -> 2", {1, 2}, set(1, 1, kIsot, 2), 1},
      {"Psot 0 on tile 1's middle tile-part", {}, set(1, 1, kPsot, 0), -1},
      {"the last tile-part missing",
       {1},
       [](Bytes& f) {
         const std::vector<size_t> parts = partsOfTile(f, 1);
         if (parts.size() != 3) return false;
         f.erase(f.begin() + long(parts[2]), f.begin() + long(parts[2] + be32(f, parts[2] + 6)));
         return true;
       },
       0},
      {"tile 1's last tile-part's body left out", {1}, emptied({1}, 2), 0},
      {"tile 1's last packet left out", {1}, leftOut(1, 1), -1, true},
      {"tile 1's last four packets left out", {1}, leftOut(1, 4), -1},
  };
  struct File {
    const char* name;
    const char* arguments;
    const char* ext;
    bool threeParts;
  };
  const File files[] = {
      {"plain", "", ".j2k", false},
      {"jp2-sop-eph", "-SOP -EPH", ".jp2", false},
      {"tlm-plt", "-TLM -PLT", ".j2k", false},
      {"jp2-tile-parts", "-TP R", ".jp2", true},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    const Bytes undamaged = encode(std::string("wrong-tile-") + file.name, file.arguments, file.ext);
    ASSERT_FALSE(undamaged.empty());
    ASSERT_EQ(sotsOf(undamaged).size(), file.threeParts ? 24u : 8u);
    const Bytes expected[] = {decompressed(undamaged, file.ext, 0), decompressed(undamaged, file.ext, 2)};
    ASSERT_FALSE(expected[0].empty());
    for (const Shape& shape : file.threeParts ? threeTileParts : oneTilePart) {
      SCOPED_TRACE(shape.name);
      Bytes damaged = undamaged;
      ASSERT_TRUE(shape.damage(damaged));
      if (shape.refused >= 0) EXPECT_EQ(decompressed(damaged, file.ext, 0).empty(), shape.refused == 1);
      std::vector<int> failing = shape.failing;
      Bytes drawn[] = {expected[0], expected[1]};
      if (shape.tail && std::string(file.arguments).find("-EPH") == std::string::npos) {
        failing.clear();
        for (int r : {0, 2}) drawn[r / 2] = decompressed(damaged, file.ext, r);
        ASSERT_FALSE(drawn[0].empty());
      }
      Opened o = open(damaged);
      for (int r : {0, 2}) expectTiles(*o.reader, drawn[r / 2], r, failing);
      // The completion of the whole codestream (a JP2's is its last box)
      // names the same tiles.
      static const uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
      const size_t soc =
          size_t(std::search(damaged.begin(), damaged.end(), kStart, kStart + 4) - damaged.begin());
      Bytes completed;
      std::vector<uint32_t> named;
      ASSERT_EQ(J2KCompleter::completeCut(damaged.data() + soc, damaged.size() - soc, completed, nullptr,
                                          nullptr, &named),
                VX_OK);
      EXPECT_EQ(named, std::vector<uint32_t>(failing.begin(), failing.end()));
    }
  }
}

// The codestream's tile-parts (of a JP2, its last box's) put in another
// order, every byte of each kept: order gets the (tile, TPsot) of each in
// codestream order and gives the order wanted, as indices into it.
Bytes reordered(
    const Bytes& file,
    const std::function<std::vector<size_t>(const std::vector<std::pair<uint32_t, uint32_t>>&)>& order) {
  const std::vector<size_t> sots = sotsOf(file);
  std::vector<std::pair<uint32_t, uint32_t>> labels;
  for (size_t at : sots) labels.emplace_back(be16(file, at + 4), file[at + 10]);
  Bytes out(file.begin(), file.begin() + long(sots.front()));
  for (size_t k : order(labels)) {
    const size_t at = sots[k];
    out.insert(out.end(), file.begin() + long(at), file.begin() + long(at + be32(file, at + 6)));
  }
  const size_t end = sots.back() + be32(file, sots.back() + 6);
  out.insert(out.end(), file.begin() + long(end), file.end());
  return out;
}

// Tile t's second and third tile-parts exchanged, each given the other's
// TPsot: an order without a break, from which only their packets can tell.
Bytes exchangedAndRelabelled(const Bytes& file, uint32_t t) {
  Bytes out = reordered(file, [t](const std::vector<std::pair<uint32_t, uint32_t>>& l) {
    std::vector<size_t> order, ofTile;
    for (size_t k = 0; k < l.size(); ++k) {
      order.push_back(k);
      if (l[k].first == t) ofTile.push_back(k);
    }
    if (ofTile.size() >= 3) std::swap(order[ofTile[1]], order[ofTile[2]]);
    return order;
  });
  const std::vector<size_t> parts = partsOfTile(out, t);
  if (parts.size() < 3) return {};
  std::swap(out[parts[1] + 10], out[parts[2] + 10]);
  return out;
}

// Tile-parts that came from another tile, in every encode of tiles in
// several tile-parts: in J2K and JP2, with SOP, EPH, TLM and PLT, with TLM,
// and in tile-parts by layer. Two tiles' first tile-parts, or their last,
// with their Isot exchanged (four bytes), of neighbouring tiles and of
// tiles apart: each tile then holds one tile-part of the other. One of
// them finds its order broken; the other takes the part in order, where
// its own is missing, and a break lies between two of its tile-parts.
// Both fail with 50905, never decoded, and the other tiles equal the
// undamaged file. A tile-part count (TNsot) two or more below the
// tile-parts that come, on every tile-part of a tile or on its first
// alone, fails its tile; one too few (as encoders have written it) draws
// it equal to the undamaged file. opj_decompress refuses each of those
// files. Orders that are legal stay equal to opj_decompress: tiles written
// last to first, tile-parts interleaved round-robin, a tile's last
// tile-part moved to the end. Two tile-parts exchanged with their TPsot
// relabelled to match break no order: nothing in the tile-parts tells
// them. Where the packets carry SOP markers, their numbers (Nsop), which
// must run 0, 1, 2, ... through each tile, do: tile 1's last tile-part
// and tile 2's first exchanged fail both, tile 1's second and third fail
// tile 1, and the other tiles equal the undamaged file. Without SOP the
// walks of the packets may find that packets no longer fit the bytes they
// were moved to, and name no tile but those (the decoder makes what it can
// of the rest). The survey (with the walk of a tile's packets before its
// first decode) and the completion of each whole codestream name the same
// tiles. Before, the tile that took another's tile-part in order was
// drawn from it with status 0 (up to 255 off), and a TNsot two below drew
// a picture that is neither the tile nor the tile without its later
// parts; tile-parts exchanged with their TPsot relabelled were drawn with
// status 0 whatever their SOP markers said.
TEST(J2KTileParts, TilePartsFromAnotherTileOrPastTheirCountFailTheirTiles) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  using Labels = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Shape {
    std::string name;
    std::vector<int> failing;
    std::function<bool(Bytes&)> change;
    // opj_decompress refuses the file (1), decodes it (0), not asked (-1).
    int refused;
    // The reads are checked; else only the tiles the walks name.
    bool read = true;
    // Tiles the walks may name beside those that fail: where packets no
    // longer fit the bytes they were moved to.
    std::vector<int> mayFail = {};
  };
  // Exchanges the Isot of tile a's tile-part k and tile b's (k = -1: the
  // last).
  auto exchange = [](uint32_t a, uint32_t b, int k) {
    return [=](Bytes& f) {
      const std::vector<size_t> pa = partsOfTile(f, a), pb = partsOfTile(f, b);
      if (pa.size() < 2 || pa.size() != pb.size()) return false;
      const size_t i = k < 0 ? pa.size() - 1 : size_t(k);
      putBe16(f, pa[i] + 4, b);
      putBe16(f, pb[i] + 4, a);
      return true;
    };
  };
  // TNsot of tile 1's tile-parts: their number less `below` on every
  // one, or 1 on the first alone.
  auto count = [](uint32_t below, bool firstOnly) {
    return [=](Bytes& f) {
      const std::vector<size_t> parts = partsOfTile(f, 1);
      if (parts.size() <= below) return false;
      for (size_t k = 0; k < (firstOnly ? 1 : parts.size()); ++k)
        f[parts[k] + 11] = uint8_t(firstOnly ? 1 : parts.size() - below);
      return true;
    };
  };
  auto order = [](std::function<std::vector<size_t>(const Labels&)> fn) {
    return [=](Bytes& f) {
      f = reordered(f, fn);
      return !f.empty();
    };
  };
  auto lastToFirst = [](const Labels& l) {
    std::vector<size_t> out;
    for (uint32_t t = kTiles; t-- > 0;)
      for (size_t k = 0; k < l.size(); ++k)
        if (l[k].first == t) out.push_back(k);
    return out;
  };
  auto roundRobin = [](const Labels& l) {
    std::vector<size_t> out;
    for (uint32_t i = 0; out.size() < l.size(); ++i)
      for (size_t k = 0; k < l.size(); ++k)
        if (l[k].second == i) out.push_back(k);
    return out;
  };
  auto lastOfTile1ToTheEnd = [](const Labels& l) {
    std::vector<size_t> out;
    size_t last = 0;
    for (size_t k = 0; k < l.size(); ++k)
      if (l[k].first == 1) last = k;
    for (size_t k = 0; k < l.size(); ++k)
      if (k != last) out.push_back(k);
    out.push_back(last);
    return out;
  };
  // Tile 1's last tile-part and tile 2's first, each labelled as the other.
  auto relabelled = [](Bytes& f) {
    const std::vector<size_t> p1 = partsOfTile(f, 1), p2 = partsOfTile(f, 2);
    if (p1.size() < 2 || p2.empty()) return false;
    const size_t a = p1.back(), b = p2.front();
    putBe16(f, a + 4, 2);
    putBe16(f, b + 4, 1);
    std::swap(f[a + 10], f[b + 10]);
    return true;
  };
  // Tile 1's second and third tile-parts exchanged, each given the
  // other's TPsot.
  auto withinRelabelled = [](Bytes& f) {
    f = exchangedAndRelabelled(f, 1);
    return !f.empty();
  };
  const std::vector<Shape> shapes = {
      {"first tile-parts of tiles 1 and 2 exchanged", {1, 2}, exchange(1, 2, 0), 1},
      {"last tile-parts of tiles 1 and 2 exchanged", {1, 2}, exchange(1, 2, -1), 1},
      {"first tile-parts of tiles 1 and 6 exchanged", {1, 6}, exchange(1, 6, 0), 1},
      {"last tile-parts of tiles 1 and 6 exchanged", {1, 6}, exchange(1, 6, -1), 1},
      {"TNsot two below on every tile-part of tile 1", {1}, count(2, false), 1},
      {"TNsot 1 on tile 1's first tile-part", {1}, count(0, true), 1},
      {"TNsot one below on every tile-part of tile 1", {}, count(1, false), -1},
      {"tiles last to first", {}, order(lastToFirst), 0},
      {"tile-parts round-robin", {}, order(roundRobin), 0},
      {"tile 1's last tile-part at the end", {}, order(lastOfTile1ToTheEnd), 0},
  };
  struct File {
    const char* name;
    const char* arguments;
    const char* ext;
    size_t parts;  // a tile
  };
  const File files[] = {
      {"resolutions", "-TP R -n 5", ".j2k", 5},
      {"resolutions-sop-eph-tlm-plt", "-TP R -n 5 -SOP -EPH -TLM -PLT", ".jp2", 5},
      {"resolutions-tlm", "-TP R -n 5 -TLM", ".jp2", 5},
      {"layers", "-TP L -r 16,8,4,1", ".j2k", 4},
  };
  static const uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    const Bytes undamaged = encode(std::string("from-another-") + file.name, file.arguments, file.ext);
    ASSERT_FALSE(undamaged.empty());
    ASSERT_EQ(sotsOf(undamaged).size(), kTiles * file.parts);
    const Bytes expected[] = {decompressed(undamaged, file.ext, 0), decompressed(undamaged, file.ext, 2)};
    ASSERT_FALSE(expected[0].empty());
    std::vector<Shape> all = shapes;
    // Exchanges that break no order: where the packets carry SOP markers,
    // their numbers tell them, and the tiles fail; else only packets that
    // no longer fit their bytes may.
    const bool sop = std::string(file.arguments).find("-SOP") != std::string::npos;
    all.push_back({"tile-parts exchanged with their TPsot relabelled",
                   sop ? std::vector<int>{1, 2} : std::vector<int>{}, relabelled, -1, sop,
                   sop ? std::vector<int>{} : std::vector<int>{1, 2}});
    all.push_back({"tile 1's second and third tile-parts exchanged, TPsot relabelled",
                   sop ? std::vector<int>{1} : std::vector<int>{}, withinRelabelled, -1, sop,
                   sop ? std::vector<int>{} : std::vector<int>{1}});
    for (const Shape& shape : all) {
      SCOPED_TRACE(shape.name);
      Bytes changed = undamaged;
      ASSERT_TRUE(shape.change(changed));
      if (shape.refused >= 0) EXPECT_EQ(decompressed(changed, file.ext, 0).empty(), shape.refused == 1);
      const size_t soc =
          size_t(std::search(changed.begin(), changed.end(), kStart, kStart + 4) - changed.begin());
      const Bytes cs(changed.begin() + long(soc), changed.end());
      J2KSurvey survey;
      auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
        if (at > cs.size() || cs.size() - at < n) return false;
        std::memcpy(out, cs.data() + at, n);
        return true;
      };
      ASSERT_EQ(J2KSurvey::survey(read, cs.size(), survey), VX_OK);
      // What the survey names, or the walk of a tile's packets before its
      // first decode.
      std::vector<uint32_t> named;
      for (uint32_t t = 0; t < survey.tiles.size(); ++t)
        if (survey.tiles[t].damaged || survey.checkPackets(read, t) != VX_OK) named.push_back(t);
      // The tiles that must fail, and those that may.
      auto expectNamed = [&](const char* walk) {
        for (int t : shape.failing)
          EXPECT_TRUE(std::find(named.begin(), named.end(), uint32_t(t)) != named.end())
              << walk << " names no tile " << t;
        for (uint32_t t : named)
          EXPECT_TRUE(std::find(shape.failing.begin(), shape.failing.end(), int(t)) != shape.failing.end() ||
                      std::find(shape.mayFail.begin(), shape.mayFail.end(), int(t)) != shape.mayFail.end())
              << walk << " names tile " << t;
      };
      expectNamed("the survey");
      Bytes completed;
      ASSERT_EQ(J2KCompleter::completeCut(cs.data(), cs.size(), completed, nullptr, nullptr, &named), VX_OK);
      expectNamed("the completion");
      if (!shape.read) continue;
      // Where the tile-parts are all there, in an order the decoder takes,
      // the picture is opj_decompress's of the file: the undamaged one.
      const bool asTheTool = shape.refused == 0;
      const Bytes tool[] = {asTheTool ? decompressed(changed, file.ext, 0) : expected[0],
                            asTheTool ? decompressed(changed, file.ext, 2) : expected[1]};
      ASSERT_FALSE(tool[0].empty());
      if (asTheTool) EXPECT_TRUE(tool[0] == expected[0] && tool[1] == expected[1]);
      Opened o = open(changed);
      for (int r : {0, 2}) expectTiles(*o.reader, tool[r / 2], r, shape.failing);
    }
  }
}

// A tile of empty packets alone is never decoded, its picture known, yet
// its SOP markers are read like any tile's: a flat picture (every packet
// of every tile empty) in tiles of three tile-parts with SOP markers, tile
// 1's second and third tile-parts exchanged and given each other's TPsot,
// fails tile 1 with 50905, never decoded, where opj_decompress draws it
// as the others; the seven others read flat. Before, it was drawn as a
// tile without data, with status 0.
TEST(J2KTileParts, SopNumbersOfATileWithoutDataAreRead) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string raw = dir() + "/flat.raw", out = dir() + "/flat.j2k";
  ASSERT_TRUE(j2ktools::writeRaw(raw, kWidth, kHeight, 3, 8, false, [](int, int, int) { return 128; }));
  ASSERT_TRUE(j2ktools::compress(raw, out, "-F 256,128,3,8,u -t 64,64 -n 3 -TP R -SOP"));
  Bytes file = j2ktools::readFile(out);
  const Bytes expected = decompressed(file, ".j2k", 0);
  ASSERT_EQ(expected, Bytes(expected.size(), 128));
  file = exchangedAndRelabelled(file, 1);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(decompressed(file, ".j2k", 0), expected);
  Opened o = open(file);
  expectTiles(*o.reader, expected, 0, {1});
  EXPECT_EQ(o.reader->getDecodeCount(), 0u);
}

// grk_compress -S numbers the packets of each tile-part one after another
// but starts each tile-part as far on again as the packets before it (a
// tile of three tile-parts of three packets: 0-2, 6-8, 15-17), where
// opj_compress runs on through the tile (0-8). Its files in tiles of
// several tile-parts (by resolution, by component in CPRL, by layer with
// EPH markers; in tiles and not) read equal to opj_decompress, which reads
// no Nsop, whole and at a quarter, tile by tile; tile 1's second and third
// tile-parts exchanged with their TPsot relabelled still fail tile 1 alone
// (its numbers leap, then run back), in the survey's walk, the completion
// and the reads. Before, every tile of every such file failed with 50905.
TEST(J2KTileParts, GrokSopNumbersAreTakenAsTheirEncoderWritesThem) {
  if (!j2ktools::available() || !haveProgram("grk_compress")) GTEST_SKIP() << "grk_compress not installed";
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string raw = dir() + "/grok.raw";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(raw, kWidth, kHeight, 3, 8, false, fn));
  struct File {
    const char* name;
    const char* arguments;
    bool tiled;
  };
  const File files[] = {
      {"resolutions", "-S -u R -n 3 -t 64,64", true},
      {"resolutions-untiled", "-S -u R -n 3", false},
      {"components-cprl", "-S -u C -p CPRL -n 3 -t 64,64", true},
      {"layers-eph", "-S -E -u L -r 20,10,5 -n 3 -t 64,64", true},
      {"layers-eph-untiled", "-S -E -u L -r 20,10,5 -n 3", false},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    const std::string out = dir() + "/grok-" + file.name + ".j2k";
    ASSERT_TRUE(
        j2ktools::compress(raw, out, std::string("-F 256,128,3,8,u ") + file.arguments, "grk_compress"));
    const Bytes undamaged = j2ktools::readFile(out);
    const Bytes relabelled = file.tiled ? exchangedAndRelabelled(undamaged, 1) : Bytes();
    if (file.tiled) ASSERT_FALSE(relabelled.empty());
    const Bytes expected[] = {decompressed(undamaged, ".j2k", 0), decompressed(undamaged, ".j2k", 2)};
    ASSERT_FALSE(expected[0].empty());
    for (const bool damaged : {false, true}) {
      if (damaged && !file.tiled) continue;
      SCOPED_TRACE(damaged ? "tile 1's tile-parts exchanged and relabelled" : "as written");
      const Bytes& cs = damaged ? relabelled : undamaged;
      const std::vector<uint32_t> failing = damaged ? std::vector<uint32_t>{1} : std::vector<uint32_t>{};
      auto read = [&cs](uint64_t at, uint8_t* to, size_t n) {
        if (at > cs.size() || cs.size() - at < n) return false;
        std::memcpy(to, cs.data() + at, n);
        return true;
      };
      J2KSurvey survey;
      ASSERT_EQ(J2KSurvey::survey(read, cs.size(), survey), VX_OK);
      std::vector<uint32_t> named;
      for (uint32_t t = 0; t < survey.tiles.size(); ++t)
        if (survey.tiles[t].damaged || survey.checkPackets(read, t) != VX_OK) named.push_back(t);
      EXPECT_EQ(named, failing) << "the survey";
      Bytes completed;
      ASSERT_EQ(J2KCompleter::completeCut(cs.data(), cs.size(), completed, nullptr, nullptr, &named), VX_OK);
      EXPECT_EQ(named, failing) << "the completion";
      Opened o = open(cs);
      if (file.tiled) {
        for (int r : {0, 2}) expectTiles(*o.reader, expected[r / 2], r, {failing.begin(), failing.end()});
        if (damaged)
          EXPECT_EQ(o.reader->getFailureWords(),
                    "tile 1 of the codestream is damaged: its SOP numbers run back");
      } else {
        for (int r : {0, 2}) {
          VXISceneBuffer all(*o.reader->getPixelProps(), kWidth >> r, kHeight >> r);
          ASSERT_EQ(o.reader->read(VXIScene(0, 0, kWidth >> r, kHeight >> r, std::ldexp(1.0, -r)), all),
                    VX_OK);
          EXPECT_TRUE(planarBytes(all, 8) == expected[r / 2]) << "reduce " << r;
        }
      }
      // vx-scene says what it found, in place of the decoder's words.
      const char* bin = std::getenv("VX_BINARY_DIR");
      const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
      if (!damaged || !std::filesystem::exists(tool)) continue;
      const std::string path = dir() + "/grok-relabelled.j2k";
      ASSERT_TRUE(j2ktools::writeFile(path, cs));
      std::string said;
      EXPECT_EQ(runCommand("'" + tool + "' '" + path + "' --mag 1 -o '" + dir() + "/grok.ppm' 2>&1", &said),
                1);
      EXPECT_NE(said.find("vx-scene: reading the scene failed: tile 1 of the codestream is damaged: its SOP "
                          "numbers run back (status 50905)"),
                std::string::npos)
          << said;
    }
  }
}

// A marker segment of the given body.
Bytes segmentOf(uint16_t marker, const Bytes& body) {
  return ByteBuilder().u16(marker).u16(body.size() + 2).bytes(body).build();
}

// The main header's segment of a marker, empty when it has none.
Bytes mainSegment(const Bytes& cs, uint16_t marker) {
  for (size_t pos = 2; pos + 4 <= cs.size() && be16(cs, pos) != 0xFF90; pos += 2 + be16(cs, pos + 2))
    if (be16(cs, pos) == marker)
      return Bytes(cs.begin() + long(pos), cs.begin() + long(pos + 2 + be16(cs, pos + 2)));
  return {};
}

// The codestream with segments put in tile t's first tile-part header,
// right after its SOT, its length raised by theirs.
Bytes withTileSegments(const Bytes& cs, uint32_t t, const Bytes& segments) {
  const std::vector<size_t> parts = partsOfTile(cs, t);
  if (parts.empty()) return {};
  Bytes out(cs.begin(), cs.begin() + long(parts[0] + 12));
  putBe32(out, parts[0] + 6, be32(cs, parts[0] + 6) + uint32_t(segments.size()));
  out.insert(out.end(), segments.begin(), segments.end());
  out.insert(out.end(), cs.begin() + long(parts[0] + 12), cs.end());
  return out;
}

Bytes repeated(const Bytes& unit, size_t times) {
  Bytes out;
  out.reserve(unit.size() * times);
  for (size_t k = 0; k < times; ++k) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// What a decode of tile t alone is handed of the codestream.
Bytes handed(const Bytes& cs, uint32_t t) {
  J2KSurvey survey;
  auto read = [&cs](uint64_t at, uint8_t* out, size_t n) {
    if (at > cs.size() || cs.size() - at < n) return false;
    std::memcpy(out, cs.data() + at, n);
    return true;
  };
  if (J2KSurvey::survey(read, cs.size(), survey) != VX_OK) return {};
  auto stream = memStream(cs);
  auto window = J2KWindowStream::make(survey, stream.get(), 0, t % 4, t / 4, t % 4, t / 4);
  if (window == nullptr) return {};
  Bytes out(size_t(window->length()));
  if (window->read(out.data(), uint32_t(out.size())) != out.size()) return {};
  return out;
}

// The transform segments of a three-component codestream: an array of
// offsets, a collection of the three components with it, and the order
// that applies it.
std::vector<Bytes> transform(uint16_t offset) {
  return {
      segmentOf(0xFF74, ByteBuilder().u16(0).u16(0x0201).u16(0).u16(offset).u16(offset).u16(offset).build()),
      segmentOf(0xFF75, ByteBuilder()
                            .u16(0)
                            .u8(1)
                            .u16(0)
                            .u16(1)
                            .u8(1)
                            .u16(3)
                            .u8(0)
                            .u8(1)
                            .u8(2)
                            .u16(3)
                            .u8(0)
                            .u8(1)
                            .u8(2)
                            .u8(0)
                            .u8(1)
                            .u8(0)
                            .build()),
      segmentOf(0xFF77, ByteBuilder().u8(1).u8(1).build())};
}

// The segments of a tile-part header, by the one table of their kinds,
// checked kind by kind against opj_decompress: one of each kind, and a
// thousand of it, put in tile 1's first tile-part header. Where
// opj_decompress refuses the file (CAP, CBD, CPF, SIZ, TLM, PLM, PPM, CRG,
// SOP and a marker no decoder knows: the decoder takes none of them
// there), the reads of tile 1 fail with 50905 at once, the tile never
// handed to the decoder (read first, before any other read of the file,
// and again after the whole view), and every other tile equals the
// undamaged file's. Held, a CAP there was refused by the decoder itself
// after one decode of the tile, which the reads after a whole view do not
// show.
// Where it decodes (comments, packet lengths, the file's own QCD, an
// array, collection and order of the multiple component transforms), the
// view equals its decode, and a decode of tile 1 is handed the same bytes
// for the thousand as for the one: one of each kind, by the main header's
// rule, nothing of comments and packet lengths. Before, a tile-part
// header held and handed every segment a decode reads of a main header,
// and stepped over the others: the markers the decoder refuses there
// were shown, or decoded to be refused.
TEST(J2KTileParts, TilePartHeaderSegmentsAreHeldByKindAsTheDecoderTakesThem) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Bytes plain = encode("kinds", "");
  ASSERT_FALSE(plain.empty());
  const Bytes expected[] = {decompressed(plain, ".j2k", 0), decompressed(plain, ".j2k", 2)};
  ASSERT_FALSE(expected[0].empty());
  const std::vector<Bytes> t = transform(0);
  const Bytes transforms = ByteBuilder().bytes(t[0]).bytes(t[1]).bytes(t[2]).build();
  struct Kind {
    const char* name;
    Bytes segment;
    bool refused;  // by opj_decompress, and so by the reader
  };
  const Kind kinds[] = {
      {"CAP", segmentOf(0xFF50, ByteBuilder().u32(0x00020000).u16(0).build()), true},
      {"CBD", segmentOf(0xFF78, ByteBuilder().u16(3).u8(7).u8(7).u8(7).build()), true},
      {"CPF", segmentOf(0xFF59, ByteBuilder().u16(0).build()), true},
      {"SIZ", mainSegment(plain, 0xFF51), true},
      {"TLM", segmentOf(0xFF55, ByteBuilder().u8(0).u8(0).build()), true},
      {"PLM", segmentOf(0xFF57, ByteBuilder().u8(0).build()), true},
      {"PPM", segmentOf(0xFF60, ByteBuilder().u8(0).build()), true},
      {"CRG", segmentOf(0xFF63, ByteBuilder().fill(0, 12).build()), true},
      {"SOP", segmentOf(0xFF91, ByteBuilder().u16(0).build()), true},
      {"a marker no decoder knows", segmentOf(0xFF6F, ByteBuilder().fill(0, 3).build()), true},
      {"COM", segmentOf(0xFF64, ByteBuilder().u16(1).text("A").build()), false},
      {"PLT", segmentOf(0xFF58, ByteBuilder().u8(0).build()), false},
      {"the file's own QCD", mainSegment(plain, 0xFF5C), false},
      {"MCT, MCC and MCO", transforms, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_FALSE(kind.segment.empty());
    for (const size_t times : {size_t{1}, size_t{1000}}) {
      SCOPED_TRACE(times);
      const Bytes cs = withTileSegments(plain, 1, repeated(kind.segment, times));
      const Bytes tool = decompressed(cs, ".j2k", 0);
      EXPECT_EQ(tool.empty(), kind.refused);
      Opened o = open(cs);
      if (kind.refused) {
        for (int r : {0, 2}) expectTiles(*o.reader, expected[r / 2], r, {1});
        continue;
      }
      if (tool.empty()) continue;
      expectTiles(*o.reader, tool, 0, {});
      if (times > 1) EXPECT_TRUE(handed(cs, 1) == handed(withTileSegments(plain, 1, kind.segment), 1));
    }
  }
  // Of comments and packet lengths nothing is handed.
  EXPECT_TRUE(handed(withTileSegments(plain, 1, segmentOf(0xFF64, ByteBuilder().u16(1).text("A").build())),
                     1) == handed(plain, 1));
}

// A memory stream that counts the bytes read from it.
class CountingStream : public VXIODynamicMemStream {
 public:
  uint32_t read(void* buffer, uint32_t count) override {
    const uint32_t n = VXIODynamicMemStream::read(buffer, count);
    bytes += n;
    return n;
  }
  uint64_t bytes = 0;
};

// A tile-part header of a million small segments is walked once, in
// pieces of a fixed size, and costs what it holds: 8 MB of comments, of the
// file's own QCD, of CAP (which the decoder refuses there) or of MCO after
// one MCT and MCC, in tile 0's first tile-part header, open reading the
// file's bytes about once, holding at most 1 MB more than the file without
// them; tile 0 fails where opj_decompress refuses the file, and a read of
// the other tiles equals opj_decompress of the file (or of the file
// without them, where it refuses). Before, the open held a place for each
// segment and read the header whole into memory, twice (some 90 MB for 8
// MB of comments).
TEST(J2KTileParts, TilePartHeaderPaddingIsWalkedOnceAndHeldByWhatItKeeps) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Bytes plain = encode("padded", "");
  ASSERT_FALSE(plain.empty());
  const Bytes expected = decompressed(plain, ".j2k", 0);
  ASSERT_FALSE(expected.empty());
  const std::vector<Bytes> t = transform(0);
  constexpr size_t kPadding = size_t{8} << 20;
  struct Kind {
    const char* name;
    Bytes first, unit;
    bool refused;
  };
  const Kind kinds[] = {
      {"comments", {}, segmentOf(0xFF64, ByteBuilder().u16(1).text("A").build()), false},
      {"the file's own QCD", {}, mainSegment(plain, 0xFF5C), false},
      {"CAP", {}, segmentOf(0xFF50, ByteBuilder().u32(0).build()), true},
      {"MCO", ByteBuilder().bytes(t[0]).bytes(t[1]).build(), t[2], false},
  };
  // What opening a codestream reads and holds.
  struct Open {
    uint64_t bytesRead = 0, peak = 0;
    Bytes view;
    VXStatus tile0 = VX_OK;
  };
  auto openAndRead = [](const Bytes& cs) {
    Open out;
    CountingStream stream;
    EXPECT_EQ(stream.initWithGrowth(uint32_t(cs.size() + 16), 2.0f), VX_OK);
    EXPECT_EQ(stream.open(), VX_OK);
    EXPECT_EQ(stream.write(cs.data(), uint32_t(cs.size())), cs.size());
    EXPECT_EQ(stream.seek(0, VX_SEEK_BEGIN), VX_OK);
    stream.bytes = 0;
    Jpeg2000ReaderStreamSource source;
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    {
      PeakHeap heap;
      EXPECT_EQ(source.openStream(&stream, nullptr), VX_OK);
      EXPECT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
      out.peak = heap.peakBytes();
    }
    out.bytesRead = stream.bytes;
    if (reader->getPixelProps() == nullptr) return out;
    // Every tile but tile 0, and tile 0.
    VXISceneBuffer view(*reader->getPixelProps(), kWidth, kSide);
    VXISceneBuffer rest(*reader->getPixelProps(), kWidth - kSide, kSide);
    EXPECT_EQ(reader->read(VXIScene(kSide, 0, kWidth - kSide, kSide, 1.0), rest), VX_OK);
    EXPECT_EQ(reader->read(VXIScene(0, kSide, kWidth, kSide, 1.0), view), VX_OK);
    out.view = planarBytes(rest, 8);
    const Bytes below = planarBytes(view, 8);
    out.view.insert(out.view.end(), below.begin(), below.end());
    VXISceneBuffer tile0(*reader->getPixelProps(), kSide, kSide);
    out.tile0 = reader->read(VXIScene(0, 0, kSide, kSide, 1.0), tile0);
    return out;
  };
  // The same samples as openAndRead's view, of a whole picture.
  auto viewOf = [](const Bytes& whole) {
    Bytes out;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kSide; ++y) {
        const auto row = whole.begin() + long(size_t(c) * kWidth * kHeight + size_t(y) * kWidth + kSide);
        out.insert(out.end(), row, row + kWidth - kSide);
      }
    for (int c = 0; c < 3; ++c) {
      const auto rows = whole.begin() + long(size_t(c) * kWidth * kHeight + size_t(kSide) * kWidth);
      out.insert(out.end(), rows, rows + kWidth * kSide);
    }
    return out;
  };
  const Open unpadded = openAndRead(plain);
  ASSERT_EQ(unpadded.tile0, VX_OK);
  ASSERT_TRUE(unpadded.view == viewOf(expected));
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Bytes padding = kind.first;
    const Bytes more = repeated(kind.unit, (kPadding - padding.size()) / kind.unit.size());
    padding.insert(padding.end(), more.begin(), more.end());
    const Bytes cs = withTileSegments(plain, 0, padding);
    const Bytes tool = decompressed(cs, ".j2k", 0);
    EXPECT_EQ(tool.empty(), kind.refused);
    const Open padded = openAndRead(cs);
    EXPECT_LE(padded.bytesRead, unpadded.bytesRead + padding.size() + (uint64_t{1} << 20));
    if (PeakHeap::available()) EXPECT_LE(padded.peak, unpadded.peak + (uint64_t{1} << 20));
    EXPECT_EQ(padded.tile0, kind.refused ? VX_ERR_J2K_FATAL : VX_OK);
    EXPECT_TRUE(padded.view == viewOf(kind.refused ? expected : tool));
  }
}

}  // namespace
}  // namespace vxtest
