#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantrel {

// Address of a cached record. Subband and group indices are 32-bit, so
// that group 65536 is not group 0; block -1 names the group's own record.
struct RZ2BlockKey {
  uint32_t subband = 0;
  uint32_t group = 0;
  int32_t block = -1;
  bool operator==(const RZ2BlockKey&) const = default;
};

class RZ2CacheRecord {
 public:
  virtual ~RZ2CacheRecord() = default;
  // Bytes the record holds beyond its object, counted in the cache's tally.
  virtual uint64_t byteSize() const = 0;
};

// The band headers of one group, or "missing" (the server has no data).
class RZ2GroupRecord : public RZ2CacheRecord {
 public:
  struct Band {
    std::unique_ptr<uint8_t[]> counts;  // 16 bytes; none: missing band
    std::unique_ptr<uint8_t[]> symbols;
    uint32_t symbolCount = 0;
    float step = 0.0f;
    void clear() {
      counts.reset();
      symbols.reset();
      symbolCount = 0;
      step = 0.0f;
    }
  };
  static constexpr uint32_t kCountBytes = 16;

  // A missing group when missing, else bandCount cleared entries.
  RZ2GroupRecord(uint32_t bandCount, bool missing) : m_missing(missing), m_bands(missing ? 0 : bandCount) {}
  bool isMissing() const { return m_missing; }
  uint32_t numBands() const { return uint32_t(m_bands.size()); }
  Band& band(uint32_t i) { return m_bands[i]; }
  const Band& band(uint32_t i) const { return m_bands[i]; }
  uint64_t byteSize() const override;

 private:
  bool m_missing;
  std::vector<Band> m_bands;
};

// One block: per band its coded bytes and the two bytes after them (none
// when the band sent nothing).
class RZ2BlockRecord : public RZ2CacheRecord {
 public:
  struct Band {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
  };
  explicit RZ2BlockRecord(uint32_t bandCount) : m_bands(bandCount) {}
  uint32_t numBands() const { return uint32_t(m_bands.size()); }
  Band& band(uint32_t i) { return m_bands[i]; }
  const Band& band(uint32_t i) const { return m_bands[i]; }
  void setBand(uint32_t i, std::unique_ptr<uint8_t[]> bytes, uint32_t length) {
    m_bands[i].bytes = std::move(bytes);
    m_bands[i].length = m_bands[i].bytes ? length : 0;
  }
  uint64_t byteSize() const override;

 private:
  std::vector<Band> m_bands;
};

// The streamed reader's client cache of group headers and blocks: open
// addressing with quadratic probing over a prime bucket count above twice
// the capacity, least-recently-used eviction, and a byte tally of the
// table's bookkeeping and the records' bytes. No lock of its own: its
// users hold the streamed database's lock.
class RZ2BlockCache {
 public:
  static constexpr int64_t kMaxCapacity = 49995;  // nextPrimeAbove finds no prime beyond
  static constexpr uint64_t kHeaderBytes = 32;
  static constexpr uint64_t kBucketBytes = 4;
  static constexpr uint64_t kNodeBytes = 20;
  static constexpr uint64_t kMinLimitBucketBytes = 24;

  // Throws VXUtilException: 3 for a capacity below 0 or above kMaxCapacity,
  // 8 when the bucket array cannot be made.
  RZ2BlockCache(int64_t capacity, uint32_t byteLimit);
  ~RZ2BlockCache();
  RZ2BlockCache(const RZ2BlockCache&) = delete;
  RZ2BlockCache& operator=(const RZ2BlockCache&) = delete;

  // The key's record (moved to the head of the list), or null.
  RZ2CacheRecord* find(const RZ2BlockKey& key);
  // Stores the record as the most recent entry, replacing a record stored
  // under the same key; false (record dropped) when no room can be made.
  bool insert(const RZ2BlockKey& key, std::unique_ptr<RZ2CacheRecord> record);
  void reset();

  static uint64_t hash(const RZ2BlockKey& key);

  int64_t capacity() const { return m_capacity; }
  int64_t entryCount() const { return m_count; }
  uint32_t bucketCount() const { return uint32_t(m_buckets.size()); }
  uint64_t tally() const { return m_tally; }
  uint64_t byteLimit() const { return m_limit; }
  // The bucket of the key's live entry, -1 when absent (tests).
  int64_t bucketOf(const RZ2BlockKey& key) const;
  // Keys from the most to the least recently used.
  std::vector<RZ2BlockKey> lruKeys() const;

 private:
  struct Node {
    int32_t prev = -1, next = -1;
    RZ2BlockKey key;
    std::unique_ptr<RZ2CacheRecord> record;  // null: dead
  };
  uint64_t startTally() const { return kHeaderBytes + kBucketBytes * m_buckets.size(); }
  uint32_t probe(uint64_t h, int64_t i) const {
    return uint32_t((h + uint64_t(i) * uint64_t(i)) % m_buckets.size());
  }
  void unlink(int32_t b);
  void linkHead(int32_t b);
  void evictTail();
  void dropRecord(Node& n);

  int64_t m_capacity;
  int64_t m_count = 0;
  uint64_t m_tally = 0;
  uint64_t m_limit = 0;
  std::vector<std::unique_ptr<Node>> m_buckets;
  int32_t m_head = -1, m_tail = -1;
};

}  // namespace Vantrel
