#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3PlaneDesc.h"
#include "rz3/container/RZ3PlaneReader.h"

namespace Vantrel {

class RZ3ImageInfo;

// Subblock position table: where the first stored plane of each subblock
// lies in the planeset.
class RZ3MSPTable {
 public:
  explicit RZ3MSPTable(const RZ3ImageInfo& info) : m_info(info) {}
  virtual ~RZ3MSPTable() = default;

  // Keeps the first run of each subblock.
  virtual VXStatus add(const RZ3PlaneDesc& desc, const RZ3RunPosition& run) = 0;
  // Found when the subblock's run starts at or before the requested band and
  // plane.
  virtual VXStatus find(const RZ3PlaneDesc& desc, RZ3PlaneReader& reader, bool& found, RZ3PlaneDesc& runStart,
                        RZ3RunPosition& run) = 0;
  virtual bool hasSubblock(int subband, int32_t index) const = 0;
  virtual bool hasAnyInRange(int subband, int32_t first, int32_t last) const = 0;
  virtual uint32_t countInRange(int subband, int32_t first, int32_t last) const = 0;
  // Bytes held by the table (for memory budgets and measurements).
  virtual size_t memoryUsed() const = 0;

 protected:
  static bool atOrBefore(uint16_t band, uint8_t plane, const RZ3PlaneDesc& req) {
    return band < req.band || (band == req.band && plane <= req.plane);
  }

  const RZ3ImageInfo& m_info;
};

}  // namespace Vantrel
