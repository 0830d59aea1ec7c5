/*
 * Reads and writes a metadata packet body, which is a u32 block length followed by that many
 * bytes, kept in the RZ3BytesPacket data buffer. read also records where the body began and the
 * body length the header gave. write emits the length and bytes of the current data. equals
 * compares only the bytes.
 */
#include "rz3/container/RZ3MetadataPacket.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

DBObject* RZ3MetadataPacket::clone() const { return cloneWithData<RZ3MetadataPacket>(); }

VXStatus RZ3MetadataPacket::read(VXIOStreamInf& s, int64_t bodyLength) {
  // Recorded before the length is read, so sourcePosition points at the u32 prefix; wasRead is set
  // even if reading then fails.
  m_sourcePosition = s.tell();
  m_sourceLength = bodyLength;
  m_wasRead = true;
  uint32_t n = 0;
  if (!RZ3StreamIO::readU32(s, n)) return RZ3_ERR_READ;
  // The block must lie inside the body and inside the stream: a hostile
  // length is refused before anything is allocated.
  const int64_t left = RZ3StreamIO::remaining(s);
  if (left < 0 || static_cast<int64_t>(n) > left) return RZ3_ERR_READ;
  // A bodyLength below 4, including the -1 to-the-end form, skips this bound and leaves only the
  // stream bound; for example, a 10-byte body admits a block of at most 6 bytes.
  if (bodyLength >= 4 && static_cast<int64_t>(n) > bodyLength - 4) return RZ3_ERR_READ;
  return readData(s, n);
}

VXStatus RZ3MetadataPacket::write(VXIOStreamInf& s) {
  const std::vector<uint8_t>& bytes = data();
  // The length prefix is 32 bits, so a larger buffer cannot be described and is refused.
  if (bytes.size() > 0xFFFFFFFFu) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeU32(s, static_cast<uint32_t>(bytes.size()))) return RZ3_ERR_WRITE;
  return RZ3StreamIO::writeBytes(s, bytes.data(), bytes.size()) ? VX_OK : RZ3_ERR_WRITE;
}

bool RZ3MetadataPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3MetadataPacket*>(&other);
  // Header ids are not compared: two metadata packets holding the same bytes are equal.
  return o != nullptr && o->data() == data();
}

}  // namespace Vantrel
