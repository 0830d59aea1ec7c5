#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace Vantrel {

// A recursive lock over pthreads: the owner thread may take it again, and
// each lock needs its unlock. An unlock from a thread that does not own the
// lock is refused and reported (unlock returns false, EPERM) and leaves the
// lock untouched. The owner check is ours rather than the C library's, so it
// holds whatever the mutex type guarantees. Serves both the kernel mutex and
// the critical section of the base layer.
class VXPlatformMutex {
 public:
  VXPlatformMutex();
  ~VXPlatformMutex();
  VXPlatformMutex(const VXPlatformMutex&) = delete;
  VXPlatformMutex& operator=(const VXPlatformMutex&) = delete;

  // Both return true on success; on failure the errno-style code is stored
  // in *error when error is not null.
  bool lock(int* error = nullptr);
  bool unlock(int* error = nullptr);
  bool tryLock();

 private:
  pthread_mutex_t m_mutex;
  // The holding thread (default id when free) and its recursion depth; the
  // depth is touched only by the holder.
  std::atomic<std::thread::id> m_owner{};
  unsigned m_depth = 0;
};

}  // namespace Vantrel
