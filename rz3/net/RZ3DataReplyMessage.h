/*
 * Declares the data reply message, whose body of plane records is raw bytes with no flag byte.
 */
#pragma once

#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/net/RZ3Message.h"

namespace Vantrel {

// Plane records answering a data request (type 9), never compressed.
class RZ3DataReplyMessage : public RZ3Message {
 public:
  // Used for reading: RZ3MessageReader::readBody sets id before the body is filled.
  RZ3DataReplyMessage() : RZ3Message(kDataReply, 0) {}
  RZ3DataReplyMessage(uint32_t id, VXIOStreamInf* source) : RZ3Message(kDataReply, id), m_source(source) {}

  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;

  // Null until readBody runs; the message keeps ownership.
  VXIODynamicMemStream* received() const { return m_received.get(); }

 private:
  std::unique_ptr<VXIODynamicMemStream> m_received;
  VXIOStreamInf* m_source = nullptr;
};

}  // namespace Vantrel
