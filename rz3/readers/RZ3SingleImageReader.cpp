#include "rz3/readers/RZ3SingleImageReader.h"

#include <new>

namespace Vantrel {

// Allocates without throwing, so exhausted memory gives null.
RZ3SingleImageReader* RZ3SingleImageReader::create() { return new (std::nothrow) RZ3SingleImageReader(); }

}  // namespace Vantrel
