/*
 * Answers a decoder's plane-store queries from a RZ3ClientPlaneStore. The range queries call
 * hasComponent once per index, each call taking the store's lock, so their cost grows with the
 * range. readPlanes copies the bands of the client's mask m_bands.
 */
#include "rz3/net/RZ3ClientPlaneStoreClient.h"

#include "rz3/net/RZ3ClientPlaneStore.h"

namespace Vantrel {

RZ3ClientPlaneStoreClient::RZ3ClientPlaneStoreClient(RZ3ClientPlaneStore& store, const RZ3ImageInfo& info)
    : RZ3PlaneStoreClient(store, info), m_clientStore(store), m_lastSeen(store.updateCount()) {}

bool RZ3ClientPlaneStoreClient::hasSubblock(int subband, int32_t index) {
  return m_clientStore.hasComponent(subband, index);
}

bool RZ3ClientPlaneStoreClient::hasAnyInRange(int subband, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i)
    if (m_clientStore.hasComponent(subband, i)) return true;
  return false;
}

uint32_t RZ3ClientPlaneStoreClient::countInRange(int subband, int32_t first, int32_t last) {
  uint32_t n = 0;
  for (int32_t i = first; i <= last; ++i)
    if (m_clientStore.hasComponent(subband, i)) ++n;
  return n;
}

// m_lastSeen starts at the counter's value at construction, so only later updates are reported,
// each change once.
bool RZ3ClientPlaneStoreClient::hasChanged() {
  const uint32_t now = m_clientStore.updateCount();
  if (now == m_lastSeen) return false;
  m_lastSeen = now;
  return true;
}

VXStatus RZ3ClientPlaneStoreClient::readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) {
  return m_clientStore.copyPlanes(subband, index, m_bands, records);
}

}  // namespace Vantrel
