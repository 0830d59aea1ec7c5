/*
 * Reads a packet body as uninterpreted bytes, bounded by what the stream still holds. It writes
 * those bytes back unchanged and compares packets by type and bytes.
 */
#include "rz3/container/RZ3UnknownPacket.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3UnknownPacket::clone() const { return cloneWithData<RZ3UnknownPacket>(); }

VXStatus RZ3UnknownPacket::read(VXIOStreamInf& s, int64_t bodyLength) {
  const int64_t left = RZ3StreamIO::remaining(s);
  if (left < 0) return RZ3_ERR_READ;
  // A length of -1 means the body runs to the end of the stream; e.g. 40 bytes remaining gives a
  // 40-byte body.
  if (bodyLength == -1) bodyLength = left;
  // Never allocate more than the stream still holds.
  if (bodyLength < 0 || bodyLength > left || bodyLength > 0xFFFFFFFFll) return RZ3_ERR_READ;
  return readData(s, static_cast<size_t>(bodyLength));
}

VXStatus RZ3UnknownPacket::write(VXIOStreamInf& s) {
  return RZ3StreamIO::writeBytes(s, data().data(), data().size()) ? VX_OK : RZ3_ERR_WRITE;
}

bool RZ3UnknownPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3UnknownPacket*>(&other);
  // Equal only to another unknown packet of raw type whose bytes match exactly.
  return o != nullptr && o->packetType() == kRZ3PacketRaw && o->data() == data();
}

}  // namespace Vantrel
