#pragma once

// Small helpers shared by the override mix-ins of this area.

#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"

namespace Vantrel {

// Stores a copy of value (none for null) in slot. The copy is made before
// the old value goes, so value may be the stored one; when the copy fails
// the slot is left empty and the failure's status returned.
template <class T>
VXStatus replaceWithCopy(std::unique_ptr<T>& slot, const T* value) {
  const VXStatus st = statusOfCall([&] {
    std::unique_ptr<T> copy;
    if (value != nullptr) copy = std::make_unique<T>(*value);
    slot = std::move(copy);
    return VX_OK;
  });
  if (st != VX_OK) slot.reset();
  return st;
}

}  // namespace Vantrel
