#pragma once

// Files, oracles and the window set-up shared by the plug-in tests: wavelet
// files made by vx-encode from crops of the Blue Marble picture (plain or
// georeferenced through GDAL), the pictures Pillow composes for them, and a
// controller in a control window on the headless desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinRegistry.h"
#include "plugin/ui/VeltroControlWindow.h"
#include "plugin/ui/WinController.h"
#include "tests/support/TestPaths.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace vxtest {

inline const char* kPython = "/usr/bin/python3";
inline const char* kBlueMarble = "/usr/share/xplanet/images/earth.jpg";

inline std::string encoderPath() {
#ifdef VX_ENCODE_PATH
  return VX_ENCODE_PATH;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
#endif
}

inline std::string sceneToolPath() {
#ifdef VX_SCENE_PATH
  return VX_SCENE_PATH;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-scene/vx-scene";
#endif
}

inline std::string pluginModulePath() {
#ifdef VX_PLUGIN_MODULE
  return VX_PLUGIN_MODULE;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/plugin/nppelview.so";
#endif
}

inline bool haveImagingTools() {
  return std::ifstream(kBlueMarble).good() && std::ifstream(encoderPath()).good() && haveProgram(kPython);
}

// A w x h crop of the Blue Marble at (x, y), saved by Pillow as <stem>.png;
// false when that fails.
inline bool makeCrop(const std::string& dir, const std::string& stem, int x, int y, int w, int h) {
  std::ofstream(dir + "/" + stem + ".py")
      << "from PIL import Image\n"
      << "Image.open('" << kBlueMarble << "').convert('RGB').crop((" << x << ", " << y << ", " << x + w
      << ", " << y + h << ")).save('" << dir << "/" << stem << ".png')\n";
  return runCommand(std::string(kPython) + " " + dir + "/" + stem + ".py") == 0;
}

// The crop of makeCrop encoded as <stem>.<ext>; returns the wavelet file's
// path.
inline std::string makeMarble(const std::string& dir, const std::string& stem, int x, int y, int w, int h,
                              const std::string& ext = "rz3") {
  const std::string file = dir + "/" + stem + "." + ext;
  if (!makeCrop(dir, stem, x, y, w, h)) return "";
  if (runCommand(encoderPath() + " " + dir + "/" + stem + ".png " + file + " --yiq --levels 3") != 0)
    return "";
  return file;
}

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// The whole text of a dialog's control.
inline std::string itemText(Vantrel::win::HWND dialog, int id) {
  using namespace Vantrel::win;
  std::string text(static_cast<size_t>(GetWindowTextLengthA(GetDlgItem(dialog, id))) + 1, '\0');
  text.resize(static_cast<size_t>(GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Standard output of a command; a failure shows in what the caller expects
// to find there.
inline std::string output(const std::string& command) {
  std::string out;
  (void)runCommand(command, &out);  // the output tells what went wrong
  return out;
}

// The crop of makeCrop placed on the map by GDAL: <stem>.tif, a GeoTIFF
// whose upper-left corner is (west, north) with square pixels of the given
// size in the coordinate system srs (as gdal_translate's -a_srs takes it),
// encoded with its georeference as <stem>.<ext>; returns the wavelet file's
// path.
inline std::string makeGeoMarble(const std::string& dir, const std::string& stem, int x, int y, int w, int h,
                                 const std::string& srs, double west, double north, double pixel,
                                 const std::string& ext = "rz4") {
  if (!makeCrop(dir, stem, x, y, w, h)) return "";
  char bounds[160];
  std::snprintf(bounds, sizeof bounds, "%.17g %.17g %.17g %.17g", west, north, west + w * pixel,
                north - h * pixel);
  const std::string tif = dir + "/" + stem + ".tif";
  const std::string file = dir + "/" + stem + "." + ext;
  if (runCommand("gdal_translate -q -a_srs " + srs + " -a_ullr " + bounds + " '" + dir + "/" + stem +
                 ".png' '" + tif + "'") != 0)
    return "";
  if (runCommand(encoderPath() + " '" + tif + "' '" + file + "' --yiq --levels 3 >/dev/null") != 0) return "";
  return file;
}

// Pillow's picture of the drawing area: the fill colour everywhere, the
// crop pasted at (ox, oy).
inline bool composeExpected(const std::string& dir, const std::string& stem, int areaW, int areaH, int ox,
                            int oy, const char* fill, Vantrel::win::VXWinImage* out) {
  const std::string want = dir + "/" + stem + "_expected.png";
  std::ofstream(dir + "/" + stem + "_compose.py")
      << "from PIL import Image\n"
      << "area = Image.new('RGB', (" << areaW << ", " << areaH << "), " << fill << ")\n"
      << "area.paste(Image.open('" << dir << "/" << stem << ".png'), (" << ox << ", " << oy << "))\n"
      << "area.save('" << want << "')\n";
  if (runCommand(std::string(kPython) + " " + dir + "/" + stem + "_compose.py") != 0) return false;
  return Vantrel::win::readPng(want, out);
}

// The first window of the class below root (depth first), or null.
inline Vantrel::win::HWND findWindowOfClass(Vantrel::win::HWND root, const char* className) {
  using namespace Vantrel::win;
  for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char name[128] = {};
    GetClassNameA(c, name, sizeof name);
    if (std::string(name) == className) return c;
    if (HWND found = findWindowOfClass(c, className)) return found;
  }
  return nullptr;
}

// An install folder as the installer leaves it ("gdal", and "proj" with
// the PROJ data and its library as "proj.dll"), made of links to the
// system's copies under the scratch folder, and registered machine-wide;
// the folder, or "" when the system has no GDAL or PROJ data.
inline std::string installPluginFolder() {
  using namespace Vantrel::win;
  const std::string folder = scratchDir() + "/install";
  const std::string make = "mkdir -p " + folder + "/proj && ln -sfn /usr/share/gdal " + folder +
                           "/gdal && for f in /usr/share/proj/*; do ln -sfn \"$f\" " + folder +
                           "/proj/; done && ln -sfn /usr/lib/x86_64-linux-gnu/libproj.so " + folder +
                           "/proj/proj.dll";
  if (!std::ifstream("/usr/share/gdal/gdalvrt.xsd").good() || runCommand(make) != 0) return "";
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantrel\\Vantrel Pellora View Browser Plug-in", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    return "";
  RegSetValueExA(k, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>(folder.size() + 1));
  RegCloseKey(k);
  return folder;
}

// The image's part of the controller's drawing window, as painted.
inline Vantrel::win::VXWinImage shownImage(Vantrel::win::VXHeadlessHost& desktop, Vantrel::WinController& c) {
  c.drawingWindow()->invalidate(nullptr);
  EXPECT_TRUE(desktop.pumpUntilIdle());
  const Vantrel::win::VXWinImage window = desktop.captureWindow(c.drawingWindow()->getWindow());
  const Vantrel::VXIIntRect view = c.viewer()->getViewRect();
  uint32_t w = 0, h = 0;
  EXPECT_EQ(c.context()->GetImage()->getDimsAtMag(c.viewer()->getMagnification(), w, h), Vantrel::VX_OK);
  Vantrel::win::VXWinImage part;
  for (int y = std::max(0, -view.y0); y < std::min<int>(window.height, int(h) - view.y0); ++y) {
    for (int x = std::max(0, -view.x0); x < std::min<int>(window.width, int(w) - view.x0); ++x)
      part.pixels.push_back(window.at(x, y));
    ++part.height;
  }
  part.width = part.height ? int(part.pixels.size()) / part.height : 0;
  return part;
}

// Empty when equal, else the size or the first differing pixel and the count.
inline std::string differences(const Vantrel::win::VXWinImage& got, const Vantrel::win::VXWinImage& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " against " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int count = 0;
  std::string first;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    if (count++ == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "(%d, %d): %06x against %06x", int(i % got.width), int(i / got.width),
                    got.pixels[i], want.pixels[i]);
      first = text;
    }
  }
  return count ? first + " and " + std::to_string(count - 1) + " more" : "";
}

// A controller in a control window on a 400 x 300 headless desktop, as a
// face creates it, with an empty folder of the test's own.
class ControlWindowTest : public ::testing::Test {
 protected:
  class Site : public Vantrel::VeltroControlWindow::Owner {
   public:
    void OnDraw(const Vantrel::win::RECT&) override {}
    Vantrel::WinController& Controller() override { return controller; }
    Vantrel::WinController controller;
  };

  void SetUp() override {
    using namespace Vantrel::win;
    VXWinRegistry::useMemory();
    desktop = std::make_unique<VXHeadlessHost>(400, 300);
    top = CreateWindowExA(0, WC_STATIC, "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                          nullptr);
  }
  void TearDown() override {
    window.reset();
    site.reset();
    if (top && Vantrel::win::IsWindow(top)) Vantrel::win::DestroyWindow(top);
    desktop.reset();
  }
  // The control window, width x height, toolLocation given first.
  void make(const char* toolLocation = "top", int width = 300, int height = 200) {
    site = std::make_unique<Site>();
    ASSERT_EQ(site->controller.SetParameter("toolLocation", toolLocation), 0);
    window = std::make_unique<Vantrel::VeltroControlWindow>(site.get());
    ASSERT_NE(window->CreateControlWindow(top, Vantrel::win::RECT{0, 0, width, height}), nullptr);
    ASSERT_TRUE(desktop->pumpUntilIdle());
  }
  // dir = an emptied folder of that name under the scratch folder.
  void makeFolder(const std::string& name) {
    dir = scratchDir() + "/" + name;
    ASSERT_EQ(runCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"), 0);
  }
  // Opens a local file and lets the first paints finish.
  bool openFile(const std::string& path) {
    return controller().SetParameter("src", ("file://" + path).c_str()) == 0 &&
           controller().OpenImage() == 0 && desktop->pumpUntilIdle();
  }
  // Save As answered with dir/name and the 1-based filter; true when the
  // save kept no new status (the controller starts with 5 when no install
  // folder is registered, and a status is never reset).
  bool save(const std::string& name, Vantrel::win::DWORD filterIndex) {
    const Vantrel::VXStatus before = controller().lastStatus();
    desktop->script().saveAsAnswer = Vantrel::win::VXSaveAsAnswer{false, dir + "/" + name, filterIndex};
    return controller().SaveAs() == Vantrel::VX_OK && controller().lastStatus() == before;
  }
  Vantrel::WinController& controller() { return site->controller; }

  std::unique_ptr<Vantrel::win::VXHeadlessHost> desktop;
  Vantrel::win::HWND top = nullptr;
  std::unique_ptr<Site> site;
  std::unique_ptr<Vantrel::VeltroControlWindow> window;
  std::string dir;
};

}  // namespace vxtest
