// vx-regsvr: registers a COM server module into the file-backed registry,
// or removes it (-u), by calling its DllRegisterServer/DllUnregisterServer.
//
// The usage (--help) explains the options. The registry folder is DIR,
// else $VX_REGISTRY_DIR, else the user's.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXModuleLoad.h"
#include "platform/ui/VXWinRegistry.h"
#include "tools/VXToolProcess.h"

using namespace Vantrel::win;

namespace {

const char kUsage[] = "usage: vx-regsvr [-u] [--registry DIR] [--dump] MODULE\n";
const char kHelp[] =
    "Registers a COM server module in the file-backed registry by calling its DllRegisterServer.\n"
    "  MODULE          the module, e.g. build/plugin/nppelview.so\n"
    "  -u              remove the module's entries instead (its DllUnregisterServer)\n"
    "  --registry DIR  the registry folder (default: $VX_REGISTRY_DIR, else\n"
    "                  ~/.local/share/vantrel/registry)\n"
    "  --dump          print the whole registry, sorted, afterwards\n"
    "  -h, --help      print this help and exit\n"
    "Exit status: 0; 1 when the module cannot be loaded or its entry point fails; 2 for a wrong\n"
    "command.\n";

// Prints the reason and the synopsis to stderr and returns 2, which main returns at once for a
// wrong command.
int usage(const char* why) {
  std::fprintf(stderr, "vx-regsvr: %s\n%s(vx-regsvr --help explains it)\n", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool dump = false;
  std::string folder;
  std::string module;
  // When help is asked for, the run ends here with status 0, before any argument is checked.
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kUsage, kHelp)) return 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-u") {
      unregister = true;
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--registry") {
      // The folder is the next argument; --registry given last has none and is a wrong command.
      if (++i >= argc) return usage("--registry needs a folder");
      folder = argv[i];
    } else if (a.rfind("-", 0) == 0) {
      return usage(("unknown option " + a).c_str());
    } else if (module.empty()) {
      module = a;
    } else {
      return usage("one module only");
    }
  }
  if (module.empty()) return usage("no module");
  std::string error;
  // Without --registry the default folder is used; the registry is set before the module is loaded
  // or run.
  if (!VXWinRegistry::useFolder(folder.empty() ? VXWinRegistry::defaultFolder() : folder, &error)) {
    std::fprintf(stderr, "vx-regsvr: %s\n", error.c_str());
    return 1;
  }
  // An absolute path, so the module registers the path it was loaded from.
  char resolved[4096];
  // When realpath fails, for instance for a missing file, the path is kept as given and
  // loadModule's error says why.
  const std::string path = realpath(module.c_str(), resolved) ? std::string(resolved) : module;
  std::string why;
  void* handle = loadModule(path, &why);
  if (!handle) {
    std::fprintf(stderr, "vx-regsvr: cannot load %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  using EntryPoint = HRESULT (*)();
  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, name));
  if (!entry) {
    std::fprintf(stderr, "vx-regsvr: %s has no %s\n", path.c_str(), name);
    dlclose(handle);
    return 1;
  }
  const HRESULT hr = entry();
  // --dump still prints the registry after a failed entry point.
  if (FAILED(hr)) std::fprintf(stderr, "vx-regsvr: %s failed with 0x%08X\n", name, static_cast<unsigned>(hr));
  if (dump) std::fputs(VXWinRegistry::dump().c_str(), stdout);
  // The exit status is 1 only for a failed HRESULT; the module is closed after the dump.
  dlclose(handle);
  return FAILED(hr) ? 1 : 0;
}
