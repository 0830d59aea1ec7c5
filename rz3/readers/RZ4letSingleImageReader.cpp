/*
 * Nothrow factory for RZ4letSingleImageReader; it returns null when allocation fails.
 */
#include "rz3/readers/RZ4letSingleImageReader.h"

namespace Vantrel {

RZ4letSingleImageReader* RZ4letSingleImageReader::create() {
  return new (std::nothrow) RZ4letSingleImageReader();
}

}  // namespace Vantrel
