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

  // Blocks used by the owner between these two are pinned: the shared
  // budget takes unpinned blocks of any owner, and the owner's own limit
  // its unpinned blocks, never a block of a read that is still going on.
  void beginRead(uint64_t owner) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_owners.find(owner);
    if (it == m_owners.end()) return;
    unpinLocked(it->second);
    it->second.reading = true;
  }

  void endRead(uint64_t owner) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_owners.find(owner);
    if (it == m_owners.end()) return;
    unpinLocked(it->second);
    it->second.reading = false;
    trimLocked(it->second);
  }

  Block find(uint64_t owner, uint64_t block) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_entries.find(Key{owner, block});
    if (it == m_entries.end()) return nullptr;
    Owner& o = m_owners[owner];
    Entry& e = it->second;
    if (e.pinned) {
      o.pinned.splice(o.pinned.begin(), o.pinned, e.own);
    } else if (o.reading) {
      m_lru.erase(e.shared);
      o.lru.erase(e.own);
      pinLocked(o, it->first, e);
    } else {
      m_lru.splice(m_lru.begin(), m_lru, e.shared);
      o.lru.splice(o.lru.begin(), o.lru, e.own);
    }
    return e.block;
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
    if (o.reading) {
      // What is pinned stays within both limits, so that evicting every
      // unpinned block always brings the store back within them: a read
      // that needs more than that keeps what it used first.
      if (o.pinnedBytes + size > o.maxBytes) return;
      if (m_pinnedBytes + size > m_budget) {
        // A read can be given up without its end (a stage above stops it
        // right after it began), and a tool may then sit idle: the other
        // owners' pins go before this read is refused, so that such reads
        // never keep the store from caching.
        for (auto& entry : m_owners)
          if (&entry.second != &o) unpinLocked(entry.second);
        if (m_pinnedBytes + size > m_budget) return;
      }
      Entry& e = m_entries.emplace(k, Entry{std::move(data), size, {}, {}, false}).first->second;
      pinLocked(o, k, e);
    } else {
      m_lru.push_front(k);
      o.lru.push_front(k);
      m_entries.emplace(k, Entry{std::move(data), size, m_lru.begin(), o.lru.begin(), false});
    }
    o.bytes += size;
    m_bytes += size;
    trimLocked(o);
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
    // A budget cut below what running reads hold takes their blocks too.
    for (auto& [id, o] : m_owners)
      while (m_bytes > m_budget && !o.pinned.empty()) evictLocked(o.pinned.back());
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
    std::list<Key>::iterator shared;  // on m_lru; unused while pinned
    std::list<Key>::iterator own;     // on the owner's lru, or its pinned list
    bool pinned;
  };
  struct Owner {
    std::list<Key> lru;     // unpinned, front: most recent
    std::list<Key> pinned;  // used by the read going on, front: most recent
    size_t bytes = 0;       // both lists
    size_t pinnedBytes = 0;
    size_t maxBytes = 0;
    bool reading = false;
  };

  void pinLocked(Owner& o, const Key& k, Entry& e) {
    o.pinned.push_front(k);
    e.own = o.pinned.begin();
    e.pinned = true;
    o.pinnedBytes += e.size;
    m_pinnedBytes += e.size;
  }

  // The read's blocks become the most recent of the owner and of the store,
  // in the order the read last used them.
  void unpinLocked(Owner& o) {
    while (!o.pinned.empty()) {
      const Key k = o.pinned.back();
      Entry& e = m_entries.find(k)->second;
      o.pinned.pop_back();
      o.lru.push_front(k);
      m_lru.push_front(k);
      e.own = o.lru.begin();
      e.shared = m_lru.begin();
      e.pinned = false;
      o.pinnedBytes -= e.size;
      m_pinnedBytes -= e.size;
    }
  }

  void trimLocked(Owner& o) {
    while (o.bytes > o.maxBytes && !o.lru.empty()) evictLocked(o.lru.back());
    while (m_bytes > m_budget && !m_lru.empty()) evictLocked(m_lru.back());
  }

  void evictLocked(const Key k) {
    auto it = m_entries.find(k);
    Owner& o = m_owners[k.owner];
    Entry& e = it->second;
    o.bytes -= e.size;
    m_bytes -= e.size;
    if (e.pinned) {
      o.pinned.erase(e.own);
      o.pinnedBytes -= e.size;
      m_pinnedBytes -= e.size;
    } else {
      o.lru.erase(e.own);
      m_lru.erase(e.shared);
    }
    m_entries.erase(it);
  }

  void clearLocked(uint64_t owner) {
    auto it = m_owners.find(owner);
    if (it == m_owners.end()) return;
    while (!it->second.lru.empty()) evictLocked(it->second.lru.back());
    while (!it->second.pinned.empty()) evictLocked(it->second.pinned.back());
  }

  std::mutex m_mutex;
  std::unordered_map<Key, Entry, KeyHash> m_entries;
  std::unordered_map<uint64_t, Owner> m_owners;
  std::list<Key> m_lru;  // unpinned blocks of every owner, front: most recent
  size_t m_bytes = 0;
  size_t m_pinnedBytes = 0;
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

void RZ3SubblockCache::beginRead() { SharedStore::instance().beginRead(m_owner); }

void RZ3SubblockCache::endRead() { SharedStore::instance().endRead(m_owner); }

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
