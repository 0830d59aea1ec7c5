/*
 * Answers presence and count questions from the store's table, treating a missing table as holding
 * nothing. Reads a subblock's planes by reopening the client's own reader and delegating to the
 * store with the client's band set.
 */
#include "rz3/container/RZ3FilePlaneStoreClient.h"

#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

RZ3FilePlaneStoreClient::RZ3FilePlaneStoreClient(RZ3FilePlaneStore& store,
                                                 std::unique_ptr<RZ3PlaneReader> reader)
    : RZ3PlaneStoreClient(store, store.imageInfo()), m_fileStore(store), m_reader(std::move(reader)) {}

bool RZ3FilePlaneStoreClient::hasSubblock(int subband, int32_t index) {
  return m_fileStore.table() != nullptr && m_fileStore.table()->hasSubblock(subband, index);
}

bool RZ3FilePlaneStoreClient::hasAnyInRange(int subband, int32_t first, int32_t last) {
  return m_fileStore.table() != nullptr && m_fileStore.table()->hasAnyInRange(subband, first, last);
}

uint32_t RZ3FilePlaneStoreClient::countInRange(int subband, int32_t first, int32_t last) {
  return m_fileStore.table() != nullptr ? m_fileStore.table()->countInRange(subband, first, last) : 0;
}

VXStatus RZ3FilePlaneStoreClient::readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) {
  // subband must fit the descriptor's 8-bit field (0 to 255) and index must be non-negative. Other
  // values are refused before the stream is opened.
  if (subband < 0 || subband > 255 || index < 0) return RZ3_ERR_RANGE;
  RZ3PlaneDesc d;
  d.index = index;
  d.subband = static_cast<uint8_t>(subband);
  // found is not passed back: for a subblock with no stored plane this returns VX_OK with the
  // records released.
  bool found = false;
  // Opening is idempotent; a reader whose stream was closed between strips
  // opens it again here.
  VXStatus st = m_reader->openStream();
  if (st != VX_OK) return st;
  return m_fileStore.readSubblock(d, m_bands, *m_reader, found, records);
}

}  // namespace Vantrel
