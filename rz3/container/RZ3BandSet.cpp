/*
 * Keeps band membership as packed bits, bit b & 7 of byte b >> 3 for band b, with a member count
 * kept in step so getMemberCount needs no scan.
 */
#include "rz3/container/RZ3BandSet.h"

#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

RZ3BandSet::RZ3BandSet(uint16_t bandCount) : m_bandCount(bandCount), m_memberCount(bandCount) {
  try {
    // Rounds up to whole bytes: 10 bands take (10 + 7) / 8 = 2 bytes.
    m_bits.assign((static_cast<size_t>(bandCount) + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  for (uint16_t b = 0; b < bandCount; ++b) m_bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
}

bool RZ3BandSet::contains(uint16_t band) const {
  if (band >= m_bandCount) return false;
  return (m_bits[band >> 3] >> (band & 7)) & 1u;
}

void RZ3BandSet::clear() {
  for (auto& b : m_bits) b = 0;
  m_memberCount = 0;
}

void RZ3BandSet::add(uint16_t band) {
  // Out-of-range and duplicate bands are ignored, so the count stays exact.
  if (band >= m_bandCount || contains(band)) return;
  m_bits[band >> 3] |= static_cast<uint8_t>(1u << (band & 7));
  ++m_memberCount;
}

}  // namespace Vantrel
