#pragma once

#include <cstdint>

#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXIScene.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"

namespace Vantrel {

// A JPIP source with the imagelet face the tile cache drives: each update
// posts the scene as the window of interest when it changed and waits until
// some data for it have arrived.
class JPIPDownloader : public Jpeg2000ReaderJPIPSource, public VXIImagelet {
 public:
  // One wait on the event.
  static constexpr int kWaitMs = 1000;
  // An update returns (busy) after this long at most, so that shutting the
  // viewer down never waits on a slow server.
  static constexpr int kUpdateLimitMs = 5000;

  explicit JPIPDownloader(const JPIPClientOptions& options = JPIPClientOptions())
      : Jpeg2000ReaderJPIPSource(options) {}

  // busy (changed) is true while the client is still fetching. 51510 a
  // failed wait, 51511 the client is no longer alive; a window that cannot
  // be posted gives its status.
  VXStatus update(const VXIScene& scene, bool& busy) override;
  VXStatus isBestQuality(const VXIScene& scene, bool& best) override;
  // Changes whenever data arrive in the client's cache, whatever the scene.
  VXStatus getUpdateCount(const VXIScene& scene, int32_t& count) override;

 private:
  VXIScene m_lastScene{0, 0, 0, 0, -1.0};
};

}  // namespace Vantrel
