/*
 * Wraps each request as a foreign-request message addressed to this image id, sends it through the
 * underlying connection, and unwraps the body of the matching foreign reply as the caller's reply
 * stream. The reply is cleared first, so any failure leaves the caller with none.
 */
#include "rz3/readers/ForeignMessageServerConnection.h"

#include <new>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3Message.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3NetStatus.h"

namespace Vantrel {

VXStatus ForeignMessageServerConnection::sendMessage(VXIOStreamInf& request,
                                                     std::unique_ptr<VXIOStreamInf>& reply) {
  reply.reset();
  if (m_connection == nullptr) return VX_ERR_NULL_ARG;
  std::unique_ptr<VXIODynamicMemStream> wrapped(new (std::nothrow) VXIODynamicMemStream());
  if (!wrapped) return VX_ERR_NO_MEMORY;
  VXStatus st = wrapped->initWithGrowth(4096, 2.0f);
  if (st == VX_OK) st = wrapped->open();
  if (st != VX_OK) return st;
  RZ3MessageWriter writer(wrapped.get());
  if ((st = writer.begin()) != VX_OK) return st;
  if ((st = writer.writeForeign(m_imageId, RZ3Message::kForeignRequest, request)) != VX_OK) return st;
  if ((st = writer.end()) != VX_OK) return st;
  // Rewound so that the connection gets the message from its first byte.
  if (wrapped->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  std::unique_ptr<VXIOStreamInf> answer;
  st = m_connection->sendMessage(*wrapped, answer);
  if (st != VX_OK) return st;
  // A successful send that returns no stream still counts as a failure.
  if (!answer) return RZ3_ERR_FOREIGN_REPLY;
  if ((st = answer->seek(0, VX_SEEK_BEGIN)) != VX_OK) return st;
  RZ3MessageReader reader(answer.get());
  if ((st = reader.open()) != VX_OK) return st;
  // An empty reply is a failure, not a missing stream reported as success.
  if (!reader.hasMessage() || reader.type != RZ3Message::kForeignReply || reader.id != m_imageId)
    return RZ3_ERR_FOREIGN_REPLY;
  // kReplyLimit bounds the body unwrapped into the reply.
  return reader.readForeignBody(reply, kReplyLimit);
}

}  // namespace Vantrel
