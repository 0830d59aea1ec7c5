/*
 * Looks up VXTest_Log only in a module already loaded (RTLD_NOLOAD), then drops the reference that
 * lookup took.
 */
#include "tests/support/platform/TestModuleLog.h"

#include <dlfcn.h>

namespace vxtest {

std::string testModuleLog(const std::string& modulePath) {
  void* h = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return "";
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(h, "VXTest_Log"));
  std::string log = fn ? fn() : "";
  dlclose(h);
  return log;
}

}  // namespace vxtest
