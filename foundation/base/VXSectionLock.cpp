/*
 * A heap-made platform mutex whose presence marks initialisation. init makes it once, with nothrow
 * new, so a failed allocation returns a status; enter and leave work only after init.
 */
#include "foundation/base/VXSectionLock.h"

#include <new>

namespace Vantrel {

VXStatus VXSectionLock::init() {
  if (m_section) return VX_ERR_SECTION_LOCK_INIT;
  m_section.reset(new (std::nothrow) VXPlatformMutex);
  return m_section ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus VXSectionLock::enter() {
  if (!m_section) return VX_ERR_SECTION_LOCK_INIT;
  m_section->lock();
  return VX_OK;
}

VXStatus VXSectionLock::leave() {
  if (!m_section) return VX_ERR_SECTION_LOCK_INIT;
  m_section->unlock();
  return VX_OK;
}

}  // namespace Vantrel
