#include "platform/VXPlatformMutex.h"

#include <cerrno>
#include <cstdlib>

namespace Vantrel {

VXPlatformMutex::VXPlatformMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A recursive glibc mutex checks the owner on unlock and answers EPERM to
  // any other thread, which is what lets unlock report a non-owner release.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&m_mutex, &attr) != 0) std::abort();
  pthread_mutexattr_destroy(&attr);
}

VXPlatformMutex::~VXPlatformMutex() { pthread_mutex_destroy(&m_mutex); }

bool VXPlatformMutex::lock(int* error) {
  int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0 && error) *error = rc;
  return rc == 0;
}

bool VXPlatformMutex::unlock(int* error) {
  int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0 && error) *error = rc;
  return rc == 0;
}

bool VXPlatformMutex::tryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

}  // namespace Vantrel
