#pragma once

#include <cstdint>
#include <vector>

#include "rz3/container/RZ3PlaneWriter.h"

namespace vxtest {

// A plane writer (order 5, no output) that records the optimizer's
// decisions: the descriptor of every written plane, the bytes written and
// the count of planes written or skipped.
class RecordingPlaneWriter : public Vantrel::RZ3PlaneWriter {
 public:
  RecordingPlaneWriter() : Vantrel::RZ3PlaneWriter(5, 0, false) {}

  Vantrel::VXStatus begin() override { return Vantrel::VX_OK; }
  Vantrel::VXStatus writePlane(const Vantrel::RZ3PlaneDesc& desc,
                               const Vantrel::RZ3SubblockPlane& plane) override;
  Vantrel::VXStatus skipPlane() override;
  Vantrel::VXStatus skipPlanes(uint64_t n) override;
  Vantrel::VXStatus end() override { return Vantrel::VX_OK; }

  std::vector<Vantrel::RZ3PlaneDesc> written;
  uint64_t bytes = 0;
  uint64_t total = 0;
};

}  // namespace vxtest
