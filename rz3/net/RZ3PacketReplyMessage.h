#pragma once

#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/net/RZ3Message.h"

namespace Vantrel {

class DBObject;

// One container packet carried in a reply (type 5): its header, then its
// body bytes. The header's own length field is not used; the message's body
// length says where the packet ends.
class RZ3PacketReplyMessage : public RZ3Message {
 public:
  RZ3PacketReplyMessage() : RZ3Message(kPacketReply, 0) {}
  // For sending: the header and the body object to write (not owned).
  RZ3PacketReplyMessage(uint32_t id, const RZ3PacketType& header, DBObject* body)
      : RZ3Message(kPacketReply, id), packetHeader(header), m_bodyObject(body) {}

  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;
  // Lets the object read the received body.
  VXStatus loadBody(DBObject& object);

  VXIODynamicMemStream* bodyBytes() const { return m_bodyBytes.get(); }

  RZ3PacketType packetHeader;

 private:
  std::unique_ptr<VXIODynamicMemStream> m_bodyBytes;
  DBObject* m_bodyObject = nullptr;
};

}  // namespace Vantrel
