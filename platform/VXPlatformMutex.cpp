/*
 * Adds owner tracking and a depth count over a default pthread mutex: a thread's first lock takes
 * the pthread mutex, its further locks only raise the depth, and the unlock that brings the depth
 * to zero clears the owner and releases it.
 */
#include "platform/VXPlatformMutex.h"

#include <cerrno>
#include <cstdlib>

namespace Vantrel {

VXPlatformMutex::VXPlatformMutex() {
  // A mutex that cannot be initialised aborts the process, since a constructor has no code to
  // return.
  if (pthread_mutex_init(&m_mutex, nullptr) != 0) std::abort();
}

VXPlatformMutex::~VXPlatformMutex() { pthread_mutex_destroy(&m_mutex); }

bool VXPlatformMutex::lock(int* error) {
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread can have stored its own id, so a relaxed read that
  // sees it is exact.
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return true;
  }
  int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) {
    if (error) *error = rc;
    return false;
  }
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
  return true;
}

bool VXPlatformMutex::tryLock() {
  const std::thread::id self = std::this_thread::get_id();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return true;
  }
  if (pthread_mutex_trylock(&m_mutex) != 0) return false;
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
  return true;
}

bool VXPlatformMutex::unlock(int* error) {
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    if (error) *error = EPERM;
    return false;
  }
  if (--m_depth > 0) return true;
  // The owner is cleared before the release, because once unlocked another thread may store its
  // own id at once.
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0 && error) *error = rc;
  return rc == 0;
}

}  // namespace Vantrel
