#pragma once

#include "rz3/net/RZ3Message.h"

namespace Vantrel {

// The server's refusal of a request (type 1): one 32-bit code.
class RZ3ErrorMessage : public RZ3Message {
 public:
  RZ3ErrorMessage() : RZ3Message(kError, 0) {}
  RZ3ErrorMessage(uint32_t id, int32_t code) : RZ3Message(kError, id), errorCode(code) {}

  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;

  int32_t errorCode = 0;
};

}  // namespace Vantrel
