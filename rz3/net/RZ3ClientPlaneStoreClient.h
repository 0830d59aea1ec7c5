#pragma once

#include <cstdint>

#include "rz3/container/RZ3PlaneStoreClient.h"

namespace Vantrel {

class RZ3ClientPlaneStore;

// The decoder's (or the optimizer's) view of a client plane store. Each
// client has its own band selection; a client made for requests and saves
// keeps all bands, whatever the decoder's client selects.
class RZ3ClientPlaneStoreClient : public RZ3PlaneStoreClient {
 public:
  RZ3ClientPlaneStoreClient(RZ3ClientPlaneStore& store, const RZ3ImageInfo& info);

  bool hasSubblock(int subband, int32_t index) override;
  bool hasAnyInRange(int subband, int32_t first, int32_t last) override;
  uint32_t countInRange(int subband, int32_t first, int32_t last) override;
  bool hasChanged() override;
  VXStatus readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) override;

 private:
  RZ3ClientPlaneStore& m_clientStore;
  uint32_t m_lastSeen;
};

}  // namespace Vantrel
