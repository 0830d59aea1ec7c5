#pragma once

#include <pthread.h>

namespace Vantrel {

// A recursive lock over pthreads: the owner thread may take it again, and
// each lock needs its unlock. Unlike a plain recursive pthread mutex used
// carelessly, an unlock from a thread that does not own the lock is refused
// and reported (unlock returns false) and leaves the lock untouched.
// Serves both the kernel mutex and the critical section of the base layer.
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
};

}  // namespace Vantrel
