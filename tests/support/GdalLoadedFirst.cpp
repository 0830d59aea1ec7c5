#include "foundation/geo/VXGdalLibrary.h"

// Linked into the test programs that call GDAL themselves, beside the
// library's own calls: the library loads its GDAL module (which takes up the
// program's GDAL) before any test runs, so that an option a test reads or
// sets directly is the one the library reads and sets, not one still held
// back for a load to come.
namespace {
const bool kGdalLoaded = Vantrel::loadGdal();
}  // namespace
