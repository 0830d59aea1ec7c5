#pragma once

#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelLookupTable.h"

namespace Vantrel {

// Stored colour lookup table (owned copy, or none).
struct VXIOverridePixelLookupTablesData {
  std::unique_ptr<VXIPixelLookupTable> m_lookupTable;

  // A copy of table, or none for null; 8 when memory runs out (none then).
  VXStatus setPixelLookupTable(const VXIPixelLookupTable* table);
};

template <class Base>
class VXIOverridePixelLookupTables : public Base, public VXIOverridePixelLookupTablesData {
 public:
  using Base::Base;
  const VXIPixelLookupTable* getPixelLookupTable() const override { return m_lookupTable.get(); }
  VXStatus setPixelLookupTable(const VXIPixelLookupTable* table) override {
    return VXIOverridePixelLookupTablesData::setPixelLookupTable(table);
  }
};

}  // namespace Vantrel
