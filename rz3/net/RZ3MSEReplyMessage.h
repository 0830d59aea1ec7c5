#pragma once

#include "rz3/net/RZ3CompressedBodyMessage.h"

namespace Vantrel {

// Distortion records answering a distortion request (type 7), compressed
// when the flag byte says so.
class RZ3MSEReplyMessage : public RZ3CompressedBodyMessage {
 public:
  RZ3MSEReplyMessage() : RZ3CompressedBodyMessage(kMSEReply, 0, nullptr) {}
  RZ3MSEReplyMessage(uint32_t id, VXIOStreamInf* source) : RZ3CompressedBodyMessage(kMSEReply, id, source) {}
};

}  // namespace Vantrel
