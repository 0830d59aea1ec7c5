#include "sources/net/JPIPDownloader.h"

#include <chrono>

namespace Vantrel {

VXStatus JPIPDownloader::update(const VXIScene& scene, bool& busy) {
  busy = false;
  if (scene != m_lastScene) {
    m_lastScene = scene;
    if (const int posted = postWindow(scene); posted != 0) return posted;
  }
  if (!isIdle()) {
    const auto start = std::chrono::steady_clock::now();
    while (isAlive()) {
      const VXAutoResetEvent::WaitResult r = getEvent().wait(kWaitMs);
      if (r == VXAutoResetEvent::kFailed) return VX_ERR_JPIP_WAIT;
      if (r == VXAutoResetEvent::kSignalled || isIdle()) break;
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kUpdateLimitMs)) break;
    }
  }
  if (!isAlive()) return VX_ERR_JPIP_NOT_READY;
  busy = !isIdle();
  return VX_OK;
}

VXStatus JPIPDownloader::isBestQuality(const VXIScene&, bool& best) {
  best = false;
  return VX_OK;
}

VXStatus JPIPDownloader::getUpdateCount(const VXIScene&, int32_t& count) {
  // What the client's cache holds, not the waits that saw it arrive: data
  // that come after the last wait (the client goes idle while the viewer
  // decodes, and the next update finds it idle) must still tell the tile
  // cache that a tile read before them may read better now.
  count = static_cast<int32_t>(static_cast<uint32_t>(getClient().updateCount()));
  return VX_OK;
}

}  // namespace Vantrel
