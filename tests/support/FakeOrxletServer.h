#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/net/VXIServerConnection.h"

namespace Vantrel {

// An in-process Orxlet server for one RZ3/RZ4 image. It answers distortion
// and data requests from a plane-store client of the whole image (a file's,
// or an in-memory encoder's): it reads the request payload, walks the
// wanted planes in the payload's order and replies with the serialized
// plane records in the matching reply types. Its first reply is the one
// given to it (the container's header packets), if any.
class FakeOrxletServer : public VXIServerConnection {
 public:
  enum class Fault { kNone, kErrorReply, kWrongType, kWrongId, kTruncatedReply, kTransportFailure };

  // planes must serve all bands of the image and outlive the server.
  FakeOrxletServer(const RZ3ImageInfo& info, RZ3PlaneStoreClient& planes, uint32_t imageId);

  void setFirstReply(std::vector<uint8_t> bytes) { m_firstReply = std::move(bytes); }
  void setCompressMSEReplies(bool on) { m_compress = on; }
  void setFault(Fault f, int32_t errorCode = 77) {
    m_fault = f;
    m_errorCode = errorCode;
  }

  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) override;
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override;

  // Builds the reply to one request stream.
  VXStatus answer(VXIOStreamInf& request, VXIODynamicMemStream& reply);

  std::atomic<uint32_t> requests{0};
  std::atomic<int64_t> largestRequest{0};
  std::atomic<uint64_t> planesSent{0};

 private:
  VXStatus recordsFor(int type, class RZ3PlaneRequestReader& payload, VXIODynamicMemStream& out);

  const RZ3ImageInfo& m_info;
  RZ3PlaneStoreClient& m_planes;
  uint32_t m_imageId;
  std::vector<uint8_t> m_firstReply;
  bool m_compress = false;
  Fault m_fault = Fault::kNone;
  int32_t m_errorCode = 77;
  std::mutex m_mutex;  // the plane source is read by one request at a time
};

}  // namespace Vantrel
