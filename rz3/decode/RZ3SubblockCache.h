#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vantrel {

// Decoded subblocks (coefficients after the colour transform) kept across
// the reads of one decoder tool, least recently used out first. Tiles of a
// view share the subblocks along their borders (the synthesis reaches a few
// coefficients past every tile edge), so a viewer reading tile after tile
// would otherwise decode those subblocks again and again. The tool empties
// it when the decoded bands or the store change.
//
// Every cache of the process draws on one shared budget as well as its own
// limit: a mosaic holds one tool per image, and memory must follow what is
// viewed, not how many images are open. The blocks least recently used by
// any tool go first when the budget is reached; blocks of a read still going
// on are pinned (see beginRead).
class RZ3SubblockCache {
 public:
  using Block = std::shared_ptr<const std::vector<int32_t>>;

  explicit RZ3SubblockCache(size_t maxBytes);
  ~RZ3SubblockCache();
  RZ3SubblockCache(const RZ3SubblockCache&) = delete;
  RZ3SubblockCache& operator=(const RZ3SubblockCache&) = delete;

  // The block of (subband, index), or null.
  Block find(unsigned subband, int32_t index);
  void insert(unsigned subband, int32_t index, Block block);
  void clear();
  // Brackets a read of the owning tool: the blocks it finds or adds in
  // between are pinned, so that neither the shared budget nor this cache's
  // own limit evicts what the read may still ask for; they become ordinary
  // most-recent blocks when it ends. What is pinned never exceeds either
  // limit: past the shared budget the pins of other caches' reads are let go
  // first (a read can be given up without its end), and a block that would
  // still exceed a limit is not kept. A new read ends the last one.
  void beginRead();
  void endRead();
  // Identifies what the cached blocks hold (the decoded band set); a
  // different key empties the cache.
  void setKey(const std::vector<uint16_t>& key);

  // Bytes this cache holds.
  size_t bytes() const;
  uint64_t hits() const { return m_hits.load(std::memory_order_relaxed); }

  // Per tool: enough for the subblocks of a 1024 x 1024 view of an RGB image.
  static constexpr size_t kDefaultBytes = size_t(32) << 20;
  // All caches of the process together: the decoded subblocks of a
  // full-screen view on a 5K display (5120 x 3200 RGB, about 188 MiB of
  // coefficients with the images cut by its edges) over any number of
  // images. A budget below a view's working set makes every re-read of the
  // view decode everything again, since each read evicts what the next needs.
  static constexpr size_t kDefaultProcessBudget = size_t(192) << 20;

  // The shared budget (blocks beyond it leave at once) and what all caches
  // hold together.
  static void setProcessBudget(size_t bytes);
  static size_t processBudget();
  static size_t processBytes();

 private:
  const uint64_t m_owner;
  std::atomic<uint64_t> m_hits{0};
  std::vector<uint16_t> m_key;  // touched by the owning tool's thread only
};

}  // namespace Vantrel
