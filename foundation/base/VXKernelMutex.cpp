/*
 * Turns the platform mutex's true or false results into the library's status codes.
 */
#include "foundation/base/VXKernelMutex.h"

namespace Vantrel {

VXStatus VXKernelMutex::lock() { return m_mutex.lock() ? VX_OK : VX_ERR_MUTEX_WAIT; }

VXStatus VXKernelMutex::unlock() { return m_mutex.unlock() ? VX_OK : VX_ERR_MUTEX_RELEASE; }

}  // namespace Vantrel
