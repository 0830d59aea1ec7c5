// The controller's commands through the headless desktop: resources and
// dialogs, context menu, keys, toolbar, full screen, help, Save As.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/model/VXIImageUtils.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinRegistry.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/CImagePropDialog.h"
#include "plugin/ui/CVeltroToolBar.h"
#include "plugin/ui/PluginDialogs.h"
#include "plugin/ui/PluginSettings.h"
#include "plugin/ui/VeltroControlWindow.h"
#include "plugin/ui/WinController.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/support/platform/GoldenImage.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXIObserverViewer.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

RECT childRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT p{r.left, r.top};
  ScreenToClient(GetParent(child), &p);
  return RECT{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
}

class Commands : public vxtest::ControlWindowTest {
 protected:
  // An RZ3 crop of w x h opened in the controller.
  std::string open(int w, int h) {
    const std::string dir = vxtest::scratchDir();
    const std::string file = vxtest::makeMarble(dir, "cmd_marble", 1200, 300, w, h);
    return !file.empty() && openFile(file) ? dir : "";
  }
  std::vector<VXMenuEntry> menuSnapshot() {
    desktop->script().menusShown.clear();
    controller().ShowContextMenu(controller().drawingWindow()->getWindow(), MAKELPARAM(10, 10));
    return desktop->script().menusShown.empty() ? std::vector<VXMenuEntry>{}
                                                : desktop->script().menusShown[0];
  }
  void center(double& x, double& y) { controller().viewer()->getCenter(x, y); }
  // A click 5 pixels inside a toolbar button's corner, through the
  // desktop's input; false when the pump did not reach idle.
  bool clickTool(CVeltroToolBar::Tool tool) {
    CVeltroToolBar* bar = controller().toolbar();
    const RECT r = childRect(bar->tool(tool));
    POINT p{r.left + 5, r.top + 5};
    ClientToScreen(bar->hwnd(), &p);
    desktop->click(VXWinInput::kLeft, p.x, p.y);
    return desktop->pumpUntilIdle();
  }
};

// ---- Resources and small dialogs ----

TEST_F(Commands, ToolbarBitmapIsTenCellsOnLightGray) {
  ensurePluginResources();
  const VXDialogTemplate* about = VXWinResources::findDialog(pluginInstance(), res::kAboutDialog);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->cx, 229);
  EXPECT_EQ(about->cy, 202);
  for (int id :
       {res::kImagePageDialog, res::kGeoPageDialog, res::kImagePropDialog, res::kFeedbackPaneDialog,
        res::kMeasurePrefsDialog, res::kServerOptionsDialog, res::kBandsPageDialog, res::kMetadataPageDialog})
    EXPECT_NE(VXWinResources::findDialog(pluginInstance(), id), nullptr) << id;
  HBITMAP bitmap = LoadBitmapA(pluginInstance(), MAKEINTRESOURCEA(res::kToolbarBitmap));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 130);
  EXPECT_EQ(info.bmHeight, 14);
}

TEST_F(Commands, AboutShowsTheLastStatusInHex) {
  for (int32_t status : {50417, 0}) {
    std::string shown, version;
    desktop->script().autopilots[res::kAboutDialog] = [&](HWND d) {
      shown = vxtest::itemText(d, 231);
      version = vxtest::itemText(d, 243);
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    AboutDlg about(top);
    about.lastStatus = status;
    EXPECT_EQ(about.doModal(), IDOK);
    EXPECT_EQ(shown, status ? "0xc4f1" : "");
    EXPECT_EQ(version, "Version 6.6.1 build 3947");
  }
}

TEST_F(Commands, CoordinateOptionsWithoutSpatialReference) {
  make();
  bool latLonEnabled = true, mgrsEnabled = true;
  std::string unitName;
  int count = 0;
  desktop->script().autopilots[res::kMeasurePrefsDialog] = [&](HWND d) {
    latLonEnabled = IsWindowEnabled(GetDlgItem(d, 255));
    mgrsEnabled = IsWindowEnabled(GetDlgItem(d, 256));
    unitName = vxtest::itemText(d, 264);
    count = static_cast<int>(SendDlgItemMessageA(d, 227, CB_GETCOUNT, 0, 0));
    const LRESULT meters = SendDlgItemMessageA(d, 227, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>("meters"));
    SendDlgItemMessageA(d, 227, CB_SETCURSEL, static_cast<WPARAM>(meters), 0);
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  ASSERT_EQ(controller().ShowCoordinateOptions(), 0);
  EXPECT_FALSE(latLonEnabled);
  EXPECT_FALSE(mgrsEnabled);
  EXPECT_EQ(unitName, "(Default metres)");
  EXPECT_EQ(count, 6);
  int32_t display = -1;
  ASSERT_EQ(ReadMeasurePrefs(&display, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(display, 3);
}

// Negative, 4 GiB and non-numbers stay in the dialog with a message; 0 is
// taken; "quickest" is not in the English list and comes back empty.
TEST_F(Commands, ServerOptionsBoundsAndFormat) {
  int sliderMin = 0, sliderPos = 0;
  LRESULT formatSel = 0;
  desktop->script().messageBoxAnswers = {IDOK, IDOK, IDOK};
  desktop->script().autopilots[res::kServerOptionsDialog] = [&](HWND d) {
    sliderMin = static_cast<int>(SendDlgItemMessageA(d, 234, TBM_GETRANGEMIN, 0, 0));
    sliderPos = static_cast<int>(SendDlgItemMessageA(d, 234, TBM_GETPOS, 0, 0));
    formatSel = SendDlgItemMessageA(d, 248, CB_GETCURSEL, 0, 0);
    for (const char* bad : {"-1", "4194304", "inf"}) {
      SetDlgItemTextA(d, 232, bad);
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      EXPECT_TRUE(IsWindow(d)) << bad;
    }
    SetDlgItemTextA(d, 232, "0");
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  RZ3OptionsDlg options(top);
  options.speedQuality = 85;
  options.targetDownloadSize = 12.0f;
  options.transportFormat = "quickest";
  EXPECT_EQ(options.doModal(), IDOK);
  EXPECT_EQ(sliderMin, 1);
  EXPECT_EQ(sliderPos, 85);
  EXPECT_EQ(formatSel, CB_ERR);
  EXPECT_EQ(options.transportFormat, "");
  EXPECT_EQ(options.targetDownloadSize, 0.0f);
  ASSERT_EQ(desktop->script().messageBoxes.size(), 3u);
  EXPECT_EQ(desktop->script().messageBoxes[0].first,
            "Sorry, the download size must be greater than or equal to zero.");
  EXPECT_NE(desktop->script().messageBoxes[1].first.find("4194304"), std::string::npos);
  EXPECT_EQ(desktop->script().messageBoxes[2].first, desktop->script().messageBoxes[1].first);
}

// Through the controller: 85 % is stored as 8500 ten-thousandths, kilobytes
// as bytes.
TEST_F(Commands, ServerOptionsCommandStoresTheSettings) {
  make();
  desktop->script().autopilots[res::kServerOptionsDialog] = [&](HWND d) {
    SendDlgItemMessageA(d, 234, TBM_SETPOS, TRUE, 85);
    SetDlgItemTextA(d, 232, "4194303");
    SendDlgItemMessageA(d, 248, CB_SETCURSEL, 0, 0);  // "native"
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  ASSERT_EQ(controller().ShowServerOptions(), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD stored = 0, type = 0, size = sizeof stored;
  ASSERT_EQ(
      RegQueryValueExA(key, "BestQualityBreakpoint", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(stored, 8500u);
  size = sizeof stored;
  ASSERT_EQ(
      RegQueryValueExA(key, "TargetDownloadSize", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(stored, 4194303u * 1024u);
  RegCloseKey(key);
  char format[kTransportFormatCapacity] = {};
  ASSERT_EQ(ReadServerPrefs(nullptr, nullptr, format), 0);
  EXPECT_STREQ(format, "native");
}

TEST_F(Commands, EveryPercentageSurvivesTheSettings) {
  for (int percent = 1; percent <= 100; ++percent) {
    const float fraction = percentToBreakpoint(percent);
    ASSERT_EQ(WriteServerPrefs(&fraction, nullptr, nullptr), 0);
    float back = 0;
    ASSERT_EQ(ReadServerPrefs(&back, nullptr, nullptr), 0);
    EXPECT_EQ(breakpointToPercent(back), percent);
  }
}

// ---- Context menu, keys ----

TEST_F(Commands, MenuBeforeAnOpenOffersOnlyAboutAndHelp) {
  make();
  const auto items = menuSnapshot();
  ASSERT_EQ(items.size(), 21u);
  for (const auto& i : items) {
    if (i.separator) continue;
    const bool always = i.id == res::kCmdAbout || i.id == res::kCmdHelp;
    EXPECT_EQ(i.enabled, always) << i.text;
    EXPECT_FALSE(i.checked) << i.text;
  }
  EXPECT_EQ(items[0].text, "&Pan");
  EXPECT_EQ(items[20].text, "&Help");
}

TEST_F(Commands, MenuAfterAnOpenAndItsCommands) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  auto items = menuSnapshot();
  for (const auto& i : items) {
    EXPECT_TRUE(i.separator || i.enabled) << i.text;
    EXPECT_EQ(i.checked, i.id == res::kCmdZoomIn) << i.text;
  }
  // Choosing Measure checks it (and the toolbar's button follows).
  desktop->script().menuChooser = [](const std::vector<VXMenuEntry>&) { return res::kCmdMeasure; };
  items = menuSnapshot();
  EXPECT_EQ(controller().viewer()->getMode(), VXIViewer::kModeMeasure);
  EXPECT_EQ(SendMessageA(controller().toolbar()->tool(CVeltroToolBar::kMeasure), BM_GETCHECK, 0, 0),
            BST_CHECKED);
  EXPECT_EQ(SendMessageA(controller().toolbar()->tool(CVeltroToolBar::kZoomIn), BM_GETCHECK, 0, 0),
            BST_UNCHECKED);
  // Refresh changes nothing.
  double x0, y0, x1, y1;
  center(x0, y0);
  const double m0 = controller().viewer()->getMagnification();
  desktop->script().menuChooser = [](const std::vector<VXMenuEntry>&) { return res::kCmdRefresh; };
  (void)menuSnapshot();
  center(x1, y1);
  EXPECT_EQ(x0, x1);
  EXPECT_EQ(y0, y1);
  EXPECT_EQ(controller().viewer()->getMagnification(), m0);
  EXPECT_EQ(controller().viewer()->getMode(), VXIViewer::kModeMeasure);
}

TEST_F(Commands, ArrowsMoveScreenPixelsAndKeypadZooms) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  VXIViewer* v = controller().viewer();
  const double w = v->getWidth(), h = v->getHeight();
  struct Case {
    bool ctrl, shift;
    double pixels;
  } cases[] = {{false, false, 1}, {false, true, 2}, {true, false, 5}, {true, true, 10}};
  for (const auto& c : cases) {
    if (c.ctrl) desktop->keyDown(VK_CONTROL);
    if (c.shift) desktop->keyDown(VK_SHIFT);
    double x0, y0, x1, y1;
    center(x0, y0);
    const double m = v->getMagnification();
    controller().OnKeyDown(VK_RIGHT);
    controller().OnKeyDown(VK_DOWN);
    center(x1, y1);
    EXPECT_NEAR((x1 - x0) * w * m, c.pixels, 1e-9) << c.pixels;
    EXPECT_NEAR((y1 - y0) * h * m, c.pixels, 1e-9) << c.pixels;
    controller().OnKeyDown(VK_LEFT);
    controller().OnKeyDown(VK_UP);
    center(x1, y1);
    EXPECT_NEAR(x1, x0, 1e-12);
    EXPECT_NEAR(y1, y0, 1e-12);
    if (c.ctrl) desktop->keyUp(VK_CONTROL);
    if (c.shift) desktop->keyUp(VK_SHIFT);
  }
  const double m = v->getMagnification();
  controller().OnKeyDown(VK_SUBTRACT);
  EXPECT_DOUBLE_EQ(v->getMagnification(), m * 0.5);
  controller().OnKeyDown(VK_ADD);
  EXPECT_DOUBLE_EQ(v->getMagnification(), m);
}

// ---- Help ----

TEST_F(Commands, HelpOpensOnlyWebPagesOrTheInstalledFile) {
  make();
  struct Case {
    const char* helpUrl;
    const char* opened;  // null: nothing
  } cases[] = {{"https://example.org/help", "https://example.org/help"},
               {"http://example.org/a b", "http://example.org/a%20b"},
               {"javascript:alert(1)", nullptr},
               {"file:///etc/passwd", nullptr}};
  for (const auto& c : cases) {
    desktop->script().shellOpens.clear();
    ASSERT_EQ(controller().SetParameter("helpURL", c.helpUrl), 0);
    EXPECT_EQ(controller().ShowHelp(), 0);
    if (c.opened) {
      ASSERT_EQ(desktop->script().shellOpens.size(), 1u) << c.helpUrl;
      EXPECT_EQ(desktop->script().shellOpens[0], c.opened);
    } else {
      EXPECT_TRUE(desktop->script().shellOpens.empty()) << c.helpUrl;
    }
  }
  // An installed doc/index.html wins over any page address.
  const std::string install = vxtest::scratchDir() + "/install";
  ASSERT_EQ(vxtest::runCommand("mkdir -p '" + install + "/doc'"), 0);
  std::ofstream(install + "/doc/index.html") << "<html></html>";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, WinController::kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(install.c_str()),
                           static_cast<DWORD>(install.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  desktop->script().shellOpens.clear();
  EXPECT_EQ(controller().ShowHelp(), 0);
  ASSERT_EQ(desktop->script().shellOpens.size(), 1u);
  EXPECT_EQ(desktop->script().shellOpens[0], "file://" + install + "/doc/index.html");
}

// ---- Toolbar ----

TEST_F(Commands, ToolbarLayoutAt300Pixels) {
  make("top", 300, 200);
  CVeltroToolBar* bar = controller().toolbar();
  ASSERT_NE(bar, nullptr);
  struct Case {
    CVeltroToolBar::Tool tool;
    RECT r;
  } cases[] = {
      {CVeltroToolBar::kZoomIn, {2, 2, 22, 22}},      {CVeltroToolBar::kZoomOut, {25, 2, 47, 22}},
      {CVeltroToolBar::kPan, {50, 2, 72, 22}},        {CVeltroToolBar::kMeasure, {75, 2, 97, 22}},
      {CVeltroToolBar::kHelp, {278, 2, 298, 22}},     {CVeltroToolBar::kImageProperties, {253, 2, 275, 22}},
      {CVeltroToolBar::kFitFrame, {228, 2, 250, 22}}, {CVeltroToolBar::kSlider, {100, 0, 200, 20}}};
  for (const auto& c : cases) {
    const RECT r = childRect(bar->tool(c.tool));
    EXPECT_EQ(r.left, c.r.left) << c.tool;
    EXPECT_EQ(r.top, c.r.top) << c.tool;
    EXPECT_EQ(r.right, c.r.right) << c.tool;
    EXPECT_EQ(r.bottom, c.r.bottom) << c.tool;
  }
  // Only Help works before an image is open.
  for (int t = 0; t < CVeltroToolBar::kToolCount; ++t) {
    if (t == CVeltroToolBar::kHelp) continue;
    bar->setToolsEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(bar->tool(static_cast<CVeltroToolBar::Tool>(t)))) << t;
  }
  EXPECT_TRUE(IsWindowEnabled(bar->tool(CVeltroToolBar::kHelp)));
}

// Raised when up, sunk (frame colours swapped, picture one pixel down and
// right) when checked; the cell is centred; disabled, the picture is ORed.
TEST_F(Commands, ToolButtonFramesAndCell) {
  make();
  HWND button = controller().toolbar()->tool(CVeltroToolBar::kZoomIn);  // 20 x 20, cell 0
  auto rgb = [](COLORREF c) {
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
  };
  const uint32_t light = rgb(GetSysColor(COLOR_BTNHIGHLIGHT)), dark = rgb(GetSysColor(COLOR_BTNSHADOW));
  auto at = [](const VXWinImage& img, int x, int y) { return img.pixels[size_t(y) * img.width + x]; };
  EnableWindow(button, TRUE);
  InvalidateRect(button, nullptr, FALSE);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  VXWinImage up = desktop->captureWindow(button);
  ASSERT_EQ(up.width, 20);
  EXPECT_EQ(at(up, 0, 0), light);
  EXPECT_EQ(at(up, 19, 19), dark);
  // The cell sits at 1 + (18 - 13) / 2 = 3 each way; its first row starts
  // "...kkkk", so black at cell x 3.
  const int o = 3;
  EXPECT_EQ(at(up, o + 3, o), 0x000000u);
  EXPECT_EQ(at(up, o + 2, o), 0xC0C0C0u);
  SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  VXWinImage sunk = desktop->captureWindow(button);
  EXPECT_EQ(at(sunk, 0, 0), dark);
  EXPECT_EQ(at(sunk, 19, 19), light);
  EXPECT_EQ(at(sunk, o + 3 + 1, o + 1), 0x000000u);
  EXPECT_EQ(at(sunk, o + 3, o), rgb(GetSysColor(COLOR_BTNFACE)));
  SendMessageA(button, BM_SETCHECK, BST_UNCHECKED, 0);
  EnableWindow(button, FALSE);
  InvalidateRect(button, nullptr, FALSE);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  VXWinImage off = desktop->captureWindow(button);
  // ORed over the button face: the black stroke takes the face's colour.
  EXPECT_EQ(at(off, o + 3, o), at(off, o + 2, o));
}

// The whole toolbar as drawn. While an image opens (and after an open that
// failed) only Help is enabled: the other cells are ORed onto the face, so
// their black strokes vanish. Once open, Zoom in is sunk and the slider's
// thumb sits at the fitted level among ticks at the levels.
TEST_F(Commands, ToolbarPictures) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  HWND bar = controller().toolbar()->hwnd();
  (void)controller().SetParameter("src", ("file://" + vxtest::scratchDir() + "/no_such.rz3").c_str());
  EXPECT_NE(controller().OpenImage(), 0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(bar), "tests/plugin/golden", "toolbar_opening"),
            "");
  ASSERT_FALSE(open(200, 150).empty());
  EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(bar), "tests/plugin/golden", "toolbar_open"),
            "");
}

TEST_F(Commands, SliderRangeIsTheResolutionLevels) {
  make();
  CVeltroToolBar* bar = controller().toolbar();
  HWND slider = bar->tool(CVeltroToolBar::kSlider);
  bar->setMagnificationRange(1.0 / 256, 2.0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), -1);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 8);
  // Ticks at 0..7 and the two ends.
  EXPECT_EQ(SendMessageA(slider, TBM_GETNUMTICS, 0, 0), 8 + 2);
  bar->setMagnificationRange(1.0 / 256, 64.0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), -5);
  // A minimum magnification no image has (down to 0) gives a bounded range
  // and as many ticks, not one message per level up to INT_MAX.
  for (double absurd : {0x1p-1074, 0.0}) {
    bar->setMagnificationRange(absurd, 2.0);
    ASSERT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 64) << absurd;
    ASSERT_EQ(SendMessageA(slider, TBM_GETNUMTICS, 0, 0), 64 + 2) << absurd;
  }
}

TEST_F(Commands, SliderAndModeButtonsDriveTheViewer) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  CVeltroToolBar* bar = controller().toolbar();
  VXIViewer* v = controller().viewer();
  double x0, y0, x1, y1;
  center(x0, y0);
  SendMessageA(bar->tool(CVeltroToolBar::kSlider), TBM_SETPOS, TRUE, 3);
  SendMessageA(bar->hwnd(), WM_HSCROLL, TB_THUMBPOSITION,
               reinterpret_cast<LPARAM>(bar->tool(CVeltroToolBar::kSlider)));
  EXPECT_DOUBLE_EQ(v->getMagnification(), 0.125);
  center(x1, y1);
  EXPECT_DOUBLE_EQ(x0, x1);
  EXPECT_DOUBLE_EQ(y0, y1);
  // A click on Pan sets the mode; the viewer's notice checks Pan alone.
  ASSERT_TRUE(clickTool(CVeltroToolBar::kPan));
  EXPECT_EQ(v->getMode(), VXIViewer::kModePan);
  EXPECT_EQ(SendMessageA(bar->tool(CVeltroToolBar::kPan), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(bar->tool(CVeltroToolBar::kZoomIn), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Fit frame leaves itself unchecked.
  ASSERT_TRUE(clickTool(CVeltroToolBar::kFitFrame));
  EXPECT_EQ(SendMessageA(bar->tool(CVeltroToolBar::kFitFrame), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// A properties dialog that cannot be made: the toolbar button keeps the
// failure for the About box, as the menu command does.
TEST_F(Commands, PropertiesButtonKeepsAFailure) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  // Installed, so that the controller starts with no failure to report.
  if (vxtest::installPluginFolder().empty()) GTEST_SKIP() << "needs GDAL's and PROJ's data";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  const HINSTANCE self = pluginInstance();
  const VXDialogTemplate* real = VXWinResources::findDialog(self, res::kImagePropDialog);
  ASSERT_NE(real, nullptr);
  const VXDialogTemplate kept = *real;
  VXDialogTemplate broken = kept;
  broken.items.push_back({"NoSuchWindowClass", "", -1, WS_VISIBLE, 0, 0, 0, 10, 10, {}});
  VXWinResources::addDialog(self, res::kImagePropDialog, broken);
  ASSERT_EQ(controller().lastStatus(), 0);
  EXPECT_TRUE(clickTool(CVeltroToolBar::kImageProperties));
  VXWinResources::addDialog(self, res::kImagePropDialog, kept);
  EXPECT_EQ(controller().lastStatus(), VX_ERR_SYSTEM);
  EXPECT_EQ(controller().imagePropDialog(), nullptr);
}

TEST_F(Commands, LayoutForEveryToolLocation) {
  struct Case {
    const char* location;
    RECT bar, drawing, status;
  } cases[] = {{"top", {0, 0, 300, 24}, {0, 24, 300, 184}, {0, 184, 300, 200}},
               {"left", {0, 0, 24, 200}, {24, 0, 300, 184}, {24, 184, 300, 200}},
               {"bottom", {0, 176, 300, 200}, {0, 0, 300, 160}, {0, 160, 300, 176}},
               {"right", {276, 0, 300, 200}, {0, 0, 276, 184}, {0, 184, 276, 200}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    window.reset();
    site.reset();
    make(c.location);
    const RECT bar = childRect(controller().toolbar()->hwnd());
    const RECT drawing = childRect(controller().drawingWindow()->getWindow());
    const RECT status = childRect(controller().statusBar());
    int which = 0;
    for (const auto& [got, want] : {std::pair{bar, c.bar}, {drawing, c.drawing}, {status, c.status}}) {
      SCOPED_TRACE(which++);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
  }
}

// ---- Full screen ----

TEST_F(Commands, FullScreenRebuildsAVisiblePaneAndEscapeLeaves) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  ASSERT_EQ(controller().ToggleCoordinatePane(), 0);
  controller().UpdateCoordinateReadout(nullptr, nullptr, "Lat/Long x", nullptr, -1.0, 3);
  EXPECT_EQ(vxtest::itemText(controller().feedbackPane()->hwnd(), 224).substr(0, 10), "Lat/Long x");
  HWND drawing = controller().drawingWindow()->getWindow();
  const HWND page = GetParent(drawing);
  RECT paneBefore{};
  GetWindowRect(controller().feedbackPane()->hwnd(), &paneBefore);
  // The plug-in's window has the keys, as the page gives them to it.
  ASSERT_NE(SetFocus(window->hwnd()), nullptr);
  controller().ToggleFullScreen();
  ASSERT_TRUE(controller().fullScreen());
  HWND full = controller().fullScreenWindow()->hwnd();
  EXPECT_EQ(GetParent(drawing), full);
  EXPECT_TRUE(IsWindowVisible(full));
  RECT r{};
  GetClientRect(drawing, &r);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);
  ASSERT_NE(controller().feedbackPane(), nullptr);
  EXPECT_EQ(GetParent(controller().feedbackPane()->hwnd()), drawing);
  EXPECT_TRUE(IsWindowVisible(controller().feedbackPane()->hwnd()));
  // The menu keeps View Full Screen usable and checked.
  for (const auto& i : menuSnapshot()) {
    if (i.id == res::kCmdFullScreen) {
      EXPECT_TRUE(i.enabled && i.checked);
    }
  }

  // The shown full-screen window took the keys; Escape comes the way a
  // person presses it and leaves, and the keys go back to the plug-in.
  EXPECT_EQ(GetFocus(), full);
  desktop->pressKey(VK_ESCAPE);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_FALSE(controller().fullScreen());
  EXPECT_EQ(GetFocus(), window->hwnd());
  const double before = controller().viewer()->getMagnification();
  desktop->pressKey(VK_ADD);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_DOUBLE_EQ(controller().viewer()->getMagnification(), 2 * before);
  EXPECT_EQ(GetParent(drawing), page);
  EXPECT_FALSE(IsWindowVisible(full));
  EXPECT_EQ(GetParent(controller().feedbackPane()->hwnd()), drawing);
  EXPECT_TRUE(IsWindowVisible(controller().feedbackPane()->hwnd()));
  EXPECT_EQ(vxtest::itemText(controller().feedbackPane()->hwnd(), 224).substr(0, 10), "Lat/Long x");
  GetClientRect(drawing, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 200 - 24 - kStatusBarHeight);
  // The rebuilt pane is on screen, above the drawing window.
  RECT pane{};
  GetWindowRect(controller().feedbackPane()->hwnd(), &pane);
  const VXWinImage shown = desktop->captureDesktop();
  const VXWinImage own = desktop->captureWindow(controller().feedbackPane()->hwnd());
  EXPECT_EQ(shown.at(pane.left + 3, pane.top + 3), own.at(3, 3));
  EXPECT_EQ(shown.at(pane.right - 4, pane.bottom - 4),
            own.at(pane.right - pane.left - 4, pane.bottom - pane.top - 4));
  // It stands where it stood before, in the picture below the toolbar,
  // which it leaves uncovered: a click on Pan reaches the button.
  EXPECT_EQ(pane.left, paneBefore.left);
  EXPECT_EQ(pane.top, paneBefore.top);
  RECT bar{}, overlap{};
  GetWindowRect(controller().toolbar()->hwnd(), &bar);
  EXPECT_FALSE(IntersectRect(&overlap, &pane, &bar));
  RECT panButton{};
  GetWindowRect(controller().toolbar()->tool(CVeltroToolBar::kPan), &panButton);
  desktop->click(VXWinInput::kLeft, panButton.left + 5, panButton.top + 5);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(controller().viewer()->getMode(), VXIViewer::kModePan);
}

// A desktop larger than the Image Properties dialog is twice over: the
// dialog has room to leave the middle of a full-screen picture free.
class LargeDesktop : public Commands {
 protected:
  void SetUp() override {
    VXWinRegistry::useMemory();
    desktop = std::make_unique<VXHeadlessHost>(kWidth, kHeight);
    top = CreateWindowExA(0, WC_STATIC, "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                          nullptr, nullptr);
  }
  static constexpr int kWidth = 1400, kHeight = 900;
};

// Full screen with Image Properties open: the dialog leaves the middle of
// the picture free; Escape in it is its Cancel; once a click into the
// picture has given the picture the keys, Escape leaves full screen.
TEST_F(LargeDesktop, EscapeWithImagePropertiesInFullScreen) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  ASSERT_NE(SetFocus(window->hwnd()), nullptr);
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  controller().ToggleFullScreen();
  ASSERT_TRUE(controller().fullScreen());
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(IsWindowVisible(d->hwnd()));
  HWND drawing = controller().drawingWindow()->getWindow();
  RECT picture{}, dialog{};
  GetWindowRect(drawing, &picture);
  GetWindowRect(d->hwnd(), &dialog);
  const POINT middle{(picture.left + picture.right) / 2, (picture.top + picture.bottom) / 2};
  EXPECT_FALSE(PtInRect(&dialog, middle));

  // The shown dialog has the keys: Escape cancels it, full screen stays.
  HWND focus = GetFocus();
  EXPECT_TRUE(focus == d->hwnd() || IsChild(d->hwnd(), focus));
  desktop->pressKey(VK_ESCAPE);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_FALSE(IsWindowVisible(d->hwnd()));
  EXPECT_TRUE(controller().fullScreen());

  // Shown again, then a click into the picture: Escape leaves full screen,
  // and the dialog goes back to the page with the picture.
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  focus = GetFocus();
  EXPECT_TRUE(focus == d->hwnd() || IsChild(d->hwnd(), focus));
  desktop->click(VXWinInput::kLeft, picture.right - 100, picture.bottom - 100);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  desktop->pressKey(VK_ESCAPE);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_FALSE(controller().fullScreen());
  EXPECT_EQ(GetParent(drawing), window->hwnd());
  ASSERT_NE(controller().imagePropDialog(), nullptr);
  EXPECT_TRUE(IsWindowVisible(controller().imagePropDialog()->hwnd()));
}

}  // namespace

namespace {

// ---- Image properties ----

TEST_F(Commands, PropertiesDialogPagesAndBands) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  const std::string dir = open(200, 150);
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(IsWindowVisible(d->hwnd()));
  // A pixel grid has no geo page: image, metadata, bands.
  ASSERT_EQ(d->pageCount(), 3);
  EXPECT_EQ(d->pageKind(2), CImagePropDialog::kBandsPage);
  HWND page = d->pageWindow();
  EXPECT_EQ(vxtest::itemText(page, 829), "200 x 150");
  EXPECT_EQ(vxtest::itemText(page, 61734), "3");
  EXPECT_EQ(vxtest::itemText(page, 61737), "RGB");
  EXPECT_EQ(vxtest::itemText(page, 832), "Orvex Generation 3");
  // The ratio from the raw size and the file's size.
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/cmd_marble.rz3").c_str(), &st), 0);
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f : 1", 200.0 * 150 * 3 / static_cast<double>(st.st_size));
  EXPECT_EQ(vxtest::itemText(page, 833), ratio);
  // The scene fields follow a pan.
  const std::string before = vxtest::itemText(page, 211);
  controller().NavigateTo(0.25, 0.5, 1.0);
  EXPECT_NE(vxtest::itemText(page, 211), before);

  // Bands page: Grayscale copies the red choice, Reset restores colour.
  SendMessageA(GetDlgItem(d->hwnd(), 203), TCM_SETCURSEL, 2, 0);
  d->showPage();
  page = d->pageWindow();
  SendDlgItemMessageA(page, 235, CB_SETCURSEL, 1, 0);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(235, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(page, 235)));
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(240, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, 240)));
  const uint16_t* map = controller().bandMap();
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], 1);
  EXPECT_FALSE(controller().colourDisplay());
  EXPECT_EQ(IsDlgButtonChecked(page, 240), BST_CHECKED);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(241, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(page, 241)));
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], 2);
  EXPECT_TRUE(controller().colourDisplay());

  // OK only hides; the controller goes with the dialog open during decodes.
  SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowVisible(d->hwnd()));
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  controller().NavigateTo(0.7, 0.3, 2.0);
  window.reset();
  site.reset();
}

// The preview's frame dragged as a hand does it: the dialog opened from the
// toolbar, the pointer pressed inside the frame, moved in small uneven steps
// (each dispatched before the next, or all queued at once) and released,
// every event reaching the windows through the desktop's hit testing. The
// main view follows by the preview's pixels over its magnification, the
// frame follows the pointer and the main view's picture changes; closing
// the dialog keeps the view where it was dragged.
TEST_F(Commands, DraggingThePreviewFrameMovesTheMainView) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  VXWinDesktop::setSize(1024, 768);
  make();
  ASSERT_FALSE(open(400, 300).empty());
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "moves queued" : "moves one by one");
    controller().NavigateTo(0.5, 0.5, 2.0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_TRUE(clickTool(CVeltroToolBar::kImageProperties));
    CImagePropDialog* d = controller().imagePropDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(IsWindowVisible(d->hwnd()));
    HWND preview = GetWindow(GetDlgItem(d->hwnd(), 223), GW_CHILD);
    ASSERT_NE(preview, nullptr);
    VXIHWNDControl* drawing = controller().drawingWindow();
    VXIIntRect frame;
    ASSERT_TRUE(d->overviewControl()->getHighlightRect(frame));
    const VXWinImage viewBefore = desktop->captureWindow(drawing->getWindow());
    double x0 = 0, y0 = 0;
    center(x0, y0);

    POINT at{(frame.x0 + frame.x1) / 2, (frame.y0 + frame.y1) / 2};
    ClientToScreen(preview, &at);
    desktop->mouseMove(at.x, at.y);
    desktop->mouseDown(VXWinInput::kLeft, at.x, at.y);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    const int steps[][2] = {{1, 0}, {2, 1}, {4, 1}, {3, 2}, {1, 1}, {2, 0}, {4, 3}, {3, 1}, {1, 2},
                            {2, 1}, {4, 0}, {3, 3}, {1, 1}, {2, 2}, {4, 1}, {3, 0}, {1, 1}, {2, 3},
                            {4, 2}, {3, 1}, {1, 0}, {2, 1}, {4, 4}, {3, 1}, {1, 1}};
    POINT to = at;
    for (const auto& s : steps) {
      to.x += s[0];
      to.y += s[1];
      desktop->mouseMove(to.x, to.y);
      if (!queued) {
        ASSERT_TRUE(desktop->pumpUntilIdle());
      }
    }
    desktop->mouseUp(VXWinInput::kLeft, to.x, to.y);
    ASSERT_TRUE(desktop->pumpUntilIdle());

    // The preview shows the whole 400 x 300 image, so its magnification
    // maps its pixels to the image's.
    const double m = d->overviewViewer()->getMagnification();
    double x1 = 0, y1 = 0;
    center(x1, y1);
    EXPECT_NEAR((x1 - x0) * 400 * m, to.x - at.x, 1e-9);
    EXPECT_NEAR((y1 - y0) * 300 * m, to.y - at.y, 1e-9);
    VXIIntRect moved;
    ASSERT_TRUE(d->overviewControl()->getHighlightRect(moved));
    EXPECT_NEAR(moved.x0 - frame.x0, to.x - at.x, 1);
    EXPECT_NEAR(moved.y0 - frame.y0, to.y - at.y, 1);
    EXPECT_NE(vxtest::differences(desktop->captureWindow(drawing->getWindow()), viewBefore), "");

    SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    EXPECT_FALSE(IsWindowVisible(d->hwnd()));
    double x2 = 0, y2 = 0;
    center(x2, y2);
    EXPECT_EQ(x2, x1);
    EXPECT_EQ(y2, y1);
  }
}

// The dialog closed, the view zoomed in, or moved elsewhere and zoomed out,
// then the dialog opened again: from the moment it shows, the preview's
// frame (its rectangle and the red lines painted) is the main view's
// bounds in the preview's pixels, without a view change while it is open.
TEST_F(Commands, PropertiesReopenedFramesTheCurrentView) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  VXWinDesktop::setSize(1024, 768);
  make();
  ASSERT_FALSE(open(400, 300).empty());
  controller().FitImage();
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  auto* main = controller().viewer();
  VXIOverviewViewer* overview = d->overviewViewer();
  // The main view's bounds (image pixels at full resolution) in the
  // preview's pixels, which show the whole image centred.
  auto expectedFrame = [&] {
    const VXIIntRect v = main->getViewRect();
    const double mag = main->getMagnification(), m = overview->getMagnification();
    int32_t cw = 0, ch = 0;
    d->overviewControl()->getSize(cw, ch);
    const double w = main->getWidth(), h = main->getHeight();
    return VXIIntRect(int(std::floor((v.x0 / mag - w / 2) * m + cw / 2)),
                      int(std::floor((v.y0 / mag - h / 2) * m + ch / 2)),
                      int(std::ceil(((v.x1 + 1) / mag - w / 2) * m + cw / 2)),
                      int(std::ceil(((v.y1 + 1) / mag - h / 2) * m + ch / 2)));
  };
  const struct {
    const char* name;
    double x, y, magnification;
  } moves[] = {{"zoomed in four steps", 0.5, 0.5, 8.0}, {"moved and zoomed out two steps", 0.2, 0.7, 2.0}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.name);
    SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_FALSE(IsWindowVisible(d->hwnd()));
    controller().NavigateTo(move.x, move.y, move.magnification);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_EQ(controller().ShowImageProperties(), 0);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    const VXIIntRect want = expectedFrame();
    VXIIntRect frame;
    ASSERT_TRUE(d->overviewControl()->getHighlightRect(frame));
    EXPECT_NEAR(frame.x0, want.x0, 1);
    EXPECT_NEAR(frame.y0, want.y0, 1);
    EXPECT_NEAR(frame.x1, want.x1, 1);
    EXPECT_NEAR(frame.y1, want.y1, 1);
    // As painted: red at the frame's corners, and no red along the edges
    // of the frame the dialog was closed with.
    const VXWinImage shown = desktop->captureWindow(d->overviewControl()->getWindow());
    int red = 0;
    for (int y = 0; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) {
        if (shown.at(x, y) != 0xFF0000u) continue;
        ++red;
        const bool onFrame = ((x == frame.x0 || x == frame.x1) && y >= frame.y0 && y <= frame.y1) ||
                             ((y == frame.y0 || y == frame.y1) && x >= frame.x0 && x <= frame.x1);
        EXPECT_TRUE(onFrame) << "red at " << x << "," << y;
        if (!onFrame) break;
      }
    EXPECT_GT(red, 0);
    for (const POINT p : {POINT{frame.x0, frame.y0}, POINT{frame.x1, frame.y1}})
      if (p.x >= 0 && p.y >= 0 && p.x < shown.width && p.y < shown.height)
        EXPECT_EQ(shown.at(p.x, p.y), 0xFF0000u) << p.x << "," << p.y;
  }
}

// The level is minus the magnification's base-2 logarithm: full resolution,
// and a magnification a hair above it, read as level 0 without a sign.
TEST_F(Commands, PropertiesLevelAtFullResolutionHasNoSign) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(200, 150).empty());
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  const struct {
    double magnification;
    const char* level;
  } cases[] = {{1.0, "0.00"}, {1.001, "0.00"}, {0.999, "0.00"}, {2.0, "-1.00"}, {0.25, "2.00"}};
  for (const auto& c : cases) {
    controller().NavigateTo(0.5, 0.5, c.magnification);
    ASSERT_EQ(controller().viewer()->getMagnification(), c.magnification);
    EXPECT_EQ(vxtest::itemText(d->pageWindow(), 830), c.level) << c.magnification;
  }
}

// The properties dialog shown and hidden again and again while the tiles of
// each new view are still being decoded: hiding it stops the preview
// observing the main viewer while decode notices reach that preview.
TEST_F(Commands, PropertiesDialogHiddenWhileTilesDecode) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  make();
  ASSERT_FALSE(open(400, 300).empty());
  for (int round = 0; round < 30; ++round) {
    controller().NavigateTo(0.1 + 0.027 * round, 0.8 - 0.02 * round, round % 2 ? 2.0 : 0.5);
    ASSERT_EQ(controller().ShowImageProperties(), 0);
    CImagePropDialog* d = controller().imagePropDialog();
    ASSERT_NE(d, nullptr);
    SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_FALSE(IsWindowVisible(d->hwnd()));
  }
  EXPECT_TRUE(desktop->pumpUntilIdle());
}

}  // namespace

namespace {

// The panes are sized by the longest texts they take (a position anywhere
// on Earth, a full MGRS reference, six-digit pixels and seven-digit native
// values) measured in the bar's own font, so none loses a character at
// 800 pixels; the length pane, last, runs to the bar's end. The golden is
// the bar with such texts.
TEST_F(Commands, StatusBarPanesHoldTheirTextsAt800Pixels) {
  VXWinDesktop::setSize(820, 300);
  SetWindowPos(top, nullptr, 0, 0, 800, 200, SWP_NOZORDER);
  make("top", 800, 200);
  HWND bar = controller().statusBar();
  ASSERT_NE(bar, nullptr);
  // The widest the read-out writes: two- and three-digit degrees with the
  // degree sign, 'N' and 'W', and the widest MGRS letters.
  const char* latLon =
      "Lat/Long 88\xB0"
      "58'58.88\"N 178\xB0"
      "58'58.88\"W";
  controller().UpdateCoordinateReadout(nullptr, nullptr, latLon, "MGRS 60XWW9999999999", -1.0, 3);
  const int32_t pixel[2] = {123456, 654321};
  // Every pane's text, whole, in the font the bar draws in.
  auto panesHoldTheirTexts = [&](const double native[2]) {
    controller().UpdateCoordinateReadout(pixel, native, latLon, "MGRS 60XWW9999999999", -1.0, 3);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    int rights[WinController::kStatusPanes] = {};
    ASSERT_EQ(SendMessageA(bar, SB_GETPARTS, WinController::kStatusPanes, reinterpret_cast<LPARAM>(rights)),
              WinController::kStatusPanes);
    RECT barRect{};
    GetClientRect(bar, &barRect);
    EXPECT_EQ(barRect.right, 800);
    EXPECT_EQ(barRect.bottom, kStatusBarHeight);
    HDC dc = GetDC(bar);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(bar, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    EXPECT_TRUE(GetTextMetricsA(dc, &metrics));
    // The line, descenders included, fits inside the panes' frames.
    EXPECT_LE(2 + 1 + metrics.tmHeight + 1, kStatusBarHeight);
    int left = 0;
    EXPECT_EQ(rights[WinController::kStatusPanes - 1], -1);
    for (int i = 0; i < WinController::kStatusPanes; ++i) {
      char text[128] = {};
      SendMessageA(bar, SB_GETTEXTA, i, reinterpret_cast<LPARAM>(text));
      EXPECT_NE(text[0], '\0') << "pane " << i;
      SIZE extent{};
      EXPECT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent));
      const int right = rights[i] < 0 ? barRect.right : rights[i];
      // The text starts 3 pixels in and must end before the frame (2 short
      // of the pane's right edge) and its inner pixel.
      EXPECT_LE(3 + extent.cx, right - left - 4) << "pane " << i << ": " << text;
      left = right;
    }
    SelectObject(dc, oldFont);
    ReleaseDC(bar, dc);
  };
  const double utm[2] = {-999999.999, 9999999.999};
  panesHoldTheirTexts(utm);
  EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(bar), "tests/plugin/golden", "status_bar_800"),
            "");

  // Web Mercator west of 90 W: eight-digit negative eastings, as anywhere
  // in the image's extent.
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  makeFolder("panes_mercator");
  const std::string merc =
      vxtest::makeGeoMarble(dir, "merc", 300, 200, 200, 150, "EPSG:3857", -11500000.0, 5000000.0, 2500.0);
  ASSERT_FALSE(merc.empty());
  ASSERT_TRUE(openFile(merc));
  for (const auto& at : {std::pair{-11467500.0, 4767500.0}, std::pair{-11500000.0, 4625000.0},
                         std::pair{-11000000.001, 4999999.999}}) {
    SCOPED_TRACE(std::to_string(at.first) + " " + std::to_string(at.second));
    const double native[2] = {at.first, at.second};
    panesHoldTheirTexts(native);
  }
}

}  // namespace

namespace {

// Every dialog as a person sees it, caption and frame included; the goldens
// were looked at for whole texts.
TEST_F(Commands, DialogsMatchTheirGoldens) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  VXWinDesktop::setSize(1024, 768);
  make();
  // At a fixed place, so that the location the properties show is the same
  // on every machine.
  const std::string made = vxtest::makeMarble(vxtest::scratchDir(), "cmd_marble", 1200, 300, 200, 150);
  ASSERT_FALSE(made.empty());
  const std::string fixed = "/tmp/vx-dialog-goldens";
  ASSERT_EQ(vxtest::runCommand("mkdir -p " + fixed + " && cp '" + made + "' " + fixed + "/earth.rz3"), 0);
  ASSERT_TRUE(openFile(fixed + "/earth.rz3"));
  auto shoot = [&](int dialog, const char* golden) {
    desktop->script().autopilots[dialog] = [&, golden](HWND d) {
      ASSERT_TRUE(desktop->pumpUntilIdle());
      EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(d), "tests/plugin/golden", golden), "")
          << golden;
      SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
  };
  shoot(res::kAboutDialog, "dialog_about");
  controller().ShowAbout();
  shoot(res::kMeasurePrefsDialog, "dialog_coordinate_options");
  (void)controller().ShowCoordinateOptions();  // cancelled
  shoot(res::kServerOptionsDialog, "dialog_server_options");
  (void)controller().ShowServerOptions();  // cancelled

  ASSERT_EQ(controller().ToggleCoordinatePane(), 0);
  controller().UpdateCoordinateReadout(nullptr, nullptr, nullptr, nullptr, -1.0, 3);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(controller().feedbackPane()->hwnd()),
                                      "tests/plugin/golden", "dialog_coordinate_pane"),
            "");

  ASSERT_EQ(controller().ShowImageProperties(), 0);
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  const char* pages[] = {"dialog_properties_image", "dialog_properties_metadata", "dialog_properties_bands"};
  ASSERT_EQ(d->pageCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SendMessageA(GetDlgItem(d->hwnd(), 203), TCM_SETCURSEL, i, 0);
    d->showPage();
    ASSERT_TRUE(desktop->pumpUntilIdle());
    EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(d->hwnd()), "tests/plugin/golden", pages[i]),
              "")
        << pages[i];
  }
}

}  // namespace
