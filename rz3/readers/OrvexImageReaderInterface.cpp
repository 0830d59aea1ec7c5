/*
 * Stores the opener's hints and lead record for the getters; a null lead leaves the stored lead as
 * it was, all zeros until first set.
 */
#include "rz3/readers/OrvexImageReaderInterface.h"

#include <cstring>

namespace Vantrel {

VXStatus OrvexImageReaderInterface::initialize(int32_t memoryUsageHint, int32_t streamUsageHint,
                                               const uint8_t lead[kLeadSize]) {
  m_memoryUsageHint = memoryUsageHint;
  m_streamUsageHint = streamUsageHint;
  if (lead != nullptr) std::memcpy(m_lead, lead, kLeadSize);
  return VX_OK;
}

}  // namespace Vantrel
