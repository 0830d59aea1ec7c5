// Our JPIP client, the JPIP source and the JPIP downloader against the
// loopback JPIP server: windows finish equal to opj_decompress of the
// original, intermediate updates decode, and faults end in statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXStatusText.h"
#include "sources/jpeg2000/JPIPWindowNeeds.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/net/JPIPDownloader.h"
#include "sources/net/VXNetStatus.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/J2KPacketWalk.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

constexpr int kW = 200, kH = 150;

const std::string& originalFile() {
  static const std::string path = [] {
    if (!j2ktools::available()) return std::string();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "jpip.raw", kW, kH, 3, 8, false, fn) ||
        !j2ktools::compress(
            d + "jpip.raw", d + "jpip.j2k",
            "-F 200,150,3,8,u -n 4 -t 64,64 -r 30,8,1 -PLT -c [32,32],[32,32],[32,32],[32,32]"))
      return std::string();
    return d + "jpip.j2k";
  }();
  return path;
}

struct Session {
  JPIPTestServer server;
  std::unique_ptr<JPIPDownloader> downloader;
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
};

// Connects, opens the manager over the downloader (not owned) and makes the
// stage; the status of the first failing step.
// The server serves codestream (the original's when empty).
VXStatus openSession(Session& s, const JPIPClientOptions& options, JPIPTestServer::Fault fault,
                     JPIPTestServer::StreamType type = JPIPTestServer::StreamType::Jpt,
                     const Bytes& codestream = {}) {
  useLoopbackOnly();
  if (!s.server.start(codestream.empty() ? j2ktools::readFile(originalFile()) : codestream, type))
    return VX_ERR_FAILURE;
  s.server.setFault(fault);
  s.downloader = std::make_unique<JPIPDownloader>(options);
  if (VXStatus st = s.downloader->connect(s.server.server().c_str(), nullptr,
                                          JPIPTestServer::request().c_str(), "http", nullptr);
      st != VX_OK)
    return st;
  s.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  if (VXStatus st = s.manager->open(s.downloader.get(), false); st != VX_OK) return st;
  VXIImageStage* stage = nullptr;
  const VXStatus st = s.manager->createImageStage(0, &stage);
  s.stage = VXICountedRef<VXIImageStage>::adopting(stage);
  return st;
}

// Updates until the downloader is no longer busy (bounded).
VXStatus updateUntilDone(JPIPDownloader& d, const VXIScene& scene, int* updates = nullptr,
                         VXIImageStage* decodeEach = nullptr) {
  for (int i = 0; i < 400; ++i) {
    bool busy = false;
    if (VXStatus st = d.update(scene, busy); st != VX_OK) return st;
    if (updates) ++*updates;
    if (decodeEach != nullptr) {
      VXISceneBuffer buffer(*decodeEach->getPixelProps(), scene.getNumCols(), scene.getNumRows());
      if (VXStatus st = decodeEach->read(scene, buffer); st != VX_OK) return st;
    }
    if (!busy) return VX_OK;
  }
  return VX_ERR_FAILURE;
}

// Updates until the window ends whole, through the failures the client
// asks again after, for 30 s at most: the last status.
VXStatus updateThroughFailures(JPIPDownloader& d, const VXIScene& scene) {
  const auto start = std::chrono::steady_clock::now();
  VXStatus st = VX_ERR_FAILURE;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    bool busy = false;
    st = d.update(scene, busy);
    if (st == VX_OK && !busy) break;
  }
  return st;
}

// The requests for a window on a channel already open (those that fail
// when a window's replies fail), from the first-th request on.
size_t windowRequestsOnAChannel(const JPIPTestServer& server, size_t first) {
  const std::vector<HttpRequest> requests = server.requests();
  size_t n = 0;
  for (size_t i = first; i < requests.size(); ++i)
    n += !requests[i].param("fsiz").empty() && requests[i].param("cnew").empty();
  return n;
}

void expectEqualsTool(VXIImageStage& stage, int r, int x, int y, int w, int h) {
  SCOPED_TRACE("r=" + std::to_string(r));
  VXISceneBuffer buffer(*stage.getPixelProps(), w, h);
  ASSERT_EQ(stage.read(VXIScene(x, y, w, h, std::ldexp(1.0, -r)), buffer), VX_OK);
  std::vector<uint8_t> expected;
  const uint32_t fx1 = uint32_t(std::min<int64_t>(int64_t(x + w) << r, kW));
  const uint32_t fy1 = uint32_t(std::min<int64_t>(int64_t(y + h) << r, kH));
  ASSERT_TRUE(
      j2ktools::decompressRaw(originalFile(), r, uint32_t(x) << r, uint32_t(y) << r, fx1, fy1, expected));
  EXPECT_EQ(planarBytes(buffer, 8), expected);
}

// Over a JPT-stream and over a JPP-stream, whose replies cut tiles and
// packets anywhere; also with the JPP-stream's tile-header bins as some
// servers send them, with the SOT segment's fields and SOD.
TEST(JPIP, WindowsFinishEqualToTheOriginal) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  const struct {
    const char* name;
    JPIPTestServer::StreamType type;
    bool sotAndSod;
  } streams[] = {{"jpt", JPIPTestServer::StreamType::Jpt, false},
                 {"jpp", JPIPTestServer::StreamType::Jpp, false},
                 {"jpp, tile headers with SOT and SOD", JPIPTestServer::StreamType::Jpp, true}};
  for (const auto& [name, type, sotAndSod] : streams) {
    SCOPED_TRACE(name);
    Session s;
    JPIPClientOptions options;
    options.replyBytes = 3000;  // many short replies
    s.server.setTileHeadersWithSotAndSod(sotAndSod);
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type), VX_OK);
    EXPECT_STREQ(s.downloader->getName(), (s.server.server() + "/" + JPIPTestServer::request()).c_str());
    // 1/4 of the whole image, every intermediate state decoded as it comes.
    const VXIScene quarter(0, 0, 50, 38, 0.25);
    int updates = 0;
    ASSERT_EQ(updateUntilDone(*s.downloader, quarter, &updates, s.stage.get()), VX_OK);
    EXPECT_GT(updates, 1);
    expectEqualsTool(*s.stage, 2, 0, 0, 50, 38);
    // Then a region at full resolution.
    const VXIScene full(30, 20, 120, 90, 1.0);
    ASSERT_EQ(updateUntilDone(*s.downloader, full, nullptr, s.stage.get()), VX_OK);
    expectEqualsTool(*s.stage, 0, 30, 20, 120, 90);
    // Every request for a window kept replies short; the channel is closed
    // at the server when the client goes.
    const std::vector<HttpRequest> requests = s.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].param("type"), "jpp-stream,jpt-stream");
    EXPECT_EQ(s.downloader->getClient().precinctStream(), type == JPIPTestServer::StreamType::Jpp);
    // Before any window, while the open waits for the main header and the
    // boxes, a request asks for more: no window waits behind it.
    for (const HttpRequest& r : requests) {
      EXPECT_EQ(r.param("len"), r.param("fsiz").empty() ? std::to_string(options.openReplyBytes) : "3000");
      EXPECT_TRUE(r.param("cnew") == "http" || !r.param("cid").empty());
    }
    s.stage = VXICountedRef<VXIImageStage>();
    s.manager = VXICountedRef<Jpeg2000ReaderManager>();
    s.downloader.reset();
    EXPECT_EQ(s.server.closedChannels(), std::vector<std::string>{"C1"});
  }
}

// A server that sends a window away from the frame's origin the precincts
// of its own resolution only, and calls it done: the client asks for the
// window again at each lower resolution whose precincts its region needs
// and that sent none, so that the area reads equal to opj_decompress of it,
// at full resolution and at half. A window at the origin, sent whole, is
// asked for once.
TEST(JPIP, WindowLackingLowerResolutionsIsAskedForThem) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Session s;
  ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::OwnResolutionOnly,
                        JPIPTestServer::StreamType::Jpp),
            VX_OK);
  auto windows = [&s] {
    std::vector<std::string> out;
    for (const HttpRequest& r : s.server.requests())
      if (!r.param("fsiz").empty()) out.push_back(r.param("fsiz") + " " + r.param("roff"));
    return out;
  };
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 50, 38, 0.25)), VX_OK);
  expectEqualsTool(*s.stage, 2, 0, 0, 50, 38);
  std::vector<std::string> asked = windows();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "50,38 0,0"), long(asked.size()))
      << ::testing::PrintToString(asked);
  // The resolutions up to a quarter came with that window; the one at half
  // is asked for at half.
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(70, 50, 100, 80, 1.0)), VX_OK);
  expectEqualsTool(*s.stage, 0, 70, 50, 100, 80);
  asked = windows();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "100,75 35,25"), 1) << ::testing::PrintToString(asked);
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(20, 60, 60, 10, 0.5)), VX_OK);
  expectEqualsTool(*s.stage, 1, 20, 60, 60, 10);
}

// The window's replies fail once a window is posted, as a server or the way
// to it fails: answered 500, cut at half, every 97th byte flipped (over a
// JPP-stream, whose many small messages a flipped byte breaks; a JPT-stream
// that still reads is taken as sent), or the channel forgotten by a server
// restarted (503). The client asks again on its waits (here 100, 200, 400
// ms, then each 400 ms): about 1.6 s of failures cost one failing request
// for each wait, whatever the updates (a cut or garbled reply's new
// channel, whose first reply is served, between them); each update says
// the status the open would give (the HTTP status, else 50971) and the
// server's words, and rests (not busy) until the client's next reply. Once the server answers whole, the
// window ends equal to opj_decompress: a cut reply's lost bytes and a garbled reply's wrong ones (dropped
// with the reply) are sent again on the new channel. Before, the first failure gave the server up for good.
TEST(JPIP, FailedWindowIsAskedAgainOnTheWaitsUntilTheServerAnswers) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  using WindowFault = JPIPTestServer::WindowFault;
  constexpr auto kJpt = JPIPTestServer::StreamType::Jpt, kJpp = JPIPTestServer::StreamType::Jpp;
  const struct {
    const char* name;
    WindowFault fault;
    std::vector<JPIPTestServer::StreamType> types;
    VXStatus status;
    const char* words;
  } cases[] = {
      {"500",
       WindowFault::Status,
       {kJpt, kJpp},
       httpReplyStatus(500),
       "the server answered 500: Internal Server Error"},
      {"cut", WindowFault::Cut, {kJpt, kJpp}, VX_ERR_JPIP_NOT_CONNECTED, "the server's reply broke off: "},
      {"garbled", WindowFault::Garble, {kJpp}, VX_ERR_JPIP_NOT_CONNECTED, "the server"},
  };
  JPIPClientOptions options;
  options.firstRetryMs = 100;
  options.lastRetryMs = 400;
  const VXIScene whole(0, 0, kW, kH, 1.0);
  for (const auto& k : cases) {
    for (const auto type : k.types) {
      SCOPED_TRACE(std::string(k.name) + (type == kJpt ? ", jpt" : ", jpp"));
      Session s;
      ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type), VX_OK);
      s.server.failWindows(k.fault);
      const size_t before = s.server.requestCount();
      const auto start = std::chrono::steady_clock::now();
      std::vector<VXStatus> seen;
      bool busyFailing = false;
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600)) {
        bool busy = false;
        const VXStatus st = s.downloader->update(whole, busy);
        busyFailing = busyFailing || (st != VX_OK && busy);
        if (seen.empty() || seen.back() != st) seen.push_back(st);
      }
      EXPECT_FALSE(busyFailing);
      const size_t asked = windowRequestsOnAChannel(s.server, before);
      // At 0, 0.1, 0.3, 0.7, 1.1 and 1.5 s, one more on the way at most.
      EXPECT_GE(asked, 4u);
      EXPECT_LE(asked, 7u);
      EXPECT_NE(std::find(seen.begin(), seen.end(), k.status), seen.end()) << ::testing::PrintToString(seen);
      EXPECT_EQ(s.downloader->getClient().failureText().rfind(k.words, 0), 0u)
          << s.downloader->getClient().failureText();
      EXPECT_TRUE(s.downloader->isAlive());
      s.server.failWindows(WindowFault::None);
      ASSERT_EQ(updateThroughFailures(*s.downloader, whole), VX_OK);
      EXPECT_EQ(s.downloader->getClient().failures(), 0u);
      expectEqualsTool(*s.stage, 0, 0, 0, kW, kH);
    }
  }
  // Restarted: the request on the old channel is answered 503, and the
  // next one opens a new channel of the same stream type.
  Session s;
  ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp), VX_OK);
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 50, 38, 0.25)), VX_OK);
  s.server.forgetChannels();
  ASSERT_EQ(updateThroughFailures(*s.downloader, whole), VX_OK);
  expectEqualsTool(*s.stage, 0, 0, 0, kW, kH);
  EXPECT_EQ(s.downloader->getClient().failureText().rfind("the server answered 503", 0), 0u);
  const std::vector<HttpRequest> requests = s.server.requests();
  size_t opened = 0;
  for (const HttpRequest& r : requests)
    if (!r.param("cnew").empty()) {
      ++opened;
      EXPECT_EQ(r.param("type"), opened == 1 ? "jpp-stream,jpt-stream" : "jpp-stream");
    }
  EXPECT_EQ(opened, 2u);
}

// A server that calls every window done without the precinct bins of its
// lowest resolutions (one, then two of them): the client asks for the
// window again once at each resolution that lacks bins, then ends it: the
// update says 50971 with what did not come, and asks nothing more. Before,
// the window ended as whole, mid-gray, with status 0.
TEST(JPIP, WindowLeftWithoutItsLowestPrecinctsIsAskedOnceMorePerResolutionThenFails) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  const struct {
    uint32_t leftOut;
    const char* at;
  } cases[] = {{1, "at 1/8"}, {2, "at 1/8, 1/4"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.leftOut);
    Session s;
    ASSERT_EQ(
        openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp),
        VX_OK);
    s.server.setResolutionsLeftOut(k.leftOut);
    s.server.setLengthIgnored(true);  // the window in one reply
    const VXIScene whole(0, 0, kW, kH, 1.0);
    EXPECT_EQ(updateUntilDone(*s.downloader, whole), VX_ERR_JPIP_NOT_CONNECTED);
    std::vector<std::string> asked;
    for (const HttpRequest& r : s.server.requests())
      if (!r.param("fsiz").empty()) asked.push_back(r.param("fsiz"));
    EXPECT_EQ(asked.size(), 1 + k.leftOut) << ::testing::PrintToString(asked);
    EXPECT_EQ(
        s.downloader->getClient().windowProblem(),
        std::string("the server ended the window without precinct bins it was asked for twice: none came "
                    "of some of the region's precincts ") +
            k.at);
    const size_t requests = s.server.requestCount();
    bool busy = true;
    EXPECT_EQ(s.downloader->update(whole, busy), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_FALSE(busy);
    EXPECT_EQ(s.server.requestCount(), requests);
  }
}

// A region that meets more than 65,536 precincts (a 1024 x 1024 picture in
// precincts of 4 x 4) is not looked over when the server calls its window
// done: the window is asked for once, though the server left out the bins
// of its lowest resolution, and ends as the server sent it.
TEST(JPIP, RegionOfMoreThanTheCheckedPrecinctsIsAskedForOnce) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  constexpr int kSide = 1024;
  const j2ktools::SampleFn fn = [](int, int x, int y) { return ((x * 7 + y * 13) ^ (x * y)) & 255; };
  ASSERT_TRUE(j2ktools::writeRaw(d + "jpip-many-precincts.raw", kSide, kSide, 1, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(d + "jpip-many-precincts.raw", d + "jpip-many-precincts.j2k",
                                 "-F 1024,1024,1,8,u -n 3 -c [4,4],[4,4],[4,4] -b 4,4 -PLT"));
  Session s;
  ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp,
                        j2ktools::readFile(d + "jpip-many-precincts.j2k")),
            VX_OK);
  s.server.setLengthIgnored(true);
  s.server.setResolutionsLeftOut(1);
  // Those of resolutions 1 and 2 alone are more than are looked over.
  ASSERT_GT((kSide / 8) * (kSide / 8) + (kSide / 4) * (kSide / 4),
            int(JPIPWindowNeeds::kMaxCheckedPrecincts));
  EXPECT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, kSide, kSide, 1.0)), VX_OK);
  EXPECT_EQ(s.server.windowRequestCount(), 1u);
}

// The target's one codestream is taken under the number the server gives
// its data (a server serving several targets numbers the second one's 1):
// its windows end equal to opj_decompress. Data under another number on the
// same channel are refused and told as what they are, not as a lost
// connection; a new channel takes its own number, and the window ends
// whole.
TEST(JPIP, OneCodestreamIsTakenUnderTheNumberTheServerGivesIt) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  useLoopbackOnly();
  Session s;
  s.server.setCodestreamNumber(1);
  JPIPClientOptions options;
  options.firstRetryMs = 100;
  ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp), VX_OK);
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 50, 38, 0.25)), VX_OK)
      << s.downloader->getClient().windowProblem();
  expectEqualsTool(*s.stage, 2, 0, 0, 50, 38);
  s.server.setCodestreamNumber(0);
  const VXIScene whole(0, 0, kW, kH, 1.0);
  ASSERT_EQ(updateThroughFailures(*s.downloader, whole), VX_OK) << s.downloader->getClient().windowProblem();
  expectEqualsTool(*s.stage, 0, 0, 0, kW, kH);
  EXPECT_EQ(
      s.downloader->getClient().failureText(),
      "the server sent data for codestream 0; the target has one codestream (its data came as codestream 1)");
}

// A slow link, its replies a quarter of a second apart with a few KB/s of
// new data, goes on past its window's first period and fills the window:
// only a window that keeps adding too little ends early.
TEST(JPIP, SlowLinkFillsItsWindow) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Session s;
  s.server.setReplyDelayMs(250);
  JPIPClientOptions options;
  options.replyBytes = 1000;
  options.windowGraceMs = 1000;
  ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp), VX_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 100, 75, 0.5)), VX_OK);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3 * std::chrono::milliseconds(options.windowGraceMs));
  expectEqualsTool(*s.stage, 1, 0, 0, 100, 75);
}

// A picture of components sub-sampled 2 x 2 in tiles of 64 x 64 of the
// reference grid, over a JPT-stream: a window on the right half of the
// image (component 0's grid) asks for the right half of the reference
// grid, whose tiles come, and the half reads equal to opj_decompress.
// Before, the window was asked in the component's units, on the left
// middle of the grid: the tiles of the right half never came.
TEST(JPIP, SubsampledComponentsAreAskedForWhereTheirSamplesLie) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  const std::string d = scratchDir() + "/";
  constexpr int kSide = 120;
  const std::string head = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  Bytes ppm(head.begin(), head.end());
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int c = 0; c < 3; ++c) ppm.push_back(uint8_t(j2ktools::pattern(c, x, y, 8, false)));
  ASSERT_TRUE(j2ktools::writeFile(d + "jpip-subsampled.ppm", ppm));
  ASSERT_TRUE(
      j2ktools::compress(d + "jpip-subsampled.ppm", d + "jpip-subsampled.j2k", "-s 2,2 -t 64,64 -n 2"));
  Session s;
  ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpt,
                        j2ktools::readFile(d + "jpip-subsampled.j2k")),
            VX_OK);
  ASSERT_EQ(s.stage->getWidth(), uint32_t(kSide));
  const VXIScene right(kSide / 2, 0, kSide / 2, kSide, 1.0);
  ASSERT_EQ(updateUntilDone(*s.downloader, right), VX_OK);
  VXISceneBuffer buffer(*s.stage->getPixelProps(), kSide / 2, kSide);
  ASSERT_EQ(s.stage->read(right, buffer), VX_OK);
  // The reference grid is 239 wide (120 samples two apart).
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(d + "jpip-subsampled.j2k", 0, kSide, 0, 2 * kSide - 1, 2 * kSide - 1,
                                      expected));
  EXPECT_TRUE(sameBytes(planarBytes(buffer, 8), expected));
}

TEST(JPIP, DownloaderCases) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Session s;
  ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None), VX_OK);
  const VXIScene scene(0, 0, 100, 75, 0.5);
  ASSERT_EQ(updateUntilDone(*s.downloader, scene), VX_OK);
  int32_t count = 0;
  ASSERT_EQ(s.downloader->getUpdateCount(scene, count), VX_OK);
  // The client is idle: an update of the same scene returns at once, posts
  // nothing, asks nothing and does not count.
  const size_t requests = s.server.requestCount();
  bool busy = true;
  ASSERT_EQ(s.downloader->update(scene, busy), VX_OK);
  EXPECT_FALSE(busy);
  int32_t again = 0;
  ASSERT_EQ(s.downloader->getUpdateCount(VXIScene(), again), VX_OK);
  EXPECT_EQ(again, count);
  EXPECT_EQ(s.server.requestCount(), requests);
  bool best = true;
  EXPECT_EQ(s.downloader->isBestQuality(scene, best), VX_OK);
  EXPECT_FALSE(best);
  // A window (ceiling division): 1/4 of 200 x 150 is 50 x 38.
  ASSERT_EQ(s.downloader->postWindow(VXIScene(0, 0, 50, 38, 0.25)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool sawQuarter = false;
  for (const HttpRequest& r : s.server.requests()) sawQuarter = sawQuarter || r.param("fsiz") == "50,38";
  EXPECT_TRUE(sawQuarter);
  // A lost connection: the next update says so, as the open would (the
  // client asks again on its waits).
  s.server.stop();
  ASSERT_EQ(s.downloader->postWindow(VXIScene(0, 0, 200, 150, 1.0)), 0);
  VXStatus st = VX_OK;
  for (int i = 0; i < 20 && st == VX_OK; ++i) st = s.downloader->update(VXIScene(1, 1, 10, 10, 1.0), busy);
  EXPECT_EQ(st, VX_NET_CANNOT_CONNECT);
  EXPECT_FALSE(busy);
  EXPECT_TRUE(s.downloader->isAlive());
}

TEST(JPIP, CredentialsGoToTheTransportOnly) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  useLoopbackOnly();
  JPIPTestServer server;
  ASSERT_TRUE(server.start(j2ktools::readFile(originalFile()), JPIPTestServer::StreamType::Jpp));
  JPIPDownloader downloader;
  ASSERT_EQ(downloader.connect(("viewer:s3cret@" + server.server()).c_str(), nullptr,
                               JPIPTestServer::request().c_str(), "http", nullptr),
            VX_OK);
  EXPECT_EQ(std::string(downloader.getName()), server.server() + "/" + JPIPTestServer::request());
  ASSERT_EQ(downloader.openCodestream(0), VX_OK);
  const std::vector<HttpRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Basic authentication of "viewer:s3cret", never in the request line.
  EXPECT_EQ(requests[0].header("Authorization"), "Basic dmlld2VyOnMzY3JldA==");
  for (const HttpRequest& r : requests) EXPECT_EQ(r.requestLine.find("s3cret"), std::string::npos);
}

TEST(JPIP, NotifierTable) {
  JPIPClient client;
  VXAutoResetEvent event;
  Jpeg2000ReaderJPIPSource::Notifier notifier(client, event);
  struct Step {
    uint64_t received;
    bool idle;
    bool fires;
  };
  const Step steps[] = {{40000, false, true},
                        {60000, false, false},
                        {40000 + 32769, false, true},
                        {72800, true, true},
                        {80000, false, false}};
  for (const Step& s : steps) {
    notifier.notify(s.received, s.idle);
    EXPECT_EQ(event.wait(0) == VXAutoResetEvent::kSignalled, s.fires) << s.received;
  }
}

TEST(JPIP, FaultsEndInStatuses) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  {
    // The server breaks off before the main header: the first stage fails.
    Session s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::CloseBeforeHeader),
              VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  {
    // A stall after the header: an update comes back, and once the stall
    // limit has passed the reply counts as failed.
    Session s;
    JPIPClientOptions options;
    options.stallSeconds = 1;
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None), VX_OK);
    s.server.setFault(JPIPTestServer::Fault::Stall);
    bool busy = false;
    VXStatus st = s.downloader->update(VXIScene(0, 0, 200, 150, 1.0), busy);
    for (int i = 0; i < 10 && st == VX_OK; ++i)
      st = s.downloader->update(VXIScene(0, 0, 200, 150, 1.0), busy);
    EXPECT_EQ(st, VX_ERR_JPIP_NOT_CONNECTED);
  }
  {
    // More than 32 KiB in 64-byte messages, a byte per write: the event is
    // set on the way, before the window is whole.
    Session s;
    JPIPClientOptions options;
    options.replyBytes = 40000;
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::SmallPieces, JPIPTestServer::StreamType::Jpp),
              VX_OK);
    while (s.downloader->getEvent().wait(0) == VXAutoResetEvent::kSignalled) {
    }
    const uint64_t before = s.downloader->getClient().receivedBytes();
    ASSERT_EQ(s.downloader->postWindow(VXIScene(0, 0, 200, 150, 1.0)), 0);
    ASSERT_EQ(s.downloader->getEvent().wait(10000), VXAutoResetEvent::kSignalled);
    EXPECT_GT(s.downloader->getClient().receivedBytes() - before, Jpeg2000ReaderJPIPSource::kSignalBytes);
    ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 200, 150, 1.0)), VX_OK);
    expectEqualsTool(*s.stage, 0, 0, 0, 200, 150);
  }
  // Missing arguments.
  Jpeg2000ReaderJPIPSource source;
  EXPECT_EQ(source.connect(nullptr, nullptr, "x", "http", nullptr), VX_ERR_FAILURE);
}

// A server that refuses is told in its words: its HTTP status and its
// Reason: header, else its reply's first line of text (an HTML page's
// title), else its status line's reason; a server that cannot be reached,
// or whose reply breaks off, in the transport's. The open fails with the
// status the HTTP downloader gives the same answer (a refusal's HTTP
// status, 0x80072EFD for a server not reached), which the plug-in's About
// box shows and vx-host tells as it tells a downloaded file's; vx-scene
// adds the words.
TEST(JPIP, RefusalsAreToldInTheServersWords) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  const std::string page =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
      " \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html><head>\n"
      "  <title>503 Service Unavailable</title>\n </head><body><h1>503 Service "
      "Unavailable</h1></body></html>\n";
  const struct {
    int status;
    const char* reason;
    std::string body;
    const char* words;
  } refusals[] = {
      {404, "Target nosuch.jp2 not found", "", "the server answered 404: Target nosuch.jp2 not found"},
      {404, "", "", "the server answered 404: Not Found"},
      {503, "", page, "the server answered 503: Service Unavailable"},
      {500, "", "\r\n  file open error\r\nat line 3\r\n", "the server answered 500: file open error"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.words);
    Session s;
    s.server.setRefusal(r.status, r.reason, r.body);
    EXPECT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None), httpReplyStatus(r.status));
    EXPECT_EQ(s.downloader->getClient().failureText(), r.words);
  }
  std::string unreachable;
  {
    Session s;
    ASSERT_TRUE(s.server.start(j2ktools::readFile(originalFile())));
    unreachable = s.server.server();
  }
  {
    JPIPDownloader downloader;
    const VXStatus st =
        downloader.connect(unreachable.c_str(), nullptr, JPIPTestServer::request().c_str(), "http", nullptr);
    EXPECT_EQ(st == VX_OK ? downloader.openCodestream(0) : st, VX_NET_CANNOT_CONNECT);
    EXPECT_EQ(downloader.getClient().failureText().rfind("the server cannot be reached: ", 0), 0u)
        << downloader.getClient().failureText();
  }
  {
    // Headers, then nothing, past the stall limit.
    Session s;
    JPIPClientOptions options;
    options.stallSeconds = 1;
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None), VX_OK);
    s.server.setFault(JPIPTestServer::Fault::Stall);
    EXPECT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, 200, 150, 1.0)), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_EQ(s.downloader->getClient().failureText().rfind("the server's reply broke off: ", 0), 0u)
        << s.downloader->getClient().failureText();
  }
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene missing";
  JPIPTestServer server;
  server.setRefusal(404, "Target nosuch.jp2 not found");
  ASSERT_TRUE(server.start(j2ktools::readFile(originalFile())));
  const std::string missing = server.server() + "/" + JPIPTestServer::request();
  std::string out;
  EXPECT_EQ(runCommand("'" + tool + "' 'jpip://" + missing + "' --info 2>&1", &out), 1);
  EXPECT_EQ(out,
            "vx-scene: cannot open " + missing +
                " over JPIP (status 0x80190194): the server answered 404: Target nosuch.jp2 not found\n");
  EXPECT_EQ(runCommand("'" + tool + "' 'jpip://" + unreachable + "/x.jp2' --info 2>&1", &out), 1);
  EXPECT_NE(out.find("over JPIP (status 0x80072EFD): the server cannot be reached: "), std::string::npos)
      << out;
  // The viewer learns the status from its About box, and vx-host tells it
  // as it tells an HTTP server's answer.
  const std::string host = std::string(bin != nullptr ? bin : ".") + "/tools/vx-host/vx-host";
  const std::string module = std::string(bin != nullptr ? bin : ".") + "/plugin/nppelview.so";
  if (!std::filesystem::exists(host) || !std::filesystem::exists(module)) GTEST_SKIP() << "vx-host missing";
  const struct {
    std::string address, said;
  } viewed[] = {
      {"jpip://" + missing, "status 0x80190194: the server answered 404 Not Found for jpip://" + missing +
                                ": it has no file at that address\n"},
      {"jpip://" + unreachable + "/x.jp2", "status 0x80072efd: cannot connect to the server\n"},
  };
  for (const auto& v : viewed) {
    EXPECT_EQ(
        runCommand("env -u DISPLAY '" + host + "' --module '" + module + "' --size 200x150 --capture '" +
                       scratchDir() + "/jpip-refused.png' 'src=" + v.address + "' 2>&1",
                   &out),
        1);
    EXPECT_NE(out.find("vx-host: the plug-in did not open " + v.address + ": " + v.said), std::string::npos)
        << out;
  }
}

// A cache cap below the image, over both stream types. Windows that fit one
// at a time: older windows' bins make room, the main header stays (every
// update decodes), and each window ends whole. A window larger than the
// cache: the client goes idle with the best that fits instead of asking for
// it again for ever.
TEST(JPIP, CacheCapBelowTheImage) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  const Bytes file = j2ktools::readFile(originalFile());
  TileSplit tiles;
  PrecinctSplit precincts;
  ASSERT_TRUE(splitIntoTiles(file, tiles));
  ASSERT_TRUE(splitIntoPrecincts(file, precincts));
  for (const auto type : {JPIPTestServer::StreamType::Jpt, JPIPTestServer::StreamType::Jpp}) {
    SCOPED_TRACE(type == JPIPTestServer::StreamType::Jpt ? "jpt" : "jpp");
    // The cache counts each bin's book-keeping too: below the image means
    // below its bytes and the book-keeping of all its bins.
    const uint64_t bins = 1 + (type == JPIPTestServer::StreamType::Jpt
                                   ? tiles.tiles.size()
                                   : precincts.tileHeaders.size() + precincts.precincts.size());
    const uint64_t fileBytes = file.size() + bins * JPIPDataBinCache::kBinOverheadBytes;
    {
      Session s;
      JPIPClientOptions options;
      options.cacheCapBytes = fileBytes * 2 / 3;
      options.replyBytes = 4000;
      ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type), VX_OK);
      for (const VXIScene& scene : {VXIScene(0, 0, 64, 150, 1.0), VXIScene(128, 0, 72, 150, 1.0),
                                    VXIScene(64, 0, 64, 150, 1.0), VXIScene(0, 0, 64, 150, 1.0)}) {
        ASSERT_EQ(updateUntilDone(*s.downloader, scene, nullptr, s.stage.get()), VX_OK);
        EXPECT_LE(s.downloader->getClient().bytesHeld(), options.cacheCapBytes);
        expectEqualsTool(*s.stage, 0, scene.getFirstCol(), 0, scene.getNumCols(), 150);
      }
    }
    {
      Session s;
      JPIPClientOptions options;
      options.cacheCapBytes = fileBytes * 2 / 5;
      options.replyBytes = 4000;
      ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type), VX_OK);
      const VXIScene whole(0, 0, kW, kH, 1.0);
      // The window ends with the best that fits, and is told as not whole.
      ASSERT_EQ(updateUntilDone(*s.downloader, whole, nullptr, s.stage.get()), VX_ERR_JPIP_NOT_CONNECTED);
      EXPECT_NE(s.downloader->getClient().windowProblem().find("do not fit in the client's cache"),
                std::string::npos);
      EXPECT_TRUE(s.downloader->isIdle());
      EXPECT_LE(s.downloader->getClient().bytesHeld(), options.cacheCapBytes);
      // At most the cap twice over (a new channel sends again what was
      // kept) and a reply or two.
      EXPECT_LE(s.server.totalBytesSent(), 2 * options.cacheCapBytes + 2 * options.replyBytes);
      // Idle means idle: an update asks nothing more.
      const size_t requests = s.server.requestCount();
      bool busy = true;
      ASSERT_EQ(s.downloader->update(whole, busy), VX_ERR_JPIP_NOT_CONNECTED);
      EXPECT_FALSE(busy);
      EXPECT_EQ(s.server.requestCount(), requests);
    }
  }
}

// The network thread fills the cache while two threads decode and post
// windows (run under ThreadSanitizer by scripts/tsan).
TEST(JPIPConcurrency, NetworkThreadDecodesAndWindowPosts) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Session s;
  JPIPClientOptions options;
  options.replyBytes = 2000;
  ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpp), VX_OK);
  VXIImageStage* second = nullptr;
  ASSERT_EQ(s.manager->createImageStage(0, &second), VX_OK);
  auto other = VXICountedRef<VXIImageStage>::adopting(second);
  // Each stage is read by one thread; the source is shared under a lock as
  // the tile cache shares it.
  std::mutex sourceLock;
  auto worker = [&](VXIImageStage* stage, int offset) {
    for (int i = 0; i < 8; ++i) {
      const VXIScene scene((offset + i * 9) % 100, 0, 64, 64, 1.0);
      bool busy = false;
      VXStatus st;
      {
        std::lock_guard<std::mutex> lock(sourceLock);
        st = s.downloader->update(scene, busy);
        if (st == VX_OK) {
          VXISceneBuffer buffer(*stage->getPixelProps(), 64, 64);
          st = stage->read(scene, buffer);
        }
      }
      EXPECT_EQ(st, VX_OK);
    }
  };
  std::thread a(worker, s.stage.get(), 0), b(worker, other.get(), 40);
  a.join();
  b.join();
}

// A paletted JP2 with a channel definition: 512 x 256 indices of 10 bits
// (those in the rightmost 64 columns past the palette, which take its last
// entry) through a palette of 256 entries of three 8-bit colours, the
// channels defined blue, green, red. Made with the box assembler around
// opj_compress's codestream in two tiles.
constexpr int kPalW = 512, kPalH = 256;

const std::string& palettedFile() {
  static const std::string path = [] {
    if (!j2ktools::available()) return std::string();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int, int x, int y) {
      return j2ktools::pattern(0, x, y, 8, false) + (x >= kPalW - 64 ? 700 : 0);
    };
    if (!j2ktools::writeRaw(d + "jpip-indices.raw", kPalW, kPalH, 1, 10, false, fn) ||
        !j2ktools::compress(d + "jpip-indices.raw", d + "jpip-indices.j2k",
                            "-F 512,256,1,10,u -n 4 -t 256,256 -PLT"))
      return std::string();
    namespace jb = jp2box;
    Bytes pclr = {1, 0, 3, 7, 7, 7};  // 256 entries, three columns of 8 bits
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t c = 0; c < 3; ++c) pclr.push_back(uint8_t((e * (37 + 52 * c) + 11 * c) & 0xFF));
    const Bytes cmap = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};  // component 0 through each column
    const Bytes file = jb::jp2File(
        {jb::concat({jb::imageHeader(kPalW, kPalH, 1, 9), jb::colourEnumerated(16), jb::box("pclr", pclr),
                     jb::box("cmap", cmap), jb::channelDefinition({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}})})},
        {j2ktools::readFile(d + "jpip-indices.j2k")});
    if (!j2ktools::writeFile(d + "jpip-paletted.jp2", file)) return std::string();
    return d + "jpip-paletted.jp2";
  }();
  return path;
}

// A JP2 whose header boxes the server sends in metadata-bin 0 (its
// codestream box a placeholder, as JPIP servers send it), over a JPT- and a
// JPP-stream: drawn in its colours, equal to opj_decompress of the file,
// as the file itself is; also with the bin in a hundred pieces, its last
// (with the "last" flag) first and its first last, in one reply or over
// replies of 200 bytes. A server that sends no metadata-bin 0 leaves the
// colours unknown: the index plane, as the codestream has it.
TEST(JPIP, JP2HeaderBoxesGiveTheColoursOfTheFile) {
  if (palettedFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Bytes codestream, bin0;
  ASSERT_TRUE(splitJP2(j2ktools::readFile(palettedFile()), codestream, bin0));
  struct Case {
    const char* name;
    JPIPTestServer::StreamType type;
    size_t pieces;
    uint32_t openReplyBytes;  // 0: as the client asks by default
  };
  constexpr auto kJpt = JPIPTestServer::StreamType::Jpt, kJpp = JPIPTestServer::StreamType::Jpp;
  const Case cases[] = {
      {"jpt", kJpt, 1, 0},
      {"jpp", kJpp, 1, 0},
      {"jpt, the bin's pieces last first", kJpt, 100, 0},
      {"jpp, the bin's pieces last first", kJpp, 100, 0},
      {"jpt, the bin's pieces last first, replies of 200 bytes", kJpt, 100, 200},
      {"jpp, the bin's pieces last first, replies of 200 bytes", kJpp, 100, 200},
  };
  ASSERT_GT(bin0.size(), 9 * 100u);  // pieces of 9 bytes and more
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto type = k.type;
    Session s;
    s.server.setMetadataBin0(bin0);
    s.server.setMetadataPieces(k.pieces);
    JPIPClientOptions options;
    if (k.openReplyBytes > 0) options.openReplyBytes = k.openReplyBytes;
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type, codestream), VX_OK);
    EXPECT_EQ(s.downloader->getColourOrigin(), J2KColourOrigin::kHeaderBoxes);
    const VXIPixel* props = s.stage->getPixelProps();
    ASSERT_EQ(props->getColorSpace(), VXI_CS_RGB);
    ASSERT_EQ(props->getNumBands(), 3);
    ASSERT_EQ(props->getDataType(), VXI_DT_UINT8);
    for (const int r : {1, 0}) {
      SCOPED_TRACE("r=" + std::to_string(r));
      const int w = kPalW >> r, h = kPalH >> r;
      const VXIScene scene(0, 0, w, h, std::ldexp(1.0, -r));
      ASSERT_EQ(updateUntilDone(*s.downloader, scene), VX_OK);
      VXISceneBuffer buffer(*props, w, h);
      ASSERT_EQ(s.stage->read(scene, buffer), VX_OK);
      std::vector<uint8_t> expected;
      ASSERT_TRUE(j2ktools::decompressRaw(palettedFile(), r, 0, 0, kPalW, kPalH, expected));
      EXPECT_TRUE(sameBytes(planarBytes(buffer, 8), expected));
    }
  }
  // No metadata-bin 0: the colours are unknown, and the components are
  // drawn as they are.
  Session s;
  s.server.setMetadataBin0({}, false);
  ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None, JPIPTestServer::StreamType::Jpt,
                        codestream),
            VX_OK);
  EXPECT_EQ(s.downloader->getColourOrigin(), J2KColourOrigin::kUnknown);
  EXPECT_EQ(s.stage->getPixelProps()->getColorSpace(), VXI_CS_GRAY);
  EXPECT_EQ(s.stage->getPixelProps()->getDataType(), VXI_DT_UINT16);
}

// Eight 64 x 64 tiles of a 256 x 128 colour picture, each in three
// tile-parts (one a resolution), with SOP and EPH, written by opj_compress.
constexpr int kPackedW = 256, kPackedH = 128, kPackedSide = 64, kPackedTiles = 8;

const std::string& packedSourceFile() {
  static const std::string path = [] {
    if (!j2ktools::available()) return std::string();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "jpip-packed.raw", kPackedW, kPackedH, 3, 8, false, fn) ||
        !j2ktools::compress(d + "jpip-packed.raw", d + "jpip-packed.j2k",
                            "-F 256,128,3,8,u -t 64,64 -n 3 -TP R -SOP -EPH"))
      return std::string();
    return d + "jpip-packed.j2k";
  }();
  return path;
}

// For each tile read alone at full resolution: 'y' equal to expected's
// tile, 'F' failed with 50905, 'x' read with status 0 and other pixels, '?'
// another status.
std::string readPackedTiles(VXIImageStage& stage, const Bytes& expected) {
  std::string out;
  for (int t = 0; t < kPackedTiles; ++t) {
    const int x0 = (t % 4) * kPackedSide, y0 = (t / 4) * kPackedSide;
    VXISceneBuffer buffer(*stage.getPixelProps(), kPackedSide, kPackedSide);
    const VXStatus st = stage.read(VXIScene(x0, y0, kPackedSide, kPackedSide, 1.0), buffer);
    Bytes tile;
    for (int c = 0; c < 3; ++c)
      for (int y = y0; y < y0 + kPackedSide; ++y) {
        const auto row = expected.begin() + long(size_t(c) * kPackedW * kPackedH + size_t(y) * kPackedW + x0);
        tile.insert(tile.end(), row, row + kPackedSide);
      }
    out += st == VX_ERR_J2K_FATAL ? 'F' : st != VX_OK ? '?' : planarBytes(buffer, 8) == tile ? 'y' : 'x';
  }
  return out;
}

// The same picture in one tile-part per tile, of three layers and 32 x 32
// precincts, with packet lengths, as a JPP-stream serves it.
const std::string& precinctSourceFile() {
  static const std::string path = [] {
    if (packedSourceFile().empty()) return std::string();
    const std::string d = scratchDir() + "/";
    if (!j2ktools::compress(d + "jpip-packed.raw", d + "jpip-precincts.j2k",
                            "-F 256,128,3,8,u -t 64,64 -n 3 -r 20,5,1 -PLT -c [32,32],[32,32],[32,32]"))
      return std::string();
    return d + "jpip-precincts.j2k";
  }();
  return path;
}

// Over a JPT- or a JPP-stream, a tile whose bins the rebuild finds damaged
// fails its own reads with 50905, as a file's does, and every other tile
// reads equal to opj_decompress of the undamaged file: the client keeps
// the server, whose bins hold what the codestream holds.
// - Tile 3's packed headers (PPT) without the EPH after its last packet
//   header (every length kept true), a CAP in its first tile-part's
//   header, where the decoder refuses one, two of its tile-parts
//   exchanged, or its count of tile-parts two too low or one too high, or
//   its packets ending before its last (every length true; headers
//   in-line or in PPT; each of its tile-parts ending at its SOD), which
//   its bin, sent whole, holds as the file does; over a JPP-stream, its
//   last packets, or all of them, left out of its precinct bins, which are
//   sent whole: tile 3 fails, and so does a view that needs it, while one
//   beside it reads.
// - Packed in PPM, whose lengths are given tile-part by tile-part in
//   codestream order: a window over tiles 0 and 4 brings tile 4's
//   tile-parts where tile 1's belong, so tile 4 fails in that rebuild;
//   once the window over the whole picture brings the tiles between, it
//   reads from the new rebuild.
TEST(JPIP, DamagedTileFailsOnlyItsReads) {
  if (packedSourceFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  const Bytes plain = j2ktools::readFile(packedSourceFile());
  Bytes expected;
  ASSERT_TRUE(j2ktools::decompressRaw(packedSourceFile(), 0, 0, 0, kPackedW, kPackedH, expected));
  auto be16At = [](const Bytes& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; };
  auto be32At = [&](const Bytes& b, size_t at) { return be16At(b, at) << 16 | be16At(b, at + 2); };
  auto putBe = [](Bytes& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
  };
  std::vector<std::pair<std::string, Bytes>> cases;
  {
    j2kpackets::Packing how;
    how.inMainHeader = false;
    j2kpackets::Packed p;
    ASSERT_TRUE(j2kpackets::pack(plain, how, p));
    const j2kpackets::PackedSegment* last = nullptr;
    for (const auto& seg : p.segments)
      if (seg.tile == 3 && seg.part == 2) last = &seg;
    ASSERT_NE(last, nullptr);
    Bytes file = p.codestream;
    const size_t end = size_t(last->at + last->bytes), sot = size_t(p.partAt[3 * 3 + 2]);
    ASSERT_EQ(be16At(file, end - 2), 0xFF92u);
    file.erase(file.begin() + long(end - 2), file.begin() + long(end));
    putBe(file, size_t(last->at) + 2, be16At(file, size_t(last->at) + 2) - 2, 2);
    putBe(file, sot + 6, be32At(file, sot + 6) - 2, 4);
    cases.emplace_back("PPT, tile 3's EPH left out", file);
  }
  {
    // The main header's segments, then the tile-parts by their lengths, up
    // to tile 3's first.
    Bytes file = plain;
    size_t sot = 2;
    while (be16At(file, sot) != 0xFF90) sot += 2 + be16At(file, sot + 2);
    while (be16At(file, sot + 4) != 3 || file[sot + 10] != 0) sot += be32At(file, sot + 6);
    const Bytes cap = {0xFF, 0x50, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
    file.insert(file.begin() + long(sot + 12), cap.begin(), cap.end());
    putBe(file, sot + 6, be32At(file, sot + 6) + cap.size(), 4);
    cases.emplace_back("a CAP in tile 3's first tile-part header", file);
  }
  {
    // The codestream's own lies in tile 3's tile-parts, which the server
    // sends as they stand: its second and third exchanged, or its count of
    // tile-parts two too low (1 of 3).
    struct Part {
      size_t at, bytes;
    };
    std::vector<Part> tile3;
    size_t sot = 2;
    while (be16At(plain, sot) != 0xFF90) sot += 2 + be16At(plain, sot + 2);
    for (; sot + 12 <= plain.size() && be16At(plain, sot) == 0xFF90; sot += be32At(plain, sot + 6))
      if (be16At(plain, sot + 4) == 3) tile3.push_back({sot, be32At(plain, sot + 6)});
    ASSERT_EQ(tile3.size(), 3u);
    ASSERT_EQ(tile3[1].at + tile3[1].bytes, tile3[2].at);
    Bytes exchanged = plain;
    std::copy(plain.begin() + long(tile3[2].at), plain.begin() + long(tile3[2].at + tile3[2].bytes),
              exchanged.begin() + long(tile3[1].at));
    std::copy(plain.begin() + long(tile3[1].at), plain.begin() + long(tile3[1].at + tile3[1].bytes),
              exchanged.begin() + long(tile3[1].at + tile3[2].bytes));
    cases.emplace_back("tile 3's second and third tile-parts exchanged", exchanged);
    Bytes countLow = plain, countHigh = plain;
    for (const Part& part : tile3) countLow[part.at + 11] = 1, countHigh[part.at + 11] = 4;
    cases.emplace_back("tile 3's count of tile-parts two too low", countLow);
    cases.emplace_back("tile 3's count of tile-parts one too high", countHigh);
    Bytes none = plain;
    for (auto part = tile3.rbegin(); part != tile3.rend(); ++part)
      none.erase(none.begin() + long(part->at), none.begin() + long(part->at + part->bytes));
    cases.emplace_back("every tile-part of tile 3 left out, its bin sent empty", none);
  }
  for (const bool packPpt : {false, true})
    for (const uint32_t leftOut : {1u, UINT32_MAX}) {
      if (packPpt && leftOut == UINT32_MAX) continue;
      j2kpackets::Packing how;
      how.inMainHeader = false;
      if (!packPpt) how.packPart = [](uint32_t, uint32_t) { return false; };
      how.leaveOut = [leftOut](uint32_t tile) { return tile == 3 ? leftOut : 0u; };
      j2kpackets::Packed p;
      ASSERT_TRUE(j2kpackets::pack(plain, how, p));
      cases.emplace_back(
          std::string(packPpt ? "PPT, " : "") +
              (leftOut == 1 ? "tile 3's last packet left out"
                            : "every packet of tile 3 left out, its tile-parts ending at their SOD"),
          p.codestream);
    }
  struct Served {
    std::string name;
    Bytes file;
    JPIPTestServer::StreamType type = JPIPTestServer::StreamType::Jpt;
    uint32_t leftOut = 0;  // of tile 3's packets, from its precinct bins
    const Bytes* expected = nullptr;
  };
  std::vector<Served> served;
  for (auto& [name, file] : cases)
    served.push_back({name, std::move(file), JPIPTestServer::StreamType::Jpt, 0, &expected});
  Bytes precinctExpected;
  ASSERT_TRUE(j2ktools::decompressRaw(precinctSourceFile(), 0, 0, 0, kPackedW, kPackedH, precinctExpected));
  // Of tile 3's 54 packets (3 layers of 3 components' 1, 1 and 4
  // precincts), its last 5, in its last layer, or all.
  for (const uint32_t leftOut : {5u, 54u})
    served.push_back(
        {"JPP, tile 3's last " + std::to_string(leftOut) + " packets left out of its precinct bins",
         j2ktools::readFile(precinctSourceFile()), JPIPTestServer::StreamType::Jpp, leftOut,
         &precinctExpected});
  const VXIScene whole(0, 0, kPackedW, kPackedH, 1.0);
  for (const Served& one : served) {
    SCOPED_TRACE(one.name);
    const Bytes& undamaged = *one.expected;
    Session s;
    s.server.setPacketsLeftOut(3, one.leftOut);
    ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None, one.type, one.file), VX_OK);
    ASSERT_EQ(updateUntilDone(*s.downloader, whole), VX_OK);
    EXPECT_TRUE(s.downloader->isAlive());
    EXPECT_EQ(readPackedTiles(*s.stage, undamaged), "yyyFyyyy");
    VXISceneBuffer all(*s.stage->getPixelProps(), kPackedW, kPackedH);
    EXPECT_EQ(s.stage->read(whole, all), VX_ERR_J2K_FATAL);
    // Tiles 0 to 2 together, and the whole picture at half size, which
    // needs tile 3 too.
    VXISceneBuffer three(*s.stage->getPixelProps(), 3 * kPackedSide, kPackedSide);
    EXPECT_EQ(s.stage->read(VXIScene(0, 0, 3 * kPackedSide, kPackedSide, 1.0), three), VX_OK);
    Bytes wanted;
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kPackedSide; ++y) {
        const auto row = undamaged.begin() + long(size_t(c) * kPackedW * kPackedH + size_t(y) * kPackedW);
        wanted.insert(wanted.end(), row, row + 3 * kPackedSide);
      }
    EXPECT_TRUE(sameBytes(planarBytes(three, 8), wanted));
    VXISceneBuffer half(*s.stage->getPixelProps(), kPackedW / 2, kPackedH / 2);
    EXPECT_EQ(s.stage->read(VXIScene(0, 0, kPackedW / 2, kPackedH / 2, 0.5), half), VX_ERR_J2K_FATAL);
  }
  {
    SCOPED_TRACE("PPM, tiles 0 and 4 first");
    j2kpackets::Packed p;
    ASSERT_TRUE(j2kpackets::pack(plain, j2kpackets::Packing(), p));
    Session s;
    ASSERT_EQ(openSession(s, JPIPClientOptions(), JPIPTestServer::Fault::None,
                          JPIPTestServer::StreamType::Jpt, p.codestream),
              VX_OK);
    ASSERT_EQ(updateUntilDone(*s.downloader, VXIScene(0, 0, kPackedSide, kPackedH, 1.0)), VX_OK);
    const std::string first = readPackedTiles(*s.stage, expected);
    EXPECT_EQ(first[0], 'y') << first;
    EXPECT_EQ(first[4], 'F') << first;
    ASSERT_EQ(updateUntilDone(*s.downloader, whole), VX_OK);
    EXPECT_EQ(readPackedTiles(*s.stage, expected), "yyyyyyyy");
  }
}

// A JP2 whose JP2 header box is 16 MiB - 4 KiB, as large as metadata-bin 0
// lets it be (its colour given twice, the second time as an ICC profile
// that fills the box), which the server sends ahead of the main header,
// over a link that takes 50 ms a reply and 2 MB/s (the test's clock,
// stepped by the server for each reply): the open fetches it in a few
// replies, well within the header wait, reads its colours from the boxes,
// and the picture is byte-equal to opj_decompress of the file, over a JPT-
// and a JPP-stream.
TEST(JPIP, LargestJP2HeaderOpensWithinTheHeaderWait) {
  if (originalFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  namespace jb = jp2box;
  constexpr uint64_t kHeaderBox = (uint64_t{16} << 20) - 4096;
  const Bytes ihdr = jb::imageHeader(kW, kH, 3, 7), colour = jb::colourEnumerated(16);
  Bytes icc = {2, 0, 0};  // a restricted ICC profile
  icc.resize(size_t(kHeaderBox - 8 - ihdr.size() - colour.size() - 8));
  for (size_t i = 3; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
  const Bytes file =
      jb::jp2File({jb::concat({ihdr, colour, jb::box("colr", icc)})}, {j2ktools::readFile(originalFile())});
  const std::string path = scratchDir() + "/jpip-large-header.jp2";
  ASSERT_TRUE(j2ktools::writeFile(path, file));
  Bytes codestream, bin0;
  ASSERT_TRUE(splitJP2(file, codestream, bin0));
  ASSERT_EQ(uint64_t(file[32]) << 24 | file[33] << 16 | file[34] << 8 | file[35], kHeaderBox);  // jp2h
  ASSERT_LE(bin0.size(), JPIPDataBinCache::kMaxMetadataBytes);
  std::vector<uint8_t> expected;
  ASSERT_TRUE(j2ktools::decompressRaw(path, 1, 0, 0, kW, kH, expected));
  for (const auto type : {JPIPTestServer::StreamType::Jpt, JPIPTestServer::StreamType::Jpp}) {
    SCOPED_TRACE(type == JPIPTestServer::StreamType::Jpt ? "jpt" : "jpp");
    TestClock clock;
    Session s;
    s.server.setMetadataBin0(bin0);
    s.server.setReplyHook(
        [&clock](uint64_t bytes) { clock.advance(std::chrono::milliseconds(50 + bytes / 2000)); });
    JPIPClientOptions options;
    options.clock = clock.function();
    ASSERT_EQ(openSession(s, options, JPIPTestServer::Fault::None, type, codestream), VX_OK)
        << s.server.requestCount() << " replies, " << clock.elapsed().count() << " ms";
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(options.headerWaitMs));
    EXPECT_LE(s.server.requestCount(), bin0.size() / options.openReplyBytes + 2);
    EXPECT_EQ(s.downloader->getColourOrigin(), J2KColourOrigin::kHeaderBoxes);
    const VXIScene half(0, 0, kW / 2, kH / 2, 0.5);
    ASSERT_EQ(updateUntilDone(*s.downloader, half), VX_OK);
    VXISceneBuffer buffer(*s.stage->getPixelProps(), kW / 2, kH / 2);
    ASSERT_EQ(s.stage->read(half, buffer), VX_OK);
    EXPECT_TRUE(sameBytes(planarBytes(buffer, 8), expected));
  }
}

// Each snapshot is read as it stands: nothing made of the one before
// outlives it. Two tiles of 2048 x 2048: tile 0 in code-blocks of 4 x 4
// and 255 layers, its first packet holding a byte of data (the test
// support's packet coder), which is what the main header's coding style
// says; tile 1 opj_compress's encode of a picture, with its own coding
// style and quantisation in its tile-part header. What tile 0's headers
// declare is past the work rule for the few bytes of a snapshot that holds
// it alone, so the open completes that snapshot; the next brings tile 1,
// and the next read of it is byte-equal to opj_decompress of the whole
// codestream.
TEST(JPIP, NewSnapshotDropsWhatWasMadeOfTheLastOne) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  constexpr int kSide = 2048;
  j2khostile::DataTiles heavy;
  heavy.width = 2 * kSide, heavy.height = kSide, heavy.tileWidth = kSide, heavy.tileHeight = kSide;
  heavy.levels = 0, heavy.blockExponent = 2, heavy.layers = 255;
  TileSplit heavySplit, pictureSplit;
  ASSERT_TRUE(splitIntoTiles(heavy.codestream(true), heavySplit));
  const std::string d = scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "jpip-tile1.raw", kSide, kSide, 1, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(d + "jpip-tile1.raw", d + "jpip-tile1.j2k", "-F 2048,2048,1,8,u -n 1"));
  ASSERT_TRUE(splitIntoTiles(j2ktools::readFile(d + "jpip-tile1.j2k"), pictureSplit));
  // The picture's COD and QCD go into its tile-part's header, as tile 1.
  Bytes styles;
  const Bytes& h = pictureSplit.mainHeader;
  for (size_t at = 2; at + 4 <= h.size(); at += 2 + (size_t(h[at + 2]) << 8 | h[at + 3]))
    if (h[at] == 0xFF && (h[at + 1] == 0x52 || h[at + 1] == 0x5C))
      styles.insert(styles.end(), h.begin() + long(at),
                    h.begin() + long(at + 2 + (size_t(h[at + 2]) << 8 | h[at + 3])));
  ASSERT_EQ(pictureSplit.tiles.size(), 1u);
  Bytes tile1 = pictureSplit.tiles[0];
  tile1.insert(tile1.begin() + 12, styles.begin(), styles.end());
  tile1[5] = 1;  // Isot
  const uint32_t psot = uint32_t(tile1.size());
  for (int i = 0; i < 4; ++i) tile1[6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
  const Bytes codestream =
      concatBytes({heavySplit.mainHeader, heavySplit.tiles[0], tile1, Bytes{0xFF, 0xD9}});
  const std::string path = d + "jpip-heavy-tiles.j2k";
  ASSERT_TRUE(j2ktools::writeFile(path, codestream));
  std::vector<uint8_t> expected;
  ASSERT_TRUE(j2ktools::decompressRaw(path, 0, kSide, 0, kSide + 16, 16, expected));
  ASSERT_NE(expected, std::vector<uint8_t>(expected.size(), 128)) << "tile 1's picture shows there";
  TileSplit split;
  ASSERT_TRUE(splitIntoTiles(codestream, split));
  ASSERT_EQ(split.tiles.size(), 2u);

  Jpeg2000ReaderJPIPSource source;
  ASSERT_EQ(source.openWithoutNetwork(), VX_OK);
  JPIPClient& client = source.getClient();
  client.startReply(false, 1);
  const Bytes first = concatBytes({jpipMessage(3, JPIPClass::kMainHeader, 0, 0, true, 0, split.mainHeader),
                                   jpipMessage(3, JPIPClass::kTile, 0, 0, true, 0, split.tiles[0])});
  ASSERT_TRUE(client.absorbReply(first.data(), first.size()));
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  ASSERT_GT(source.getHeldCodestreamBytes(0), 0u) << "the open completed the first snapshot";
  const VXIScene area(2048, 0, 16, 16, 1.0);
  VXISceneBuffer before(*reader->getPixelProps(), 16, 16);
  ASSERT_EQ(reader->read(area, before), VX_OK);
  EXPECT_EQ(planarBytes(before, 8), std::vector<uint8_t>(expected.size(), 128));  // tile 1 not there yet

  const Bytes second = jpipMessage(3, JPIPClass::kTile, 0, 1, true, 0, split.tiles[1]);
  ASSERT_TRUE(client.absorbReply(second.data(), second.size()));
  VXISceneBuffer after(*reader->getPixelProps(), 16, 16);
  ASSERT_EQ(reader->read(area, after), VX_OK);
  EXPECT_TRUE(sameBytes(planarBytes(after, 8), expected));
}

// vx-scene reads a jpip address through our client: the scene it writes
// equals opj_decompress of the original at that level.
TEST(JPIP, SceneToolReadsJpipAddresses) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (originalFile().empty() || !std::filesystem::exists(tool))
    GTEST_SKIP() << "vx-scene or opj_compress missing";
  useLoopbackOnly();
  JPIPTestServer server;
  ASSERT_TRUE(server.start(j2ktools::readFile(originalFile()), JPIPTestServer::StreamType::Jpp));
  const std::string address = "jpip://" + server.server() + "/" + JPIPTestServer::request();
  std::string out;
  ASSERT_EQ(runCommand(tool + " '" + address + "' --info", &out), 0) << out;
  EXPECT_NE(out.find("file: " + server.server() + "/" + JPIPTestServer::request()), std::string::npos) << out;
  EXPECT_NE(out.find("levels: 3"), std::string::npos) << out;

  const std::string ppm = scratchDir() + "/jpip-scene.ppm";
  ASSERT_EQ(runCommand(tool + " '" + address + "' --mag 0.25 -o '" + ppm + "'", &out), 0) << out;
  std::vector<uint8_t> expected;
  ASSERT_TRUE(j2ktools::decompressRaw(originalFile(), 2, 0, 0, kW, kH, expected));
  const std::vector<uint8_t> written = j2ktools::readFile(ppm);
  const std::string head = "P6\n50 38\n255\n";
  ASSERT_EQ(written.size(), head.size() + expected.size());
  ASSERT_EQ(std::string(written.begin(), written.begin() + long(head.size())), head);
  // The tool writes interleaved samples, opj_decompress planar ones.
  const size_t plane = expected.size() / 3;
  std::vector<uint8_t> planar(expected.size());
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c) planar[c * plane + i] = written[head.size() + i * 3 + c];
  EXPECT_EQ(planar, expected);

  // An address without a request is refused.
  EXPECT_NE(runCommand(tool + " 'jpip://" + server.server() + "' --info", &out), 0);
}

// A server that calls every window done without the precinct bins of the
// lowest resolution: vx-scene fails with the server's name and what it
// left out, writing nothing; vx-host's capture says the view is not whole
// with the status its About box shows, and exits 1. Before, both exited 0
// with a picture of the detail bands over mid-gray. A server that fails
// the scene's first two replies (500) and then answers: vx-scene waits
// through the client's waits (1 and 2 s) and writes what it writes from a
// server that never failed.
TEST(JPIP, ToolsTellDataTheServerLeftOutAndWriteNothing) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string dir = std::string(bin != nullptr ? bin : ".");
  const std::string tool = dir + "/tools/vx-scene/vx-scene", host = dir + "/tools/vx-host/vx-host",
                    module = dir + "/plugin/nppelview.so";
  if (originalFile().empty() || !std::filesystem::exists(tool) || !std::filesystem::exists(host))
    GTEST_SKIP() << "vx-scene, vx-host or opj_compress missing";
  useLoopbackOnly();
  JPIPTestServer server;
  server.setResolutionsLeftOut(1);
  ASSERT_TRUE(server.start(j2ktools::readFile(originalFile()), JPIPTestServer::StreamType::Jpp));
  const std::string name = server.server() + "/" + JPIPTestServer::request();
  const std::string ppm = scratchDir() + "/jpip-left-out.ppm";
  std::filesystem::remove(ppm);
  std::string out;
  EXPECT_EQ(runCommand("'" + tool + "' 'jpip://" + name + "' --mag 1 -o '" + ppm + "' 2>&1", &out), 1);
  EXPECT_FALSE(std::filesystem::exists(ppm));
  EXPECT_EQ(out, "vx-scene: " + name + " did not send the data of the scene; " + ppm +
                     " is not written: status 50971: " + statusText(VX_ERR_JPIP_NOT_CONNECTED) +
                     "; the server ended the window without precinct bins it was asked for twice: none came "
                     "of some of the region's precincts at 1/8\n");
  const std::string png = scratchDir() + "/jpip-left-out.png";
  out.clear();
  EXPECT_EQ(runCommand("env -u DISPLAY '" + host + "' --module '" + module + "' --size 200x150 --capture '" +
                           png + "' 'src=jpip://" + name + "' 2>&1",
                       &out),
            1);
  EXPECT_EQ(out, "vx-host: the view of jpip://" + name +
                     " is not whole, its data did not come: status 0xc71b (50971): " +
                     statusText(VX_ERR_JPIP_NOT_CONNECTED) + "\n");

  std::vector<Bytes> written;
  for (const bool failing : {false, true}) {
    JPIPTestServer answering;
    if (failing) answering.failWindows(JPIPTestServer::WindowFault::Status, 2, 500);
    ASSERT_TRUE(answering.start(j2ktools::readFile(originalFile()), JPIPTestServer::StreamType::Jpp));
    const std::string scene = scratchDir() + "/jpip-answered.ppm";
    ASSERT_EQ(runCommand("'" + tool + "' 'jpip://" + answering.server() + "/" + JPIPTestServer::request() +
                             "' --mag 0.5 -o '" + scene + "' 2>&1",
                         &out),
              0)
        << out;
    written.push_back(j2ktools::readFile(scene));
    EXPECT_EQ(answering.failedWindowReplies(), failing ? 2u : 0u);
  }
  EXPECT_EQ(written[0], written[1]);
}

// vx-scene says where the colours of a JPIP image come from, and writes the
// paletted JP2 in its colours, equal to opj_decompress of the file.
TEST(JPIP, SceneToolSaysWhereTheColoursComeFrom) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (palettedFile().empty() || !std::filesystem::exists(tool))
    GTEST_SKIP() << "vx-scene or opj_compress missing";
  useLoopbackOnly();
  Bytes codestream, bin0;
  ASSERT_TRUE(splitJP2(j2ktools::readFile(palettedFile()), codestream, bin0));
  struct Case {
    const char* name;
    bool send;
    const Bytes& bin;
    const char* says;
    const char* pixel;
  };
  const Bytes none;
  const Case cases[] = {
      {"header boxes", true, bin0, "colour description: the JP2 header boxes",
       "pixel: RGB, 3 band(s), uint8"},
      {"empty bin", true, none, "colour description: none (a codestream)", "pixel: gray, 1 band(s), uint16"},
      {"no bin", false, none, "colour description: unknown (the JPIP server sent no JP2 header boxes)",
       "pixel: gray, 1 band(s), uint16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JPIPTestServer server;
    server.setMetadataBin0(c.bin, c.send);
    ASSERT_TRUE(server.start(codestream, JPIPTestServer::StreamType::Jpp));
    const std::string address = "jpip://" + server.server() + "/" + JPIPTestServer::request();
    std::string out;
    ASSERT_EQ(runCommand(tool + " '" + address + "' --info", &out), 0) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find(c.pixel), std::string::npos) << out;
    if (c.send && !c.bin.empty()) {
      const std::string ppm = scratchDir() + "/jpip-paletted.ppm";
      ASSERT_EQ(runCommand(tool + " '" + address + "' --mag 0.5 -o '" + ppm + "'", &out), 0) << out;
      std::vector<uint8_t> expected;
      ASSERT_TRUE(j2ktools::decompressRaw(palettedFile(), 1, 0, 0, kPalW, kPalH, expected));
      const std::vector<uint8_t> written = j2ktools::readFile(ppm);
      const std::string head = "P6\n256 128\n255\n";
      ASSERT_EQ(written.size(), head.size() + expected.size());
      const size_t plane = expected.size() / 3;
      std::vector<uint8_t> planar(expected.size());
      for (size_t i = 0; i < plane; ++i)
        for (size_t k = 0; k < 3; ++k) planar[k * plane + i] = written[head.size() + i * 3 + k];
      EXPECT_TRUE(sameBytes(planar, expected));
    }
  }
}

}  // namespace
