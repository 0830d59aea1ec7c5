// JPIP response messages, the data-bin cache and the rebuild of a JPT
// codestream, against messages written independently and against the
// decode of the original codestream.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "sources/jpeg2000/JPIPPrecincts.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KPacketWalk.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

TEST(JPIPMessages, ParserTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    JPIPMessageParser::Result result;
    int binClass;
    uint64_t id, offset, length, aux;
    bool last;
  };
  const Bytes body = {1, 2, 3};
  Bytes tenByteVbas = {0x20 | 0x80};  // bin id with nine more continuation bytes
  for (int i = 0; i < 9; ++i) tenByteVbas.push_back(0x81);
  tenByteVbas.push_back(0x01);
  Bytes cutShort = jpipMessage(2, 4, 0, 1, false, 0, body);
  cutShort.pop_back();
  const Case cases[] = {
      {"main header, class and codestream", jpipMessage(3, 6, 0, 0, true, 0, body),
       JPIPMessageParser::kMessage, 6, 0, 0, 3, 0, true},
      {"tile 300 at offset 1000", jpipMessage(2, 4, 0, 300, false, 1000, body), JPIPMessageParser::kMessage,
       4, 300, 1000, 3, 0, false},
      {"extended tile with aux", jpipMessage(2, 5, 0, 7, false, 0, body, 99), JPIPMessageParser::kMessage, 5,
       7, 0, 3, 99, false},
      {"indicator 0", Bytes{0x05, 0, 0}, JPIPMessageParser::kBad, 0, 0, 0, 0, 0, false},
      {"a VBAS of ten bytes", tenByteVbas, JPIPMessageParser::kBad, 0, 0, 0, 0, 0, false},
      {"body cut short", cutShort, JPIPMessageParser::kNeedMore, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JPIPMessageParser parser;
    JPIPMessage m;
    size_t used = 0;
    ASSERT_EQ(parser.next(c.bytes.data(), c.bytes.size(), m, used), c.result);
    if (c.result != JPIPMessageParser::kMessage) continue;
    EXPECT_EQ(used, c.bytes.size());
    EXPECT_EQ(m.binClass, c.binClass);
    EXPECT_EQ(m.binId, c.id);
    EXPECT_EQ(m.offset, c.offset);
    EXPECT_EQ(m.length, c.length);
    EXPECT_EQ(m.aux, c.aux);
    EXPECT_EQ(m.last, c.last);
  }
  // Class and codestream carry over to a message that leaves them out.
  const Bytes two = concatBytes(
      {jpipMessage(3, 4, 0, 1, false, 0, body), jpipMessage(1, 0, 0, 2, true, 5, body), jpipEOR(2)});
  JPIPMessageParser parser;
  JPIPMessage m;
  size_t used = 0, pos = 0;
  ASSERT_EQ(parser.next(two.data(), two.size(), m, used), JPIPMessageParser::kMessage);
  pos += used;
  ASSERT_EQ(parser.next(two.data() + pos, two.size() - pos, m, used), JPIPMessageParser::kMessage);
  EXPECT_EQ(m.binClass, 4);
  EXPECT_EQ(m.binId, 2u);
  pos += used;
  ASSERT_EQ(parser.next(two.data() + pos, two.size() - pos, m, used), JPIPMessageParser::kMessage);
  EXPECT_TRUE(m.isEOR);
  EXPECT_EQ(m.eorReason, 2);
}

JPIPMessage piece(int binClass, uint64_t id, uint64_t offset, const Bytes& body, bool last) {
  JPIPMessage m;
  m.binClass = binClass;
  m.binId = id;
  m.offset = offset;
  m.length = body.size();
  m.body = body.data();
  m.last = last;
  return m;
}

// The bins of these cache tests are precinct bins, which the cache takes
// whatever they hold: a tile bin's bytes must be tile-parts (below).
TEST(JPIPCache, PiecesInAnyOrderCompletenessAndCap) {
  constexpr uint64_t kCap = 1024;
  JPIPDataBinCache cache(kCap);
  const Bytes a = {1, 2, 3}, b = {4, 5}, c = {6};
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 3, b, false)), VX_OK);  // after a gap
  bool complete = true;
  EXPECT_TRUE(cache.prefix(JPIPClass::kPrecinct, 0, &complete)->empty());
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 5, c, true)), VX_OK);
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 0, a, false)), VX_OK);
  EXPECT_EQ(*cache.prefix(JPIPClass::kPrecinct, 0, &complete), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(complete);
  const uint64_t added = cache.bytesAdded();
  EXPECT_EQ(added, 6u);
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 1, a, false)), VX_OK);  // a repeat adds nothing
  // A whole bin costs its bytes and its book-keeping, nothing reserved.
  EXPECT_EQ(cache.bytesHeld(), JPIPDataBinCache::kBinOverheadBytes + 6);
  EXPECT_EQ(cache.bytesAdded(), added);
  // Offsets and lengths past the cap are refused, as is growing past it
  // (each bin's book-keeping counts too).
  EXPECT_EQ(cache.add(piece(JPIPClass::kPrecinct, 1, kCap - 1, a, false)), VX_ERR_JPIP_NOT_READY);
  EXPECT_EQ(cache.add(piece(JPIPClass::kPrecinct, 1, UINT64_MAX - 1, a, false)), VX_ERR_JPIP_NOT_READY);
  const Bytes big(kCap - 2 * JPIPDataBinCache::kBinOverheadBytes, 7);
  EXPECT_EQ(cache.add(piece(JPIPClass::kPrecinct, 2, 0, big, false)), VX_ERR_JPIP_NOT_READY);
  EXPECT_LE(cache.bytesHeld(), cache.cap());
  cache.clear();
  EXPECT_EQ(cache.bytesHeld(), 0u);
  EXPECT_EQ(cache.prefix(JPIPClass::kPrecinct, 0, nullptr), nullptr);
}

// Pieces beyond a gap: each costs its bytes and its book-keeping, pieces
// that touch or overlap join into one run whatever their order, a bin holds
// only a few runs that touch nothing, and the bytes come out right once the
// gap is filled. Dropping a bin frees exactly what it was charged.
TEST(JPIPCache, PiecesBeyondAGapCostWhatTheyHoldAndJoin) {
  constexpr uint64_t kCap = uint64_t{4} << 20;
  auto byteAt = [](uint64_t offset) { return uint8_t(offset * 7 + 1); };
  auto bytes = [&](uint64_t from, uint64_t to) {
    Bytes b;
    for (uint64_t o = from; o < to; ++o) b.push_back(byteAt(o));
    return b;
  };
  {
    // One-byte pieces that never touch: each is charged far more than its
    // byte, and past the bound the bin refuses them for good.
    JPIPDataBinCache cache(kCap);
    const Bytes one = {0x20};
    for (size_t k = 0; k < JPIPDataBinCache::kMaxPiecesPerBin; ++k)
      ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, (uint64_t{1} << 21) + 2 * k, one, false)), VX_OK)
          << k;
    EXPECT_GE(cache.bytesHeld(),
              JPIPDataBinCache::kBinOverheadBytes +
                  JPIPDataBinCache::kMaxPiecesPerBin * (JPIPDataBinCache::kPieceOverheadBytes + 1));
    JPIPMessage next = piece(JPIPClass::kPrecinct, 0,
                             (uint64_t{1} << 21) + 2 * JPIPDataBinCache::kMaxPiecesPerBin, one, false);
    EXPECT_EQ(cache.admits(next), JPIPDataBinCache::kNever);
    // One that joins a piece held still goes in, as do pieces of another bin.
    next.offset = (uint64_t{1} << 21) + 1;
    EXPECT_EQ(cache.admits(next), JPIPDataBinCache::kFits);
    next.binId = 1;
    next.offset = uint64_t{1} << 21;
    EXPECT_EQ(cache.admits(next), JPIPDataBinCache::kFits);
  }
  {
    // One-byte pieces back to front, the last of the bin first: a piece
    // joins the one after it only when that is no larger (the copy costs no
    // more than the piece), so most stay apart, each charged its
    // book-keeping; but they touch, one run, and all are taken, however
    // many, the bin whole and right once its first byte comes. Beside them
    // the runs that touch nothing are still bounded.
    JPIPDataBinCache cache(kCap);
    constexpr uint64_t kEnd = 2001;
    ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, kEnd - 1, bytes(kEnd - 1, kEnd), true)), VX_OK);
    for (uint64_t at = kEnd - 2; at >= 1; --at)
      ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, at, bytes(at, at + 1), false)), VX_OK) << at;
    EXPECT_LE(cache.bytesHeld(),
              JPIPDataBinCache::kBinOverheadBytes + kEnd * (JPIPDataBinCache::kPieceOverheadBytes + 2));
    bool complete = true;
    EXPECT_TRUE(cache.prefix(JPIPClass::kPrecinct, 0, &complete)->empty());
    EXPECT_FALSE(complete);
    // Past the end its last piece gave, nothing.
    EXPECT_EQ(cache.admits(piece(JPIPClass::kPrecinct, 0, kEnd + 1, {0x20}, false)),
              JPIPDataBinCache::kNever);
    JPIPDataBinCache scattered(kCap);
    ASSERT_EQ(scattered.add(piece(JPIPClass::kPrecinct, 0, 1000, bytes(1000, 1001), false)), VX_OK);
    for (uint64_t at = 999; at > 900; --at)
      ASSERT_EQ(scattered.add(piece(JPIPClass::kPrecinct, 0, at, bytes(at, at + 1), false)), VX_OK) << at;
    for (size_t k = 1; k < JPIPDataBinCache::kMaxPiecesPerBin; ++k)
      ASSERT_EQ(scattered.add(piece(JPIPClass::kPrecinct, 0, 2000 + 2 * k, {0x20}, false)), VX_OK) << k;
    EXPECT_EQ(scattered.admits(piece(JPIPClass::kPrecinct, 0, 3000, {0x20}, false)),
              JPIPDataBinCache::kNever);
    ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 0, bytes(0, 1), false)), VX_OK);
    EXPECT_EQ(*cache.prefix(JPIPClass::kPrecinct, 0, &complete), bytes(0, kEnd));
    EXPECT_TRUE(complete);
    EXPECT_EQ(cache.bytesAdded(), kEnd);
    // Whole, it costs its bytes alone.
    EXPECT_EQ(cache.bytesHeld(), JPIPDataBinCache::kBinOverheadBytes + kEnd);
  }
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;  // [from, to) in the order sent
  };
  std::vector<std::pair<uint64_t, uint64_t>> forward, backward;
  for (uint64_t o = 100; o < 1100; ++o) forward.push_back({o, o + 1});
  for (uint64_t o = 1000; o >= 100; o -= 100) backward.push_back({o, o + 100});
  const Case cases[] = {
      {"one-byte pieces in order", forward},
      {"pieces of 100 bytes back to front", backward},
      {"overlapping and bridging", {{40, 50}, {10, 20}, {60, 70}, {15, 30}, {5, 12}, {29, 61}, {48, 75}}},
      {"repeats and pieces inside pieces", {{10, 40}, {10, 40}, {20, 30}, {45, 50}, {44, 51}, {39, 45}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JPIPDataBinCache cache(kCap);
    cache.setStamp(1);
    uint64_t end = 0;
    for (const auto& [from, to] : k.pieces) {
      const Bytes body = bytes(from, to);
      ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, from, body, false)), VX_OK) << from;
      end = std::max(end, to);
    }
    // Its bytes, with what was reserved to grow, and the book-keeping of
    // a few pieces (a thousand pieces that did not join would be refused).
    const uint64_t start = std::min_element(k.pieces.begin(), k.pieces.end())->first;
    EXPECT_LE(cache.bytesHeld(), JPIPDataBinCache::kBinOverheadBytes +
                                     5 * JPIPDataBinCache::kPieceOverheadBytes + 2 * (end - start));
    EXPECT_TRUE(cache.prefix(JPIPClass::kPrecinct, 0, nullptr)->empty());
    // The gap filled: the bin is whole and right.
    ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 0, bytes(0, start), false)), VX_OK);
    ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, end, {}, true)), VX_OK);
    bool complete = false;
    EXPECT_EQ(*cache.prefix(JPIPClass::kPrecinct, 0, &complete), bytes(0, end));
    EXPECT_TRUE(complete);
    EXPECT_EQ(cache.bytesAdded(), end);
    EXPECT_EQ(cache.bytesHeld(), JPIPDataBinCache::kBinOverheadBytes + end);
    cache.setStamp(2);
    EXPECT_EQ(cache.evictOlderBins(), JPIPDataBinCache::kBinOverheadBytes + end);
    EXPECT_EQ(cache.bytesHeld(), 0u);
  }
}

// A tile bin holds its tile's tile-parts and nothing else. Real
// tile-parts (opj_compress, one a resolution, TNsot given) go in however
// they are cut; the bin is whole once the server says so, or after a
// 255th tile-part. Bytes that are no tile-part of the tile (zeros after
// the last one or in place of the next, another tile's, one shorter than
// SOT and SOD) are bad data: refused from the first message that holds
// them, which gives up what lies within the tile-parts to be taken alone.
// What the tile-parts say of their tile is the codestream's (parts
// exchanged, numbered again, a count that changes or is too low): they go
// in, and the rebuild judges the tile.
TEST(JPIPCache, TileBinHoldsOnlyItsTileParts) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "tileparts.raw", 64, 64, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(d + "tileparts.raw", d + "tileparts.j2k",
                                 "-F 64,64,3,8,u -n 3 -t 32,32 -r 20,4 -TP R"));
  TileSplit split;
  ASSERT_TRUE(splitIntoTiles(j2ktools::readFile(d + "tileparts.j2k"), split));
  constexpr uint32_t kTile = 1;
  const Bytes tile = split.tiles[kTile];
  // Where each tile-part starts, from its Psot.
  std::vector<size_t> starts;
  for (size_t at = 0; at + 12 <= tile.size();
       at += size_t(tile[at + 6]) << 24 | tile[at + 7] << 16 | tile[at + 8] << 8 | tile[at + 9])
    starts.push_back(at);
  ASSERT_GE(starts.size(), 3u);
  ASSERT_EQ(tile[starts[0] + 11], starts.size());  // TNsot
  auto patched = [&](std::vector<std::pair<size_t, uint8_t>> changes) {
    Bytes b = tile;
    for (const auto& [at, value] : changes) b[at] = value;
    return b;
  };
  auto plus = [](Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  const Bytes zeros(1100, 0);
  std::vector<std::pair<size_t, uint8_t>> noCount, countTwoLow;
  for (size_t at : starts) noCount.push_back({at + 11, 0});
  for (size_t at : starts) countTwoLow.push_back({at + 11, uint8_t(starts.size() - 2)});
  // The second and third tile-parts in each other's place, as they stand.
  Bytes exchanged(tile.begin(), tile.begin() + long(starts[1]));
  exchanged.insert(exchanged.end(), tile.begin() + long(starts[2]),
                   starts.size() > 3 ? tile.begin() + long(starts[3]) : tile.end());
  exchanged.insert(exchanged.end(), tile.begin() + long(starts[1]), tile.begin() + long(starts[2]));
  if (starts.size() > 3) exchanged.insert(exchanged.end(), tile.begin() + long(starts[3]), tile.end());
  // 255 tile-parts of SOT and SOD alone, count not given, and a 256th.
  Bytes shortest;
  for (int i = 0; i <= 255; ++i)
    shortest = plus(shortest, {0xFF, 0x90, 0, 10, 0, kTile, 0, 0, 0, 14, uint8_t(i), 0, 0xFF, 0x93});
  struct Case {
    const char* name;
    Bytes bin;             // sent from its start
    size_t cut;            // in messages of this many bytes
    size_t good;           // bytes that are tile-parts: the rest is refused
    bool whole;            // the bin is whole at the end
    bool flagged = false;  // its last message has the "last" flag
  };
  const Case cases[] = {
      {"the tile-parts in one message", tile, tile.size(), tile.size(), false},
      {"the tile-parts in messages of 50 bytes", tile, 50, tile.size(), false},
      {"the tile-parts in messages of 50 bytes, the last flagged", tile, 50, tile.size(), true, true},
      {"zeros after the last tile-part, in its message", plus(tile, zeros), 100000, tile.size(), false},
      {"zeros after the last tile-part, 1,100 a message", plus(tile, zeros), 1100, tile.size(), false},
      {"zeros in place of the third tile-part",
       plus(Bytes(tile.begin(), tile.begin() + long(starts[2])), zeros), 1100, starts[2], false},
      {"the second tile-part of another tile", patched({{starts[1] + 5, kTile + 1}}), 1100, starts[1], false},
      {"a first tile-part of 13 bytes", patched({{6, 0}, {7, 0}, {8, 0}, {9, 13}}), 1100, 0, false},
      {"no count given: zeros where the next would start", plus(patched(noCount), zeros), 1100, tile.size(),
       false},
      {"a first tile-part of Psot 0 runs to the end, zeros and all",
       plus(patched({{6, 0}, {7, 0}, {8, 0}, {9, 0}}), zeros), 1100, tile.size() + zeros.size(), false},
      {"a 256th tile-part", shortest, 1100, 255 * 14, true},
      // The codestream's own lies.
      {"the second tile-part numbered 0 again", patched({{starts[1] + 10, 0}}), 1100, tile.size(), false},
      {"a count of tile-parts that changes", patched({{starts[2] + 11, 9}}), 1100, tile.size(), false},
      {"a count two too low, the tile-parts after it", patched(countTwoLow), 1100, tile.size(), false},
      {"the second and third tile-parts exchanged", exchanged, 1100, tile.size(), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JPIPDataBinCache cache(uint64_t{1} << 20);
    for (size_t at = 0; at < k.bin.size(); at += k.cut) {
      const Bytes body(k.bin.begin() + long(at), k.bin.begin() + long(std::min(k.bin.size(), at + k.cut)));
      JPIPMessage m = piece(JPIPClass::kTile, kTile, at, body, k.flagged && at + body.size() == k.bin.size());
      if (at + body.size() <= k.good) {
        ASSERT_EQ(cache.add(m), VX_OK) << at;
        continue;
      }
      EXPECT_EQ(cache.admits(m), JPIPDataBinCache::kNever) << at;
      EXPECT_EQ(cache.add(m), VX_ERR_JPIP_NOT_READY) << at;
      const uint64_t within = cache.tileBytesWithin(m);
      EXPECT_EQ(within, k.good > at ? k.good - at : 0) << at;
      if (within > 0) {
        m.length = within;
        ASSERT_EQ(cache.add(m), VX_OK);
      }
      break;
    }
    bool complete = false;
    const std::vector<uint8_t>* held = cache.prefix(JPIPClass::kTile, kTile, &complete);
    EXPECT_EQ(held == nullptr ? Bytes() : *held, Bytes(k.bin.begin(), k.bin.begin() + long(k.good)));
    EXPECT_EQ(complete, k.whole);
    if (k.whole) {
      // Past its end, the header alone is enough to refuse a message.
      const JPIPMessage after = piece(JPIPClass::kTile, kTile, k.good, {}, false);
      JPIPMessage claim = after;
      claim.length = 1;
      claim.body = nullptr;
      EXPECT_EQ(cache.admits(claim), JPIPDataBinCache::kNever);
      // One that straddles the end gives up what lies before it.
      claim.offset = k.good - 1;
      claim.length = 2;
      EXPECT_EQ(cache.tileBytesWithin(claim), 1u);
    }
  }
}

// Admission is decided from a message's header alone, before its body is
// buffered: never for what no bin may hold, room for what older windows'
// bins can make, and nothing for a repeat.
TEST(JPIPCache, AdmissionAndRoomFromOlderWindows) {
  constexpr uint64_t kCap = 8192, kBin = JPIPDataBinCache::kBinOverheadBytes;
  JPIPDataBinCache cache(kCap);
  const Bytes header(100, 1), tile(1500, 2);
  cache.setStamp(1);
  ASSERT_EQ(cache.add(piece(JPIPClass::kMainHeader, 0, 0, header, true)), VX_OK);
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 0, 0, tile, false)), VX_OK);
  cache.setStamp(2);
  ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, 1, 0, tile, true)), VX_OK);
  EXPECT_EQ(cache.bytesHeld(), 3 * kBin + 3100);

  JPIPDataBinCache huge(uint64_t{1} << 40);
  JPIPMessage claim = piece(JPIPClass::kMainHeader, 0, 0, {}, false);
  struct Case {
    const char* name;
    const JPIPDataBinCache& cache;
    int binClass;
    uint64_t id, offset, length;
    JPIPDataBinCache::Admission expected;
  };
  const uint64_t room = kCap - 3 * kBin - 3100;
  const Case cases[] = {
      {"2^40 bytes past the cap", cache, JPIPClass::kPrecinct, 5, 0, uint64_t{1} << 40,
       JPIPDataBinCache::kNever},
      {"main header past its limit", huge, JPIPClass::kMainHeader, 0, 0,
       JPIPDataBinCache::kMaxMainHeaderBytes + 1, JPIPDataBinCache::kNever},
      {"meta-data past its limit", huge, JPIPClass::kMetadata, 0, 0, JPIPDataBinCache::kMaxMetadataBytes + 1,
       JPIPDataBinCache::kNever},
      {"past the known end of a bin", cache, JPIPClass::kPrecinct, 1, 1000, 501, JPIPDataBinCache::kNever},
      {"a repeat of a whole bin", cache, JPIPClass::kPrecinct, 1, 0, 1500, JPIPDataBinCache::kFits},
      {"a new bin that fits", cache, JPIPClass::kPrecinct, 2, 0, room - kBin, JPIPDataBinCache::kFits},
      {"a new bin that needs room", cache, JPIPClass::kPrecinct, 2, 0, room - kBin + 1,
       JPIPDataBinCache::kNeedsRoom},
      {"a piece beyond a gap that needs room", cache, JPIPClass::kPrecinct, 0, 2000,
       room - JPIPDataBinCache::kPieceOverheadBytes + 1, JPIPDataBinCache::kNeedsRoom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    claim.binClass = c.binClass;
    claim.binId = c.id;
    claim.offset = c.offset;
    claim.length = c.length;
    EXPECT_EQ(c.cache.admits(claim), c.expected);
  }
  // Room comes from tile 0 (stamp 1); the main header and tile 1 stay.
  EXPECT_EQ(cache.evictOlderBins(), 1500 + kBin);
  EXPECT_EQ(cache.bytesHeld(), 1600 + 2 * kBin);
  EXPECT_NE(cache.prefix(JPIPClass::kMainHeader, 0, nullptr), nullptr);
  EXPECT_EQ(cache.prefix(JPIPClass::kPrecinct, 0, nullptr), nullptr);
  EXPECT_EQ(cache.add(piece(JPIPClass::kPrecinct, 2, 0, tile, false)), VX_OK);
  EXPECT_EQ(cache.evictOlderBins(), 0u);
}

// The decode of a whole codestream through JPCReader, planar bytes.
VXStatus decodeWhole(const Bytes& cs, int w, int h, std::vector<uint8_t>& pixels) {
  auto stream = memStream(cs);
  Jpeg2000ReaderStreamSource source;
  if (VXStatus st = source.openStream(stream.get(), nullptr); st != VX_OK) return st;
  VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr); st != VX_OK) return st;
  VXISceneBuffer buffer(*reader->getPixelProps(), w, h);
  if (VXStatus st = reader->read(VXIScene(0, 0, w, h, 1.0), buffer); st != VX_OK) return st;
  pixels = planarBytes(buffer, 8);
  return VX_OK;
}

void sendWhole(JPIPDataBinCache& cache, int cls, uint64_t id, const Bytes& bin) {
  ASSERT_EQ(cache.add(piece(cls, id, 0, bin, true)), VX_OK);
}

// Precinct bins cut from real codestreams by the encoder's PLT lengths:
// the walk of a tile's packets from its bins reads them back to exactly
// those lengths, also from bins cut inside a packet, and the rebuild
// decodes cleanly part way and like the original when whole.
TEST(JPIPPrecincts, PacketHeadersAndRebuildMatchTheEncoder) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"precincts", "-n 4 -t 64,64 -r 40,10,2 -b 16,16 -c [32,32],[32,32],[32,32],[32,32]"},
      {"eph-large-blocks", "-n 3 -r 20,4 -EPH -c [64,64],[32,32],[16,16]"},
      {"offset-tiles", "-n 2 -t 40,30 -d 3,5 -T 1,2 -r 12,3,1 -b 8,32"},
      {"lossless", "-n 5 -r 8,1"},
      // Per-pass lengths: the bypass, termination on every pass, and both.
      {"bypass", "-n 3 -r 30,6,1 -M 1"},
      {"termall", "-n 3 -r 30,6,1 -M 4 -SOP -EPH"},
      {"bypass-termall", "-n 4 -r 20,2 -M 5 -c [32,32],[16,16] -b 16,16"},
  };
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "jpp.raw", 90, 70, 3, 8, false, fn));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = d + "jpp-" + c.name + ".j2k";
    ASSERT_TRUE(j2ktools::compress(d + "jpp.raw", file, std::string("-F 90,70,3,8,u -PLT ") + c.arguments));
    const Bytes original = j2ktools::readFile(file);
    PrecinctSplit split;
    ASSERT_TRUE(splitIntoPrecincts(original, split));
    JPIPPrecinctLayout layout;
    ASSERT_TRUE(layout.parse(split.mainHeader));
    // Every precinct bin the layout names, and nothing beyond.
    uint64_t precincts = 0;
    for (uint32_t t = 0; t < layout.tiles(); ++t)
      for (uint32_t k = 0; k < layout.components(); ++k) precincts += layout.precinctsOfTileComponent(t, k);
    EXPECT_EQ(split.precincts.size(), precincts);
    // Exactly those ids are valid.
    const uint64_t past =
        split.precincts.rbegin()->first + uint64_t(layout.tiles()) * layout.components() + 1;
    for (uint64_t id = 0; id < past; ++id)
      ASSERT_EQ(layout.validBinId(id), split.precincts.count(id) == 1) << id;

    // The walk of each tile's packets, each from its precinct's bin, in
    // layer order: the whole packets it reads of each bin, as lengths.
    const J2KTileStyle& style = layout.layout().mainStyle();
    auto walked = [&](uint32_t t, const std::function<size_t(uint64_t, const Bytes&)>& upTo,
                      std::map<uint64_t, std::vector<size_t>>& out) {
      J2KPacketScratch scratch;
      J2KHeaderWork work(UINT64_MAX);
      const std::vector<J2KProgressionChange> none;
      J2KTileStyle lrcp = style;
      lrcp.progression = 0;
      J2KPacketWalker walker(layout.layout(), lrcp, t, none, scratch, work);
      ASSERT_TRUE(walker.begin());
      const auto& refs = walker.precincts();
      std::vector<J2KHeldBytes> bins(refs.size());
      std::vector<J2KPacketLane> lanes(refs.size());
      std::vector<uint64_t> ids(refs.size());
      for (size_t i = 0; i < refs.size(); ++i) {
        ids[i] = layout.binId(t, refs[i].component, refs[i].resolution, refs[i].precinct);
        const Bytes& bin = split.precincts[ids[i]];
        const size_t n = upTo(ids[i], bin);
        bins[i] = J2KHeldBytes(bin.data(), n);
        lanes[i].bytes = &bins[i];
        lanes[i].whole = n == bin.size();
        lanes[i].numbered = lanes[i].tail = false;
        out[ids[i]];
      }
      const J2KPacketWalk walk = walker.walk(
          lanes,
          [&](const J2KPacket& p) {
            if (p.arrived) out[ids[p.precinct]].push_back(size_t(p.end - p.start));
            return true;
          },
          [](uint32_t index) { return index; });
      EXPECT_TRUE(walk.result == J2KPacketWalk::kWhole || walk.result == J2KPacketWalk::kCut)
          << int(walk.result);
    };
    for (uint32_t t = 0; t < layout.tiles(); ++t) {
      SCOPED_TRACE("tile " + std::to_string(t));
      std::map<uint64_t, std::vector<size_t>> got;
      walked(
          t, [](uint64_t, const Bytes& bin) { return bin.size(); }, got);
      for (const auto& [id, lengths] : got) EXPECT_EQ(lengths, split.packetLengths[id]) << "bin " << id;
      // Each bin cut one byte short of its packet n's end: only the packets
      // before it.
      for (size_t n = 0; n < layout.layers(); ++n) {
        std::map<uint64_t, std::vector<size_t>> cut;
        walked(
            t,
            [&](uint64_t id, const Bytes& bin) {
              const std::vector<size_t>& lengths = split.packetLengths[id];
              if (n >= lengths.size()) return bin.size();
              size_t end = 0;
              for (size_t k = 0; k <= n; ++k) end += lengths[k];
              return end - 1;
            },
            cut);
        for (const auto& [id, lengths] : cut) {
          const std::vector<size_t>& all = split.packetLengths[id];
          const size_t kept = n < all.size() ? n : all.size();
          EXPECT_EQ(lengths, std::vector<size_t>(all.begin(), all.begin() + long(kept)))
              << "bin " << id << " cut " << n;
        }
      }
    }

    std::vector<uint8_t> expected;
    ASSERT_EQ(decodeWhole(original, 90, 70, expected), VX_OK);
    JPIPDataBinCache cache(uint64_t{1} << 22);
    std::vector<uint8_t> rebuilt;
    EXPECT_NE(rebuildPrecinctCodestream(cache, rebuilt), VX_OK);  // no main header yet
    auto send = [&cache](int cls, uint64_t id, const Bytes& bin, size_t upTo) {
      const Bytes body(bin.begin(), bin.begin() + long(upTo));
      ASSERT_EQ(cache.add(piece(cls, id, 0, body, upTo == bin.size())), VX_OK);
    };
    send(JPIPClass::kMainHeader, 0, split.mainHeader, split.mainHeader.size());
    for (const auto& [t, h] : split.tileHeaders) send(JPIPClass::kTileHeader, t, h, h.size());
    // Part of every precinct: the snapshot decodes cleanly.
    for (const auto& [id, bin] : split.precincts) send(JPIPClass::kPrecinct, id, bin, bin.size() * 2 / 3);
    ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt), VX_OK);
    std::vector<uint8_t> partial;
    EXPECT_EQ(decodeWhole(rebuilt, 90, 70, partial), VX_OK);
    for (const auto& [id, bin] : split.precincts) send(JPIPClass::kPrecinct, id, bin, bin.size());
    ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt), VX_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(decodeWhole(rebuilt, 90, 70, got), VX_OK);
    EXPECT_EQ(got, expected);

    // A tile header with a coding style that cannot be read.
    JPIPDataBinCache other(uint64_t{1} << 22);
    sendWhole(other, JPIPClass::kMainHeader, 0, split.mainHeader);
    sendWhole(other, JPIPClass::kTileHeader, 0, {0xFF, 0x52, 0x00, 0x0C, 0, 0, 0, 1, 0, 40, 4, 4, 0, 1});
    EXPECT_NE(rebuildPrecinctCodestream(other, rebuilt), VX_OK);
  }
}

// A tile whose own COD gives it more precincts than the main header's: a
// peer's JPP-stream of it is taken whole (its bins are of the tile's
// precincts, not refused as beyond the main header's) and its snapshot
// decodes like the original.
TEST(JPIPPrecinctLayout, TileCodingStyleGivesThePrecincts) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "tilecod.raw", 90, 70, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(d + "tilecod.raw", d + "tilecod.j2k",
                                 "-F 90,70,3,8,u -PLT -n 3 -r 20,4,1 -c [16,16]"));
  const Bytes original = j2ktools::readFile(d + "tilecod.j2k");
  PrecinctSplit split;
  ASSERT_TRUE(splitIntoPrecincts(original, split));
  std::vector<uint8_t> expected;
  ASSERT_EQ(decodeWhole(original, 90, 70, expected), VX_OK);
  // The main header's COD moves to the tile header; the main header keeps
  // one without precinct sizes (one precinct per resolution).
  const Bytes& h = split.mainHeader;
  size_t cod = 4 + (size_t(h[4]) << 8 | h[5]);
  while (!(h[cod] == 0xFF && h[cod + 1] == 0x52)) cod += 2 + (size_t(h[cod + 2]) << 8 | h[cod + 3]);
  const size_t length = size_t(h[cod + 2]) << 8 | h[cod + 3];
  const uint32_t levels = h[cod + 9];
  Bytes tileCod(h.begin() + long(cod), h.begin() + long(cod + 2 + length));
  Bytes mainCod(tileCod.begin(), tileCod.end() - long(levels + 1));
  mainCod[3] = uint8_t(length - levels - 1);
  mainCod[4] &= 0xFE;
  Bytes mainHeader(h.begin(), h.begin() + long(cod));
  mainHeader.insert(mainHeader.end(), mainCod.begin(), mainCod.end());
  mainHeader.insert(mainHeader.end(), h.begin() + long(cod + 2 + length), h.end());
  ASSERT_EQ(split.tileHeaders.size(), 1u);
  Bytes tileHeader = split.tileHeaders.begin()->second;
  tileHeader.insert(tileHeader.begin(), tileCod.begin(), tileCod.end());

  JPIPClient client((JPIPClientOptions()));
  client.startReply(true, 1);
  std::vector<Bytes> messages = {jpipMessage(3, JPIPClass::kMainHeader, 0, 0, true, 0, mainHeader),
                                 jpipMessage(3, JPIPClass::kTileHeader, 0, 0, true, 0, tileHeader)};
  for (const auto& [id, bin] : split.precincts)
    messages.push_back(jpipMessage(3, JPIPClass::kPrecinct, 0, id, true, 0, bin));
  const Bytes reply = concatBytes(messages);
  ASSERT_TRUE(client.absorbReply(reply.data(), reply.size()));
  std::vector<uint8_t> snapshot, got;
  uint64_t version = 0;
  ASSERT_EQ(client.snapshot(snapshot, version), VX_OK);
  ASSERT_EQ(decodeWhole(snapshot, 90, 70, got), VX_OK);
  EXPECT_EQ(got, expected);
}

// Tiles cut anywhere, also in codestreams with EPH and SOP markers: every
// snapshot decodes, and the whole tiles like the original.
TEST(JPIPCache, TileRebuildDecodesLikeTheOriginal) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "jpt.raw", 90, 70, 3, 8, false, fn));
  auto decode = [](const Bytes& cs, std::vector<uint8_t>& pixels) {
    auto stream = memStream(cs);
    Jpeg2000ReaderStreamSource source;
    if (VXStatus st = source.openStream(stream.get(), nullptr); st != VX_OK) return st;
    VXICountedRef<JPCReader> reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    if (VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr); st != VX_OK) return st;
    VXISceneBuffer buffer(*reader->getPixelProps(), 90, 70);
    if (VXStatus st = reader->read(VXIScene(0, 0, 90, 70, 1.0), buffer); st != VX_OK) return st;
    pixels = planarBytes(buffer, 8);
    return VX_OK;
  };
  for (const char* markers : {"", " -EPH", " -SOP -EPH -M 4"}) {
    SCOPED_TRACE(markers);
    ASSERT_TRUE(j2ktools::compress(d + "jpt.raw", d + "jpt.j2k",
                                   std::string("-F 90,70,3,8,u -n 4 -t 32,32 -r 20,5,1 -TP R") + markers));
    const Bytes original = j2ktools::readFile(d + "jpt.j2k");
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(original, split));
    ASSERT_EQ(tileCountOfMainHeader(split.mainHeader), 9u);
    std::vector<uint8_t> expected;
    ASSERT_EQ(decode(original, expected), VX_OK);

    // Every bin whole, sent in pieces of 50 bytes, tiles in reverse order.
    JPIPDataBinCache cache(uint64_t{1} << 20);
    std::vector<uint8_t> rebuilt;
    EXPECT_NE(rebuildTileCodestream(cache, 9, rebuilt), VX_OK);  // no main header yet
    auto send = [&cache](int cls, uint32_t id, const Bytes& bin, size_t upTo) {
      for (size_t off = 0; off < upTo; off += 50) {
        const Bytes body(bin.begin() + long(off), bin.begin() + long(std::min(upTo, off + 50)));
        ASSERT_EQ(cache.add(piece(cls, id, off, body, off + body.size() == bin.size())), VX_OK);
      }
    };
    send(JPIPClass::kMainHeader, 0, split.mainHeader, split.mainHeader.size());
    // Parts of every tile first: each snapshot reads without trouble.
    for (int tenths : {1, 3, 5, 8}) {
      for (auto& [tile, bin] : split.tiles)
        send(JPIPClass::kTile, tile, bin, bin.size() * size_t(tenths) / 10);
      ASSERT_EQ(rebuildTileCodestream(cache, 9, rebuilt), VX_OK);
      std::vector<uint8_t> partial;
      EXPECT_EQ(decode(rebuilt, partial), VX_OK) << tenths;
    }
    for (auto it = split.tiles.rbegin(); it != split.tiles.rend(); ++it)
      send(JPIPClass::kTile, it->first, it->second, it->second.size());
    ASSERT_EQ(rebuildTileCodestream(cache, 9, rebuilt), VX_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(decode(rebuilt, got), VX_OK);
    EXPECT_EQ(got, expected);
  }
}

// Real encoder output, every tile bin sent whole: no tile is damaged, and
// the rebuild reads like opj_decompress of the file, in each progression
// with tile-parts by resolution, layer or component, SOP and EPH, offset
// tiles, code-block styles, and the headers packed in PPT or PPM.
TEST(JPIPCache, WholeBinsOfRealEncodesReadLikeTheFile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "real-bins.raw", 90, 70, 3, 8, false, fn));
  enum class Pack { None, PPT, PPM };
  struct Case {
    const char* name;
    const char* arguments;
    Pack pack;
  };
  const Case cases[] = {
      {"lrcp-tp-r-sop-eph", "-n 3 -t 32,32 -r 20,5,1 -TP R -SOP -EPH", Pack::None},
      {"lrcp-tp-r-sop-eph-ppt", "-n 3 -t 32,32 -r 20,5,1 -TP R -SOP -EPH", Pack::PPT},
      {"lrcp-tp-r-sop-eph-ppm", "-n 3 -t 32,32 -r 20,5,1 -TP R -SOP -EPH", Pack::PPM},
      {"rpcl-tp-r-precincts",
       "-n 4 -t 32,32 -r 30,8,2,1 -p RPCL -TP R -b 8,8 -c [16,16],[16,16],[16,16],[16,16]", Pack::None},
      {"rpcl-tp-r-precincts-ppm",
       "-n 4 -t 32,32 -r 30,8,2,1 -p RPCL -TP R -b 8,8 -c [16,16],[16,16],[16,16],[16,16]", Pack::PPM},
      {"pcrl-tp-c-sop", "-n 3 -t 48,40 -r 20,5,1 -p PCRL -TP C -SOP", Pack::None},
      {"cprl-tp-l-eph-ppt", "-n 3 -t 32,32 -r 20,5,1 -p CPRL -TP L -EPH", Pack::PPT},
      {"offset-tiles", "-n 2 -t 40,30 -d 3,5 -T 1,2 -r 12,3,1 -b 8,32", Pack::None},
      {"lossless-one-tile", "-n 5 -r 8,1", Pack::None},
      {"irreversible-bypass-termall", "-n 3 -t 64,64 -r 30,6,1 -I -M 5", Pack::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = d + "real-bins-" + c.name + ".j2k";
    ASSERT_TRUE(j2ktools::compress(d + "real-bins.raw", file, std::string("-F 90,70,3,8,u ") + c.arguments));
    if (c.pack != Pack::None) {
      j2kpackets::Packing how;
      how.inMainHeader = c.pack == Pack::PPM;
      j2kpackets::Packed p;
      ASSERT_TRUE(j2kpackets::pack(j2ktools::readFile(file), how, p));
      ASSERT_TRUE(j2ktools::writeFile(file, p.codestream));
    }
    const Bytes codestream = j2ktools::readFile(file);
    // The picture's origin on the grid (SIZ's XOsiz and YOsiz).
    auto be32At = [&](size_t at) {
      return uint32_t(codestream[at]) << 24 | uint32_t(codestream[at + 1]) << 16 |
             uint32_t(codestream[at + 2]) << 8 | codestream[at + 3];
    };
    const uint32_t x0 = be32At(16), y0 = be32At(20);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(j2ktools::decompressRaw(file, 0, x0, y0, x0 + 90, y0 + 70, expected));
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(codestream, split));
    const uint32_t tiles = tileCountOfMainHeader(split.mainHeader);
    ASSERT_EQ(split.tiles.size(), tiles);
    JPIPDataBinCache cache(uint64_t{1} << 22);
    sendWhole(cache, JPIPClass::kMainHeader, 0, split.mainHeader);
    for (const auto& [t, bin] : split.tiles) sendWhole(cache, JPIPClass::kTile, t, bin);
    std::vector<uint8_t> rebuilt, got;
    std::vector<uint32_t> damaged;
    ASSERT_EQ(rebuildTileCodestream(cache, tiles, rebuilt, &damaged), VX_OK);
    EXPECT_TRUE(damaged.empty());
    ASSERT_EQ(decodeWhole(rebuilt, 90, 70, got), VX_OK);
    EXPECT_TRUE(got == expected);
  }
}

// A 90 x 70 colour picture in nine tiles of 32 x 32, three layers and
// precincts of 16 x 16, with packet lengths (empty when opj_compress fails).
Bytes nineTiles() {
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  if (!j2ktools::writeRaw(d + "nine-tiles.raw", 90, 70, 3, 8, false, fn) ||
      !j2ktools::compress(d + "nine-tiles.raw", d + "nine-tiles.j2k",
                          "-F 90,70,3,8,u -n 3 -t 32,32 -r 20,5,1 -PLT -c [16,16],[16,16],[16,16]"))
    return {};
  return j2ktools::readFile(d + "nine-tiles.j2k");
}

// A bin the server sent whole holds every packet of its tile: over a JPP-
// stream, tile 4 of nine, whose last three packets were left out (every
// length true), is drawn from its whole packets while its bins are still
// arriving, and is damaged once they came whole (the rebuild names it
// alone; without a list, the rebuild fails). The tiles whose bins hold all
// their packets are not damaged. So is a whole tile bin that holds no
// tile-part, a piece of one past its tile-parts, or fewer bytes than its
// last tile-part's length. Over a JPT-stream the same tile's bin, whole,
// ends where a packet ends, its headers in-line without EPH: the tail of
// packets an encoder may leave out, drawn short as from the file.
TEST(JPIPCache, WholeBinsHoldEveryPacketOfTheirTile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  const Bytes original = nineTiles();
  ASSERT_FALSE(original.empty());
  std::vector<uint32_t> damaged;
  std::vector<uint8_t> rebuilt, pixels;
  {
    SCOPED_TRACE("jpt");
    j2kpackets::Packing how;
    how.inMainHeader = false;
    how.packPart = [](uint32_t, uint32_t) { return false; };
    how.leaveOut = [](uint32_t tile) { return tile == 4 ? 3u : 0u; };
    j2kpackets::Packed p;
    ASSERT_TRUE(j2kpackets::pack(original, how, p));
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(p.codestream, split));
    ASSERT_EQ(split.tiles.size(), 9u);
    JPIPDataBinCache cache(uint64_t{1} << 22);
    sendWhole(cache, JPIPClass::kMainHeader, 0, split.mainHeader);
    for (const auto& [t, bin] : split.tiles)
      ASSERT_EQ(cache.add(piece(JPIPClass::kTile, t, 0, bin, t != 4)), VX_OK);
    ASSERT_EQ(rebuildTileCodestream(cache, 9, rebuilt, &damaged), VX_OK);
    EXPECT_TRUE(damaged.empty());
    EXPECT_EQ(decodeWhole(rebuilt, 90, 70, pixels), VX_OK);
    // The server's word that the bin ends there.
    ASSERT_EQ(cache.add(piece(JPIPClass::kTile, 4, split.tiles[4].size(), {}, true)), VX_OK);
    ASSERT_EQ(rebuildTileCodestream(cache, 9, rebuilt, &damaged), VX_OK);
    EXPECT_TRUE(damaged.empty());
    ASSERT_EQ(decodeWhole(rebuilt, 90, 70, pixels), VX_OK);
    Bytes expected;
    ASSERT_TRUE(j2ktools::writeFile(d + "whole-bins-short.j2k", p.codestream));
    ASSERT_TRUE(j2ktools::decompressRaw(d + "whole-bins-short.j2k", 0, 0, 0, 90, 70, expected));
    EXPECT_TRUE(pixels == expected);
  }
  {
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(original, split));
    const Bytes& tile4 = split.tiles[4];
    ASSERT_EQ(size_t(tile4[6]) << 24 | size_t(tile4[7]) << 16 | size_t(tile4[8]) << 8 | tile4[9],
              tile4.size());  // one tile-part
    Bytes stray = tile4, longer = tile4;
    stray.insert(stray.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x04});
    longer[9] = uint8_t(longer[9] + 1);
    const std::pair<const char*, Bytes> lies[] = {
        {"tile 4's bin empty", {}},
        {"the first bytes of an SOT past tile 4's tile-part", stray},
        {"tile 4's tile-part a byte longer than its bin", longer},
    };
    for (const auto& [name, bin] : lies) {
      SCOPED_TRACE(name);
      JPIPDataBinCache cache(uint64_t{1} << 22);
      sendWhole(cache, JPIPClass::kMainHeader, 0, split.mainHeader);
      for (const auto& [t, b] : split.tiles) sendWhole(cache, JPIPClass::kTile, t, t == 4 ? bin : b);
      ASSERT_EQ(rebuildTileCodestream(cache, 9, rebuilt, &damaged), VX_OK);
      EXPECT_EQ(damaged, std::vector<uint32_t>{4});
      EXPECT_EQ(rebuildTileCodestream(cache, 9, rebuilt), VX_ERR_J2K_FATAL);
    }
  }
  {
    SCOPED_TRACE("jpp");
    PrecinctSplit split;
    ASSERT_TRUE(splitIntoPrecincts(original, split));
    JPIPPrecinctLayout layout;
    ASSERT_TRUE(layout.parse(split.mainHeader));
    ASSERT_EQ(layout.layers(), 3u);
    // Tile 4's last three packets: of its last layer, its last component's
    // last three precincts of four at full resolution.
    ASSERT_EQ(layout.precincts(4, 2, 2), 4u);
    std::vector<uint64_t> shortened;
    for (uint64_t precinct : {3, 2, 1}) {
      const uint64_t id = layout.binId(4, 2, 2, precinct);
      Bytes& bin = split.precincts[id];
      bin.resize(bin.size() - split.packetLengths[id].back());
      shortened.push_back(id);
    }
    auto cut = [&](uint64_t id) { return std::count(shortened.begin(), shortened.end(), id) > 0; };
    JPIPDataBinCache cache(uint64_t{1} << 22);
    sendWhole(cache, JPIPClass::kMainHeader, 0, split.mainHeader);
    for (const auto& [t, h] : split.tileHeaders) sendWhole(cache, JPIPClass::kTileHeader, t, h);
    for (const auto& [id, bin] : split.precincts)
      ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, id, 0, bin, !cut(id))), VX_OK);
    ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt, &damaged), VX_OK);
    EXPECT_TRUE(damaged.empty());
    EXPECT_EQ(decodeWhole(rebuilt, 90, 70, pixels), VX_OK);
    for (const uint64_t id : shortened)
      ASSERT_EQ(cache.add(piece(JPIPClass::kPrecinct, id, split.precincts[id].size(), {}, true)), VX_OK);
    ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt, &damaged), VX_OK);
    EXPECT_EQ(damaged, std::vector<uint32_t>{4});
    EXPECT_EQ(rebuildPrecinctCodestream(cache, rebuilt), VX_ERR_J2K_FATAL);
  }
}

// A JPP-stream's tile-header bins as servers send them, tile 4 of the nine
// (its header holds its PLT): the marker segments alone, or
// after the SOT segment's fields (with or without its marker) and before
// SOD, read as the same header, every tile equal to the original. A bin
// that does not read as a header of its tile damages that tile alone:
// every other tile is drawn as in the original, and without a list the
// rebuild fails.
TEST(JPIPPrecincts, TileHeaderBinsReadAsServersSendThem) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const Bytes original = nineTiles();
  ASSERT_FALSE(original.empty());
  std::vector<uint8_t> expected;
  ASSERT_EQ(decodeWhole(original, 90, 70, expected), VX_OK);
  PrecinctSplit split;
  ASSERT_TRUE(splitIntoPrecincts(original, split));
  TileSplit tiles;
  ASSERT_TRUE(splitIntoTiles(original, tiles));
  ASSERT_EQ(tiles.tiles.size(), 9u);
  // Tile 4's one tile-part up to its SOD, as it stands in the codestream.
  const Bytes& part = tiles.tiles[4];
  size_t sod = 12;
  while (!(part[sod] == 0xFF && part[sod + 1] == 0x93))
    sod += 2 + (size_t(part[sod + 2]) << 8 | part[sod + 3]);
  ASSERT_GT(sod, 12u);  // its PLT
  const Bytes fields(part.begin() + 2, part.begin() + 12),
      segments(part.begin() + 12, part.begin() + long(sod));
  const Bytes sotAndSod(part.begin() + 2, part.begin() + long(sod + 2));
  auto join = [](std::initializer_list<Bytes> parts) { return concatBytes(parts); };
  Bytes otherTile = sotAndSod;
  otherTile[3] = 5;  // Isot
  const Bytes cap = {0xFF, 0x50, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
  const struct Case {
    const char* name;
    Bytes bin;
    bool reads;
  } cases[] = {
      {"its marker segments", segments, true},
      {"SOT's fields, the segments, SOD", sotAndSod, true},
      {"SOT's marker and fields, the segments, SOD", join({{0xFF, 0x90}, sotAndSod}), true},
      {"SOT's fields and the segments", join({fields, segments}), true},
      {"the segments and SOD", join({segments, {0xFF, 0x93}}), true},
      {"SOT's fields naming tile 5", otherTile, false},
      {"a segment cut short", Bytes(segments.begin(), segments.end() - 1), false},
      {"a packet's bytes after SOD", join({sotAndSod, {0x80, 0x00}}), false},
      {"a CAP, which a tile-part header may not hold", join({fields, cap, segments}), false},
      {"bytes that are no segment", {0x12, 0x34, 0x56, 0x78}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JPIPDataBinCache cache(uint64_t{1} << 22);
    sendWhole(cache, JPIPClass::kMainHeader, 0, split.mainHeader);
    for (const auto& [t, h] : split.tileHeaders)
      sendWhole(cache, JPIPClass::kTileHeader, t, t == 4 ? c.bin : h);
    for (const auto& [id, bin] : split.precincts) sendWhole(cache, JPIPClass::kPrecinct, id, bin);
    std::vector<uint8_t> rebuilt, got;
    std::vector<uint32_t> damaged;
    ASSERT_EQ(rebuildPrecinctCodestream(cache, rebuilt, &damaged), VX_OK);
    EXPECT_EQ(damaged, c.reads ? std::vector<uint32_t>{} : std::vector<uint32_t>{4});
    ASSERT_EQ(decodeWhole(rebuilt, 90, 70, got), VX_OK);
    ASSERT_EQ(got.size(), expected.size());
    // Tile 4 covers columns and rows 32 to 63.
    size_t differ = 0, differOutside = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const size_t x = i % 90, y = i / 90 % 70;
      const bool inside = x >= 32 && x < 64 && y >= 32 && y < 64;
      differ += got[i] != expected[i];
      differOutside += !inside && got[i] != expected[i];
    }
    EXPECT_EQ(differOutside, 0u);
    if (c.reads) EXPECT_EQ(differ, 0u);
    EXPECT_EQ(rebuildPrecinctCodestream(cache, rebuilt), c.reads ? VX_OK : VX_ERR_J2K_FATAL);
  }
}

}  // namespace
