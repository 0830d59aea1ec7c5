#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIScene;

// A network image that fills in progressively. The tile cache asks it, from
// a worker thread, to fetch more data for the region the viewer last
// requested, and compares update counts to learn whether tiles it holds may
// have become better. Downloaders implement it next to their reader.
//
// Not owned through this interface (no virtual destructor): the object that
// opened the image keeps it alive as long as the image is shown.
class VXIImagelet {
 public:
  // Fetches more data for scene (network exchange on the calling thread);
  // changed tells that new data arrived.
  virtual VXStatus update(const VXIScene& scene, bool& changed) = 0;
  // Whether the data held for scene is already of the best quality wanted.
  virtual VXStatus isBestQuality(const VXIScene& scene, bool& best) = 0;
  // How many updates have brought data so far; the scene is not used.
  virtual VXStatus getUpdateCount(const VXIScene& scene, int32_t& count) = 0;

 protected:
  VXIImagelet() = default;
  ~VXIImagelet() = default;
  VXIImagelet(const VXIImagelet&) = default;
  VXIImagelet& operator=(const VXIImagelet&) = default;
};

}  // namespace Vantrel
