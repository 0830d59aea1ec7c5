#pragma once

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

}  // namespace Vantrel
