#pragma once

#include "foundation/base/VXStatus.h"
#include "platform/VXPlatformMutex.h"

namespace Vantrel {

// The library's mutex. Recursive for its owner thread: each lock needs its
// unlock. Operations report their outcome as a status.
class VXKernelMutex {
 public:
  VXKernelMutex() = default;
  VXKernelMutex(const VXKernelMutex&) = delete;
  VXKernelMutex& operator=(const VXKernelMutex&) = delete;

  // Waits without time-out; 3021 when the wait fails.
  VXStatus lock();
  // 3022 when the release fails, also when the calling thread does not own
  // the mutex (the mutex is then left as it was).
  VXStatus unlock();

 private:
  VXPlatformMutex m_mutex;
};

// Scoped holder. A null mutex makes it do nothing, so code that may run with
// or without a lock passes null; a failed lock is ignored.
class VXKernelMutexGuard {
 public:
  explicit VXKernelMutexGuard(VXKernelMutex* mutex) : m_mutex(mutex) {
    if (m_mutex) (void)m_mutex->lock();  // a guard cannot report; the mutex keeps its failure
  }
  ~VXKernelMutexGuard() {
    if (m_mutex) (void)m_mutex->unlock();  // a destructor cannot report
  }
  VXKernelMutexGuard(const VXKernelMutexGuard&) = delete;
  VXKernelMutexGuard& operator=(const VXKernelMutexGuard&) = delete;

 private:
  VXKernelMutex* m_mutex;
};

}  // namespace Vantrel
