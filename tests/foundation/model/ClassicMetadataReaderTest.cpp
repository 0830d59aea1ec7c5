/*
 * Tests VXIMetadataClassicalReader, which reads a block of named, typed metadata records from a
 * stream into a VXIMetadataDatabase. Blocks are built byte by byte with ClassicMetadataBuilder,
 * sometimes cut short. The tests cover every value type, the start and end records, replacement by
 * name, the version check, malformed records and truncation. On a fault the reader returns
 * VX_ERR_CLASSIC_METADATA, and the records stored before it stay in the database.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXIMetadataClassicalReader.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "tests/support/ClassicMetadataBuilder.h"

using namespace Vantrel;
using vxtest::ClassicMetadataBuilder;

namespace {

// Passes n to the builder's stream(); SIZE_MAX is the default for tests that want the whole block.
// The stream is freed when the call returns.
VXStatus readBlock(const ClassicMetadataBuilder& b, VXIMetadataDatabase& db, size_t n = SIZE_MAX) {
  std::unique_ptr<VXIODynamicMemStream> s(b.stream(n));
  VXIMetadataClassicalReader reader(&db, s.get());
  return reader.read();
}

// Looks a record up by name and fails the test if the lookup fails. The pointer starts null, so it
// stays null unless the lookup sets it.
const VXIMetadataRecord* rec(const VXIMetadataDatabase& db, const char* name) {
  const VXIMetadataRecord* r = nullptr;
  EXPECT_EQ(db.getByName(name, r), VX_OK);
  return r;
}

}  // namespace

TEST(ClassicMetadataReader, ReadsRecordsOfEveryType) {
  ClassicMetadataBuilder b;
  b.header()
      .som()
      .uint8Record("A::U8", {1, 255})
      .uint16Record("IMAGE::BITS_PER_SAMPLE", {12})
      .uint32Record("IMAGE::WIDTH", {70000})
      .textRecord("IMAGE::WKT", {"GEOGCS[\"x\"]"})
      .float32Record("A::F32", {1.5f})
      .float64Record("IMAGE::XY_ORIGIN", {100.25, -7.5})
      .record("A::S8", ClassicMetadataBuilder::kSint8, 1, {}, {0xFE})
      .sint16Record("A::S16", {-300})
      .record("A::S32", ClassicMetadataBuilder::kSint32, 1, {}, {0xFF, 0xFF, 0xFF, 0xFD})
      .uint8Record("IMAGE::INPUT_LUT", {1, 2, 3, 4, 5, 6}, {3, 2})
      .eom();
  VXIMetadataDatabase db;
  ASSERT_EQ(readBlock(b, db), VX_OK);
  // Ten records lie between som() and eom(); the start and end records themselves are not stored.
  EXPECT_EQ(db.getCount(), 10u);
  EXPECT_FALSE(db.hasName("IMAGE::SOM"));
  EXPECT_FALSE(db.hasName("IMAGE::EOM"));

  uint32_t n = 0;
  auto u8 = static_cast<const uint8_t*>(rec(db, "A::U8")->getVectorData(n));
  EXPECT_EQ(rec(db, "A::U8")->getDataType(), VXI_MD_UINT8);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(u8[1], 255);
  EXPECT_EQ(rec(db, "IMAGE::BITS_PER_SAMPLE")->getDataType(), VXI_MD_UINT16);
  EXPECT_EQ(*static_cast<const uint16_t*>(rec(db, "IMAGE::BITS_PER_SAMPLE")->getScalarData()), 12);
  EXPECT_EQ(*static_cast<const uint32_t*>(rec(db, "IMAGE::WIDTH")->getScalarData()), 70000u);
  EXPECT_EQ(rec(db, "IMAGE::WKT")->getDataType(), VXI_MD_ASCII);
  EXPECT_STREQ(*static_cast<const char* const*>(rec(db, "IMAGE::WKT")->getScalarData()), "GEOGCS[\"x\"]");
  EXPECT_EQ(rec(db, "A::F32")->getDataType(), VXI_MD_FLOAT32);
  EXPECT_EQ(*static_cast<const float*>(rec(db, "A::F32")->getScalarData()), 1.5f);
  auto xy = static_cast<const double*>(rec(db, "IMAGE::XY_ORIGIN")->getVectorData(n));
  EXPECT_EQ(rec(db, "IMAGE::XY_ORIGIN")->getDataType(), VXI_MD_FLOAT64);
  EXPECT_EQ(xy[0], 100.25);
  EXPECT_EQ(xy[1], -7.5);
  EXPECT_EQ(rec(db, "A::S8")->getDataType(), VXI_MD_SINT8);
  // Byte 0xFE read as a signed 8-bit value is -2.
  EXPECT_EQ(*static_cast<const int8_t*>(rec(db, "A::S8")->getScalarData()), -2);
  EXPECT_EQ(rec(db, "A::S16")->getDataType(), VXI_MD_SINT16);
  EXPECT_EQ(*static_cast<const int16_t*>(rec(db, "A::S16")->getScalarData()), -300);
  EXPECT_EQ(rec(db, "A::S32")->getDataType(), VXI_MD_SINT32);
  // Bytes FF FF FF FD give -3, so the 4-byte value is read most significant byte first.
  EXPECT_EQ(*static_cast<const int32_t*>(rec(db, "A::S32")->getScalarData()), -3);
  uint32_t nd = 0;
  const uint32_t* dims = nullptr;
  // Six UINT8 values are shaped by dimensions {3, 2}, whose product 6 matches the count.
  rec(db, "IMAGE::INPUT_LUT")->getArrayData(nd, dims);
  ASSERT_EQ(nd, 2u);
  EXPECT_EQ(dims[0], 3u);
  EXPECT_EQ(dims[1], 2u);
}

TEST(ClassicMetadataReader, EndRecordAndEmptyNameEndTheBlock) {
  {
    // Nothing after the end record is read (no spare word is needed).
    ClassicMetadataBuilder b;
    // The two bytes after the end record must stay unread rather than be parsed as another record.
    b.header().uint16Record("A", {1}).eom().bytes({0xDE, 0xAD});
    VXIMetadataDatabase db;
    EXPECT_EQ(readBlock(b, db), VX_OK);
    EXPECT_EQ(db.getCount(), 1u);
  }
  {
    ClassicMetadataBuilder b;
    // An empty name with no end record also ends the block with success.
    b.header().uint16Record("A", {1}).emptyName();
    VXIMetadataDatabase db;
    EXPECT_EQ(readBlock(b, db), VX_OK);
    EXPECT_EQ(db.getCount(), 1u);
  }
}

TEST(ClassicMetadataReader, LaterRecordReplacesEarlierOne) {
  ClassicMetadataBuilder b;
  b.header().uint16Record("A", {1}).uint16Record("B", {2}).uint32Record("A", {3}).eom();
  VXIMetadataDatabase db;
  VXIMetadataDatabase existing;
  ASSERT_EQ(readBlock(b, db), VX_OK);
  ASSERT_EQ(db.getCount(), 2u);
  // The later record for A wins in both type and value, and the count stays 2.
  EXPECT_EQ(rec(db, "A")->getDataType(), VXI_MD_UINT32);
  EXPECT_EQ(*static_cast<const uint32_t*>(rec(db, "A")->getScalarData()), 3u);
  // The database's own earlier record of a name is replaced as well.
  uint16_t v = 9;
  // A record already in the database before reading is replaced by the block's record of the same
  // name.
  ASSERT_EQ(existing.add(VXIMetadataRecord("B", VXI_MD_UINT16, &v)), VX_OK);
  ASSERT_EQ(readBlock(b, existing), VX_OK);
  EXPECT_EQ(*static_cast<const uint16_t*>(rec(existing, "B")->getScalarData()), 2);
}

// Forms that are not malformed: start and end records in any shape, and a
// record with more values than its dimensions hold.
TEST(ClassicMetadataReader, AcceptedForms) {
  using B = ClassicMetadataBuilder;
  struct Case {
    const char* what;
    B block;
    uint32_t records;
  };
  auto start = [] {
    B b;
    b.header().uint16Record("GOOD", {7});
    return b;
  };
  std::vector<Case> cases;
  {
    B b = start();
    b.name("IMAGE::EOM").u32(B::kUint8).u32(0).u32(0);  // no dimensions, no spare word
    cases.push_back({"end record of count 0 without dimensions", b, 1});
  }
  {
    B b;
    b.header().name("IMAGE::SOM").u32(B::kUint8).u32(0).u32(0).u32(0).uint16Record("GOOD", {7}).eom();
    cases.push_back({"start record of count 0 without dimensions", b, 1});
  }
  cases.push_back(
      {"start record with values",
       [] {
         B b;
         b.header().record("IMAGE::SOM", B::kUint8, 3, {0}, {1, 2, 3}).uint16Record("GOOD", {7}).eom();
         return b;
       }(),
       1});
  // Count 4 against dimensions {3} is accepted, giving the 2 records GOOD and X.
  cases.push_back({"count above product", start().record("X", B::kUint8, 4, {3}, {1, 2, 3, 4}).eom(), 2});
  for (const Case& c : cases) {
    VXIMetadataDatabase db;
    EXPECT_EQ(readBlock(c.block, db), VX_OK) << c.what;
    EXPECT_EQ(db.getCount(), c.records) << c.what;
    EXPECT_TRUE(db.hasName("GOOD")) << c.what;
  }
  // The longer record keeps what its dimensions hold, and the walk goes on
  // after the extra value.
  B b = start();
  // The fourth value is skipped, so AFTER is parsed from the bytes that follow it.
  b.record("X", B::kUint8, 4, {3}, {1, 2, 3, 4}).uint16Record("AFTER", {5}).eom();
  VXIMetadataDatabase db;
  ASSERT_EQ(readBlock(b, db), VX_OK);
  uint32_t n = 0;
  auto x = static_cast<const uint8_t*>(rec(db, "X")->getVectorData(n));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(x[2], 3);
  ASSERT_NE(rec(db, "AFTER"), nullptr);
  EXPECT_EQ(*static_cast<const uint16_t*>(rec(db, "AFTER")->getScalarData()), 5);
}

TEST(ClassicMetadataReader, TextsOfARecordAreSeparate) {
  ClassicMetadataBuilder b;
  // Two texts, one of them empty, must come back as two separate strings.
  b.header().textRecord("USER::KEYWORDS", {"first", ""}).eom();
  VXIMetadataDatabase db;
  ASSERT_EQ(readBlock(b, db), VX_OK);
  uint32_t n = 0;
  auto texts = static_cast<const char* const*>(rec(db, "USER::KEYWORDS")->getVectorData(n));
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(texts[0], "first");
  EXPECT_STREQ(texts[1], "");
}

TEST(ClassicMetadataReader, VersionCheck) {
  for (int16_t major : {int16_t(2), int16_t(0x7FFF)}) {
    ClassicMetadataBuilder b;
    b.header(major).uint16Record("A", {1}).eom();
    VXIMetadataDatabase db;
    // A rejected version stores nothing, even though a valid record follows.
    EXPECT_EQ(readBlock(b, db), VX_ERR_CLASSIC_METADATA) << major;
    EXPECT_EQ(db.getCount(), 0u);
  }
  // The major version is signed: 0xFFFF is -1 and passes.
  ClassicMetadataBuilder b;
  b.header(int16_t(-1)).eom();
  VXIMetadataDatabase db;
  // A header with -1 followed at once by the end record is accepted.
  EXPECT_EQ(readBlock(b, db), VX_OK);
}

// Malformed blocks: 50505, and the records before the fault stay.
TEST(ClassicMetadataReader, MalformedBlocksKeepEarlierRecords) {
  using B = ClassicMetadataBuilder;
  struct Case {
    const char* what;
    B bad;
  };
  auto start = [] {
    B b;
    b.header().som().uint16Record("GOOD", {7});
    return b;
  };
  std::vector<Case> cases;
  for (uint32_t code : {0u, 4u, 11u, 0xFFFFFFFFu})
    cases.push_back({"invalid type code", start().record("X", code, 1, {}, {0, 0, 0, 0})});
  cases.push_back(
      {"11 dimensions", start().record("X", B::kUint8, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {5})});
  {
    B b = start();
    // Read as a signed number of dimensions, 0xFFFFFFFF is -1.
    b.name("X").u32(B::kUint8).u32(1).u32(0xFFFFFFFF);  // negative number of dimensions
    cases.push_back({"negative dimensions", b});
  }
  // Count 2 against dimensions 2 x 2 = 4 gives too few values for the shape.
  cases.push_back({"count below product", start().record("X", B::kUint8, 2, {2, 2}, {1, 2, 3, 4})});
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and so would equal the count of 0; the
  // block must still be refused.
  cases.push_back({"product wraps 32 bits", start().record("X", B::kUint8, 0, {65536, 65536}, {})});
  // 0x20000000 DOUBLE values of 8 bytes each make 2^32 bytes, which wraps to 0 in 32 bits, while
  // only 3 bytes are present.
  cases.push_back({"huge count, few bytes", start().record("X", B::kFloat64, 0x20000000, {}, {1, 2, 3})});
  // A text count of 0xFFFFFFFF has only 'a' and a terminator behind it.
  cases.push_back({"huge text count", start().record("X", B::kText, 0xFFFFFFFF, {}, {'a', 0})});
  // 100 name bytes with no terminator before the stream ends.
  cases.push_back({"name without end", start().bytes(std::vector<uint8_t>(100, 'n'))});
  {
    B b = start();
    // The name is one character longer than VXI_CLASSIC_MAX_NAME, and a record body and end record
    // follow it.
    b.name(std::string(VXI_CLASSIC_MAX_NAME + 1, 'n')).u32(B::kUint8).u32(1).u32(1).u32(1).u8(1).u32(0).eom();
    cases.push_back({"name over the cap", b});
  }
  for (const Case& c : cases) {
    VXIMetadataDatabase db;
    EXPECT_EQ(readBlock(c.bad, db), VX_ERR_CLASSIC_METADATA) << c.what;
    // In every case GOOD, read before the bad record, remains, and X is not stored.
    EXPECT_TRUE(db.hasName("GOOD")) << c.what;
    EXPECT_EQ(db.getCount(), 1u) << c.what;
  }
  // A record whose spare word is missing was whole: it is kept, then the
  // short read fails the block.
  B b = start();
  b.name("X").u32(B::kUint8).u32(1).u32(1).u32(1).u8(1);
  VXIMetadataDatabase db;
  EXPECT_EQ(readBlock(b, db), VX_ERR_CLASSIC_METADATA);
  // The count of 2 is GOOD plus X.
  EXPECT_EQ(db.getCount(), 2u);
}

TEST(ClassicMetadataReader, EveryTruncationFailsCleanly) {
  ClassicMetadataBuilder b;
  b.header().som().uint16Record("A", {1, 2}).textRecord("B", {"xyz", "w"}).float64Record("C", {1.0}).eom();
  // Whole records before the cut stay; the reader never succeeds on a cut
  // block because the end record is missing.
  for (size_t n = 0; n < b.size(); ++n) {
    VXIMetadataDatabase db;
    // A cut can fall inside any record or the end record. Every length short of the whole block
    // fails, with at most the 3 data records kept.
    EXPECT_EQ(readBlock(b, db, n), VX_ERR_CLASSIC_METADATA) << n;
    EXPECT_LE(db.getCount(), 3u);
  }
  VXIMetadataDatabase db;
  EXPECT_EQ(readBlock(b, db), VX_OK);
  EXPECT_EQ(db.getCount(), 3u);
}

TEST(ClassicMetadataReader, NullArguments) {
  VXIMetadataDatabase db;
  VXIMetadataClassicalReader noStream(&db, nullptr);
  // A null stream is caught by read() itself.
  EXPECT_EQ(noStream.read(), VX_ERR_NULL_ARG);
}
