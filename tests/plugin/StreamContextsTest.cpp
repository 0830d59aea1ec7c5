// Image-server and Orxlet addresses through the context factory, against
// the Pillow stand-in image server on the loopback interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXISceneBuffer.h"
#include "platform/ui/VXWinRegistry.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "plugin/ui/PluginSettings.h"
#include "rz3/readers/OrxletImageReader.h"
#include "sources/net/VXNetStatus.h"
#include "tests/plugin/TestController.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/net/OrxletHttpHandler.h"
#include "tests/support/rz2/RZ2StreamServer.h"
#include "tests/support/rz2/RZ2TestEncoder.h"

using namespace Vantrel;

namespace {

std::string script() { return vxtest::sourceDir() + "/tests/support/net/pillow_image_server.py"; }

TEST(StreamContexts, ImageServerAndOrxletFallback) {
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  vxtest::useLoopbackOnly();
  vxtest::ChildServer server;
  ASSERT_TRUE(server.start({vxtest::kSystemPython, script(), "serve", "300", "200", "3"}));
  const std::string hostPart = server.baseUrl().substr(std::string("http://").size());
  struct Case {
    int32_t type;
    std::string page;
  } cases[] = {{kImageTypeImageServer, server.baseUrl() + "/is/getimage?cat=c&img=pic"},
               // The stand-in knows no Orxlet schema: the address opens as imagelets.
               {kImageTypeOrxletStream, "orxlet://" + hostPart + "/is/getimage?cat=c&img=pic"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::unique_ptr<ImageFormatContext> context;
    ASSERT_EQ(CreateImageFormatContext(c.type, VXParsedUrl(c.page.c_str()), context), 0);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->GetImage(), nullptr);
    EXPECT_EQ(context->GetImage()->getWidth(), 300u);
    EXPECT_EQ(context->GetImage()->getHeight(), 200u);
    EXPECT_EQ(context->GetImagelet(), nullptr);
    EXPECT_EQ(context->GetOrxletReader(), nullptr);
  }
  // Nobody listening: the image-server attempt's failure is the result.
  std::unique_ptr<ImageFormatContext> none;
  EXPECT_NE(CreateImageFormatContext(kImageTypeOrxletStream,
                                     VXParsedUrl("orxlet://127.0.0.1:1/is?cat=c&img=p"), none),
            0);
  EXPECT_EQ(none, nullptr);
}

// Imagelets that the server cuts short: a read of the image fails with the
// JPEG reader's word for it, where it was drawn as the decoder's filler.
TEST(StreamContexts, CutImageletFailsTheRead) {
  if (!std::filesystem::exists(vxtest::kSystemPython)) GTEST_SKIP() << "no system python3";
  vxtest::useLoopbackOnly();
  vxtest::ChildServer server;
  ASSERT_TRUE(server.start({vxtest::kSystemPython, script(), "serve", "300", "200", "3", "cut"}));
  std::unique_ptr<ImageFormatContext> context;
  const std::string page = server.baseUrl() + "/is/getimage?cat=c&img=pic";
  ASSERT_EQ(CreateImageFormatContext(kImageTypeImageServer, VXParsedUrl(page.c_str()), context), 0);
  VXIImageStage* image = context->GetImage();
  VXISceneBuffer buffer(*image->getPixelProps(), 300, 200);
  EXPECT_EQ(image->read(VXIScene(0, 0, 300, 200, 1.0), buffer), VX_ERR_JPEG_DAMAGED);
}

// The description and the imagelets are small: an endless reply is cut at
// their limit, long before the cache's.
TEST(StreamContexts, ImageServerReplyStopsAtItsLimit) {
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.handle("/is/browse", [](const vxtest::HttpRequest&) {
    vxtest::HttpReply r = vxtest::HttpReply::ok(std::string(64 * 1024, ' '), "text/xml");
    r.fault = vxtest::HttpFault::Endless;
    return r;
  });
  std::unique_ptr<ImageFormatContext> context;
  const std::string page = server.baseUrl() + "/is/getimage?cat=c&img=endless";
  EXPECT_EQ(CreateImageFormatContext(kImageTypeImageServer, VXParsedUrl(page.c_str()), context),
            VX_NET_TOO_LARGE);
  EXPECT_EQ(context, nullptr);
}

// An RZ3 stream takes the per-user breakpoint and target size and writes no
// disk cache.
TEST(StreamContexts, Rz3StreamGetsTheSettingsAndNoCache) {
  win::VXWinRegistry::useMemory();
  vxtest::useLoopbackOnly();
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage image;
  image.width = 120;
  image.height = 80;
  image.bands = 3;
  image.levels = 3;
  image.subblockSize = 16;
  file.images = {image};
  const std::string path = vxtest::scratchDir() + "/ctx_stream.rz3";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
  OrxletFileServer files;
  ASSERT_EQ(files.open(path), VX_OK);
  vxtest::OrxletHttpHandler handler(files);
  vxtest::LoopbackHttpServer http;
  ASSERT_TRUE(http.start());
  http.handle("/is/getimage", handler.handler());
  const std::string temp = vxtest::scratchDir() + "/ctx_temp";
  ASSERT_EQ(vxtest::runCommand("rm -rf '" + temp + "' && mkdir -p '" + temp + "'"), 0);
  ASSERT_EQ(setenv("TMPDIR", temp.c_str(), 1), 0);

  const float breakpoint = 0.5f;
  const uint32_t target = 65536;
  ASSERT_EQ(WriteServerPrefs(&breakpoint, &target, "native"), 0);
  {
    std::unique_ptr<ImageFormatContext> context;
    const std::string page = http.baseUrl() + "/is/getimage?cat=maps&img=one";
    ASSERT_EQ(CreateImageFormatContext(kImageTypeOrxletStream, VXParsedUrl(page.c_str()), context), 0);
    OrxletImageReader* reader = context->GetOrxletReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(context->GetImagelet(), nullptr);
    EXPECT_EQ(reader->getRZ2Reader(), nullptr);
    vxtest::TestController controller;
    ASSERT_EQ(controller.ApplyOrxletSettings(reader), 0);
    EXPECT_FLOAT_EQ(reader->getQualityThreshold(), 0.5f);
    EXPECT_EQ(reader->getTargetSize(), 65536);
  }
  EXPECT_FALSE(std::filesystem::exists(temp + "/Vantrel"));
  ASSERT_EQ(unsetenv("TMPDIR"), 0);
}

// The pixels of a scene as the stage decodes them, band after band.
std::vector<uint8_t> shownPixels(VXIImageStage& stage, const VXIScene& scene) {
  VXISceneBuffer buffer(*stage.getPixelProps(), int32_t(scene.getWidth()), int32_t(scene.getHeight()));
  std::vector<uint8_t> out;
  if (stage.read(scene, buffer) != VX_OK) return out;
  const int32_t sampleBytes = stage.getPixelProps()->getNumBytes() / stage.getPixelProps()->getNumBands();
  for (int b = 0; b < stage.getPixelProps()->getNumBands(); ++b)
    for (int32_t r = 0; r < int32_t(scene.getHeight()); ++r) {
      const auto* row = static_cast<const uint8_t*>(buffer.getBandData(b)) +
                        int64_t(r) * buffer.getTotalNumCols() * sampleBytes;
      out.insert(out.end(), row, row + int64_t(scene.getWidth()) * sampleBytes);
    }
  return out;
}

// An RZ2 stream opens through the plug-in's factory, keeps what it received
// in its disk cache file at close, and a second session over HTTP shows
// what the file holds without asking the server for it.
TEST(StreamContexts, Rz2StreamWritesItsCacheAtClose) {
  win::VXWinRegistry::useMemory();
  vxtest::useLoopbackOnly();
  vxtest::RZ2EncodeOptions options;
  options.levels = 3;
  options.blockWidth = options.blockHeight = 8;
  options.groupSize = 24;
  vxtest::RZ2EncodeResult encoded;
  ASSERT_TRUE(vxtest::encodeRZ2(vxtest::makeRZ2TestPicture(120, 80, 3, 7), options, encoded));
  vxtest::RZ2StreamServer rz2;
  ASSERT_TRUE(rz2.open(encoded.bytes));
  vxtest::OrxletHttpHandler handler(rz2);
  vxtest::LoopbackHttpServer http;
  ASSERT_TRUE(http.start());
  http.handle("/is/getimage", handler.handler());
  const std::string temp = vxtest::scratchDir() + "/ctx_rz2_temp";
  ASSERT_EQ(vxtest::runCommand("rm -rf '" + temp + "' && mkdir -p '" + temp + "'"), 0);
  ASSERT_EQ(setenv("TMPDIR", temp.c_str(), 1), 0);
  // A private URL cache: replies of an earlier run would spare the requests.
  ASSERT_EQ(setenv("XDG_CACHE_HOME", (temp + "/xdg").c_str(), 1), 0);
  const std::string page = http.baseUrl() + "/is/getimage?cat=maps&item=a/b";
  // The first session sees the left half only, so the file holds that.
  const VXIScene held(0, 0, 60, 80, 1.0);
  const VXIScene whole(0, 0, 120, 80, 1.0);

  std::vector<uint8_t> firstPixels;
  {
    std::unique_ptr<ImageFormatContext> context;
    ASSERT_EQ(CreateImageFormatContext(kImageTypeOrxletStream, VXParsedUrl(page.c_str()), context), 0);
    OrxletImageReader* reader = context->GetOrxletReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->getRZ2Reader(), nullptr);
    bool busy = true;
    for (int i = 0; i < 200 && !reader->isBestQuality(held); ++i)
      ASSERT_EQ(context->GetImagelet()->update(held, busy), VX_OK);
    ASSERT_TRUE(reader->isBestQuality(held));
    EXPECT_FALSE(reader->isBestQuality(whole));
    EXPECT_GT(rz2.requests.load(), 0);
    firstPixels = shownPixels(*context->GetImage(), held);
    ASSERT_FALSE(firstPixels.empty());
  }
  std::string cacheFile;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp))
    if (entry.path().filename() == "a-b.olt") cacheFile = entry.path().string();
  ASSERT_FALSE(cacheFile.empty());
  EXPECT_EQ(cacheFile, temp + "/Vantrel/orxlets/127.0.0.1/maps/a-b.olt");
  EXPECT_GT(std::filesystem::file_size(cacheFile), 0u);

  {
    std::unique_ptr<ImageFormatContext> context;
    ASSERT_EQ(CreateImageFormatContext(kImageTypeOrxletStream, VXParsedUrl(page.c_str()), context), 0);
    OrxletImageReader* reader = context->GetOrxletReader();
    ASSERT_NE(reader, nullptr);
    const int afterOpen = rz2.requests.load();
    EXPECT_TRUE(reader->isBestQuality(held));
    bool changed = true;
    ASSERT_EQ(context->GetImagelet()->update(held, changed), VX_OK);
    EXPECT_FALSE(changed);
    EXPECT_EQ(shownPixels(*context->GetImage(), held), firstPixels);
    EXPECT_EQ(rz2.requests.load(), afterOpen);
    // What the file does not hold is still fetched.
    EXPECT_FALSE(reader->isBestQuality(whole));
    ASSERT_EQ(context->GetImagelet()->update(whole, changed), VX_OK);
    EXPECT_TRUE(changed);
    EXPECT_GT(rz2.requests.load(), afterOpen);
  }
  ASSERT_EQ(unsetenv("TMPDIR"), 0);
  ASSERT_EQ(unsetenv("XDG_CACHE_HOME"), 0);
}

}  // namespace
