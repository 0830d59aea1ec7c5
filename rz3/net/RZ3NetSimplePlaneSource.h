#pragma once

#include <cstdint>
#include <memory>

#include "rz3/container/RZ3PlaneSource.h"

namespace Vantrel {

class RZ3ClientPlaneStore;
class RZ3NetSimpleImageSource;

// The plane source of a streamed image: its plane store is the client plane
// store that replies fill.
class RZ3NetSimplePlaneSource : public RZ3PlaneSource {
 public:
  RZ3NetSimplePlaneSource(RZ3NetSimpleImageSource& imageSource, uint32_t bucketCount, uint32_t capacity,
                          uint64_t byteLimit = 0);
  ~RZ3NetSimplePlaneSource() override;

  VXStatus initialize() override;
  std::unique_ptr<RZ3PlaneStoreClient> createPlaneStoreClient() override;

  RZ3ClientPlaneStore* clientStore() const { return m_clientStore.get(); }
  RZ3NetSimpleImageSource& netImageSource() const { return m_netImageSource; }

 private:
  RZ3NetSimpleImageSource& m_netImageSource;
  uint32_t m_bucketCount;
  uint32_t m_capacity;
  uint64_t m_byteLimit;
  std::unique_ptr<RZ3ClientPlaneStore> m_clientStore;
};

}  // namespace Vantrel
