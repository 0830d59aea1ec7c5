#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Vantrel {

// Decoded subblocks (coefficients after the colour transform) kept across
// the reads of one decoder tool, bounded in bytes, least recently used out
// first. Tiles of a view share the subblocks along their borders (the
// synthesis reaches a few coefficients past every tile edge), so a viewer
// reading tile after tile would otherwise decode those subblocks again and
// again. The tool empties it when the decoded bands or the store change.
class RZ3SubblockCache {
 public:
  using Block = std::shared_ptr<const std::vector<int32_t>>;

  explicit RZ3SubblockCache(size_t maxBytes) : m_maxBytes(maxBytes) {}

  // The block of (subband, index), or null.
  Block find(unsigned subband, int32_t index);
  void insert(unsigned subband, int32_t index, Block block);
  void clear();
  // Identifies what the cached blocks hold (the decoded band set); a
  // different key empties the cache.
  void setKey(const std::vector<uint16_t>& key);

  size_t bytes() const { return m_bytes; }
  uint64_t hits() const { return m_hits; }

  // Per tool: enough for the subblocks of a 1024 x 1024 view of an RGB image;
  // a mosaic holds one tool per image, so this stays modest.
  static constexpr size_t kDefaultBytes = size_t(32) << 20;

 private:
  using Key = uint64_t;
  static Key makeKey(unsigned subband, int32_t index) { return (Key(subband) << 32) | uint32_t(index); }
  struct Entry {
    Block block;
    std::list<Key>::iterator lru;
  };

  std::mutex m_mutex;
  size_t m_maxBytes;
  size_t m_bytes = 0;
  uint64_t m_hits = 0;
  std::unordered_map<Key, Entry> m_map;
  std::list<Key> m_lru;  // front: most recent
  std::vector<uint16_t> m_key;
};

}  // namespace Vantrel
