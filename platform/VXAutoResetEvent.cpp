/*
 * Keeps one flag under a mutex with a condition variable: set raises it and wakes one waiter, and
 * a wait that sees it clears it.
 */
#include "platform/VXAutoResetEvent.h"

#include <chrono>
#include <system_error>

namespace Vantrel {

void VXAutoResetEvent::set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
  }
  // Notified after the lock is dropped, so the woken waiter need not block at once on the mutex.
  m_cond.notify_one();
}

void VXAutoResetEvent::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = false;
}

VXAutoResetEvent::WaitResult VXAutoResetEvent::wait(int timeoutMs) {
  try {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return m_signalled; };
    if (timeoutMs < 0) {
      m_cond.wait(lock, ready);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return kTimedOut;
    }
    m_signalled = false;  // one wait consumes one signal
    return kSignalled;
  } catch (const std::system_error&) {
    return kFailed;
  }
}

}  // namespace Vantrel
