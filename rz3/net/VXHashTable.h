#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Fixed-capacity hash table with chaining over slot numbers. The chain links
// ("next") may be borrowed from the owner: the key cache lends its free-list
// array, so a slot's one link word serves the chain while the slot is in use
// and the free list while it is not.
//
// KeyOps provides: static uint64_t hash(const Key&); static bool equal(const
// Key&, const Key&); static Key invalid().
template <typename Key, typename Index, typename KeyOps>
class VXHashTable {
 public:
  static constexpr int32_t kEnd = -1;

  VXHashTable() = default;
  virtual ~VXHashTable() = default;
  VXHashTable(const VXHashTable&) = delete;
  VXHashTable& operator=(const VXHashTable&) = delete;

  // nextArray: capacity link words owned by the caller, or null to own them.
  VXStatus initialize(uint32_t bucketCount, uint32_t capacity, int32_t* nextArray) {
    m_initialized = false;
    if (bucketCount == 0) return VX_ERR_BAD_PARAM;
    try {
      m_buckets.assign(bucketCount, kEnd);
      m_keys.assign(capacity, KeyOps::invalid());
      if (nextArray == nullptr) {
        m_ownNext.assign(capacity, kEnd);
        m_next = m_ownNext.data();
      } else {
        m_ownNext.clear();
        m_next = nextArray;
      }
    } catch (const std::bad_alloc&) {
      m_buckets.clear();
      m_keys.clear();
      m_ownNext.clear();
      m_next = nullptr;
      return VX_ERR_NO_MEMORY;
    }
    m_capacity = capacity;
    m_initialized = true;
    return VX_OK;
  }

  bool isInitialized() const { return m_initialized; }
  uint32_t bucketCount() const { return static_cast<uint32_t>(m_buckets.size()); }
  uint32_t capacity() const { return m_capacity; }
  const Key& keyAt(Index slot) const { return m_keys[slot]; }
  int32_t bucketHead(uint32_t bucket) const { return m_buckets[bucket]; }
  int32_t nextInChain(Index slot) const { return m_next[slot]; }

  uint32_t bucketOf(const Key& key) const {
    return static_cast<uint32_t>(KeyOps::hash(key) % m_buckets.size());
  }

  int32_t find(const Key& key) const {
    if (!m_initialized) return kEnd;
    for (int32_t s = m_buckets[bucketOf(key)]; s != kEnd; s = m_next[s]) {
      if (KeyOps::equal(m_keys[static_cast<uint32_t>(s)], key)) return s;
    }
    return kEnd;
  }

  // Stores the key in the slot and pushes the slot on the front of its chain.
  virtual void insertAt(Index slot, const Key& key) {
    const uint32_t b = bucketOf(key);
    m_keys[slot] = key;
    m_next[slot] = m_buckets[b];
    m_buckets[b] = static_cast<int32_t>(slot);
  }

  // Takes the slot's key out of its chain; the slot's key becomes invalid.
  void unchain(Index slot) {
    const uint32_t b = bucketOf(m_keys[slot]);
    int32_t* link = &m_buckets[b];
    while (*link != kEnd) {
      if (static_cast<Index>(*link) == slot) {
        *link = m_next[slot];
        break;
      }
      link = &m_next[*link];
    }
    m_keys[slot] = KeyOps::invalid();
    m_next[slot] = kEnd;
  }

 private:
  std::vector<int32_t> m_buckets;
  std::vector<Key> m_keys;
  std::vector<int32_t> m_ownNext;
  int32_t* m_next = nullptr;
  uint32_t m_capacity = 0;
  bool m_initialized = false;
};

// Walks every slot in use: bucket 0 upward, each chain from its head.
template <typename Table>
class VXHashTableIterator {
 public:
  explicit VXHashTableIterator(const Table& table) : m_table(table) { reset(); }

  void reset() {
    m_bucket = 0;
    m_slot = Table::kEnd;
    advanceToBucket();
  }
  bool isDone() const { return m_slot == Table::kEnd; }
  uint32_t slot() const { return static_cast<uint32_t>(m_slot); }
  void next() {
    if (m_slot == Table::kEnd) return;
    m_slot = m_table.nextInChain(static_cast<uint32_t>(m_slot));
    if (m_slot == Table::kEnd) {
      ++m_bucket;
      advanceToBucket();
    }
  }

 private:
  void advanceToBucket() {
    if (!m_table.isInitialized()) return;
    while (m_bucket < m_table.bucketCount()) {
      m_slot = m_table.bucketHead(m_bucket);
      if (m_slot != Table::kEnd) return;
      ++m_bucket;
    }
    m_slot = Table::kEnd;
  }

  const Table& m_table;
  uint32_t m_bucket = 0;
  int32_t m_slot = Table::kEnd;
};

}  // namespace Vantrel
