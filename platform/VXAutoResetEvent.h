#pragma once

#include <condition_variable>
#include <mutex>

namespace Vantrel {

// An event that one wait consumes: set wakes a single waiter (or the next
// one to wait) and is then clear again. Set may come from any thread.
class VXAutoResetEvent {
 public:
  enum WaitResult { kSignalled = 0, kTimedOut = 1, kFailed = 2 };

  VXAutoResetEvent() = default;
  VXAutoResetEvent(const VXAutoResetEvent&) = delete;
  VXAutoResetEvent& operator=(const VXAutoResetEvent&) = delete;

  void set();
  // Clears a pending signal without waiting.
  void reset();
  // Waits at most timeoutMs milliseconds (negative: without limit).
  WaitResult wait(int timeoutMs);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled = false;
};

}  // namespace Vantrel
