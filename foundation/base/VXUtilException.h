#pragma once

#include <new>
#include <utility>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The one exception of the library. Thrown by value where a status cannot be
// returned (memory exhaustion in constructors and setters, a missing required
// object in an accessor, codec internals) and caught by reference at reader
// and decoder entry points, which return the carried code.
class VXUtilException {
 public:
  explicit VXUtilException(VXStatus code) noexcept : m_code(code) {}
  virtual ~VXUtilException() = default;

  VXStatus getCode() const noexcept { return m_code; }

 private:
  VXStatus m_code;
};

// What an accessor must find: a missing object throws 3001, which the entry
// point that catches it returns, instead of being dereferenced.
template <class T>
T& requireObject(T* object) {
  if (object == nullptr) throw VXUtilException(VX_ERR_MISSING_OBJECT);
  return *object;
}

// Runs f, which returns a status, at an entry point that must not throw: the
// library exception becomes the code it carries and running out of memory
// becomes noMemory. Any other exception passes.
template <class F>
VXStatus statusOfCall(F&& f, VXStatus noMemory = VX_ERR_NO_MEMORY) {
  try {
    return f();
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return noMemory;
  }
}

// As statusOfCall, and every other exception becomes other, for hooks that
// run code this library did not write.
template <class F>
VXStatus statusOfAnyCall(F&& f, VXStatus noMemory, VXStatus other) noexcept {
  try {
    return statusOfCall(std::forward<F>(f), noMemory);
  } catch (...) {
    return other;
  }
}

}  // namespace Vantrel
