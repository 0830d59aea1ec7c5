// Section messages and the wire encoding of metadata records, checked
// against bytes written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2Wire.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/PeakHeap.h"

namespace Vantrel {
namespace {

using vxtest::ByteBuilder;
using vxtest::bytesOf;
using vxtest::emptyMemStream;
using vxtest::memStreamFromBytes;

// Writes text as a big-endian u32 length that counts the terminating NUL, then the characters and
// the NUL. For example, "orxlet" becomes 0,0,0,7, then the six letters, then 0: eleven bytes in
// all.
ByteBuilder& wireText(ByteBuilder& b, const std::string& s) {
  b.u32(s.size() + 1).bytes(s.data(), s.size()).u8(0);
  return b;
}

// The 18 bytes an empty message opens with: the FF 01 section marker, the stream-kind text, a byte
// 3 and a zero u32. The first test checks this against the written empty message minus its
// two-byte trailer.
std::vector<uint8_t> headerBytes() {
  ByteBuilder b;
  b.u8(0xFF).u8(1);
  wireText(b, "orxlet").u8(3).u32(0);
  return b.build();
}

// Writes the whole message to a fresh memory stream under the given byte budget and returns what
// landed there; the default budget puts no limit on the size.
std::vector<uint8_t> written(RZ2Msg& m, uint32_t budget = RZ2Msg::kNoBudget) {
  auto s = emptyMemStream();
  EXPECT_TRUE(m.write(*s, budget));
  return bytesOf(*s);
}

// A single section as written, so the result starts with FF and the section's type byte.
std::vector<uint8_t> sectionBytes(RZ2MsgSec& sec) {
  auto s = emptyMemStream();
  EXPECT_TRUE(sec.write(*s));
  return bytesOf(*s);
}

TEST(RZ2Msg, EmptyMessageIsHeaderAndTrailer) {
  RZ2Msg m;
  // The 18-byte header followed directly by the FF 02 trailer, with no sections between them.
  const std::vector<uint8_t> want = {0xFF, 0x01, 0, 0, 0, 7, 'o', 'r', 'x',  'l',
                                     'e',  't',  0, 3, 0, 0, 0,   0,   0xFF, 0x02};
  EXPECT_EQ(written(m), want);
  EXPECT_EQ(headerBytes(), std::vector<uint8_t>(want.begin(), want.end() - 2));
}

// Numbers travel as inclusive run bounds. The body holds an id width code and the id, then a width
// code for the list, a u32 count of bounds, and the bounds themselves; codes 1, 2 and 3 select u8,
// u16 and u32. In the first case {0,1,2,3,7} becomes the runs 0-3 and 7-7, so four u8 bounds: 0,
// 3, 7, 7. An id of 256 or 65536 moves the id alone to u16 or u32.
TEST(RZ2Msg, BlocksNeededTravelAsRunBoundsInTheNarrowestWidth) {
  struct Case {
    uint8_t type;
    uint32_t id;
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> body;  // after FF type
  };
  // 128 runs of one: the count 256 alone asks for u16 values, all of
  // which (0 to 254) would fit a byte.
  std::vector<uint32_t> manyRuns;
  // Even numbers 0 to 254 form 128 runs of one number each, which makes 256 bounds.
  for (uint32_t i = 0; i < 128; ++i) manyRuns.push_back(2 * i);
  ByteBuilder many;
  // The expected width is u16 although every bound fits a byte: the count of 256 widens it.
  many.u8(1).u8(0).u8(2).u32(256);
  for (uint32_t v : manyRuns) many.u16(v).u16(v);
  const std::vector<Case> cases = {
      {9, 5, {0, 1, 2, 3, 7}, ByteBuilder().u8(1).u8(5).u8(1).u32(4).u8(0).u8(3).u8(7).u8(7).build()},
      {8, 2, {300}, ByteBuilder().u8(1).u8(2).u8(2).u32(2).u16(300).u16(300).build()},
      {9, 256, {1}, ByteBuilder().u8(2).u16(256).u8(1).u32(2).u8(1).u8(1).build()},
      {9, 65536, {1}, ByteBuilder().u8(3).u32(65536).u8(1).u32(2).u8(1).u8(1).build()},
      {8, 0, {}, ByteBuilder().u8(1).u8(0).u8(1).u32(0).build()},
      {9, 0, {70000, 70001}, ByteBuilder().u8(1).u8(0).u8(3).u32(2).u32(70000).u32(70001).build()},
      {8, 0, manyRuns, many.build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RZ2MsgSecBlksNeed sec(c.type, c.id);
    sec.numbers = c.numbers;
    // The expected bytes are the FF marker and the type followed by the body; size() must equal
    // their length.
    std::vector<uint8_t> want = {0xFF, c.type};
    want.insert(want.end(), c.body.begin(), c.body.end());
    EXPECT_EQ(sectionBytes(sec), want);
    EXPECT_EQ(sec.size(), want.size());
    // The id starts at 0, so the read has to take it from the body. The body is read without its
    // marker and type, and the runs expand back into the original numbers.
    RZ2MsgSecBlksNeed back(c.type, 0);
    auto in = memStreamFromBytes(c.body);
    ASSERT_TRUE(back.read(*in));
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.numbers, c.numbers);
  }
}

TEST(RZ2Msg, HostileBlocksNeededListsAreRefusedOrBounded) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool ok;
    size_t expanded;
  };
  // Bounds come in pairs, so a count of 3 is refused. The run FFFFFFFE to FFFFFFFF expands to two
  // numbers without wrapping, while 0 to FFFFFFFF would expand past the cap. 0x40000000 u32 bounds
  // cannot fit in the four bytes left, and 4 is no width code. A run whose end lies below its
  // start is accepted and adds nothing.
  const std::vector<Case> cases = {
      {"odd count", ByteBuilder().u8(1).u8(0).u8(1).u32(3).u8(1).u8(2).u8(3).build(), false, 0},
      {"run to the largest u32",
       ByteBuilder().u8(1).u8(0).u8(3).u32(2).u32(0xFFFFFFFEu).u32(0xFFFFFFFFu).build(), true, 2},
      {"expansion beyond the cap", ByteBuilder().u8(1).u8(0).u8(3).u32(2).u32(0).u32(0xFFFFFFFFu).build(),
       false, 0},
      {"count beyond the bytes", ByteBuilder().u8(1).u8(0).u8(3).u32(0x40000000u).u32(1).build(), false, 0},
      {"bad list code", ByteBuilder().u8(1).u8(0).u8(4).u32(0).build(), false, 0},
      {"reversed run", ByteBuilder().u8(1).u8(0).u8(1).u32(2).u8(9).u8(3).build(), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RZ2MsgSecBlksNeed sec(9, 0);
    auto in = memStreamFromBytes(c.body);
    EXPECT_EQ(sec.read(*in), c.ok);
    if (c.ok) {
      EXPECT_EQ(sec.numbers.size(), c.expanded);
    }
  }
}

TEST(RZ2Msg, BlocksNeededListsOfAMessageExpandWithinOneBound) {
  // Two runs of 3M numbers: each fits the bound alone, not together.
  ByteBuilder b;
  b.bytes(headerBytes());
  // Each section is FF 09 with a u8 id of 0 and one u32 run from 0 to 2999999, which is three
  // million numbers.
  for (int i = 0; i < 2; ++i) b.u8(0xFF).u8(9).u8(1).u8(0).u8(3).u32(2).u32(0).u32(3000000 - 1);
  b.u8(0xFF).u8(2);
  RZ2Msg m;
  auto in = memStreamFromBytes(b.build());
  EXPECT_TRUE(m.read(*in));
  // The read still succeeds and keeps both sections, but the expansion bound is shared by the
  // whole message. The first list expands fully and the second body is left unread, which
  // allBodiesRead reports.
  EXPECT_FALSE(m.allBodiesRead());
  ASSERT_EQ(m.numSections(), 2u);
  EXPECT_EQ(static_cast<const RZ2MsgSecBlksNeed&>(m.section(0)).numbers.size(), 3000000u);
}

TEST(RZ2Msg, ComputedSizesMatchTheWrittenLength) {
  for (uint32_t L : {0u, 1u, 5u}) {
    RZ2MsgSecImgProps p;
    p.levels = L;
    // With L levels the section holds L + 1 size pairs of eight bytes each; L = 5 gives 37 + 40 =
    // 77 bytes.
    p.blockSizes.assign(L + 1, {64, 32});
    EXPECT_EQ(p.size(), 37 + 8 * L);
    EXPECT_EQ(sectionBytes(p).size(), p.size());
  }
  RZ2MsgSecSubband sb;
  sb.columnWidths = {4, 4, 3};
  sb.rowHeights = {7};
  // Three column widths and one row height add four u32 values to a 22-byte fixed part, 38 bytes
  // in all.
  EXPECT_EQ(sb.size(), 22u + 4 * 4);
  EXPECT_EQ(sectionBytes(sb).size(), sb.size());
  RZ2MsgSecIndex idx(RZ2MsgSec::kGroupIndex, 9);
  // An index section is FF, its type (7 for a group index) and a u32 value.
  EXPECT_EQ(sectionBytes(idx), (std::vector<uint8_t>{0xFF, 7, 0, 0, 0, 9}));
}

TEST(RZ2Msg, BudgetStopsAtTheFirstSectionThatDoesNotFit) {
  // The message is made with a band count of 1, so each record section below carries one band.
  RZ2Msg m(1);
  // Fourteen sections of 50 bytes (700 bytes with the framing 720), then
  // one of 100, then a small one that would still fit.
  auto rec = [](uint32_t block, uint32_t n) {
    // A record for one band whose data is n zero bytes; n = 40 gives the 50-byte sections counted
    // above.
    auto r = std::make_unique<RZ2MsgSecRecData>(1, block);
    r->makeBands();
    r->bands[0].length = n;
    r->bands[0].bytes.reset(new uint8_t[n]());
    return r;
  };
  for (uint32_t i = 0; i < 14; ++i) m.append(rec(i, 50 - 10));
  m.append(rec(14, 90));
  m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 1));
  // 18-byte header + 14 × 50 + 2-byte trailer = 720. The 100-byte section would reach 820, past
  // 768, so writing stops there. The six-byte index section after it is dropped even though it
  // alone would still fit.
  const std::vector<uint8_t> out = written(m, 768);
  EXPECT_EQ(out.size(), 720u);
  EXPECT_EQ(out[out.size() - 2], 0xFF);
  EXPECT_EQ(out[out.size() - 1], 0x02);
  RZ2Msg back(1);
  auto in = memStreamFromBytes(out);
  ASSERT_TRUE(back.read(*in));
  EXPECT_EQ(back.numSections(), 14u);
  // Exactly 768 bytes is still within the budget.
  RZ2Msg exact(1);
  for (uint32_t i = 0; i < 14; ++i) exact.append(rec(i, 40));
  // 14 × 50 + 48 + 20 = 768 exactly. A size equal to the budget passes, while a budget one byte
  // smaller drops the last record and leaves 720.
  exact.append(rec(14, 38));
  EXPECT_EQ(written(exact, 768).size(), 768u);
  EXPECT_EQ(written(exact, RZ2Msg::kNoBudget).size(), 768u);
  EXPECT_EQ(written(exact, 767).size(), 720u);
}

TEST(RZ2Msg, ImagePropertiesSetTheBandCountOfLaterRecords) {
  ByteBuilder b;
  b.bytes(headerBytes());
  // Image properties (type 3) whose third u32 is the band count, 3 here, replacing the one band
  // the message was made with.
  b.u8(0xFF).u8(3).u32(10).u32(8).u32(3).u32(0).u32(3).u8(1).u8(1).u8(0).u32(1).u32(16).u32(16);
  // Record data (type 11): a u32 4, then for each of the three bands a u32 length and its bytes:
  // AA, then nothing, then 1 2.
  b.u8(0xFF).u8(11).u32(4).u32(1).u8(0xAA).u32(0).u32(2).u8(1).u8(2);
  b.u8(0xFF).u8(2);
  RZ2Msg m(1);
  auto in = memStreamFromBytes(b.build());
  ASSERT_TRUE(m.read(*in));
  EXPECT_TRUE(m.allBodiesRead());
  EXPECT_EQ(m.bandCount(), 3u);
  ASSERT_EQ(m.numSections(), 2u);
  const auto& r = static_cast<const RZ2MsgSecRecData&>(m.section(1));
  ASSERT_EQ(r.bands.size(), 3u);
  EXPECT_EQ(r.bands[0].length, 1u);
  EXPECT_EQ(r.bands[1].length, 0u);
  EXPECT_EQ(r.bands[2].length, 2u);
  EXPECT_EQ(r.bands[2].bytes[1], 2);
}

TEST(RZ2Msg, ReadsThatFailKeepWhatWasReadAndNameTheirCause) {
  RZ2Msg m;
  m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kSubbandIndex, 4));
  m.append(std::make_unique<RZ2MsgSecIndex>(RZ2MsgSec::kGroupIndex, 2));
  std::vector<uint8_t> bytes = written(m);
  // Cutting four bytes removes the trailer and half of the second index value.
  bytes.erase(bytes.end() - 4, bytes.end());  // ends inside the second section
  RZ2Msg back;
  auto in = memStreamFromBytes(bytes);
  EXPECT_FALSE(back.read(*in));
  // Both sections stay in the message though the read failed, and the first keeps its value.
  ASSERT_EQ(back.numSections(), 2u);
  EXPECT_EQ(static_cast<const RZ2MsgSecIndex&>(back.section(0)).value, 4u);

  struct Case {
    std::vector<uint8_t> bytes;
    VXStatus code;
  };
  // A header like headerBytes but with a different stream-kind text.
  ByteBuilder foreign;
  foreign.u8(0xFF).u8(1);
  wireText(foreign, "orxlex").u8(3).u32(0);
  const std::vector<Case> cases = {
      {{0xFE, 0x01}, VX_ERR_RZ2S_SECTION_MARKER}, {{}, VX_ERR_RZ2S_SECTION_MARKER},
      {{0xFF, 12}, VX_ERR_RZ2S_SECTION_KIND},     {{0xFF, 0}, VX_ERR_RZ2S_SECTION_KIND},
      {foreign.build(), VX_ERR_RZ2S_STREAM_KIND},
  };
  for (const Case& c : cases) {
    RZ2Msg msg;
    auto s = memStreamFromBytes(c.bytes);
    // readSection reports these failures by throwing VXUtilException, whose code names the cause.
    // The causes are a first byte other than FF (or an empty stream), a type outside the known
    // kinds (0 and 12 here), or a foreign stream kind.
    try {
      (void)msg.readSection(*s);
      ADD_FAILURE() << "no exception";
    } catch (const VXUtilException& e) {
      EXPECT_EQ(e.getCode(), c.code);
    }
  }
}

TEST(RZ2Msg, CountsBeyondTheBytesLeftAreRefusedBeforeAllocating) {
  struct Case {
    const char* what;
    std::unique_ptr<RZ2MsgSec> sec;
    std::vector<uint8_t> body;
  };
  // Each body declares a count or length far larger than the bytes that follow it. The last case
  // instead pairs a level count of 1 with a single size pair, where one more pair than the level
  // count is expected. Every read must return false.
  std::vector<Case> cases;
  cases.push_back({"subband columns", std::make_unique<RZ2MsgSecSubband>(),
                   ByteBuilder().u32(1).u32(0).u32(0).u32(0xFFFFFFF0u).u32(1).build()});
  cases.push_back({"subband rows", std::make_unique<RZ2MsgSecSubband>(),
                   ByteBuilder().u32(1).u32(0).u32(0).u32(1).u32(4).u32(0x7FFFFFFF).build()});
  cases.push_back({"record length", std::make_unique<RZ2MsgSecRecData>(1, 0),
                   ByteBuilder().u32(0).u32(0xFFFFFFFFu).u8(1).build()});
  cases.push_back({"band count", std::make_unique<RZ2MsgSecRecData>(0x40000000u, 0),
                   ByteBuilder().u32(0).u32(0).build()});
  cases.push_back({"symbol count", std::make_unique<RZ2MsgSecBigBlkData>(1, 0),
                   ByteBuilder().u32(0).u8(0).u8(0).u32(16).fill(1, 16).u32(0xFFFFFFF0u).build()});
  cases.push_back(
      {"block sizes", std::make_unique<RZ2MsgSecImgProps>(),
       ByteBuilder().u32(1).u32(1).u32(1).u32(0x7FFFFFFE).u32(3).u8(1).u8(1).u8(0).u32(0x7FFFFFFF).build()});
  cases.push_back(
      {"level count other than the sizes", std::make_unique<RZ2MsgSecImgProps>(),
       ByteBuilder().u32(1).u32(1).u32(1).u32(1).u32(3).u8(1).u8(1).u8(0).u32(1).u32(8).u32(8).build()});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = memStreamFromBytes(c.body);
    EXPECT_FALSE(c.sec->read(*in));
  }
}

// Header, image properties with a band count, one group record of
// `missingBands` band records that are all missing, Trailer.
std::vector<uint8_t> groupAfterBandCount(uint32_t bands, size_t missingBands) {
  ByteBuilder b;
  b.bytes(headerBytes());
  // Image properties with the band count as the third u32, as in the band-count test above.
  b.u8(0xFF).u8(3).u32(64).u32(48).u32(bands).u32(0).u32(3).u8(1).u8(1).u8(0).u32(1).u32(8).u32(8);
  // A group record (type 10) with group index 0 and a zero byte, then one byte 1 per band, each
  // marking that band missing.
  b.u8(0xFF).u8(10).u32(0).u8(0).fill(1, missingBands);
  b.u8(0xFF).u8(2);
  return b.build();
}

// Hostile messages of 1 MB may cost a small multiple of their size.
constexpr size_t kHostileMessageBytes = size_t{1} << 20;
// 16 MB, sixteen times the size of a hostile message.
constexpr uint64_t kHostileHeapLimit = 16 * kHostileMessageBytes;

// The band count of an image-properties section sizes every later record
// of the message, so a count other than 1, 3 or 4 is refused where the
// section is read: the message's count stays as it was, and a group record
// of as many band records as a 1 MB message holds allocates nothing for
// them.
TEST(RZ2Msg, BandCountsOtherThanOneThreeOrFourAreRefusedWhereRead) {
  for (uint32_t bands : {1u, 3u, 4u}) {
    SCOPED_TRACE(bands);
    // The message starts with three bands, so after a refused count bandCount must still read 3.
    RZ2Msg m(3);
    auto in = memStreamFromBytes(groupAfterBandCount(bands, bands));
    EXPECT_TRUE(m.read(*in));
    EXPECT_TRUE(m.allBodiesRead());
    EXPECT_EQ(m.bandCount(), bands);
    ASSERT_EQ(m.numSections(), 2u);
    // With every band missing, no band entries are made.
    EXPECT_TRUE(static_cast<const RZ2MsgSecBigBlkData&>(m.section(1)).bands.empty());
  }
  // 1048512 bands, whose group record holds as many missing-band bytes, filling the message to
  // nearly 1 MB.
  const uint32_t huge = uint32_t(kHostileMessageBytes - 64);
  for (uint32_t bands : {0u, 2u, 5u, 0xFFFFFFFFu, huge}) {
    SCOPED_TRACE(bands);
    // Only the huge case writes one band byte per band; the other refused counts carry four.
    const std::vector<uint8_t> bytes = groupAfterBandCount(bands, bands == huge ? huge : 4);
    RZ2Msg m(3);
    auto in = memStreamFromBytes(bytes);
    vxtest::PeakHeap heap;
    EXPECT_FALSE(m.read(*in));
    EXPECT_EQ(m.bandCount(), 3u);
    // Without heap measurement only the statuses are checked, and the test reports itself skipped
    // at its end.
    if (vxtest::PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), kHostileHeapLimit);
    }
  }
  if (!vxtest::PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Records are made for the bands present only: a 1 MB message of group
// records whose bands are all missing costs a few times its size, not one
// band record (with its code-length table) per band.
constexpr size_t kGroupOfMissingBands = 2 + 4 + 1 + 4;

std::vector<uint8_t> groupsWithoutBands() {
  ByteBuilder b;
  b.bytes(headerBytes());
  // 1048576 / 11 = 95325 groups, each FF 10, a u32 group index, a zero byte and four missing-band
  // flags.
  for (size_t n = 0; n < kHostileMessageBytes / kGroupOfMissingBands; ++n)
    b.u8(0xFF).u8(10).u32(uint32_t(n)).u8(0).fill(1, 4);
  b.u8(0xFF).u8(2);
  return b.build();
}

TEST(RZ2Msg, GroupRecordsAllocateOnlyForBandsPresent) {
  RZ2Msg m(4);
  auto in = memStreamFromBytes(groupsWithoutBands());
  vxtest::PeakHeap heap;
  EXPECT_TRUE(m.read(*in));
  // Every group record becomes its own section.
  EXPECT_EQ(m.numSections(), kHostileMessageBytes / kGroupOfMissingBands);
  if (vxtest::PeakHeap::available()) {
    EXPECT_LT(heap.peakBytes(), kHostileHeapLimit);
  }
  // A present band after missing ones keeps its place.
  auto one = memStreamFromBytes(ByteBuilder()
                                    .u32(7)
                                    .u8(0)
                                    .u8(1)
                                    .u8(1)
                                    .u8(0)
                                    .u32(16)
                                    .u8(0)
                                    .u8(2)
                                    .fill(0, 14)
                                    .u32(2)
                                    .u8(5)
                                    .u8(6)
                                    .u32(0)
                                    .u8(1)
                                    .build());
  // With a band count of 4, the body marks bands 0 and 1 missing (byte 1) and band 2 present (byte
  // 0). Band 2 is followed by its table (counts[1] = 2) and two symbols, 5 and 6, and band 3 is
  // missing. Entries run to the last present band, so there are three, with the present one at
  // index 2.
  RZ2MsgSecBigBlkData d(4, 0);
  ASSERT_TRUE(d.read(*one));
  ASSERT_EQ(d.bands.size(), 3u);
  EXPECT_TRUE(d.bands[0].missing);
  EXPECT_TRUE(d.bands[1].missing);
  EXPECT_FALSE(d.bands[2].missing);
  EXPECT_EQ(d.bands[2].counts[1], 2);
  EXPECT_EQ(d.bands[2].symbols[1], 6);
  EXPECT_EQ(d.groupIndex, 7u);
  if (!vxtest::PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Writes the two hostile messages above into $VX_CORPUS_DIR as seeds of
// fuzz_rz2_messages. Run by hand when they change.
TEST(RZ2Msg, DISABLED_WriteHostileFuzzSeeds) {
  const char* dir = std::getenv("VX_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  const uint32_t huge = uint32_t(kHostileMessageBytes - 64);
  // The huge band count with one missing-band byte per band, and the message of groups without
  // bands.
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::vector<uint8_t>>{"band_count_past_four", groupAfterBandCount(huge, huge)},
        {"groups_without_bands", groupsWithoutBands()}}) {
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
}

// --- metadata records -------------------------------------------------------

std::vector<uint8_t> recordBytes(const VXIMetadataRecord& r) {
  auto s = emptyMemStream();
  EXPECT_TRUE(writeMetadataRecord(*s, r));
  return bytesOf(*s);
}

std::unique_ptr<VXIMetadataRecord> readBack(const std::vector<uint8_t>& bytes) {
  auto s = memStreamFromBytes(bytes);
  std::unique_ptr<VXIMetadataRecord> r;
  EXPECT_TRUE(readMetadataRecord(*s, r));
  return r;
}

TEST(RZ2Wire, MetadataRecordsMatchTheirBytes) {
  {
    const uint16_t v = 8;
    // Scalar layout: u32 rows, u32 columns, each value after its one-byte wire code (2 for
    // uint16), then the name as text, then a shape byte (1) and two u32 dimensions.
    const VXIMetadataRecord r("IMAGE::BITS_PER_SAMPLE", VXI_MD_UINT16, &v);
    ByteBuilder b;
    b.u32(1).u32(1).u8(2).u16(8);
    wireText(b, "IMAGE::BITS_PER_SAMPLE").u8(1).u32(1).u32(1);
    EXPECT_EQ(recordBytes(r), b.build());
    auto back = readBack(b.build());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isScalar());
    EXPECT_EQ(*static_cast<const uint16_t*>(back->getScalarData()), 8);
  }
  {
    const uint16_t v[2] = {1, 2};
    const VXIMetadataRecord r("IMAGE::PAIR", VXI_MD_UINT16, v, 2);
    ByteBuilder b;
    // A vector travels as one row of two values and ends with shape 2 and dimensions 2, 1.
    b.u32(1).u32(2).u8(2).u16(1).u8(2).u16(2);
    wireText(b, "IMAGE::PAIR").u8(2).u32(2).u32(1);
    EXPECT_EQ(recordBytes(r), b.build());
    auto back = readBack(b.build());
    uint32_t n = 0;
    const auto* data = static_cast<const uint16_t*>(back->getVectorData(n));
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(data[1], 2);
  }
  {
    const char* text = "hello";
    const VXIMetadataRecord r("IMAGE::NAME", VXI_MD_ASCII, &text);
    ByteBuilder b;
    // A text value uses wire code 5 and the same length-counted form as the name.
    b.u32(1).u32(1).u8(5);
    wireText(b, "hello");
    wireText(b, "IMAGE::NAME").u8(1).u32(1).u32(1);
    EXPECT_EQ(recordBytes(r), b.build());
    auto back = readBack(b.build());
    EXPECT_STREQ(*static_cast<const char* const*>(back->getScalarData()), "hello");
  }
  {
    const int8_t v = -1;
    const VXIMetadataRecord r("IMAGE::S8", VXI_MD_SINT8, &v);
    ByteBuilder b;
    b.u32(1).u32(1).u8(8).u8(0xFF);
    wireText(b, "IMAGE::S8").u8(1).u32(1).u32(1);
    EXPECT_EQ(recordBytes(r), b.build());
    EXPECT_EQ(*static_cast<const int8_t*>(readBack(b.build())->getScalarData()), -1);
  }
  {
    const double v = 0.5;
    const VXIMetadataRecord r("IMAGE::F64", VXI_MD_FLOAT64, &v);
    ByteBuilder b;
    // Code 7 carries a float64 as its big-endian IEEE bits; 0.5 is 3FE0000000000000.
    b.u32(1).u32(1).u8(7).u64(0x3FE0000000000000ull);
    wireText(b, "IMAGE::F64").u8(1).u32(1).u32(1);
    EXPECT_EQ(recordBytes(r), b.build());
  }
}

TEST(RZ2Wire, TwoDimensionalRecordsKeepTheirShapeAndOrder) {
  const int32_t v[6] = {1, -2, 3, -4, 5, -6};
  const uint32_t dims[2] = {3, 2};
  // dims {3, 2} give three columns and two rows, with values stored row by row.
  const VXIMetadataRecord r("IMAGE::GRID", VXI_MD_SINT32, v, 2, dims);
  const std::vector<uint8_t> bytes = recordBytes(r);
  // Second row: its column count, then every value after its code.
  ByteBuilder b;
  // Rows 2 and columns 3, then the first row 1, -2, 3, each value after code 10 for sint32.
  b.u32(2).u32(3).u8(10).u32(1).u8(10).u32(uint32_t(-2)).u8(10).u32(3);
  b.u32(3).u8(10).u32(uint32_t(-4)).u8(10).u32(5).u8(10).u32(uint32_t(-6));
  // Shape byte 3 marks a two-dimensional record; its dimensions follow as 3, 2.
  wireText(b, "IMAGE::GRID").u8(3).u32(3).u32(2);
  EXPECT_EQ(bytes, b.build());
  auto back = readBack(bytes);
  uint32_t nd = 0;
  const uint32_t* d = nullptr;
  const auto* data = static_cast<const int32_t*>(back->getArrayData(nd, d));
  ASSERT_EQ(nd, 2u);
  EXPECT_EQ(d[0], 3u);
  EXPECT_EQ(d[1], 2u);
  EXPECT_EQ(std::vector<int32_t>(data, data + 6), std::vector<int32_t>(v, v + 6));
}

TEST(RZ2Wire, RecordsThatCannotTravelAreRefused) {
  auto cannotWrite = [](const VXIMetadataRecord& r) {
    auto s = emptyMemStream();
    return !writeMetadataRecord(*s, r);
  };
  const uint8_t three[8] = {};
  const uint32_t dims3[3] = {2, 2, 2};
  // A three-dimensional array, a vector of texts and the unknown type 7 all fail to write.
  EXPECT_TRUE(cannotWrite(VXIMetadataRecord("IMAGE::CUBE", VXI_MD_UINT8, three, 3, dims3)));
  const char* texts[2] = {"a", "b"};
  EXPECT_TRUE(cannotWrite(VXIMetadataRecord("IMAGE::TEXTS", VXI_MD_ASCII, texts, 2)));
  EXPECT_TRUE(cannotWrite(VXIMetadataRecord("IMAGE::RESERVED", 7, nullptr)));

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Read refusals: wire code 4, a text record with two columns, a rows × columns product beyond
  // the stream, a text length beyond the stream, shape byte 9 after a valid value and name, and
  // zero columns.
  const std::vector<Case> cases = {
      {"wire code 4", ByteBuilder().u32(1).u32(1).u8(4).u32(0).build()},
      {"text of two values", ByteBuilder().u32(1).u32(2).u8(5).u32(1).u8(0).build()},
      {"rows x columns beyond the stream",
       ByteBuilder().u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u8(7).u64(0).build()},
      {"text longer than the stream", ByteBuilder().u32(1).u32(1).u8(5).u32(0xFFFFFFF0u).u8(0).build()},
      {"bad shape", ByteBuilder().u32(1).u32(1).u8(1).u8(1).u32(2).u8('x').u8(0).u8(9).u32(1).u32(1).build()},
      {"zero columns", ByteBuilder().u32(1).u32(0).u8(1).build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = memStreamFromBytes(c.bytes);
    std::unique_ptr<VXIMetadataRecord> r;
    EXPECT_FALSE(readMetadataRecord(*s, r));
    // On failure the out pointer is left empty.
    EXPECT_FALSE(r);
  }
}

}  // namespace
}  // namespace Vantrel
