/*
 * Tests the key caches and the data cache built on them. VXKeyCache maps keys to a fixed number of
 * slots, filling free slots from the highest index down and then evicting the least recently used
 * key. VXKeyRefCache adds per-slot counts through unlink and relink, and a slot with a nonzero
 * count is not evicted. VXDataCache keeps a value per slot and passes evicted, replaced, erased
 * and remaining values to destroy(). The iterators of both must visit each cached key once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "rz3/net/VXDataCache.h"
#include "rz3/net/VXKeyCache.h"

namespace Vantrel {
namespace {

// Hashes a key to itself, so with one bucket every key collides. equal() never matches 0xFFFFFFFF,
// the invalid key, so that key can be inserted but never found.
struct IntKeyOps {
  static uint64_t hash(const uint32_t& k) { return k; }
  static bool equal(const uint32_t& a, const uint32_t& b) { return a == b && a != 0xFFFFFFFFu; }
  static uint32_t invalid() { return 0xFFFFFFFFu; }
};

// Counts values that destroy() actually deleted.
int g_destroyed = 0;
// An all-ones pointer used as a value that owns nothing; destroy() leaves it alone, as it does
// nullptr.
int* const kMarker = reinterpret_cast<int*>(~uintptr_t(0));

struct IntPtrOps {
  static int* empty() { return nullptr; }
  static void destroy(int* p) {
    if (p == nullptr || p == kMarker) return;
    ++g_destroyed;
    delete p;
  }
};

using Cache = VXDataCache<uint32_t, uint32_t, int*, uint8_t, IntKeyOps, IntPtrOps>;

TEST(KeyCache, FillsFreeSlotsFromTheTopThenEvictsLeastRecentlyUsed) {
  VXKeyCache<uint32_t, uint32_t, IntKeyOps> c;
  // Three slots here: the inserts take 2, 1 and 0, and the fourth must evict.
  ASSERT_EQ(c.initialize(7, 3), VX_OK);
  EXPECT_EQ(c.insert(10, nullptr, nullptr), 2);
  EXPECT_EQ(c.insert(11, nullptr, nullptr), 1);
  EXPECT_EQ(c.insert(12, nullptr, nullptr), 0);
  c.touch(static_cast<uint32_t>(c.find(10)));  // 11 is now the oldest
  uint32_t evicted = 0;
  bool did = false;
  // The evicted key and a flag saying an eviction happened come back through the pointers. Key 13
  // takes slot 1, which key 11 held.
  EXPECT_EQ(c.insert(13, &evicted, &did), 1);
  EXPECT_TRUE(did);
  EXPECT_EQ(evicted, 11u);
  EXPECT_EQ(c.find(11), -1);
  EXPECT_EQ(c.find(13), 1);
  EXPECT_EQ(c.find(10), 2);
}

TEST(KeyCache, RemovedSlotIsReusedFirst) {
  VXKeyCache<uint32_t, uint32_t, IntKeyOps> c;
  ASSERT_EQ(c.initialize(5, 4), VX_OK);
  for (uint32_t k = 0; k < 4; ++k) c.insert(k, nullptr, nullptr);
  const int32_t s = c.find(2);
  // remove returns the slot it freed, and -1 once the key is gone.
  EXPECT_EQ(c.remove(2), s);
  EXPECT_EQ(c.remove(2), -1);
  bool did = true;
  // The freed slot is reused before any eviction, and insert clears the flag.
  EXPECT_EQ(c.insert(9, nullptr, &did), s);
  EXPECT_FALSE(did);
}

TEST(KeyCache, KeysCollidingInOneBucketAreAllFound) {
  VXKeyCache<uint32_t, uint32_t, IntKeyOps> c;
  ASSERT_EQ(c.initialize(1, 16), VX_OK);
  // Multiples of 7 all land in the single bucket. Removing 21 (k=3) must leave the other fifteen
  // reachable.
  for (uint32_t k = 0; k < 16; ++k) c.insert(k * 7, nullptr, nullptr);
  for (uint32_t k = 0; k < 16; ++k) EXPECT_GE(c.find(k * 7), 0) << k;
  c.remove(21);
  EXPECT_EQ(c.find(21), -1);
  for (uint32_t k = 0; k < 16; ++k)
    if (k != 3) {
      EXPECT_GE(c.find(k * 7), 0) << k;
    }
}

TEST(KeyCache, InvalidKeyIsNeverFound) {
  VXKeyCache<uint32_t, uint32_t, IntKeyOps> c;
  ASSERT_EQ(c.initialize(3, 2), VX_OK);
  c.insert(0xFFFFFFFFu, nullptr, nullptr);
  EXPECT_EQ(c.find(0xFFFFFFFFu), -1);
}

TEST(KeyRefCache, PinnedSlotsAreNotEvictedUntilTheLastRelink) {
  VXKeyRefCache<uint32_t, uint32_t, uint8_t, IntKeyOps> c;
  ASSERT_EQ(c.initialize(3, 2), VX_OK);
  const uint32_t a = static_cast<uint32_t>(c.insert(1, nullptr, nullptr));
  const uint32_t b = static_cast<uint32_t>(c.insert(2, nullptr, nullptr));
  // Two unlinks give slot a a count of two.
  EXPECT_TRUE(c.unlink(a));
  EXPECT_TRUE(c.unlink(a));
  uint32_t ev = 0;
  bool did = false;
  // With a pinned, b holding key 2 is the only slot that can be evicted.
  EXPECT_EQ(c.insert(3, &ev, &did), static_cast<int32_t>(b));
  EXPECT_EQ(ev, 2u);
  EXPECT_TRUE(c.unlink(b));
  EXPECT_EQ(c.insert(4, nullptr, nullptr), -1);  // everything pinned
  EXPECT_TRUE(c.relink(a));
  EXPECT_EQ(c.insert(4, nullptr, nullptr), -1);  // still counted once
  EXPECT_TRUE(c.relink(a));
  // A third relink finds the count already at zero and fails. a can then be evicted again, while b
  // stays pinned.
  EXPECT_FALSE(c.relink(a));
  EXPECT_EQ(c.insert(4, &ev, &did), static_cast<int32_t>(a));
  EXPECT_EQ(ev, 1u);
}

TEST(KeyRefCache, CountStopsAt255) {
  VXKeyRefCache<uint32_t, uint32_t, uint8_t, IntKeyOps> c;
  ASSERT_EQ(c.initialize(3, 1), VX_OK);
  const uint32_t s = static_cast<uint32_t>(c.insert(1, nullptr, nullptr));
  // The count is a uint8_t: 255 unlinks succeed, and the next is refused rather than wrapping
  // round.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(c.unlink(s)) << i;
  EXPECT_FALSE(c.unlink(s));
}

TEST(DataCache, EvictionDestroysTheValueButNotMarkers) {
  g_destroyed = 0;
  {
    Cache c;
    ASSERT_EQ(c.initialize(7, 2, true), VX_OK);
    EXPECT_TRUE(c.put(1, new int(1)));
    EXPECT_TRUE(c.put(2, kMarker));
    // An absent key looks up as nullptr, the empty value.
    EXPECT_EQ(c.lookup(3), nullptr);
    EXPECT_EQ(*c.lookup(1), 1);         // 2 is now the oldest
    EXPECT_TRUE(c.put(3, new int(3)));  // evicts the marker
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(c.lookup(2), nullptr);
    EXPECT_TRUE(c.put(4, new int(4)));  // evicts 1
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_TRUE(c.put(4, new int(5)));  // replaces the old value
    EXPECT_EQ(g_destroyed, 2);
    // erase destroys key 3's value, and a second erase finds nothing to remove.
    EXPECT_TRUE(c.erase(3));
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_FALSE(c.erase(3));
  }
  EXPECT_EQ(g_destroyed, 4);  // the destructor frees what is left
}

TEST(DataCache, FiftyThousandAndOneInsertsEvictTheFirstUnlessLookedUp) {
  for (bool lookFirst : {false, true}) {
    Cache c;
    // Exactly 50000 slots, so the next put must evict. Looking up key 0 just before moves it off
    // the oldest end, so key 1 goes instead.
    ASSERT_EQ(c.initialize(9973, 50000, true), VX_OK);
    for (uint32_t k = 0; k < 50000; ++k) ASSERT_TRUE(c.put(k, kMarker));
    if (lookFirst) {
      EXPECT_EQ(c.lookup(0), kMarker);
    }
    ASSERT_TRUE(c.put(50000, kMarker));
    EXPECT_EQ(c.lookup(0) == kMarker, lookFirst);
    EXPECT_EQ(c.lookup(1) == kMarker, !lookFirst);
  }
}

TEST(KeyCache, IteratorVisitsEveryCachedKeyOncePinnedIncluded) {
  using RefCache = VXKeyRefCache<uint32_t, uint32_t, uint8_t, IntKeyOps>;
  RefCache c;
  {
    VXKeyCacheIterator<RefCache> none(c);  // not initialized yet: nothing to walk
    EXPECT_TRUE(none.isDone());
  }
  ASSERT_EQ(c.initialize(3, 8), VX_OK);
  for (uint32_t k = 1; k <= 8; ++k) ASSERT_NE(c.insert(k * 5, nullptr, nullptr), RefCache::kNone);
  ASSERT_TRUE(c.unlink(static_cast<uint32_t>(c.find(10))));  // pinned: out of the LRU list, still cached
  ASSERT_NE(c.remove(20), RefCache::kNone);
  std::set<uint32_t> seen;
  VXKeyCacheIterator<RefCache> it(c);
  for (; !it.isDone(); it.next()) {
    // Each visited slot must be the one find() reports for its key.
    EXPECT_EQ(static_cast<int32_t>(it.slot()), c.find(it.key()));
    EXPECT_TRUE(seen.insert(it.key()).second);
  }
  // Eight keys minus the removed 20 leaves seven, and pinned 10 still counts.
  EXPECT_EQ(seen, (std::set<uint32_t>{5, 10, 15, 25, 30, 35, 40}));
  it.next();  // stepping past the end stays at the end
  EXPECT_TRUE(it.isDone());
  it.reset();
  EXPECT_FALSE(it.isDone());
}

TEST(DataCache, IteratorVisitsEverySlotInUseOnce) {
  Cache c;
  ASSERT_EQ(c.initialize(3, 10, false), VX_OK);
  for (uint32_t k = 0; k < 10; ++k) c.put(k * 3, kMarker);
  // Erasing 9 (k=3) leaves nine entries, each holding the marker.
  c.erase(9);
  std::set<uint32_t> seen;
  for (VXDataCacheIterator<Cache> it(c); !it.isDone(); it.next()) {
    EXPECT_TRUE(seen.insert(it.key()).second);
    EXPECT_EQ(it.value(), kMarker);
  }
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.count(9), 0u);
}

}  // namespace
}  // namespace Vantrel
