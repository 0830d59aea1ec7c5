/*
 * Forwards each plane decision to the request builder as a run, marking a one-plane run as wanted
 * only when a written plane's present flag is clear.
 */
#include "rz3/net/RZ3ClientPlaneWriter.h"

#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"

namespace Vantrel {

VXStatus RZ3ClientPlaneWriter::writePlane(const RZ3PlaneDesc&, const RZ3SubblockPlane& plane) {
  return m_builder->addRun(1, (plane.flags & RZ3SubblockPlane::kFlagPresent) == 0);
}

VXStatus RZ3ClientPlaneWriter::skipPlane() { return m_builder->addRun(1, false); }

VXStatus RZ3ClientPlaneWriter::skipPlanes(uint64_t count) { return m_builder->addRun(count, false); }

}  // namespace Vantrel
