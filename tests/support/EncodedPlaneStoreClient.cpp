/*
 * Serves the encoder's planes from memory in place of a file. Blocks are looked up in m_result by
 * subband, then at entry subblock index times band count plus band, and only bands that m_bands
 * contains count. The range queries are built on hasSubblock. readPlanes fills 32 records per
 * selected band with fresh copies of the encoded bytes and counts each call in subblocksRead.
 */
#include "tests/support/EncodedPlaneStoreClient.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

EncodedPlaneStoreClient::EncodedPlaneStoreClient(const RZ3LosslessEncoder::Result& result)
    : RZ3PlaneStoreClient(m_ownStore, result.info), m_result(result), m_ownStore(result.info) {}

// True when any selected band of the subblock has planes, and a band with an empty planes vector
// counts as absent. With 3 bands, subblock 4, band 1 is entry 4*3+1 = 13 of the subband's list.
bool EncodedPlaneStoreClient::hasSubblock(int subband, int32_t index) {
  const uint16_t bands = m_result.info.bandCount;
  for (uint16_t b = 0; b < bands; ++b)
    if (m_bands.contains(b) && !m_result.blocks[size_t(subband)][size_t(index) * bands + b].planes.empty())
      return true;
  return false;
}

// Stops at the first subblock found, and an empty range (first > last) gives false.
bool EncodedPlaneStoreClient::hasAnyInRange(int subband, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i)
    if (hasSubblock(subband, i)) return true;
  return false;
}

uint32_t EncodedPlaneStoreClient::countInRange(int subband, int32_t first, int32_t last) {
  uint32_t n = 0;
  for (int32_t i = first; i <= last; ++i) n += hasSubblock(subband, i) ? 1 : 0;
  return n;
}

VXStatus EncodedPlaneStoreClient::readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) {
  ++subblocksRead;
  const uint16_t bands = m_result.info.bandCount;
  size_t out = 0;
  for (uint16_t b = 0; b < bands; ++b) {
    if (!m_bands.contains(b)) continue;
    const auto& bp = m_result.blocks[size_t(subband)][size_t(index) * bands + b];
    // The output index moves on by 32 for every selected band, whether or not its planes are
    // present, so records needs 32 slots per selected band. Bands that are not selected take no
    // slots.
    for (int p = 0; p < 32; ++p, ++out) {
      RZ3SubblockPlane& rec = records[out];
      // Every slot is cleared first, so a record from an earlier read never carries into this one.
      rec.release();
      rec.clearTopFlags();
      rec.flags = 0;
      if (bp.planes.empty() || !bp.planes[size_t(p)].present) continue;
      const auto& ep = bp.planes[size_t(p)];
      // Each record gets its own heap copy of the plane's bytes, so the records share no storage
      // with m_result.
      auto* data = new (std::nothrow) uint8_t[ep.bytes.size()];
      // On allocation failure the slots already filled keep their data and later slots are left
      // untouched.
      if (!data) return 2012;
      std::memcpy(data, ep.bytes.data(), ep.bytes.size());
      rec.set(data, true, int32_t(ep.bytes.size()), ep.value16, ep.raw);
    }
  }
  return 0;
}

}  // namespace Vantrel
