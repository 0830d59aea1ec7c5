#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/net/VXDoubleLinkList.h"
#include "rz3/net/VXHashTable.h"

namespace Vantrel {

// Least-recently-used key cache over a fixed number of slots. No operation
// allocates after initialize; none of them locks (the owner does).
template <typename Key, typename Index, typename KeyOps>
class VXKeyCache {
 public:
  using Table = VXHashTable<Key, Index, KeyOps>;
  static constexpr int32_t kNone = -1;

  VXKeyCache() = default;
  virtual ~VXKeyCache() = default;
  VXKeyCache(const VXKeyCache&) = delete;
  VXKeyCache& operator=(const VXKeyCache&) = delete;

  virtual VXStatus initialize(uint32_t bucketCount, uint32_t capacity) {
    m_initialized = false;
    try {
      m_freeNext.assign(capacity, kNone);
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
    VXStatus st = m_table.initialize(bucketCount, capacity, m_freeNext.data());
    if (st != VX_OK) return st;
    st = m_lru.initialize(capacity);
    if (st != VX_OK) return st;
    // Slot capacity - 1 ends up first on the free list, slot 0 last.
    m_freeHead = kNone;
    for (uint32_t s = 0; s < capacity; ++s) {
      m_freeNext[s] = m_freeHead;
      m_freeHead = static_cast<int32_t>(s);
    }
    m_capacity = capacity;
    m_initialized = true;
    return VX_OK;
  }

  bool isInitialized() const { return m_initialized; }
  uint32_t capacity() const { return m_capacity; }
  const Table& table() const { return m_table; }
  const Key& keyAt(Index slot) const { return m_table.keyAt(slot); }
  int32_t lruTail() const { return m_lru.tail(); }
  int32_t lruHead() const { return m_lru.head(); }
  bool isListed(Index slot) const { return m_lru.isListed(slot); }

  int32_t find(const Key& key) const { return m_table.find(key); }

  void touch(Index slot) {
    if (m_lru.isListed(slot)) m_lru.moveToFront(slot);
  }

  // Returns the slot now holding key, or kNone when neither a free nor an
  // evictable slot exists. evicted receives the key that lost its slot, or
  // stays untouched (with *didEvict false).
  int32_t insert(const Key& key, Key* evicted, bool* didEvict) {
    if (didEvict != nullptr) *didEvict = false;
    if (!m_initialized) return kNone;
    int32_t slot = m_freeHead;
    if (slot != kNone) {
      m_freeHead = m_freeNext[static_cast<uint32_t>(slot)];
    } else {
      slot = m_lru.tail();
      if (slot == kNone) return kNone;
      if (evicted != nullptr) *evicted = m_table.keyAt(static_cast<uint32_t>(slot));
      if (didEvict != nullptr) *didEvict = true;
      m_table.unchain(static_cast<uint32_t>(slot));
      m_lru.remove(static_cast<uint32_t>(slot));
      onSlotFreed(static_cast<uint32_t>(slot));
    }
    m_table.insertAt(static_cast<uint32_t>(slot), key);
    m_lru.pushFront(static_cast<uint32_t>(slot));
    return slot;
  }

  int32_t remove(const Key& key) {
    const int32_t slot = m_table.find(key);
    if (slot == kNone) return kNone;
    const uint32_t s = static_cast<uint32_t>(slot);
    m_table.unchain(s);
    if (m_lru.isListed(s)) m_lru.remove(s);
    onSlotFreed(s);
    m_freeNext[s] = m_freeHead;
    m_freeHead = slot;
    return slot;
  }

  // Takes a listed slot out of the LRU order so that it cannot be evicted.
  virtual bool unlink(Index slot) {
    if (!m_lru.isListed(slot)) return false;
    m_lru.remove(slot);
    return true;
  }

  // Puts an unlisted slot back at the head.
  virtual bool relink(Index slot) {
    if (slot >= m_capacity || m_lru.isListed(slot)) return false;
    m_lru.pushFront(slot);
    return true;
  }

  // Bytes held by the bookkeeping arrays (keys, links, buckets).
  virtual uint64_t memoryEstimate() const {
    return static_cast<uint64_t>(m_capacity) * (sizeof(Key) + 3 * sizeof(int32_t)) +
           static_cast<uint64_t>(m_table.bucketCount()) * sizeof(int32_t);
  }

 protected:
  virtual void onSlotFreed(Index) {}
  bool listedInLru(Index slot) const { return m_lru.isListed(slot); }
  bool lruUnlink(Index slot) {
    if (!m_lru.isListed(slot)) return false;
    m_lru.remove(slot);
    return true;
  }
  void lruPushFront(Index slot) { m_lru.pushFront(slot); }

 private:
  std::vector<int32_t> m_freeNext;
  Table m_table;
  VXDoubleLinkList m_lru;
  int32_t m_freeHead = kNone;
  uint32_t m_capacity = 0;
  bool m_initialized = false;
};

// Key cache whose unlink/relink are counted: the first unlink pins a slot,
// the last relink makes it evictable again.
template <typename Key, typename Index, typename RefCount, typename KeyOps>
class VXKeyRefCache : public VXKeyCache<Key, Index, KeyOps> {
  using Base = VXKeyCache<Key, Index, KeyOps>;

 public:
  static constexpr RefCount kMaxCount = static_cast<RefCount>(~RefCount(0));

  VXStatus initialize(uint32_t bucketCount, uint32_t capacity) override {
    VXStatus st = Base::initialize(bucketCount, capacity);
    if (st != VX_OK) return st;
    try {
      m_counts.assign(capacity, RefCount(0));
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
    return VX_OK;
  }

  bool unlink(Index slot) override {
    if (slot >= m_counts.size() || m_counts[slot] == kMaxCount) return false;
    if (m_counts[slot] == 0 && !this->lruUnlink(slot)) return false;
    ++m_counts[slot];
    return true;
  }

  bool relink(Index slot) override {
    if (slot >= m_counts.size() || m_counts[slot] == 0) return false;
    if (--m_counts[slot] == 0) this->lruPushFront(slot);
    return true;
  }

  RefCount countOf(Index slot) const { return m_counts[slot]; }

  uint64_t memoryEstimate() const override {
    return Base::memoryEstimate() + static_cast<uint64_t>(m_counts.size()) * sizeof(RefCount);
  }

 protected:
  void onSlotFreed(Index slot) override {
    if (slot < m_counts.size()) m_counts[slot] = 0;
  }

 private:
  std::vector<RefCount> m_counts;
};

// Walks every cached (slot, key), pinned slots included: the walk follows
// the hash table, not the LRU order.
template <typename Cache>
class VXKeyCacheIterator {
 public:
  explicit VXKeyCacheIterator(const Cache& cache) : m_cache(cache), m_it(cache.table()) {}
  void reset() { m_it.reset(); }
  bool isDone() const { return m_it.isDone(); }
  void next() { m_it.next(); }
  uint32_t slot() const { return m_it.slot(); }
  auto key() const { return m_cache.keyAt(m_it.slot()); }

 private:
  const Cache& m_cache;
  VXHashTableIterator<typename Cache::Table> m_it;
};

}  // namespace Vantrel
