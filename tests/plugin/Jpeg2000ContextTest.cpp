// JPEG 2000 files through the controller: a lossless file from the
// reference encoder shows the source's pixels, and Save As writes the whole
// visible part at magnifications the codestream reader cannot give itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/model/VXIImagelet.h"
#include "foundation/model/VXISceneBuffer.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

using vxtest::output;

// A 400 x 240 lossless JP2 in the 300 x 160 drawing area.
class Jpeg2000View : public vxtest::ControlWindowTest {
 protected:
  void SetUp() override {
    if (!vxtest::haveImagingTools() || !vxtest::haveProgram("opj_compress") ||
        !vxtest::haveProgram("gdalinfo"))
      GTEST_SKIP() << "needs xplanet-images, Pillow, vx-encode, OpenJPEG's and GDAL's tools";
    ControlWindowTest::SetUp();
    make();
    makeFolder("jp2view");
    ASSERT_TRUE(vxtest::makeCrop(dir, "src", 1000, 250, 400, 240));
    jp2 = dir + "/src.jp2";
    ASSERT_EQ(
        vxtest::runCommand("opj_compress -i '" + dir + "/src.png' -o '" + jp2 + "' -n 4 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(openFile(jp2));
  }

  std::string jp2;
};

TEST_F(Jpeg2000View, ViewAtOneEqualsPillowsCrop) {
  controller().NavigateTo(0.5, 0.5, 1.0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  controller().drawingWindow()->invalidate(nullptr);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage got = desktop->captureWindow(controller().drawingWindow()->getWindow());
  ASSERT_EQ(got.width, 300);
  ASSERT_EQ(got.height, 160);
  const std::string py = dir + "/crop.py";
  std::ofstream(py) << "from PIL import Image\n"
                    << "Image.open('" << dir << "/src.png').crop((50, 40, 350, 200)).save('" << dir
                    << "/crop.png')\n";
  ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + py), 0);
  VXWinImage want;
  ASSERT_TRUE(readPng(dir + "/crop.png", &want));
  EXPECT_EQ(vxtest::differences(got, want), "");
}

// The reader refuses magnifications above 1 and serves 0.7 from its
// half-size level: the export still writes everything the view shows.
TEST_F(Jpeg2000View, SaveAsWritesTheWholeVisiblePart) {
  struct Case {
    double m;
    const char* name;
    const char* size;
  } cases[] = {{0.7, "small.png", "Size is 280, 160"}, {2.0, "large.png", "Size is 300, 160"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller().NavigateTo(0.5, 0.5, c.m);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_TRUE(save(c.name, 4));
    EXPECT_NE(output("gdalinfo '" + dir + "/" + c.name + "'").find(c.size), std::string::npos);
  }
}

// The same gray picture in 8, 12 and 16 bits (the 12- and 16-bit samples
// the 8-bit ones scaled to their depth, rounded): 12 bits are shown over
// 0 .. 4095 and 16 over 0 .. 65535, so every depth shows, and Save As
// writes to each 8-bit format, the 8-bit picture itself.
TEST_F(Jpeg2000View, EveryDepthIsShownAndSavedAtItsBrightness) {
  const std::string py = dir + "/depths.py";
  std::ofstream(py)
      << "import struct\n"
      << "from PIL import Image\n"
      << "g = Image.open('" << dir << "/src.png').convert('L')\n"
      << "w, h = g.size\n"
      << "v = list(g.getdata())\n"
      << "for bits in (8, 12, 16):\n"
      << "    top = (1 << bits) - 1\n"
      << "    with open('" << dir << "/g%d.pgm' % bits, 'wb') as f:\n"
      << "        f.write(b'P5\\n%d %d\\n%d\\n' % (w, h, top))\n"
      << "        s = [(x * top + 127) // 255 for x in v]\n"
      << "        f.write(bytes(s) if bits == 8 else b''.join(struct.pack('>H', x) for x in s))\n";
  ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + py), 0);
  VXWinImage shown[3];
  const int depths[3] = {8, 12, 16};
  for (int i = 0; i < 3; ++i) {
    const std::string stem = dir + "/g" + std::to_string(depths[i]);
    ASSERT_EQ(
        vxtest::runCommand("opj_compress -i '" + stem + ".pgm' -o '" + stem + ".jp2' -n 4 >/dev/null 2>&1"),
        0);
    ASSERT_TRUE(openFile(stem + ".jp2"));
    controller().NavigateTo(0.5, 0.5, 1.0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    controller().drawingWindow()->invalidate(nullptr);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    shown[i] = desktop->captureWindow(controller().drawingWindow()->getWindow());
    for (const char* ext : {"jpg", "png", "gif", "bmp"}) {
      const DWORD filter = std::string(ext) == "jpg"   ? 3
                           : std::string(ext) == "png" ? 4
                           : std::string(ext) == "gif" ? 5
                                                       : 6;
      ASSERT_TRUE(save("g" + std::to_string(depths[i]) + "." + ext, filter)) << ext;
    }
  }
  ASSERT_EQ(shown[0].width, 300);
  double mean = 0;
  for (uint32_t p : shown[0].pixels) mean += p & 0xFF;
  mean /= double(shown[0].pixels.size());
  EXPECT_GT(mean, 60.0) << "the 8-bit picture itself is not dark";
  EXPECT_EQ(vxtest::differences(shown[1], shown[0]), "") << "12 bits";
  EXPECT_EQ(vxtest::differences(shown[2], shown[0]), "") << "16 bits";
  // Pillow compares each saved file with the 8-bit picture's.
  for (const char* ext : {"jpg", "png", "gif", "bmp"}) {
    for (int bits : {12, 16}) {
      SCOPED_TRACE(std::string(ext) + " of " + std::to_string(bits) + " bits");
      EXPECT_EQ(output(std::string(vxtest::kPython) +
                       " -c \"from PIL import Image, ImageChops; a = Image.open('" + dir + "/g8." + ext +
                       "').convert('L'); b = Image.open('" + dir + "/g" + std::to_string(bits) + "." + ext +
                       "').convert('L'); print(a.size, ImageChops.difference(a, b).getbbox())\""),
                "(300, 160) None\n");
    }
  }
}

// A file of signed 4-bit samples (p0_03 of the conformance suite) is
// shown and saved from black at its least (-8) to white at its most (7):
// what Save As writes to PNG and BMP, read back by gdal_translate, is
// opj_decompress's samples (offset by 8 under a maxval of 15) times 17
// over the visible part, and so is the view.
TEST_F(Jpeg2000View, SignedSamplesAreShownAndSavedFromTheirLeastToTheirMost) {
  const std::string file = vxtest::sourceDir() + "/tests/sources/jpeg2000/conformance/p0_03.j2k";
  ASSERT_TRUE(openFile(file));
  controller().NavigateTo(0.5, 0.5, 1.0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage shown = vxtest::shownImage(*desktop, controller());
  const VXIScene view = controller().viewer()->getCurrentScene();
  ASSERT_EQ(vxtest::runCommand("opj_decompress -i '" + file + "' -o '" + dir + "/opj.pgm' >/dev/null 2>&1"),
            0);
  const vxtest::Pnm opj = vxtest::readPnm(vxtest::j2ktools::readFile(dir + "/opj.pgm"));
  ASSERT_EQ(opj.maxval, 15);
  ASSERT_EQ(opj.width, 256);
  // The visible part of the image: the view's columns and rows within it.
  const int x0 = std::max(view.getFirstCol(), 0), y0 = std::max(view.getFirstRow(), 0);
  const int x1 = std::min(view.getLastCol(), 255), y1 = std::min(view.getLastRow(), 255);
  ASSERT_LT(x0, x1);
  std::vector<uint8_t> expected;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) expected.push_back(uint8_t(opj.samples[size_t(y) * 256 + size_t(x)] * 17));
  // The view, gray.
  std::vector<uint8_t> drawn;
  for (uint32_t p : shown.pixels) drawn.push_back(uint8_t(p & 0xFF));
  EXPECT_EQ(shown.width, x1 - x0 + 1);
  EXPECT_TRUE(vxtest::sameBytes(drawn, expected)) << "the view";
  for (const auto& [name, filter] : {std::pair{"signed.png", 4}, std::pair{"signed.bmp", 6}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(save(name, filter));
    ASSERT_EQ(vxtest::runCommand("gdal_translate -q -of PNM -b 1 '" + dir + "/" + name + "' '" + dir + "/" +
                                 name + ".pgm' >/dev/null 2>&1"),
              0);
    const vxtest::Pnm saved = vxtest::readPnm(vxtest::j2ktools::readFile(dir + "/" + name + ".pgm"));
    EXPECT_EQ(saved.width, x1 - x0 + 1);
    EXPECT_EQ(saved.height, y1 - y0 + 1);
    EXPECT_TRUE(vxtest::sameBytes(saved.samples, expected));
  }
}

// A codestream whose canvas origin is odd (1001, 777): at 1/2 its 199 x
// 133 pixels are the 99 x 66 of opj_decompress -r 1, not 100 x 67. The
// view shows that level and the fill beside it, no repeated or black
// column or row at its edges, and Save As writes that size.
class Jpeg2000OddOriginView : public vxtest::ControlWindowTest {
 protected:
  void SetUp() override {
    if (!vxtest::j2ktools::available() || !vxtest::haveProgram("gdalinfo"))
      GTEST_SKIP() << "needs OpenJPEG's and GDAL's tools";
    ControlWindowTest::SetUp();
    make();
    makeFolder("jp2odd");
    ASSERT_TRUE(vxtest::j2ktools::writeRaw(dir + "/src.raw", 199, 133, 1, 8, false, [](int, int x, int y) {
      return vxtest::j2ktools::pattern(0, x, y, 8, false);
    }));
    ASSERT_TRUE(
        vxtest::j2ktools::compress(dir + "/src.raw", dir + "/odd.j2k", "-n 3 -d 1001,777 -F 199,133,1,8,u"));
    ASSERT_TRUE(openFile(dir + "/odd.j2k"));
  }
};

TEST_F(Jpeg2000OddOriginView, HalfSizeShowsTheLevelAndNothingBeside) {
  controller().NavigateTo(0.5, 0.5, 0.5);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  controller().drawingWindow()->invalidate(nullptr);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage got = desktop->captureWindow(controller().drawingWindow()->getWindow());
  const VXIScene view = controller().viewer()->getCurrentScene();
  ASSERT_EQ(view.getNumCols(), got.width);
  ASSERT_EQ(view.getNumRows(), got.height);
  // The whole level lies inside the view, on white.
  constexpr int kW = 99, kH = 66;
  const int x0 = -view.getFirstCol(), y0 = -view.getFirstRow();
  ASSERT_TRUE(x0 > 0 && y0 > 0 && x0 + kW < got.width && y0 + kH < got.height) << x0 << "," << y0;
  std::vector<uint8_t> level;
  ASSERT_TRUE(vxtest::j2ktools::decompressRaw(dir + "/odd.j2k", 1, 1001, 777, 1001 + 199, 777 + 133, level));
  ASSERT_EQ(level.size(), size_t(kW * kH));
  VXWinImage want{got.width, got.height, std::vector<uint32_t>(got.pixels.size(), 0xFFFFFF)};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = level[size_t(y) * kW + x];
      want.pixels[size_t(y0 + y) * got.width + size_t(x0 + x)] = v << 16 | v << 8 | v;
    }
  EXPECT_EQ(vxtest::differences(got, want), "");

  ASSERT_TRUE(save("half.png", 4));
  EXPECT_NE(output("gdalinfo '" + dir + "/half.png'").find("Size is 99, 66"), std::string::npos);
}

// The viewer knows a JPEG 2000 file by .jpc too: the same codestream so
// named opens and shows as the .j2k does (refused by its name, the open
// would fail with 3 and keep the logo).
TEST_F(Jpeg2000OddOriginView, ACodestreamNamedJpcOpensAsOne) {
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage j2k = desktop->captureWindow(controller().drawingWindow()->getWindow());
  std::filesystem::copy_file(dir + "/odd.j2k", dir + "/odd.jpc",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(openFile(dir + "/odd.jpc"));
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage jpc = desktop->captureWindow(controller().drawingWindow()->getWindow());
  EXPECT_EQ(vxtest::differences(jpc, j2k), "");
}

// Any address: a file that is not JPEG 2000 fails with the reader's status
// and leaves no context.
TEST(Jpeg2000Contexts, FailedOpensLeaveNoContext) {
  const std::string dir = vxtest::scratchDir();
  std::ofstream(dir + "/not.jp2") << "plain text, not a codestream";
  const VXParsedUrl url(("file://" + dir + "/not.jp2").c_str());
  std::unique_ptr<ImageFormatContext> context;
  EXPECT_NE(CreateImageFormatContext(kImageTypeJpeg2000File, url, context), VX_OK);
  EXPECT_EQ(context, nullptr);
  const VXParsedUrl missing(("file://" + dir + "/missing.jp2").c_str());
  EXPECT_EQ(CreateImageFormatContext(kImageTypeJpeg2000File, missing, context), kStatusNotRegularFile);
  EXPECT_EQ(context, nullptr);
}

}  // namespace

namespace {

// A jpip address through the factory against the loopback JPIP server: the
// context's imagelet fetches a window until it is complete, and the stage
// then decodes it equal to the reference decoder.
TEST(Jpeg2000Contexts, JpipStreamFinishesEqualToTheReferenceDecoder) {
  if (!vxtest::j2ktools::available()) GTEST_SKIP() << "needs OpenJPEG's tools";
  const std::string d = vxtest::scratchDir() + "/ctx_jpip";
  const auto fn = [](int c, int x, int y) { return vxtest::j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(vxtest::j2ktools::writeRaw(d + ".raw", 200, 150, 3, 8, false, fn));
  ASSERT_TRUE(vxtest::j2ktools::compress(d + ".raw", d + ".j2k", "-F 200,150,3,8,u -n 4 -t 64,64 -r 30,8,1"));
  vxtest::useLoopbackOnly();
  struct Case {
    vxtest::JPIPTestServer::Fault fault;
    bool opens;
  } cases[] = {{vxtest::JPIPTestServer::Fault::None, true},
               {vxtest::JPIPTestServer::Fault::CloseBeforeHeader, false}};
  for (const auto& c : cases) {
    vxtest::JPIPTestServer server;
    ASSERT_TRUE(server.start(vxtest::j2ktools::readFile(d + ".j2k")));
    server.setFault(c.fault);
    const std::string page = "jpip://" + server.server() + "/" + vxtest::JPIPTestServer::request();
    std::unique_ptr<ImageFormatContext> context;
    const VXStatus status =
        CreateImageFormatContext(kImageTypeJpipStream, VXParsedUrl(page.c_str()), context);
    if (!c.opens) {
      EXPECT_NE(status, VX_OK);
      EXPECT_EQ(context, nullptr);
      continue;
    }
    ASSERT_EQ(status, VX_OK);
    VXIImageStage* stage = context->GetImage();
    VXIImagelet* imagelet = context->GetImagelet();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(imagelet, nullptr);
    ASSERT_EQ(stage->getWidth(), 200);
    ASSERT_EQ(stage->getHeight(), 150);
    const VXIScene scene(0, 0, 200, 150, 1.0);
    bool busy = true;
    for (int i = 0; i < 400 && busy; ++i) ASSERT_EQ(imagelet->update(scene, busy), VX_OK);
    ASSERT_FALSE(busy);
    VXISceneBuffer buffer(*stage->getPixelProps(), 200, 150);
    ASSERT_EQ(stage->read(scene, buffer), VX_OK);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(vxtest::j2ktools::decompressRaw(d + ".j2k", 0, 0, 0, 200, 150, expected));
    EXPECT_EQ(vxtest::planarBytes(buffer, 8), expected);
  }
}

}  // namespace
