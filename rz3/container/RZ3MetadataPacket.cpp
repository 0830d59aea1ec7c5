#include "rz3/container/RZ3MetadataPacket.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3MetadataPacket::clone() const {
  auto* c = new (std::nothrow) RZ3MetadataPacket(packetHeader());
  if (c == nullptr) return nullptr;
  try {
    c->m_data = m_data;
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  return c;
}

VXStatus RZ3MetadataPacket::read(VXIOStreamInf& s, int64_t bodyLength) {
  m_sourcePosition = s.tell();
  m_sourceLength = bodyLength;
  m_wasRead = true;
  uint32_t n = 0;
  if (!RZ3StreamIO::readU32(s, n)) return RZ3_ERR_READ;
  // The block must lie inside the body and inside the stream: a hostile
  // length is refused before anything is allocated.
  const int64_t left = RZ3StreamIO::remaining(s);
  if (left < 0 || static_cast<int64_t>(n) > left) return RZ3_ERR_READ;
  if (bodyLength >= 4 && static_cast<int64_t>(n) > bodyLength - 4) return RZ3_ERR_READ;
  try {
    m_data.resize(n);
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  if (!RZ3StreamIO::readBytes(s, m_data.data(), n)) {
    m_data.clear();
    return RZ3_ERR_READ;
  }
  return VX_OK;
}

VXStatus RZ3MetadataPacket::write(VXIOStreamInf& s) {
  if (m_data.size() > 0xFFFFFFFFu) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeU32(s, static_cast<uint32_t>(m_data.size()))) return RZ3_ERR_WRITE;
  return RZ3StreamIO::writeBytes(s, m_data.data(), m_data.size()) ? VX_OK : RZ3_ERR_WRITE;
}

bool RZ3MetadataPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3MetadataPacket*>(&other);
  return o != nullptr && o->m_data == m_data;
}

}  // namespace Vantrel
