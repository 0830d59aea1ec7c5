// Our JPIP client against servers that misbehave on purpose, each a small
// loopback server written for the case: every case ends in a status within
// the client's time-outs (made short here), with the cache within its cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/jpeg2000/JPIPWindowNeeds.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/net/JPIPDownloader.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

constexpr int kW = 128, kH = 96;
constexpr int kMainHeaderClass = 6, kTileClass = 4, kMetadataClass = 8;
constexpr int kEORWindowDone = 2, kEORByteLimit = 4;
// What the process may hold above the cache cap while a hostile server
// talks to it: the reply in flight, the transport and the test's own server.
constexpr uint64_t kHeapSlackBytes = uint64_t{64} << 20;

const Bytes& original() {
  static const Bytes bytes = [] {
    if (!j2ktools::available()) return Bytes();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "hostile.raw", kW, kH, 3, 8, false, fn) ||
        !j2ktools::compress(d + "hostile.raw", d + "hostile.j2k",
                            "-F 128,96,3,8,u -n 3 -t 64,64 -r 20,4 -PLT"))
      return Bytes();
    return j2ktools::readFile(d + "hostile.j2k");
  }();
  return bytes;
}

const Bytes& mainHeader() {
  static const Bytes header = [] {
    TileSplit split;
    return splitIntoTiles(original(), split) ? split.mainHeader : Bytes();
  }();
  return header;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Bytes [offset, offset + n) of a tile bin that may grow without end: one
// tile-part whose Psot of 0 runs it to the end of the bin, then filler.
Bytes endlessTileBin(uint32_t tile, uint64_t offset, size_t n, uint8_t filler) {
  Bytes start = {0xFF, 0x90, 0x00, 0x0A, uint8_t(tile >> 8), uint8_t(tile), 0, 0, 0, 0, 0, 1, 0xFF, 0x93};
  Bytes out(n, filler);
  for (uint64_t i = offset; i < start.size() && i < offset + n; ++i) out[size_t(i - offset)] = start[i];
  return out;
}

// A JPIP server made of one reply function: it answers the request with the
// given number (0 first), and the channel and the stream type go on top.
class HostileServer {
 public:
  using ReplyFn = std::function<HttpReply(size_t index, const HttpRequest& request)>;
  // A reply still on the way ends before the members its handler uses.
  ~HostileServer() { m_http.stop(); }
  bool start(ReplyFn fn) {
    useLoopbackOnly();
    m_fn = std::move(fn);
    m_http.handle("/jpip", [this](const HttpRequest& r) {
      if (!r.param("cclose").empty()) return HttpReply::ok("");
      HttpReply reply = m_fn(m_count++, r);
      if (!r.param("cnew").empty())
        reply.headers.push_back(
            {"JPIP-cnew", "cid=H" + std::to_string(m_count) + ",path=jpip,transport=http"});
      reply.headers.push_back({"Content-Type", "image/jpt-stream"});
      return reply;
    });
    return m_http.start();
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(m_http.port()); }
  size_t replies() const { return m_count.load(); }

 private:
  LoopbackHttpServer m_http;
  ReplyFn m_fn;
  std::atomic<size_t> m_count{0};
};

// The whole main header and the end of the window.
HttpReply headerReply() {
  HttpReply r;
  r.body = text(
      concatBytes({jpipMessage(3, kMainHeaderClass, 0, 0, true, 0, mainHeader()), jpipEOR(kEORWindowDone)}));
  return r;
}

struct Client {
  std::unique_ptr<JPIPDownloader> downloader;
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
};

// Connect, open and make the first stage: the status of the first failing step.
VXStatus open(Client& c, const std::string& server, const JPIPClientOptions& options,
              const char* request = "jpip?target=image.j2k") {
  c.downloader = std::make_unique<JPIPDownloader>(options);
  if (VXStatus st = c.downloader->connect(server.c_str(), nullptr, request, "http", nullptr); st != VX_OK)
    return st;
  c.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  if (VXStatus st = c.manager->open(c.downloader.get(), false); st != VX_OK) return st;
  VXIImageStage* stage = nullptr;
  const VXStatus st = c.manager->createImageStage(0, &stage);
  c.stage = VXICountedRef<VXIImageStage>::adopting(stage);
  return st;
}

// Updates (decoding each time when a stage is given) until the client is
// idle or a status ends it; 1 when neither happens within many updates.
VXStatus updateUntilIdle(JPIPDownloader& d, const VXIScene& scene, VXIImageStage* decodeEach = nullptr) {
  for (int i = 0; i < 200; ++i) {
    bool busy = false;
    if (VXStatus st = d.update(scene, busy); st != VX_OK) return st;
    if (decodeEach != nullptr) {
      VXISceneBuffer buffer(*decodeEach->getPixelProps(), scene.getNumCols(), scene.getNumRows());
      if (VXStatus st = decodeEach->read(scene, buffer); st != VX_OK) return st;
    }
    if (!busy) return VX_OK;
  }
  return VX_ERR_FAILURE;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The most the process held while the case ran stays within the cap plus a
// constant (measured where the allocator can be watched).
void expectHeapWithin(const PeakHeap& heap, uint64_t capBytes) {
  if (PeakHeap::available()) {
    EXPECT_LT(heap.peakBytes(), capBytes + kHeapSlackBytes);
  }
}

JPIPClientOptions shortTimeOuts() {
  JPIPClientOptions o;
  o.stallSeconds = 1;
  o.replySeconds = 2;
  o.headerWaitMs = 1500;
  o.cacheCapBytes = 1 << 20;
  return o;
}

// One message header claiming 2^40 bytes, then zeros for as long as the
// client reads: refused from its header, before the claim is buffered.
TEST(JPIPHostile, MessageClaimingTwoToTheFortyBytes) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  auto claim = [](int binClass) {
    HttpReply r;
    r.fault = HttpFault::EndlessDeclared;
    r.dripMs = 0;
    r.body = text(concatBytes(
        {vbas(0, 4, 3 << 5), vbas(uint64_t(binClass)), vbas(0), vbas(0), vbas(uint64_t{1} << 40)}));
    r.more = [](std::string& piece) {
      piece.assign(64 * 1024, '\0');
      return true;
    };
    return r;
  };
  for (const int binClass : {kMainHeaderClass, kTileClass}) {
    SCOPED_TRACE(binClass);
    HostileServer server;
    ASSERT_TRUE(server.start([&](size_t index, const HttpRequest&) {
      // The tile claim comes after a whole main header.
      return binClass == kTileClass && index == 0 ? headerReply() : claim(binClass);
    }));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.headerWaitMs = 60000;  // the claim, not the header wait, must end it
    options.replySeconds = 60;
    const auto start = std::chrono::steady_clock::now();
    PeakHeap heap;
    const VXStatus opened = open(c, server.server(), options);
    if (binClass == kMainHeaderClass) {
      // At the open: the server is given up.
      EXPECT_EQ(opened, VX_ERR_JPIP_NOT_CONNECTED);
      EXPECT_FALSE(c.downloader->isAlive());
    } else {
      // A window's reply: refused, told as what it is, and asked again
      // after the client's wait.
      ASSERT_EQ(opened, VX_OK);
      EXPECT_EQ(updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0)), VX_ERR_JPIP_NOT_CONNECTED);
      EXPECT_GT(c.downloader->getClient().failures(), 0u);
      EXPECT_EQ(c.downloader->getClient().windowProblem(),
                "the server sent bytes no data-bin of the target can hold");
    }
    // Ended at the claim, long before the reply limit, holding nothing of it.
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_LE(c.downloader->getClient().bytesHeld(), options.cacheCapBytes);
    expectHeapWithin(heap, options.cacheCapBytes);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// A main header that never completes while meta-data bytes keep coming,
// and a reply that drips a byte every 0.9 s: the open fails once the header
// wait (counted from the open) or the reply time is over.
TEST(JPIPHostile, HeaderThatNeverCompletesAndOneByteEveryPointNineSeconds) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    bool drip;
    int replySeconds;
  };
  for (const Case& k : {Case{"metadata keeps coming", false, 60}, Case{"one byte every 0.9 s", true, 2}}) {
    SCOPED_TRACE(k.name);
    HostileServer server;
    ASSERT_TRUE(server.start([&](size_t, const HttpRequest&) {
      HttpReply r;
      if (k.drip) {
        r = headerReply();
        r.fault = HttpFault::SlowDrip;
        r.dripMs = 900;
        return r;
      }
      const Bytes part(mainHeader().begin(), mainHeader().begin() + 10);
      r.body = text(jpipMessage(3, kMainHeaderClass, 0, 0, false, 0, part));
      r.fault = HttpFault::EndlessDeclared;
      r.dripMs = 300;
      auto offset = std::make_shared<uint64_t>(0);
      r.more = [offset](std::string& piece) {
        piece = text(jpipMessage(3, kMetadataClass, 0, 0, false, (*offset)++, {0x20}));
        return true;
      };
      return r;
    }));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.replySeconds = k.replySeconds;
    const auto start = std::chrono::steady_clock::now();
    PeakHeap heap;
    EXPECT_EQ(open(c, server.server(), options), VX_ERR_JPIP_NOT_CONNECTED);
    // The header wait (1.5 s) or the reply limit ends it, not the 60 s of
    // a reply that keeps bringing bytes.
    EXPECT_LT(secondsSince(start), 20.0);
    expectHeapWithin(heap, options.cacheCapBytes);
  }
  {
    // The drip after a whole header: an update says the reply failed.
    HostileServer server;
    ASSERT_TRUE(server.start([](size_t index, const HttpRequest&) {
      HttpReply r = headerReply();
      if (index > 0) {
        r.fault = HttpFault::SlowDrip;
        r.dripMs = 900;
      }
      return r;
    }));
    Client c;
    ASSERT_EQ(open(c, server.server(), shortTimeOuts()), VX_OK);
    EXPECT_EQ(updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0)), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_EQ(c.downloader->getClient().windowProblem().rfind("the server's reply broke off: ", 0), 0u);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// One-byte pieces that never join the data their bin holds, without end:
// in one tile bin far past its start (also back to front), in the main
// header and meta-data bins before their starts, and one in each of ever
// more meta-data bins.
// Each piece costs the client far more than its byte, and all of it counts
// against the cap: the client ends the session or goes idle long before the
// reply limit, holding no more than the cap.
TEST(JPIPHostile, OneBytePiecesThatNeverJoinTheirBins) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    bool headerFirst;  // a whole main header before the pieces
    int binClass;
    uint64_t firstOffset;
    int64_t step;  // from one piece's offset to the next
    bool binPerPiece;
  };
  const Case cases[] = {
      {"tile 0 at 2^21 + 2k", true, kTileClass, uint64_t{1} << 21, 2, false},
      {"tile 0 at 2^22 - k", true, kTileClass, uint64_t{1} << 22, -1, false},
      {"main header at 1 + 2k", false, kMainHeaderClass, 1, 2, false},
      {"meta-data bin 0 at 1 + 2k", true, kMetadataClass, 1, 2, false},
      {"meta-data bin k at 1", true, kMetadataClass, 1, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostileServer server;
    ASSERT_TRUE(server.start([&](size_t index, const HttpRequest&) {
      if (k.headerFirst && index == 0) return headerReply();
      HttpReply r;
      r.fault = HttpFault::EndlessDeclared;
      r.dripMs = 0;
      r.body = text(jpipMessage(3, k.binClass, 0, 0, false, k.firstOffset, {0x20}));
      auto n = std::make_shared<uint64_t>(0);
      r.more = [n, k](std::string& piece) {
        // Many pieces in each write, as a fast server sends them.
        piece.clear();
        for (int i = 0; i < 256; ++i) {
          const uint64_t at = ++*n;
          piece += k.binPerPiece ? text(jpipMessage(3, k.binClass, 0, at, false, k.firstOffset, {0x20}))
                                 : text(jpipMessage(3, k.binClass, 0, 0, false,
                                                    k.firstOffset + uint64_t(k.step) * at, {0x20}));
        }
        return true;
      };
      return r;
    }));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.cacheCapBytes = 8 << 20;
    options.headerWaitMs = 60000;  // the pieces, not the header wait, must end it
    options.replySeconds = 60;
    const auto start = std::chrono::steady_clock::now();
    PeakHeap heap;
    VXStatus st = open(c, server.server(), options);
    if (st == VX_OK) st = updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0));
    EXPECT_TRUE(st == VX_OK || st == VX_ERR_JPIP_NOT_READY || st == VX_ERR_JPIP_NOT_CONNECTED) << st;
    // Given up at the open, idle, or waiting to ask again.
    EXPECT_TRUE(!c.downloader->isAlive() || c.downloader->isIdle() ||
                c.downloader->getClient().failures() > 0);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_LE(c.downloader->getClient().bytesHeld(), options.cacheCapBytes);
    expectHeapWithin(heap, options.cacheCapBytes);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Replies that never complete the window: with nothing new the client
// backs off and goes idle instead of asking again at once for ever; with
// new bytes every time the cache reaches its cap, the window counts as not
// fitting and the client goes idle with what it holds.
TEST(JPIPHostile, RepliesThatNeverCompleteAWindow) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  {
    HostileServer server;
    ASSERT_TRUE(server.start([](size_t, const HttpRequest&) {
      HttpReply r;
      r.body = text(concatBytes(
          {jpipMessage(3, kMainHeaderClass, 0, 0, true, 0, mainHeader()), jpipEOR(kEORByteLimit)}));
      return r;
    }));
    Client c;
    ASSERT_EQ(open(c, server.server(), shortTimeOuts()), VX_OK);
    EXPECT_EQ(updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0), c.stage.get()),
              VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_EQ(c.downloader->getClient().windowProblem(),
              "the server kept answering with nothing new without ending the window");
    EXPECT_TRUE(c.downloader->isAlive());
    EXPECT_LT(server.replies(), 20u);
  }
  // A tile bin the window needs that grows by 4 KiB a reply and never ends.
  const Bytes piece(4096, 0);
  auto growingTile = [&](size_t index, const HttpRequest&) {
    if (index == 0) return headerReply();
    HttpReply r;
    const uint64_t offset = (index - 1) * piece.size();
    r.body = text(concatBytes(
        {jpipMessage(3, kTileClass, 0, 0, false, offset, endlessTileBin(0, offset, piece.size(), 0)),
         jpipEOR(kEORByteLimit)}));
    return r;
  };
  {
    // Far below the cache cap: the window ends once it holds more than its
    // tiles can, a few times the raw size of its samples.
    HostileServer server;
    ASSERT_TRUE(server.start(growingTile));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.cacheCapBytes = 64 << 20;
    ASSERT_EQ(open(c, server.server(), options), VX_OK);
    EXPECT_EQ(updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0)), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_EQ(c.downloader->getClient().windowProblem(),
              "the server sent more than the window's data can hold, and it was left unfinished");
    EXPECT_TRUE(c.downloader->isAlive());
    constexpr uint64_t kRawBytes = uint64_t(kW) * kH * 3;
    EXPECT_LT(server.replies() * piece.size(), 16 * kRawBytes);
    EXPECT_LE(c.downloader->getClient().bytesHeld(), 16 * kRawBytes);
  }
  {
    // Past the cache cap.
    HostileServer server;
    ASSERT_TRUE(server.start(growingTile));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.cacheCapBytes = 64 * 1024;
    ASSERT_EQ(open(c, server.server(), options), VX_OK);
    const VXStatus st = updateUntilIdle(*c.downloader, VXIScene(0, 0, kW, kH, 1.0));
    EXPECT_EQ(st, VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_LE(c.downloader->getClient().bytesHeld(), options.cacheCapBytes);
    EXPECT_LT(server.replies(), options.cacheCapBytes / piece.size() + 8);
  }
}

// The server that keeps a window open with a little that goes nowhere the
// window needs: each reply a while after its request, with the main header
// again and 1,100 new bytes of meta-data bin 0 (never finished), or of a
// tile the window's region does not meet, and "byte limit" at its end.
// Above the floor in rate (12 KiB/s) and per reply (1,100 of 32 KiB is
// more than 1/32), it brings nothing toward the window.
HttpReply dripReply(size_t index, int binClass, uint64_t binId, size_t bytes) {
  HttpReply r;
  const Bytes drip = binClass == kTileClass ? endlessTileBin(uint32_t(binId), index * bytes, bytes, 0x20)
                                            : Bytes(bytes, 0x20);
  r.body = text(
      concatBytes({jpipMessage(3, kMainHeaderClass, 0, 0, true, 0, mainHeader()),
                   jpipMessage(3, binClass, 0, binId, false, index * bytes, drip), jpipEOR(kEORByteLimit)}));
  return r;
}

// Replies that each bring a little, without end: one new byte of meta-data
// bin 0 a reply (after the main header again), as fast as the client asks,
// which the rate alone cannot tell from a slow link; 2 KiB a reply but
// slowly, under a rate floor raised for the test; and a server above the
// floor whose bytes go to bins the window does not need. Once the window's
// first period is over (never before), it ends as one that cannot be
// filled, within a reply or two of the period: the client is idle, still
// alive, and asks no more. The plug-in's own periods are a minute and at
// most one reply (30 s) after it.
TEST(JPIPHostile, WindowThatKeepsAddingTooLittleEnds) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* name;
    int binClass;
    uint64_t binId;
    size_t bytesPerReply;
    int delayMs;
    uint32_t floorBytesPerSecond;  // 0: only what each reply brings is judged
    int width, height;             // of the window, at the image's top left
  };
  const Case cases[] = {
      {"one new byte a reply", kMetadataClass, 0, 1, 0, 0, kW, kH},
      {"2 KiB a reply, slowly", kMetadataClass, 0, 2048, 250, 32768, kW, kH},
      {"1,100 bytes of a meta-data bin that never ends", kMetadataClass, 0, 1100, 90, 1024, kW, kH},
      // The window meets tile 0 alone; tile 3 is the bottom right one.
      {"1,100 bytes of a tile outside the region", kTileClass, 3, 1100, 90, 1024, 32, 32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostileServer server;
    ASSERT_TRUE(server.start([&](size_t index, const HttpRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k.delayMs));
      return dripReply(index, k.binClass, k.binId, k.bytesPerReply);
    }));
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.cacheCapBytes = JPIPClientOptions().cacheCapBytes;
    options.windowGraceMs = 1500;
    options.windowFloorBytesPerSecond = k.floorBytesPerSecond;
    // The window's first period goes on from the open, which the client
    // worked through without a window.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(open(c, server.server(), options), VX_OK);
    const VXIScene scene(0, 0, k.width, k.height, 1.0);
    const size_t repliesBefore = server.replies();
    bool busy = false;
    // The update may see the window end (a period's end is within its wait).
    const VXStatus first = c.downloader->update(scene, busy);
    ASSERT_TRUE(first == VX_OK || first == VX_ERR_JPIP_NOT_CONNECTED) << first;
    while (!c.downloader->isIdle() && secondsSince(start) < 15.0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double ended = secondsSince(start);
    ASSERT_TRUE(c.downloader->isIdle()) << server.replies() << " replies in " << ended << " s";
    EXPECT_GE(ended, options.windowGraceMs / 1000.0);
    EXPECT_TRUE(c.downloader->isAlive());
    const size_t replies = server.replies();
    if (k.delayMs > 0) {
      // Each reply takes the delay at least: the period's replies and the
      // one that ends it, however busy the machine.
      EXPECT_LE(replies - repliesBefore, size_t(options.windowGraceMs / k.delayMs + 2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.replies(), replies);
    // The tile cache stops waiting: the next update says nothing more comes,
    // and that the window is not whole.
    ASSERT_EQ(c.downloader->update(scene, busy), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_FALSE(busy);
    EXPECT_EQ(c.downloader->getClient().windowProblem(),
              "the server sent too little toward the window for too long, and it was left unfinished");
  }
}

// The server that sends the main header and then one new byte of
// metadata-bin 0 a reply, never the image's data, each reply a second of
// the test's clock (the client's waits and periods as the plug-in has
// them): the open waits for the bin through the header wait (30 s) and
// leaves the colours unknown; the view's window, posted then, ends as one
// that gets too little a minute after the client began, the wait for the
// bin counted toward that minute, not a minute after the post.
TEST(JPIPHostile, DripIntoMetadataBinZeroEndsTheViewWithinAMinute) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  TestClock clock;
  HostileServer server;
  ASSERT_TRUE(server.start([&](size_t index, const HttpRequest&) {
    clock.advance(std::chrono::seconds(1));
    // A little of the steady clock too, so that the source's polls, 100 ms
    // apart, see the test's clock step by step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return dripReply(index, kMetadataClass, 0, 1);
  }));
  Client c;
  JPIPClientOptions options;
  options.clock = clock.function();
  ASSERT_EQ(open(c, server.server(), options), VX_OK);
  EXPECT_EQ(c.downloader->getColourOrigin(), J2KColourOrigin::kUnknown);
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(options.headerWaitMs));
  const VXIScene scene(0, 0, kW / 2, kH / 2, 0.5);
  VXStatus st = VX_OK;
  bool busy = true;
  for (int i = 0; i < 1000 && st == VX_OK && busy; ++i) st = c.downloader->update(scene, busy);
  EXPECT_EQ(st, VX_ERR_JPIP_NOT_CONNECTED);
  EXPECT_FALSE(busy) << server.replies() << " replies";
  EXPECT_TRUE(c.downloader->isAlive());
  // Ended by the reply that closed the minute, or the one after it.
  EXPECT_GE(clock.elapsed(), std::chrono::milliseconds(options.windowGraceMs));
  EXPECT_LE(clock.elapsed(), std::chrono::milliseconds(options.windowGraceMs) + std::chrono::seconds(2));
}

// A server whose first reply holds a meta-data bin past what a bin may
// hold: the client gives it up at once, and whichever step sees that (the
// connect, when the client's thread is quicker, or the open), the source
// is named and vx-scene's words say which. So is an address that fails
// before any thread (no host).
TEST(JPIPHostile, BinOverTheCapNamesItsSource) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  HostileServer server;
  ASSERT_TRUE(server.start([](size_t, const HttpRequest&) {
    HttpReply r;
    r.body = text(concatBytes(
        {jpipMessage(3, kMetadataClass, 0, 0, false, JPIPDataBinCache::kMaxMetadataBytes, Bytes(16, 0x20)),
         jpipEOR(kEORByteLimit)}));
    return r;
  }));
  const std::string name = server.server() + "/jpip?target=image.j2k";
  for (int i = 0; i < 20; ++i) {
    Client c;
    EXPECT_EQ(open(c, server.server(), shortTimeOuts()), VX_ERR_JPIP_NOT_CONNECTED);
    EXPECT_EQ(std::string(c.downloader->getName()), name) << i;
  }
  // An address without a host fails before any thread starts, and is named
  // all the same (credentials left out).
  Client hostless;
  EXPECT_EQ(open(hostless, "user@", shortTimeOuts(), "x"), VX_ERR_JPIP_NOT_CONNECTED);
  EXPECT_EQ(std::string(hostless.downloader->getName()), "/x");
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene missing";
  for (int i = 0; i < 3; ++i) {
    std::string out;
    EXPECT_EQ(runCommand("'" + tool + "' 'jpip://" + name + "' --info 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("vx-scene: cannot open " + name + " over JPIP: status 50971"), std::string::npos)
        << out;
  }
}

// vx-scene against the same server: the window ends with what came (the
// main header alone: a mid-gray picture) once the period --min-rate gives
// is over, within a reply or two of it, and nothing is written: what came
// is not the scene.
TEST(JPIPHostile, SceneToolLeavesAWindowThatGetsNothingItNeeds) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (original().empty() || !std::filesystem::exists(tool))
    GTEST_SKIP() << "vx-scene or opj_compress missing";
  constexpr int kDelayMs = 300, kGraceSeconds = 2;
  HostileServer server;
  std::atomic<size_t> windowRequests{0};
  ASSERT_TRUE(server.start([&](size_t index, const HttpRequest& r) {
    if (!r.param("fsiz").empty()) ++windowRequests;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    return dripReply(index, kMetadataClass, 0, 1100);
  }));
  const std::string ppm = scratchDir() + "/jpip-drip.ppm";
  std::filesystem::remove(ppm);
  std::string out;
  // Without an end the tool would run for ever: the time-out only keeps a
  // failing run short.
  const int exit = runCommand("timeout 60 '" + tool + "' 'jpip://" + server.server() +
                                  "/jpip?target=image.j2k' --mag 1 --min-rate 1024," +
                                  std::to_string(kGraceSeconds) + " -o '" + ppm + "' 2>&1",
                              &out);
  EXPECT_EQ(exit, 1) << out;
  EXPECT_FALSE(std::filesystem::exists(ppm));
  EXPECT_NE(out.find("did not send the data of the scene; " + ppm +
                     " is not written: status 50971: the JPIP server's data did not come"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the server sent too little toward the window for too long"), std::string::npos) << out;
  // Each takes the delay at least: the period's requests and the one that
  // ends it, however busy the machine.
  EXPECT_LE(windowRequests.load(), size_t(kGraceSeconds * 1000 / kDelayMs + 2)) << out;
}

// A message near the cache cap, fed as the transport hands it over: one that
// opens its bin is held once (its buffer becomes the bin), and one that
// extends a bin is taken only while the room holds both its buffer and the
// bin's copy. Either way the process stays within the cap and a constant,
// and bytesHeld says what the client holds.
TEST(JPIPHostile, MessageNearTheCapIsHeldOnce) {
  constexpr uint64_t kCap = uint64_t{256} << 20, kBodyBytes = kCap - (uint64_t{16} << 20);
  // In the transport's pieces, so that the message is on the way for long:
  // the bin's first piece again and again (its one tile-part runs to its
  // end, whatever follows).
  constexpr size_t kPiece = 16 * 1024;
  const Bytes bin = endlessTileBin(0, 0, kPiece + 1, 0x20);
  struct Case {
    const char* name;
    bool binHeld;  // one byte of the bin first, so the message extends it
    uint64_t length;
    bool taken;
  };
  const Case cases[] = {
      {"opens its bin", false, kBodyBytes, true},
      {"extends its bin", true, kBodyBytes, false},
      {"extends its bin, with room for the copy", true, kCap / 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JPIPClientOptions options;
    options.cacheCapBytes = kCap;
    JPIPClient client(options);
    client.startReply(false, 1);
    const Bytes first = jpipMessage(3, kTileClass, 0, 0, false, 0, {bin[0]});
    if (k.binHeld) {
      ASSERT_TRUE(client.absorbReply(first.data(), first.size()));
    }
    const uint64_t offset = k.binHeld ? 1 : 0;
    const Bytes header =
        concatBytes({vbas(0, 4, 3 << 5), vbas(kTileClass), vbas(0), vbas(offset), vbas(k.length)});
    uint64_t peak = 0, mostHeld = 0;
    bool taken = true;
    {
      PeakHeap heap;
      PeakResident resident;
      if (!PeakHeap::available() && !resident.available()) GTEST_SKIP() << "no way to measure the peak";
      taken = client.absorbReply(header.data(), header.size());
      for (uint64_t at = 0; taken && at < k.length; at += kPiece) {
        taken = client.absorbReply(bin.data() + offset, size_t(std::min<uint64_t>(kPiece, k.length - at)));
        mostHeld = std::max(mostHeld, client.bytesHeld());
      }
      peak = PeakHeap::available() ? heap.peakBytes() : resident.peakBytes();
    }
    EXPECT_EQ(taken, k.taken);
    EXPECT_LT(peak, kCap + kHeapSlackBytes);
    EXPECT_LE(mostHeld, kCap + JPIPClient::kReplyBufferSlackBytes);
    if (k.taken) {
      EXPECT_GE(client.bytesHeld(), k.length);
    }
    if (!k.binHeld) {
      // Held once: what the process took is what the client says it holds.
      EXPECT_LT(peak, client.bytesHeld() + kHeapSlackBytes);
    }
  }
}

// Damaged packet data in tile and precinct bins: every update ends in a
// status and nothing crashes.
TEST(JPIPHostile, DamagedPacketData) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  for (const auto type : {JPIPTestServer::StreamType::Jpt, JPIPTestServer::StreamType::Jpp}) {
    SCOPED_TRACE(type == JPIPTestServer::StreamType::Jpt ? "jpt" : "jpp");
    useLoopbackOnly();
    JPIPTestServer server;
    ASSERT_TRUE(server.start(original(), type));
    server.setFault(JPIPTestServer::Fault::DamagedPackets);
    Client c;
    JPIPClientOptions options = shortTimeOuts();
    options.replyBytes = 2000;
    ASSERT_EQ(open(c, server.server(), options, JPIPTestServer::request().c_str()), VX_OK);
    for (const VXIScene& scene : {VXIScene(0, 0, 32, 24, 0.25), VXIScene(0, 0, kW, kH, 1.0)}) {
      for (int i = 0; i < 200; ++i) {
        bool busy = false;
        ASSERT_EQ(c.downloader->update(scene, busy), VX_OK);
        VXISceneBuffer buffer(*c.stage->getPixelProps(), scene.getNumCols(), scene.getNumRows());
        // Success or a JPEG 2000 status, never a crash.
        const VXStatus st = c.stage->read(scene, buffer);
        EXPECT_TRUE(st == VX_OK || (st >= 50900 && st < 51000)) << st;
        if (!busy) break;
      }
    }
  }
}

// A reply given up at a refused message still shows what came before it:
// the next decode sees the new bytes.
TEST(JPIPHostile, RefusedMessageKeepsWhatCameBeforeIt) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  TileSplit split;
  ASSERT_TRUE(splitIntoTiles(original(), split));
  JPIPClientOptions options;
  options.cacheCapBytes = 1 << 20;
  JPIPClient client(options);
  client.startReply(false, 1);
  const Bytes header = jpipMessage(3, kMainHeaderClass, 0, 0, true, 0, split.mainHeader);
  ASSERT_TRUE(client.absorbReply(header.data(), header.size()));
  std::vector<uint8_t> before, after;
  uint64_t v1 = 0, v2 = 0;
  ASSERT_EQ(client.snapshot(before, v1), VX_OK);
  const Bytes rest =
      concatBytes({jpipMessage(3, kTileClass, 0, 0, true, 0, split.tiles[0]), vbas(1, 4, 3 << 5),
                   vbas(kTileClass), vbas(0), vbas(0), vbas(uint64_t{1} << 40)});
  EXPECT_FALSE(client.absorbReply(rest.data(), rest.size()));
  ASSERT_EQ(client.snapshot(after, v2), VX_OK);
  EXPECT_NE(v2, v1);
  EXPECT_GT(after.size(), before.size());
}

// Room made for a newer window never takes the main header: the snapshot
// stays available across it, with the newer window's tile in and the older
// one's out.
TEST(JPIPHostile, RoomForANewerWindowKeepsTheMainHeader) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  TileSplit split;
  ASSERT_TRUE(splitIntoTiles(original(), split));
  JPIPClientOptions options;
  options.cacheCapBytes = split.mainHeader.size() + std::max(split.tiles[0].size(), split.tiles[1].size()) +
                          3 * JPIPDataBinCache::kBinOverheadBytes;
  JPIPClient client(options);
  std::vector<uint8_t> out;
  uint64_t version = 0;
  client.startReply(false, 1);
  const Bytes first = concatBytes({jpipMessage(3, kMainHeaderClass, 0, 0, true, 0, split.mainHeader),
                                   jpipMessage(3, kTileClass, 0, 0, true, 0, split.tiles[0])});
  ASSERT_TRUE(client.absorbReply(first.data(), first.size()));
  client.startReply(false, 2);
  const Bytes second = jpipMessage(3, kTileClass, 0, 1, true, 0, split.tiles[1]);
  ASSERT_TRUE(client.absorbReply(second.data(), second.size()));
  EXPECT_TRUE(client.mainHeaderComplete());
  ASSERT_EQ(client.snapshot(out, version), VX_OK);
  EXPECT_LE(client.bytesHeld(), options.cacheCapBytes);
  // The last packet bytes of a tile: whatever a rebuild does to the
  // tile-part headers, whole packets go through unchanged.
  auto holds = [&out](const Bytes& tile) {
    const size_t n = std::min<size_t>(64, tile.size() / 2);
    return std::search(out.begin(), out.end(), tile.end() - long(n), tile.end()) != out.end();
  };
  EXPECT_TRUE(holds(split.tiles[1]));
  EXPECT_FALSE(holds(split.tiles[0]));
}

// Bytes of a target that a request line cannot carry, or that would end
// the target early ('#' starts a fragment, which never reaches the server),
// arrive escaped, and the client's own parameters follow them.
TEST(JPIPHostile, TargetIsEscapedOnTheRequestLine) {
  if (original().empty()) GTEST_SKIP() << "opj_compress not installed";
  struct Case {
    const char* request;
    const char* target;
  };
  for (const Case& k : {Case{"jpip?target=my image\r\n.j2k", "my%20image%0D%0A.j2k"},
                        Case{"jpip?target=a#frag", "a%23frag"}, Case{"jpip?target=%23a#", "%23a%23"}}) {
    SCOPED_TRACE(k.request);
    HostileServer server;
    std::mutex lock;
    std::vector<HttpRequest> seen;
    ASSERT_TRUE(server.start([&](size_t, const HttpRequest& r) {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(r);
      return headerReply();
    }));
    Client c;
    ASSERT_EQ(open(c, server.server(), shortTimeOuts(), k.request), VX_OK);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(seen.empty());
    const HttpRequest& first = seen.front();
    EXPECT_EQ(first.param("target"), k.target);
    EXPECT_EQ(first.requestLine.rfind("GET /jpip?target=" + std::string(k.target) + "&type=", 0), 0u)
        << first.requestLine;
    EXPECT_EQ(first.param("cnew"), "http");
    EXPECT_FALSE(first.param("len").empty());
  }
}

}  // namespace

namespace {

// One tile of 512 x 512, with its packet lengths so that a JPP-stream can
// serve it: a reduced window over a JPT-stream needs all of it, since a
// tile bin holds every resolution, and so does a window at full resolution
// over a JPP-stream, so the window's bound is 8 times its samples' raw
// size (6.3 MB), far more than its tile-parts.
const Bytes& bigTile() {
  static const Bytes bytes = [] {
    if (!j2ktools::available()) return Bytes();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "big-tile.raw", 512, 512, 3, 8, false, fn) ||
        !j2ktools::compress(d + "big-tile.raw", d + "big-tile.j2k", "-F 512,512,3,8,u -n 4 -r 40,10 -PLT"))
      return Bytes();
    return j2ktools::readFile(d + "big-tile.j2k");
  }();
  return bytes;
}

// Tiles of 32 x 32, 2 x 2 of them: a window on one has a bound of 83 KB,
// eight replies of the drip below.
const Bytes& smallTiles() {
  static const Bytes bytes = [] {
    if (!j2ktools::available()) return Bytes();
    const std::string d = scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "small-tiles.raw", 64, 64, 3, 8, false, fn) ||
        !j2ktools::compress(d + "small-tiles.raw", d + "small-tiles.j2k",
                            "-F 64,64,3,8,u -n 3 -t 32,32 -r 20,4"))
      return Bytes();
    return j2ktools::readFile(d + "small-tiles.j2k");
  }();
  return bytes;
}

// A server that drips into a bin the window needs: every 0.9 s a reply
// with 11,000 more bytes of the bin (every 0.09 s 1,100 bytes into a
// tile-header bin), never marked last, on the channel it
// keeps or on a new channel each reply (which sends the main header and the
// bin from its start again). Above every floor (12 KiB/s, a third of the
// length asked for), so that what comes toward the window cannot end it.
// Into tile 0's bin, its tile-parts, then zeros: the zeros are no
// tile-part, and the reply fails at the first of them (status 50971),
// the tile-parts held whole, though the bound of the window (a reduced one
// over a tile of 6.3 MB) is far off; the client asks again only after its
// wait. One tile-part that runs to the end of the bin, then zeros: the bin
// is tile-parts however long, and the window's bound ends it (a window on
// tile 0 alone at full resolution): the client is idle with what came,
// still alive, asks no more, and the window is told as not whole (50971). Into tile 0's header bin of a
// JPP-stream, its marker segments, then zeros: the window's bound (6.3 MB) is far off, and what a tile's
// header can hold (5,632 bytes) ends it the same way, judged by where the bytes land in the bin: each reply's
// message on a kept channel is a fifth of that share. Into the main header bin, the main header, then zeros:
// no window has a bound yet, and the header wait ends both the open and the client's asking.
TEST(JPIPHostile, DripIntoANeededBinEnds) {
  if (bigTile().empty() || smallTiles().empty()) GTEST_SKIP() << "opj_compress not installed";
  constexpr uint64_t kDripBytes = 11000;
  constexpr int kDripMs = 900;
  // A tenth of that at the same pace.
  constexpr uint64_t kSmallDripBytes = kDripBytes / 10;
  constexpr int kSmallDripMs = kDripMs / 10;
  // What ends the window.
  enum class End { kBadData, kBound, kTileHeaderShare, kHeaderWait };
  struct Case {
    const char* name;
    const Bytes& codestream;
    JPIPTestServer::StreamType type;
    JPIPTestServer::Drip drip;
    VXIScene scene;
    End end;
    uint64_t dripBytes = kDripBytes;
    int dripMs = kDripMs;
  };
  using Drip = JPIPTestServer::Drip;
  constexpr auto kJpt = JPIPTestServer::StreamType::Jpt, kJpp = JPIPTestServer::StreamType::Jpp;
  const Case cases[] = {
      {"tile-parts, then zeros", bigTile(), kJpt, Drip::TilePartsThenZeros, VXIScene(0, 0, 128, 128, 0.25),
       End::kBadData},
      {"one endless tile-part", smallTiles(), kJpt, Drip::EndlessTilePart, VXIScene(0, 0, 16, 16, 1.0),
       End::kBound},
      {"one endless tile-part declaring 65,535 layers", smallTiles(), kJpt, Drip::EndlessTilePartOfManyLayers,
       VXIScene(0, 0, 16, 16, 1.0), End::kBound},
      {"tile 0's header bin", bigTile(), kJpp, Drip::TileHeaderThenZeros, VXIScene(0, 0, 128, 128, 1.0),
       End::kTileHeaderShare, kSmallDripBytes, kSmallDripMs},
      {"the main header bin", smallTiles(), kJpt, Drip::MainHeaderThenZeros, VXIScene(0, 0, 16, 16, 1.0),
       End::kHeaderWait},
  };
  for (const Case& k : cases) {
    TileSplit split;
    ASSERT_TRUE(splitIntoTiles(k.codestream, split));
    // The window's needs on tile 0 alone, with the main header's coding
    // style.
    const uint32_t side = &k.codestream == &bigTile() ? 512 : 64;
    const double mag = k.scene.getMagnification();
    JPIPWindowNeeds needs;
    needs.set(&split.mainHeader, true, uint32_t(side * mag), uint32_t(side * mag), 0, 0,
              uint32_t(k.scene.getNumCols()), uint32_t(k.scene.getNumRows()));
    uint64_t limit = 0;  // what the bin may hold when the client is through with it
    if (k.end == End::kBadData) {
      limit = split.tiles[0].size();
    } else if (k.end == End::kTileHeaderShare) {
      ASSERT_EQ(needs.tilesMet(), 1u);
      limit = needs.tileHeaderBound();
      // Far below the window's bound: the bound alone would take hundreds
      // of replies.
      JPIPDataBinCache cache(uint64_t{1} << 30);
      EXPECT_GT(needs.bound(cache, true), 100 * limit);
    } else if (k.end == End::kBound) {
      // The bound with the tile's own header, as the drip sends it, and
      // with the main header's coding style.
      uint64_t mainStyleBound = 0;
      for (const bool withHeader : {false, true}) {
        JPIPDataBinCache cache(uint64_t{1} << 30);
        Bytes start;
        {
          JPIPTestServer shape;
          ASSERT_TRUE(shape.start(k.codestream, k.type));
          shape.setTileDrip(k.dripBytes, false, k.drip);
          start = shape.dripStart();
        }
        JPIPMessage tile;
        tile.binClass = kTileClass;
        tile.length = start.size();
        tile.body = start.data();
        if (withHeader) {
          ASSERT_EQ(cache.add(tile), VX_OK);
        }
        (withHeader ? limit : mainStyleBound) = needs.bound(cache, false);
      }
      ASSERT_EQ(needs.tilesMet(), 1u);
      // Whatever the tile's header declares, its window ends within a
      // bound of the size the main header gives.
      EXPECT_LE(limit, 2 * mainStyleBound);
    }
    for (const bool newChannel : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (newChannel ? ", a new channel each reply" : ", one channel kept"));
      useLoopbackOnly();
      JPIPTestServer server;
      ASSERT_TRUE(server.start(k.codestream, k.type));
      server.setTileDrip(k.dripBytes, newChannel, k.drip);
      server.setReplyDelayMs(k.dripMs);
      Client c;
      JPIPClientOptions options;
      options.headerWaitMs = k.end == End::kHeaderWait ? 3000 : 30000;
      const auto start = std::chrono::steady_clock::now();
      if (k.end == End::kHeaderWait) {
        EXPECT_EQ(open(c, server.server(), options, JPIPTestServer::request().c_str()),
                  VX_ERR_JPIP_NOT_CONNECTED);
        // The client asks no more either, within the reply on the way
        // (the hang-catcher is only that).
        while (!c.downloader->isIdle() && secondsSince(start) < 60.0)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t requests = server.requestCount();
        ASSERT_TRUE(c.downloader->isIdle()) << server.dripped() << " bytes of the bin in " << requests
                                            << " requests, " << secondsSince(start) << " s";
        EXPECT_TRUE(c.downloader->isAlive());
        // Each reply takes the delay at least: those of the wait and the
        // one on the way when it ended.
        EXPECT_LE(requests, size_t(options.headerWaitMs / k.dripMs + 2));
        // What came, its bins' book-keeping and the room reserved as they grew.
        EXPECT_LE(c.downloader->getClient().bytesHeld(),
                  2 * server.dripped() + JPIPClient::kReplyBufferSlackBytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server.requestCount(), requests);
        continue;
      }
      ASSERT_EQ(open(c, server.server(), options, JPIPTestServer::request().c_str()), VX_OK);
      // The window's cost is counted from when it is posted. Until then the
      // client asks without one, a reply every drip, for as long as making
      // the stage takes; on a busy machine that is more than one reply.
      ASSERT_EQ(c.downloader->postWindow(k.scene), 0);
      const uint64_t drippedBefore = server.dripped();
      const size_t requestsBefore = server.requestCount();
      VXStatus st = VX_OK;
      bool busy = true;
      // Only a hang-catcher: either end comes within a few replies.
      while (st == VX_OK && busy && secondsSince(start) < 120.0) st = c.downloader->update(k.scene, busy);
      const uint64_t dripped = server.dripped() - drippedBefore;
      const size_t requests = server.requestCount() - requestsBefore;
      const uint64_t held = c.downloader->getClient().bytesHeld();
      ASSERT_FALSE(st == VX_OK && busy)
          << dripped << " bytes of the bin in " << requests << " requests, " << secondsSince(start) << " s";
      EXPECT_EQ(st, VX_ERR_JPIP_NOT_CONNECTED);
      EXPECT_TRUE(c.downloader->isAlive());
      if (k.end == End::kBadData) {
        EXPECT_GT(c.downloader->getClient().failures(), 0u);
        // The tile-parts are held whole.
        std::vector<uint8_t> rebuilt;
        uint64_t version = 0;
        ASSERT_EQ(c.downloader->getClient().snapshot(rebuilt, version), VX_OK);
        EXPECT_NE(
            std::search(rebuilt.begin(), rebuilt.end(), split.tiles[0].end() - 64, split.tiles[0].end()),
            rebuilt.end())
            << rebuilt.size() << " rebuilt, tile " << split.tiles[0].size() << ", dripped " << dripped
            << " in " << requests;
      }
      // Ended within the reply that passed the limit (the reply on its way
      // when the window was posted counts for nothing toward it).
      EXPECT_LE(dripped, limit + 2 * k.dripBytes);
      EXPECT_LE(requests, limit / k.dripBytes + 4);
      EXPECT_LE(held, 2 * (drippedBefore + limit + 2 * k.dripBytes) + JPIPClient::kReplyBufferSlackBytes);
      // And asks no more (a failed reply: not before the client's first wait).
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(server.requestCount(), requestsBefore + requests);
    }
  }
}

}  // namespace
