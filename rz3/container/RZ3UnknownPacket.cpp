#include "rz3/container/RZ3UnknownPacket.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3UnknownPacket::clone() const {
  auto* c = new (std::nothrow) RZ3UnknownPacket(packetHeader());
  if (c == nullptr) return nullptr;
  try {
    c->m_data = m_data;
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  return c;
}

VXStatus RZ3UnknownPacket::read(VXIOStreamInf& s, int64_t bodyLength) {
  const int64_t left = RZ3StreamIO::remaining(s);
  if (left < 0) return RZ3_ERR_READ;
  if (bodyLength == -1) bodyLength = left;
  // Never allocate more than the stream still holds.
  if (bodyLength < 0 || bodyLength > left || bodyLength > 0xFFFFFFFFll) return RZ3_ERR_READ;
  try {
    m_data.resize(static_cast<size_t>(bodyLength));
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  if (!RZ3StreamIO::readBytes(s, m_data.data(), m_data.size())) {
    m_data.clear();
    return RZ3_ERR_READ;
  }
  return VX_OK;
}

VXStatus RZ3UnknownPacket::write(VXIOStreamInf& s) {
  return RZ3StreamIO::writeBytes(s, m_data.data(), m_data.size()) ? VX_OK : RZ3_ERR_WRITE;
}

bool RZ3UnknownPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3UnknownPacket*>(&other);
  return o != nullptr && o->packetType() == kRZ3PacketRaw && o->m_data == m_data;
}

}  // namespace Vantrel
