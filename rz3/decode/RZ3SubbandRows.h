#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Where the synthesis pipe gets its subband rows: DecodeBase in the codec,
// plain arrays in tests.
class RZ3SubbandRows {
 public:
  virtual ~RZ3SubbandRows() = default;
  // Sets, per band, a pointer to the coefficient at (y, x0) of the subband;
  // the row holds at least columns x0..x1. Pointers stay valid until the
  // next call for the same subband. A subband beyond the image's gives 0 and
  // null pointers (read as zeros).
  virtual VXStatus decodeRegion(int32_t** bands, unsigned subband, int32_t y, int32_t x0, int32_t x1) = 0;
  // The last row of a subband that the current rectangle will ask for; a
  // source that works ahead stops there. Only a hint.
  virtual void setRowLimit(unsigned subband, int32_t lastRow) {}
};

}  // namespace Vantrel
