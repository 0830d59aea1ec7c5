// The parts under the streamed reader: the client block cache, the
// streamed database, requests, absorption and the message builder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2BlockRequests.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2MsgBuilder.h"
#include "rz2/RZ2OrxletDBInfo.h"
#include "tests/support/MemStreamBytes.h"

namespace Vantrel {
namespace {

using vxtest::bytesOf;
using vxtest::emptyMemStream;
using vxtest::memStreamFromBytes;

struct BlockRec : RZ2CacheRecord {
  explicit BlockRec(uint64_t n = 0) : n(n) {}
  uint64_t byteSize() const override { return n; }
  uint64_t n;
};

std::unique_ptr<RZ2CacheRecord> rec(uint64_t bytes = 0) { return std::make_unique<BlockRec>(bytes); }

// For capacity 10000 the table has 20011 buckets. The empty tally is 32 plus 4 bytes per bucket,
// and a limit of 0 selects a default of 32 plus 24 bytes per bucket.
TEST(RZ2BlockCache, SizesOfTheTableAndItsTally) {
  RZ2BlockCache c(10000, 0);
  EXPECT_EQ(c.bucketCount(), 20011u);
  EXPECT_EQ(c.tally(), 32u + 4u * 20011u);
  EXPECT_EQ(c.byteLimit(), 32u + 24u * 20011u);
  // A nonzero limit is kept exactly as given rather than replaced by the default.
  RZ2BlockCache unlimited(10000, 0xFFFFFFFFu);
  EXPECT_EQ(unlimited.byteLimit(), 0xFFFFFFFFu);
  // Each entry costs a fixed 20 bytes plus its record's byteSize, so this insert lifts the tally
  // to 32 + 4 x 20011 + 20 + 100.
  ASSERT_TRUE(c.insert({1, 2, 3}, rec(100)));
  EXPECT_EQ(c.tally(), 32u + 4u * 20011u + 20u + 100u);
  // reset empties the cache and brings the tally back to the bare table's cost.
  c.reset();
  EXPECT_EQ(c.entryCount(), 0);
  EXPECT_EQ(c.find({1, 2, 3}), nullptr);
  EXPECT_EQ(c.tally(), 32u + 4u * 20011u);
  // Capacities below 0 or above 49995 are refused by throwing VXUtilException with
  // VX_ERR_BAD_PARAM, not by a returned status.
  for (int64_t bad : {int64_t(-1), int64_t(49996)}) {
    try {
      RZ2BlockCache refused(bad, 0);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << bad;
    } catch (const VXUtilException& e) {
      EXPECT_EQ(e.getCode(), VX_ERR_BAD_PARAM);
    }
  }
  // The largest accepted capacity maps to 99991 buckets.
  RZ2BlockCache largest(49995, 0);
  EXPECT_EQ(largest.bucketCount(), 99991u);
  // A cache of capacity 0 accepts nothing, and insert reports that by returning false.
  RZ2BlockCache none(0, 0);
  EXPECT_FALSE(none.insert({0, 0, 0}, rec()));
}

// With room for three entries, a fourth insert evicts the least recently used entry, and a find
// counts as a use.
TEST(RZ2BlockCache, LeastRecentlyUsedEntriesLeaveFirst) {
  RZ2BlockCache c(3, 0xFFFFFFFFu);
  // Keys are subband, group and block; block -1 is the group's own record.
  const RZ2BlockKey a{0, 0, -1}, b{0, 0, 0}, d{0, 1, 0}, e{1, 0, 0};
  ASSERT_TRUE(c.insert(a, rec()));
  ASSERT_TRUE(c.insert(b, rec()));
  ASSERT_TRUE(c.insert(d, rec()));
  // The group record and block 0 of the same group are different entries.
  RZ2CacheRecord* groupEntry = c.find(a);  // a is now the most recent, then d, then b
  EXPECT_NE(groupEntry, nullptr);
  EXPECT_NE(c.bucketOf(a), c.bucketOf(b));
  // The cache is at capacity, so this insert evicts b, the oldest entry once find has touched a.
  ASSERT_TRUE(c.insert(e, rec()));
  EXPECT_EQ(c.entryCount(), 3);
  EXPECT_EQ(c.find(b), nullptr);
  // lruKeys lists the most recent entry first: e just inserted, then a from the find, then d.
  EXPECT_EQ(c.lruKeys(), (std::vector<RZ2BlockKey>{e, a, d}));
  // Stored again, the evicted key takes the first empty or dead bucket of
  // its probe sequence: its own dead node.
  const int64_t deadBucket = int64_t(RZ2BlockCache::hash(b) % c.bucketCount());
  // The cache is full again, so storing b evicts d, now the least recent, and b reuses its dead
  // slot instead of probing past it.
  ASSERT_TRUE(c.insert(b, rec()));
  EXPECT_EQ(c.bucketOf(b), deadBucket);
  EXPECT_EQ(c.find(d), nullptr);
}

// No key field is cut short, and storing an existing key replaces its record without adding an
// entry.
TEST(RZ2BlockCache, KeysAreWideAndAStoredKeyIsReplaced) {
  RZ2BlockCache c(10, 0xFFFFFFFFu);
  ASSERT_TRUE(c.insert({1, 0, 0}, rec(1)));
  // 65536 and 65537 would collide with 0 and 1 if any field kept only 16 bits.
  ASSERT_TRUE(c.insert({1, 65536, 0}, rec(2)));
  ASSERT_TRUE(c.insert({65537, 0, 0}, rec(3)));
  EXPECT_EQ(static_cast<BlockRec*>(c.find({1, 0, 0}))->n, 1u);
  EXPECT_EQ(static_cast<BlockRec*>(c.find({1, 65536, 0}))->n, 2u);
  EXPECT_EQ(static_cast<BlockRec*>(c.find({65537, 0, 0}))->n, 3u);
  const uint64_t tally = c.tally();
  // Replacing the 1-byte record with a 7-byte one raises the tally by only the difference, 6, so
  // the 20-byte entry cost is not charged twice.
  ASSERT_TRUE(c.insert({1, 0, 0}, rec(7)));
  EXPECT_EQ(c.entryCount(), 3);
  EXPECT_EQ(static_cast<BlockRec*>(c.find({1, 0, 0}))->n, 7u);
  EXPECT_EQ(c.tally(), tally + 6);
}

TEST(RZ2BlockCache, RecordBytesCountAgainstTheLimit) {
  RZ2BlockCache c(100, 0);  // the smallest limit: 32 + 24 x 211
  // This is the room left after the table's own cost, and each record below takes a tenth of it.
  const uint64_t room = c.byteLimit() - c.tally();
  // Every insert succeeds by evicting older entries. Each record also carries the fixed 20-byte
  // entry cost, so ten of them never fit at once.
  for (int32_t i = 0; i < 20; ++i) ASSERT_TRUE(c.insert({0, 0, i}, rec(room / 10)));
  EXPECT_LE(c.tally(), c.byteLimit());
  EXPECT_LT(c.entryCount(), 10);
  // The newest record survives while the oldest has been evicted.
  EXPECT_NE(c.find({0, 0, 19}), nullptr);
  EXPECT_EQ(c.find({0, 0, 0}), nullptr);
}

// --- the streamed database ---------------------------------------------------

struct Grid {
  // Index of the subband this grid divides.
  uint32_t index;
  // Widths of the group columns and heights of the group rows. A cell of zero or a grid wider than
  // its subband makes the first message be refused.
  std::vector<uint32_t> columns, rows;
};

// Builds a first message in a fixed order: image properties, then metadata, then one subband
// section per grid. A subband placed before the properties is refused.
std::unique_ptr<RZ2Msg> firstMessage(uint32_t w, uint32_t h, uint32_t levels, uint32_t bands,
                                     std::vector<std::pair<uint32_t, uint32_t>> blockSizes,
                                     const std::vector<Grid>& grids, bool noDither = false,
                                     uint8_t minor = 1) {
  auto m = std::make_unique<RZ2Msg>();
  auto p = std::make_unique<RZ2MsgSecImgProps>();
  p->width = w;
  p->height = h;
  p->bands = bands;
  p->levels = levels;
  // The version is 1.minor; 1.1 is accepted and 1.2 refused.
  p->version[0] = 1;
  p->version[1] = minor;
  // One block width/height pair per level from 0 to levels, so levels + 1 pairs; one pair fewer is
  // refused.
  p->blockSizes = std::move(blockSizes);
  m->append(std::move(p));
  auto md = std::make_unique<RZ2MsgSecMetadata>();
  const uint8_t one = 1;
  // The NO_DITHER record is added only on request, and its presence turns the database's dither
  // flag off.
  if (noDither) (void)md->metadata.add(VXIMetadataRecord("IMAGE::NO_DITHER", VXI_MD_UINT8, &one));
  m->append(std::move(md));
  for (const Grid& g : grids) {
    auto s = std::make_unique<RZ2MsgSecSubband>();
    s->index = g.index;
    s->columnWidths = g.columns;
    s->rowHeights = g.rows;
    m->append(std::move(s));
  }
  return m;
}

// The database is constructed from the cache and the metadata. They are declared, and so
// constructed, before it.
struct Streamed {
  // The limit is unlimited, so only the entry capacity bounds the cache.
  explicit Streamed(int64_t capacity = 1000) : cache(capacity, 0xFFFFFFFFu), db(cache, metadata) {}
  RZ2BlockCache cache;
  VXIMetadataDatabase metadata;
  RZ2OrxletDBInfo db;
};

// Makes a group record whose every band has a minimal table: two one-bit codes (counts[0] = 2) for
// symbols 0 and 1, with step 0.5. missing marks the group as absent.
std::unique_ptr<RZ2GroupRecord> groupRecord(uint32_t bands, bool missing = false) {
  auto g = std::make_unique<RZ2GroupRecord>(bands, missing);
  for (uint32_t b = 0; b < g->numBands(); ++b) {
    g->band(b).counts.reset(new uint8_t[16]());
    g->band(b).counts[0] = 2;
    g->band(b).symbols.reset(new uint8_t[2]{0, 1});
    g->band(b).symbolCount = 2;
    g->band(b).step = 0.5f;
  }
  return g;
}

// Makes a block record with one band per length. Band b's byte i is i * 7 + b, so a check can tell
// both position and band; a zero length leaves that band without bytes.
std::unique_ptr<RZ2BlockRecord> blockRecord(std::vector<uint32_t> lengths) {
  auto r = std::make_unique<RZ2BlockRecord>(uint32_t(lengths.size()));
  for (uint32_t b = 0; b < lengths.size(); ++b) {
    if (lengths[b] == 0) continue;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[lengths[b]]);
    for (uint32_t i = 0; i < lengths[b]; ++i) bytes[i] = uint8_t(i * 7 + b);
    r->setBand(b, std::move(bytes), lengths[b]);
  }
  return r;
}

// Under both dither settings, the flag follows the metadata, only subbands with a nonempty grid
// exist, and each subband takes its block size from the pair of its level.
TEST(RZ2OrxletDB, BuildsFromTheFirstMessage) {
  for (bool noDither : {false, true}) {
    Streamed s;
    // Subband 7 gets the last pair (64 x 32) and subband 0 the first (8 x 8). Subband 1's empty
    // grid leaves it undefined.
    auto m = firstMessage(64, 48, 3, 1, {{8, 8}, {16, 16}, {32, 32}, {64, 32}},
                          {{0, {8}, {6}}, {7, {8, 8}, {12}}, {1, {}, {}}}, noDither);
    ASSERT_EQ(s.db.buildFromMessage(*m), VX_OK);
    EXPECT_EQ(s.db.ditherFlag(), !noDither);
    EXPECT_TRUE(s.metadata.hasName("IMAGE::NO_DITHER") == noDither);
    EXPECT_EQ(s.db.subbandInfo(1), nullptr);
    auto* sb7 = static_cast<RZ2OrxletSubbandInfo*>(s.db.subbandInfo(7));
    ASSERT_NE(sb7, nullptr);
    EXPECT_EQ(sb7->blockWidth(), 64u);
    EXPECT_EQ(sb7->blockHeight(), 32u);
    EXPECT_EQ(static_cast<RZ2OrxletSubbandInfo*>(s.db.subbandInfo(0))->blockWidth(), 8u);
  }
  // A one-level 64 x 64 image whose subband 1 is cut into columns of 10, 10 and 12 and rows of 16
  // and 16.
  Streamed s;
  ASSERT_EQ(
      s.db.buildFromMessage(*firstMessage(64, 64, 1, 1, {{8, 8}, {8, 8}}, {{1, {10, 10, 12}, {16, 16}}})),
      VX_OK);
  RZ2SubbandInfo* sb = s.db.subbandInfo(1);
  int64_t row = -1, column = -1, index = -1;
  // Groups are numbered row by row, so with three columns index 5 is row 5 / 3 = 1, column 5 % 3 =
  // 2.
  sb->groupPosition(5, row, column);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 2);
  // groupAt reverses that mapping: row 1, column 2 gives 1 x 3 + 2 = 5.
  ASSERT_TRUE(sb->groupAt(1, 2, index));
  EXPECT_EQ(index, 5);
  // The corners are inclusive: x runs from 20, after the columns of 10 and 10, to 31, and y from
  // 16 to 31.
  EXPECT_EQ(sb->cellRect(5), RZ2Rect(20, 16, 31, 31));
}

// Each malformed first message has its own status. Every case gets a fresh database so that one
// failure cannot affect the next.
TEST(RZ2OrxletDB, RefusedFirstMessages) {
  struct Case {
    const char* what;
    std::unique_ptr<RZ2Msg> message;
    VXStatus status;
  };
  std::vector<Case> cases;
  const std::vector<std::pair<uint32_t, uint32_t>> two = {{8, 8}, {8, 8}};
  cases.push_back({"version 1.2", firstMessage(64, 64, 1, 1, two, {}, false, 2), VX_ERR_RZ2_VERSION});
  cases.push_back(
      {"zero block size", firstMessage(64, 64, 1, 1, {{8, 8}, {0, 8}}, {}), VX_ERR_WAVELET_CREATE});
  cases.push_back(
      {"subband above 3L", firstMessage(64, 64, 1, 1, two, {{4, {8}, {8}}}), VX_ERR_WAVELET_CREATE});
  cases.push_back({"grid wider than its subband", firstMessage(64, 64, 1, 1, two, {{1, {20, 20}, {8}}}),
                   VX_ERR_WAVELET_CREATE});
  cases.push_back(
      {"grid cell of width 0", firstMessage(64, 64, 1, 1, two, {{1, {0, 8}, {8}}}), VX_ERR_WAVELET_CREATE});
  // Two bands are refused with a color-space status; the tests use one band or three.
  cases.push_back({"two bands", firstMessage(64, 64, 1, 2, two, {}), VX_ERR_WAVELET_COLOR_SPACE});
  cases.push_back(
      {"one block size too few", firstMessage(64, 64, 1, 1, {{8, 8}}, {}), VX_ERR_WAVELET_CREATE});
  // Built by hand, because firstMessage puts the properties first.
  auto early = std::make_unique<RZ2Msg>();
  auto sb = std::make_unique<RZ2MsgSecSubband>();
  sb->columnWidths = {8};
  sb->rowHeights = {8};
  early->append(std::move(sb));
  cases.push_back({"subband before the image properties", std::move(early), VX_ERR_WAVELET_CREATE});
  cases.push_back({"no image properties", std::make_unique<RZ2Msg>(), VX_ERR_WAVELET_CREATE});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Streamed s;
    EXPECT_EQ(s.db.buildFromMessage(*c.message), c.status);
  }
  // As a control, the same two-pair message at version 1.1 builds.
  Streamed old;
  EXPECT_EQ(old.db.buildFromMessage(*firstMessage(64, 64, 1, 1, two, {}, false, 1)), VX_OK);
}

// A 64 x 64 gray image of two levels, every subband one 2 x 2 grid (3 x 2
// for subband 4), blocks of 8 x 8 at every level.
struct SmallImage : Streamed {
  // Each grid is sized from its subband's real dimensions and cut into halves, or thirds across
  // for subband 4. The remainder goes to the last cell, so every grid covers its subband exactly.
  explicit SmallImage(int64_t capacity = 1000) : Streamed(capacity) {
    std::vector<Grid> grids;
    // With two levels, subbands 0 to 6 are the valid range.
    for (uint32_t s = 0; s <= 6; ++s) {
      int64_t w = 0, h = 0;
      RZ2Geometry::subbandSize(s, 2, 64, 64, w, h);
      if (s == 4)
        grids.push_back({s,
                         {uint32_t(w / 3), uint32_t(w / 3), uint32_t(w - 2 * (w / 3))},
                         {uint32_t(h / 2), uint32_t(h - h / 2)}});
      else
        grids.push_back({s, {uint32_t(w / 2), uint32_t(w - w / 2)}, {uint32_t(h / 2), uint32_t(h - h / 2)}});
    }
    EXPECT_EQ(db.buildFromMessage(*firstMessage(64, 64, 2, bands, {{8, 8}, {8, 8}, {8, 8}}, grids)), VX_OK);
  }
  static constexpr uint32_t bands = 1;
};

// A group's bands read their block bytes straight from the cache entries stored under subband,
// group and block.
TEST(RZ2OrxletDB, BandsReadTheCache) {
  Streamed s;
  // A 0-level three-band image whose subband 0 is two 32 x 64 groups. With 16 x 16 blocks, each
  // group holds 2 x 4 = 8 blocks.
  ASSERT_EQ(s.db.buildFromMessage(*firstMessage(64, 64, 0, 3, {{16, 16}}, {{0, {32, 32}, {64}}})), VX_OK);
  auto g = groupRecord(3);
  // Band 2 is cleared, so it reads as missing.
  g->band(2).clear();
  ASSERT_TRUE(s.cache.insert({0, 1, -1}, std::move(g)));
  // Block 3 holds 130 bytes in band 0, none in band 1 and one byte in band 2.
  ASSERT_TRUE(s.cache.insert({0, 1, 3}, blockRecord({130, 0, 1})));
  RZ2BlockGroup* group = nullptr;
  bool owns = false;
  // The group is assembled from the cache on request, so owns comes back true and the caller must
  // delete it.
  ASSERT_EQ(s.db.subbandInfo(0)->getGroup(1, group, owns), VX_OK);
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(owns);
  std::unique_ptr<RZ2BlockGroup> held(group);
  EXPECT_EQ(group->rect(), RZ2Rect(32, 0, 63, 63));
  EXPECT_FALSE(group->band(0)->isMissing());
  EXPECT_TRUE(group->band(2)->isMissing());
  EXPECT_EQ(group->band(0)->blockCount(), 8);
  // Two trailing bytes are not counted, so 130 stored bytes report as 128.
  EXPECT_EQ(group->band(0)->blockByteCount(3), 128);
  EXPECT_EQ(group->band(1)->blockByteCount(3), 0);
  EXPECT_EQ(group->band(2)->blockByteCount(3), 0);  // fewer than the two trailing bytes
  // Block 4 is not cached, so it reads as zero bytes.
  EXPECT_EQ(group->band(0)->blockByteCount(4), 0);
  const uint8_t* bytes = nullptr;
  ASSERT_EQ(group->band(0)->blockData(3, bytes), VX_OK);
  ASSERT_NE(bytes, nullptr);
  // blockRecord's pattern makes this byte 1 * 7 + 0.
  EXPECT_EQ(bytes[1], 7);
  ASSERT_EQ(group->band(1)->blockData(3, bytes), VX_OK);
  // A band with no bytes gives a null pointer with VX_OK, not an error.
  EXPECT_EQ(bytes, nullptr);
  // Groups not cached, or cached as missing, give none.
  ASSERT_TRUE(s.cache.insert({0, 0, -1}, groupRecord(3, true)));
  // Group 0 is cached as missing, and 2 and 5 lie beyond this two-group grid. None of them is an
  // error.
  for (int64_t i : {0, 2, 5}) {
    ASSERT_EQ(s.db.subbandInfo(0)->getGroup(i, group, owns), VX_OK);
    EXPECT_EQ(group, nullptr);
  }
  // A walk passes over them to the groups after.
  RZ2GroupIterator it(*s.db.subbandInfo(0));
  // A walk over the whole subband skips group 0 and starts at group 1.
  ASSERT_EQ(it.start(RZ2Rect(0, 0, 63, 63)), VX_OK);
  ASSERT_NE(it.current(), nullptr);
  EXPECT_EQ(it.current()->index(), 1);
}

// --- requests and absorption -------------------------------------------------

TEST(RZ2Requests, BlocksOfAGroupAreLaidOutRowByRow) {
  const RZ2Rect g(10, 20, 109, 89);  // 100 x 70
  // Block counts round up on each axis: 100 / 64 and 70 / 64 both give 2, so 2 x 2 blocks.
  EXPECT_EQ(countBlocks(g, 64, 64), 4);
  // Offsets are relative to the group's corner and go row by row. Edge blocks keep what is left:
  // 100 - 64 = 36 wide and 70 - 64 = 6 high.
  EXPECT_EQ(tileGroupIntoBlocks(4, 64, 64, g),
            (std::vector<RZ2BlockLayout>{{0, 0, 64, 64}, {64, 0, 36, 64}, {0, 64, 64, 6}, {64, 64, 36, 6}}));
  // Offsets beyond 16 bits stay exact.
  const auto wide = tileGroupIntoBlocks(2, 70000, 1, RZ2Rect(0, 0, 79999, 0));
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[1].x, 70000u);
  EXPECT_EQ(wide[1].width, 10000u);
}

// Parses written request bytes back into a message, and fails the test if they cannot be read.
std::unique_ptr<RZ2Msg> readRequest(const std::vector<uint8_t>& bytes) {
  auto m = std::make_unique<RZ2Msg>();
  auto in = memStreamFromBytes(bytes);
  EXPECT_TRUE(m->read(*in));
  return m;
}

TEST(RZ2Requests, ARequestListsWhatTheRegionLacks) {
  SmallImage img;
  auto out = emptyMemStream();
  // Outside the image at level 2 (16 x 16).
  EXPECT_EQ(requestBlocksForRegion(*out, img.db, img.cache, RZ2Rect(16, 0, 20, 4), 2, RZ2Msg::kNoBudget),
            VX_ERR_RZ2S_REGION_OVERFLOW);
  EXPECT_EQ(out->length(), 0u);
  // The top-left 8 x 8 at level 2: subband 0 (16 x 16, cells 8 x 8): group
  // 0, block 0 only.
  ASSERT_EQ(requestBlocksForRegion(*out, img.db, img.cache, RZ2Rect(0, 0, 7, 7), 2, RZ2Msg::kNoBudget),
            VX_OK);
  auto m = readRequest(bytesOf(*out));
  // One groups-needed section and one blocks-needed section, both with id 0, the subband.
  ASSERT_EQ(m->numSections(), 2u);
  const auto& groups = static_cast<const RZ2MsgSecBlksNeed&>(m->section(0));
  const auto& blocks = static_cast<const RZ2MsgSecBlksNeed&>(m->section(1));
  EXPECT_EQ(groups.type(), RZ2MsgSec::kGroupsNeeded);
  EXPECT_EQ(groups.id, 0u);
  EXPECT_EQ(groups.numbers, std::vector<uint32_t>{0});
  EXPECT_EQ(blocks.id, 0u);
  EXPECT_EQ(blocks.numbers, std::vector<uint32_t>{0});
  // With the group header cached, the group shows up only in its blocks
  // section; a group cached as missing not at all.
  ASSERT_TRUE(img.cache.insert({0, 0, -1}, groupRecord(1)));
  // The larger region covers all four groups, and only groups 1, 2 and 3 still lack headers.
  auto again = emptyMemStream();
  ASSERT_EQ(requestBlocksForRegion(*again, img.db, img.cache, RZ2Rect(0, 0, 15, 15), 2, RZ2Msg::kNoBudget),
            VX_OK);
  m = readRequest(bytesOf(*again));
  ASSERT_GE(m->numSections(), 2u);
  EXPECT_EQ(static_cast<const RZ2MsgSecBlksNeed&>(m->section(0)).numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(static_cast<const RZ2MsgSecBlksNeed&>(m->section(1)).id, 0u);
  // Now all four headers are cached, with group 3 as missing, along with block 0 of groups 0 to 2.
  for (uint32_t g = 0; g < 4; ++g) ASSERT_TRUE(img.cache.insert({0, g, -1}, groupRecord(1, g == 3)));
  for (uint32_t g = 0; g < 3; ++g) ASSERT_TRUE(img.cache.insert({0, g, 0}, blockRecord({4})));
  auto none = emptyMemStream();
  EXPECT_EQ(requestBlocksForRegion(*none, img.db, img.cache, RZ2Rect(0, 0, 15, 15), 2, RZ2Msg::kNoBudget),
            VX_SIG_NOTHING_TO_REQUEST);
  EXPECT_EQ(none->length(), 0u);
  // Everything the region touched moved to the head of the list.
  const std::vector<RZ2BlockKey> lru = img.cache.lruKeys();
  // Four group records plus three blocks.
  ASSERT_EQ(lru.size(), 7u);
  // Group 3 was visited last, and in group 2 the block was touched after its header.
  EXPECT_EQ(lru[0], (RZ2BlockKey{0, 3, -1}));
  EXPECT_EQ(lru[1], (RZ2BlockKey{0, 2, 0}));
  EXPECT_EQ(lru[2], (RZ2BlockKey{0, 2, -1}));
}

// A request is refused when its groups and blocks together could not all be held in the cache at
// once.
TEST(RZ2Requests, ARegionNeedingTheWholeCacheIsRefused) {
  // 9990 blocks of 1 x 1 in 20 groups: with their group records 10010
  // entries, more than the 10000 the cache holds.
  std::vector<uint32_t> columns(20, 499);
  for (int i = 0; i < 10; ++i) columns[size_t(i)] = 500;
  Streamed s(10000);
  ASSERT_EQ(s.db.buildFromMessage(*firstMessage(9990, 1, 0, 1, {{1, 1}}, {{0, columns, {1}}})), VX_OK);
  auto out = emptyMemStream();
  // Refused with VX_ERR_FAILURE, and nothing written.
  EXPECT_EQ(requestBlocksForRegion(*out, s.db, s.cache, RZ2Rect(0, 0, 9989, 0), 0, RZ2Msg::kNoBudget),
            VX_ERR_FAILURE);
  EXPECT_EQ(out->length(), 0u);
  // 9979 blocks in 20 groups fit.
  EXPECT_EQ(requestBlocksForRegion(*out, s.db, s.cache, RZ2Rect(0, 0, 9978, 0), 0, RZ2Msg::kNoBudget), VX_OK);
}

TEST(RZ2Requests, TheEdgeOfACoarseLevelIsRequested) {
  // 65 columns: level 2 has columns 0 to 16, the last one made of column 64
  // alone.
  Streamed s;
  ASSERT_EQ(
      s.db.buildFromMessage(*firstMessage(65, 8, 2, 1, {{64, 64}, {64, 64}, {64, 64}}, {{0, {17}, {2}}})),
      VX_OK);
  auto out = emptyMemStream();
  // Only column 16, the lone last column, is asked for.
  ASSERT_EQ(requestBlocksForRegion(*out, s.db, s.cache, RZ2Rect(16, 0, 16, 1), 2, RZ2Msg::kNoBudget), VX_OK);
  EXPECT_GT(out->length(), 20u);
}

// Serializes a message so that absorbReplyMessage can read it from a stream as a server reply.
std::vector<uint8_t> replyBytes(RZ2Msg& m) {
  auto s = emptyMemStream();
  EXPECT_TRUE(m.write(*s));
  return bytesOf(*s);
}

// Makes a one-band group section with a valid table: three two-bit codes (counts[1] = 3) for
// symbols 4, 5 and 6, with step 2.0.
std::unique_ptr<RZ2MsgSecBigBlkData> groupSection(uint32_t group) {
  auto d = std::make_unique<RZ2MsgSecBigBlkData>(1, group);
  d->makeBands();
  d->bands[0].missing = false;
  d->bands[0].counts[1] = 3;
  d->bands[0].symbolCount = 3;
  d->bands[0].symbols.reset(new uint8_t[3]{4, 5, 6});
  d->bands[0].step = 2.0f;
  return d;
}

// Makes a one-band block section holding n zero bytes.
std::unique_ptr<RZ2MsgSecRecData> blockSection(uint32_t block, uint32_t n = 6) {
  auto d = std::make_unique<RZ2MsgSecRecData>(1, block);
  d->makeBands();
  d->bands[0].length = n;
  d->bands[0].bytes.reset(new uint8_t[n]());
  return d;
}

// Index sections set the current subband and group. Group data that follows lands under the
// subband, and block data under both subband and group.
TEST(RZ2Requests, AReplyIsStoredUnderItsSubbandGroupAndBlock) {
  SmallImage img;
  RZ2Msg reply(1);
  // Subband 4 has a 3 x 2 grid, so groups 2 and 5 both exist.
  reply.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 4));
  reply.append(groupSection(2));
  reply.append(blockSection(0));
  reply.append(blockSection(1));
  // Switching group needs no group section, so block 3 is stored under group 5.
  reply.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, 5));
  reply.append(blockSection(3));
  auto in = memStreamFromBytes(replyBytes(reply));
  ASSERT_EQ(absorbReplyMessage(*in, img.db, img.cache), VX_OK);
  // One group record plus three blocks.
  EXPECT_EQ(img.cache.entryCount(), 4);
  for (const RZ2BlockKey& k :
       {RZ2BlockKey{4, 2, -1}, RZ2BlockKey{4, 2, 0}, RZ2BlockKey{4, 2, 1}, RZ2BlockKey{4, 5, 3}})
    EXPECT_NE(img.cache.find(k), nullptr);
  const auto* g = static_cast<const RZ2GroupRecord*>(img.cache.find({4, 2, -1}));
  EXPECT_EQ(g->band(0).symbolCount, 3u);
  EXPECT_EQ(g->band(0).symbols[2], 6);
  EXPECT_FLOAT_EQ(g->band(0).step, 2.0f);
}

// One bad section makes the whole reply be refused with the catch-all status, and nothing of it is
// stored.
TEST(RZ2Requests, RepliesNamingWhatTheImageLacksStoreNothing) {
  struct Case {
    const char* what;
    std::function<void(RZ2Msg&)> build;
  };
  const std::vector<Case> cases = {
      {"subband above 3L",
       [](RZ2Msg& m) { m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 7)); }},
      {"group beyond the grid",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 4));
         // Subband 4 has six groups, 0 to 5.
         m.append(groupSection(6));
       }},
      {"block beyond the group",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, 0));
         m.append(blockSection(1));  // 8 x 8 cells of 8 x 8 blocks: one block
       }},
      {"block before any group",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
         m.append(blockSection(0));
       }},
      {"block larger than a block can be",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, 0));
         m.append(blockSection(0, 8 * 64 + 9));
       }},
      {"over-full Huffman table",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
         auto g = groupSection(0);
         g->bands[0].counts[0] = 3;  // three codes of one bit
         // With no two-bit codes, three one-bit codes cannot exist, since only two fit.
         g->bands[0].counts[1] = 0;
         m.append(std::move(g));
       }},
      {"symbols other than the counts",
       [](RZ2Msg& m) {
         m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
         auto g = groupSection(0);
         // Two counted codes against three listed symbols.
         g->bands[0].counts[1] = 2;
         m.append(std::move(g));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallImage img;
    RZ2Msg m(1);
    // A good record first: it must not be stored either.
    m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 0));
    m.append(groupSection(0));
    c.build(m);
    auto in = memStreamFromBytes(replyBytes(m));
    EXPECT_EQ(absorbReplyMessage(*in, img.db, img.cache), VX_ERR_RZ2S_CATCH_ALL_DATA);
    EXPECT_EQ(img.cache.entryCount(), 0);
  }
  // A reply whose band count differs (three bands for a gray image).
  SmallImage img;
  // A message for three bands sent to a one-band image.
  RZ2Msg three(3);
  three.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 0));
  auto d = std::make_unique<RZ2MsgSecRecData>(3, 0);
  d->makeBands();
  three.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, 0));
  // Even a block section with no bytes is refused when its band count differs from the image's.
  three.append(std::move(d));
  auto in = memStreamFromBytes(replyBytes(three));
  EXPECT_EQ(absorbReplyMessage(*in, img.db, img.cache), VX_ERR_RZ2S_CATCH_ALL_DATA);
  EXPECT_EQ(img.cache.entryCount(), 0);
}

// --- the message builder -------------------------------------------------------

std::vector<uint8_t> built(RZ2DBInfo& db) {
  // Writes the database's cached content as one message, between lock and unlock.
  RZ2MsgBuilder b(db);
  auto out = emptyMemStream();
  EXPECT_EQ(b.lock(), VX_OK);
  EXPECT_EQ(b.build(*out), VX_OK);
  EXPECT_EQ(b.unlock(), VX_OK);
  return bytesOf(*out);
}

// Lists the type codes of a message's sections in order, for comparing layouts.
std::vector<int> sectionTypes(const RZ2Msg& m) {
  std::vector<int> t;
  for (const auto& s : m.sections()) t.push_back(s->type());
  return t;
}

TEST(RZ2MsgBuilder, WritesWhatTheCacheHolds) {
  // Subband 0 of a 0-level 24 x 8 image: one group of three 8 x 8 blocks.
  Streamed s;
  // Subband 0 of this three-band image is a single group of three blocks.
  ASSERT_EQ(s.db.buildFromMessage(*firstMessage(24, 8, 0, 3, {{8, 8}}, {{0, {24}, {8}}})), VX_OK);
  // An empty cache still gives a 20-byte message.
  EXPECT_EQ(built(s.db).size(), 20u);
  auto g = groupRecord(3);
  g->band(0).clear();  // no band 0: the block count comes from the rectangle
  ASSERT_TRUE(s.cache.insert({0, 0, -1}, std::move(g)));
  ASSERT_TRUE(s.cache.insert({0, 0, 0}, blockRecord({0, 130, 0})));
  // A block received with every band empty is still written.
  ASSERT_TRUE(s.cache.insert({0, 0, 2}, blockRecord({0, 0, 0})));  // received with every band empty
  RZ2Msg m(3);
  auto in = memStreamFromBytes(built(s.db));
  ASSERT_TRUE(m.read(*in));
  // Block 1 is not held, so it gets no section.
  EXPECT_EQ(sectionTypes(m), (std::vector<int>{6, 10, 11, 11}));
  const auto& group = static_cast<const RZ2MsgSecBigBlkData&>(m.section(1));
  EXPECT_TRUE(group.bands[0].missing);
  EXPECT_FALSE(group.bands[1].missing);
  EXPECT_EQ(group.bands[1].symbolCount, 2u);
  const auto& b0 = static_cast<const RZ2MsgSecRecData&>(m.section(2));
  EXPECT_EQ(b0.blockIndex, 0u);
  ASSERT_EQ(b0.bands[1].length, 130u);
  // blockRecord's pattern truncated to 8 bits: 129 * 7 + 1.
  EXPECT_EQ(b0.bands[1].bytes[129], uint8_t(129 * 7 + 1));
  EXPECT_EQ(static_cast<const RZ2MsgSecRecData&>(m.section(3)).blockIndex, 2u);
  // Read back into an empty cache, the same message comes out.
  Streamed t;
  // A second database built from the same first message, with an empty cache.
  ASSERT_EQ(t.db.buildFromMessage(*firstMessage(24, 8, 0, 3, {{8, 8}}, {{0, {24}, {8}}})), VX_OK);
  auto again = memStreamFromBytes(built(s.db));
  ASSERT_EQ(absorbReplyMessage(*again, t.db, t.cache), VX_OK);
  // Building from the refilled cache gives identical bytes, so absorbing and building agree.
  EXPECT_EQ(built(t.db), built(s.db));
}

// A group cached as missing is skipped without ending the walk over later groups.
TEST(RZ2MsgBuilder, AMissingGroupDoesNotHideTheGroupsAfterIt) {
  SmallImage img;
  ASSERT_TRUE(img.cache.insert({0, 0, -1}, groupRecord(1, true)));
  ASSERT_TRUE(img.cache.insert({0, 2, -1}, groupRecord(1)));
  ASSERT_TRUE(img.cache.insert({0, 2, 0}, blockRecord({5})));
  RZ2Msg m(1);
  auto in = memStreamFromBytes(built(img.db));
  ASSERT_TRUE(m.read(*in));
  // Only group 2 and its single block are written.
  EXPECT_EQ(sectionTypes(m), (std::vector<int>{6, 10, 11}));
  EXPECT_EQ(static_cast<const RZ2MsgSecBigBlkData&>(m.section(1)).groupIndex, 2u);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

// The builder writes what the cache holds rather than walking every block index, so a group of
// 10^9 blocks costs only its held entries.
TEST(RZ2MsgBuilder, AGroupOfABillionBlocksCostsWhatIsHeld) {
  // One group of 1,000,000 x 1,000 blocks of 1 x 1: walking every block
  // index would never end.
  Streamed s;
  ASSERT_EQ(s.db.buildFromMessage(*firstMessage(1000000, 1000, 0, 1, {{1, 1}}, {{0, {1000000}, {1000}}})),
            VX_OK);
  auto out = emptyMemStream();
  // This region's blocks far exceed the 1000-entry cache, so the request is refused.
  EXPECT_EQ(requestBlocksForRegion(*out, s.db, s.cache, RZ2Rect(0, 0, 999999, 999), 0, RZ2Msg::kNoBudget),
            VX_ERR_FAILURE);
  ASSERT_TRUE(s.cache.insert({0, 0, -1}, groupRecord(1)));
  // The last block index, 10^9 - 1.
  ASSERT_TRUE(s.cache.insert({0, 0, 999999999}, blockRecord({3})));
  ASSERT_TRUE(s.cache.insert({0, 0, 5}, blockRecord({3})));
  RZ2Msg m(1);
  auto in = memStreamFromBytes(built(s.db));
  ASSERT_TRUE(m.read(*in));
  EXPECT_EQ(sectionTypes(m), (std::vector<int>{6, 10, 11, 11}));
  // Blocks come out in ascending index order, whatever order they were inserted in.
  EXPECT_EQ(static_cast<const RZ2MsgSecRecData&>(m.section(2)).blockIndex, 5u);
  EXPECT_EQ(static_cast<const RZ2MsgSecRecData&>(m.section(3)).blockIndex, 999999999u);
}

}  // namespace
}  // namespace Vantrel
