/*
 * Keeps RZ2 block and group records in a fixed-capacity open-addressing hash table with a prime
 * bucket count. Live entries are threaded into a doubly linked recency list by bucket index, with
 * m_head newest and m_tail oldest. find and insert move an entry to the head, and insert evicts
 * from the tail when the count reaches capacity or the byte tally exceeds the limit. A dropped
 * record leaves its node in place as a dead slot, so probe sequences through it stay unbroken;
 * only reset frees nodes.
 */
#include "rz2/RZ2BlockCache.h"

#include <algorithm>
#include <new>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"

namespace Vantrel {

uint64_t RZ2GroupRecord::byteSize() const {
  uint64_t n = 0;
  // A band that carries counts costs kCountBytes on top of its symbols.
  for (const Band& b : m_bands) n += (b.counts ? kCountBytes : 0) + b.symbolCount;
  return n;
}

uint64_t RZ2BlockRecord::byteSize() const {
  uint64_t n = 0;
  for (const Band& b : m_bands) n += b.length;
  return n;
}

RZ2BlockCache::RZ2BlockCache(int64_t capacity, uint32_t byteLimit) : m_capacity(capacity) {
  if (capacity < 0 || capacity > kMaxCapacity) throw VXUtilException(VX_ERR_BAD_PARAM);
  // Twice as many buckets as entries keeps probe runs short; for example, capacity 100 asks for a
  // prime above 200.
  const unsigned buckets = nextPrimeAbove(unsigned(2 * capacity));
  if (buckets == 0) throw VXUtilException(VX_ERR_BAD_PARAM);
  try {
    m_buckets.resize(buckets);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  m_tally = startTally();
  // The limit is raised to at least a floor that grows with the bucket count.
  m_limit = std::max<uint64_t>(byteLimit, kHeaderBytes + kMinLimitBucketBytes * buckets);
}

RZ2BlockCache::~RZ2BlockCache() { reset(); }

uint64_t RZ2BlockCache::hash(const RZ2BlockKey& key) {
  // djb2 over the block, group and subband indices, each from its least
  // significant byte up.
  uint64_t h = 5381;
  const uint32_t parts[3] = {uint32_t(key.block), key.group, key.subband};
  for (uint32_t v : parts)
    for (int i = 0; i < 4; ++i) h = h * 33 + ((v >> (8 * i)) & 0xFF);
  return h;
}

// Only the list links change; the node and its record stay in bucket b, and head or tail move when
// b was at an end.
void RZ2BlockCache::unlink(int32_t b) {
  Node& n = *m_buckets[size_t(b)];
  if (n.prev >= 0)
    m_buckets[size_t(n.prev)]->next = n.next;
  else
    m_head = n.next;
  if (n.next >= 0)
    m_buckets[size_t(n.next)]->prev = n.prev;
  else
    m_tail = n.prev;
  n.prev = n.next = -1;
}

// b must already be unlinked; on an empty list, b becomes both head and tail.
void RZ2BlockCache::linkHead(int32_t b) {
  Node& n = *m_buckets[size_t(b)];
  n.prev = -1;
  n.next = m_head;
  if (m_head >= 0) m_buckets[size_t(m_head)]->prev = b;
  m_head = b;
  if (m_tail < 0) m_tail = b;
}

void RZ2BlockCache::dropRecord(Node& n) {
  if (!n.record) return;
  // The subtraction is clamped so the unsigned tally cannot wrap below zero, and the node stays as
  // a dead slot for later probes to pass.
  m_tally -= std::min(m_tally, n.record->byteSize());
  n.record.reset();
  --m_count;
}

void RZ2BlockCache::evictTail() {
  const int32_t b = m_tail;
  if (b < 0) return;
  // The oldest entry leaves, and its predecessor becomes the new tail.
  unlink(b);
  dropRecord(*m_buckets[size_t(b)]);
}

// Recency is left untouched here: an empty bucket ends the walk, dead or foreign buckets are
// passed over, and at most m_capacity probes are made.
int64_t RZ2BlockCache::bucketOf(const RZ2BlockKey& key) const {
  if (m_buckets.empty()) return -1;
  const uint64_t h = hash(key);
  for (int64_t i = 0; i < m_capacity; ++i) {
    const uint32_t b = probe(h, i);
    const Node* n = m_buckets[b].get();
    if (n == nullptr) return -1;
    if (n->key == key && n->record) return b;
  }
  return -1;
}

RZ2CacheRecord* RZ2BlockCache::find(const RZ2BlockKey& key) {
  if (m_buckets.empty()) return nullptr;
  const uint64_t h = hash(key);
  for (int64_t i = 0; i < m_capacity; ++i) {
    const uint32_t b = probe(h, i);
    Node* n = m_buckets[b].get();
    if (n == nullptr) return nullptr;
    if (n->key == key) {
      // A dead node of the key does not end the walk: a later insert of the
      // same key may sit further along the sequence.
      if (!n->record) continue;
      // A hit becomes the newest entry, so it is the last to be evicted.
      unlink(int32_t(b));
      linkHead(int32_t(b));
      return n->record.get();
    }
  }
  return nullptr;
}

bool RZ2BlockCache::insert(const RZ2BlockKey& key, std::unique_ptr<RZ2CacheRecord> record) {
  if (!record || m_buckets.empty()) return false;
  const uint64_t h = hash(key);
  const uint64_t bytes = record->byteSize();
  // A key already stored gets the new record in place.
  if (const int64_t b = bucketOf(key); b >= 0) {
    Node& n = *m_buckets[size_t(b)];
    // The old record's bytes leave the tally before the new ones enter; the node's cost stays
    // counted.
    m_tally -= std::min(m_tally, n.record->byteSize());
    n.record = std::move(record);
    m_tally += bytes;
    unlink(int32_t(b));
    linkHead(int32_t(b));
  } else {
    while (m_count + 1 > m_capacity && m_tail >= 0) evictTail();
    if (m_count + 1 > m_capacity) return false;
    int64_t found = -1;
    // The entry takes the first empty or dead bucket on the key's probe sequence.
    for (int64_t i = 0; i < m_capacity && found < 0; ++i) {
      const uint32_t b = probe(h, i);
      if (!m_buckets[b] || !m_buckets[b]->record) found = b;
    }
    if (found < 0) return false;
    std::unique_ptr<Node>& slot = m_buckets[size_t(found)];
    if (!slot) {
      slot.reset(new (std::nothrow) Node());
      if (!slot) throw VXUtilException(VX_ERR_NO_MEMORY);
      // A node's cost is counted once, when the bucket first gets it, and stays in the tally until
      // reset.
      m_tally += kNodeBytes;
    }
    slot->key = key;
    slot->record = std::move(record);
    m_tally += bytes;
    linkHead(int32_t(found));
    ++m_count;
  }
  // The entry just stored goes last: a record larger than the limit empties
  // the cache down to itself and no further.
  while (m_tally > m_limit && m_tail >= 0 && m_tail != m_head) evictTail();
  return true;
}

void RZ2BlockCache::reset() {
  // Freeing every node removes the dead slots too, so probing starts from empty buckets again.
  for (auto& slot : m_buckets) slot.reset();
  m_count = 0;
  m_head = m_tail = -1;
  m_tally = startTally();
}

std::vector<RZ2BlockKey> RZ2BlockCache::lruKeys() const {
  std::vector<RZ2BlockKey> keys;
  // Keys come out newest first; for example, inserting A, then B, then finding A yields A, B.
  for (int32_t b = m_head; b >= 0; b = m_buckets[size_t(b)]->next) keys.push_back(m_buckets[size_t(b)]->key);
  return keys;
}

}  // namespace Vantrel
