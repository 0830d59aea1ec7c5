/*
 * Runs the streamed client end to end against a file served in process. encodeFile writes a seeded
 * lossless test image, OrxletFileServer serves it, and StreamedImage builds the chain from first
 * reply to container, image source, plane source and decoder tool. refine fetches until
 * isBestQuality holds, and decode flattens a scene into bytes, usually compared with
 * RZ3FileDecoder on the same file. The tests cover request sizes, save and reload, band subsets,
 * quality thresholds, server errors, compressed replies, negative levels, a target size and three
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3FileSimpleDecoderTool.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/net/RZ3NetSimpleDecoderTool.h"
#include "rz3/net/RZ3NetSimpleImageSource.h"
#include "rz3/net/RZ3NetSimplePlaneSource.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/RZ3FileDecoder.h"
#include "tests/support/TestPaths.h"

namespace Vantrel {
namespace {

// The generator is seeded, so a seed always gives the same pixels, but rng is captured by
// reference, so the values also depend on the order losslessTestImage calls the lambda. Each value
// is a diagonal gradient plus noise from 0 to 12, masked to a byte. It is inverted in 7 by 5 cells
// whose column plus row is a multiple of 3.
RZ3LosslessEncoder::Image picture(int32_t w, int32_t h, uint16_t bands, unsigned seed) {
  std::mt19937 rng(seed);
  return vxtest::losslessTestImage(w, h, bands, 5, [&](uint16_t b, int32_t x, int32_t y) {
    int v = (x * 5 + y * 3 + b * 40 + int(rng() % 13)) & 0xFF;
    if ((x / 7 + y / 5) % 3 == 0) v = 255 - v;
    return v;
  });
}

// The seed is always 11, so two calls with the same size and band count encode the same pixels;
// the file goes to the scratch directory and its path is returned.
std::string encodeFile(const char* name, int32_t w, int32_t h, uint16_t bands, int levels, int sb,
                       bool yiq = false, int threads = 0) {
  RZ3LosslessEncoder::Settings s;
  s.threads = threads;
  s.levels = levels;
  s.subblockSize = sb;
  s.has16BitField = true;
  s.yiq = yiq;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(picture(w, h, bands, 11), s, enc), VX_OK);
  const std::string path = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(RZ3EncodedFileWriter::writeFile(enc, RZ3EncodedFileWriter::Georeference{}, true, path.c_str()),
            VX_OK);
  return path;
}

// The client side of one streamed image: container from the first reply,
// sources and the streamed decoder tool.
struct StreamedImage {
  std::unique_ptr<VXIOStreamInf> firstReply;
  std::unique_ptr<RZ3NetSimpleContainer> container;
  std::unique_ptr<RZ3NetSimpleImageSource> image;
  std::unique_ptr<RZ3NetSimplePlaneSource> planes;
  RZ3NetSimpleDecoderTool* tool = nullptr;

  // The tool is handed back through release first. Then planes, image and container are reset in
  // that order, each before the object it was built from. firstReply, declared first, is destroyed
  // last.
  ~StreamedImage() {
    if (tool) tool->release();
    planes.reset();
    image.reset();
    container.reset();
  }
  // Stops at the first failing step and returns its status, leaving later members null, which the
  // destructor handles. The first reply must list at least one image; the first one listed is
  // used.
  VXStatus open(VXIServerConnection& connection, int32_t maxRequest = 768) {
    VXStatus st = connection.getSchema(firstReply);
    if (st != VX_OK) return st;
    // Rewind so the container reads the reply from its start.
    EXPECT_EQ(firstReply->seek(0, VX_SEEK_BEGIN), VX_OK);
    container = std::make_unique<RZ3NetSimpleContainer>(firstReply.get());
    if ((st = container->open()) != VX_OK) return st;
    const RZ3ImageDesc& d = container->getImageList()->front();
    image = std::make_unique<RZ3NetSimpleImageSource>(*container, d.imageId);
    if ((st = image->initialize()) != VX_OK) return st;
    planes = std::make_unique<RZ3NetSimplePlaneSource>(*image, 9973, 50000);
    if ((st = planes->initialize()) != VX_OK) return st;
    tool = RZ3NetSimpleDecoderTool::create();
    if ((st = tool->initialize(*image, *planes)) != VX_OK) return st;
    tool->setMaxRequestSize(maxRequest);
    return VX_OK;
  }
};

// out is cleared only after a successful read, so on failure it keeps its old contents. Each row
// copies getNumCols bytes from the row start and skips any padding up to getRowBytes, which
// assumes one byte per sample.
VXStatus decode(RZ3DecoderTool& tool, const VXIScene& scene, std::vector<uint8_t>& out) {
  const VXIPixel pixel = *tool.getPixelProps();
  VXISceneBuffer buf(pixel, scene.getNumCols(), scene.getNumRows());
  VXStatus st = tool.read(scene, buf);
  if (st != VX_OK) return st;
  out.clear();
  for (int b = 0; b < pixel.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r) {
      const uint8_t* p = static_cast<const uint8_t*>(buf.getBandData(b)) + r * buf.getRowBytes(b);
      out.insert(out.end(), p, p + scene.getNumCols());
    }
  return VX_OK;
}

// The scene as a rectangle at its level, the way the streamed readers ask.
void regionOf(const VXIScene& scene, RZ3IntRect& rect, int& level) {
  // The level is -log2 of the magnification, rounded: 0.25 gives floor(2.5) = 2, 0.5 gives 1, 1.0
  // gives 0 and 2.0 gives floor(-0.5) = -1. The corner rounds to nearest and the rectangle is
  // inclusive, so VXIScene(10, 20, 40, 30, 0.5) becomes x 10 to 49, y 20 to 49 at level 1.
  level = static_cast<int>(std::floor(0.5 - std::log2(scene.getMagnification())));
  const int cols = scene.getNumCols(), rows = scene.getNumRows();
  rect.x0 = static_cast<int32_t>(std::floor(scene.getX() + 0.5));
  rect.y0 = static_cast<int32_t>(std::floor(scene.getY() + 0.5));
  rect.x1 = rect.x0 + cols - 1;
  rect.y1 = rect.y0 + rows - 1;
}

// Fetches until the region is at best quality; the number of fetches.
int refine(StreamedImage& s, FakeOrxletServer& server, const RZ3IntRect& rect, int level) {
  int fetches = 0;
  // The 10000 cap and the break on any recorded failure stop a failing fetch from looping; the
  // changed flag is not used.
  while (!s.tool->isBestQuality(rect, level, 1.0f) && fetches < 10000) {
    bool changed = false;
    EXPECT_EQ(s.tool->fetchDataForRegion(rect, level, server, changed), VX_OK);
    ++fetches;
    if (::testing::Test::HasFailure()) break;
  }
  return fetches;
}

TEST(StreamedDecode, SceneBySceneRefinesToTheFileDecodeWithinTheRequestSize) {
  const std::string path = encodeFile("streamed_rgb.rz4", 150, 110, 3, 3, 16, true);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  // The reference: the same file decoded through the file decoder tool.
  vxtest::RZ3FileDecoder f;
  ASSERT_EQ(f.open(path, true), VX_OK);

  // Magnified scenes are fetched and decoded at their negative level.
  const VXIScene scenes[] = {VXIScene(0, 0, 38, 28, 0.25),  VXIScene(0, 0, 75, 55, 0.5),
                             VXIScene(10, 20, 40, 30, 0.5), VXIScene(60, 40, 90, 70, 1.0),
                             VXIScene(0, 0, 150, 110, 1.0), VXIScene(20, 30, 24, 18, 2.0)};
  for (const VXIScene& scene : scenes) {
    RZ3IntRect rect;
    int level = 0;
    regionOf(scene, rect, level);
    const double mag = scene.getMagnification();
    const VXIScene& decoded = scene;
    std::vector<uint8_t> before;
    // Decoding must succeed before any plane has arrived.
    ASSERT_EQ(decode(*s.tool, decoded, before), VX_OK) << "before any data, magnification " << mag;
    const int fetches = refine(s, server.server(), rect, level);
    ASSERT_TRUE(s.tool->isBestQuality(rect, level, 1.0f)) << fetches;
    std::vector<uint8_t> got, want;
    ASSERT_EQ(decode(*s.tool, decoded, got), VX_OK);
    ASSERT_EQ(decode(*f.tool, decoded, want), VX_OK);
    EXPECT_EQ(got, want) << "magnification " << mag;
    bool changed = true;
    // Once the region is at best quality, one more fetch must report no change.
    ASSERT_EQ(s.tool->fetchDataForRegion(rect, level, server.server(), changed), VX_OK);
    EXPECT_FALSE(changed);
  }
  // Fewer than 750 bytes of runs, a final run of at most 8 bytes, and 26
  // bytes of stream, message and payload heads.
  EXPECT_LE(server.server().largestRequest.load(), 749 + 8 + 26);
  // More than five requests shows that the 768-byte limit split the fetching into steps.
  EXPECT_GT(server.server().requests.load(), 5u);
}

TEST(StreamedDecode, SaveThenLoadDecodesIdenticallyWithoutAFetch) {
  const std::string path = encodeFile("streamed_gray.rz4", 97, 81, 1, 2, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  const VXIScene scene(10, 5, 60, 50, 1.0);
  RZ3IntRect rect;
  int level = 0;
  regionOf(scene, rect, level);
  refine(s, server.server(), rect, level);
  std::vector<uint8_t> streamed;
  ASSERT_EQ(decode(*s.tool, scene, streamed), VX_OK);

  const std::string saved = vxtest::scratchDir() + "/streamed_gray.olt";
  ASSERT_EQ(s.tool->writeDataToFile(saved.c_str()), VX_OK);

  StreamedImage again;
  ASSERT_EQ(again.open(server.server()), VX_OK);
  // Read after open, so only requests made during the reload would raise it.
  const uint32_t requestsBefore = server.server().requests.load();
  VXIOFileStream in;
  ASSERT_EQ(in.initFromText(saved.c_str(), "rb"), VX_OK);
  ASSERT_EQ(again.tool->readData(in), VX_OK);
  // Every plane that arrived is back. (Components the server reported as
  // empty are not in an RZ3 file, so the quality test may ask about them.)
  bool allKnown = false;
  uint32_t known = 0, present = 0, bytesKnown = 0, bytesPresent = 0;
  ASSERT_EQ(again.tool->getSceneCompleteness(rect, level, allKnown, known, present, bytesKnown, bytesPresent),
            VX_OK);
  EXPECT_GT(present, 0u);
  // readData alone makes every known plane of the region present.
  EXPECT_EQ(present, known);
  std::vector<uint8_t> reloaded;
  ASSERT_EQ(decode(*again.tool, scene, reloaded), VX_OK);
  EXPECT_EQ(reloaded, streamed);
  EXPECT_EQ(server.server().requests.load(), requestsBefore);

  // The saved file is an ordinary RZ3/RZ4 file.
  vxtest::RZ3FileDecoder f;
  ASSERT_EQ(f.open(saved, true), VX_OK);
  std::vector<uint8_t> fromFile;
  ASSERT_EQ(decode(*f.tool, scene, fromFile), VX_OK);
  EXPECT_EQ(fromFile, streamed);
}

TEST(StreamedDecode, ASaveOfAnImageWithANonZeroIdReloads) {
  const std::string path = encodeFile("streamed_id7.rz4", 64, 48, 1, 2, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path, 0, 7), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  // The server was opened with image id 7, and the tool reports it, so the save below carries a
  // non-zero id.
  ASSERT_EQ(s.tool->imageId(), 7u);
  const RZ3IntRect rect{0, 0, 63, 47};
  refine(s, server.server(), rect, 0);
  ASSERT_TRUE(s.tool->isBestQuality(rect, 0, 1.0f));
  std::vector<uint8_t> streamed;
  ASSERT_EQ(decode(*s.tool, VXIScene(0, 0, 64, 48, 1.0), streamed), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> saved(newMemoryStream());
  ASSERT_EQ(s.tool->writeData(*saved), VX_OK);
  StreamedImage again;
  ASSERT_EQ(again.open(server.server()), VX_OK);
  EXPECT_EQ(saved->seek(0, VX_SEEK_BEGIN), VX_OK);
  ASSERT_EQ(again.tool->readData(*saved), VX_OK);
  std::vector<uint8_t> reloaded;
  ASSERT_EQ(decode(*again.tool, VXIScene(0, 0, 64, 48, 1.0), reloaded), VX_OK);
  EXPECT_EQ(reloaded, streamed);
}

// A decode of some bands narrows the decoder's band selection; requests are
// built from a client of their own and still name every band.
TEST(StreamedDecode, ABandSubsetDecodeDoesNotNarrowTheRequests) {
  const std::string path = encodeFile("streamed_bands.rz4", 64, 48, 3, 2, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  // -1 removes the request limit here, so the requests compared below are not cut by a budget.
  ASSERT_EQ(s.open(server.server(), -1), VX_OK);
  const RZ3IntRect rect{0, 0, 63, 47};
  bool changed = false;
  ASSERT_EQ(s.tool->fetchDataForRegion(rect, 0, server.server(), changed),
            VX_OK);  // distortion known, some data
  std::unique_ptr<VXIODynamicMemStream> before(newMemoryStream());
  bool wanted = false;
  s.tool->setMaxRequestSize(-1);
  ASSERT_EQ(s.tool->buildDataRequest(rect, 0, *before, wanted), VX_OK);
  const VXIPixel all = *s.tool->getPixelProps();
  const uint16_t green = 1;
  const VXIPixel one(all, &green, 1);
  VXISceneBuffer buf(one, 64, 48);
  // Reads only band 1 into a one-band buffer; the request built afterwards must match the earlier
  // one byte for byte.
  ASSERT_EQ(s.tool->read(VXIScene(0, 0, 64, 48, 1.0), buf), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> after(newMemoryStream());
  ASSERT_EQ(s.tool->buildDataRequest(rect, 0, *after, wanted), VX_OK);
  EXPECT_EQ(std::vector<uint8_t>(before->data(), before->data() + before->length()),
            std::vector<uint8_t>(after->data(), after->data() + after->length()));
}

TEST(StreamedDecode, QualityThresholdComparesReceivedWithKnownPlanes) {
  const std::string path = encodeFile("streamed_threshold.rz4", 128, 96, 1, 3, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server(), 60), VX_OK);  // small requests: several steps
  const RZ3IntRect rect{0, 0, 127, 95};
  bool seenPartial = false;
  for (int i = 0; i < 500 && !s.tool->isBestQuality(rect, 0, 1.0f); ++i) {
    bool changed = false;
    ASSERT_EQ(s.tool->fetchDataForRegion(rect, 0, server.server(), changed), VX_OK);
    bool allKnown = false;
    uint32_t known = 0, present = 0, bk = 0, bp = 0;
    ASSERT_EQ(s.tool->getSceneCompleteness(rect, 0, allKnown, known, present, bk, bp), VX_OK);
    // Only steps where every plane is known but some are still missing are checked.
    if (!allKnown || known == 0 || present == known) continue;
    seenPartial = true;
    const float ratio = float(present) / float(known);
    // A threshold equal to present/known passes and the next float above fails, so the received
    // share is compared with the threshold inclusively.
    EXPECT_EQ(s.tool->isBestQuality(rect, 0, ratio), true);
    EXPECT_EQ(s.tool->isBestQuality(rect, 0, std::nextafter(ratio, 2.0f)), false);
  }
  EXPECT_TRUE(seenPartial);
}

TEST(StreamedDecode, SaveRightAfterOpeningReloadsEmpty) {
  const std::string path = encodeFile("streamed_empty.rz4", 40, 40, 1, 1, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  ASSERT_EQ(s.tool->writeData(*out), VX_OK);
  ASSERT_EQ(s.tool->writeData(*out), VX_OK) << "a second save works too";
  StreamedImage again;
  ASSERT_EQ(again.open(server.server()), VX_OK);
  EXPECT_EQ(out->seek(0, VX_SEEK_BEGIN), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> first(newMemoryStream());
  ASSERT_EQ(s.tool->writeData(*first), VX_OK);
  EXPECT_EQ(first->seek(0, VX_SEEK_BEGIN), VX_OK);
  // The save was made before any fetch, so it carries no planes, and loading it must leave the
  // update count unchanged.
  const uint32_t updates = again.tool->store()->updateCount();
  ASSERT_EQ(again.tool->readData(*first), VX_OK);
  EXPECT_EQ(again.tool->store()->updateCount(), updates);
}

TEST(StreamedDecode, LoadingAnotherImagesSaveIsRefused) {
  OrxletFileServer a, b;
  ASSERT_EQ(a.open(encodeFile("streamed_a.rz4", 40, 40, 1, 1, 16)), VX_OK);
  ASSERT_EQ(b.open(encodeFile("streamed_b.rz4", 48, 40, 1, 1, 16)), VX_OK);
  StreamedImage sa, sb;
  ASSERT_EQ(sa.open(a.server()), VX_OK);
  ASSERT_EQ(sb.open(b.server()), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  ASSERT_EQ(sa.tool->writeData(*out), VX_OK);
  EXPECT_EQ(out->seek(0, VX_SEEK_BEGIN), VX_OK);
  // The two images differ in width, and b refuses a's save with 2019.
  EXPECT_EQ(sb.tool->readData(*out), 2019);
}

TEST(StreamedDecode, ServerFaultsGiveTheirStatuses) {
  const std::string path = encodeFile("streamed_faults.rz4", 64, 64, 1, 2, 16);
  const struct {
    FakeOrxletServer::Fault fault;
    VXStatus status;
  } cases[] = {
      {FakeOrxletServer::Fault::kErrorReply, 2018},    {FakeOrxletServer::Fault::kWrongType, 2009},
      {FakeOrxletServer::Fault::kWrongId, 2009},       {FakeOrxletServer::Fault::kTruncatedReply, 2001},
      {FakeOrxletServer::Fault::kTransportFailure, 5},
  };
  // A fresh server and image for each case keep one injected error from reaching the next case.
  for (const auto& c : cases) {
    OrxletFileServer server;
    ASSERT_EQ(server.open(path), VX_OK);
    StreamedImage s;
    ASSERT_EQ(s.open(server.server()), VX_OK);
    server.server().setFault(c.fault);
    bool changed = true;
    EXPECT_EQ(s.tool->fetchDataForRegion(RZ3IntRect{0, 0, 63, 63}, 0, server.server(), changed), c.status);
    // changed starts true, so a failed fetch must still clear it.
    EXPECT_FALSE(changed);
  }
}

TEST(StreamedDecode, CompressedDistortionRepliesAndNegativeLevels) {
  const std::string path = encodeFile("streamed_zip.rz4", 64, 48, 1, 2, 8);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  server.server().setCompressMSEReplies(true);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server(), -1), VX_OK);
  // A region at level -1 asks for what the same region at level 0 asks for.
  const RZ3IntRect atMinusOne{0, 0, 31, 31};
  // Level -1 coordinates halve at level 0, so 0 to 31 at level -1 covers 0 to 15 at level 0, which
  // must then be at best quality.
  refine(s, server.server(), atMinusOne, -1);
  EXPECT_TRUE(s.tool->isBestQuality(RZ3IntRect{0, 0, 15, 15}, 0, 1.0f));
  // A scene reaching past the image is clipped, not refused.
  bool changed = false;
  // Only x 40 to 63 and y 40 to 47 lie inside the 64 by 48 image; that part is fetched, so changed
  // is set.
  EXPECT_EQ(s.tool->fetchDataForRegion(RZ3IntRect{40, 40, 200, 200}, 0, server.server(), changed), VX_OK);
  EXPECT_TRUE(changed);
}

TEST(StreamedDecode, OnePassRequestsStayWithinTheTargetSize) {
  const std::string path = encodeFile("streamed_target.rz4", 128, 96, 1, 3, 16);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server(), -1), VX_OK);
  // With no request limit, the target size alone bounds the single fetch: at most 3000 bytes
  // arrive and some planes stay missing.
  s.tool->setTargetSize(3000);
  const RZ3IntRect rect{0, 0, 127, 95};
  bool changed = false;
  ASSERT_EQ(s.tool->fetchDataForRegion(rect, 0, server.server(), changed), VX_OK);
  ASSERT_TRUE(changed);
  bool allKnown = false;
  uint32_t known = 0, present = 0, bytesKnown = 0, bytesPresent = 0;
  ASSERT_EQ(s.tool->getSceneCompleteness(rect, 0, allKnown, known, present, bytesKnown, bytesPresent), VX_OK);
  EXPECT_TRUE(allKnown);
  EXPECT_GT(bytesPresent, 0u);
  EXPECT_LE(bytesPresent, 3000u);
  EXPECT_LT(present, known);
}

// Fetches on one thread while another decodes the same image and a third
// changes settings; run under ThreadSanitizer in the sanitizer builds.
TEST(StreamedDecodeConcurrency, FetchDecodeAndSettingsFromThreeThreads) {
  // One decode thread each: the threads under test are the three below, and
  // the task scheduler's own hand-offs are invisible to ThreadSanitizer.
  const std::string path = encodeFile("streamed_threads.rz4", 120, 100, 3, 3, 16, true, 1);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  StreamedImage s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  // One decode thread for the streamed tool, like the reference below.
  s.tool->setNumThreads(1);
  // The reference: the same file decoded through the file decoder tool.
  vxtest::RZ3FileDecoder f;
  ASSERT_EQ(f.open(path, true), VX_OK);
  f.tool->setNumThreads(1);
  const VXIScene scene(0, 0, 120, 100, 1.0);
  RZ3IntRect rect;
  int level = 0;
  regionOf(scene, rect, level);
  std::atomic<bool> done{false};
  std::atomic<int> decodeFailures{0};
  // The fetcher stops at best quality, after 2000 fetches or at the first error, and sets done in
  // every case so the other two loops end.
  std::thread fetcher([&] {
    for (int i = 0; i < 2000 && !s.tool->isBestQuality(rect, level, 1.0f); ++i) {
      bool changed = false;
      if (s.tool->fetchDataForRegion(rect, level, server.server(), changed) != VX_OK) break;
    }
    done = true;
  });
  std::thread settings([&] {
    for (int i = 0; !done; ++i) {
      // Alternates the level weight and the request size while fetching and decoding go on.
      s.tool->setLevelWeight(i % 2 ? 2.0f : 2.5f);
      s.tool->setMaxRequestSize(i % 2 ? 768 : 1024);
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> got;
  while (!done) {
    // Decodes a half-magnification scene over and over while data arrives; failures are counted in
    // an atomic and checked after the joins.
    if (decode(*s.tool, VXIScene(0, 0, 60, 50, 0.5), got) != VX_OK) ++decodeFailures;
  }
  fetcher.join();
  settings.join();
  EXPECT_EQ(decodeFailures.load(), 0);
  ASSERT_TRUE(s.tool->isBestQuality(rect, level, 1.0f));
  std::vector<uint8_t> want;
  ASSERT_EQ(decode(*s.tool, scene, got), VX_OK);
  ASSERT_EQ(decode(*f.tool, scene, want), VX_OK);
  // After the joins, the full scene must match the file decode, whatever settings were applied
  // during fetching.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace Vantrel
