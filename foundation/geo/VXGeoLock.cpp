#include "foundation/geo/VXGeoLock.h"

#include <cpl_error.h>

namespace Vantrel {

VXKernelMutex* getGeoLock() {
  // Never destroyed: geo calls from other static destructors at exit must
  // still find a working lock.
  static VXKernelMutex* const lock = new VXKernelMutex();
  return lock;
}

VXGeoScope::VXGeoScope() : lock_(getGeoLock()), locale_() { CPLPushErrorHandler(CPLQuietErrorHandler); }

VXGeoScope::~VXGeoScope() {
  CPLPopErrorHandler();
  CPLErrorReset();
}

}  // namespace Vantrel
