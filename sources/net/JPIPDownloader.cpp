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
    bool ended = false;
    while (isAlive()) {
      const VXAutoResetEvent::WaitResult r = getEvent().wait(kWaitMs);
      if (r == VXAutoResetEvent::kFailed) return VX_ERR_JPIP_WAIT;
      if (r == VXAutoResetEvent::kSignalled || isIdle()) {
        ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kUpdateLimitMs)) break;
    }
    if (ended || !isAlive()) ++m_updates;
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
  count = m_updates.load();
  return VX_OK;
}

}  // namespace Vantrel
