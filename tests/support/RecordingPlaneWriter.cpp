/*
 * Counts planes without writing them: writePlane keeps the descriptor and adds the plane's length
 * to bytes, while skips only add to total.
 */
#include "tests/support/RecordingPlaneWriter.h"

#include "rz3/container/RZ3SubblockPlane.h"

using namespace Vantrel;

namespace vxtest {

VXStatus RecordingPlaneWriter::writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& plane) {
  written.push_back(desc);
  bytes += static_cast<uint64_t>(plane.length);
  ++total;
  return VX_OK;
}

VXStatus RecordingPlaneWriter::skipPlane() {
  ++total;
  return VX_OK;
}

VXStatus RecordingPlaneWriter::skipPlanes(uint64_t n) {
  total += n;
  return VX_OK;
}

}  // namespace vxtest
