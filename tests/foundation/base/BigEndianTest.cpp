/*
 * Tests the big-endian reader and writer over an in-memory stream, and the growth rules of
 * VXByteBuffer. Stream tests fill a memory stream, rewind it through memWith where reading is
 * needed, and wrap it in VXIOBigEndian, whose reads and writes advance the stream position. Short
 * reads, reads past the end and writes to a closed stream must return false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/VXByteBuffer.h"
#include "foundation/base/VXIOBigEndian.h"
#include "foundation/base/VXIOStreamUtils.h"

using namespace Vantrel;

namespace {

// Writes the bytes and rewinds, so reads start at offset 0. An empty vector skips the write and
// leaves an empty stream.
std::unique_ptr<VXIODynamicMemStream> memWith(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!bytes.empty()) s->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  return s;
}

}  // namespace

TEST(BigEndian, ReadsHighByteFirst) {
  auto s = memWith({0x00, 0x00, 0x01, 0x02, 0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  VXIOBigEndian be(s.get());
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(be.readU32(u32));
  // 00 00 01 02 read high byte first is 1 * 256 + 2 = 258.
  EXPECT_EQ(u32, 258u);
  ASSERT_TRUE(be.readU16(u16));
  EXPECT_EQ(u16, 0x1234);
  ASSERT_TRUE(be.readU64(u64));
  EXPECT_EQ(u64, 4294967296ull);
  int64_t pos = -1;
  EXPECT_TRUE(be.tell(pos));
  // 4 + 2 + 8 bytes were read, so the position is 14.
  EXPECT_EQ(pos, 14);
}

TEST(BigEndian, ShortReadsReportFalse) {
  struct Case {
    size_t available;
    int width;
  } cases[] = {{3, 4}, {1, 2}, {7, 8}, {0, 4}};
  for (const auto& c : cases) {
    auto s = memWith(std::vector<uint8_t>(c.available, 0xAB));
    VXIOBigEndian be(s.get());
    uint16_t a;
    uint32_t b;
    uint64_t d;
    bool ok = c.width == 2 ? be.readU16(a) : c.width == 4 ? be.readU32(b) : be.readU64(d);
    EXPECT_FALSE(ok) << c.available << " bytes for " << c.width;
  }
}

TEST(BigEndian, WritesRoundTripThroughReads) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  VXIOBigEndian be(s.get());
  ASSERT_TRUE(be.writeU8(0x7F));
  ASSERT_TRUE(be.writeU16(0x1234));
  ASSERT_TRUE(be.writeU32(0xDEADBEEF));
  // 1 + 2 + 4 bytes, each value high byte first.
  const uint8_t expected[] = {0x7F, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(s->length(), sizeof expected);
  EXPECT_EQ(std::memcmp(s->data(), expected, sizeof expected), 0);
  EXPECT_EQ(s->close(), VX_OK);
  EXPECT_FALSE(be.writeU32(1)) << "a closed stream takes nothing";
}

TEST(BigEndian, U32ArraySwapsEachValueAndFailsShort) {
  auto s = memWith({0, 0, 0, 1, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0});
  VXIOBigEndian be(s.get());
  uint32_t v[3];
  ASSERT_TRUE(be.readU32Array(v, 3));
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[1], 256u);
  EXPECT_EQ(v[2], 0xFFFFFFFEu);
  uint32_t more[2];
  // Three values used 12 of 14 bytes; the 2 bytes left cannot fill two more, while a count of 0
  // still succeeds.
  EXPECT_FALSE(be.readU32Array(more, 2));
  EXPECT_TRUE(be.readU32Array(more, 0));
}

TEST(ByteBuffer, GrowsNeverShrinksAndTracksReallocation) {
  VXByteBuffer b;
  EXPECT_EQ(b.data(), nullptr);
  // A buffer with no storage ignores fill.
  b.fill(7);  // nothing to fill
  EXPECT_TRUE(b.resize(100));
  EXPECT_TRUE(b.reallocated());
  EXPECT_EQ(b.capacity(), 100u);
  b.fill(0xCD);
  EXPECT_EQ(b.data()[99], 0xCD);
  // Shrinking keeps the 100-byte capacity and reports no reallocation.
  EXPECT_TRUE(b.resize(50));
  EXPECT_FALSE(b.reallocated());
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(b.size(), 50u);
  b.fill(1);
  EXPECT_EQ(b.data()[49], 1);
  // fill touches only the first size() bytes, so byte 50 keeps the earlier 0xCD.
  EXPECT_EQ(b.data()[50], 0xCD);
}
