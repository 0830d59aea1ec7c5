#pragma once

// GDAL is loaded when it is first needed, not when the program starts: its
// library and the many it pulls in cost a start-up that reading most files
// never needs. The loader opens the library by its name (found when the
// project was configured) once per process, keeps it to the end and finds
// each function at its first call. Nothing process-wide changes: the
// library's symbols stay private to the calls made through it.
//
// Calls keep the C API's names and types: VXGdalApi.h declares, in this
// namespace, one forwarder object per function, typed after GDAL's own
// declaration.

#include <cpl_error.h>

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>

namespace Vantrel {

// Loads the library at the first call (thread-safe; a failure is final and
// is printed once on standard error, naming the library and the loader's
// reason). True when it is loaded.
bool loadGdal();
// Whether the library is loaded, without loading it.
bool gdalIsLoaded();
// "<library>: <reason>" when loading failed, else empty.
std::string gdalLoadFailure();
// The library's file name the loader opens.
const char* gdalLibraryName();

// GDAL's global configuration options, read and set without loading the
// library for it: a value set before the library is loaded is handed to it
// when it loads, in the order set. Unloaded, an option reads as set here or,
// as GDAL itself falls back, from the environment. Null value: unset.
void setGdalConfigOption(const char* key, const char* value);
// True with the value when the option has one.
bool readGdalConfigOption(const char* key, std::string* value);

// Runs step now when the library is loaded, else right after it loads
// (before any other thread may use it), in the order given. Never run when
// the library cannot be loaded. A step runs under the loader's lock: it may
// call GDAL but must not take the geo lock (VXGeoScope), which is held
// around calls that may load the library.
void runWhenGdalLoads(std::function<void()> step);

// The address of one of the library's symbols (a C function by its name, a
// C++ member by its mangled name), loading the library first; cached in
// slot. Null when the library or the symbol is missing: printed once.
void* gdalSymbol(const char* name, std::atomic<void*>& slot);

// What a call gives when its function cannot be had: nothing, a null
// pointer, zero or the failure of CPLErr. Functions whose zero means
// success (OGRErr) name their failure where they are declared.
template <typename R>
struct VXGdalFailure {
  R value{};
};
template <>
struct VXGdalFailure<CPLErr> {
  CPLErr value = CE_Failure;
};
template <>
struct VXGdalFailure<void> {};

template <typename F>
class VXGdalFunction;

// A forwarder: called as the function it stands for.
template <typename R, typename... A>
class VXGdalFunction<R (*)(A...)> {
 public:
  using Pointer = R (*)(A...);
  constexpr explicit VXGdalFunction(const char* name) : name_(name) {}
  template <typename V>
  constexpr VXGdalFunction(const char* name, V failure) : name_(name), failure_{R(failure)} {}
  VXGdalFunction(const VXGdalFunction&) = delete;
  VXGdalFunction& operator=(const VXGdalFunction&) = delete;

  // Whether the function can be had (loading the library first).
  bool available() const { return gdalSymbol(name_, address_) != nullptr; }

  R operator()(A... args) const {
    auto function = reinterpret_cast<Pointer>(gdalSymbol(name_, address_));
    if (function == nullptr) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return failure_.value;
    }
    return function(args...);
  }

 private:
  const char* name_;
  VXGdalFailure<R> failure_{};
  mutable std::atomic<void*> address_{nullptr};
};

}  // namespace Vantrel
