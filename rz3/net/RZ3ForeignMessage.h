#pragma once

#include <memory>

#include "rz3/net/RZ3CompressedBodyMessage.h"

namespace Vantrel {

// Tunnels the RZ2 protocol: a foreign request (12), reply (13) or header (11)
// whose body is an RZ2 message stream, compressed or not.
class RZ3ForeignMessage : public RZ3CompressedBodyMessage {
 public:
  explicit RZ3ForeignMessage(int32_t type) : RZ3CompressedBodyMessage(type, 0, nullptr) {}
  RZ3ForeignMessage(int32_t type, uint32_t id, VXIOStreamInf* source)
      : RZ3CompressedBodyMessage(type, id, source) {}

  // Hands the decoded body to the caller, who owns it from then on.
  std::unique_ptr<VXIOStreamInf> takeReceived() {
    return std::unique_ptr<VXIOStreamInf>(m_received.release());
  }
  bool ownsReceived() const { return m_received != nullptr; }
};

// The RZ2 header of an image of a streamed container (type 11), kept by the
// container for the image's streamed RZ2 reader.
class RZ3ForeignHeaderMessage : public RZ3ForeignMessage {
 public:
  RZ3ForeignHeaderMessage() : RZ3ForeignMessage(kForeignHeader) {}
};

}  // namespace Vantrel
