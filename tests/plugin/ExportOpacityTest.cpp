// An image with opacity, exported: Save As and vx-scene write one picture
// (black where the opacity is below half), and Print puts on paper what the
// view shows (white there). The file is an RGB JP2 with a channel
// definition making its fourth component the opacity, as opj_compress
// writes it from an RGBA PNG; the pictures are checked against arithmetic
// on that PNG and against the screen, the printed PDF rasterised by
// pdftoppm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/plugin/PluginFixtures.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

using vxtest::output;

std::string sceneTool() { return vxtest::sceneToolPath(); }

constexpr int kWidth = 200, kHeight = 150;

// A 200 x 150 crop of the Blue Marble whose opacity is below half (0, 60,
// 126) over its left 140 columns, 70% of it, and at or above half (127,
// 200, 255) over the rest, losslessly in a JP2; it fits the 300 x 160
// drawing area at magnification 1.
class ExportOpacity : public vxtest::ControlWindowTest {
 protected:
  void SetUp() override {
    if (!vxtest::haveImagingTools() || !vxtest::haveProgram("opj_compress") ||
        !vxtest::haveProgram("pdftoppm") || !vxtest::haveProgram(sceneTool()))
      GTEST_SKIP() << "needs xplanet-images, Pillow, vx-encode, vx-scene, OpenJPEG's tools and poppler-utils";
    ControlWindowTest::SetUp();
    make();
    makeFolder("export-opacity");
    // masked.png: the colour where the opacity passes, black elsewhere;
    // over_white.png: white elsewhere.
    std::ofstream(dir + "/make.py") << "import numpy as np\nfrom PIL import Image\n"
                                    << "rgb = np.asarray(Image.open('" << vxtest::kBlueMarble
                                    << "').convert('RGB').crop((1000, 250, " << 1000 + kWidth << ", "
                                    << 250 + kHeight << ")))\n"
                                    << "y, x = np.mgrid[0:" << kHeight << ", 0:" << kWidth << "]\n"
                                    << "low = np.array([0, 60, 126])[(x + y) % 3]\n"
                                    << "high = np.array([127, 200, 255])[(x + y) % 3]\n"
                                    << "alpha = np.where(x < " << kWidth * 7 / 10
                                    << ", low, high).astype(np.uint8)\n"
                                    << "Image.fromarray(np.dstack([rgb, alpha])).save('" << dir
                                    << "/src.png')\n"
                                    << "passes = alpha[..., None] >= 127\n"
                                    << "Image.fromarray(np.where(passes, rgb, 0).astype(np.uint8)).save('"
                                    << dir << "/masked.png')\n"
                                    << "Image.fromarray(np.where(passes, rgb, 255).astype(np.uint8)).save('"
                                    << dir << "/over_white.png')\n";
    ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + dir + "/make.py"), 0);
    jp2 = dir + "/src.jp2";
    ASSERT_EQ(
        vxtest::runCommand("opj_compress -i '" + dir + "/src.png' -o '" + jp2 + "' -n 3 >/dev/null 2>&1"), 0);
    ASSERT_NE(output(sceneTool() + " '" + jp2 + "' --info").find("pixel: RGB + alpha, 4 band(s), uint8"),
              std::string::npos);
    ASSERT_TRUE(openFile(jp2));
    ASSERT_DOUBLE_EQ(controller().viewer()->getMagnification(), 1.0) << "the fit view";
  }

  // The image's part of the drawing window, as painted.
  VXWinImage shown() { return vxtest::shownImage(*desktop, controller()); }

  std::string jp2;
};

// Save As writes black where the opacity is below half, and vx-scene
// writes the same picture: at the fit view's magnification, and at a half
// where both read the codestream's smaller level through the mask.
TEST_F(ExportOpacity, VxSceneWritesWhatSaveAsWrites) {
  VXWinImage want;
  ASSERT_TRUE(readPng(dir + "/masked.png", &want));
  for (const double m : {1.0, 0.5}) {
    SCOPED_TRACE(m);
    controller().NavigateTo(0.5, 0.5, m);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    const std::string saved = "saved" + std::to_string(int(m * 100)) + ".png";
    const std::string scene = "scene" + std::to_string(int(m * 100)) + ".png";
    ASSERT_TRUE(save(saved, 4));
    ASSERT_EQ(vxtest::runCommand(sceneTool() + " '" + jp2 + "' --mag " + std::to_string(m) + " -o '" + dir +
                                 "/" + scene + "' >/dev/null"),
              0);
    VXWinImage fromSaveAs, fromScene;
    ASSERT_TRUE(readPng(dir + "/" + saved, &fromSaveAs));
    ASSERT_TRUE(readPng(dir + "/" + scene, &fromScene));
    EXPECT_EQ(fromSaveAs.width, int(kWidth * m));
    EXPECT_EQ(vxtest::differences(fromScene, fromSaveAs), "");
    if (m == 1.0) EXPECT_EQ(vxtest::differences(fromSaveAs, want), "");
  }
}

// Printed to a PDF at the screen's resolution, the fit view comes out as
// the screen shows it: white where the opacity is below half, not black.
TEST_F(ExportOpacity, PrintIsWhiteWhereTheViewIsWhite) {
  const VXWinImage screen = shown();
  VXWinImage overWhite;
  ASSERT_TRUE(readPng(dir + "/over_white.png", &overWhite));
  ASSERT_EQ(vxtest::differences(screen, overWhite), "") << "the view shows white where the opacity is low";

  constexpr int kPageWidth = 400, kPageHeight = 600;
  desktop->script().printCancels = false;
  desktop->script().printer.kind = VXPrinterSpec::kPdfFile;
  desktop->script().printer.width = kPageWidth;
  desktop->script().printer.height = kPageHeight;
  desktop->script().printer.dpi = 96;  // the screen's: the scene is printed as it is
  desktop->script().printer.output = dir + "/view.pdf";
  const VXStatus before = controller().lastStatus();
  ASSERT_EQ(controller().Print(), 0);
  EXPECT_EQ(controller().lastStatus(), before);
  // pdftoppm smooths an image drawn at less than four times its size: at
  // four device pixels a printer dot it draws each dot as a square, read
  // here at its centre.
  constexpr int kScale = 4;
  ASSERT_EQ(vxtest::runCommand("pdftoppm -r " + std::to_string(96 * kScale) + " -png -singlefile '" + dir +
                               "/view.pdf' '" + dir + "/page'"),
            0);
  VXWinImage rendered;
  ASSERT_TRUE(readPng(dir + "/page.png", &rendered));
  ASSERT_EQ(rendered.width, kPageWidth * kScale);
  ASSERT_EQ(rendered.height, kPageHeight * kScale);
  VXWinImage page;
  page.width = kPageWidth;
  page.height = kPageHeight;
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x)
      page.pixels.push_back(rendered.at(x * kScale + kScale / 2, y * kScale + kScale / 2));
  // The picture is centred on the page; around it the paper stays white.
  const int left = (kPageWidth - kWidth) / 2, top = (kPageHeight - kHeight) / 2;
  VXWinImage printed;
  printed.width = kWidth;
  printed.height = kHeight;
  int whiteOnScreen = 0, inkWhereWhite = 0, paperOutside = 0;
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x) {
      const bool inside = x >= left && x < left + kWidth && y >= top && y < top + kHeight;
      if (!inside) {
        paperOutside += page.at(x, y) == 0xFFFFFF;
        continue;
      }
      printed.pixels.push_back(page.at(x, y));
      if (screen.at(x - left, y - top) != 0xFFFFFF) continue;
      ++whiteOnScreen;
      inkWhereWhite += page.at(x, y) != 0xFFFFFF;
    }
  EXPECT_GE(whiteOnScreen, kWidth * kHeight * 7 / 10);
  EXPECT_EQ(inkWhereWhite, 0);
  EXPECT_EQ(paperOutside, kPageWidth * kPageHeight - kWidth * kHeight);
  EXPECT_EQ(vxtest::differences(printed, screen), "");
}

}  // namespace
