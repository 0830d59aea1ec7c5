/*
 * Checks the low-level record pieces: how a subblock plane is serialised, depending on its leading
 * flag byte, and how its data ownership moves; the varint forms and their limits; and how the full
 * position table keeps the first run of a subblock. Reading and writing are checked as exact
 * inverses, so each case's bytes must come back unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rz3/container/RZ3FullMSPTable.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/container/RZ3Varint.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemStreamBytes.h"

using namespace Vantrel;
using vxtest::ByteBuilder;

TEST(RZ3SubblockPlane, SerializedFormByFlagByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool known, present;
    int32_t length;
    uint16_t value16;
    std::vector<uint8_t> data;
  } cases[] = {
      {{0x00}, false, false, 0, 0, {}},
      {ByteBuilder().u8(0x80).varint(300).u16(0xBEEF).build(), true, false, 300, 0xBEEF, {}},
      {ByteBuilder().u8(0xC2).varint(3).u16(7).u8(1).u8(2).u8(3).build(), true, true, 3, 7, {1, 2, 3}},
      {ByteBuilder().u8(0xC0).varint(0).u16(7).build(), true, true, 0, 7, {}},
  };
  // Each case is read, checked field by field, then written again and must reproduce its exact
  // input bytes.
  for (const Case& c : cases) {
    auto m = vxtest::memStreamFromBytes(c.bytes);
    RZ3SubblockPlane p;
    bool known = false, present = false;
    ASSERT_EQ(p.read(*m, known, present), VX_OK);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(p.length, c.length);
    EXPECT_EQ(p.value16, c.value16);
    // p.data may be null when no data was read, so the length is used only when there is a buffer.
    EXPECT_EQ(std::vector<uint8_t>(p.data, p.data + (p.data ? p.length : 0)), c.data);
    auto out = vxtest::emptyMemStream();
    ASSERT_EQ(p.write(*out), VX_OK);
    EXPECT_EQ(vxtest::bytesOf(*out), c.bytes);
  }
  // A length that the stream cannot hold is refused before allocating.
  auto m = vxtest::memStreamFromBytes(ByteBuilder().u8(0xC0).varint(1u << 30).u16(0).build());
  RZ3SubblockPlane p;
  bool k, pr;
  EXPECT_EQ(p.read(*m, k, pr), RZ3_ERR_READ);
  // moveFrom takes owned data; copyFrom copies.
  RZ3SubblockPlane a, b, c;
  a.set(new uint8_t[2]{5, 6}, true, 2, 1, false);
  b.moveFrom(a);
  // After moveFrom the source no longer owns the buffer, so only b frees it.
  EXPECT_EQ(a.flags & RZ3SubblockPlane::kFlagOwnsData, 0);
  ASSERT_TRUE(b.data);
  EXPECT_EQ(b.data[1], 6);
  c.copyFrom(b);
  // copyFrom allocates a separate buffer instead of sharing b's.
  EXPECT_NE(c.data, b.data);
  EXPECT_EQ(c.data[0], 5);
}

TEST(RZ3Varint, FormsAndLimits) {
  RZ3Varint v;
  // 200 encodes to the same two bytes the plane writer emitted for the 200-byte plane record.
  ASSERT_TRUE(encodeVarint(200, 2, 3, v));
  ASSERT_EQ(v.count, 2);
  EXPECT_EQ(v.bytes[0], 0xE8);
  EXPECT_EQ(v.bytes[1], 0x06);
  // With 2 flag bits the longest form holds values below 1 << 54; one more is refused and the
  // maximum takes 8 bytes.
  EXPECT_FALSE(encodeVarint(1ull << 54, 2, 0, v));
  ASSERT_TRUE(encodeVarint((1ull << 54) - 1, 2, 0, v));
  EXPECT_EQ(v.count, 8);
  uint8_t flags;
  uint64_t value;
  size_t used;
  ASSERT_EQ(decodeVarint(v.bytes, v.count, 2, false, flags, value, used), VX_OK);
  EXPECT_EQ(value, (1ull << 54) - 1);
  // The 4-byte form: fourth byte of 8 value bits, 27 bits with two flags.
  const uint8_t four[] = {0x3F, 0xFF, 0xFF, 0xFF};
  // The 4-byte form with 2 flag bits tops out at (1 << 27) - 1.
  ASSERT_EQ(decodeVarint(four, 4, 2, true, flags, value, used), VX_OK);
  EXPECT_EQ(value, (1ull << 27) - 1);
  EXPECT_EQ(used, 4u);
  const uint8_t nine[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(decodeVarint(nine, 9, 0, false, flags, value, used), RZ3_ERR_MISSING);
  // Limiting the buffer to three bytes turns the same input into RZ3_ERR_READ instead of
  // RZ3_ERR_MISSING.
  EXPECT_EQ(decodeVarint(nine, 3, 0, false, flags, value, used), RZ3_ERR_READ);
}

// The full table keeps each subblock's first run; a plane before the run's
// start is not found.
TEST(RZ3FullMSPTable, FirstRunWinsAndEarlierPlanesAreNotFound) {
  RZ3ImageInfo info;
  info.width = 64;
  info.height = 64;
  info.levelCount = 0;
  info.subblockSize = 8;
  info.bandCount = 2;
  info.planeCount = 32;
  // 64 x 64 pixels with S = 8 and no levels gives 64 subblocks in subband 0, indexes 0..63.
  ASSERT_EQ(info.finish(), VX_OK);
  RZ3FullMSPTable t(info);
  // Descriptors are {index, band, subband, plane}: index 5, band 1, plane 5, with the run at
  // header position 100.
  ASSERT_EQ(t.add({5, 1, 0, 5}, {100, 200}), VX_OK);
  // A second run for the same subblock is ignored, so entryCount stays 1.
  ASSERT_EQ(t.add({5, 1, 0, 9}, {300, 400}), VX_OK);
  // Index 64 is one past the last subblock.
  EXPECT_EQ(t.add({64, 0, 0, 0}, {1, 1}), RZ3_ERR_RANGE);
  EXPECT_TRUE(t.hasSubblock(0, 5));
  EXPECT_FALSE(t.hasSubblock(0, 6));
  EXPECT_EQ(t.countInRange(0, 0, 63), 1u);
  EXPECT_EQ(t.entryCount(), 1u);
  // A stub reader whose methods all return 0 and do nothing.
  struct Dummy : RZ3PlaneReader {
    VXStatus readPlanes(const RZ3RunPosition&, const RZ3PlaneDesc&, const RZ3BandSet&,
                        RZ3SubblockPlane*) override {
      return 0;
    }
    VXStatus scan(RZ3FilePlaneStore&, int64_t) override { return 0; }
    VXStatus seekForward(const RZ3PlaneDesc&, const RZ3RunPosition&, int32_t, bool&, RZ3PlaneDesc&,
                         RZ3RunPosition&) override {
      return 0;
    }
    VXStatus openStream() override { return 0; }
    VXStatus closeStream() override { return 0; }
    RZ3SearchCache& searchCache() override { return cache; }
    RZ3SearchCache cache;
  } reader;
  bool found = true;
  RZ3PlaneDesc start;
  RZ3RunPosition run;
  // Plane 3 comes before the stored run's starting plane 5, so it is not found.
  ASSERT_EQ(t.find({5, 0, 0, 3}, reader, found, start, run), VX_OK);
  EXPECT_FALSE(found);
  ASSERT_EQ(t.find({5, 1, 0, 5}, reader, found, start, run), VX_OK);
  EXPECT_TRUE(found);
  // The position and start plane come from the first add, not the second.
  EXPECT_EQ(run.headerPosition, 100u);
  EXPECT_EQ(start.plane, 5);
}
