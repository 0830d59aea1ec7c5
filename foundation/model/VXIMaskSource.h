#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIScene;
class VXIRowSpanMask;

// Lets a stage restrict which of its pixels a masked merge may take. No
// stage of the library offers one yet; the merge and the embedding filters
// pass it through so that one can be added without touching them.
class VXIMaskSource {
 public:
  virtual ~VXIMaskSource() = default;
  // Fills mask with the pixels of the scene that may be taken, rows and
  // columns counted from the scene's first row and column.
  virtual VXStatus getMask(const VXIScene& scene, VXIRowSpanMask& mask) = 0;
};

}  // namespace Vantrel
