/*
 * The setter delegates to replaceWithCopy: the slot holds an owned copy or none, and is left empty
 * on failure.
 */
#include "foundation/model/VXIOverridePixelLookupTables.h"

#include "foundation/model/VXIOverrideSupport.h"

namespace Vantrel {

VXStatus VXIOverridePixelLookupTablesData::setPixelLookupTable(const VXIPixelLookupTable* table) {
  return replaceWithCopy(m_lookupTable, table);
}

}  // namespace Vantrel
