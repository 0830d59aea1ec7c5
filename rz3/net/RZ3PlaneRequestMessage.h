#pragma once

#include <memory>

#include "rz3/net/RZ3Message.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestReader.h"

namespace Vantrel {

// A request whose body is a plane-request payload: sent from a builder,
// received into a reader.
class RZ3PlaneRequestMessage : public RZ3Message {
 public:
  RZ3PlaneRequestMessage(int32_t type, uint32_t id, RZ3PlaneRequestBuilder* payload)
      : RZ3Message(type, id), m_payloadToSend(payload) {}

  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;

  RZ3PlaneRequestReader* receivedPayload() const { return m_received.get(); }

 private:
  RZ3PlaneRequestBuilder* m_payloadToSend;
  std::unique_ptr<RZ3PlaneRequestReader> m_received;
};

// Asks for the distortion records of the wanted planes (type 6).
class RZ3MSERequestMessage : public RZ3PlaneRequestMessage {
 public:
  RZ3MSERequestMessage() : RZ3PlaneRequestMessage(kMSERequest, 0, nullptr) {}
  RZ3MSERequestMessage(uint32_t id, RZ3PlaneRequestBuilder* payload)
      : RZ3PlaneRequestMessage(kMSERequest, id, payload) {}
};

// Asks for the data of the wanted planes (type 8).
class RZ3DataRequestMessage : public RZ3PlaneRequestMessage {
 public:
  RZ3DataRequestMessage() : RZ3PlaneRequestMessage(kDataRequest, 0, nullptr) {}
  RZ3DataRequestMessage(uint32_t id, RZ3PlaneRequestBuilder* payload)
      : RZ3PlaneRequestMessage(kDataRequest, id, payload) {}
};

}  // namespace Vantrel
