#pragma once

#include "rz3/container/RZ3PlaneWriter.h"

namespace Vantrel {

class RZ3PlaneRequestBuilder;

// Turns the optimizer's plane decisions into request runs: a written plane
// that lacks its data is wanted, everything else is not.
class RZ3ClientPlaneWriter : public RZ3PlaneWriter {
 public:
  RZ3ClientPlaneWriter(uint8_t orderKind, RZ3PlaneRequestBuilder* builder)
      : RZ3PlaneWriter(orderKind, 0, false), m_builder(builder) {}

  VXStatus begin() override { return VX_OK; }
  VXStatus writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& plane) override;
  VXStatus skipPlane() override;
  VXStatus skipPlanes(uint64_t count) override;
  VXStatus end() override { return VX_OK; }

 private:
  RZ3PlaneRequestBuilder* m_builder;
};

}  // namespace Vantrel
