#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"

using namespace Vantrel;

namespace {

std::unique_ptr<VXIODynamicMemStream> openMem(uint32_t initial = 16, float factor = 1.6f) {
  auto s = std::make_unique<VXIODynamicMemStream>();
  EXPECT_EQ(s->initWithGrowth(initial, factor), VX_OK);
  EXPECT_EQ(s->open(), VX_OK);
  return s;
}

}  // namespace

TEST(MemStream, WritePastLengthZeroFillsGap) {
  auto s = openMem();
  const char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(s->write(ten, 10), 10u);
  ASSERT_EQ(s->seek(20, VX_SEEK_BEGIN), VX_OK);
  const char one = 42;
  ASSERT_EQ(s->write(&one, 1), 1u);
  EXPECT_EQ(streamSize(s.get()), 21);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(s->data()[i], 0) << i;
  EXPECT_EQ(s->data()[20], 42);
}

TEST(MemStream, EndFlagFollowsShortReads) {
  auto s = openMem();
  ASSERT_EQ(s->write("abcdefgh", 8), 8u);
  char buf[8];
  // Exactly the remaining bytes: end flag stays clear.
  ASSERT_EQ(s->seek(3, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(s->read(buf, 5), 5u);
  EXPECT_FALSE(s->atEnd());
  // At the length: nothing and the end flag.
  EXPECT_EQ(s->read(buf, 1), 0u);
  EXPECT_TRUE(s->atEnd());
  // 5 asked, 3 left.
  ASSERT_EQ(s->seek(-3, VX_SEEK_END), VX_OK);
  EXPECT_FALSE(s->atEnd());
  EXPECT_EQ(s->read(buf, 5), 3u);
  EXPECT_TRUE(s->atEnd());
  EXPECT_EQ(std::memcmp(buf, "fgh", 3), 0);
  // Past the length: position snaps back to the length.
  ASSERT_EQ(s->seek(100, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(s->read(buf, 1), 0u);
  EXPECT_EQ(s->tell(), 8);
}

TEST(MemStream, CloseKeepsDataAndReopensAtZero) {
  auto s = openMem();
  ASSERT_EQ(s->write("xyz", 3), 3u);
  ASSERT_EQ(s->close(), VX_OK);
  EXPECT_FALSE(s->isOpen());
  EXPECT_EQ(s->tell(), 4294967295LL);
  char buf[3];
  EXPECT_EQ(s->read(buf, 3), 0u);
  ASSERT_EQ(s->open(), VX_OK);
  EXPECT_EQ(s->tell(), 0);
  EXPECT_EQ(s->read(buf, 3), 3u);
  EXPECT_EQ(std::memcmp(buf, "xyz", 3), 0);
}

TEST(MemStream, GrowthFactorBounds) {
  struct Case {
    float factor;
    VXStatus expected;
  } cases[] = {{1.0f, VX_ERR_STREAM_BAD_ARG},
               {2.5f, VX_ERR_STREAM_BAD_ARG},
               {0.0f, VX_ERR_STREAM_BAD_ARG},
               {1.0001f, VX_OK},
               {2.0f, VX_OK}};
  for (const auto& c : cases) {
    VXIODynamicMemStream s;
    EXPECT_EQ(s.initWithGrowth(8, c.factor), c.expected) << c.factor;
  }
  auto open = openMem();
  EXPECT_EQ(open->initWithGrowth(8, 1.5f), VX_ERR_STREAM_OPEN_STATE);
}

TEST(MemStream, SeekRefusals) {
  auto s = openMem();
  ASSERT_EQ(s->write("0123456789", 10), 10u);
  struct Case {
    int64_t offset;
    int origin;
    VXStatus expected;
  } cases[] = {
      {int64_t{1} << 31, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG},
      {-(int64_t{1} << 31) - 1, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG},
      {-1, VX_SEEK_BEGIN, VX_ERR_FAILURE},         // the closed marker
      {-11, VX_SEEK_END, VX_ERR_FAILURE},          // also lands on -1
      {-2, VX_SEEK_BEGIN, VX_ERR_STREAM_BAD_ARG},  // any other negative position
      {-12, VX_SEEK_END, VX_ERR_STREAM_BAD_ARG},
      {INT32_MAX, VX_SEEK_END, VX_ERR_STREAM_BAD_ARG},  // result overflows 32 bits
      {0, 1, VX_ERR_FAILURE},                           // unknown origin
      {0, 5, VX_ERR_FAILURE},
      {5, VX_SEEK_BEGIN, VX_OK},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(s->seek(4, VX_SEEK_BEGIN), VX_OK);
    EXPECT_EQ(s->seek(c.offset, c.origin), c.expected) << c.offset << " origin " << c.origin;
    if (c.expected != VX_OK) {
      EXPECT_EQ(s->tell(), 4) << "a refused seek keeps the position";
    }
  }
}

TEST(MemStream, DefaultGrowthSequence) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->capacity(), 4096u);
  std::vector<char> one(1, 'a');
  std::vector<uint32_t> seen;
  for (int i = 0; i < 11000; ++i) {
    ASSERT_EQ(s->write(one.data(), 1), 1u);
    if (seen.empty() || seen.back() != s->capacity()) seen.push_back(s->capacity());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{4096, 6553, 10484, 16774}));
  // One write that needs more than the factor gives goes straight there.
  std::vector<char> big(100000, 'b');
  ASSERT_EQ(s->write(big.data(), 100000), 100000u);
  EXPECT_EQ(s->capacity(), 111000u);
}

TEST(MemStream, WritePastTwoGigabyteLimitFailsCleanly) {
  auto s = openMem();
  ASSERT_EQ(s->write("abc", 3), 3u);
  // Position near the limit: position + count passes 2^31 - 1 without any
  // 32-bit wrap hiding it.
  ASSERT_EQ(s->seek(INT32_MAX - 1, VX_SEEK_BEGIN), VX_OK);
  char two[2] = {1, 2};
  EXPECT_EQ(s->write(two, 2), 0u);
  EXPECT_EQ(s->lastError(), VX_ERR_STREAM_NO_MEMORY);
  // A count that would wrap a 32-bit sum.
  ASSERT_EQ(s->seek(10, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(s->write(two, UINT32_MAX - 5), 0u);
  EXPECT_EQ(s->lastError(), VX_ERR_STREAM_NO_MEMORY);
  // Earlier data is intact and readable.
  ASSERT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  char buf[3];
  EXPECT_EQ(s->read(buf, 3), 3u);
  EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
  EXPECT_EQ(streamSize(s.get()), 3);
}

namespace {
int g_allocations = 0;
bool g_failAllocations = false;
void* countingAlloc(size_t n) {
  if (g_failAllocations) return nullptr;
  ++g_allocations;
  return std::malloc(n);
}
}  // namespace

TEST(MemStream, CustomAllocatorWithoutReallocCopiesOnGrowth) {
  g_allocations = 0;
  g_failAllocations = false;
  VXIODynamicMemStream s;
  ASSERT_EQ(s.init(4, &countingAlloc, &std::free, nullptr, 2.0f), VX_OK);
  ASSERT_EQ(s.open(), VX_OK);
  ASSERT_EQ(s.write("abcdefghij", 10), 10u);
  EXPECT_EQ(g_allocations, 2);
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(std::memcmp(s.data(), "abcdefghij", 10), 0);
  g_failAllocations = true;
  std::vector<char> more(100, 'x');
  EXPECT_EQ(s.write(more.data(), 100), 0u);
  EXPECT_EQ(s.lastError(), VX_ERR_STREAM_NO_MEMORY);
  EXPECT_EQ(s.clone(), nullptr);
  g_failAllocations = false;
  EXPECT_EQ(std::memcmp(s.data(), "abcdefghij", 10), 0);
}

TEST(MemStream, CloneCopiesDataAndIsClosed) {
  auto s = openMem();
  ASSERT_EQ(s->write("hello", 5), 5u);
  std::unique_ptr<VXIOStreamInf> c(s->clone());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->isOpen());
  ASSERT_EQ(c->open(), VX_OK);
  ASSERT_EQ(c->write("J", 1), 1u);
  char buf[5];
  ASSERT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(s->read(buf, 5), 5u);
  EXPECT_EQ(std::memcmp(buf, "hello", 5), 0) << "the clone has its own buffer";
  EXPECT_STREQ(c->idText(), "vx_dynamicmemstream:");
}

TEST(MemStream, ReleaseBufferHandsOverData) {
  auto s = openMem();
  ASSERT_EQ(s->write("data", 4), 4u);
  void* block = nullptr;
  EXPECT_EQ(s->releaseBuffer(&block), VX_OK);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "data", 4), 0);
  std::free(block);
  EXPECT_FALSE(s->isOpen());
  EXPECT_EQ(s->length(), 0u);
}
