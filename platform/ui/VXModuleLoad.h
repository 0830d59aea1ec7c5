#pragma once

// Loading a plug-in or COM server module as a browser or regsvr does, with
// the loader's own reason when it cannot be loaded (the file missing, not a
// shared object, or a library or symbol it needs that is not there), which
// a person can act on where an error number would not do.

#include <string>

namespace Vantrel::win {

// dlopen with every symbol bound now and kept local to the module; null
// when it cannot be loaded, with the loader's words in why.
void* loadModule(const std::string& path, std::string* why);

}  // namespace Vantrel::win
