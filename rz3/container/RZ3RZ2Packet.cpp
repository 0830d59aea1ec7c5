/*
 * Records only where the body of a type-7 packet starts and ends in the stream, without reading or
 * skipping its bytes. Clone and equals carry that range, and write is refused.
 */
#include "rz3/container/RZ3RZ2Packet.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3RZ2Packet::clone() const {
  auto* c = new (std::nothrow) RZ3RZ2Packet(packetHeader());
  if (c == nullptr) return nullptr;
  c->m_bodyStart = m_bodyStart;
  c->m_bodyEnd = m_bodyEnd;
  return c;
}

VXStatus RZ3RZ2Packet::read(VXIOStreamInf& s, int64_t bodyLength) {
  m_bodyStart = s.tell();
  if (m_bodyStart < 0) return RZ3_ERR_READ;
  const int64_t left = RZ3StreamIO::remaining(s);
  if (left < 0) return RZ3_ERR_READ;
  // The all-ones length means the rest of the stream, as for type 0.
  if (bodyLength == -1) bodyLength = left;
  // Measuring the remaining size restores the position, so the stream still stands at the body
  // start; with 100 bytes left, a length of 120 fails.
  if (bodyLength < 0 || bodyLength > left) return RZ3_ERR_READ;
  m_bodyEnd = m_bodyStart + bodyLength;
  return VX_OK;
}

VXStatus RZ3RZ2Packet::write(VXIOStreamInf&) { return RZ3_ERR_UNSUPPORTED; }

bool RZ3RZ2Packet::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3RZ2Packet*>(&other);
  return o != nullptr && o->m_bodyStart == m_bodyStart && o->m_bodyEnd == m_bodyEnd;
}

}  // namespace Vantrel
