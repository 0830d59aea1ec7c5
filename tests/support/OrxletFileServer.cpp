/*
 * Serves an RZ3 file through a FakeOrxletServer. open builds a chain of stream, container, image
 * source, plane source and plane-store client, each made from the one before and kept as a member,
 * then starts the server over them. The first reply it gives the server holds the container
 * version and this image's header and metadata packets, labelled with the advertised id.
 */
#include "tests/support/OrxletFileServer.h"

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3Packet.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3PacketReplyMessage.h"
#include "rz3/net/RZ3VersionReplyMessage.h"

namespace Vantrel {

VXStatus OrxletFileServer::open(const std::string& path, uint32_t imageId, uint32_t advertisedId) {
  // 0xFFFFFFFF means there is no separate advertised id, so the server answers under the image's
  // own id.
  if (advertisedId == 0xFFFFFFFFu) advertisedId = imageId;
  VXStatus st = m_stream.initFromText(path.c_str(), "rb");
  if (st != VX_OK) return st;
  m_container = std::make_unique<RZ3FileSimpleContainer>(&m_stream, true);
  if ((st = m_container->open()) != VX_OK) return st;
  m_image = std::make_unique<RZ3FileSimpleImageSource>(*m_container, imageId);
  if ((st = m_image->initialize()) != VX_OK) return st;
  m_planes = std::make_unique<RZ3FileSimplePlaneSource>(*m_image, kRZ3MemoryModelFull);
  if ((st = m_planes->initialize()) != VX_OK) return st;
  // A null client ends the open with 2012.
  m_client = m_planes->createPlaneStoreClient();
  if (!m_client) return 2012;
  // The server answers only requests for advertisedId, while the packets below are chosen by
  // imageId, so a client sees the image under the advertised id.
  m_server = std::make_unique<FakeOrxletServer>(*m_planes->getImageInfo(), *m_client, advertisedId);
  if ((st = buildFirstReply(imageId, advertisedId)) != VX_OK) return st;
  m_server->setFirstReply(m_firstReply);
  return VX_OK;
}

VXStatus OrxletFileServer::buildFirstReply(uint32_t imageId, uint32_t advertisedId) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  RZ3MessageWriter w(s.get());
  VXStatus st = w.begin();
  if (st != VX_OK) return st;
  RZ3VersionReplyMessage version;
  version.version = m_container->getVersion();
  if ((st = w.writeMessage(version)) != VX_OK) return st;
  for (DBObjectProxy* p : m_container->getPacketDB()->proxies()) {
    const auto& h = static_cast<const RZ3PacketType&>(p->header());
    // Only this image's header and metadata packets go into the first reply, and packets of other
    // images or types are left out.
    if ((h.type != kRZ3PacketHeader && h.type != kRZ3PacketMetadata) || h.imageId != imageId) continue;
    DBObject* body = nullptr;
    // The container's stream is opened only around each packet read. The close status is ignored,
    // so the read's status decides.
    if ((st = m_container->openStream()) != VX_OK) return st;
    st = p->getObject(body);
    (void)m_container->closeStream();  // read only: the packet read decides
    if (st != VX_OK) return st;
    // The packet is sent again with its own type, ids and formats, but with advertisedId in place
    // of its image id.
    RZ3PacketType sent(h.type, h.idA, h.idB, advertisedId, h.formatA, h.formatB);
    RZ3PacketReplyMessage m(0, sent, body);
    if ((st = w.writeMessage(m)) != VX_OK) return st;
  }
  if ((st = w.end()) != VX_OK) return st;
  // The bytes are kept only after the writer has ended without error, so on any failure
  // m_firstReply stays as it was.
  m_firstReply.assign(s->data(), s->data() + s->length());
  return VX_OK;
}

}  // namespace Vantrel
