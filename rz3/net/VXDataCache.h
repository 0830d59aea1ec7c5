#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/net/VXKeyCache.h"

namespace Vantrel {

// Key cache with one value per slot. DataOps provides static void
// destroy(Data), which must ignore the owner's marker values, and static Data
// empty() (the default value every slot starts with).
template <typename Key, typename Index, typename Data, typename RefCount, typename KeyOps, typename DataOps>
class VXDataCache {
 public:
  using KeyCache = VXKeyCache<Key, Index, KeyOps>;
  using RefKeyCache = VXKeyRefCache<Key, Index, RefCount, KeyOps>;
  static constexpr int32_t kNone = -1;

  VXDataCache() = default;
  VXDataCache(const VXDataCache&) = delete;
  VXDataCache& operator=(const VXDataCache&) = delete;
  virtual ~VXDataCache() { clear(); }

  VXStatus initialize(uint32_t bucketCount, uint32_t capacity, bool referenceCounted) {
    clear();
    m_initialized = false;
    try {
      if (referenceCounted) {
        m_keys = std::make_unique<RefKeyCache>();
      } else {
        m_keys = std::make_unique<KeyCache>();
      }
      m_values.assign(capacity, DataOps::empty());
    } catch (const std::bad_alloc&) {
      m_keys.reset();
      m_values.clear();
      return VX_ERR_NO_MEMORY;
    }
    VXStatus st = m_keys->initialize(bucketCount, capacity);
    if (st != VX_OK) return st;
    m_initialized = true;
    return VX_OK;
  }

  bool isInitialized() const { return m_initialized; }
  KeyCache& keys() { return *m_keys; }
  const KeyCache& keys() const { return *m_keys; }
  uint32_t capacity() const { return m_keys ? m_keys->capacity() : 0; }

  // Lookup refreshes the slot's LRU position; a miss gives the default value.
  Data lookup(const Key& key) {
    if (!m_initialized) return DataOps::empty();
    const int32_t slot = m_keys->find(key);
    if (slot == kNone) return DataOps::empty();
    m_keys->touch(static_cast<Index>(slot));
    return m_values[static_cast<Index>(slot)];
  }

  // Stores the value under key. The value the slot held before (an evicted
  // component's, or the key's old value) is destroyed, or handed to the
  // caller through displaced when given. False when no slot can be had; the
  // caller keeps the value then.
  bool put(const Key& key, Data value, Data* displaced = nullptr) {
    if (!m_initialized) return false;
    int32_t slot = m_keys->find(key);
    if (slot == kNone) {
      slot = m_keys->insert(key, nullptr, nullptr);
      if (slot == kNone) return false;
    } else {
      m_keys->touch(static_cast<Index>(slot));
    }
    Data& cell = m_values[static_cast<Index>(slot)];
    if (displaced != nullptr) {
      *displaced = (cell != value) ? cell : DataOps::empty();
    } else if (cell != value) {
      DataOps::destroy(cell);
    }
    cell = value;
    return true;
  }

  // Replaces the value of a key already cached without touching its position.
  bool replace(const Key& key, Data value) {
    if (!m_initialized) return false;
    const int32_t slot = m_keys->find(key);
    if (slot == kNone) return false;
    Data& cell = m_values[static_cast<Index>(slot)];
    if (cell != value) DataOps::destroy(cell);
    cell = value;
    return true;
  }

  bool erase(const Key& key, Data* displaced = nullptr) {
    if (!m_initialized) return false;
    const int32_t slot = m_keys->remove(key);
    if (slot == kNone) return false;
    if (displaced != nullptr) {
      *displaced = m_values[static_cast<Index>(slot)];
    } else {
      DataOps::destroy(m_values[static_cast<Index>(slot)]);
    }
    m_values[static_cast<Index>(slot)] = DataOps::empty();
    return true;
  }

  Data valueAt(Index slot) const { return m_values[slot]; }

  // Destroys every value reachable through the key table.
  void clear() {
    if (!m_keys || !m_keys->isInitialized()) {
      m_values.clear();
      return;
    }
    VXHashTableIterator<typename KeyCache::Table> it(m_keys->table());
    for (; !it.isDone(); it.next()) {
      DataOps::destroy(m_values[it.slot()]);
      m_values[it.slot()] = DataOps::empty();
    }
    m_values.clear();
    m_keys.reset();
    m_initialized = false;
  }

 private:
  std::unique_ptr<KeyCache> m_keys;
  std::vector<Data> m_values;
  bool m_initialized = false;
};

// Walks every cached (slot, key, value).
template <typename Cache>
class VXDataCacheIterator {
 public:
  explicit VXDataCacheIterator(const Cache& cache) : m_cache(cache), m_it(cache.keys().table()) {}
  void reset() { m_it.reset(); }
  bool isDone() const { return m_it.isDone(); }
  void next() { m_it.next(); }
  uint32_t slot() const { return m_it.slot(); }
  auto key() const { return m_cache.keys().keyAt(m_it.slot()); }
  auto value() const { return m_cache.valueAt(m_it.slot()); }

 private:
  const Cache& m_cache;
  VXHashTableIterator<typename Cache::KeyCache::Table> m_it;
};

}  // namespace Vantrel
