#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXIScene.h"

namespace vxtest {

// An imagelet whose answers a test scripts: each update takes the next
// scripted "new data arrived" answer (false when the script is empty) and
// counts one update when it was true; the best-quality answer and its status
// are set directly. Optionally each update yields the processor a number of
// times, standing in for a slow network fetch. Safe from any thread.
class FakeImagelet : public Vantrel::VXIImagelet {
 public:
  Vantrel::VXStatus update(const Vantrel::VXIScene& scene, bool& changed) override;
  Vantrel::VXStatus isBestQuality(const Vantrel::VXIScene& scene, bool& best) override;
  Vantrel::VXStatus getUpdateCount(const Vantrel::VXIScene& scene, int32_t& count) override;

  void scriptUpdates(std::initializer_list<bool> answers);
  void setUpdateCount(int32_t count) { m_count.store(count); }
  void setBest(bool best) { m_best.store(best); }
  void failBestQuality(Vantrel::VXStatus status) { m_bestStatus.store(status); }
  void setUpdateStatus(Vantrel::VXStatus status) { m_updateStatus.store(status); }
  void setSlowness(int yields) { m_yields.store(yields); }

  int updates() const { return m_updates.load(); }
  int bestQueries() const { return m_bestQueries.load(); }
  Vantrel::VXIScene lastUpdateScene() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<bool> m_script;
  Vantrel::VXIScene m_lastScene;
  std::atomic<int32_t> m_count{0};
  std::atomic<bool> m_best{true};
  std::atomic<Vantrel::VXStatus> m_bestStatus{0};
  std::atomic<Vantrel::VXStatus> m_updateStatus{0};
  std::atomic<int> m_yields{0};
  std::atomic<int> m_updates{0};
  std::atomic<int> m_bestQueries{0};
};

}  // namespace vxtest
