// The streamed RZ2 reader end to end, through OrxletImageReader as the
// downloader drives it: a plain stream, an RZ2 image inside an "eorx"
// stream, and a mosaic beside an RZ3 image; fetched against an in-process
// server of a generated file and compared with the file decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2letImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "rz3/readers/OrxletImageReader.h"
#include "tests/rz2/RZ2TestSupport.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/rz2/RZ2StreamServer.h"

namespace Vantrel {
namespace {

using rz2test::Decoded;
using rz2test::readScene;
using vxtest::RZ2StreamServer;

// The request size limit openReader sets; tests check that no server ever saw a larger request.
constexpr uint32_t kMaxRequest = 768;

// A test image: its size, band count, and the encoder's levels, block size, group size and dither
// setting.
struct ImageCase {
  const char* name;
  int32_t width, height;
  int bands;
  int levels, block, group;
  bool dither;
};

// Neither side is a multiple of the block size.
const ImageCase kGray{"gray", 203, 141, 1, 3, 8, 24, true};
const ImageCase kRgb{"rgb", 157, 93, 3, 2, 8, 16, false};

// Encodes a generated picture with the case's settings. The seed chooses the picture, so another
// seed gives a different image of the same shape.
std::vector<uint8_t> encode(const ImageCase& c, uint32_t seed = 5) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = c.levels;
  opt.blockWidth = opt.blockHeight = c.block;
  opt.groupSize = c.group;
  opt.dither = c.dither;
  vxtest::RZ2EncodeResult enc;
  EXPECT_TRUE(vxtest::encodeRZ2(vxtest::makeRZ2TestPicture(c.width, c.height, c.bands, seed), opt, enc));
  return enc.bytes;
}

using ReaderRef = VXICountedRef<OrxletImageReader>;

// Registers the RZ2 readers before creating the reader, then initializes it against the server and
// applies kMaxRequest.
ReaderRef openReader(VXIServerConnection& server) {
  installRZ2Readers();
  ReaderRef r = ReaderRef::adopting(OrxletImageReader::create());
  EXPECT_EQ(r->initialize(&server, 1, 3), VX_OK);
  EXPECT_EQ(r->setMaxRequestSize(kMaxRequest), VX_OK);
  return r;
}

// Scenes at every level: the whole image, and an odd window inside it.
std::vector<VXIScene> scenesOf(const ImageCase& c) {
  // Appends, for each level a, the full-image scene and, if large enough, a window inside it, at
  // magnification 2^-a.
  std::vector<VXIScene> out;
  for (int a = 0; a <= c.levels; ++a) {
    const double mag = std::ldexp(1.0, -a);
    // Level sizes round up; for example 203 at level 3 gives (202 >> 3) + 1 = 26.
    const int64_t w = ((c.width - 1) >> a) + 1, h = ((c.height - 1) >> a) + 1;
    out.emplace_back(0.0, 0.0, double(w), double(h), mag);
    // The window starts a third across and a quarter down and is half the size plus one row. It is
    // skipped when the level is 3 or fewer pixels on a side.
    if (w > 3 && h > 3) out.emplace_back(double(w / 3), double(h / 4), double(w / 2), double(h / 2 + 1), mag);
  }
  return out;
}

// Fetches repeatedly until the scene is at best quality. The 2000-round cap makes a stalled reader
// fail instead of hanging.
void fetchToBest(OrxletImageReaderInterface& face, VXIServerConnection& conn, const VXIScene& s) {
  for (int i = 0; i < 2000 && !face.isBestQuality(s); ++i) {
    bool changed = false;
    ASSERT_EQ(face.fetchDataForScene(s, &conn, changed), VX_OK);
  }
  ASSERT_TRUE(face.isBestQuality(s));
}

// Decodes the same scene from the streamed stage and from the file reader, and requires identical
// bytes.
void expectSameDecode(VXIImageStage& streamed, VXIImageStage& file, const VXIScene& s) {
  Decoded a, b;
  const int64_t x = int64_t(s.getX()), y = int64_t(s.getY()), w = int64_t(s.getWidth()),
                h = int64_t(s.getHeight());
  ASSERT_EQ(readScene(streamed, x, y, w, h, s.getMagnification(), a), VX_OK);
  ASSERT_EQ(readScene(file, x, y, w, h, s.getMagnification(), b), VX_OK);
  EXPECT_EQ(a.bytes, b.bytes) << "scene at " << s.getMagnification();
}

// Every scene fetched to best quality, then decoded like the file; a
// scene already complete asks for nothing.
void fetchEveryLevel(const ImageCase& c, OrxletImageReaderInterface& face, VXIImageStage& stage,
                     VXIServerConnection& conn, RZ2StreamServer& server) {
  for (const VXIScene& s : scenesOf(c)) {
    SCOPED_TRACE(s.getMagnification());
    fetchToBest(face, conn, s);
    expectSameDecode(stage, server.fileReader(), s);
    // A scene already complete must send no request and report no change.
    const int before = server.requests.load();
    bool changed = true;
    EXPECT_EQ(face.fetchDataForScene(s, &conn, changed), VX_OK);
    EXPECT_FALSE(changed);
    EXPECT_EQ(server.requests.load(), before);
  }
  EXPECT_GT(server.requests.load(), 1);
  // The requests stayed within the limit the reader was given.
  EXPECT_LE(server.largestRequest.load(), int64_t(kMaxRequest));
}

TEST(RZ2Stream, PlainStreamsReachBestQualityAtEveryLevelAndDecodeLikeTheFile) {
  for (const ImageCase& c : {kGray, kRgb}) {
    SCOPED_TRACE(c.name);
    RZ2StreamServer server;
    ASSERT_TRUE(server.open(encode(c)));
    ReaderRef reader = openReader(server);
    ASSERT_NE(reader->getRZ2Reader(), nullptr);
    EXPECT_EQ(reader->getMaxRequestSize(), kMaxRequest);
    EXPECT_EQ(reader->getWidth(), uint32_t(c.width));
    // Before any fetch, the full image is not at best quality.
    EXPECT_FALSE(reader->isBestQuality(VXIScene(0, 0, c.width, c.height, 1.0)));
    // The reader serves as both the fetching face and the decoding stage, and the server as both
    // the connection and the file reference.
    fetchEveryLevel(c, *reader, *reader, server, server);
  }
}

// With the image wrapped in a container stream, every request the container sees goes to the RZ2
// image and none goes elsewhere.
TEST(RZ2Stream, AnImageInsideAContainerStreamFetchesThroughForeignMessages) {
  RZ2StreamServer rz2;
  ASSERT_TRUE(rz2.open(encode(kGray)));
  vxtest::RZ2ContainerServer server(rz2, 3, nullptr);
  ReaderRef reader = openReader(server);
  ASSERT_NE(reader->getRZ2Reader(), nullptr);
  fetchEveryLevel(kGray, *reader, *reader, server, rz2);
  EXPECT_EQ(server.rz2Requests.load(), rz2.requests.load());
  EXPECT_EQ(server.otherRequests.load(), 0);
}

// Writes a one-band wavelet file of the same size into the scratch directory and returns its path,
// to serve as the mosaic's other image.
std::string encodeRZ3File(int32_t w, int32_t h) {
  vxtest::WaveletTestFile f;
  f.images.resize(1);
  f.images[0].width = w;
  f.images[0].height = h;
  f.images[0].bands = 1;
  const std::string path = vxtest::scratchDir() + "/rz2_stream_mosaic.rz4";
  EXPECT_EQ(vxtest::writeWaveletTestFile(f, path), VX_OK);
  return path;
}

TEST(RZ2Stream, AMosaicFetchesItsRZ2ImageBesideAnRZ3Image) {
  RZ2StreamServer rz2;
  ASSERT_TRUE(rz2.open(encode(kGray)));
  OrxletFileServer other;
  ASSERT_EQ(other.open(encodeRZ3File(kGray.width, kGray.height), 0, 0), VX_OK);
  vxtest::RZ2ContainerServer server(rz2, 1, &other);
  ReaderRef reader = openReader(server);
  VXIMosaicFilter* mosaic = reader->getMosaic();
  ASSERT_NE(mosaic, nullptr);
  int rz2Index = -1;
  // The mosaic member whose record generation is kRecordRZ2 is the RZ2 image.
  for (int i = 0; i < reader->getStageManager()->getNumImages(); ++i)
    if (reader->getStageManager()->getImageRecord(i)->generation == OrvexImageStageManager::kRecordRZ2)
      rz2Index = i;
  ASSERT_GE(rz2Index, 0);
  VXIImageStage* pipeline = nullptr;
  VXIImageStage* stage = nullptr;
  ASSERT_EQ(mosaic->getImageStage(rz2Index, &pipeline, &stage), VX_OK);
  // The member's stage must be the RZ2 reader itself.
  auto* face = dynamic_cast<RZ2letImageReader*>(stage);
  ASSERT_NE(face, nullptr);
  // Fetches of the mosaic reach both images until the whole is complete.
  for (const VXIScene& s : scenesOf(kGray)) {
    SCOPED_TRACE(s.getMagnification());
    // Fetching through the outer reader drives both members until the scene is complete.
    fetchToBest(*reader, server, s);
    EXPECT_TRUE(face->isBestQuality(s));
    expectSameDecode(*stage, rz2.fileReader(), s);
  }
  EXPECT_GT(server.rz2Requests.load(), 0);
  EXPECT_GT(server.otherRequests.load(), 0);
  EXPECT_LE(rz2.largestRequest.load(), int64_t(kMaxRequest));
  // Once every scene is complete, a whole-image fetch asks the RZ2 server for nothing.
  const int before = rz2.requests.load();
  bool changed = true;
  EXPECT_EQ(reader->fetchDataForScene(scenesOf(kGray)[0], &server, changed), VX_OK);
  EXPECT_FALSE(changed);
  EXPECT_EQ(rz2.requests.load(), before);
}

// --- the disk-cache hand-off ------------------------------------------------

std::vector<uint8_t> fileBytes(const std::string& path) {
  // Reads a whole file as bytes.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the reader's saved cache as bytes in memory.
std::vector<uint8_t> saved(OrxletImageReaderInterface& face) {
  auto s = vxtest::emptyMemStream();
  EXPECT_EQ(face.writeData(*s), VX_OK);
  return vxtest::bytesOf(*s);
}

TEST(RZ2Stream, ASavedCacheReloadsIntoANewReaderWithoutRequests) {
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kGray)));
  const std::vector<VXIScene> scenes = scenesOf(kGray);
  const std::string path = vxtest::scratchDir() + "/rz2_stream_cache.olt";
  std::vector<uint8_t> file;
  {
    ReaderRef first = openReader(server);
    EXPECT_TRUE(saved(*first).empty());  // nothing before the first fetch
    for (const VXIScene& s : scenes) fetchToBest(*first, server, s);
    // Written to a file as the plug-in's open context does.
    std::unique_ptr<VXIOFileStream> out(openFileStream(VXFilePath(path.c_str(), VX_TEXT_UTF8), "wb"));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(first->writeData(*out), VX_OK);
    ASSERT_EQ(out->close(), VX_OK);
    file = fileBytes(path);
    ASSERT_GT(file.size(), 20u);
    // The saved stream begins with a two-byte marker and ends with another.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0x01);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0x02);
  }
  ReaderRef second = openReader(server);
  ASSERT_NE(second->getRZ2Reader(), nullptr);
  std::unique_ptr<VXIOFileStream> in(openFileStream(VXFilePath(path.c_str(), VX_TEXT_UTF8), "rb"));
  ASSERT_NE(in, nullptr);
  // After loading, every scene is at best quality and decodes like the file, without one request.
  ASSERT_EQ(second->readData(*in), VX_OK);
  const int before = server.requests.load();
  for (const VXIScene& s : scenes) {
    EXPECT_TRUE(second->isBestQuality(s));
    expectSameDecode(*second, server.fileReader(), s);
  }
  EXPECT_EQ(server.requests.load(), before);
  // Saved again, the same bytes.
  EXPECT_EQ(saved(*second), file);
}

TEST(RZ2Stream, DamagedOrForeignCacheFilesStoreNothing) {
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kGray)));
  RZ2StreamServer otherImage;
  // Seed 99 gives a different picture of the same shape.
  ASSERT_TRUE(otherImage.open(encode(kGray, 99)));
  const VXIScene whole(0, 0, kGray.width, kGray.height, 1.0);
  std::vector<uint8_t> good, foreign;
  {
    ReaderRef r = openReader(server);
    fetchToBest(*r, server, whole);
    good = saved(*r);
    ReaderRef o = openReader(otherImage);
    fetchToBest(*o, otherImage, whole);
    foreign = saved(*o);
  }
  ASSERT_NE(good, foreign);
  // Only the first half of the good cache.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  // Damage that leaves the sections' structure intact cannot be told from
  // data; damage to the structure can: the marker of the last record.
  std::vector<uint8_t> damaged = good;
  // Scans backward for the last FF followed by 11 and changes that FF to FE.
  for (size_t i = damaged.size() - 3; i > 0; --i) {
    if (damaged[i] == 0xFF && damaged[i + 1] == 11) {
      damaged[i] = 0xFE;
      break;
    }
  }
  std::vector<uint8_t> noDescription = good;
  noDescription[20] ^= 0x01;  // the image properties' width
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
  };
  for (const Case& c : {Case{"truncated", truncated}, Case{"damaged", damaged},
                        Case{"another image", foreign}, Case{"another description", noDescription}}) {
    SCOPED_TRACE(c.what);
    ReaderRef r = openReader(server);
    auto* face = dynamic_cast<RZ2letImageReader*>(r->getRZ2Reader());
    ASSERT_NE(face, nullptr);
    // Something held before the load is dropped with it.
    fetchToBest(*r, server, VXIScene(0, 0, 13, 9, 1.0 / 8));
    auto in = vxtest::memStreamFromBytes(c.bytes);
    // A failed load leaves the cache empty and marked invalid, with nothing to save.
    EXPECT_NE(r->readData(*in), VX_OK);
    EXPECT_EQ(face->getCache()->entryCount(), 0);
    EXPECT_TRUE(face->isCacheInvalid());
    EXPECT_FALSE(r->isBestQuality(whole));
    EXPECT_TRUE(saved(*r).empty());
    bool changed = false;
    // The reader then fetches again from scratch, and its next save is nonempty.
    ASSERT_EQ(r->fetchDataForScene(whole, &server, changed), VX_OK);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(saved(*r).empty());
  }
}

// --- requests and replies ---------------------------------------------------

TEST(RZ2Stream, HostileRepliesGiveAStatusAndStoreNothing) {
  using Fault = RZ2StreamServer::Fault;
  struct Case {
    Fault fault;
    VXStatus status;
  };
  // A transport failure passes on the connection's own status, while every reply fault gives the
  // catch-all data status.
  const std::vector<Case> cases = {
      {Fault::kTransportFailure, 5},
      {Fault::kNoReply, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kTruncated, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kGarbled, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kMissingBlock, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kMissingGroup, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kMissingSubband, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kImpossibleTable, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kOversizedBlock, VX_ERR_RZ2S_CATCH_ALL_DATA},
      {Fault::kOtherBandCount, VX_ERR_RZ2S_CATCH_ALL_DATA},
  };
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kRgb)));
  const VXIScene whole(0, 0, kRgb.width, kRgb.height, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    // A fresh reader for each case, so no earlier data hides the fault.
    ReaderRef r = openReader(server);
    auto* face = dynamic_cast<RZ2letImageReader*>(r->getRZ2Reader());
    ASSERT_NE(face, nullptr);
    server.setFault(c.fault);
    bool changed = true;
    EXPECT_EQ(r->fetchDataForScene(whole, &server, changed), c.status);
    // A refused reply reports no change and leaves the cache empty.
    EXPECT_FALSE(changed);
    EXPECT_EQ(face->getCache()->entryCount(), 0);
    EXPECT_TRUE(saved(*r).empty());
    server.setFault(Fault::kNone);
    // The reader is unharmed.
    fetchToBest(*r, server, whole);
  }
}

TEST(RZ2Stream, TheStreamedFaceKeepsItsDefaultsAndLimits) {
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kGray)));
  ReaderRef r = openReader(server);
  OrxletImageReaderInterface& face = *r;
  // Target size and quality threshold cannot be set, and their getters report -1.
  EXPECT_EQ(face.setTargetSize(100), OrxletImageReaderInterface::kNotImplemented);
  EXPECT_EQ(face.getTargetSize(), -1);
  EXPECT_EQ(face.setQualityThreshold(0.5f), OrxletImageReaderInterface::kNotImplemented);
  EXPECT_FLOAT_EQ(face.getQualityThreshold(), -1.0f);
  EXPECT_FLOAT_EQ(face.getLumaWeight(), -1.0f);
  EXPECT_EQ(r->getNumThreads(), 1);
  // No request limit: one request brings a whole level.
  ASSERT_EQ(face.setMaxRequestSize(RZ2letImageReader::kNoRequestLimit), VX_OK);
  const VXIScene whole(0, 0, kGray.width, kGray.height, 1.0);
  bool changed = false;
  ASSERT_EQ(face.fetchDataForScene(whole, &server, changed), VX_OK);
  EXPECT_TRUE(face.isBestQuality(whole));
  // With no limit, the whole image comes in one request.
  EXPECT_EQ(server.requests.load(), 1);
  // A limit no request can meet: every level down to the coarsest tried.
  RZ2StreamServer fresh;
  ASSERT_TRUE(fresh.open(encode(kGray)));
  ReaderRef tight = openReader(fresh);
  // A limit of 10 bytes is too small for any request, so the fetch fails without sending one.
  ASSERT_EQ(tight->setMaxRequestSize(10), VX_OK);
  EXPECT_EQ(tight->fetchDataForScene(whole, &fresh, changed), VX_ERR_FAILURE);
  EXPECT_EQ(fresh.requests.load(), 0);
}

// Passes requests on to a server and notes the length of each; when told
// to fail, it notes the length and answers as a broken transport would.
struct NotingConnection : VXIServerConnection {
  explicit NotingConnection(RZ2StreamServer& s) : server(s) {}
  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) override { return server.getSchema(reply); }
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override {
    // The length comes from seeking to the end and reading the position. The stream is then
    // rewound so the server reads it from the start.
    if (request.seek(0, VX_SEEK_END) != VX_OK) return VXStatus(5);
    lengths.push_back(request.tell());
    if (request.seek(0, VX_SEEK_BEGIN) != VX_OK) return 5;
    return fail ? VXStatus(5) : server.sendMessage(request, reply);
  }
  RZ2StreamServer& server;
  std::vector<int64_t> lengths;
  bool fail = false;
};

// A request that fills the limit exactly asks for the same area one level
// coarser; one byte of room more and it is sent as it is.
TEST(RZ2Stream, ARequestFillingTheLimitExactlyIsAskedOneLevelCoarser) {
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kGray)));
  ReaderRef r = openReader(server);
  NotingConnection conn(server);
  conn.fail = true;  // nothing arrives: every fetch starts from the same data
  const VXIScene whole(0, 0, kGray.width, kGray.height, 1.0);
  bool changed = false;
  ASSERT_EQ(r->setMaxRequestSize(RZ2letImageReader::kNoRequestLimit), VX_OK);
  // With no limit, the single request sent is the full size this scene needs.
  EXPECT_EQ(r->fetchDataForScene(whole, &conn, changed), 5);
  ASSERT_EQ(conn.lengths.size(), 1u);
  const int64_t needed = conn.lengths[0];
  // A limit one byte over that size lets the same request through unchanged.
  ASSERT_EQ(r->setMaxRequestSize(uint32_t(needed + 1)), VX_OK);
  EXPECT_EQ(r->fetchDataForScene(whole, &conn, changed), 5);
  ASSERT_EQ(conn.lengths.size(), 2u);
  EXPECT_EQ(conn.lengths[1], needed);
  // A limit exactly equal to it sends a smaller request for the coarser level instead.
  ASSERT_EQ(r->setMaxRequestSize(uint32_t(needed)), VX_OK);
  EXPECT_EQ(r->fetchDataForScene(whole, &conn, changed), 5);
  ASSERT_EQ(conn.lengths.size(), 3u);
  EXPECT_LT(conn.lengths[2], needed);
}

// When the coarser level is already complete, the request that reached the
// limit is sent after all: halving further can never bring the scene on.
TEST(RZ2Stream, AFullRequestIsSentWhenTheCoarserLevelNeedsNothing) {
  RZ2StreamServer server;
  ASSERT_TRUE(server.open(encode(kGray)));
  ReaderRef r = openReader(server);
  NotingConnection conn(server);
  ASSERT_EQ(r->setMaxRequestSize(RZ2letImageReader::kNoRequestLimit), VX_OK);
  const VXIScene whole(0, 0, kGray.width, kGray.height, 1.0);
  const VXIScene half(0, 0, kGray.width * 0.5, kGray.height * 0.5, 0.5);
  // The half-size scene is completed first, so the coarser level needs nothing.
  fetchToBest(*r, conn, half);
  conn.fail = true;
  bool changed = false;
  // A failing fetch, made only to learn the full request's length.
  EXPECT_EQ(r->fetchDataForScene(whole, &conn, changed), 5);
  const int64_t needed = conn.lengths.back();
  conn.fail = false;
  // Even with the limit exactly at that length, the full request is sent and succeeds.
  ASSERT_EQ(r->setMaxRequestSize(uint32_t(needed)), VX_OK);
  const size_t sent = conn.lengths.size();
  EXPECT_EQ(r->fetchDataForScene(whole, &conn, changed), VX_OK);
  EXPECT_TRUE(changed);
  ASSERT_EQ(conn.lengths.size(), sent + 1);
  EXPECT_EQ(conn.lengths.back(), needed);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

// Writes the seeds of fuzz_rz2_messages from generated files into
// $VX_CORPUS_DIR: a saved cache (one message describing the image and
// carrying its data), the first message followed by that cache, and one
// metadata record. Run by hand when the formats change.
TEST(RZ2Stream, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("VX_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  // Two small cases keep the seeds short.
  const ImageCase small[] = {{"gray", 40, 30, 1, 2, 8, 16, true}, {"rgb", 23, 17, 3, 1, 8, 8, false}};
  for (const ImageCase& c : small) {
    RZ2StreamServer server;
    ASSERT_TRUE(server.open(encode(c)));
    ReaderRef r = openReader(server);
    ASSERT_EQ(r->setMaxRequestSize(RZ2letImageReader::kNoRequestLimit), VX_OK);
    fetchToBest(*r, server, VXIScene(0, 0, c.width, c.height, 1.0));
    const std::vector<uint8_t> cache = saved(*r);
    // The server's first message with the saved cache appended after it.
    std::vector<uint8_t> both = server.firstMessage();
    both.insert(both.end(), cache.begin(), cache.end());
    for (const auto& [name, bytes] :
         {std::pair<std::string, const std::vector<uint8_t>&>{"cache", cache},
          std::pair<std::string, const std::vector<uint8_t>&>{"first_then_cache", both}}) {
      // Each seed is named by the case and by its kind.
      FILE* f = std::fopen((std::string(dir) + "/" + c.name + "_" + name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
  }
}

}  // namespace
}  // namespace Vantrel
