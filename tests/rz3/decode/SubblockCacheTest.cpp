#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rz3/decode/RZ3SubblockCache.h"

using namespace Vantrel;

namespace {

RZ3SubblockCache::Block block(size_t words, int32_t fill) {
  return std::make_shared<const std::vector<int32_t>>(words, fill);
}

// Restores the process budget when a test ends.
struct BudgetScope {
  explicit BudgetScope(size_t bytes) : saved(RZ3SubblockCache::processBudget()) {
    RZ3SubblockCache::setProcessBudget(bytes);
  }
  ~BudgetScope() { RZ3SubblockCache::setProcessBudget(saved); }
  size_t saved;
};

}  // namespace

// Many caches (one per image of a mosaic) together stay within the one
// process budget, the blocks least recently used by any of them leaving
// first; each also keeps to its own limit.
TEST(SubblockCache, ManyCachesShareOneBudget) {
  constexpr size_t kWords = 1024;  // 4 KiB blocks
  constexpr size_t kBlock = kWords * sizeof(int32_t);
  BudgetScope budget(64 * kBlock);
  const size_t before = RZ3SubblockCache::processBytes();
  std::vector<std::unique_ptr<RZ3SubblockCache>> caches;
  for (int i = 0; i < 400; ++i) caches.push_back(std::make_unique<RZ3SubblockCache>(32 * kBlock));
  for (int i = 0; i < 400; ++i)
    for (int32_t j = 0; j < 8; ++j) caches[size_t(i)]->insert(0, j, block(kWords, i));
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 64 * kBlock);
  // The most recent blocks stay, the oldest are gone.
  EXPECT_NE(caches[399]->find(0, 7), nullptr);
  EXPECT_EQ(caches[0]->find(0, 0), nullptr);
  EXPECT_EQ(caches[0]->bytes(), 0u);
  // A block used again is kept over colder blocks of other caches.
  RZ3SubblockCache::Block kept = caches[392]->find(0, 0);
  ASSERT_NE(kept, nullptr);
  for (int32_t j = 0; j < 16; ++j) caches[399]->insert(1, j, block(kWords, -1));
  EXPECT_NE(caches[392]->find(0, 0), nullptr);
  EXPECT_EQ(caches[393]->find(0, 0), nullptr);
  // Each cache keeps to its own limit too.
  for (int32_t j = 0; j < 40; ++j) caches[5]->insert(2, j, block(kWords, 5));
  EXPECT_EQ(caches[5]->bytes(), 32 * kBlock);
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 64 * kBlock);
  // A cache that goes, or is cleared, gives its share back.
  caches.clear();
  EXPECT_EQ(RZ3SubblockCache::processBytes(), before);
}

TEST(SubblockCache, KeyChangeAndClearEmptyOnlyThatCache) {
  RZ3SubblockCache a(1 << 20), b(1 << 20);
  a.setKey({0, 1, 2});
  b.setKey({0, 1, 2});
  a.insert(3, 4, block(16, 1));
  b.insert(3, 4, block(16, 2));
  a.setKey({0, 1, 2});
  EXPECT_NE(a.find(3, 4), nullptr);
  a.setKey({1});
  EXPECT_EQ(a.find(3, 4), nullptr);
  ASSERT_NE(b.find(3, 4), nullptr);
  EXPECT_EQ((*b.find(3, 4))[0], 2);
  EXPECT_EQ(b.hits(), 2u);
  b.clear();
  EXPECT_EQ(b.bytes(), 0u);
}

// The blocks of a read still going on are pinned: other caches filling the
// budget, or this cache's own limit, take only blocks of reads that ended.
// What is pinned stays within both limits (blocks beyond are not kept), and
// once the read ends its blocks are ordinary most-recent ones.
TEST(SubblockCache, BlocksOfARunningReadArePinned) {
  constexpr size_t kWords = 1024;
  constexpr size_t kBlock = kWords * sizeof(int32_t);
  BudgetScope budget(16 * kBlock);
  const size_t before = RZ3SubblockCache::processBytes();
  RZ3SubblockCache reading(8 * kBlock), other(64 * kBlock);
  reading.insert(0, 100, block(kWords, 1));  // of an earlier read
  reading.beginRead();
  for (int32_t j = 0; j < 6; ++j) reading.insert(0, j, block(kWords, 1));
  ASSERT_NE(reading.find(0, 100), nullptr);  // used again: pinned too
  // The own limit leaves room for one more pinned block, then keeps what
  // the read used first.
  reading.insert(0, 6, block(kWords, 1));
  reading.insert(0, 7, block(kWords, 1));
  EXPECT_EQ(reading.bytes(), 8 * kBlock);
  EXPECT_EQ(reading.find(0, 7), nullptr);
  // Another cache cannot push the read's blocks out of the budget.
  for (int32_t j = 0; j < 40; ++j) other.insert(1, j, block(kWords, 2));
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 16 * kBlock);
  EXPECT_EQ(reading.bytes(), 8 * kBlock);
  for (int32_t j = 0; j < 7; ++j) EXPECT_NE(reading.find(0, j), nullptr) << j;
  EXPECT_EQ(other.bytes(), 8 * kBlock);
  // The read ends: its blocks are the most recent, and go before the
  // other cache's newer ones only when they are used no more.
  reading.endRead();
  other.insert(1, 100, block(kWords, 2));
  EXPECT_EQ(reading.bytes(), 8 * kBlock);
  for (int32_t j = 200; j < 220; ++j) other.insert(1, j, block(kWords, 2));
  EXPECT_EQ(reading.bytes(), 0u);
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 16 * kBlock);
  // A read that needs more than the shared budget keeps within it too.
  RZ3SubblockCache big(64 * kBlock);
  big.beginRead();
  for (int32_t j = 0; j < 30; ++j) big.insert(2, j, block(kWords, 3));
  EXPECT_EQ(big.bytes(), 16 * kBlock);
  EXPECT_EQ(other.bytes(), 0u);
  EXPECT_NE(big.find(2, 0), nullptr);
  EXPECT_EQ(big.find(2, 29), nullptr);
  // A cut of the budget takes pinned blocks as well, and a new read ends
  // the last one.
  RZ3SubblockCache::setProcessBudget(4 * kBlock);
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 4 * kBlock);
  big.beginRead();
  other.insert(1, 0, block(kWords, 2));
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 4 * kBlock);
  EXPECT_EQ(other.bytes(), kBlock);
}

// A read given up without its end leaves pins behind; they must not stop a
// later read of another cache from keeping its blocks.
TEST(SubblockCache, AbandonedReadGivesWayToTheNextRead) {
  constexpr size_t kWords = 1024;
  constexpr size_t kBlock = kWords * sizeof(int32_t);
  BudgetScope budget(16 * kBlock);
  const size_t before = RZ3SubblockCache::processBytes();
  RZ3SubblockCache abandoned(32 * kBlock), next(32 * kBlock);
  abandoned.beginRead();
  for (int32_t j = 0; j < 10; ++j) abandoned.insert(0, j, block(kWords, 1));
  next.beginRead();
  for (int32_t j = 0; j < 12; ++j) next.insert(0, j, block(kWords, 2));
  EXPECT_EQ(next.bytes(), 12 * kBlock);
  EXPECT_EQ(abandoned.bytes(), 4 * kBlock);  // its most recent blocks
  EXPECT_NE(abandoned.find(0, 9), nullptr);
  EXPECT_EQ(abandoned.find(0, 0), nullptr);
  EXPECT_LE(RZ3SubblockCache::processBytes() - before, 16 * kBlock);
}
