#pragma once

#include <atomic>
#include <cstdint>

#include "rz3/container/RZ3PlaneStore.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/decode/RZ3LosslessEncoder.h"

namespace Vantrel {

// A plane store held in memory: serves the planes that RZ3LosslessEncoder
// produced, for decoder tests that need no file. Counts the subblocks read.
class EncodedPlaneStoreClient : public RZ3PlaneStoreClient {
 public:
  // result must outlive the client.
  explicit EncodedPlaneStoreClient(const RZ3LosslessEncoder::Result& result);

  bool hasSubblock(int subband, int32_t index) override;
  bool hasAnyInRange(int subband, int32_t first, int32_t last) override;
  uint32_t countInRange(int subband, int32_t first, int32_t last) override;
  bool hasChanged() override { return false; }
  VXStatus readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) override;

  std::atomic<uint64_t> subblocksRead{0};

 private:
  const RZ3LosslessEncoder::Result& m_result;
  RZ3PlaneStore m_ownStore;
};

}  // namespace Vantrel
