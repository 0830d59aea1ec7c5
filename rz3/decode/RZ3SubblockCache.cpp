#include "rz3/decode/RZ3SubblockCache.h"

#include <list>
#include <mutex>
#include <unordered_map>

namespace Vantrel {

namespace {

// One store for every cache of the process: each block is on the shared
// least-recently-used list and on its owner's, so that the shared budget
// and each owner's limit can both evict from the cold end.
class SharedStore {
 public:
  using Block = RZ3SubblockCache::Block;

  // Never destroyed, so that a tool that outlives static destruction can
  // still let go of its blocks.
  static SharedStore& instance() {
    static SharedStore* store = new SharedStore;
    return *store;
  }

  uint64_t newOwner(size_t maxBytes) {
    std::lock_guard<std::mutex> g(m_mutex);
    const uint64_t id = ++m_lastOwner;
    m_owners[id].maxBytes = maxBytes;
    return id;
  }

  void dropOwner(uint64_t owner) {
    std::lock_guard<std::mutex> g(m_mutex);
    clearLocked(owner);
    m_owners.erase(owner);
  }

  Block find(uint64_t owner, uint64_t block) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_entries.find(Key{owner, block});
    if (it == m_entries.end()) return nullptr;
    Owner& o = m_owners[owner];
    m_lru.splice(m_lru.begin(), m_lru, it->second.shared);
    o.lru.splice(o.lru.begin(), o.lru, it->second.own);
    return it->second.block;
  }

  void insert(uint64_t owner, uint64_t block, Block data) {
    const size_t size = data->size() * sizeof(int32_t);
    std::lock_guard<std::mutex> g(m_mutex);
    auto ownerIt = m_owners.find(owner);
    if (ownerIt == m_owners.end()) return;
    Owner& o = ownerIt->second;
    if (size > o.maxBytes || size > m_budget) return;
    const Key k{owner, block};
    if (m_entries.count(k)) return;
    m_lru.push_front(k);
    o.lru.push_front(k);
    m_entries.emplace(k, Entry{std::move(data), size, m_lru.begin(), o.lru.begin()});
    o.bytes += size;
    m_bytes += size;
    while (o.bytes > o.maxBytes && !o.lru.empty()) evictLocked(o.lru.back());
    while (m_bytes > m_budget && !m_lru.empty()) evictLocked(m_lru.back());
  }

  void clear(uint64_t owner) {
    std::lock_guard<std::mutex> g(m_mutex);
    clearLocked(owner);
  }

  size_t ownerBytes(uint64_t owner) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_owners.find(owner);
    return it == m_owners.end() ? 0 : it->second.bytes;
  }

  void setBudget(size_t bytes) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_budget = bytes;
    while (m_bytes > m_budget && !m_lru.empty()) evictLocked(m_lru.back());
  }

  size_t budget() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_budget;
  }

  size_t bytes() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
  }

 private:
  struct Key {
    uint64_t owner;
    uint64_t block;
    bool operator==(const Key& o) const { return owner == o.owner && block == o.block; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(k.owner * 0x9E3779B97F4A7C15ull ^ k.block);
    }
  };
  struct Entry {
    Block block;
    size_t size;
    std::list<Key>::iterator shared;
    std::list<Key>::iterator own;
  };
  struct Owner {
    std::list<Key> lru;  // front: most recent
    size_t bytes = 0;
    size_t maxBytes = 0;
  };

  void evictLocked(const Key k) {
    auto it = m_entries.find(k);
    Owner& o = m_owners[k.owner];
    o.bytes -= it->second.size;
    m_bytes -= it->second.size;
    o.lru.erase(it->second.own);
    m_lru.erase(it->second.shared);
    m_entries.erase(it);
  }

  void clearLocked(uint64_t owner) {
    auto it = m_owners.find(owner);
    if (it == m_owners.end()) return;
    while (!it->second.lru.empty()) evictLocked(it->second.lru.back());
  }

  std::mutex m_mutex;
  std::unordered_map<Key, Entry, KeyHash> m_entries;
  std::unordered_map<uint64_t, Owner> m_owners;
  std::list<Key> m_lru;  // front: most recent, of every owner
  size_t m_bytes = 0;
  size_t m_budget = RZ3SubblockCache::kDefaultProcessBudget;
  uint64_t m_lastOwner = 0;
};

uint64_t blockKey(unsigned subband, int32_t index) { return (uint64_t(subband) << 32) | uint32_t(index); }

}  // namespace

RZ3SubblockCache::RZ3SubblockCache(size_t maxBytes) : m_owner(SharedStore::instance().newOwner(maxBytes)) {}

RZ3SubblockCache::~RZ3SubblockCache() { SharedStore::instance().dropOwner(m_owner); }

RZ3SubblockCache::Block RZ3SubblockCache::find(unsigned subband, int32_t index) {
  Block b = SharedStore::instance().find(m_owner, blockKey(subband, index));
  if (b) m_hits.fetch_add(1, std::memory_order_relaxed);
  return b;
}

void RZ3SubblockCache::insert(unsigned subband, int32_t index, Block block) {
  if (!block) return;
  SharedStore::instance().insert(m_owner, blockKey(subband, index), std::move(block));
}

void RZ3SubblockCache::clear() { SharedStore::instance().clear(m_owner); }

void RZ3SubblockCache::setKey(const std::vector<uint16_t>& key) {
  if (key == m_key) return;
  clear();
  m_key = key;
}

size_t RZ3SubblockCache::bytes() const { return SharedStore::instance().ownerBytes(m_owner); }

void RZ3SubblockCache::setProcessBudget(size_t bytes) { SharedStore::instance().setBudget(bytes); }
size_t RZ3SubblockCache::processBudget() { return SharedStore::instance().budget(); }
size_t RZ3SubblockCache::processBytes() { return SharedStore::instance().bytes(); }

}  // namespace Vantrel
