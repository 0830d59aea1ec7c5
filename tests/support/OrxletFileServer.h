#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIOFileStream.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "tests/support/FakeOrxletServer.h"

namespace Vantrel {

// An in-process Orxlet server over one image of an RZ3/RZ4 file: its first
// reply is a version reply and the image's header and metadata packets as
// packet replies; distortion and data requests are answered from the file's
// planes (see FakeOrxletServer).
class OrxletFileServer {
 public:
  // advertisedId: the id the stream gives the image (its id in the file
  // unless set).
  VXStatus open(const std::string& path, uint32_t imageId = 0, uint32_t advertisedId = 0xFFFFFFFFu);
  FakeOrxletServer& server() { return *m_server; }
  const RZ3ImageInfo& info() const { return *m_planes->getImageInfo(); }
  // The first reply as bytes.
  const std::vector<uint8_t>& firstReply() const { return m_firstReply; }

 private:
  VXStatus buildFirstReply(uint32_t imageId, uint32_t advertisedId);

  VXIOFileStream m_stream;
  std::unique_ptr<RZ3FileSimpleContainer> m_container;
  std::unique_ptr<RZ3FileSimpleImageSource> m_image;
  std::unique_ptr<RZ3FileSimplePlaneSource> m_planes;
  std::unique_ptr<RZ3PlaneStoreClient> m_client;
  std::unique_ptr<FakeOrxletServer> m_server;
  std::vector<uint8_t> m_firstReply;
};

}  // namespace Vantrel
