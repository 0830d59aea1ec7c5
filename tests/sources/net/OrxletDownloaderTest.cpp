/*
 * Tests how an image server connection turns a page address and a binary message into a request
 * URL, and how OrxletDownloader caches replies, streams a wavelet image up to best quality and
 * reports failed opens. RecordingConnection swaps the network fetch for a recorder, so the URL
 * tests need no server. OrxletTest serves over loopback HTTP with a fresh cache folder. The
 * streaming test runs twice on one cache to show the second run makes no requests, then compares
 * its pixels with a local decode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrxletImageReader.h"
#include "sources/net/OrxletDownloader.h"
#include "sources/net/VXNetStatus.h"
#include "tests/sources/net/NetTestUtils.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/net/OrxletHttpHandler.h"

namespace Vantrel {
namespace {

// A connection that records the URLs it is asked to fetch.
class RecordingConnection : public VXIImageServerConnection {
 public:
  // Records the composed URL and replies with an empty memory stream, so sendMessage and getSchema
  // succeed without a network.
  VXStatus fetch(const VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& reply) override {
    urls.push_back(url.composePlain());
    reply.reset(newMemoryStream());
    return VX_OK;
  }
  std::vector<std::string> urls;
};

// A request stream whose size cannot be told.
class UntellableStream : public VXIODynamicMemStream {
 public:
  // A tell of -1 makes the request size unknown.
  int64_t tell() override { return -1; }
};

// An empty vector writes nothing, giving an empty request whose txn value is empty.
std::unique_ptr<VXIODynamicMemStream> bytesStream(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!bytes.empty()) {
    EXPECT_EQ(s->write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  }
  return s;
}

TEST(ImageServerConnection, RequestUrlsFollowThePageAddress) {
  struct Case {
    const char* page;
    std::vector<uint8_t> message;
    const char* url;
  };
  // From these expectations: vxcss becomes https, vxcs becomes http, and other schemes are kept. A
  // non-empty item replaces img, and a missing cat becomes "cat=". Other parameters are dropped.
  // The message bytes become upper-case hex in txn, so {0x00, 0xAB, 0x7F} gives "00AB7F".
  const std::vector<Case> cases = {
      {"vxcss://h/is/getimage?cat=A B&item=x/y&extra=1",
       {0x00, 0xAB, 0x7F},
       "https://h/is/getimage?cat=A%20B&img=x/y&txn=00AB7F&oif=orxlet"},
      {"vxcs://h:8080/is/getimage?img=i&item=j", {}, "http://h:8080/is/getimage?cat=&img=j&txn=&oif=orxlet"},
      {"http://h/is/getimage?cat=c&item=&img=i",
       {0x10},
       "http://h/is/getimage?cat=c&img=i&txn=10&oif=orxlet"},
      {"http://h/is/getimage?cat=c", {0xFF}, "http://h/is/getimage?cat=c&txn=FF&oif=orxlet"},
      {"ftp://h/is/getimage?cat=c&img=a~b", {}, "ftp://h/is/getimage?cat=c&img=a%7Eb&txn=&oif=orxlet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    RecordingConnection conn;
    ASSERT_EQ(conn.setURL(VXParsedUrl(c.page)), VX_OK);
    auto request = bytesStream(c.message);
    std::unique_ptr<VXIOStreamInf> reply;
    ASSERT_EQ(conn.sendMessage(*request, reply), VX_OK);
    EXPECT_NE(reply, nullptr);
    ASSERT_EQ(conn.urls.size(), 1u);
    EXPECT_EQ(conn.urls[0], c.url);
  }
  RecordingConnection conn;
  ASSERT_EQ(conn.setURL(VXParsedUrl("vxcs://h/is/getimage?cat=A B&img=x")), VX_OK);
  std::unique_ptr<VXIOStreamInf> reply;
  ASSERT_EQ(conn.getSchema(reply), VX_OK);
  // A schema request sends txn=schema in place of hex bytes.
  EXPECT_EQ(conn.urls.back(), "http://h/is/getimage?cat=A%20B&img=x&txn=schema&oif=orxlet");

  UntellableStream untellable;
  ASSERT_EQ(untellable.open(), VX_OK);
  // The untellable request is refused before any fetch, so the recorded URL count stays at 1.
  EXPECT_EQ(conn.sendMessage(untellable, reply), VX_ERR_FAILURE);
  EXPECT_EQ(conn.urls.size(), 1u);
}

// Page values the browser escaped already keep their escapes; what is
// unsafe around them, and a '%' that starts no escape, are still encoded.
TEST(ImageServerConnection, PageValuesAreEncodedOnce) {
  struct Case {
    const char* query;
    const char* base;
  };
  // Valid escapes stay as written, including lower-case "%2f" and "%E2%82%AC". A '%' without two
  // hex digits after it becomes "%25": "100%" gives "100%25", and "%%41" gives "%25%41" because
  // only the second '%' starts an escape.
  const std::vector<Case> cases = {
      {"cat=A%20B&img=x%5Cy", "cat=A%20B&img=x%5Cy"},
      {"cat=a%2fb c&img=%E2%82%AC\\", "cat=a%2fb%20c&img=%E2%82%AC%5C"},
      {"cat=100%&img=50%zz", "cat=100%25&img=50%25zz"},
      {"cat=%4&img=%%41", "cat=%254&img=%25%41"},
      {"cat=x%5C y&img=a\\b", "cat=x%5C%20y&img=a%5Cb"},
  };
  for (const Case& c : cases) {
    const std::string page = std::string("http://h/is/getimage?") + c.query;
    SCOPED_TRACE(page);
    RecordingConnection conn;
    ASSERT_EQ(conn.setURL(VXParsedUrl(page.c_str())), VX_OK);
    std::unique_ptr<VXIOStreamInf> reply;
    ASSERT_EQ(conn.getSchema(reply), VX_OK);
    ASSERT_EQ(conn.urls.size(), 1u);
    EXPECT_EQ(conn.urls[0], std::string("http://h/is/getimage?") + c.base + "&txn=schema&oif=orxlet");
  }
}

class OrxletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vxtest::useLoopbackOnly();
    ASSERT_TRUE(m_http.start());
  }
  // Reads m_cache on each call, so reassigning m_cache gives later downloaders a new cache folder.
  VXDownloadOptions options() const {
    VXDownloadOptions o;
    o.cacheFolder = m_cache;
    return o;
  }
  std::string page() const { return m_http.baseUrl() + "/is/getimage?cat=test&img=one"; }

  std::string m_cache = vxtest::freshCacheFolder("orx");
  vxtest::LoopbackHttpServer m_http;
};

// Two identical messages make one HTTP request; the second reply comes from the cache.
TEST_F(OrxletTest, IdenticalMessagesMakeOneRequest) {
  m_http.serve("/is/getimage", "reply");
  OrxletDownloader d(options());
  ASSERT_EQ(d.setURL(VXParsedUrl(page().c_str())), VX_OK);
  for (int i = 0; i < 2; ++i) {
    auto request = bytesStream({1, 2, 3});
    std::unique_ptr<VXIOStreamInf> reply;
    ASSERT_EQ(d.sendMessage(*request, reply), VX_OK);
    ASSERT_NE(reply, nullptr);
  }
  EXPECT_EQ(m_http.requestCount(), 1u);
  EXPECT_EQ(m_http.requests()[0].param("txn"), "010203");
}

TEST_F(OrxletTest, StreamRefinesToTheFileDecodeAndRepeatsFromTheCache) {
  struct Case {
    bool rz4;
    uint16_t bands;
  };
  for (const Case c : {Case{false, 1}, Case{false, 3}, Case{true, 1}, Case{true, 3}}) {
    SCOPED_TRACE(std::string(c.rz4 ? "rz4 " : "rz3 ") + std::to_string(c.bands));
    vxtest::WaveletTestFile file;
    file.rz4 = c.rz4;
    vxtest::WaveletTestImage image;
    image.width = 150;
    image.height = 90;
    image.bands = c.bands;
    image.levels = 3;
    image.subblockSize = 16;
    file.images = {image};
    const std::string path =
        vxtest::scratchDir() + "/stream" + std::to_string(c.rz4) + std::to_string(c.bands);
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    OrxletFileServer files;
    ASSERT_EQ(files.open(path), VX_OK);
    vxtest::OrxletHttpHandler handler(files);
    m_http.handle("/is/getimage", handler.handler());
    // Clearing the log and the cache for each case makes the request count and cache hits start
    // from zero.
    m_http.clearLog();
    m_cache = vxtest::freshCacheFolder("orx");

    const VXIScene scene(0, 0, image.width, image.height, 1.0);
    std::vector<uint8_t> streamed;
    size_t firstRunRequests = 0;
    // Both runs share m_cache, so the second run's requests should all be answered from the cache.
    for (int run = 0; run < 2; ++run) {
      OrxletDownloader d(options());
      OrxletImageReader* raw = nullptr;
      ASSERT_EQ(d.open(VXParsedUrl(page().c_str()), raw), VX_OK);
      auto reader = VXICountedRef<OrxletImageReader>::adopting(raw);
      int32_t count = -1;
      ASSERT_EQ(d.getUpdateCount(scene, count), VX_OK);
      EXPECT_EQ(count, 0);
      bool best = false;
      int updates = 0;
      // Checks best quality before each update, so `updates` counts only the updates actually
      // made.
      for (; updates < 500; ++updates) {
        ASSERT_EQ(d.isBestQuality(scene, best), VX_OK);
        if (best) break;
        bool changed = false;
        ASSERT_EQ(d.update(scene, changed), VX_OK);
      }
      ASSERT_TRUE(best);
      ASSERT_EQ(d.getUpdateCount(scene, count), VX_OK);
      EXPECT_GT(count, 0);
      // Each update adds at most one to the count, so the count cannot exceed the number of
      // updates.
      EXPECT_LE(count, updates);
      // Nothing new for a finished scene: no change, no count; data from
      // elsewhere (a disk cache) counts through countUpdate.
      bool changed = true;
      ASSERT_EQ(d.update(scene, changed), VX_OK);
      EXPECT_FALSE(changed);
      int32_t after = -1;
      ASSERT_EQ(d.getUpdateCount(scene, after), VX_OK);
      EXPECT_EQ(after, count);
      // countUpdate adds one to the count without an update; the query here uses a default scene.
      d.countUpdate();
      ASSERT_EQ(d.getUpdateCount(VXIScene(), after), VX_OK);
      EXPECT_EQ(after, count + 1);
      ASSERT_EQ(readSceneBytes(*reader, scene, streamed), VX_OK);
      if (run == 0) firstRunRequests = m_http.requestCount();
    }
    // The second stream asked the same questions: all answered by the cache.
    EXPECT_EQ(m_http.requestCount(), firstRunRequests);
    // More than one request shows that the stream refined in several steps.
    EXPECT_GT(firstRunRequests, 1u);
    // The handler's recorded longest txn must stay within 1536.
    EXPECT_LE(handler.longestTxn.load(), 1536u);

    auto local = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    ASSERT_EQ(local->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
    std::vector<uint8_t> decoded;
    ASSERT_EQ(readSceneBytes(*local, scene, decoded), VX_OK);
    EXPECT_TRUE(decoded == streamed);
  }
}

TEST_F(OrxletTest, OpenFailuresArePassedOnAndLeaveNoReader) {
  m_http.handle("/is/getimage",
                [](const vxtest::HttpRequest&) { return vxtest::HttpReply::ok("not orxlet"); });
  OrxletDownloader d(options());
  // Starts as a non-null value, so the test shows that a failed open sets the reader back to null.
  OrxletImageReader* reader = reinterpret_cast<OrxletImageReader*>(1);
  EXPECT_NE(d.open(VXParsedUrl(page().c_str()), reader), VX_OK);
  EXPECT_EQ(reader, nullptr);

  OrxletDownloader gone(options());
  // Nothing is expected to answer on port 1 of loopback, so open must report
  // VX_NET_CANNOT_CONNECT.
  EXPECT_EQ(gone.open(VXParsedUrl("vxcs://127.0.0.1:1/is/getimage?cat=a"), reader), VX_NET_CANNOT_CONNECT);
  EXPECT_EQ(reader, nullptr);
  bool changed = true;
  // Updating a downloader whose open failed must fail and set `changed` to false.
  EXPECT_NE(gone.update(VXIScene(0, 0, 1, 1, 1.0), changed), VX_OK);
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace Vantrel
