#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
  // Runs work(b) for every band b below `bands`, each touching only its own
  // band's data; a source with threads to spare may run them at once.
  // `words` is the work per band, a hint.
  virtual void forEachBand(unsigned bands, size_t words, const std::function<void(unsigned)>& work) {
    (void)words;  // one thread: no use for the hint
    for (unsigned b = 0; b < bands; ++b) work(b);
  }
};

}  // namespace Vantrel
