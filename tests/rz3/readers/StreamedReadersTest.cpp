/*
 * Tests the streamed readers against an in-process OrxletFileServer. RZ4letSingleImageReader and
 * OrxletImageReader fetch data for a scene until it reports best quality, must keep every request
 * within the max request size, and can save and reload their cache. ForeignMessageServerConnection
 * is tested with a canned connection to show how it wraps requests and unwraps replies. A
 * two-image mosaic served by separate servers shows that fetches go only to the images a scene
 * covers. Test files come from RZ3LosslessEncoder with two levels and 16-sample subblocks, written
 * to the scratch directory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/readers/RZ4letSingleImageReader.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"

namespace Vantrel {
namespace {

// Fixed seed 5 gives the same samples on every run, and masking with 0xFF keeps each sample within
// 0 to 255; an encode or write failure is only recorded, so the caller's server.open is where the
// test stops.
std::string encodeFile(const char* name, int32_t w, int32_t h, uint16_t bands) {
  RZ3LosslessEncoder::Image img;
  img.width = w;
  img.height = h;
  img.bands = bands;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(bands);
  std::mt19937 rng(5);
  img.samples.assign(bands, std::vector<int32_t>(size_t(w) * h));
  for (auto& band : img.samples)
    for (size_t i = 0; i < band.size(); ++i) band[i] = int32_t((i * 3 + rng() % 17) & 0xFF);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.has16BitField = true;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, enc), VX_OK);
  const std::string path = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(RZ3EncodedFileWriter::writeFile(enc, RZ3EncodedFileWriter::Georeference{}, true, path.c_str()),
            VX_OK);
  return path;
}

// Holds the schema reply, the container reading it and a reader; reply is declared first, so it is
// destroyed after the container that holds its raw pointer, and the reader is released before
// both.
struct Streamed {
  std::unique_ptr<VXIOStreamInf> reply;
  std::unique_ptr<RZ3NetSimpleContainer> container;
  RZ4letSingleImageReader* reader = nullptr;
  ~Streamed() {
    if (reader) reader->release();
  }
  // Steps run in order (schema, rewind, open the container, create and initialize the reader) and
  // the first failing status is returned.
  VXStatus open(VXIServerConnection& c) {
    VXStatus st = c.getSchema(reply);
    if (st) return st;
    EXPECT_EQ(reply->seek(0, VX_SEEK_BEGIN), VX_OK);
    container = std::make_unique<RZ3NetSimpleContainer>(reply.get());
    if ((st = container->open())) return st;
    reader = RZ4letSingleImageReader::create();
    return reader->initialize(nullptr, container.get(), 0, nullptr, 1, 3, 50000, 9973);
  }
};

// Band by band and row by row, copies the first getNumCols bytes of each row into one vector,
// leaving out any padding up to getRowBytes.
std::vector<uint8_t> readAll(VXIImageStage& stage, const VXIScene& scene) {
  const VXIPixel pixel = *stage.getPixelProps();
  VXISceneBuffer buf(pixel, scene.getNumCols(), scene.getNumRows());
  EXPECT_EQ(stage.read(scene, buf), VX_OK);
  std::vector<uint8_t> out;
  for (int b = 0; b < pixel.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r) {
      const uint8_t* p = static_cast<const uint8_t*>(buf.getBandData(b)) + r * buf.getRowBytes(b);
      out.insert(out.end(), p, p + scene.getNumCols());
    }
  return out;
}

TEST(RZ4letSingleImageReader, FetchesUntilBestQualityAndSavesTheCache) {
  const std::string path = encodeFile("reader_stream.rz4", 90, 70, 3);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  Streamed s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  OrxletImageReaderInterface& face = *s.reader;
  // 768 bytes caps each request; after the loop the server's largest request must be no larger.
  EXPECT_EQ(face.setMaxRequestSize(768), VX_OK);
  EXPECT_EQ(face.getMaxRequestSize(), 768u);
  const VXIScene scene(0, 0, 90, 70, 1.0);
  EXPECT_FALSE(face.isBestQuality(scene));
  // At most 1000 fetches, so a reader that never reaches best quality fails here instead of
  // looping forever.
  for (int i = 0; i < 1000 && !face.isBestQuality(scene); ++i) {
    bool changed = false;
    ASSERT_EQ(face.fetchDataForScene(scene, &server.server(), changed), VX_OK);
  }
  EXPECT_TRUE(face.isBestQuality(scene));
  EXPECT_LE(server.server().largestRequest.load(), 768);
  const std::vector<uint8_t> streamed = readAll(*s.reader, scene);

  // The first reader's cache is loaded into a second reader on the same server, which must then
  // give the same pixels without any fetch.
  std::unique_ptr<VXIODynamicMemStream> cache(newMemoryStream());
  ASSERT_EQ(face.writeData(*cache), VX_OK);
  Streamed again;
  ASSERT_EQ(again.open(server.server()), VX_OK);
  EXPECT_EQ(cache->seek(0, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(again.reader->readData(*cache), VX_OK);
  EXPECT_EQ(readAll(*again.reader, scene), streamed);
}

TEST(RZ4letSingleImageReader, StreamedFaceSettings) {
  OrxletFileServer server;
  ASSERT_EQ(server.open(encodeFile("reader_settings.rz4", 32, 32, 1)), VX_OK);
  Streamed s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  OrxletImageReaderInterface& face = *s.reader;
  EXPECT_FLOAT_EQ(face.getQualityThreshold(), 1.0f);
  // Thresholds of 0 and 1.5 are refused with status 1, and 0.5 is accepted.
  EXPECT_EQ(face.setQualityThreshold(0.0f), 1);
  EXPECT_EQ(face.setQualityThreshold(1.5f), 1);
  EXPECT_EQ(face.setQualityThreshold(0.5f), VX_OK);
  EXPECT_FLOAT_EQ(face.getQualityThreshold(), 0.5f);
  EXPECT_FLOAT_EQ(face.getLumaWeight(), 2.0f);
  EXPECT_FLOAT_EQ(face.getFourthBandWeight(), -1.0f);
  EXPECT_FLOAT_EQ(face.getLevelWeight(), 2.0f);
  EXPECT_FLOAT_EQ(face.getEstimateBlend(), 0.0f);
  EXPECT_EQ(face.setLevelWeight(3.0f), VX_OK);
  EXPECT_FLOAT_EQ(face.getLevelWeight(), 3.0f);
  EXPECT_EQ(face.setTargetSize(5000), VX_OK);
  EXPECT_EQ(face.getTargetSize(), 5000);
  // Even the largest 32-bit request size is accepted.
  EXPECT_EQ(face.setMaxRequestSize(0xFFFFFFFFu), VX_OK);
}

}  // namespace
}  // namespace Vantrel

#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/readers/ForeignMessageServerConnection.h"
#include "rz3/readers/OrxletImageReader.h"

namespace Vantrel {
namespace {

TEST(OrxletImageReader, OneImageStreamRefinesAndForwardsTheStreamedFace) {
  const std::string path = encodeFile("top_stream.rz4", 80, 60, 3);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  OrxletImageReader* reader = OrxletImageReader::create();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->initialize(&server.server(), 1, 3), VX_OK);
  ASSERT_EQ(reader->setMaxRequestSize(768), VX_OK);
  EXPECT_EQ(reader->getMaxRequestSize(), 768u);
  // Set to 0.5 and read back to test forwarding, then set back to 1.0 so the loop below refines to
  // full quality.
  EXPECT_EQ(reader->setQualityThreshold(0.5f), VX_OK);
  EXPECT_FLOAT_EQ(reader->getQualityThreshold(), 0.5f);
  EXPECT_EQ(reader->setQualityThreshold(1.0f), VX_OK);
  const VXIScene scene(0, 0, 80, 60, 1.0);
  for (int i = 0; i < 1000 && !reader->isBestQuality(scene); ++i) {
    bool changed = false;
    ASSERT_EQ(reader->fetchDataForScene(scene, &server.server(), changed), VX_OK);
  }
  EXPECT_TRUE(reader->isBestQuality(scene));
  EXPECT_LE(server.server().largestRequest.load(), 768);
  // Only checks that pixels come back; their values are not compared here.
  EXPECT_FALSE(readAll(*reader, scene).empty());
  std::unique_ptr<VXIODynamicMemStream> cache(newMemoryStream());
  EXPECT_EQ(reader->writeData(*cache), VX_OK);
  reader->release();
}

// A connection that answers every request with fixed bytes.
class CannedConnection : public VXIServerConnection {
 public:
  explicit CannedConnection(std::vector<uint8_t> reply) : m_reply(std::move(reply)) {}
  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>&) override { return 1; }
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override {
    lastRequest.resize(size_t(streamSize(&request)));
    EXPECT_EQ(request.seek(0, VX_SEEK_BEGIN), VX_OK);
    request.read(lastRequest.data(), uint32_t(lastRequest.size()));
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    s->write(m_reply.data(), uint32_t(m_reply.size()));
    reply = std::move(s);
    return VX_OK;
  }
  std::vector<uint8_t> lastRequest;

 private:
  std::vector<uint8_t> m_reply;
};

// Type 0 writes only the begin and end of a message stream, a reply holding no message; any other
// type writes one compressed foreign message with that type, id and body.
std::vector<uint8_t> foreignReply(int type, uint32_t id, const std::vector<uint8_t>& body) {
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  std::unique_ptr<VXIODynamicMemStream> src(newMemoryStream());
  src->write(body.data(), uint32_t(body.size()));
  RZ3MessageWriter w(out.get());
  EXPECT_EQ(w.begin(), VX_OK);
  if (type != 0) {
    RZ3ForeignMessage m(type, id, src.get());
    m.setCompressed(true);
    EXPECT_EQ(w.writeMessage(m), VX_OK);
  }
  EXPECT_EQ(w.end(), VX_OK);
  return std::vector<uint8_t>(out->data(), out->data() + out->length());
}

// The connection wraps requests for image 3, so only the type 13, id 3 reply is unwrapped; a
// different id, a different type or no message at all gives 2017 and no reply stream.
TEST(ForeignMessageServerConnection, WrapsRequestsAndUnwrapsOnlyTheImagesReply) {
  const std::vector<uint8_t> rz2 = {'r', 'z', '2', '!'};
  const struct {
    std::vector<uint8_t> reply;
    VXStatus status;
  } cases[] = {
      {foreignReply(13, 3, rz2), VX_OK},
      {foreignReply(13, 4, rz2), 2017},
      {foreignReply(7, 3, rz2), 2017},
      {foreignReply(0, 0, {}), 2017},  // no message at all
  };
  for (const auto& c : cases) {
    CannedConnection inner(c.reply);
    ForeignMessageServerConnection conn(&inner, 3);
    std::unique_ptr<VXIODynamicMemStream> request(newMemoryStream());
    request->write("REQ", 3);
    std::unique_ptr<VXIOStreamInf> reply;
    EXPECT_EQ(conn.sendMessage(*request, reply), c.status);
    // The request went out as one foreign request of image 3, uncompressed.
    const std::vector<uint8_t> expect = {'e', 'o', 'r', 'x', 0, 0, 0, 15, 1,   0x60, 12, 0,
                                         0,   0,   4,   0,   0, 0, 3, 0,  'R', 'E',  'Q'};
    EXPECT_EQ(inner.lastRequest, expect);
    if (c.status == VX_OK) {
      ASSERT_TRUE(reply);
      char buf[8] = {};
      // Asking for 8 bytes returns the 4 of the body, and the zeroed buffer lets EXPECT_STREQ see
      // a terminated string.
      EXPECT_EQ(reply->read(buf, 8), 4u);
      EXPECT_STREQ(buf, "rz2!");
    } else {
      EXPECT_FALSE(reply);
    }
  }
}

}  // namespace
}  // namespace Vantrel

#include "filters/mosaic/VXIMosaicFilter.h"

namespace Vantrel {
namespace {

// Like encodeFile but with one band, samples (i * 7) & 0xFF, and a georeference placing the
// upper-left corner at (x0, y0).
std::string encodeGeoFile(const char* name, int32_t w, int32_t h, double x0, double y0) {
  RZ3LosslessEncoder::Image img;
  img.width = w;
  img.height = h;
  img.bands = 1;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(1);
  img.samples.assign(1, std::vector<int32_t>(size_t(w) * h));
  for (size_t i = 0; i < img.samples[0].size(); ++i) img.samples[0][i] = int32_t((i * 7) & 0xFF);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.has16BitField = true;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, enc), VX_OK);
  RZ3EncodedFileWriter::Georeference geo;
  geo.present = true;
  geo.upperLeftX = x0;
  geo.upperLeftY = y0;
  const std::string path = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(RZ3EncodedFileWriter::writeFile(enc, geo, true, path.c_str()), VX_OK);
  return path;
}

// Two images of one container stream, each answered by its own server.
class TwoImageServer : public VXIServerConnection {
 public:
  TwoImageServer(OrxletFileServer& a, OrxletFileServer& b) : m_a(a), m_b(b) {}
  // Joins both servers' first replies, each without its 8-byte header, behind a new header, then
  // stores the byte count after that header in bytes 4 to 7, most significant byte first; bodies
  // of 100 and 120 bytes give n = 220.
  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) override {
    std::vector<uint8_t> all = {'e', 'o', 'r', 'x', 0, 0, 0, 0};
    all.insert(all.end(), m_a.firstReply().begin() + 8, m_a.firstReply().end());
    all.insert(all.end(), m_b.firstReply().begin() + 8, m_b.firstReply().end());
    const uint32_t n = uint32_t(all.size() - 8);
    for (int i = 0; i < 4; ++i) all[size_t(4 + i)] = uint8_t(n >> (24 - 8 * i));
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    s->write(all.data(), uint32_t(all.size()));
    reply = std::move(s);
    return VX_OK;
  }
  // RZ3MessageReader reads the request to find its id, so the request is rewound before it is
  // forwarded; id 1 goes to b and any other id to a.
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override {
    RZ3MessageReader r(&request);
    VXStatus st = r.open();
    if (st != VX_OK) return st;
    const uint32_t id = r.id;
    EXPECT_EQ(request.seek(0, VX_SEEK_BEGIN), VX_OK);
    ++fetchesFor[id == 1 ? 1 : 0];
    return (id == 1 ? m_b : m_a).server().sendMessage(request, reply);
  }
  // Requests forwarded so far: index 0 for server a, index 1 for server b.
  int fetchesFor[2] = {0, 0};

 private:
  OrxletFileServer& m_a;
  OrxletFileServer& m_b;
};

TEST(OrxletImageReader, MosaicOfAStreamWalksTheImagesOfTheScene) {
  OrxletFileServer a, b;
  // Both images are 48x40; b's upper-left x of 48 puts it just right of a, so the mosaic is 96
  // wide.
  ASSERT_EQ(a.open(encodeGeoFile("mosaic_a.rz4", 48, 40, 0.0, 40.0), 0, 0), VX_OK);
  ASSERT_EQ(b.open(encodeGeoFile("mosaic_b.rz4", 48, 40, 48.0, 40.0), 0, 1), VX_OK);
  TwoImageServer server(a, b);
  OrxletImageReader* reader = OrxletImageReader::create();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->initialize(&server, 1, 3), VX_OK);
  ASSERT_NE(reader->getMosaic(), nullptr);
  EXPECT_EQ(reader->setMaxRequestSize(768), VX_OK);
  EXPECT_EQ(reader->getMaxRequestSize(), 768u);
  EXPECT_EQ(reader->setQualityThreshold(0.5f), VX_OK);
  EXPECT_FLOAT_EQ(reader->getQualityThreshold(), 0.5f);
  EXPECT_EQ(reader->setQualityThreshold(1.0f), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> cache(newMemoryStream());
  // A mosaic reader refuses to save or load a cache.
  EXPECT_EQ(reader->writeData(*cache), VX_ERR_NOT_IN_MODE);
  EXPECT_EQ(reader->readData(*cache), VX_ERR_NOT_IN_MODE);

  // A scene over the left image only fetches for that image.
  const VXIScene left(2, 2, 30, 30, 1.0);
  for (int i = 0; i < 200 && !reader->isBestQuality(left); ++i) {
    bool changed = false;
    ASSERT_EQ(reader->fetchDataForScene(left, &server, changed), VX_OK);
  }
  EXPECT_TRUE(reader->isBestQuality(left));
  EXPECT_GT(server.fetchesFor[0], 0);
  EXPECT_EQ(server.fetchesFor[1], 0);
  // The whole mosaic then needs the right image too.
  const VXIScene all(0, 0, 96, 40, 1.0);
  // The wider scene covers b, which has not been fetched yet, so it cannot be at best quality.
  EXPECT_FALSE(reader->isBestQuality(all));
  for (int i = 0; i < 200 && !reader->isBestQuality(all); ++i) {
    bool changed = false;
    ASSERT_EQ(reader->fetchDataForScene(all, &server, changed), VX_OK);
  }
  EXPECT_TRUE(reader->isBestQuality(all));
  EXPECT_GT(server.fetchesFor[1], 0);
  reader->release();
}

}  // namespace
}  // namespace Vantrel
