#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2DBInfo.h"

namespace Vantrel {

class RZ2Msg;
class VXIMetadataDatabase;

// A subband of a streamed image: a regular grid from the server's first
// message, its groups and blocks from the client cache.
class RZ2OrxletSubbandInfo : public RZ2SubbandInfo {
 public:
  RZ2OrxletSubbandInfo(RZ2DBInfo& db, int64_t index, RZ2BlockCache& cache, uint32_t blockWidth,
                       uint32_t blockHeight)
      : RZ2SubbandInfo(db, index), m_cache(cache), m_blockWidth(blockWidth), m_blockHeight(blockHeight) {}

  // A new group (the caller's) over the cached group record; none when the
  // group is not cached or is cached as missing.
  VXStatus getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) override;

  RZ2BlockCache& cache() const { return m_cache; }
  uint32_t blockWidth() const { return m_blockWidth; }
  uint32_t blockHeight() const { return m_blockHeight; }

 private:
  RZ2BlockCache& m_cache;
  uint32_t m_blockWidth, m_blockHeight;
};

// One band of a cached group: headers from the group record, blocks looked
// up in the cache. Every non-empty stored block holds its coded bytes and
// the two bytes after them.
class OrxletBand : public RZ2Band {
 public:
  OrxletBand(RZ2OrxletSubbandInfo& subband, int64_t group, int band, const RZ2GroupRecord::Band& entry,
             int64_t blockCount)
      : m_subband(subband), m_group(group), m_band(band), m_entry(entry), m_blockCount(blockCount) {}

  bool isMissing() const override { return !m_entry.counts; }
  const uint8_t* huffmanCounts() const override { return m_entry.counts.get(); }
  const uint8_t* huffmanSymbols() const override { return m_entry.symbols.get(); }
  float quantStep() const override { return m_entry.step; }
  void blockSize(int64_t& width, int64_t& height) const override {
    width = m_subband.blockWidth();
    height = m_subband.blockHeight();
  }
  int64_t blockCount() const override { return m_blockCount; }
  int64_t blockByteCount(int64_t i) const override;
  VXStatus blockData(int64_t i, const uint8_t*& bytes) override;

 private:
  const RZ2BlockRecord::Band* stored(int64_t i) const;

  RZ2OrxletSubbandInfo& m_subband;
  int64_t m_group;
  int m_band;
  const RZ2GroupRecord::Band& m_entry;
  int64_t m_blockCount;
};

// The block database of a streamed RZ2 image: geometry from the server's
// first message, data from the client cache (both borrowed). Thread-safe:
// decodes, request building, absorption and saves take its mutex.
class RZ2OrxletDBInfo : public RZ2DBInfo {
 public:
  RZ2OrxletDBInfo(RZ2BlockCache& cache, VXIMetadataDatabase& metadata);

  RZ2DBInfo* clone() override { return this; }

  // Sets the database up from the first message. 8105 for a version above
  // 1.1; 50608 for a message without image properties, a subband before
  // them, a subband index above 3L, a zero block size, a grid larger than
  // its subband, or more than kMaxGroups groups in all; the statuses of
  // setup and setGrid.
  VXStatus buildFromMessage(const RZ2Msg& message);

  // Groups of all subbands together: every cell of a grid costs memory
  // (its rectangle, span and cell entry), so a first message naming more
  // is refused before the grids are made.
  static constexpr int64_t kMaxGroups = int64_t(1) << 20;

  RZ2BlockCache& cache() const { return m_cache; }
  // Block size of subband s's level (entry 0 for s = 0, (s - 1) / 3 + 1
  // else).
  std::pair<uint32_t, uint32_t> blockSizeOf(int64_t s) const;

 private:
  RZ2BlockCache& m_cache;
  VXIMetadataDatabase& m_metadata;
  std::vector<std::pair<uint32_t, uint32_t>> m_blockSizes;
};

}  // namespace Vantrel
