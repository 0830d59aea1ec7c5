#include "foundation/geo/VXGdalLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#ifndef VX_GDAL_SONAME
#error "VX_GDAL_SONAME names GDAL's library (set by the build)"
#endif

namespace Vantrel {

namespace {

// All of it is set under the mutex; `loaded` is also read without it.
// Recursive: the steps run on loading call into the library.
struct LoaderState {
  std::recursive_mutex mutex;
  bool tried = false;
  std::atomic<bool> loaded{false};
  void* handle = nullptr;
  std::string failure;
  // Options set before the library was loaded, in the order set.
  std::vector<std::pair<std::string, std::optional<std::string>>> pending;
  std::vector<std::function<void()>> steps;
};

// Never destroyed: calls from static destructors at exit still find it.
LoaderState& state() {
  static auto* s = new LoaderState();
  return *s;
}

using SetOption = void (*)(const char*, const char*);

void* loadLocked(LoaderState& s) {
  if (s.tried) return s.handle;
  s.tried = true;
  // Symbols stay private to the calls made through the handle.
  void* handle = dlopen(VX_GDAL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    s.failure = std::string(VX_GDAL_SONAME) + ": " + (reason ? reason : "cannot be loaded");
    std::fprintf(stderr, "GDAL is not available (%s): what needs it fails\n", s.failure.c_str());
    return nullptr;
  }
  auto set = reinterpret_cast<SetOption>(dlsym(handle, "CPLSetConfigOption"));
  if (set == nullptr) {
    const char* reason = dlerror();
    s.failure = std::string(VX_GDAL_SONAME) + ": " + (reason ? reason : "no CPLSetConfigOption");
    std::fprintf(stderr, "GDAL is not available (%s): what needs it fails\n", s.failure.c_str());
    return nullptr;  // the handle stays open: a library is never unloaded
  }
  for (const auto& [key, value] : s.pending) set(key.c_str(), value ? value->c_str() : nullptr);
  s.pending.clear();
  // The steps call through the handle on this thread; other threads wait
  // for them on the mutex before they see the library loaded.
  s.handle = handle;
  std::vector<std::function<void()>> steps = std::move(s.steps);
  s.steps.clear();
  for (const auto& step : steps) step();
  s.loaded.store(true, std::memory_order_release);
  return handle;
}

void* handleOrLoad() {
  LoaderState& s = state();
  if (s.loaded.load(std::memory_order_acquire)) return s.handle;
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return loadLocked(s);
}

}  // namespace

bool loadGdal() { return handleOrLoad() != nullptr; }

bool gdalIsLoaded() { return state().loaded.load(std::memory_order_acquire); }

std::string gdalLoadFailure() {
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.failure;
}

const char* gdalLibraryName() { return VX_GDAL_SONAME; }

void setGdalConfigOption(const char* key, const char* value) {
  if (key == nullptr) return;
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.handle != nullptr) {
    auto set = reinterpret_cast<SetOption>(dlsym(s.handle, "CPLSetConfigOption"));
    if (set != nullptr) set(key, value);
    return;
  }
  s.pending.emplace_back(key, value ? std::optional<std::string>(value) : std::nullopt);
}

void runWhenGdalLoads(std::function<void()> step) {
  LoaderState& s = state();
  {
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.handle == nullptr) {
      s.steps.push_back(std::move(step));
      return;
    }
  }
  step();
}

bool readGdalConfigOption(const char* key, std::string* value) {
  if (key == nullptr || value == nullptr) return false;
  LoaderState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  if (s.handle != nullptr) {
    using GetOption = const char* (*)(const char*, const char*);
    auto get = reinterpret_cast<GetOption>(dlsym(s.handle, "CPLGetConfigOption"));
    const char* v = get != nullptr ? get(key, nullptr) : nullptr;
    if (v == nullptr) return false;
    *value = v;
    return true;
  }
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

void* gdalSymbol(const char* name, std::atomic<void*>& slot) {
  // A symbol found missing is remembered as such, and told once. Takes no
  // lock once the library is loaded: callers may hold their own.
  static char missing;
  void* address = slot.load(std::memory_order_acquire);
  if (address == &missing) return nullptr;
  if (address != nullptr) return address;
  void* handle = handleOrLoad();
  if (handle == nullptr) return nullptr;
  (void)dlerror();  // clears an earlier error: only the lookup below is told
  address = dlsym(handle, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &missing, std::memory_order_acq_rel))
      std::fprintf(stderr, "GDAL function missing (%s: %s): what needs it fails\n", VX_GDAL_SONAME,
                   reason ? reason : name);
    return nullptr;
  }
  slot.store(address, std::memory_order_release);
  return address;
}

}  // namespace Vantrel
