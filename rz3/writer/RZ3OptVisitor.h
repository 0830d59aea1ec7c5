#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3OptAlg;
class RZ3PlaneStoreClient;
class RZ3ProgressCounter;
class RZ3SubblockPlane;

// Walks every subblock of the image in an order, reads its planes through a
// plane-store client and hands them to the algorithm, once per pass.
class RZ3OptVisitor {
 public:
  RZ3OptVisitor(uint8_t orderKind, RZ3OptAlg* algorithm, RZ3PlaneStoreClient* client,
                RZ3ProgressCounter* counter);
  virtual ~RZ3OptVisitor() = default;
  RZ3OptVisitor(const RZ3OptVisitor&) = delete;
  RZ3OptVisitor& operator=(const RZ3OptVisitor&) = delete;

  virtual VXStatus run();
  virtual VXStatus visit(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount);

 protected:
  VXStatus readSubblock(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records);

  uint8_t m_orderKind;
  RZ3OptAlg* m_algorithm;
  RZ3PlaneStoreClient* m_client;
  RZ3ProgressCounter* m_counter;
};

// Visitor of the lossless algorithm: writes every present plane itself.
// Walking subband by subband under a region of interest, it passes over the
// stretches of subblocks outside the region as single skips, so that a
// request costs what its region holds rather than what the image holds.
class RZ3OptVisitorLossless : public RZ3OptVisitor {
 public:
  using RZ3OptVisitor::RZ3OptVisitor;
  VXStatus run() override;
  VXStatus visit(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount) override;

 private:
  VXStatus runRegion(RZ3SubblockPlane* records, int bandCount);
};

}  // namespace Vantrel
