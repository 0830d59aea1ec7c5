#pragma once

#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXNumericLocaleGuard.h"

namespace Vantrel {

class VXGdalModule;

// The process-wide lock around every call into GDAL's spatial-reference
// layer, its reprojection transformer and libgeotiff. Those layers keep
// global state (finder caches, configuration, error state) and the numeric
// locale switch is process-wide, so all of it is serialised here. The mutex
// is recursive: code holding it may call other geo operations.
VXKernelMutex* getGeoLock();

// The frame of every geo call sequence: the geo lock, then the numeric locale
// forced to "C" (GDAL parses and prints numbers), then GDAL's error messages
// silenced for this thread (the library reports through status codes and
// keeps no log). Member order makes the teardown run in reverse. A scope
// does not load GDAL: an operation that calls GDAL loads it (gdalModule)
// before it opens its scope; with GDAL not loaded, nothing is silenced.
class VXGeoScope {
 public:
  VXGeoScope();
  ~VXGeoScope();
  VXGeoScope(const VXGeoScope&) = delete;
  VXGeoScope& operator=(const VXGeoScope&) = delete;

 private:
  VXKernelMutexGuard lock_;
  VXNumericLocaleGuard locale_;
  VXGdalModule* quiet_;  // the module that silences GDAL, when loaded
};

}  // namespace Vantrel
