#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXIImageServerDelegate.h"
#include "sources/net/VXIImageletReader.h"
#include "sources/net/VXNetStatus.h"
#include "tests/sources/net/NetTestUtils.h"
#include "tests/support/TestPaths.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace Vantrel {
namespace {

// JPEG at quality 92 over smooth gradients with sharp 40-pixel squares.
// Colour is subsampled 2:1 both ways, so a sample next to a square's edge in
// the blue band may stray far (47 seen); gray has no such loss (2 seen). The
// mean stays small either way (1.8 and 0.3 seen).
constexpr int kMaxJpegErrorRgb = 64;
constexpr int kMaxJpegErrorGray = 8;
constexpr double kMeanJpegError = 3.0;

std::string script() { return vxtest::sourceDir() + "/tests/support/net/pillow_image_server.py"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Planar bands (as readSceneBytes gives them) to interleaved samples.
std::string interleaved(const std::vector<uint8_t>& planar, int bands) {
  const size_t n = planar.size() / size_t(bands);
  std::string out(planar.size(), '\0');
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < bands; ++b) out[i * size_t(bands) + size_t(b)] = char(planar[size_t(b) * n + i]);
  return out;
}

struct Opened {
  VXICountedRef<VXIImageServerDelegate> delegate;
  VXICountedRef<VXIImageletReader> reader;
};

VXStatus openImagelets(const std::string& page, SimpleDownloader& downloader, Opened& o) {
  o.delegate.adopt(VXIImageServerDelegate::create());
  VXStatus st = o.delegate->initialize(VXParsedUrl(page.c_str()), &downloader);
  if (st != VX_OK) return st;
  o.reader.adopt(VXIImageletReader::create());
  return o.reader->initialize(o.delegate.get(), &downloader, VX_IMAGELET_JPEG);
}

class ImageletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
    vxtest::useLoopbackOnly();
    VXDownloadOptions o;
    o.cacheFolder = vxtest::freshCacheFolder("imagelet");
    m_downloader = SimpleDownloader(o);
  }
  SimpleDownloader m_downloader;
};

TEST_F(ImageletTest, ImageletEqualsPillowDecodeAndTheSourceCrop) {
  for (const bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "gray" : "rgb");
    vxtest::ChildServer server;
    std::vector<std::string> args = {vxtest::kSystemPython, script(), "serve", "300", "200", "3"};
    if (gray) args.push_back("gray");
    ASSERT_TRUE(server.start(args));
    Opened o;
    ASSERT_EQ(openImagelets(server.baseUrl() + "/is/getimage?cat=c&img=pic", m_downloader, o), VX_OK);
    ASSERT_EQ(o.reader->getWidth(), 300u);
    ASSERT_EQ(o.reader->getHeight(), 200u);
    ASSERT_EQ(o.reader->getMinMagnification(), 0.25);
    const int bands = gray ? 1 : 3;
    ASSERT_EQ(o.reader->getNumBands(), bands);

    for (const VXIScene& scene : {VXIScene(40, 30, 64, 48, 1.0), VXIScene(20, 10, 33, 17, 0.5)}) {
      SCOPED_TRACE(scene.getMagnification());
      std::vector<uint8_t> got;
      ASSERT_EQ(readSceneBytes(*o.reader, scene, got), VX_OK);
      // The reply is still in the URL cache: Pillow decodes the same bytes.
      VXParsedUrl url;
      ASSERT_EQ(o.delegate->buildRequest(scene, VX_IMAGELET_JPEG, url), VX_OK);
      VXFilePath reply;
      ASSERT_TRUE(m_downloader.findCachedFile(urlCacheKey(url), reply));
      const std::string raw = vxtest::scratchDir() + "/pillow.raw";
      ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kSystemPython) + " " + script() + " decode '" +
                                   reply.systemPath() + "' " + raw),
                0);
      EXPECT_TRUE(interleaved(got, bands) == readFile(raw));

      if (scene.getMagnification() != 1.0) continue;
      const std::string source = vxtest::scratchDir() + "/source.raw";
      ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kSystemPython) + " " + script() + " crop 300 200 " +
                                   (gray ? "gray " : "") + "40 30 64 48 " + source),
                0);
      const std::string want = readFile(source), have = interleaved(got, bands);
      ASSERT_EQ(want.size(), have.size());
      int worst = 0;
      double sum = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        const int d = std::abs(int(uint8_t(want[i])) - int(uint8_t(have[i])));
        worst = std::max(worst, d);
        sum += d;
      }
      EXPECT_LE(worst, gray ? kMaxJpegErrorGray : kMaxJpegErrorRgb);
      EXPECT_LE(sum / double(want.size()), kMeanJpegError);
    }
  }
}

TEST_F(ImageletTest, EveryReadFetchesAnewAndAMismatchedImageletIsRefused) {
  // A real JPEG imagelet from the Pillow server, replayed by a loopback
  // server whose description may disagree with it.
  vxtest::ChildServer pillow;
  ASSERT_TRUE(pillow.start({vxtest::kSystemPython, script(), "serve", "64", "32", "1"}));
  VXParsedUrl jpegUrl((pillow.baseUrl() + "/is/getimage?cp=0.5,0.5&lev=0&wid=16&hei=8&oif=jpeg").c_str());
  VXFilePath jpegPath;
  ASSERT_EQ(m_downloader.download(jpegUrl, jpegPath), VX_OK);
  const std::string jpeg = readFile(jpegPath.systemPath());
  pillow.stop();

  vxtest::LoopbackHttpServer http;
  ASSERT_TRUE(http.start());
  std::string colorspace = "rgb";
  http.handle("/is/browse", [&](const vxtest::HttpRequest&) {
    return vxtest::HttpReply::ok("<Image width=\"64\" height=\"32\" colorspace=\"" + colorspace + "\"/>");
  });
  http.handle("/is/getimage",
              [&](const vxtest::HttpRequest&) { return vxtest::HttpReply::ok(jpeg, "image/jpeg"); });
  const std::string page = http.baseUrl() + "/is/getimage?cat=c&img=i";
  const VXIScene scene(24, 12, 16, 8, 1.0);
  Opened o;
  ASSERT_EQ(openImagelets(page, m_downloader, o), VX_OK);
  std::vector<uint8_t> first, second;
  ASSERT_EQ(readSceneBytes(*o.reader, scene, first), VX_OK);
  ASSERT_EQ(readSceneBytes(*o.reader, scene, second), VX_OK);
  EXPECT_EQ(http.requestCount("/is/getimage"), 2u);
  EXPECT_TRUE(first == second);

  colorspace = "cmyk";
  Opened four;
  ASSERT_EQ(openImagelets(page, m_downloader, four), VX_OK);
  EXPECT_EQ(readSceneBytes(*four.reader, scene, first), VX_ERR_PIXEL_BANDS);

  // A format the server delegate does not render is refused before any request.
  Opened png;
  colorspace = "rgb";
  ASSERT_EQ(openImagelets(page, m_downloader, png), VX_OK);
  auto other = VXICountedRef<VXIImageletReader>::adopting(VXIImageletReader::create());
  ASSERT_EQ(other->initialize(png.delegate.get(), &m_downloader, VX_IMAGELET_PNG), VX_OK);
  const size_t before = http.requestCount("/is/getimage");
  EXPECT_EQ(readSceneBytes(*other, scene, first), VX_ERR_IMAGELET_FORMAT);
  EXPECT_EQ(http.requestCount("/is/getimage"), before);

  // A reply that is not an image fails in the format reader.
  http.handle("/is/getimage", [](const vxtest::HttpRequest&) { return vxtest::HttpReply::ok("not a jpeg"); });
  EXPECT_NE(readSceneBytes(*o.reader, scene, first), VX_OK);
}

TEST(ImageletReaderTable, UnknownFormatsAreRefused) {
  VXIImageStage* reader = nullptr;
  const VXFilePath nowhere("/nonexistent/imagelet", VX_TEXT_UTF8);
  for (int id : {-1, 4, 6, 99}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(openImageletReader(id, nowhere, reader), VX_ERR_IMAGELET_FORMAT);
    EXPECT_EQ(reader, nullptr);
  }
  EXPECT_NE(openImageletReader(VX_IMAGELET_JPEG, nowhere, reader), VX_OK);
  EXPECT_NE(openImageletReader(VX_IMAGELET_TIFF, nowhere, reader), VX_OK);
  EXPECT_EQ(reader, nullptr);
}

// Every lossless imagelet format opens through the table and reads exactly
// the pixels Pillow wrote.
TEST(ImageletReaderTable, LosslessFormatsReadWhatPillowWrote) {
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  const std::string py = std::string(vxtest::kSystemPython) + " " + script();
  const std::string dir = vxtest::scratchDir();
  struct Case {
    int id;
    const char* format;
    bool gray;
  };
  for (const Case c : {Case{VX_IMAGELET_PNG, "PNG", false}, Case{VX_IMAGELET_PNG_ALT, "PNG", true},
                       Case{VX_IMAGELET_TIFF, "TIFF", false}, Case{VX_IMAGELET_TIFF, "TIFF", true},
                       Case{VX_IMAGELET_BMP, "BMP", false}}) {
    SCOPED_TRACE(std::string(c.format) + (c.gray ? " gray" : " rgb"));
    const std::string file = dir + "/imagelet-" + c.format + (c.gray ? "-gray" : "-rgb");
    const std::string gray = c.gray ? "gray " : "";
    ASSERT_EQ(vxtest::runCommand(py + " save 37 21 " + gray + c.format + " " + file), 0);
    ASSERT_EQ(vxtest::runCommand(py + " crop 37 21 " + gray + "0 0 37 21 " + file + ".raw"), 0);
    VXIImageStage* raw = nullptr;
    ASSERT_EQ(openImageletReader(c.id, VXFilePath(file.c_str(), VX_TEXT_UTF8), raw), VX_OK);
    auto reader = VXICountedRef<VXIImageStage>::adopting(raw);
    std::vector<uint8_t> got;
    ASSERT_EQ(readSceneBytes(*reader, VXIScene(0, 0, 37, 21, 1.0), got), VX_OK);
    EXPECT_TRUE(interleaved(got, c.gray ? 1 : 3) == readFile(file + ".raw"));
  }
}

// The image server's replies have a deadline of their own: a server that
// keeps sending, fast enough for any speed floor, still ends the open of
// the description or the read of a tile at that limit.
TEST(ImageServerReplyLimit, DescriptionAndImageletEndAtTheirLimit) {
  using Clock = std::chrono::steady_clock;
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  // Under the image server's cap, and more than is sent before the server
  // gives up.
  constexpr size_t kDeclared = size_t(15) << 20;
  auto endless = [](const std::string& start) {
    vxtest::HttpReply r = vxtest::HttpReply::ok(start, "text/xml");
    r.fault = vxtest::HttpFault::EndlessDeclared;
    r.declaredBytes = kDeclared;
    r.dripMs = 50;
    const auto begun = Clock::now();
    r.more = [begun](std::string& piece) {
      piece.assign(20000, ' ');
      return Clock::now() - begun < std::chrono::seconds(12);
    };
    return r;
  };
  server.handle("/slow/browse", [&](const vxtest::HttpRequest&) { return endless("<Image width=\"64\""); });
  server.handle("/fast/browse", [](const vxtest::HttpRequest&) {
    return vxtest::HttpReply::ok("<Image width=\"64\" height=\"64\"/>", "text/xml");
  });
  server.handle("/fast/getimage", [&](const vxtest::HttpRequest&) { return endless("\xFF\xD8\xFF"); });
  VXDownloadOptions o = imageServerDownloadOptions();
  EXPECT_EQ(o.replyTimeoutMs, kImageServerReplyMs);
  o.replyTimeoutMs = 1000;
  o.cacheFolder = vxtest::freshCacheFolder("reply-limit");
  SimpleDownloader downloader(o);
  // Without the limit each would end only when the server gives up, with
  // the connection aborted. A sanitizer build with every core busy ends
  // each about 1.0 s after its start; the bound leaves room for a busier
  // machine.
  const auto limit = std::chrono::milliseconds(o.replyTimeoutMs) + std::chrono::seconds(6);

  auto start = Clock::now();
  Opened slow;
  EXPECT_EQ(openImagelets(server.baseUrl() + "/slow/getimage?cat=c&img=pic", downloader, slow),
            VX_NET_TIMEOUT);
  EXPECT_LT(Clock::now() - start, limit);

  Opened fast;
  ASSERT_EQ(openImagelets(server.baseUrl() + "/fast/getimage?cat=c&img=pic", downloader, fast), VX_OK);
  std::vector<uint8_t> got;
  start = Clock::now();
  EXPECT_EQ(readSceneBytes(*fast.reader, VXIScene(0, 0, 16, 16, 1.0), got), VX_NET_TIMEOUT);
  EXPECT_LT(Clock::now() - start, limit);
}

// A server that answers an imagelet with an error status: the transfer
// failed, and the read says so as a transfer's failure (which the tile
// cache reads again later), not as the bare 1 of a file that never came.
TEST(ImageletErrors, ErrorStatusIsAFailedTransfer) {
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.handle("/is/browse", [](const vxtest::HttpRequest&) {
    return vxtest::HttpReply::ok("<Image width=\"64\" height=\"64\"/>", "text/xml");
  });
  int status = 500;
  server.handle("/is/getimage",
                [&](const vxtest::HttpRequest&) { return vxtest::HttpReply::withStatus(status); });
  VXDownloadOptions o;
  o.cacheFolder = vxtest::freshCacheFolder("imagelet-errors");
  SimpleDownloader downloader(o);
  Opened opened;
  ASSERT_EQ(openImagelets(server.baseUrl() + "/is/getimage?cat=c&img=pic", downloader, opened), VX_OK);
  for (const int answer : {500, 503, 404}) {
    SCOPED_TRACE(answer);
    status = answer;
    std::vector<uint8_t> got;
    const VXStatus st = readSceneBytes(*opened.reader, VXIScene(0, 0, 16, 16, 1.0), got);
    EXPECT_EQ(st, httpReplyStatus(answer));
    EXPECT_TRUE(isTransferFailure(st));
  }
}

}  // namespace
}  // namespace Vantrel
