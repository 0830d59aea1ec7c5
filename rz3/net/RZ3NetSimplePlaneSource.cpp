/*
 * A plane source whose store is a client plane store, which replies fill. The constructor only
 * records the store's sizing; initialize runs the base initialize, then makes the store, points
 * the base's m_store at it and sizes it. createPlaneStoreClient returns nullptr until the store
 * exists.
 */
#include "rz3/net/RZ3NetSimplePlaneSource.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3ClientPlaneStoreClient.h"
#include "rz3/net/RZ3NetSimpleImageSource.h"

namespace Vantrel {

RZ3NetSimplePlaneSource::RZ3NetSimplePlaneSource(RZ3NetSimpleImageSource& imageSource, uint32_t bucketCount,
                                                 uint32_t capacity, uint64_t byteLimit)
    : RZ3PlaneSource(imageSource),
      m_netImageSource(imageSource),
      m_bucketCount(bucketCount),
      m_capacity(capacity),
      m_byteLimit(byteLimit != 0 ? byteLimit : RZ3ClientPlaneStore::kDefaultByteLimit) {}

RZ3NetSimplePlaneSource::~RZ3NetSimplePlaneSource() {
  // m_store is cleared before the owned store is destroyed, so the base never holds a pointer to a
  // freed store.
  m_store = nullptr;
  m_clientStore.reset();
}

VXStatus RZ3NetSimplePlaneSource::initialize() {
  VXStatus st = RZ3PlaneSource::initialize();
  if (st != VX_OK) return st;
  // The store is built only after the base initialize succeeds and is sized by its own initialize.
  m_clientStore.reset(new (std::nothrow) RZ3ClientPlaneStore(*m_info));
  if (!m_clientStore) return RZ3_ERR_CREATE;
  m_store = m_clientStore.get();
  return m_clientStore->initialize(m_bucketCount, m_capacity, m_byteLimit);
}

std::unique_ptr<RZ3PlaneStoreClient> RZ3NetSimplePlaneSource::createPlaneStoreClient() {
  // Before initialize there is no store, so no client can be made.
  if (!m_clientStore) return nullptr;
  return std::unique_ptr<RZ3PlaneStoreClient>(new (std::nothrow)
                                                  RZ3ClientPlaneStoreClient(*m_clientStore, *m_info));
}

}  // namespace Vantrel
