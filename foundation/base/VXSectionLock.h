#pragma once

#include <memory>

#include "foundation/base/VXStatus.h"
#include "platform/VXPlatformMutex.h"

namespace Vantrel {

// A critical section: recursive, and usable only between init and
// destruction. Two-phase set-up, so an owner can hold one by value and
// initialise it when it is itself initialised.
class VXSectionLock {
 public:
  VXSectionLock() = default;
  VXSectionLock(const VXSectionLock&) = delete;
  VXSectionLock& operator=(const VXSectionLock&) = delete;

  // 3010 when already initialised.
  VXStatus init();
  // 3010 when not initialised.
  VXStatus enter();
  // 3010 when not initialised. A leave from a thread that does not hold the
  // section changes nothing.
  VXStatus leave();

  bool isInitialized() const { return m_section != nullptr; }

 private:
  std::unique_ptr<VXPlatformMutex> m_section;
};

// Scoped holder; does nothing on a lock that was never initialised, and
// ignores a failed enter or leave, as the kernel mutex guard does.
class VXSectionGuard {
 public:
  explicit VXSectionGuard(VXSectionLock* lock) : m_lock(lock) {
    if (m_lock && m_lock->isInitialized()) (void)m_lock->enter();  // a guard cannot report
  }
  ~VXSectionGuard() {
    if (m_lock && m_lock->isInitialized()) (void)m_lock->leave();  // a destructor cannot report
  }
  VXSectionGuard(const VXSectionGuard&) = delete;
  VXSectionGuard& operator=(const VXSectionGuard&) = delete;

 private:
  VXSectionLock* m_lock;
};

}  // namespace Vantrel
