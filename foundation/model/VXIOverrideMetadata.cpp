#include "foundation/model/VXIOverrideMetadata.h"

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

VXStatus VXIOverrideMetadataData::setMetadata(const VXIMetadataDatabase* source) {
  // Emptying the stored database first would lose the records of a caller
  // that passes the stage's own metadata back in.
  if (source != nullptr && source == m_metadata.get()) return VX_OK;
  return statusOfCall([&] {
    if (m_metadata != nullptr) {
      if (VXStatus s = m_metadata->removeAll(); s != VX_OK) return s;
      return source != nullptr ? m_metadata->merge(*source) : VX_OK;
    }
    m_metadata = source != nullptr ? std::make_unique<VXIMetadataDatabase>(*source)
                                   : std::make_unique<VXIMetadataDatabase>();
    return VX_OK;
  });
}

}  // namespace Vantrel
