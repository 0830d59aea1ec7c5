/*
 * Runs one stress test: two threads download and invalidate URLs through their own
 * SimpleDownloaders over one cache folder, a third refines an Orxlet stream served over loopback
 * HTTP, and a fourth decodes that stream. No thread asserts; each adds to one atomic failure
 * counter, which is checked once after every thread has joined. The decode thread keeps looping
 * until the update thread clears `updating`, so decoding only stops once refinement has ended. At
 * the end, the stream's final pixels must match a local decode of the same file byte for byte.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrxletImageReader.h"
#include "sources/net/OrxletDownloader.h"
#include "sources/net/SimpleDownloader.h"
#include "tests/sources/net/NetTestUtils.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/net/OrxletHttpHandler.h"

namespace Vantrel {
namespace {

// A path that cannot be opened yields an empty string, and the shared-URL check below accepts an
// empty body.
std::string readFile(const VXFilePath& path) {
  std::ifstream in(path.systemPath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two threads download and invalidate one shared URL and URLs of their own
// through one cache while an Orxlet stream is updated on a third thread and
// decoded on a fourth. Run under ThreadSanitizer by scripts/tsan.
TEST(NetConcurrency, DownloadsInvalidationsUpdateAndDecodeAtOnce) {
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer http;
  ASSERT_TRUE(http.start());
  // A long body of one repeated byte, so a torn or partly written cache file shows up as a body
  // that differs.
  http.serve("/shared", std::string(20000, 's'));
  // Echoes the query, so each thread's own URL has its own expected body, for example "own
  // t=1&i=4".
  http.handle("/own", [](const vxtest::HttpRequest& r) { return vxtest::HttpReply::ok("own " + r.query); });

  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage image;
  image.width = 96;
  image.height = 64;
  image.levels = 3;
  image.subblockSize = 16;
  file.images = {image};
  // A small three-level wavelet file, 96 by 64 pixels, that the Orxlet handler serves and the
  // local reader decodes at the end.
  const std::string path = vxtest::scratchDir() + "/concurrent.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
  OrxletFileServer files;
  ASSERT_EQ(files.open(path), VX_OK);
  vxtest::OrxletHttpHandler handler(files);
  http.handle("/is/getimage", handler.handler());

  VXDownloadOptions options;
  options.cacheFolder = vxtest::freshCacheFolder("tsan");
  // Shares `options`, and so the cache folder, with both download threads.
  OrxletDownloader stream(options);
  OrxletImageReader* raw = nullptr;
  ASSERT_EQ(stream.open(VXParsedUrl((http.baseUrl() + "/is/getimage?cat=c&img=i").c_str()), raw), VX_OK);
  auto reader = VXICountedRef<OrxletImageReader>::adopting(raw);

  // Counted rather than asserted, so every thread reports into one value read after all joins.
  std::atomic<int> failures{0};
  std::atomic<bool> updating{true};
  auto downloads = [&](int id) {
    SimpleDownloader d(options);
    for (int i = 0; i < 30; ++i) {
      VXParsedUrl shared((http.baseUrl() + "/shared").c_str());
      VXFilePath p;
      const VXStatus st = d.download(shared, p);
      // A download may lose its file to the other thread's invalidation
      // between the transfer and the look-up: that is a 1, never a torn file.
      if (st == VX_OK) {
        const std::string body = readFile(p);
        if (!body.empty() && body != std::string(20000, 's')) ++failures;
      } else if (st != VX_ERR_FAILURE) {
        ++failures;
      }
      // Thread 0 invalidates at i = 0, 3, 6 and so on, and thread 1 at i = 1, 4, 7 and so on, so
      // invalidations interleave with the other thread's downloads. The bool result adds 1 on
      // failure.
      if (i % 3 == id) failures += d.invalidate(shared) != VX_OK;
      VXParsedUrl own((http.baseUrl() + "/own?t=" + std::to_string(id) + "&i=" + std::to_string(i)).c_str());
      if (d.download(own, p) != VX_OK ||
          readFile(p) != "own t=" + std::to_string(id) + "&i=" + std::to_string(i))
        ++failures;
    }
  };
  const VXIScene scene(0, 0, image.width, image.height, 1.0);
  std::thread update([&] {
    bool best = false;
    // Stops at best quality or after 500 rounds; not reaching best counts as a failure.
    for (int i = 0; i < 500 && !best; ++i) {
      bool changed = false;
      if (stream.update(scene, changed) != VX_OK) ++failures;
      if (stream.isBestQuality(scene, best) != VX_OK) ++failures;
    }
    if (!best) ++failures;
    updating = false;
  });
  std::thread decode([&] {
    int32_t last = 0;
    std::vector<uint8_t> pixels;
    // The do-while decodes at least once even if the update thread has already finished.
    do {
      int32_t count = 0;
      // The update count must never go down between two reads.
      if (stream.getUpdateCount(scene, count) != VX_OK || count < last) ++failures;
      last = count;
      if (readSceneBytes(*reader, scene, pixels) != VX_OK) ++failures;
    } while (updating);
  });
  std::thread a(downloads, 0), b(downloads, 1);
  a.join();
  b.join();
  update.join();
  decode.join();
  EXPECT_EQ(failures.load(), 0);

  // Decodes the same file locally; the streamed image must equal it once the stream is at best
  // quality.
  auto local = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  ASSERT_EQ(local->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
  std::vector<uint8_t> streamed, decoded;
  ASSERT_EQ(readSceneBytes(*reader, scene, streamed), VX_OK);
  ASSERT_EQ(readSceneBytes(*local, scene, decoded), VX_OK);
  EXPECT_TRUE(streamed == decoded);
}

}  // namespace
}  // namespace Vantrel
