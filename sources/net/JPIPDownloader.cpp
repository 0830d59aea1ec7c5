#include "sources/net/JPIPDownloader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace Vantrel {

namespace {

// Failed replies in a row by which an export gives up: every wait of the
// series has passed once.
uint32_t exportRounds(const JPIPClientOptions& options) {
  return transferRetryRounds(options.firstRetryMs, options.lastRetryMs);
}

}  // namespace

VXStatus JPIPDownloader::update(const VXIScene& scene, bool& busy) {
  busy = false;
  {
    std::lock_guard<std::mutex> lock(m_postLock);
    if (!m_fetching && scene != m_lastScene) {
      m_lastScene = scene;
      if (const int posted = postWindow(scene); posted != 0) return posted;
    }
  }
  // A client waiting to ask again after a failed reply has nothing to wait
  // for now: its failure is told at once.
  if (!isIdle() && !getClient().lastReplyFailed()) {
    const auto start = std::chrono::steady_clock::now();
    while (isAlive()) {
      const VXAutoResetEvent::WaitResult r = getEvent().wait(kWaitMs);
      if (r == VXAutoResetEvent::kFailed) return VX_ERR_JPIP_WAIT;
      if (r == VXAutoResetEvent::kSignalled || isIdle()) break;
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kUpdateLimitMs)) break;
    }
  }
  if (!isAlive()) return VX_ERR_JPIP_NOT_READY;
  // A failing window rests the update (the client asks again after its
  // waits on its own, and the recovery notice wakes the view when a reply
  // succeeds again): the view settles, and shows the failure meanwhile.
  const VXStatus st = getClient().windowStatus();
  busy = st == VX_OK && !isIdle();
  return st;
}

VXStatus JPIPDownloader::fetch(const VXIScene& scene, std::string& why) {
  why.clear();
  const double m = scene.getMagnification();
  if (!(m > 0.0)) return VX_ERR_BAD_PARAM;
  // The level the reader decodes for m: the power of two at or above it,
  // full resolution for enlargements.
  const double level = std::min(1.0, std::exp2(std::ceil(std::log2(m))));
  const double k = level / m;
  const double c0 = std::max(0.0, std::floor(scene.getX() * k) - kFetchMargin);
  const double r0 = std::max(0.0, std::floor(scene.getY() * k) - kFetchMargin);
  const double c1 = std::ceil((scene.getX() + scene.getWidth()) * k) + kFetchMargin;
  const double r1 = std::ceil((scene.getY() + scene.getHeight()) * k) + kFetchMargin;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(m_postLock);
    if (const int posted = postWindow(VXIScene(c0, r0, c1 - c0, r1 - r0, level), &serial); posted != 0)
      return posted;
    m_fetching = true;
    m_lastScene = VXIScene(0, 0, 0, 0, -1.0);
  }
  JPIPClient& client = getClient();
  // Asked for now, on the waits from their start: a server that failed the
  // view before may answer again.
  client.restartWaits();
  const uint32_t rounds = exportRounds(client.options());
  VXStatus st = VX_OK;
  for (;;) {
    if (!isAlive()) {
      st = VX_ERR_JPIP_NOT_READY;
      why = client.failureText();
      break;
    }
    if (client.failures() >= rounds || client.windowEnded(serial)) {
      st = client.windowStatus();
      why = client.windowProblem();
      // Failed replies end the wait only once the waits are over; a window
      // the client ended after them is told as it ended.
      if (st != VX_OK || client.windowEnded(serial)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  std::lock_guard<std::mutex> lock(m_postLock);
  m_fetching = false;
  return st;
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
