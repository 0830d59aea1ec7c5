/*
 * A reply that carries one container packet. Reading parses the packet header, then copies the
 * rest of the body into a new memory stream and rewinds it. loadBody later lets a DBObject parse
 * those bytes from the start. Writing emits the header and then, if one was given, the body
 * object.
 */
#include "rz3/net/RZ3PacketReplyMessage.h"

#include "rz3/container/DB.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

VXStatus RZ3PacketReplyMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  int64_t ignored = 0;
  // The header's own length is read and not used; the message's body length decides where the
  // packet ends.
  VXStatus st = packetHeader.read(stream, ignored);
  if (st != VX_OK) return st;
  m_bodyBytes = RZ3NetIO::newBodyStream();
  if (!m_bodyBytes) return RZ3_ERR_CREATE;
  // A reply shorter than the header it carries is malformed.
  if (packetHeader.headerSize < 0 || static_cast<uint64_t>(packetHeader.headerSize) > bodyLength)
    return RZ3_ERR_MALFORMED;
  // bodyLength counts the header: a body of 100 bytes with a 24-byte header leaves 76 bytes to
  // copy.
  const uint64_t rest = bodyLength - static_cast<uint64_t>(packetHeader.headerSize);
  st = RZ3NetIO::copyExact(*m_bodyBytes, stream, rest);
  // A failed rewind is reported only if the copy succeeded, so a copy error takes precedence.
  if (m_bodyBytes->seek(0, VX_SEEK_BEGIN) != VX_OK && st == VX_OK) st = RZ3_ERR_SEEK;
  return st;
}

VXStatus RZ3PacketReplyMessage::loadBody(DBObject& object) {
  if (!m_bodyBytes) return VX_ERR_NOT_INITIALIZED;
  if (m_bodyBytes->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  // The object is given the whole buffered body length.
  return object.read(*m_bodyBytes, static_cast<int64_t>(m_bodyBytes->length()));
}

VXStatus RZ3PacketReplyMessage::writeBody(VXIOStreamInf& stream) {
  int64_t lengthPosition = 0;
  VXStatus st = packetHeader.write(stream, lengthPosition);
  if (st != VX_OK) return st;
  // Without a body object, only the header is written.
  return m_bodyObject != nullptr ? m_bodyObject->write(stream) : VX_OK;
}

}  // namespace Vantrel
