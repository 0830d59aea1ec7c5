#pragma once

#include "rz3/container/RZ3PacketDB.h"
#include "rz3/net/RZ3Message.h"

namespace Vantrel {

// The container's lead record at the head of a first reply (type 3).
class RZ3VersionReplyMessage : public RZ3Message {
 public:
  RZ3VersionReplyMessage() : RZ3Message(kVersionReply, 0) {}

  // 2001 short, 2006 wrong magic or a version that is not accepted.
  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;

  RZ3Version version;
};

}  // namespace Vantrel
