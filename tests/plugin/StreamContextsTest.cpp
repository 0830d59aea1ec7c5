// Image-server and Orxlet addresses through the context factory, against
// the Pillow stand-in image server on the loopback interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXIImageStage.h"
#include "platform/ui/VXWinRegistry.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "plugin/ui/PluginSettings.h"
#include "rz3/readers/OrxletImageReader.h"
#include "tests/plugin/TestController.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/net/OrxletHttpHandler.h"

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

}  // namespace
