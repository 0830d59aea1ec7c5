#include "foundation/geo/VXGdalLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#ifndef VX_GDAL_MODULE
#error "VX_GDAL_MODULE names the GDAL module's file as the build places it (set by the build)"
#endif
#ifndef VX_GDAL_PACKAGE
#error "VX_GDAL_PACKAGE names the package of GDAL's library (set by the build)"
#endif

namespace Vantrel {

namespace {

// All of it is set under the mutex; `loaded` is also read without it.
// Recursive: the steps run on loading call into the module.
struct LoaderState {
  std::recursive_mutex mutex;
  bool tried = false;
  std::atomic<bool> loaded{false};
  VXGdalModule* module = nullptr;
  std::string failure;
  // Options set before the module was loaded, in the order set.
  std::vector<std::pair<std::string, std::optional<std::string>>> pending;
  std::vector<std::function<void(VXGdalModule&)>> steps;
};

// Never destroyed: calls from static destructors at exit still find it.
LoaderState& state() {
  static auto* s = new LoaderState();
  return *s;
}

// The folder of the program or shared object this code is linked into,
// with its final slash; empty when it cannot be told.
std::string ownFolder() {
  Dl_info info{};
  link_map* object = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ownFolder), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) == 0 ||
      object == nullptr)
    return {};
  std::string file = object->l_name != nullptr ? object->l_name : "";
  if (file.empty()) {
    // The program itself, whose name the loader keeps only as it was
    // typed: the file the system ran.
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    file.assign(path, size_t(n));
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The places the module is looked for, in order: beside this code's own
// file (an installed program and its module), then where the build put it
// or the package installs it.
std::vector<std::string> modulePlaces() {
  const std::string configured = VX_GDAL_MODULE;
  std::vector<std::string> places;
  const std::string beside = ownFolder();
  if (!beside.empty()) places.push_back(beside + configured.substr(configured.rfind('/') + 1));
  if (places.empty() || places.front() != configured) places.push_back(configured);
  return places;
}

using Entry = VXGdalModule* (*)(int);

VXGdalModule* loadLocked(LoaderState& s) {
  if (s.tried) return s.module;
  s.tried = true;
  std::string tried;
  VXGdalModule* module = nullptr;
  const std::vector<std::string> places = modulePlaces();
  for (const std::string& place : places) {
    // A place without the file is passed over in silence while another is
    // left; a file there that does not load is a reason told.
    if (&place != &places.back() && access(place.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      if (!tried.empty()) tried += "; ";
      tried += place + ": " + (reason ? reason : "cannot be loaded");
      continue;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "vxGdalModule"));
    module = entry != nullptr ? entry(kGdalModuleInterface) : nullptr;
    if (module == nullptr) {
      if (!tried.empty()) tried += "; ";
      tried += place + ": not this build's GDAL module";
      continue;  // the handle stays open: a library is never unloaded
    }
    break;
  }
  if (module == nullptr) {
    s.failure = tried;
    std::fprintf(stderr, "%s\n", gdalUnavailableText().c_str());
    return nullptr;
  }
  for (const auto& [key, value] : s.pending)
    module->setConfigOption(key.c_str(), value ? value->c_str() : nullptr);
  s.pending.clear();
  // The steps run on this thread; other threads wait for them on the mutex
  // before they see the module loaded.
  s.module = module;
  std::vector<std::function<void(VXGdalModule&)>> steps = std::move(s.steps);
  s.steps.clear();
  for (const auto& step : steps) step(*module);
  s.loaded.store(true, std::memory_order_release);
  return module;
}

}  // namespace

VXGdalModule* gdalModule() {
  LoaderState& s = state();
  if (s.loaded.load(std::memory_order_acquire)) return s.module;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return loadLocked(s);
}

bool loadGdal() { return gdalModule() != nullptr; }

bool gdalIsLoaded() { return state().loaded.load(std::memory_order_acquire); }

std::string gdalLoadFailure() {
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.failure;
}

std::string gdalUnavailableText() {
  const std::string failure = gdalLoadFailure();
  if (failure.empty()) return {};
  return "GDAL is not available: " + failure +
         "; coordinate systems, GeoTIFF keys and files read through GDAL cannot be read or written without "
         "it: "
         "install GDAL's library (apt install " VX_GDAL_PACKAGE ", or the distribution's package of it)";
}

void setGdalConfigOption(const char* key, const char* value) {
  if (key == nullptr) return;
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.module != nullptr) {
    s.module->setConfigOption(key, value);
    return;
  }
  s.pending.emplace_back(key, value ? std::optional<std::string>(value) : std::nullopt);
}

bool readGdalConfigOption(const char* key, std::string* value) {
  if (key == nullptr || value == nullptr) return false;
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.module != nullptr) return s.module->configOption(key, value);
  // The last value set wins; unset, GDAL would read the environment.
  for (auto it = s.pending.rbegin(); it != s.pending.rend(); ++it) {
    if (it->first != key) continue;
    if (!it->second) return false;
    *value = *it->second;
    return true;
  }
  const char* env = std::getenv(key);
  if (env == nullptr) return false;
  *value = env;
  return true;
}

void runWhenGdalLoads(std::function<void(VXGdalModule&)> step) {
  LoaderState& s = state();
  VXGdalModule* module = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.module == nullptr) {
      if (!s.tried) s.steps.push_back(std::move(step));
      return;
    }
    module = s.module;
  }
  step(*module);
}

}  // namespace Vantrel
