#pragma once

#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

// Stored metadata database (owned).
struct VXIOverrideMetadataData {
  std::unique_ptr<VXIMetadataDatabase> m_metadata;

  // Replaces the records by copies of source's (none for null). Passing the
  // stored database itself keeps it as it is. 8 when memory runs out.
  VXStatus setMetadata(const VXIMetadataDatabase* source);
  // The stored database for the owner to fill (readers), or null.
  VXIMetadataDatabase* getOwnMetadata() noexcept { return m_metadata.get(); }
};

template <class Base>
class VXIOverrideMetadata : public Base, public VXIOverrideMetadataData {
 public:
  using Base::Base;
  const VXIMetadataDatabase* getMetadata() const override { return m_metadata.get(); }
  VXStatus setMetadata(const VXIMetadataDatabase* metadata) override {
    return VXIOverrideMetadataData::setMetadata(metadata);
  }
};

}  // namespace Vantrel
