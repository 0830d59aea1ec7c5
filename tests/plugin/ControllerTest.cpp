#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/ui/MeasureReadout.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/PluginDialogs.h"
#include "plugin/ui/PluginSettings.h"
#include "plugin/ui/WinController.h"
#include "sources/net/VXNetStatus.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/plugin/TestController.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/platform/GoldenImage.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"
// Last: GDAL's headers define TRUE and FALSE as macros.
#include <cpl_conv.h>

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

constexpr const char* kFrameClass = "ControllerTestFrame";
LRESULT CALLBACK_frame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VXWinRegistry::useMemory();
    desktop = std::make_unique<VXHeadlessHost>(640, 480);
    WNDCLASSA wc;
    wc.lpfnWndProc = CALLBACK_frame;
    wc.lpszClassName = kFrameClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
    frame = CreateWindowExA(0, kFrameClass, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
  }
  void TearDown() override {
    controller.reset();
    DestroyWindow(frame);
    desktop.reset();
    UnregisterClassA(kFrameClass, nullptr);
  }
  WinController& make(const std::string& src) {
    controller = std::make_unique<WinController>();
    if (!src.empty()) {
      EXPECT_EQ(controller->SetParameter("src", src.c_str()), VX_OK);
    }
    EXPECT_EQ(controller->Create(frame), VX_OK);
    return *controller;
  }
  VXWinImage settled() {
    controller->control()->invalidate(nullptr);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    return desktop->captureWindow(controller->drawingWindow()->getWindow());
  }

  std::unique_ptr<VXHeadlessHost> desktop;
  HWND frame = nullptr;
  std::unique_ptr<WinController> controller;
};

TEST_F(ControllerTest, LaysOutLogoDrawingWindowAndStatusBar) {
  WinController& c = make("");
  EXPECT_EQ(desktop->dumpTree(frame),
            "ControllerTestFrame id=0 rect=(0,0,300,200) visible enabled \"frame\"\n"
            "  STATIC id=0 rect=(0,24,300,184) visible enabled \"\"\n"
            "  VXIHWNDControl_ClassName id=0 rect=(0,24,300,184) visible enabled \"\"\n"
            "  VeltroPanel id=0 rect=(0,0,300,24) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32770 rect=(2,2,22,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32771 rect=(25,2,47,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32772 rect=(50,2,72,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32815 rect=(75,2,97,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32773 rect=(228,2,250,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32775 rect=(253,2,275,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=57670 rect=(278,2,298,22) visible enabled \"\"\n"
            "    msctls_trackbar32 id=0 rect=(100,0,200,20) visible enabled \"Slider\"\n"
            "  msctls_statusbar32 id=59393 rect=(0,184,300,200) visible enabled \"\"\n");
  c.OnSize(200, 120);
  EXPECT_EQ(desktop->dumpTree(frame),
            "ControllerTestFrame id=0 rect=(0,0,300,200) visible enabled \"frame\"\n"
            "  STATIC id=0 rect=(0,24,200,104) visible enabled \"\"\n"
            "  VXIHWNDControl_ClassName id=0 rect=(0,24,200,104) visible enabled \"\"\n"
            "  VeltroPanel id=0 rect=(0,0,200,24) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32770 rect=(2,2,22,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32771 rect=(25,2,47,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32772 rect=(50,2,72,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32815 rect=(75,2,97,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32773 rect=(128,2,150,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=32775 rect=(153,2,175,22) visible enabled \"\"\n"
            "    VeltroBitmapButton id=57670 rect=(178,2,198,22) visible enabled \"\"\n"
            "    msctls_trackbar32 id=0 rect=(100,0,100,20) visible enabled \"Slider\"\n"
            "  msctls_statusbar32 id=59393 rect=(0,104,200,120) visible enabled \"\"\n");
  // The default help address replaces one a page gave before the windows.
  EXPECT_EQ(c.helpUrl().scheme(), "https");
}

TEST_F(ControllerTest, HelpAddressGivenBeforeCreateIsReplacedByTheDefault) {
  controller = std::make_unique<WinController>();
  ASSERT_EQ(controller->SetParameter("helpURL", "http://page.example/help.html"), VX_OK);
  ASSERT_EQ(controller->Create(frame), VX_OK);
  EXPECT_NE(controller->helpUrl().host(), "page.example");
}

TEST_F(ControllerTest, FailedOpensKeepTheLogoAndTheirStatus) {
  const std::string dir = vxtest::scratchDir();
  const std::string fifo = dir + "/controller_fifo.rz3";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string cloud = dir + "/cloud.rz4";
  std::ofstream(cloud, std::ios::binary) << std::string("vorx\x04\x00\x00\x00", 8);
  ASSERT_EQ(vxtest::runCommand("mkdir -p " + dir + "/folder.rz3"), 0);
  // Its packet headers alone would cost far more than any encoder's output.
  const std::string costly = dir + "/costly.jp2";
  {
    const auto bytes = vxtest::j2khostile::layersBombOfSize(size_t{1} << 20, true).codestream(true);
    std::ofstream(costly, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  struct Case {
    const char* what;
    std::string src;
    VXStatus status;
  } cases[] = {
      {"no address", "", 3},
      {"a FIFO, refused before any read", "file://" + fifo, 50607},
      {"a folder", "file://" + dir + "/folder.rz3", 50607},
      {"a missing file", "file://" + dir + "/missing.rz3", 50607},
      {"a raster type the plug-in does not show", "file://" + dir + "/a.tif", 3},
      {"a point cloud", "file://" + cloud, 1},
      {"a codestream past the work rule", "file://" + costly, VX_ERR_J2K_TOO_COSTLY},
      {"an Orxlet stream from a host that does not resolve", "http://h/getimage?cat=1&img=2",
       VX_NET_NAME_NOT_RESOLVED},
      {"FILE in capitals goes to the downloader", "FILE://" + cloud, VX_NET_BAD_SCHEME},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    WinController& c = make(k.src);
    const size_t boxes = desktop->script().messageBoxes.size();
    EXPECT_EQ(c.OpenImage(), k.status);
    EXPECT_EQ(c.lastStatus(), k.status);
    EXPECT_TRUE(IsWindowVisible(c.logoWindow()));
    EXPECT_FALSE(c.hasContext());
    if (k.status == 1) {
      ASSERT_EQ(desktop->script().messageBoxes.size(), boxes + 1);
      EXPECT_EQ(desktop->script().messageBoxes.back().second, "Couldn't open image");
      EXPECT_EQ(
          desktop->script().messageBoxes.back().first,
          cloud +
              " includes LiDAR data and must be opened with Vantrel Atlasio or another application that "
              "supports Orvex files containing LiDAR data.");
    } else {
      EXPECT_EQ(desktop->script().messageBoxes.size(), boxes);
    }
    controller.reset();
  }
  ::unlink(fifo.c_str());
}

TEST_F(ControllerTest, InstallFolderFromTheMachineKeyOrTheControlsRegistration) {
  {
    // Nothing registered: the system's GDAL data and PROJ library serve,
    // and the read-out works.
    CPLSetConfigOption("GDAL_DATA", nullptr);
    CPLSetConfigOption("PROJSO", nullptr);
    WinController c;
    EXPECT_EQ(c.lastStatus(), 0);
    std::string path;
    EXPECT_EQ(WinController::FindInstallFolder("gdal", path), 5);
    const std::string data = CPLGetConfigOption("GDAL_DATA", "");
    EXPECT_TRUE(std::ifstream(data + "/gdalvrt.xsd").good()) << data;
    EXPECT_NE(std::string(CPLGetConfigOption("PROJSO", "")).find("libproj"), std::string::npos);
    VXGeoReadout readout;
    char* wkt = nullptr;
    ASSERT_EQ(wktFromEpsgCode(4326, &wkt), 0);
    EXPECT_EQ(readout.init(wkt), 0);
    std::free(wkt);
  }
  const std::string folder = vxtest::scratchDir() + "/byclass";
  ASSERT_EQ(vxtest::runCommand("mkdir -p " + folder + "/gdal " + folder + "/proj"), 0);
  HKEY k = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\InprocServer32", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      0);
  const std::string module = folder + "/nppelview.so";
  RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                 static_cast<DWORD>(module.size() + 1));
  RegCloseKey(k);
  std::string path;
  EXPECT_EQ(WinController::FindInstallFolder("proj", path), 0);
  EXPECT_EQ(path, folder + "/proj");
  EXPECT_EQ(WinController::FindInstallFolder("doc", path), 5);

  const std::string install = vxtest::installPluginFolder();
  ASSERT_FALSE(install.empty());
  EXPECT_EQ(WinController::FindInstallFolder("proj", path), 0);
  EXPECT_EQ(path, install + "/proj");  // the machine key comes first
  WinController configured;
  EXPECT_EQ(configured.lastStatus(), 0);
  // A registered folder wins over the system's copies.
  EXPECT_EQ(std::string(CPLGetConfigOption("GDAL_DATA", "")), install + "/gdal");
  EXPECT_EQ(std::string(CPLGetConfigOption("PROJSO", "")), install + "/proj/proj.dll");
}

// A 150 x 100 RZ3 in a 120 x 80 drawing window.
class ControllerViewTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
    dir = vxtest::scratchDir();
    file = vxtest::makeMarble(dir, "view_marble", 600, 300, 150, 100);
    ASSERT_FALSE(file.empty());
    WinController& c = make("file://" + file);
    c.OnSize(120, 80 + kStatusBarHeight + WinController::kToolbarBand);
    ASSERT_EQ(c.OpenImage(), VX_OK);
    EXPECT_FALSE(IsWindowVisible(c.logoWindow()));
    EXPECT_EQ(c.viewer()->getMode(), VXIViewer::kModeZoomIn);
    EXPECT_TRUE(c.colourDisplay());
  }
  void view(double& x, double& y, double& m) {
    controller->viewer()->getCenter(x, y);
    m = controller->viewer()->getMagnification();
  }
  std::string dir, file;
};

TEST_F(ControllerViewTest, NavigateToShowsPillowsCropOfTheSource) {
  controller->NavigateTo(0.5, 0.5, 1.0);
  VXWinImage want;
  const std::string crop = dir + "/view_crop.py";
  std::ofstream(crop) << "from PIL import Image\n"
                      << "Image.open('" << dir << "/view_marble.png').crop((15, 10, 135, 90)).save('" << dir
                      << "/view_crop.png')\n";
  ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + crop), 0);
  ASSERT_TRUE(readPng(dir + "/view_crop.png", &want));
  EXPECT_EQ(vxtest::differences(settled(), want), "");
}

TEST_F(ControllerViewTest, ShowPartialImageTakesTheLargestPowerOfTwoThatFits) {
  struct Case {
    double l, t, r, b;
    double x, y, m;
  } cases[] = {
      {0, 0, 1, 1, 0.5, 0.5, 0.5},              // m = min(120/150, 80/100) = 0.8
      {0.25, 0.25, 0.75, 0.75, 0.5, 0.5, 1.0},  // m = 1.6
      {0.5, 0.0, 1.0, 0.25, 0.75, 0.125, 1.0},  // m = min(1.6, 3.2)
      {0.45, 0.45, 0.55, 0.55, 0.5, 0.5, 8.0},  // m = 8
  };
  const VXStatus before = controller->lastStatus();  // 5: no install folder in this registry
  for (const auto& c : cases) {
    controller->ShowPartialImage(c.l, c.t, c.r, c.b);
    double x, y, m;
    view(x, y, m);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
    EXPECT_DOUBLE_EQ(m, std::min(c.m, controller->viewer()->getMaxMagnification()));
  }
  EXPECT_EQ(controller->lastStatus(), before);
}

TEST_F(ControllerViewTest, NonFiniteAndInvertedRequestsLeaveTheView) {
  controller->NavigateTo(0.25, 0.75, 1.0);
  double x0, y0, m0;
  view(x0, y0, m0);
  const double nan = std::nan("");
  const double inf = INFINITY;
  controller->NavigateTo(nan, 0.5, 1.0);
  controller->NavigateTo(0.5, inf, 1.0);
  controller->NavigateTo(0.5, 0.5, 0.0);
  controller->NavigateTo(0.5, 0.5, -2.0);
  controller->ShowPartialImage(0.5, 0.5, 0.5, 0.75);   // right == left
  controller->ShowPartialImage(0.5, 0.75, 0.75, 0.5);  // bottom < top
  controller->ShowPartialImage(nan, 0, 1, 1);
  controller->ShowPartialImage(0, 0, inf, 1);
  double x, y, m;
  view(x, y, m);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(y, y0);
  EXPECT_EQ(m, m0);
  EXPECT_EQ(controller->lastStatus(), 3);
}

TEST_F(ControllerViewTest, ReopeningWaitsForTheOldImageAndDestructionStopsTheWork) {
  // Open again and again without letting anything settle, then go: no job
  // may outlive the context or the windows it reports to.
  for (int i = 0; i < 3; ++i) {
    controller->NavigateTo(0.3 * i, 0.5, 2.0);
    ASSERT_EQ(controller->OpenImage(), VX_OK);
  }
  controller->NavigateTo(0.5, 0.5, 1.0);
  controller.reset();
  EXPECT_TRUE(desktop->pumpUntilIdle());
}

}  // namespace

namespace {

// A georeferenced 150 x 100 RZ3 (WGS 84 longitude/latitude, a crop of the
// Blue Marble over the western Atlantic, about 26 degrees wide so that a
// polyline crosses UTM zones) in a 120 x 80 drawing window at magnification 1.
class MeasuringTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    if (!vxtest::haveImagingTools() || !vxtest::haveProgram("gdal_translate"))
      GTEST_SKIP() << "needs xplanet-images, Pillow, GDAL's tools and vx-encode";
    dir = vxtest::scratchDir();
    // 2048 pixels make 360 degrees.
    file = vxtest::makeGeoMarble(dir, "measure_marble", 600, 300, 150, 100, "EPSG:4326", -74.53125, 37.265625,
                                 360.0 / 2048, "rz3");
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(vxtest::installPluginFolder().empty());
    const int32_t display = kUnitKilometres, geo = kUnitMetres;
    const bool on = true;
    ASSERT_EQ(WriteMeasurePrefs(&display, &geo, &on, &on, &on, &on), VX_OK);
    WinController& c = make("file://" + file);
    ASSERT_EQ(c.lastStatus(), VX_OK);  // GDAL and PROJ found through the install folder
    c.OnSize(120, 80 + kStatusBarHeight + WinController::kToolbarBand);
    ASSERT_EQ(c.OpenImage(), VX_OK);
    c.NavigateTo(0.5, 0.5, 1.0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_TRUE(c.overlay()->hasReadout());
    ASSERT_TRUE(c.overlay()->isGeographic());
  }
  size_t points() const { return controller->overlay()->points().size(); }
  // (x, y) in the drawing window, below the toolbar's band.
  void click(VXWinInput::Button button, int x, int y) {
    POINT p{x, y};
    ClientToScreen(controller->drawingWindow()->getWindow(), &p);
    desktop->click(button, p.x, p.y);
    ASSERT_TRUE(desktop->pumpUntilIdle());
  }
  std::string dir, file;
};

TEST_F(MeasuringTest, OnlyLeftClicksWithCtrlOrInMeasureModeAddPoints) {
  controller->SetMode(VXIViewer::kModeZoomIn);
  click(VXWinInput::kRight, 30, 30);
  EXPECT_EQ(points(), 0u);
  controller->SetMode(VXIViewer::kModePan);
  click(VXWinInput::kLeft, 30, 30);
  EXPECT_EQ(points(), 0u);
  desktop->keyDown(VK_CONTROL);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  click(VXWinInput::kLeft, 40, 30);
  desktop->keyUp(VK_CONTROL);
  EXPECT_EQ(points(), 1u);
  controller->SetMode(VXIViewer::kModeMeasure);
  click(VXWinInput::kRight, 50, 30);
  click(VXWinInput::kLeft, 50, 30);
  EXPECT_EQ(points(), 2u);
  controller->ClearMeasurements();
  EXPECT_EQ(points(), 0u);
}

// Three clicks in measure mode: the polyline and its crosses over the
// image (golden), and the read-out of a move: panes and the coordinate
// text, the length the sum of the segments in kilometres.
TEST_F(MeasuringTest, PolylineAndReadout) {
  controller->SetMode(VXIViewer::kModeMeasure);
  const POINT clicks[] = {{20, 20}, {100, 30}, {60, 70}};
  for (const POINT& p : clicks) click(VXWinInput::kLeft, p.x, p.y);
  ASSERT_EQ(points(), 3u);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage picture = desktop->captureWindow(controller->drawingWindow()->getWindow());
  EXPECT_EQ(vxtest::compareWithGolden(picture, "tests/plugin/golden", "measure_polyline"), "");
  // Red segments between the points; blue crosses on them.
  EXPECT_EQ(picture.at(20, 20), 0x0000FFu);
  EXPECT_EQ(picture.at(60, 25), 0xFF0000u);

  POINT moved{61, 41};  // in the drawing window, below the toolbar
  ClientToScreen(controller->drawingWindow()->getWindow(), &moved);
  desktop->mouseMove(moved.x, moved.y);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  VXISingleImageStageViewer* v = controller->viewer();
  const VXIGeoPoint here = v->controlToGeo(VXIIntPoint{61, 41});
  const VXIIntPoint pixel = v->controlToImagePixel(VXIIntPoint{61, 41});
  VXGeoReadout readout;
  ASSERT_EQ(readout.init(controller->GetContextImage()->getGeoCoord()->getWKT()), VX_OK);
  double lat = 0, lon = 0;
  char mgrs[kMgrsTextCapacity] = {};
  ASSERT_EQ(readout.toMgrs(here.x, here.y, &lat, &lon, mgrs), VX_OK);
  const double km = geoLength(readout, controller->overlay()->points()) / 1000.0;
  char native[64], pixels[64], length[64];
  std::snprintf(native, sizeof native, "Native %.3f %.3f", here.x, here.y);
  std::snprintf(pixels, sizeof pixels, "Pixels %d %d", pixel.x, pixel.y);
  std::snprintf(length, sizeof length, "Measured Length: %.3f kilometers", km);
  EXPECT_EQ(controller->readoutText(), formatLatLon(lat, lon, degreeCharacter()) + "\r\nMGRS " + mgrs +
                                           "\r\n" + native + "\r\n" + pixels + "\r\n" + length);
  char pane[128] = {};
  SendMessageA(controller->statusBar(), SB_GETTEXTA, 4, reinterpret_cast<LPARAM>(pane));
  EXPECT_STREQ(pane, length);
  SendMessageA(controller->statusBar(), SB_GETTEXTA, 2, reinterpret_cast<LPARAM>(pane));
  EXPECT_STREQ(pane, pixels);
  EXPECT_GT(km, 1000.0);  // about 2000 km across the Atlantic

  // Leaving empties the panes and says that no segment is defined.
  desktop->mouseMove(200, 150);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  ASSERT_TRUE(desktop->advance(2 * VXIHWNDControl::kHoverPeriodMs));  // the hover check notices
  EXPECT_EQ(controller->readoutText(), "\r\n\r\n\r\n\r\nMeasured length: <no segments defined>");
}

}  // namespace

namespace {

// Tile decodes that fail on the viewer's worker threads, as the About box
// shows them.
class ControllerDecodeFailures : public ControllerTest {};

// A 512 x 256 codestream of two 256 x 256 tiles, the second one damaged or
// not (OpenJPEG refuses the damaged tile, the reader gives 50905), in a
// 120 x 80 drawing window. The open itself succeeds either way: only the
// tile's decode, in the background, fails. Whole, the status the
// controller started with stays. A host asks apart from About whether the
// view is whole: the damaged tile is the view's failure, in the reader's
// words; a Save As that fails afterwards (its folder missing) shows in
// About but is no failure of the view, damaged or whole.
TEST_F(ControllerDecodeFailures, FailedTileDecodeIsKeptAndShownByAbout) {
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "a tile that fails to decode" : "every tile decodes");
    vxtest::j2khostile::DataTiles tiles;
    tiles.width = 512, tiles.height = tiles.tileWidth = tiles.tileHeight = 256;
    tiles.damagedTile = damaged ? 1 : -1;
    const std::string file = vxtest::scratchDir() + "/decode_failure.j2k";
    ASSERT_TRUE(vxtest::j2ktools::writeFile(file, tiles.codestream(true)));
    WinController& c = make("file://" + file);
    const VXStatus before = c.lastStatus();
    c.OnSize(120, 80 + kStatusBarHeight + WinController::kToolbarBand);
    ASSERT_EQ(c.OpenImage(), VX_OK);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    EXPECT_EQ(c.lastStatus(), damaged ? VX_ERR_J2K_FATAL : before);
    std::string shown;
    desktop->script().autopilots[res::kAboutDialog] = [&](HWND d) {
      shown = vxtest::itemText(d, 231);
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    c.ShowAbout();
    EXPECT_EQ(shown, damaged ? "0xc6d9" : AboutDlg::statusText(before));

    const auto ask = [&] {
      res::AboutStatusQuery query;
      EXPECT_TRUE(c.HandleMessage(res::kAboutStatusQuery, 0, reinterpret_cast<LPARAM>(&query)));
      return query;
    };
    res::AboutStatusQuery query = ask();
    EXPECT_EQ(query.viewStatus, damaged ? VX_ERR_J2K_FATAL : VX_OK);
    if (damaged) {
      EXPECT_EQ(query.viewWords.rfind("tile 1 of the codestream ", 0), 0u) << query.viewWords;
      EXPECT_EQ(query.words, query.viewWords) << "About's words are the same";
    } else {
      EXPECT_EQ(query.viewWords, "");
    }
    desktop->script().messageBoxAnswers = {IDOK};
    desktop->script().saveAsAnswer = VXSaveAsAnswer{false, vxtest::scratchDir() + "/missing/view.png", 4};
    c.RunCommand(res::kCmdSaveAs);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    query = ask();
    EXPECT_EQ(query.status, 50004) << "About shows the failed Save As";
    EXPECT_EQ(query.viewStatus, damaged ? VX_ERR_J2K_FATAL : VX_OK);
    controller.reset();
  }
}

// A wavelet file cut short, as a half-downloaded one is: the open fails,
// and the control answers a host's About question with the status and
// where the file breaks, in the words vx-scene tells it in (read from
// vx-scene itself); a missing file, with the system's reason. Before, it
// answered 0x7d1 alone, whose text lists every short read.
TEST_F(ControllerDecodeFailures, AboutQueryTellsWhereACutWaveletFileBreaks) {
  if (!vxtest::haveImagingTools() || !vxtest::fileExists(vxtest::sceneToolPath()))
    GTEST_SKIP() << "needs xplanet-images, Pillow, vx-encode and vx-scene";
  const std::string dir = vxtest::scratchDir();
  const std::string whole = vxtest::makeMarble(dir, "cut_marble", 600, 200, 160, 120, "rz4");
  ASSERT_FALSE(whole.empty());
  const std::string cut = dir + "/cut_marble_half.rz4";
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::string said;
  EXPECT_EQ(vxtest::runCommand(vxtest::sceneToolPath() + " '" + cut + "' --info 2>&1", &said), 1) << said;
  const std::string head = "vx-scene: cannot open " + cut + ": ";
  ASSERT_EQ(said.rfind(head, 0), 0u) << said;
  const std::string words = said.substr(head.size(), said.find("; status") - head.size());
  ASSERT_NE(words.find("the file is cut short"), std::string::npos) << said;

  const struct {
    std::string file;
    VXStatus status;
    std::string words;
  } cases[] = {
      {cut, VX_ERR_RZ3_READ, words},
      {dir + "/missing.rz4", kStatusNotRegularFile,
       dir + "/missing.rz4 cannot be opened: No such file or directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    WinController& c = make("file://" + k.file);
    EXPECT_EQ(c.OpenImage(), k.status);
    res::AboutStatusQuery query;
    EXPECT_TRUE(c.HandleMessage(res::kAboutStatusQuery, 0, reinterpret_cast<LPARAM>(&query)));
    EXPECT_TRUE(query.answered);
    EXPECT_EQ(query.status, int32_t(k.status));
    EXPECT_EQ(query.words, k.words);
    controller.reset();
  }
}

// A 512 x 256 picture in two tiles over a JPP-stream whose tile-header
// bins do not read, so that every read of it fails (50905), beside the
// same codestream as a file whose two tiles are damaged (their tile-parts
// name no tile of it), in a 260 x 130 drawing window. The JPIP view's
// first read, made before the window's data arrive, draws two tiles
// without data (mid-gray); once they came, it is drawn as the file is,
// failed, and About shows the same status.
TEST_F(ControllerDecodeFailures, JpipViewWhoseReadsFailIsShownAsTheDamagedFile) {
  if (!vxtest::j2ktools::available()) GTEST_SKIP() << "needs OpenJPEG's tools";
  const std::string d = vxtest::scratchDir() + "/";
  const auto fn = [](int c, int x, int y) { return vxtest::j2ktools::pattern(c, x, y, 8, false); };
  ASSERT_TRUE(vxtest::j2ktools::writeRaw(d + "jpip-fails.raw", 512, 256, 3, 8, false, fn));
  ASSERT_TRUE(vxtest::j2ktools::compress(d + "jpip-fails.raw", d + "jpip-fails.j2k",
                                         "-F 512,256,3,8,u -t 256,256 -n 4 -PLT"));
  std::vector<uint8_t> codestream = vxtest::j2ktools::readFile(d + "jpip-fails.j2k");
  vxtest::useLoopbackOnly();
  vxtest::JPIPTestServer server;
  for (uint32_t tile : {0u, 1u}) server.setTileHeaderBin(tile, {0x12, 0x34});
  ASSERT_TRUE(server.start(codestream, vxtest::JPIPTestServer::StreamType::Jpp));
  size_t at = 2;  // past the main header's segments, then each tile-part by its length
  while (!(codestream[at] == 0xFF && codestream[at + 1] == 0x90))
    at += 2 + (size_t(codestream[at + 2]) << 8 | codestream[at + 3]);
  for (; at + 12 <= codestream.size() && codestream[at] == 0xFF && codestream[at + 1] == 0x90;
       at += size_t(codestream[at + 6]) << 24 | size_t(codestream[at + 7]) << 16 |
             size_t(codestream[at + 8]) << 8 | codestream[at + 9])
    codestream[at + 5] = 9;  // Isot
  ASSERT_TRUE(vxtest::j2ktools::writeFile(d + "jpip-fails-damaged.j2k", codestream));

  auto about = [&](WinController& c) {
    std::string shown;
    desktop->script().autopilots[res::kAboutDialog] = [&](HWND dialog) {
      shown = vxtest::itemText(dialog, 231);
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    c.ShowAbout();
    return shown;
  };
  WinController& file = make("file://" + d + "jpip-fails-damaged.j2k");
  file.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
  ASSERT_EQ(file.OpenImage(), VX_OK);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage failed = settled();
  EXPECT_EQ(about(file), "0xc6d9");
  controller.reset();

  server.holdReplies(true);
  WinController& jpip = make("jpip://" + server.server() + "/" + vxtest::JPIPTestServer::request());
  jpip.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
  ASSERT_EQ(jpip.OpenImage(), VX_OK);
  const uint32_t gray = 0x808080;
  bool grayFirst = false;
  for (int i = 0; i < 1000 && !grayFirst; ++i) {
    (void)desktop->pumpUntilIdle(20);  // the update waits for the held reply
    const VXWinImage now = desktop->captureWindow(jpip.drawingWindow()->getWindow());
    grayFirst = now.at(now.width / 2, now.height / 2) == gray;
    if (!grayFirst) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.holdReplies(false);
  ASSERT_TRUE(grayFirst);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_TRUE(settled() == failed);
  EXPECT_EQ(about(jpip), "0xc6d9");
}

// Pictures over JPP-streams from a loopback server that sends them as
// OpenJPEG's opj_server does: each tile-header bin the tile-part's header
// as it stands in the codestream (the SOT segment's fields, the marker
// segments, SOD), no metadata-bin 0, and the whole window in one reply
// whatever len asks. In a 260 x 130 drawing window, the JPIP view at fit
// and then at full resolution away from the origin is drawn as the same
// codestream is from a file. Before tile-header bins were read past the
// SOT fields and SOD, every read failed and the view showed only damage.
TEST_F(ControllerTest, JpipViewFromAServerSendingTileHeadersWithSotAndSodIsDrawnAsTheFile) {
  if (!vxtest::j2ktools::available()) GTEST_SKIP() << "needs OpenJPEG's tools";
  const std::string d = vxtest::scratchDir() + "/";
  const struct {
    const char* name;
    int components;
    const char* options;
  } cases[] = {{"tiled RGB, three layers, RPCL", 3, "-t 128,128 -p RPCL -r 40,20,10 -n 4 -PLT"},
               {"untiled gray, two layers, LRCP", 1, "-p LRCP -r 20,5 -n 5 -PLT"}};
  const auto fn = [](int c, int x, int y) { return vxtest::j2ktools::pattern(c, x, y, 8, false); };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string raw = d + "jpip-sot-sod.raw", file = d + "jpip-sot-sod.j2k";
    ASSERT_TRUE(vxtest::j2ktools::writeRaw(raw, 512, 256, k.components, 8, false, fn));
    ASSERT_TRUE(vxtest::j2ktools::compress(
        raw, file, "-F 512,256," + std::to_string(k.components) + ",8,u " + std::string(k.options)));
    auto views = [&](const std::string& src) {
      WinController& c = make(src);
      c.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
      EXPECT_EQ(c.OpenImage(), VX_OK);
      EXPECT_TRUE(desktop->pumpUntilIdle());
      std::vector<VXWinImage> shown{settled()};
      c.NavigateTo(0.6, 0.3, 1.0);
      EXPECT_TRUE(desktop->pumpUntilIdle());
      shown.push_back(settled());
      controller.reset();
      return shown;
    };
    const std::vector<VXWinImage> fromFile = views("file://" + file);
    vxtest::useLoopbackOnly();
    vxtest::JPIPTestServer server;
    server.setTileHeadersWithSotAndSod(true);
    server.setMetadataBin0({}, false);
    server.setLengthIgnored(true);
    ASSERT_TRUE(server.start(vxtest::j2ktools::readFile(file), vxtest::JPIPTestServer::StreamType::Jpp));
    const std::vector<VXWinImage> overJpip =
        views("jpip://" + server.server() + "/" + vxtest::JPIPTestServer::request());
    ASSERT_EQ(overJpip.size(), fromFile.size());
    EXPECT_TRUE(overJpip[0] == fromFile[0]) << "at fit";
    EXPECT_TRUE(overJpip[1] == fromFile[1]) << "at full resolution";
    EXPECT_FALSE(fromFile[0] == fromFile[1]);
  }
}

// A 512 x 256 picture of the test pattern in that many bands, compressed
// by opj_compress with options, in the scratch folder: its path, "" when
// it cannot be made.
std::string patternCodestream(const std::string& name, int components, const std::string& options) {
  const std::string d = vxtest::scratchDir() + "/", raw = d + name + ".raw", file = d + name + ".j2k";
  const auto fn = [](int c, int x, int y) { return vxtest::j2ktools::pattern(c, x, y, 8, false); };
  const std::string format = "-F 512,256," + std::to_string(components) + ",8,u ";
  return vxtest::j2ktools::writeRaw(raw, 512, 256, components, 8, false, fn) &&
                 vxtest::j2ktools::compress(raw, file, format + options)
             ? file
             : std::string();
}

// A JPIP view whose server fails every window's reply (500) once the image
// is open: About holds the server's status while it fails and the page
// settles, the client asks again on its waits, and once the server answers
// whole the view reads again by itself and is drawn as the same codestream
// is from a file, and About goes back to what it held. Before, the first
// failure gave the server up: the view stayed mid-gray and About empty.
TEST_F(ControllerTest, JpipViewOfAFailingServerShowsTheFailureThenTheFileOnceItAnswers) {
  if (!vxtest::j2ktools::available()) GTEST_SKIP() << "needs OpenJPEG's tools";
  const std::string file = patternCodestream("jpip-failing", 3, "-t 128,128 -p RPCL -r 40,20,10 -n 4 -PLT");
  ASSERT_FALSE(file.empty());
  WinController& local = make("file://" + file);
  local.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
  ASSERT_EQ(local.OpenImage(), VX_OK);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  const VXWinImage fromFile = settled();
  controller.reset();

  vxtest::useLoopbackOnly();
  vxtest::JPIPTestServer server;
  ASSERT_TRUE(server.start(vxtest::j2ktools::readFile(file), vxtest::JPIPTestServer::StreamType::Jpp));
  server.failWindows(vxtest::JPIPTestServer::WindowFault::Status, -1, 500);
  WinController& c = make("jpip://" + server.server() + "/" + vxtest::JPIPTestServer::request());
  const VXStatus before = c.lastStatus();
  c.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
  ASSERT_EQ(c.OpenImage(), VX_OK);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  ASSERT_EQ(c.lastStatus(), httpReplyStatus(500));
  const size_t failed = server.failedWindowReplies();
  server.failWindows(vxtest::JPIPTestServer::WindowFault::None);
  for (int i = 0; i < 1000 && c.lastStatus() != before; ++i) {
    (void)desktop->pumpUntilIdle(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // By itself, without a paint asked for: the reply that succeeds wakes
  // the view.
  ASSERT_EQ(c.lastStatus(), before);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_TRUE(settled() == fromFile);
  // Asked again once its first wait (1 s) had passed, not at each of the
  // updates and paints meanwhile.
  EXPECT_LE(failed, 2u);
}

// A JPIP view whose server calls every window done without the precinct
// bins of the lowest resolution, asked for twice: About shows 50971, and a
// Save As or a Print writes nothing and says which image did not send
// what. Before, the view was drawn mid-gray with the detail bands, About
// was empty, and Save As wrote what the screen showed.
TEST_F(ControllerDecodeFailures, JpipViewOfDataTheServerLeavesOutIsToldAndNotSaved) {
  if (!vxtest::j2ktools::available()) GTEST_SKIP() << "needs OpenJPEG's tools";
  const std::string file = patternCodestream("jpip-left-out", 1, "-p LRCP -r 20,5 -n 5 -PLT");
  ASSERT_FALSE(file.empty());
  const std::string d = vxtest::scratchDir() + "/";
  vxtest::useLoopbackOnly();
  vxtest::JPIPTestServer server;
  server.setResolutionsLeftOut(1);
  ASSERT_TRUE(server.start(vxtest::j2ktools::readFile(file), vxtest::JPIPTestServer::StreamType::Jpp));
  const std::string address = "jpip://" + server.server() + "/" + vxtest::JPIPTestServer::request();
  WinController& c = make(address);
  c.OnSize(260, 130 + kStatusBarHeight + WinController::kToolbarBand);
  ASSERT_EQ(c.OpenImage(), VX_OK);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(c.lastStatus(), VX_ERR_JPIP_NOT_CONNECTED);

  const std::string target = d + "jpip-left-out.png";
  std::filesystem::remove(target);
  desktop->script().messageBoxAnswers = {IDOK};
  desktop->script().saveAsAnswer = VXSaveAsAnswer{false, target, 4};
  c.RunCommand(res::kCmdSaveAs);  // as the context menu runs it
  EXPECT_TRUE(desktop->pumpUntilIdle());
  const auto& boxes = desktop->script().messageBoxes;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first,
            "Could not save " + target + ": the image shown, " + address +
                ", could not be read: the server ended the window without precinct bins it was "
                "asked for twice: none came of some of the region's precincts at 1/16 (status "
                "0xc71b).");
  EXPECT_FALSE(std::filesystem::exists(target));
  // Print the same, before its dialog.
  desktop->script().messageBoxAnswers = {IDOK};
  desktop->script().printCancels = false;
  c.RunCommand(res::kCmdPrint);
  EXPECT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(desktop->script().printDialogs, 0);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].first,
            "The view could not be printed: " + address +
                ": the server ended the window without precinct bins it was asked for twice: none "
                "came of some of the region's precincts at 1/16 (status 0xc71b).");
}

// A decode that the controller's own stop cuts short, from a source that
// reports being stopped as a failure of its own (as the wavelet decoder of
// second-generation files reports it, 8040), keeps nothing.
TEST_F(ControllerDecodeFailures, DecodeCutShortByTheControllersStopIsNoFailure) {
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 300;
  cfg.height = 200;
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  reader->latchRead(1);
  reader->reportInterruptAs(VX_ERR_RZ2_STREAM_END);
  vxtest::TestController c;
  auto* control = new vxtest::FakeControl(120, 80);  // the controller takes it over
  ASSERT_EQ(c.show(control, reader.get()), VX_OK);
  const double centre[2] = {0.5, 0.5};
  c.viewer()->setCenterAndMagnification(centre, 1.0);
  EXPECT_EQ(control->paint(), VX_OK);
  reader->waitUntilLatched();
  c.stop();
  EXPECT_EQ(reader->interruptedReads(), 1);
  EXPECT_EQ(c.lastStatus(), VX_OK);
}

// The controller's stop (a reopen, a close) while a tile's decode sends its
// last notice: observers read the view through the pipeline (the overview
// its size and geocoding), so the stop waits for the notice before the
// pipeline goes. Before, the pipeline went first and such a read met
// stages being destroyed.
class ControllerStop : public ControllerTest {};

TEST_F(ControllerStop, PipelineStaysUntilTheRunningJobsHaveEnded) {
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 300;
  cfg.height = 200;
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  vxtest::TestController c;
  auto* control = new vxtest::FakeControl(120, 80);  // the controller takes it over
  ASSERT_EQ(c.show(control, reader.get()), VX_OK);
  // Holds the first decode's notice a while, then reads the view's height.
  struct SlowObserver : VXIViewer::Observer {
    SlowObserver() : Observer(kDecodeFinish, kDecodeFinish) {}
    void onDecodeFinish(VXIImageStage*, const VXIScene&, VXStatus) override {
      if (entered.exchange(true)) return;
      in.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      VXIViewer* v = getAttachedViewer();
      height = v != nullptr ? int64_t(v->getHeight()) : -1;
    }
    std::atomic<bool> entered{false};
    std::promise<void> in;
    std::atomic<int64_t> height{-2};
  } observer;
  std::future<void> in = observer.in.get_future();
  c.viewer()->addObserver(&observer);
  const double centre[2] = {0.5, 0.5};
  c.viewer()->setCenterAndMagnification(centre, 1.0);
  EXPECT_EQ(control->paint(), VX_OK);
  ASSERT_EQ(in.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  c.stop();
  EXPECT_EQ(observer.height.load(), 200);  // read before the stop ended, from the whole pipeline
  c.viewer()->removeObserver(&observer);
}

}  // namespace
