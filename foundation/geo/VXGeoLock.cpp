#include "foundation/geo/VXGeoLock.h"

#include "foundation/geo/VXGdalApi.h"

namespace Vantrel {

namespace {

void CPL_STDCALL quietErrorHandler(CPLErr, CPLErrorNum, const char*) {}

}  // namespace

VXKernelMutex* getGeoLock() {
  // Never destroyed: geo calls from other static destructors at exit must
  // still find a working lock.
  static VXKernelMutex* const lock = new VXKernelMutex();
  return lock;
}

VXGeoScope::VXGeoScope() : lock_(getGeoLock()), locale_(), quiet_(gdalIsLoaded()) {
  if (quiet_) CPLPushErrorHandler(quietErrorHandler);
}

VXGeoScope::~VXGeoScope() {
  if (!quiet_) return;
  CPLPopErrorHandler();
  CPLErrorReset();
}

}  // namespace Vantrel
