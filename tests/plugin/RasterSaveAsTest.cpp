// TIFF files shown by the plug-in's viewer and saved through Save As, beside
// what vx-scene writes of them: 4-bit gray over the whole byte (GDAL's
// samples times 17), CMYK of 8 and 16 bits through the viewer's conversion
// to RGB, 12-bit gray over 8 bits, a gray colour map applied (as Pillow
// applies it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/model/VXICountedRef.h"
#include "sources/formats/TIFFXImageReader.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/plugin/TestController.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

std::string sceneTool() { return vxtest::sceneToolPath(); }

// The plug-in's controller over a stage the test opens, shown as an opened
// image is shown.
class StageController : public WinController {
 public:
  VXStatus showStage(VXIImageStage* stage) {
    m_context = std::make_unique<vxtest::StageContext>(stage);
    m_viewer->setSourceReadLock(&m_context->readLock());
    if (VXStatus s = m_viewer->setImage(stage, nullptr); s != VX_OK) return s;
    if (VXStatus s = m_viewer->initFillPixel(); s != VX_OK) return s;
    if (VXStatus s = m_overlay->setImage(stage); s != VX_OK) return s;
    m_colourDisplay = stage->getPixelProps()->getColorSpaceWithoutAlpha() != VXI_CS_GRAY;
    for (int b = 0; b < 3; ++b) m_bandMap[b] = m_colourDisplay ? uint16_t(b) : 0;
    const double centre[2] = {0.5, 0.5};
    m_viewer->setCenterAndMagnification(centre, 1.0);
    m_control->invalidate(nullptr);
    return VX_OK;
  }
};

class RasterSaveAs : public vxtest::ControlWindowTest {
 protected:
  class StageSite : public VeltroControlWindow::Owner {
   public:
    void OnDraw(const RECT&) override {}
    WinController& Controller() override { return controller; }
    StageController controller;
  };

  void SetUp() override {
    if (!vxtest::haveProgram(vxtest::kPython) || !std::filesystem::exists(sceneTool()))
      GTEST_SKIP() << "needs Pillow, GDAL's bindings and vx-scene";
    ControlWindowTest::SetUp();
    makeFolder("raster-saveas");
    std::ofstream(dir + "/make.py")
        << "import numpy as np\nfrom osgeo import gdal\nfrom PIL import Image\n"
        << "y, x = np.mgrid[0:64, 0:80]\n"
        << "d = gdal.GetDriverByName('GTiff').Create('" << dir
        << "/nbits4.tif', 80, 64, 1, gdal.GDT_Byte, ['NBITS=4'])\n"
        << "d.GetRasterBand(1).WriteArray(((x + y) % 16).astype(np.uint8))\n"
        << "ct = gdal.ColorTable()\n"
        << "for i in range(16): ct.SetColorEntry(i, (i * 17, i * 17, i * 17, 255))\n"
        << "d = gdal.GetDriverByName('GTiff').Create('" << dir
        << "/gray_map4.tif', 80, 64, 1, gdal.GDT_Byte, ['NBITS=4'])\n"
        << "d.GetRasterBand(1).WriteArray(((x * 3 + y) % 16).astype(np.uint8))\n"
        << "d.GetRasterBand(1).SetColorTable(ct)\nd = None\n"
        << "rgb = np.stack([x * 3, y * 4, (x + y) * 2], axis=-1).astype(np.uint8)\n"
        << "Image.fromarray(rgb).convert('CMYK').save('" << dir << "/cmyk.tif')\n"
        << "d = gdal.GetDriverByName('GTiff').Create('" << dir
        << "/cmyk16.tif', 80, 64, 4, gdal.GDT_UInt16, ['PHOTOMETRIC=CMYK'])\n"
        << "for b in range(4): d.GetRasterBand(b + 1).WriteArray(((x * 800 + y * 500 * b + 9000 * b) % 65536)"
        << ".astype(np.uint16))\n"
        << "d = gdal.GetDriverByName('GTiff').Create('" << dir
        << "/u12.tif', 80, 64, 1, gdal.GDT_UInt16, ['NBITS=12'])\n"
        << "d.GetRasterBand(1).WriteArray(((x * 51 + y * 13) % 4096).astype(np.uint16))\nd = None\n";
    ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + dir + "/make.py"), 0);
  }

  // Opens the file with the TIFF reader in a fresh control window, as an
  // opened image, and lets every tile be drawn.
  StageController& show(const std::string& name) {
    stageSite = std::make_unique<StageSite>();
    window = std::make_unique<VeltroControlWindow>(stageSite.get());
    EXPECT_NE(window->CreateControlWindow(top, RECT{0, 0, 300, 200}), nullptr);
    auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
    EXPECT_EQ(reader->initialize(VXFilePath((dir + "/" + name).c_str(), VX_TEXT_UTF8), false), VX_OK);
    EXPECT_EQ(stageSite->controller.showStage(reader.get()), VX_OK);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    return stageSite->controller;
  }

  // The image's part of the drawing window, as painted.
  VXWinImage shown(StageController& c) {
    c.drawingWindow()->invalidate(nullptr);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    const VXWinImage window = desktop->captureWindow(c.drawingWindow()->getWindow());
    const VXIIntRect view = c.viewer()->getViewRect();
    const int w = int(c.viewer()->getWidth()), h = int(c.viewer()->getHeight());
    VXWinImage part;
    for (int y = std::max(0, -view.y0); y < std::min<int>(window.height, h - view.y0); ++y) {
      for (int x = std::max(0, -view.x0); x < std::min<int>(window.width, w - view.x0); ++x)
        part.pixels.push_back(window.at(x, y));
      ++part.height;
    }
    part.width = part.height ? int(part.pixels.size()) / part.height : 0;
    return part;
  }

  std::unique_ptr<StageSite> stageSite;
};

// 16-bit CMYK converted as 8-bit CMYK (never its C, M and Y as R, G and B)
// and 12-bit gray over 8 bits, on screen, in Save As and in vx-scene's PNG
// alike.
TEST_F(RasterSaveAs, SavedAsShownAndAsVxSceneWrites) {
  for (const char* stem : {"nbits4", "cmyk", "gray_map4", "cmyk16", "u12"}) {
    SCOPED_TRACE(stem);
    StageController& c = show(std::string(stem) + ".tif");
    const VXWinImage painted = shown(c);
    desktop->script().saveAsAnswer = VXSaveAsAnswer{false, dir + "/" + stem + "_saved.png", 4};
    ASSERT_EQ(c.SaveAs(), VX_OK) << c.lastStatus();
    ASSERT_EQ(vxtest::runCommand(sceneTool() + " " + dir + "/" + stem + ".tif --mag 1 -o " + dir + "/" +
                                 stem + "_scene.png >/dev/null"),
              0);
    VXWinImage saved, scene;
    ASSERT_TRUE(readPng(dir + "/" + stem + "_saved.png", &saved));
    ASSERT_TRUE(readPng(dir + "/" + stem + "_scene.png", &scene));
    EXPECT_EQ(saved.width, 80);
    EXPECT_EQ(vxtest::differences(saved, painted), "");
    EXPECT_EQ(vxtest::differences(scene, saved), "");
    window.reset();
    stageSite.reset();
  }
  // The 4-bit file's values, as GDAL reads them, times 17.
  const std::string got = vxtest::output(
      std::string(vxtest::kPython) +
      " -c \"import numpy as np; from osgeo import gdal; from PIL import Image; " + "a = gdal.Open('" + dir +
      "/nbits4.tif').ReadAsArray().astype(int) * 17; " + "b = np.asarray(Image.open('" + dir +
      "/nbits4_saved.png').convert('L')).astype(int); print(int((a != b).sum()))\"");
  EXPECT_EQ(got, "0\n");
}

}  // namespace
