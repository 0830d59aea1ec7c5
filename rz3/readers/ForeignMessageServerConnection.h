#pragma once

#include <cstdint>

#include "rz3/net/VXIServerConnection.h"

namespace Vantrel {

// Wraps the RZ2 protocol of an RZ2 image inside a container stream: each
// request goes out as a foreign request (type 12) with the image's id, and
// the foreign reply (type 13) of that image is unwrapped for the caller.
// Made on the stack for one fetch.
class ForeignMessageServerConnection : public VXIServerConnection {
 public:
  // A foreign reply never decodes past this.
  static constexpr uint64_t kReplyLimit = 256ull << 20;

  // connection is borrowed.
  ForeignMessageServerConnection(VXIServerConnection* connection, uint32_t imageId)
      : m_connection(connection), m_imageId(imageId) {}

  // The first reply of an embedded RZ2 image comes from the container.
  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) override { return 1; }
  // 2017 when the reply is not a foreign reply of this image, or is empty.
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override;

 private:
  VXIServerConnection* m_connection;
  uint32_t m_imageId;
};

}  // namespace Vantrel
