/*
 * Checks how RZ3NetSimpleContainer turns a first reply, read from a stream, into a packet database
 * and an image list. ReplyBuilder frames messages through an RZ3MessageWriter into a memory
 * stream. It calls begin in its constructor and end in finish, which also rewinds the stream so
 * the container reads from the start.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/net/RZ3PacketReplyMessage.h"
#include "rz3/net/RZ3VersionReplyMessage.h"

namespace Vantrel {
namespace {

// finish must succeed before headerFor reads the info, and the info is moved into the packet only
// after headerFor has used it.
std::unique_ptr<RZ3HeaderPacket> headerPacket(uint32_t imageId) {
  auto info = std::make_unique<RZ3ImageInfo>();
  info->imageId = imageId;
  info->width = 40;
  info->height = 30;
  info->levelCount = 1;
  info->bandCount = 1;
  info->planeCount = 32;
  info->subblockSize = 16;
  info->sampleType = 5;
  info->colorCode = 1;
  info->transformCode = 0;
  info->codingByte = 0;
  info->codingWord = 0;
  EXPECT_EQ(info->finish(), VX_OK);
  auto p = std::make_unique<RZ3HeaderPacket>(RZ3HeaderPacket::headerFor(*info));
  p->setInfo(std::move(info));
  return p;
}

// Builds a first reply: optional version, header packets, metadata packets
// and foreign headers, in the order given by the callback.
class ReplyBuilder {
 public:
  // m_stream is declared before m_writer, so it is built first and the writer receives a live
  // stream; begin runs here so every message call comes after it.
  ReplyBuilder() : m_stream(newMemoryStream()), m_writer(m_stream.get()) {
    EXPECT_EQ(m_writer.begin(), VX_OK);
  }
  void version(RZ3Version v) {
    RZ3VersionReplyMessage m;
    m.version = v;
    EXPECT_EQ(m_writer.writeMessage(m), VX_OK);
  }
  void packet(DBObject& body) {
    // The packet's own header supplies the message's packet type; the body is passed by pointer
    // and must stay alive until writeMessage returns.
    RZ3PacketReplyMessage m(0, static_cast<const RZ3PacketType&>(*body.header()), &body);
    EXPECT_EQ(m_writer.writeMessage(m), VX_OK);
  }
  void foreign(uint32_t id, const std::vector<uint8_t>& bytes, bool compressed) {
    std::unique_ptr<VXIODynamicMemStream> src(newMemoryStream());
    src->write(bytes.data(), uint32_t(bytes.size()));
    RZ3ForeignMessage m(11, id, src.get());
    m.setCompressed(compressed);
    EXPECT_EQ(m_writer.writeMessage(m), VX_OK);
  }
  // Writes a message of the given type with no id and no body, so a test can check that the
  // container skips it.
  void raw(int type) {
    RZ3ForeignMessage m(type, 0, nullptr);
    EXPECT_EQ(m_writer.writeMessage(m), VX_OK);
  }
  // The stream stays owned by the builder, so the builder must outlive any container reading from
  // it.
  VXIODynamicMemStream* finish() {
    EXPECT_EQ(m_writer.end(), VX_OK);
    EXPECT_EQ(m_stream->seek(0, VX_SEEK_BEGIN), VX_OK);
    return m_stream.get();
  }

 private:
  std::unique_ptr<VXIODynamicMemStream> m_stream;
  RZ3MessageWriter m_writer;
};

TEST(NetSimpleContainer, VersionOnlyGivesNoImages) {
  ReplyBuilder b;
  b.version(RZ3Version{3, 4, 0, 97});
  RZ3NetSimpleContainer c(b.finish());
  ASSERT_EQ(c.open(), VX_OK);
  EXPECT_TRUE(c.getImageList()->empty());
  EXPECT_EQ(c.getSourceName(), nullptr);
}

TEST(NetSimpleContainer, HeaderGetsAPlanesetAndMetadataFollowsInOrder) {
  ReplyBuilder b;
  b.version(RZ3Version{3, 0, 26, 115});  // accepted; the images still count as RZ4
  auto header = headerPacket(0);
  b.packet(*header);
  RZ3MetadataPacket m1(RZ3PacketType(2, 1, 0, 0, 0, 0));
  m1.setData({1, 2, 3});
  RZ3MetadataPacket m2(RZ3PacketType(2, 3, 0, 0, 0, 0));
  m2.setData({4});
  b.packet(m1);
  b.packet(m2);
  b.raw(9);  // skipped
  RZ3NetSimpleContainer c(b.finish());
  ASSERT_EQ(c.open(), VX_OK);
  const auto& proxies = c.getPacketDB()->proxies();
  std::vector<int> types;
  for (DBObjectProxy* p : proxies) types.push_back(static_cast<const RZ3PacketType&>(p->header()).type);
  // The messages were sent as header, two metadata packets, then type 9. The container places a
  // type 4 proxy right after the header, keeps the metadata in arrival order and adds nothing for
  // type 9.
  EXPECT_EQ(types, (std::vector<int>{1, 4, 2, 2}));
  ASSERT_EQ(c.getImageList()->size(), 1u);
  EXPECT_EQ(c.getImageList()->front().kind, 5);
}

TEST(NetSimpleContainer, ForeignHeadersAreKeptPerImage) {
  // Both settings must read back the same four bytes, so a compressed foreign header reads back as
  // the bytes that went in.
  for (bool compressed : {false, true}) {
    ReplyBuilder b;
    b.foreign(3, {'r', 'z', '2', 'h'}, compressed);
    RZ3NetSimpleContainer c(b.finish());
    ASSERT_EQ(c.open(), VX_OK);
    ASSERT_EQ(c.getImageList()->size(), 1u);
    EXPECT_EQ(c.getImageList()->front().imageId, 3u);
    EXPECT_EQ(c.getImageList()->front().kind, 3);
    VXIOStreamInf* h = c.foreignHeaderStream(3);
    ASSERT_NE(h, nullptr);
    char buf[8] = {};
    // The buffer holds eight zeroed bytes: a read returning 4 shows the stream holds exactly the
    // four bytes, and the zero after them lets EXPECT_STREQ compare a string.
    EXPECT_EQ(h->read(buf, 8), 4u);
    EXPECT_STREQ(buf, "rz2h");
    EXPECT_EQ(c.foreignHeaderStream(4), nullptr);
  }
}

TEST(NetSimpleContainer, RefusedVersionAndMalformedRepliesFail) {
  ReplyBuilder b;
  b.version(RZ3Version{3, 0, 26, 112});
  RZ3NetSimpleContainer c(b.finish());
  // Build 112 is refused with 2006, while build 115 of the same version is accepted in the test
  // above.
  EXPECT_EQ(c.open(), 2006);

  // A packet reply shorter than the packet header it carries.
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  const uint8_t bytes[] = {'e', 'o', 'r',  'x',  0, 0, 0, 17, 1, 0x40, 5, 0, 0,
                           0,   2,   0x01, 0x03, 0, 0, 0, 0,  0, 0,    0, 0};
  s->write(bytes, sizeof bytes);
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  RZ3NetSimpleContainer c2(s.get());
  // These bytes are written directly, without the builder's begin and end, and the malformed reply
  // gives 2005, not the 2006 of a refused version.
  EXPECT_EQ(c2.open(), 2005);
}

}  // namespace
}  // namespace Vantrel
