#include "foundation/model/VXIOverridePixelLookupTables.h"

#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

VXStatus VXIOverridePixelLookupTablesData::setPixelLookupTable(const VXIPixelLookupTable* table) {
  try {
    // Copy before the old table goes: table may be the stored one.
    std::unique_ptr<VXIPixelLookupTable> copy;
    if (table != nullptr) copy = std::make_unique<VXIPixelLookupTable>(*table);
    m_lookupTable = std::move(copy);
    return VX_OK;
  } catch (const VXUtilException& e) {
    m_lookupTable.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_lookupTable.reset();
    return VX_ERR_NO_MEMORY;
  }
}

}  // namespace Vantrel
