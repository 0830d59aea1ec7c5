/*
 * update yields for the set slowness and counts the call. Under the mutex it then records the
 * scene and pops the next scripted answer, raising the update count only for a true one. The other
 * queries read atomics.
 */
#include "tests/support/viewer/FakeImagelet.h"

#include <thread>

using namespace Vantrel;

namespace vxtest {

VXStatus FakeImagelet::update(const VXIScene& scene, bool& changed) {
  // Yielding before taking the lock lets scriptUpdates and lastUpdateScene run on other threads
  // while an update is slow.
  for (int i = m_yields.load(); i > 0; --i) std::this_thread::yield();
  ++m_updates;
  changed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastScene = scene;
    if (!m_script.empty()) {
      changed = m_script.front();
      m_script.pop_front();
    }
  }
  if (changed) ++m_count;
  return m_updateStatus.load();
}

VXStatus FakeImagelet::isBestQuality(const VXIScene& /*scene*/, bool& best) {
  ++m_bestQueries;
  best = m_best.load();
  return m_bestStatus.load();
}

VXStatus FakeImagelet::getUpdateCount(const VXIScene& /*scene*/, int32_t& count) {
  count = m_count.load();
  return VX_OK;
}

void FakeImagelet::scriptUpdates(std::initializer_list<bool> answers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script.assign(answers.begin(), answers.end());
}

VXIScene FakeImagelet::lastUpdateScene() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastScene;
}

}  // namespace vxtest
