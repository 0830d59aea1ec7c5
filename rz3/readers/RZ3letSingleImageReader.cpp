/*
 * Nothrow factory for the streamed RZ3 reader; it returns null when allocation fails.
 */
#include "rz3/readers/RZ3letSingleImageReader.h"

namespace Vantrel {

RZ3letSingleImageReader* RZ3letSingleImageReader::create() {
  return new (std::nothrow) RZ3letSingleImageReader();
}

}  // namespace Vantrel
