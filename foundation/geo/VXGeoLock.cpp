#include "foundation/geo/VXGeoLock.h"

#include "foundation/geo/VXGdalLibrary.h"

namespace Vantrel {

VXKernelMutex* getGeoLock() {
  // Never destroyed: geo calls from other static destructors at exit must
  // still find a working lock.
  static VXKernelMutex* const lock = new VXKernelMutex();
  return lock;
}

VXGeoScope::VXGeoScope() : lock_(getGeoLock()), locale_(), quiet_(gdalIsLoaded() ? gdalModule() : nullptr) {
  if (quiet_ != nullptr) quiet_->pushQuietErrors();
}

VXGeoScope::~VXGeoScope() {
  if (quiet_ != nullptr) quiet_->popQuietErrors();
}

}  // namespace Vantrel
