#pragma once

// GDAL is loaded when it is first needed, not when the program starts: its
// library and the many it pulls in cost a start-up that reading most files
// never needs. Everything that calls GDAL is in one module of this project,
// libvxgdal.so, linked with GDAL's library as any program is (its NEEDED
// entry names it, so the package tools see the dependency); the library
// loads that module with dlopen at the first call that needs GDAL, once per
// process, and keeps it to the end. A program that already holds GDAL's
// library (a host linked with it) has the module use that one: the dynamic
// loader finds it loaded under its name.
//
// The module is looked for beside the program or shared object that holds
// this library, then where the build put it (VX_GDAL_MODULE_DIR, see
// docs/library.md).

#include <functional>
#include <string>

#include "foundation/base/VXStatus.h"
#include "foundation/geo/VXGdalModule.h"

namespace Vantrel {

// The module, loaded at the first call (thread-safe; a failure is final and
// is printed once on standard error with gdalUnavailableText). Null when it
// cannot be loaded: what needs GDAL then fails with VX_ERR_GDAL_UNAVAILABLE.
VXGdalModule* gdalModule();
// gdalModule() != nullptr.
bool loadGdal();
// Whether the module is loaded, without loading it.
bool gdalIsLoaded();
// What was tried and why it failed ("<file>: <loader's reason>", one entry
// for each place looked in); empty unless loading failed.
std::string gdalLoadFailure();
// The words for VX_ERR_GDAL_UNAVAILABLE: that GDAL is not available, what
// was tried and what to install. Empty unless loading failed.
std::string gdalUnavailableText();

// GDAL's global configuration options, read and set without loading it for
// that: a value set before it is loaded is handed to it when it loads, in
// the order set. Unloaded, an option reads as set here or, as GDAL itself
// falls back, from the environment. Null value: unset.
void setGdalConfigOption(const char* key, const char* value);
// True with the value when the option has one.
bool readGdalConfigOption(const char* key, std::string* value);

// Runs step now when GDAL is loaded, else right after it loads (before any
// other thread may use it), in the order given. Never run when it cannot be
// loaded. A step runs under the loader's lock: it may call the module but
// must not take the geo lock (VXGeoScope), which is held around calls that
// may load it.
void runWhenGdalLoads(std::function<void(VXGdalModule&)> step);

}  // namespace Vantrel
