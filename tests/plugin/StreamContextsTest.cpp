// Image-server and Orxlet addresses through the context factory, against
// the Pillow stand-in image server on the loopback interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXIImageStage.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "tests/support/TestPaths.h"
#include "tests/support/net/ChildServer.h"
#include "tests/support/net/LoopbackHttpServer.h"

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

}  // namespace
