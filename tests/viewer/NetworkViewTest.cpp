// Views of images fetched over the network, through the tile cache: a JPIP
// view ends drawn from every byte that arrived, and a failed transfer is
// read again later rather than split or remembered as damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/net/JPIPDownloader.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXIImageServerDelegate.h"
#include "sources/net/VXIImageletReader.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXIThreadPool.h"

namespace Vantrel {
namespace {

using Bytes = std::vector<uint8_t>;
namespace j2ktools = vxtest::j2ktools;

// The view's bands one after the other, as opj_decompress writes them.
Bytes planar(const VXISceneBuffer& buffer) {
  Bytes out;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
    for (int32_t y = 0; y < buffer.getNumRows(); ++y) {
      const auto* row =
          static_cast<const uint8_t*>(buffer.getBandData(b)) + size_t(y) * buffer.getRowBytes(b);
      out.insert(out.end(), row, row + buffer.getNumCols());
    }
  return out;
}

// Bytes that differ (the two of a different size: all of the longer).
size_t differing(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// What the cache shows of a view now (its tiles, coarser ones upsampled).
Bytes shown(VXIPixelCacheFilter& cache, const VXIScene& view) {
  VXISceneBuffer buffer(*cache.getPixelProps(), view.getNumCols(), view.getNumRows());
  const double m = view.getMagnification();
  EXPECT_EQ(cache.fillBuffer(view.toIntRect(), -std::log2(m), m, buffer), VX_OK);
  return planar(buffer);
}

constexpr int kJpipSide = 512;

// A 512 x 512 colour picture of about 190 KB: its view comes in many
// replies, the first signal of data (32 KiB) long before the last.
const std::string& jpipFile() {
  static const std::string path = [] {
    if (!j2ktools::available()) return std::string();
    const std::string d = vxtest::scratchDir() + "/";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(d + "jpip-view.raw", kJpipSide, kJpipSide, 3, 8, false, fn) ||
        !j2ktools::compress(d + "jpip-view.raw", d + "jpip-view.j2k",
                            "-F 512,512,3,8,u -n 5 -t 128,128 -r 4 -PLT -c [64,64]"))
      return std::string();
    return d + "jpip-view.j2k";
  }();
  return path;
}

// A JPIP view through the tile cache: the downloader of a loopback
// server's stream, its stage, and the cache over it, whose jobs the test
// runs.
struct JpipView {
  explicit JpipView(const JPIPClientOptions& options) : downloader(options) {}
  ~JpipView() {
    if (cache) cache->stop();
    if (started) EXPECT_EQ(pool.cancelAndWait(1), VX_OK);
  }
  bool open(const vxtest::JPIPTestServer& server) {
    if (downloader.connect(server.server().c_str(), nullptr, vxtest::JPIPTestServer::request().c_str(),
                           "http", nullptr) != VX_OK)
      return false;
    manager.adopt(Jpeg2000ReaderManager::create());
    VXIImageStage* made = nullptr;
    if (!manager || manager->open(&downloader, false) != VX_OK ||
        manager->createImageStage(0, &made) != VX_OK)
      return false;
    stage.adopt(made);
    pool.setExecutor(&executor);
    started = pool.start(1) == VX_OK;
    cache.adopt(VXIPixelCacheFilter::create());
    return started && cache && cache->initialize(stage.get(), 8, &pool, nullptr, &downloader) == VX_OK;
  }

  JPIPDownloader downloader;
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXIManualExecutor executor;
  VXIThreadPool pool;
  bool started = false;
  VXICountedRef<VXIPixelCacheFilter> cache;
};

// The decode jobs are slower than the network: the first read of the view
// finishes before the rest of its data, which all arrive before the cache's
// next update runs, and find the client idle. The view still ends equal to
// opj_decompress of the file. Before, the update count only grew when an
// update saw data arrive, so the tile read before them was never read
// again and the view stayed as first drawn.
TEST(NetworkView, JPIPViewEndsDrawnFromAllItsData) {
  if (jpipFile().empty()) GTEST_SKIP() << "opj_compress not installed";
  Bytes want;
  ASSERT_TRUE(j2ktools::decompressRaw(jpipFile(), 0, 0, 0, kJpipSide, kJpipSide, want));
  for (const auto type : {vxtest::JPIPTestServer::StreamType::Jpt, vxtest::JPIPTestServer::StreamType::Jpp}) {
    SCOPED_TRACE(type == vxtest::JPIPTestServer::StreamType::Jpt ? "jpt" : "jpp");
    vxtest::useLoopbackOnly();
    vxtest::JPIPTestServer server;
    ASSERT_TRUE(server.start(j2ktools::readFile(jpipFile()), type));
    server.setReplyDelayMs(60);
    JPIPClientOptions options;
    options.replyBytes = 6000;
    JpipView v(options);
    ASSERT_TRUE(v.open(server));
    const VXIScene view(0, 0, kJpipSide, kJpipSide, 1.0);
    VXISceneBuffer painted(*v.cache->getPixelProps(), kJpipSide, kJpipSide);
    ASSERT_EQ(v.cache->read(view, painted), VX_OK);
    // The update posts the window and returns at the first data; the tile
    // is read from them.
    ASSERT_TRUE(v.executor.runOne());
    ASSERT_TRUE(v.executor.runOne());
    ASSERT_FALSE(v.downloader.isIdle()) << "the view's data came before its first read";
    EXPECT_GT(differing(shown(*v.cache, view), want), 0u);
    // The rest arrives while the decode threads are busy elsewhere.
    for (int i = 0; i < 1200 && !v.downloader.isIdle(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(v.downloader.isIdle());
    v.executor.runAll();
    EXPECT_EQ(differing(shown(*v.cache, view), want), 0u);
  }
}

// An untiled picture over a JPP-stream whose tile-header bin does not read:
// the view's first read, made before its data arrive,
// shows the tile without data (mid-gray); once they came, every read of it
// fails, and the view is shown as failed (black), as a file's damaged tile
// is, not as the gray drawn before.
TEST(NetworkView, JPIPViewWhoseReadsFailIsShownAsFailed) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress not installed";
  constexpr int kSide = 256;
  const std::string d = vxtest::scratchDir() + "/";
  const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "jpip-fails.raw", kSide, kSide, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(d + "jpip-fails.raw", d + "jpip-fails.j2k", "-F 256,256,3,8,u -n 4 -PLT"));
  vxtest::useLoopbackOnly();
  vxtest::JPIPTestServer server;
  server.setTileHeaderBin(0, {0x12, 0x34, 0x56, 0x78});
  ASSERT_TRUE(
      server.start(j2ktools::readFile(d + "jpip-fails.j2k"), vxtest::JPIPTestServer::StreamType::Jpp));
  JpipView v((JPIPClientOptions()));
  ASSERT_TRUE(v.open(server));
  const VXIScene view(0, 0, kSide, kSide, 1.0);
  VXISceneBuffer painted(*v.cache->getPixelProps(), kSide, kSide);
  server.holdReplies(true);
  ASSERT_EQ(v.cache->read(view, painted), VX_OK);
  // The update waits for the window's reply (or returns at a signal left
  // from the open) while the tile is read from what came before it: a tile
  // without data.
  ASSERT_EQ(v.executor.pendingCount(), 2u);
  auto job = [&] { EXPECT_TRUE(v.executor.runOne()); };
  std::thread first(job), second(job);
  const Bytes gray(size_t(3) * kSide * kSide, 128);
  bool readBeforeTheReply = false;
  for (int i = 0; i < 10000 && !readBeforeTheReply; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    readBeforeTheReply = shown(*v.cache, view) == gray;
  }
  server.holdReplies(false);
  first.join();
  second.join();
  ASSERT_TRUE(readBeforeTheReply);
  for (int i = 0; i < 200 && !v.downloader.isIdle(); ++i) {
    bool busy = false;
    ASSERT_EQ(v.downloader.update(view, busy), VX_OK);
  }
  ASSERT_TRUE(v.downloader.isIdle());
  VXISceneBuffer buffer(*v.stage->getPixelProps(), kSide, kSide);
  EXPECT_EQ(v.stage->read(view, buffer), VX_ERR_J2K_FATAL);
  ASSERT_EQ(v.cache->read(view, painted), VX_OK);
  v.executor.runAll();
  EXPECT_EQ(shown(*v.cache, view), Bytes(gray.size(), 0));
}

std::string pillowScript() { return vxtest::sourceDir() + "/tests/support/net/pillow_image_server.py"; }

// The plug-in's downloader, counting the imagelets it is asked for.
class CountingDownloader : public VXIDownloader {
 public:
  explicit CountingDownloader(const VXDownloadOptions& options) : m_inner(options) {}
  VXStatus download(VXParsedUrl& url, VXFilePath& path) override {
    if (url.fileName() != "getimage") return m_inner.download(url, path);
    ++imagelets;
    const VXStatus st = m_inner.download(url, path);
    if (st != VX_OK) ++failed;
    return st;
  }
  VXStatus openStream(VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& stream) override {
    return m_inner.openStream(url, stream);
  }
  VXStatus invalidate(VXParsedUrl& url) override { return m_inner.invalidate(url); }
  int imagelets = 0;
  // Of those, the ones whose transfer failed.
  int failed = 0;

 private:
  SimpleDownloader m_inner;
};

struct ImageletView {
  explicit ImageletView(const std::string& page, const std::string& label) : downloader(options(label)) {
    delegate.adopt(VXIImageServerDelegate::create());
    EXPECT_EQ(delegate->initialize(VXParsedUrl(page.c_str()), &downloader), VX_OK);
    reader.adopt(VXIImageletReader::create());
    EXPECT_EQ(reader->initialize(delegate.get(), &downloader, VX_IMAGELET_JPEG), VX_OK);
    pool.setExecutor(&executor);
    EXPECT_EQ(pool.start(1), VX_OK);
    cache.adopt(VXIPixelCacheFilter::create());
    EXPECT_EQ(cache->initialize(reader.get(), 8, &pool, nullptr, nullptr), VX_OK);
    cache->setClock([this] { return now; });
  }
  ~ImageletView() {
    cache->stop();
    EXPECT_EQ(pool.cancelAndWait(1), VX_OK);
  }
  static VXDownloadOptions options(const std::string& label) {
    VXDownloadOptions o;
    o.cacheFolder = vxtest::freshCacheFolder(label);
    return o;
  }
  // A read of the view, as a paint makes one, and the jobs it starts.
  void read(const VXIScene& view) {
    VXISceneBuffer buffer(*cache->getPixelProps(), view.getNumCols(), view.getNumRows());
    EXPECT_EQ(cache->read(view, buffer), VX_OK);
    executor.runAll();
  }
  // The same, and what the cache shows of the view after the jobs.
  Bytes paint(const VXIScene& view) {
    read(view);
    return shown(*cache, view);
  }

  CountingDownloader downloader;
  VXICountedRef<VXIImageServerDelegate> delegate;
  VXICountedRef<VXIImageletReader> reader;
  VXIManualExecutor executor;
  VXIThreadPool pool;
  VXICountedRef<VXIPixelCacheFilter> cache;
  VXIPixelCacheFilter::Clock::time_point now = VXIPixelCacheFilter::Clock::now();
};

// Imagelet replies that break off (their Content-Length promises more):
// each tile of the views asked for costs one request, repaints within its
// wait cost none, and the wait doubles for each failure in a row, up to
// 8 s. Once the server answers whole again, the first pan draws the sharp
// view though the tile in view still had 8 s to wait, and a zoom out and
// in draws as a view that never met the fault. Before, each failed square
// was asked again as ever smaller imagelets, down to 32 x 32, and once each
// of those failed twice it was never asked again.
TEST(NetworkView, FailedImageletTransfersAreReadAgainNotSplit) {
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  vxtest::useLoopbackOnly();
  const std::string cutting = vxtest::scratchDir() + "/imagelets-cut";
  { std::ofstream(cutting) << "cut\n"; }
  vxtest::ChildServer server;
  ASSERT_TRUE(
      server.start({vxtest::kSystemPython, pillowScript(), "serve", "1024", "512", "4", "short=" + cutting}));
  const std::string page = server.baseUrl() + "/is/getimage?cat=c&img=pic";
  ImageletView cut(page, "imagelets-cut");
  // The fit view, then two steps in about the centre.
  const VXIScene fit(0, 0, 512, 256, 0.5), in(256, 128, 512, 256, 1.0), in2(768, 384, 512, 256, 2.0);
  for (const VXIScene& view : {fit, in, in2}) (void)cut.paint(view);  // black: nothing came
  // One tile a view, none of them split, none taken for damage.
  const auto failing = [&] {
    int n = 0;
    for (const auto& t : cut.cache->snapshotTiles())
      n += (t.flags & (VXIPixelCacheFilter::kTransferFailed | VXIPixelCacheFilter::kFailed)) ==
           VXIPixelCacheFilter::kTransferFailed;
    return n;
  };
  EXPECT_EQ(cut.cache->snapshotTiles().size(), 3u);
  EXPECT_EQ(failing(), 3);
  EXPECT_EQ(cut.downloader.imagelets, 3);
  // Repaints within the wait ask nothing; after it, the view's tile once.
  int asked = 3;
  for (const int waitMs : {1000, 2000, 4000, 8000, 8000}) {
    SCOPED_TRACE(waitMs);
    cut.now += std::chrono::milliseconds(waitMs - 1);
    for (int i = 0; i < 3; ++i) cut.read(in2);
    EXPECT_EQ(cut.downloader.imagelets, asked);
    cut.now += std::chrono::milliseconds(1);
    for (int i = 0; i < 3; ++i) cut.read(in2);
    EXPECT_EQ(cut.downloader.imagelets, ++asked);
  }

  // The server answers whole again. A pan reads the strip it brings into
  // the view, and the repaint that its tile asks for reads the tile whose
  // wait that ended. As a view that never met the fault, and so is a zoom
  // out and in.
  std::filesystem::remove(cutting);
  ImageletView whole(page, "imagelets-whole");
  for (const VXIScene& view : {fit, in, in2}) (void)whole.paint(view);
  const VXIScene pan(896, 384, 512, 256, 2.0);
  cut.read(pan);
  whole.read(pan);
  EXPECT_EQ(differing(cut.paint(pan), whole.paint(pan)), 0u);
  EXPECT_EQ(differing(cut.paint(in), whole.paint(in)), 0u);
  EXPECT_EQ(differing(cut.paint(in2), whole.paint(in2)), 0u);
  // The fit view's tile waits for the next request of its own.
  EXPECT_EQ(failing(), 1);
  EXPECT_EQ(cut.downloader.imagelets, asked + 3);
}

// A server that never delivers one piece of the image (each imagelet that
// covers it breaks off) and answers the rest. The view is looked at for
// 7.5 s, then panned back and forth across the piece, which leaves the view
// and comes back, 28 s in all, read twice every half second. The piece is
// asked for once a wait, six times: a read of another tile ends its wait
// once only, the read taken early stands for the next one, and out of view
// its tile keeps its wait. Before, every read that succeeded ended its wait
// and the wait left with the tile: the piece was asked for 24 times.
TEST(NetworkView, PieceThatNeverArrivesIsAskedForOnceAWait) {
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  vxtest::useLoopbackOnly();
  vxtest::ChildServer server;
  ASSERT_TRUE(
      server.start({vxtest::kSystemPython, pillowScript(), "serve", "1024", "512", "4", "shortat=512,256"}));
  ImageletView view(server.baseUrl() + "/is/getimage?cat=c&img=pic", "imagelets-one-piece");
  const auto start = view.now;
  for (int ms = 0; ms < 28000; ms += 500) {
    view.now = start + std::chrono::milliseconds(ms);
    const double turn = ms < 7500 ? 0.0 : 2 * std::numbers::pi * (ms - 7500) / 4000;
    // At 2 the piece is at (1024, 512), in the middle of the first view.
    const VXIScene shown(768 + 600 * std::sin(turn), 384, 512, 256, 2.0);
    view.read(shown);
    view.read(shown);
  }
  EXPECT_LE(view.downloader.failed, 6);
  EXPECT_GE(view.downloader.failed, 5);  // still asked for as its waits pass
  EXPECT_GT(view.downloader.imagelets, view.downloader.failed + 10);
  // Out of view, its tile is kept for its wait, and leaves the cache once
  // the wait is long past.
  const auto waiting = [&] {
    int n = 0;
    for (const auto& t : view.cache->snapshotTiles())
      n += (t.flags & VXIPixelCacheFilter::kTransferFailed) != 0;
    return n;
  };
  const VXIScene away(1368, 384, 512, 256, 2.0);
  for (int i = 0; i < 3; ++i) view.read(away);
  EXPECT_EQ(waiting(), 1);
  view.now +=
      std::chrono::milliseconds(VXIPixelCacheFilter::kLastRetryMs + VXIPixelCacheFilter::kForgetWaitMs);
  view.read(away);
  EXPECT_EQ(waiting(), 0);
}

}  // namespace
}  // namespace Vantrel
