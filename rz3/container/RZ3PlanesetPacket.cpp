/*
 * Reads the 10-byte prefix of a type-4 planeset packet (ordering byte, layout byte, 64-bit
 * stored-plane count) and records where the plane data starts and how long the body is. Writing is
 * refused, and clone and equals carry only the three prefix fields.
 */
#include "rz3/container/RZ3PlanesetPacket.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3PlanesetPacket::clone() const {
  auto* c = new (std::nothrow) RZ3PlanesetPacket(packetHeader());
  if (c == nullptr) return nullptr;
  c->orderKind = orderKind;
  c->layout = layout;
  c->storedPlanes = storedPlanes;
  return c;
}

VXStatus RZ3PlanesetPacket::read(VXIOStreamInf& s, int64_t length) {
  if (formatA() != 0 || formatB() > 1) return RZ3_ERR_FORMAT;
  uint8_t order = 0, lay = 0;
  if (!RZ3StreamIO::readU8(s, order) || !RZ3StreamIO::readU8(s, lay) ||
      !RZ3StreamIO::readU64(s, storedPlanes))
    return RZ3_ERR_READ;
  orderKind = order;
  layout = lay;
  bodyLength = length;
  // Plane readers begin at the position just after the prefix; a negative tell counts as a read
  // failure.
  dataPosition = s.tell();
  if (dataPosition < 0) return RZ3_ERR_READ;
  return VX_OK;
}

// A planeset body is produced only by the plane writers.
VXStatus RZ3PlanesetPacket::write(VXIOStreamInf&) { return RZ3_ERR_UNSUPPORTED; }

bool RZ3PlanesetPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3PlanesetPacket*>(&other);
  return o != nullptr && o->orderKind == orderKind && o->layout == layout && o->storedPlanes == storedPlanes;
}

}  // namespace Vantrel
