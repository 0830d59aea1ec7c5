/*
 * Holds the contents packet's image id and, in format 1, a memory stream of packet header copies:
 * read fills it from the body, and while the database writes, the stream serves as the database's
 * side stream. Writing the format-1 body takes two calls, one reserving room and one filling it.
 */
#include "rz3/container/RZ3ContentsPacket.h"

#include <new>
#include <vector>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

RZ3ContentsPacket::RZ3ContentsPacket(const RZ3PacketType& header, DB* db)
    : RZ3Packet(header), m_headerCopies(RZ3StreamIO::newMemoryStream()), m_db(db) {
  if (m_db != nullptr && m_headerCopies) m_db->setSideStream(m_headerCopies.get());
}

RZ3ContentsPacket::~RZ3ContentsPacket() {
  // Unregisters only while the database still points at this packet's stream, so a later packet
  // that took over keeps its registration.
  if (m_db != nullptr && m_db->sideStream() == m_headerCopies.get()) m_db->setSideStream(nullptr);
  if (m_headerCopies) (void)m_headerCopies->close();  // destructor: no one to tell
}

DBObject* RZ3ContentsPacket::clone() const {
  // The copy gets the same database, so its constructor makes the copy's stream the side stream;
  // only imageId is carried over, not the collected headers.
  auto* c = new (std::nothrow) RZ3ContentsPacket(packetHeader(), m_db);
  if (c == nullptr) return nullptr;
  c->imageId = imageId;
  return c;
}

VXStatus RZ3ContentsPacket::read(VXIOStreamInf& s, int64_t bodyLength) {
  if (!RZ3StreamIO::readU32(s, imageId)) return RZ3_ERR_READ;
  if (formatA() == 0) return bodyLength == 4 ? VX_OK : RZ3_ERR_READ;
  if (formatA() != 1) return RZ3_ERR_FORMAT;
  if (!m_headerCopies) return RZ3_ERR_SEEK;
  const int64_t left = RZ3StreamIO::remaining(s);
  // Refuses a body shorter than the id, longer than the stream still holds, or larger than a
  // memory stream may grow.
  if (bodyLength < 4 || left < 0 || bodyLength - 4 > left || bodyLength - 4 > VXIODynamicMemStream::kMaxSize)
    return RZ3_ERR_READ;
  return RZ3StreamIO::copyBytes(*m_headerCopies, s, bodyLength - 4);
}

VXStatus RZ3ContentsPacket::write(VXIOStreamInf& s) {
  if (formatA() != 1) return RZ3StreamIO::writeU32(s, imageId) ? VX_OK : RZ3_ERR_WRITE;
  if (m_pending == 0) {
    if (m_db == nullptr) return RZ3_ERR_MISSING;
    // Room is the id plus one encoded header per proxy; writing a zero at its last byte makes the
    // stream cover it, e.g. three 20-byte headers give 64 bytes, leaving 60 pending after the id.
    int64_t room = 4;
    for (DBObjectProxy* p : m_db->proxies()) room += p->header().encodedSize();
    m_pending = room;
    if (s.seek(room - 1, VX_SEEK_CURRENT) != VX_OK) return RZ3_ERR_SEEK;
    if (!RZ3StreamIO::writeU8(s, 0)) return RZ3_ERR_WRITE;
    return RZ3_SIG_DEFERRED;
  }
  if (!RZ3StreamIO::writeU32(s, imageId)) return RZ3_ERR_WRITE;
  m_pending -= 4;
  // Only the copies made by the database's current write count; copies read
  // from a file (or left by an earlier write) lie before that start.
  const int64_t from = m_db != nullptr ? m_db->sideStreamStart() : 0;
  const int64_t size = static_cast<int64_t>(m_headerCopies->length()) - from;
  if (!m_headerCopies || size != m_pending) return RZ3_ERR_WRITE;
  const uint8_t* bytes = m_headerCopies->data() + from;
  if (!RZ3StreamIO::writeBytes(s, bytes, static_cast<uint64_t>(size))) return RZ3_ERR_WRITE;
  m_pending = 0;
  return VX_OK;
}

bool RZ3ContentsPacket::equals(const RZ3Packet& other) const {
  const auto* o = dynamic_cast<const RZ3ContentsPacket*>(&other);
  return o != nullptr && o->imageId == imageId;
}

}  // namespace Vantrel
