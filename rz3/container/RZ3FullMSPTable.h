#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "rz3/container/RZ3MSPTable.h"

namespace Vantrel {

// Every stored subblock's run in memory: one pooled 24-byte entry per
// stored subblock. The per-subband slot arrays are split into pages of 1024
// slots made on first use, so memory follows what the planeset stores, not
// what its header claims.
class RZ3FullMSPTable final : public RZ3MSPTable {
 public:
  static constexpr size_t kPageSlots = 1024;

  explicit RZ3FullMSPTable(const RZ3ImageInfo& info);

  VXStatus add(const RZ3PlaneDesc& desc, const RZ3RunPosition& run) override;
  VXStatus find(const RZ3PlaneDesc& desc, RZ3PlaneReader& reader, bool& found, RZ3PlaneDesc& runStart,
                RZ3RunPosition& run) override;
  bool hasSubblock(int subband, int32_t index) const override;
  bool hasAnyInRange(int subband, int32_t first, int32_t last) const override;
  uint32_t countInRange(int subband, int32_t first, int32_t last) const override;
  size_t memoryUsed() const override;
  uint64_t entryCount() const { return m_entries.size(); }

 private:
  struct Entry {
    uint64_t headerPosition;
    uint64_t dataPosition;
    uint16_t band;
    uint8_t plane;
  };
  using Page = std::unique_ptr<uint32_t[]>;  // entry number + 1, 0 = none

  const Entry* lookup(int subband, int32_t index) const;

  std::vector<uint64_t> m_capacity;        // per subband
  std::vector<std::vector<Page>> m_pages;  // per subband, made on first use
  std::deque<Entry> m_entries;             // stable pool
  size_t m_pageCount = 0;
};

}  // namespace Vantrel
