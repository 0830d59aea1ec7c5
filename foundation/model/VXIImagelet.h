#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIScene;

// A network image that fills in progressively. The tile cache asks it to
// fetch more data for the scene the viewer last requested, and compares
// update counts to learn whether tiles it holds may have become better.
// Owners delete the concrete object; the interface is never deleted through.
class VXIImagelet {
 public:
  // Fetches more data for the scene; changed tells that new data arrived.
  virtual VXStatus update(const VXIScene& scene, bool& changed) = 0;
  // Whether the data held for the scene is already of the best quality wanted.
  virtual VXStatus isBestQuality(const VXIScene& scene, bool& best) = 0;
  // How many updates brought data so far (the scene is not used).
  virtual VXStatus getUpdateCount(const VXIScene& scene, int32_t& count) = 0;

 protected:
  ~VXIImagelet() = default;
};

}  // namespace Vantrel
