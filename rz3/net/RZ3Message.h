#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Base of every Orxlet message type. readBody gets the stream positioned at
// the body and the body's length; it must not read past that length (the
// message reader repositions at the body's end afterwards either way).
class RZ3Message {
 public:
  enum Type : int32_t {
    kError = 1,
    kVersionReply = 3,
    kPacketReply = 5,
    kMSERequest = 6,
    kMSEReply = 7,
    kDataRequest = 8,
    kDataReply = 9,
    kForeignHeader = 11,
    kForeignRequest = 12,
    kForeignReply = 13,
  };

  RZ3Message(int32_t type, uint32_t id) : type(type), id(id) {}
  virtual ~RZ3Message() = default;
  RZ3Message(const RZ3Message&) = delete;
  RZ3Message& operator=(const RZ3Message&) = delete;

  virtual VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) = 0;
  virtual VXStatus writeBody(VXIOStreamInf& stream) = 0;

  int32_t type;
  uint32_t id;
};

}  // namespace Vantrel
