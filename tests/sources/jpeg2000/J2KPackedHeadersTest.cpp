// Packed packet headers (PPM, PPT) are data: taken in the order of their
// indices, each tile-part's Nppm checked against what its packets read,
// each header parsed with the EPH its coding style promises, and held
// within the bound. The codestreams are opj_compress output whose packet
// headers are moved into PPM or PPT segments by the test's packer, then
// damaged by a few bytes; every tile is read alone and checked against
// opj_decompress of the unpacked file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXStatusText.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMainHeader.h"
#include "sources/jpeg2000/J2KPackedHeaders.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/jpeg2000/J2KPacketWalk.h"

namespace vxtest {
namespace {

using namespace Vantrel;

constexpr int kWidth = 256, kHeight = 128, kSide = 64, kTiles = 8;

std::string dir() { return scratchDir() + "/packed"; }

void putBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The eight 64 x 64 tiles of a 256 x 128 colour picture, each in three
// tile-parts (one a resolution), written by opj_compress; empty when it
// cannot be made.
Bytes encode(const std::string& name, const std::string& arguments) {
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string raw = dir() + "/" + name + ".raw", out = dir() + "/" + name + ".j2k";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  if (!j2ktools::writeRaw(raw, kWidth, kHeight, 3, 8, false, fn) ||
      !j2ktools::compress(raw, out, "-F 256,128,3,8,u -t 64,64 -n 3 -TP R " + arguments))
    return {};
  return j2ktools::readFile(out);
}

// opj_decompress of a codestream, whole, in planar samples; empty when it
// refuses it.
Bytes decompressed(const Bytes& file) {
  const std::string path = dir() + "/decompressed.j2k";
  Bytes out;
  if (!j2ktools::writeFile(path, file) || !j2ktools::decompressRaw(path, 0, 0, 0, kWidth, kHeight, out))
    return {};
  return out;
}

Bytes tileOf(const Bytes& whole, int t) {
  const int x0 = (t % 4) * kSide, y0 = (t / 4) * kSide;
  Bytes out;
  for (int c = 0; c < 3; ++c)
    for (int y = y0; y < y0 + kSide; ++y) {
      const auto row = whole.begin() + long(size_t(c) * kWidth * kHeight + size_t(y) * kWidth + size_t(x0));
      out.insert(out.end(), row, row + kSide);
    }
  return out;
}

// What reading a file gives: the open's status, then for each tile read
// alone 'y' when it equals expected's, 'F' when it fails with 50905, 'x'
// when it reads with status 0 and other pixels ('?' another status); and
// the whole view's status.
struct Reads {
  VXStatus open = VX_OK;
  std::string tiles;
  VXStatus whole = VX_OK;
  // What the reader said it found in the last tile that failed.
  std::string words;
};
Reads readTiles(const Bytes& file, const Bytes& expected) {
  Reads r;
  auto stream = memStream(file);
  Jpeg2000ReaderStreamSource source;
  if ((r.open = source.openStream(stream.get(), nullptr)) != VX_OK) return r;
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if ((r.open = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr)) != VX_OK) return r;
  for (int t = 0; t < kTiles; ++t) {
    VXISceneBuffer buffer(*reader->getPixelProps(), kSide, kSide);
    const VXStatus st = reader->read(VXIScene((t % 4) * kSide, (t / 4) * kSide, kSide, kSide, 1.0), buffer);
    r.tiles += st == VX_ERR_J2K_FATAL                          ? 'F'
               : st != VX_OK                                   ? '?'
               : planarBytes(buffer, 8) == tileOf(expected, t) ? 'y'
                                                               : 'x';
  }
  r.words = reader->getFailureWords();
  VXISceneBuffer buffer(*reader->getPixelProps(), kWidth, kHeight);
  r.whole = reader->read(VXIScene(0, 0, kWidth, kHeight, 1.0), buffer);
  if (r.whole == VX_OK && planarBytes(buffer, 8) != expected) r.whole = -1;
  return r;
}

struct Fixture {
  Bytes plain, expected;
  bool made = false;
};
const Fixture& fixture(bool sopEph) {
  static Fixture f[2];
  Fixture& x = f[sopEph ? 1 : 0];
  if (!x.made) {
    x.made = true;
    x.plain = encode(sopEph ? "sop-eph" : "plain", sopEph ? "-SOP -EPH" : "");
    if (!x.plain.empty()) x.expected = decompressed(x.plain);
  }
  return x;
}

j2kpackets::Packed packed(const Bytes& plain, bool inMainHeader, size_t segmentBytes = 65532,
                          std::function<bool(uint32_t, uint32_t)> packPart = {},
                          std::function<uint32_t(uint32_t)> leaveOut = {}) {
  j2kpackets::Packing how;
  how.inMainHeader = inMainHeader;
  how.segmentBytes = segmentBytes;
  how.packPart = std::move(packPart);
  how.leaveOut = std::move(leaveOut);
  j2kpackets::Packed out;
  EXPECT_TRUE(j2kpackets::pack(plain, how, out));
  return out;
}

// The packed segments' file order changed: the segments at the places
// given (all of one header, side by side) written in reverse order.
Bytes reversed(const Bytes& file, const std::vector<j2kpackets::PackedSegment>& segments) {
  if (segments.empty()) return file;
  Bytes out(file.begin(), file.begin() + long(segments.front().at));
  for (auto s = segments.rbegin(); s != segments.rend(); ++s)
    out.insert(out.end(), file.begin() + long(s->at), file.begin() + long(s->at + s->bytes));
  const auto& last = segments.back();
  out.insert(out.end(), file.begin() + long(last.at + last.bytes), file.end());
  return out;
}

std::vector<j2kpackets::PackedSegment> segmentsOf(const j2kpackets::Packed& p, bool ppm, uint32_t tile,
                                                  uint32_t part) {
  std::vector<j2kpackets::PackedSegment> out;
  for (const auto& s : p.segments)
    if (ppm || (s.tile == tile && s.part == part)) out.push_back(s);
  return out;
}

// Packed headers laid out as encoders and the standard allow read as the
// unpacked file, however the segments are cut and in whatever file order
// their indices put them: PPM and PPT, several segments in one header
// (of a tile-part, and of the main header), segments in reversed file
// order with their own indices, a Nppm entry split across two segments.
// opj_decompress draws each the same.
TEST(J2KPackedHeaders, LegalLayoutsReadAsTheUnpackedFile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (bool sopEph : {false, true}) {
    const Fixture& f = fixture(sopEph);
    ASSERT_FALSE(f.expected.empty());
    struct Case {
      const char* name;
      bool ppm;
      size_t segmentBytes;
      bool reverse;
    };
    for (const Case& c :
         {Case{"PPM, one segment", true, 65532, false}, Case{"PPM, 50-byte segments", true, 50, false},
          Case{"PPM, reversed", true, 50, true}, Case{"PPT, one segment a part", false, 65532, false},
          Case{"PPT, 20-byte segments", false, 20, false},
          Case{"PPT, reversed in tile 1's last part", false, 20, true}}) {
      SCOPED_TRACE(std::string(c.name) + (sopEph ? " with SOP and EPH" : ""));
      const j2kpackets::Packed p = packed(f.plain, c.ppm, c.segmentBytes);
      Bytes file = p.codestream;
      if (c.reverse) {
        const auto segs = segmentsOf(p, c.ppm, 1, 2);
        ASSERT_GE(segs.size(), 2u);
        file = reversed(file, segs);
      }
      EXPECT_EQ(decompressed(file), f.expected);
      const Reads r = readTiles(file, f.expected);
      EXPECT_EQ(r.open, VX_OK);
      EXPECT_EQ(r.tiles, "yyyyyyyy");
      EXPECT_EQ(r.whole, VX_OK);
    }
    // Zeros after tile 0's own PPT, in segments of the next indices, read
    // as empty packet headers past its packets: padding.
    const j2kpackets::Packed p = packed(f.plain, false);
    Bytes padded = p.codestream;
    const auto last = segmentsOf(p, false, 0, 2).back();
    Bytes pad;
    for (uint8_t i = 0; i < 2; ++i) {
      pad.insert(pad.end(), {0xFF, 0x61, 0x00, 0x43, uint8_t(last.index + 1 + i)});
      pad.insert(pad.end(), 64, 0);
    }
    padded.insert(padded.begin() + long(last.at + last.bytes), pad.begin(), pad.end());
    putBe32(padded, p.partAt[2] + 6, be32(padded, p.partAt[2] + 6) + uint32_t(pad.size()));
    EXPECT_EQ(decompressed(padded), f.expected);
    const Reads r = readTiles(padded, f.expected);
    EXPECT_EQ(r.tiles, "yyyyyyyy");
    EXPECT_EQ(r.whole, VX_OK);
  }
}

// A PPM chain that does not give each tile-part the header bytes its
// packets read fails the tiles concerned, from the tile-part where it
// breaks on, and never draws one of them: one more or one fewer byte for
// a tile-part, or an entry past the data. The tiles before it read as in
// the unpacked file. So does a lie that only moves the boundary between
// two tile-parts of a tile, a byte taken from one entry and given to the
// next: the tile's headers, joined, are its own, but a tile-part's packets
// must read its body before its entry ends. It fails that tile alone,
// whether the byte splits a header or a whole header moves with it.
TEST(J2KPackedHeaders, LyingNppmFailsTheTilesConcerned) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (bool sopEph : {false, true}) {
    const Fixture& f = fixture(sopEph);
    ASSERT_FALSE(f.expected.empty());
    const j2kpackets::Packed p = packed(f.plain, true);
    ASSERT_EQ(p.nppmAt.size(), size_t(3 * kTiles));
    struct Case {
      size_t part;
      int64_t delta;
      bool moved;  // the next tile-part's entry given the opposite
    };
    // Tile 1's first and last tile-parts; tile 0's first; the boundary of
    // tile 1's first two.
    for (const Case& c : {Case{3, 1, false}, Case{3, -1, false}, Case{5, 1, false}, Case{5, -1, false},
                          Case{0, 1000000, false}, Case{3, 1, true}, Case{3, -1, true}}) {
      SCOPED_TRACE("tile-part " + std::to_string(c.part) + " Nppm " + std::to_string(c.delta) +
                   (c.moved ? ", the next's the opposite" : "") + (sopEph ? " with SOP and EPH" : ""));
      Bytes file = p.codestream;
      putBe32(file, p.nppmAt[c.part], uint32_t(int64_t(be32(file, p.nppmAt[c.part])) + c.delta));
      if (c.moved) {
        // The byte of headers on the other side of the next Nppm field
        // goes with it (the chain's bytes stay where they were).
        const size_t next = p.nppmAt[c.part + 1];
        putBe32(file, next, uint32_t(int64_t(be32(file, next)) - c.delta));
        if (c.delta > 0)
          std::rotate(file.begin() + long(next), file.begin() + long(next + 4),
                      file.begin() + long(next + 5));
        else
          std::rotate(file.begin() + long(next - 1), file.begin() + long(next),
                      file.begin() + long(next + 4));
      }
      const Reads r = readTiles(file, f.expected);
      if (r.open != VX_OK) {
        // The chain past the tile-parts does not end where the data ends.
        EXPECT_EQ(r.open, VX_ERR_J2K_PACKED_HEADERS);
        continue;
      }
      const size_t tile = c.part / 3;
      EXPECT_EQ(r.tiles.substr(0, tile), std::string(tile, 'y'));
      EXPECT_EQ(r.tiles[tile], 'F');
      EXPECT_EQ(r.tiles.find('x'), std::string::npos) << r.tiles;
      EXPECT_EQ(r.tiles.find('?'), std::string::npos) << r.tiles;
      if (c.moved) EXPECT_EQ(r.tiles, "yFyyyyyy");
      EXPECT_EQ(r.whole, VX_ERR_J2K_FATAL);
    }
  }
  // A whole packet header moved across the boundary: tile 1's first
  // tile-part's last header, with its EPH, given to the next tile-part's
  // entry. The tile's headers, joined, are its own and each parses whole;
  // but the first tile-part's entry ends with a body of its tile-part
  // unread, and the next tile-part's packets would read it: tile 1 fails.
  const Fixture& f = fixture(true);
  const j2kpackets::Packed p = packed(f.plain, true);
  Bytes file = p.codestream;
  const size_t next = p.nppmAt[4];
  // Headers end in EPH markers (0xFF92 stands in no header).
  std::vector<size_t> ephs;
  for (size_t i = p.nppmAt[3] + 4; i + 1 < next; ++i)
    if (file[i] == 0xFF && file[i + 1] == 0x92) ephs.push_back(i);
  ASSERT_GE(ephs.size(), 2u);
  ASSERT_EQ(ephs.back(), next - 2);
  const uint32_t last = uint32_t(next - (ephs[ephs.size() - 2] + 2));
  putBe32(file, p.nppmAt[3], be32(file, p.nppmAt[3]) - last);
  putBe32(file, next, be32(file, next) + last);
  std::rotate(file.begin() + long(next - last), file.begin() + long(next), file.begin() + long(next + 4));
  const Reads r = readTiles(file, f.expected);
  EXPECT_EQ(r.open, VX_OK);
  EXPECT_EQ(r.tiles, "yFyyyyyy");
}

// The main header's PPM segments are damaged as a whole: an index
// repeated or skipped, or a chain that runs on past the tile-parts and
// past its data, fails the open with its own words (opj_decompress
// refuses each).
TEST(J2KPackedHeaders, DamagedPpmSegmentsFailTheOpen) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Fixture& f = fixture(true);
  ASSERT_FALSE(f.expected.empty());
  const j2kpackets::Packed p = packed(f.plain, true, 200);
  ASSERT_GE(p.segments.size(), 3u);
  auto index = [&](Bytes file, size_t segment, uint8_t to) {
    file[p.segments[segment].at + 4] = to;
    return file;
  };
  // A segment of the next index after the chain, whose one entry runs past it.
  Bytes trailing = p.codestream;
  const Bytes extra = {0xFF, 0x60, 0x00, 0x09, uint8_t(p.segments.size()), 0, 0, 0, 9, 1, 2};
  trailing.insert(trailing.begin() + long(p.segments.back().at + p.segments.back().bytes), extra.begin(),
                  extra.end());
  for (const auto& [name, file] : std::vector<std::pair<std::string, Bytes>>{
           {"repeated", index(p.codestream, 1, 0)},
           {"skipped", index(p.codestream, 2, uint8_t(p.segments.size()))},
           {"trailing entry past the data", trailing}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(decompressed(file).empty());
    EXPECT_EQ(readTiles(file, f.expected).open, VX_ERR_J2K_PACKED_HEADERS);
  }
  EXPECT_NE(std::string(statusText(VX_ERR_J2K_PACKED_HEADERS)).find("PPM"), std::string::npos);
}

// PPT that cannot be the tile's packet headers fails that tile alone: in
// some of its tile-parts and not in others (with in-line headers in the
// others, or with none: tile 1's last tile-part's PPT moved into the
// header of the part before, every header and index kept, which nothing
// else tells); zeros before its own headers (their indices unique: the
// EPH promised absent, or headers left over); an index repeated. The other
// tiles read as in the unpacked file.
TEST(J2KPackedHeaders, DamagedPptFailsItsTile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (bool sopEph : {false, true}) {
    const Fixture& f = fixture(sopEph);
    ASSERT_FALSE(f.expected.empty());
    const j2kpackets::Packed some =
        packed(f.plain, false, 65532, [](uint32_t tile, uint32_t part) { return tile != 1 || part < 2; });
    // Zeros in two segments of tile 0's first header, then its own (indices
    // counted on).
    const j2kpackets::Packed own = packed(f.plain, false);
    Bytes zeros = own.codestream;
    {
      const j2kpackets::PackedSegment s = own.segments.front();
      ASSERT_EQ(s.tile, 0u);
      for (const auto& t : own.segments)
        if (t.tile == 0) zeros[t.at + 4] = uint8_t(zeros[t.at + 4] + 2);
      Bytes pad;
      for (uint8_t i = 0; i < 2; ++i) {
        pad.insert(pad.end(), {0xFF, 0x61, 0x01, 0x03, i});
        pad.insert(pad.end(), 256, 0);
      }
      zeros.insert(zeros.begin() + long(s.at), pad.begin(), pad.end());
      const size_t sot = own.partAt.front();
      putBe32(zeros, sot + 6, be32(zeros, sot + 6) + uint32_t(pad.size()));
    }
    Bytes repeated = own.codestream;
    {
      const j2kpackets::PackedSegment s = own.segments.front();
      const Bytes pad = {0xFF, 0x61, 0x00, 0x04, 0x00, 0x00};
      repeated.insert(repeated.begin() + long(s.at + s.bytes), pad.begin(), pad.end());
      const size_t sot = own.partAt.front();
      putBe32(repeated, sot + 6, be32(repeated, sot + 6) + uint32_t(pad.size()));
    }
    // Tile 1's last tile-part's PPT after that of the part before.
    Bytes moved = own.codestream;
    {
      const j2kpackets::PackedSegment from = segmentsOf(own, false, 1, 2).front();
      const j2kpackets::PackedSegment to = segmentsOf(own, false, 1, 1).back();
      ASSERT_EQ(segmentsOf(own, false, 1, 2).size(), 1u);
      const Bytes segment(moved.begin() + long(from.at), moved.begin() + long(from.at + from.bytes));
      moved.erase(moved.begin() + long(from.at), moved.begin() + long(from.at + from.bytes));
      putBe32(moved, own.partAt[3 + 2] + 6, be32(moved, own.partAt[3 + 2] + 6) - uint32_t(segment.size()));
      moved.insert(moved.begin() + long(to.at + to.bytes), segment.begin(), segment.end());
      putBe32(moved, own.partAt[3 + 1] + 6, be32(moved, own.partAt[3 + 1] + 6) + uint32_t(segment.size()));
    }
    std::vector<std::tuple<std::string, Bytes, int>> cases{
        {"tile 1's first two parts only", some.codestream, 1},
        {"tile 1's last part's PPT in the part before", moved, 1},
        {"zeros before tile 0's own", zeros, 0},
        {"an index repeated", repeated, 0}};
    if (sopEph) {
      // The EPH after tile 3's last packet header left out, its lengths
      // kept true: the header itself parses.
      Bytes file = own.codestream;
      const j2kpackets::PackedSegment s = segmentsOf(own, false, 3, 2).back();
      const size_t end = size_t(s.at + s.bytes);
      ASSERT_EQ(file[end - 2], 0xFF);
      ASSERT_EQ(file[end - 1], 0x92);
      file.erase(file.begin() + long(end - 2), file.begin() + long(end));
      file[s.at + 3] = uint8_t(file[s.at + 3] - 2);  // a segment of this fixture is short
      putBe32(file, own.partAt[3 * 3 + 2] + 6, be32(file, own.partAt[3 * 3 + 2] + 6) - 2);
      cases.emplace_back("an EPH left out", file, 3);
    }
    for (const auto& [name, file, tile] : cases) {
      SCOPED_TRACE(name + (sopEph ? " with SOP and EPH" : ""));
      const Reads r = readTiles(file, f.expected);
      ASSERT_EQ(r.open, VX_OK);
      std::string wanted(kTiles, 'y');
      wanted[size_t(tile)] = 'F';
      EXPECT_EQ(r.tiles, wanted);
      EXPECT_EQ(r.whole, VX_ERR_J2K_FATAL);
    }
  }
}

// A tile of a whole codestream whose packets end before its last fails
// its reads, and only that tile, however its headers lie: in PPM, in PPT,
// or in-line, with and without SOP and EPH, its last packet left out, the
// packets of its last tile-part (whose body is then empty), or all of them
// (every body empty), the packets' headers, SOP markers and bodies taken
// out and every length (Psot, Nppm) made true. The decoder takes the
// packets past a tile's bytes as empty; opj_decompress refuses such a file
// where EPH markers follow the headers, where the headers lie in PPM, or
// where the tile has no body at all, and else draws the tile short. Every
// tile so, its PPM entries all 0, fails every tile. The reader says so:
// "tile 1 of the codestream ends before its last packet", where it said
// only what 50905 means. Before, the tile was drawn short, or as a
// tile without data, with status 0. But a tile whose headers lie in-line,
// each of its tile-parts with a body, and no EPH, may leave its last
// packets out where a packet ends (encoders write such tiles): drawn
// short, as opj_decompress draws it.
TEST(J2KPackedHeaders, TileEndingBeforeItsLastPacketFails) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (bool sopEph : {false, true}) {
    const Fixture& f = fixture(sopEph);
    ASSERT_FALSE(f.expected.empty());
    enum Where { kInLine, kPPM, kPPT };
    for (const Where where : {kInLine, kPPM, kPPT})
      for (const uint32_t n : {1u, 3u, 9u}) {
        const char* names[] = {"in-line", "PPM", "PPT"};
        SCOPED_TRACE(std::string(names[where]) + ", tile 1's last " + std::to_string(n) +
                     " packets left out" + (sopEph ? " with SOP and EPH" : ""));
        const j2kpackets::Packed p = packed(
            f.plain, where == kPPM, 65532, [&](uint32_t, uint32_t) { return where == kPPT; },
            [&](uint32_t tile) { return tile == 1 ? n : 0u; });
        const Bytes drawn = decompressed(p.codestream);
        EXPECT_EQ(drawn.empty(), sopEph || where == kPPM || n == 9);
        // Its last tile-part keeps a body.
        if (where == kInLine && !sopEph && n == 1) {
          const Reads r = readTiles(p.codestream, drawn);
          ASSERT_EQ(r.open, VX_OK);
          EXPECT_EQ(r.tiles, "yyyyyyyy");
          EXPECT_EQ(r.whole, VX_OK);
          continue;
        }
        const Reads r = readTiles(p.codestream, f.expected);
        ASSERT_EQ(r.open, VX_OK);
        EXPECT_EQ(r.tiles, "yFyyyyyy");
        EXPECT_EQ(r.words, "tile 1 of the codestream ends before its last packet");
        EXPECT_EQ(r.whole, VX_ERR_J2K_FATAL);
      }
    const j2kpackets::Packed none =
        packed(f.plain, true, 65532, {}, [](uint32_t) { return uint32_t{1} << 20; });
    SCOPED_TRACE("PPM, every packet left out");
    EXPECT_TRUE(decompressed(none.codestream).empty());
    const Reads r = readTiles(none.codestream, f.expected);
    ASSERT_EQ(r.open, VX_OK);
    EXPECT_EQ(r.tiles, "FFFFFFFF");
    EXPECT_EQ(r.words, "tile 7 of the codestream ends before its last packet");
    EXPECT_EQ(r.whole, VX_ERR_J2K_FATAL);
  }
}

// A damaged tile stays damaged where a rate limit cuts the completion
// again (its packets in a completion of the completion): it stands there
// as a tile without data, and is never drawn as one.
TEST(J2KPackedHeaders, DamagedTileFailsUnderARate) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Fixture& f = fixture(true);
  ASSERT_FALSE(f.expected.empty());
  // Tile 3's EPH after its last packet header left out, lengths kept true.
  const j2kpackets::Packed own = packed(f.plain, false);
  Bytes file = own.codestream;
  const j2kpackets::PackedSegment s = segmentsOf(own, false, 3, 2).back();
  const size_t end = size_t(s.at + s.bytes), sot = size_t(own.partAt[3 * 3 + 2]);
  ASSERT_EQ(file[end - 2], 0xFF);
  ASSERT_EQ(file[end - 1], 0x92);
  file.erase(file.begin() + long(end - 2), file.begin() + long(end));
  file[s.at + 3] = uint8_t(file[s.at + 3] - 2);  // a segment of this fixture is short
  putBe32(file, sot + 6, be32(file, sot + 6) - 2);
  auto stream = memStream(file);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  // Bits a pixel that keep some 85 % of the bytes: the cut falls in the
  // last tiles.
  const double rate = double(file.size()) * 0.85 * 8 / (kWidth * kHeight);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, rate, nullptr), VX_OK);
  std::string got;
  for (int t = 0; t < 4; ++t) {
    VXISceneBuffer buffer(*reader->getPixelProps(), kSide, kSide);
    const VXStatus st = reader->read(VXIScene(t * kSide, 0, kSide, kSide, 1.0), buffer);
    got += st == VX_ERR_J2K_FATAL                            ? 'F'
           : st != VX_OK                                     ? '?'
           : planarBytes(buffer, 8) == tileOf(f.expected, t) ? 'y'
                                                             : 'x';
  }
  EXPECT_EQ(got, "yyyF");
}

// What the open holds of packed headers is what its decodes read, within
// the bound. PPM padded with zeros, indices unique, holds the padding and
// no entry for the tile-parts that do not exist (before, some 16 bytes an
// entry for each of 4 bytes of zeros); a tile-part padded with PPT
// segments past the 256 indices is never held (before, its every byte);
// nor are the zeros that follow a tile's PPT in segments of the indices
// up to 255 (before, held at 2 to 2.5 bytes a byte), nor packet lengths
// in a tile-part header (before, held twice); and a main header whose
// PPM indices wrap is walked no further than the repeat (before, all its
// segments were held). opj_decompress draws each file it reads as the
// reader does.
TEST(J2KPackedHeaders, PaddingCostsItsBytesAtMost) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  if (!PeakHeap::available()) GTEST_SKIP() << "heap not measured in this build";
  const Fixture& f = fixture(true);
  ASSERT_FALSE(f.expected.empty());
  constexpr size_t kSegment = 65532, kSegments = 64;
  // PPM: 64 segments of zeros after the file's own.
  const j2kpackets::Packed ppm = packed(f.plain, true);
  Bytes ppmPadded = ppm.codestream;
  {
    Bytes pad;
    for (size_t i = 0; i < kSegments; ++i) {
      pad.insert(pad.end(), {0xFF, 0x60, 0xFF, 0xFF, uint8_t(ppm.segments.size() + i)});
      pad.insert(pad.end(), kSegment, 0);
    }
    const auto& last = ppm.segments.back();
    ppmPadded.insert(ppmPadded.begin() + long(last.at + last.bytes), pad.begin(), pad.end());
  }
  // PPM: 300 segments of zeros after the file's own, their indices
  // wrapping.
  Bytes ppmWrapping = ppm.codestream;
  {
    Bytes pad;
    for (size_t i = 0; i < 300; ++i) {
      pad.insert(pad.end(), {0xFF, 0x60, 0x40, 0x00, uint8_t(ppm.segments.size() + i)});
      pad.insert(pad.end(), 0x4000 - 3, 0);
    }
    const auto& last = ppm.segments.back();
    ppmWrapping.insert(ppmWrapping.begin() + long(last.at + last.bytes), pad.begin(), pad.end());
  }
  // PPT: 300 segments of zeros after tile 0's own, their indices wrapping.
  const j2kpackets::Packed ppt = packed(f.plain, false);
  Bytes pptPadded = ppt.codestream;
  {
    Bytes pad;
    for (size_t i = 0; i < 300; ++i) {
      pad.insert(pad.end(), {0xFF, 0x61, 0xFF, 0xFF, uint8_t(1 + i)});
      pad.insert(pad.end(), kSegment, 0);
    }
    const auto& s = ppt.segments.front();
    pptPadded.insert(pptPadded.begin() + long(s.at + s.bytes), pad.begin(), pad.end());
    const size_t sot = ppt.partAt.front();
    putBe32(pptPadded, sot + 6, be32(pptPadded, sot + 6) + uint32_t(pad.size()));
  }
  // PPT: the last tile-parts of tiles 0 and 5 with segments of zeros after
  // their own, of every index up to 255 (legal: empty packet headers past
  // the tile's packets), 4 MB each.
  Bytes pptToTheLastIndex = ppt.codestream;
  for (const uint32_t tile : {5u, 0u}) {
    const auto s = segmentsOf(ppt, false, tile, 2).back();
    Bytes pad;
    for (size_t i = s.index + 1u; i <= 255; ++i) {
      pad.insert(pad.end(), {0xFF, 0x61, 0x40, 0x00, uint8_t(i)});
      pad.insert(pad.end(), 0x4000 - 3, 0);
    }
    pptToTheLastIndex.insert(pptToTheLastIndex.begin() + long(s.at + s.bytes), pad.begin(), pad.end());
    const size_t sot = ppt.partAt[3 * tile + 2];
    putBe32(pptToTheLastIndex, sot + 6, be32(pptToTheLastIndex, sot + 6) + uint32_t(pad.size()));
  }
  // PPT: 8 MB of packet lengths (zeros) in tile 0's first header.
  Bytes pptLengths = ppt.codestream;
  {
    Bytes pad;
    for (size_t i = 0; i < 128; ++i) {
      pad.insert(pad.end(), {0xFF, 0x58, 0xFF, 0xFF, uint8_t(i)});
      pad.insert(pad.end(), kSegment, 0);
    }
    const size_t sot = ppt.partAt.front();
    pptLengths.insert(pptLengths.begin() + long(sot + 12), pad.begin(), pad.end());
    putBe32(pptLengths, sot + 6, be32(pptLengths, sot + 6) + uint32_t(pad.size()));
  }
  struct Case {
    std::string name;
    const Bytes& file;
    VXStatus open;
    std::string tiles;  // as readTiles gives them
    size_t held;        // the padding held
  };
  for (const Case& c : {Case{"PPM", ppmPadded, VX_OK, "yyyyyyyy", kSegments * kSegment},
                        Case{"PPM, indices wrapping", ppmWrapping, VX_ERR_J2K_PACKED_HEADERS, "", 0},
                        Case{"PPT, indices wrapping", pptPadded, VX_OK, "Fyyyyyyy", 0},
                        Case{"PPT, zeros to index 255", pptToTheLastIndex, VX_OK, "yyyyyyyy", 0},
                        Case{"PPT, packet lengths", pptLengths, VX_OK, "yyyyyyyy", 0}}) {
    SCOPED_TRACE(c.name);
    auto stream = memStream(c.file);
    uint64_t peak = 0;
    {
      PeakHeap heap;
      Jpeg2000ReaderStreamSource source;
      VXStatus st = source.openStream(stream.get(), nullptr);
      auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
      if (st == VX_OK) st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
      EXPECT_EQ(st, c.open) << statusText(st);
      peak = heap.peakBytes();
    }
    // The padding held once, the completion of the 60 KB picture and the
    // reader's own beside it.
    EXPECT_LT(peak, c.held + (uint64_t{3} << 20)) << peak;
    if (c.open != VX_OK) continue;
    const Reads r = readTiles(c.file, f.expected);
    EXPECT_EQ(r.tiles, c.tiles);
    if (c.tiles.find('F') == std::string::npos) EXPECT_EQ(decompressed(c.file), f.expected);
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Whether a reader under the given memory bound opens the file.
VXStatus openUnder(const Bytes& file, uint64_t bound, uint64_t* held = nullptr) {
  auto stream = memStream(file);
  Jpeg2000ReaderStreamSource source;
  if (VXStatus st = source.openStream(stream.get(), nullptr); st != VX_OK) return st;
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(bound);
  const VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
  if (held != nullptr) *held = source.getHeldCodestreamBytes(0);
  return st;
}

// The completion a packed codestream is read from is held beside the
// decodes, and counts toward the reader's memory bound as the metadata
// does: under the least bound that opens the unpacked file, the packed
// one is refused, and it opens with the completion's bytes more.
TEST(J2KPackedHeaders, CompletionCountsTowardTheMemoryBound) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Fixture& f = fixture(true);
  ASSERT_FALSE(f.expected.empty());
  uint64_t lo = 1, hi = uint64_t{1} << 16;
  while (openUnder(f.plain, hi) != VX_OK) {
    lo = hi;
    hi *= 2;
    ASSERT_LT(hi, uint64_t{1} << 32);
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (openUnder(f.plain, mid) == VX_OK ? hi : lo) = mid;
  }
  const Bytes file = packed(f.plain, false).codestream;
  uint64_t held = 0;
  ASSERT_EQ(openUnder(file, JPCReader::kKeepBytes, &held), VX_OK);
  ASSERT_GT(held, f.plain.size() / 2);
  EXPECT_EQ(openUnder(file, hi), VX_ERR_J2K_TOO_COSTLY);
  EXPECT_EQ(openUnder(file, hi + held), VX_OK);
}

// What a completion holds is counted before it is held: under a bound
// below what one tile needs (its bodies, read to be written), the
// completion of a packed codestream of one 1.2 MB tile fails (50905)
// having held no more than the bound beside the fixed pieces of its walks,
// and its own count of what it held stays within the bound. Under the
// reader's bound it is made, holding the tile and the completion at once
// at most.
TEST(J2KPackedHeaders, CompletionIsCountedBeforeItIsHeld) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string raw = dir() + "/large.raw", j2k = dir() + "/large.j2k";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(raw, 1024, 512, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(raw, j2k, "-F 1024,512,3,8,u -n 5 -SOP -EPH"));
  const Bytes file = packed(j2ktools::readFile(j2k), false).codestream;
  ASSERT_GT(file.size(), size_t{1} << 20);
  const auto read = [&file](uint64_t at, uint8_t* out, size_t n) {
    if (at > file.size() || file.size() - at < n) return false;
    std::copy(file.begin() + long(at), file.begin() + long(at + n), out);
    return true;
  };
  J2KMainHeader header;
  ASSERT_TRUE(J2KMainHeader::read(read, header));
  constexpr uint64_t kBound = uint64_t{512} << 10;
  for (const uint64_t bound : {kBound, J2KLimits::kMemoryBound}) {
    SCOPED_TRACE(bound);
    Bytes out;
    std::vector<uint32_t> damaged;
    uint64_t held = 0, peak = 0;
    VXStatus st = VX_OK;
    {
      PeakHeap heap;
      st =
          J2KCompleter::completeCut(header, read, file.size(), out, nullptr, nullptr, &damaged, bound, &held);
      peak = heap.peakBytes();
    }
    EXPECT_LE(held, bound);
    if (bound == kBound) {
      EXPECT_EQ(st, VX_ERR_J2K_FATAL);
      if (PeakHeap::available()) EXPECT_LT(peak, kBound + (uint64_t{384} << 10)) << peak;
    } else {
      EXPECT_EQ(st, VX_OK);
      EXPECT_TRUE(damaged.empty());
      EXPECT_GT(held, file.size());
      EXPECT_LT(held, 2 * file.size() + (uint64_t{512} << 10));
    }
  }
}

// A stream whose reads that begin inside [from, to) fail.
class FailingReadStream : public VXIODynamicMemStream {
 public:
  uint32_t read(void* buffer, uint32_t count) override {
    const int64_t at = tell();
    if (at >= from && at < to) return 0;
    return VXIODynamicMemStream::read(buffer, count);
  }
  int64_t from = 0, to = 0;
};

// The tile-parts of a packed codestream are read when the completion is
// made: a read the stream fails there is the stream's failure (50951),
// not damage in the file, and the same bytes read again open it.
TEST(J2KPackedHeaders, FailedReadOfTheTilePartsIsTheStreamsFailure) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const Fixture& f = fixture(true);
  ASSERT_FALSE(f.expected.empty());
  const Bytes file = packed(f.plain, false).codestream;
  FailingReadStream stream;
  ASSERT_EQ(stream.initWithGrowth(uint32_t(file.size()), 2.0f), VX_OK);
  ASSERT_EQ(stream.open(), VX_OK);
  ASSERT_EQ(stream.write(file.data(), uint32_t(file.size())), file.size());
  // The last half of the file: tile-parts only, past the main header.
  stream.from = int64_t(file.size() / 2);
  stream.to = int64_t(file.size());
  {
    Jpeg2000ReaderStreamSource source;
    VXStatus st = source.openStream(&stream, nullptr);
    auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    if (st == VX_OK) st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr);
    if (st == VX_OK) {
      VXISceneBuffer buffer(*reader->getPixelProps(), kWidth, kHeight);
      st = reader->read(VXIScene(0, 0, kWidth, kHeight, 1.0), buffer);
    }
    EXPECT_EQ(st, VX_ERR_J2K_FILE_READ) << statusText(st);
  }
  stream.from = stream.to = 0;
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(&stream, nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  VXISceneBuffer buffer(*reader->getPixelProps(), kWidth, kHeight);
  ASSERT_EQ(reader->read(VXIScene(0, 0, kWidth, kHeight, 1.0), buffer), VX_OK);
  EXPECT_EQ(planarBytes(buffer, 8), f.expected);
}

}  // namespace
}  // namespace vxtest
