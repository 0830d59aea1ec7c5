/*
 * Opens a module with dlopen; on failure why gets dlerror's text, or the path and a note when it
 * has none.
 */
#include "platform/ui/VXModuleLoad.h"

#include <dlfcn.h>

namespace Vantrel::win {

void* loadModule(const std::string& path, std::string* why) {
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && why) {
    const char* reason = dlerror();
    *why = reason ? reason : path + ": the loader gave no reason";
  }
  return module;
}

}  // namespace Vantrel::win
