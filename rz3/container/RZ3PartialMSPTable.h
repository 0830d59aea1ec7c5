#pragma once

#include <memory>
#include <vector>

#include "rz3/container/RZ3MSPTable.h"

namespace Vantrel {

// One entry per subblock row (the row's first run) and one bit per
// subblock; other subblocks are found by reading plane headers forward from
// the row's run (data-first planesets only).
class RZ3PartialMSPTable final : public RZ3MSPTable {
 public:
  explicit RZ3PartialMSPTable(const RZ3ImageInfo& info);

  VXStatus add(const RZ3PlaneDesc& desc, const RZ3RunPosition& run) override;
  VXStatus find(const RZ3PlaneDesc& desc, RZ3PlaneReader& reader, bool& found, RZ3PlaneDesc& runStart,
                RZ3RunPosition& run) override;
  bool hasSubblock(int subband, int32_t index) const override;
  bool hasAnyInRange(int subband, int32_t first, int32_t last) const override;
  uint32_t countInRange(int subband, int32_t first, int32_t last) const override;
  size_t memoryUsed() const override;

 private:
  struct Row {
    RZ3RunPosition run;
    int32_t col;
    uint16_t band;
    uint8_t plane;
    std::vector<uint8_t> bits;
  };
  const Row* row(int subband, int32_t r) const;
  bool bit(const Row& row, int32_t col) const {
    return (row.bits[static_cast<size_t>(col) >> 3] >> (col & 7)) & 1u;
  }

  std::vector<std::vector<std::unique_ptr<Row>>> m_rows;  // per subband, per subblock row
  size_t m_rowCount = 0;
};

}  // namespace Vantrel
