#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXNpapiHost.h"
#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinDesktop.h"
#include "plugin/ui/WinController.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/support/net/ChildServer.h"

using namespace Vantrel::win;

namespace {

constexpr const char* kMime = "image/x-orvex-image";
constexpr const char* kDrawingClass = "VXIHWNDControl_ClassName";

class NpapiFace : public ::testing::Test {
 protected:
  void SetUp() override {
    VXWinRegistry::useMemory();
    desktop = std::make_unique<VXHeadlessHost>(400, 300);
    host = std::make_unique<VXNpapiHost>();
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->destroy(), NPERR_NO_ERROR);
      EXPECT_EQ(host->unload(), NPERR_NO_ERROR);
      if (host->pageWindow()) DestroyWindow(host->pageWindow());
    }
    host.reset();
    desktop.reset();
  }
  HWND drawingWindow() { return vxtest::findWindowOfClass(host->siteWindow(), kDrawingClass); }

  std::unique_ptr<VXHeadlessHost> desktop;
  std::unique_ptr<VXNpapiHost> host;
};

TEST_F(NpapiFace, VersionBlockListsTheSixTypes) {
  std::string types, name;
  ASSERT_TRUE(VXNpapiHost::readVersionBlock(vxtest::pluginModulePath(), &types, &name));
  EXPECT_EQ(types,
            "image/x-orvex-image|image/jpeg2000|image/x-orxlet-image|image/jpip-stream|image/jpp-stream|"
            "image/jpt-stream");
  EXPECT_EQ(name, "nppelview.dll");
}

TEST_F(NpapiFace, BrowserVersions) {
  struct Case {
    uint16_t version;
    NPError result;
    bool emptiedNotify;
  } cases[] = {{0x0008, NPERR_NO_ERROR, false},
               {0x0109 & 0xFF, NPERR_NO_ERROR, true},
               {0x0009, NPERR_NO_ERROR, true},
               {0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR, false}};
  for (const auto& c : cases) {
    VXNpapiHost h;
    EXPECT_EQ(h.load(vxtest::pluginModulePath(), c.version), c.result) << c.version;
    EXPECT_EQ(h.pluginFuncs().version, 9);
    EXPECT_EQ(h.pluginFuncs().urlnotify != nullptr, c.emptiedNotify) << c.version;
    EXPECT_EQ(h.pluginFuncs().javaClass, nullptr);
    EXPECT_EQ(h.pluginFuncs().writeready(nullptr, nullptr), 0x0FFFFFFF);
    EXPECT_EQ(h.pluginFuncs().write(nullptr, nullptr, 0, 1234, nullptr), 1234);
    EXPECT_EQ(h.pluginFuncs().event, nullptr);
    (void)h.unload();  // NP_Shutdown answers 0
  }
}

TEST_F(NpapiFace, NullTablesAndInstances) {
  void* module = dlopen(vxtest::pluginModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  auto getEntryPoints = reinterpret_cast<NP_GetEntryPointsFn>(dlsym(module, "NP_GetEntryPoints"));
  auto initialize = reinterpret_cast<NP_InitializeFn>(dlsym(module, "NP_Initialize"));
  ASSERT_TRUE(getEntryPoints && initialize);
  EXPECT_EQ(getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  NPPluginFuncs f;
  ASSERT_EQ(getEntryPoints(&f), NPERR_NO_ERROR);
  char mime[] = "image/x-orvex-image";
  EXPECT_EQ(f.newp(mime, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(f.newstream(nullptr, mime, nullptr, 0, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPP_t bare;  // no private data
  EXPECT_EQ(f.destroy(&bare, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(f.setwindow(&bare, nullptr), NPERR_NO_ERROR);
  f.print(&bare, nullptr);  // nothing to print with

  // A second window record is refused once the first is kept.
  NPP_t npp;
  char n0[] = "bgcolor", v0[] = "x";
  char* argn[] = {n0};
  char* argv[] = {v0};
  ASSERT_EQ(f.newp(mime, &npp, NP_EMBED, 1, argn, argv, nullptr), NPERR_NO_ERROR);  // unknown names are kept
  HWND page = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr, nullptr,
                              nullptr, nullptr);
  NPWindow first, second;
  first.window = second.window = page;
  first.width = second.width = 200;
  first.height = second.height = 150;
  EXPECT_EQ(f.setwindow(&npp, &first), NPERR_NO_ERROR);
  EXPECT_EQ(f.setwindow(&npp, &second), NPERR_GENERIC_ERROR);
  EXPECT_EQ(f.setwindow(&npp, &first), NPERR_NO_ERROR);
  EXPECT_EQ(f.destroy(&npp, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(npp.pdata, nullptr);  // the instance record went with it
  DestroyWindow(page);
  dlclose(module);
}

TEST_F(NpapiFace, FailingAddressRequestIsReturnedAndRetried) {
  ASSERT_EQ(host->load(vxtest::pluginModulePath()), NPERR_NO_ERROR);
  host->setPage("http://localhost/maps/page.html", RECT{0, 0, 300, 200});
  host->failRequests = true;
  EXPECT_EQ(host->embed(kMime, {{"src", "getimage?cat=1&img=2"}}, RECT{0, 0, 240, 180}), NPERR_GENERIC_ERROR);
  EXPECT_TRUE(host->urlRequests().empty());
  host->failRequests = false;
  // The record was not kept: the next call is a first call again and asks
  // for the address, with "getimage" turned into "browse".
  EXPECT_EQ(host->resize(240, 180), NPERR_NO_ERROR);
  ASSERT_EQ(host->urlRequests().size(), 1u);
  EXPECT_EQ(host->urlRequests()[0], "http://localhost/maps/browse?cat=1&img=2");
  ASSERT_TRUE(desktop->pumpUntilIdle());
  EXPECT_EQ(host->streamResults(), (std::vector<NPError>{NPERR_GENERIC_ERROR}));
}

// An RZ3 between half and all of the drawing area's size is shown at
// magnification 1, centred over the fill colour: the capture is Pillow's
// composition. The absolute address opens at the first window call without
// any request; the relative one goes through the browser's stream; the one
// served by python3 -m http.server on the loopback is downloaded first.
TEST_F(NpapiFace, ShowsAnRz3AsPillowComposesIt) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  const std::string dir = vxtest::scratchDir();
  const int w = 150, h = 100;  // the area is 240 x 140 between the toolbar and the status bar
  const std::string file = vxtest::makeMarble(dir, "npapi_marble", 1000, 250, w, h);
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(vxtest::runCommand("cp '" + file + "' '" + dir + "/npapi+marble.rz3' && cp '" + file + "' '" +
                               dir + "/npapi+marble 2.rz3'"),
            0);
  VXWinImage want;
  ASSERT_TRUE(vxtest::composeExpected(dir, "npapi_marble", 240, 140, 45, 20, "(255, 255, 255)", &want));

  // The same file downloaded whole over HTTP first (the module's own
  // downloader, its cache in the scratch folder).
  vxtest::ChildServer server;
  ASSERT_TRUE(vxtest::startStaticServer(server, dir));
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  struct Case {
    std::string page;
    std::string src;
    size_t requests;
  } cases[] = {{"http://localhost/page.html", "file://" + file, 0},
               {"file://" + dir + "/page.html", "npapi_marble.rz3", 1},
               // '+' in a path is no blank, whichever way the address comes.
               {"file://" + dir + "/page.html", "npapi+marble.rz3", 1},
               {"http://localhost/page.html", server.baseUrl() + "/npapi+marble.rz3", 0},
               {"http://localhost/page.html", server.baseUrl() + "/npapi_marble.rz3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    host = std::make_unique<VXNpapiHost>();
    ASSERT_EQ(host->load(vxtest::pluginModulePath()), NPERR_NO_ERROR);
    host->setPage(c.page, RECT{0, 0, 300, 220});
    ASSERT_EQ(host->embed(kMime, {{"src", c.src}, {"type", kMime}}, RECT{0, 0, 240, 180}), NPERR_NO_ERROR);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    EXPECT_EQ(host->urlRequests().size(), c.requests);
    if (c.requests) {
      EXPECT_EQ(host->streamResults(), (std::vector<NPError>{NPERR_GENERIC_ERROR}));
    }
    HWND drawing = drawingWindow();
    ASSERT_NE(drawing, nullptr);
    InvalidateRect(drawing, nullptr, FALSE);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    EXPECT_EQ(vxtest::differences(desktop->captureWindow(drawing), want), "");

    // Resizing lays the windows out again without reopening.
    EXPECT_EQ(host->resize(200, 140), NPERR_NO_ERROR);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    RECT r{};
    GetClientRect(drawing, &r);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 140 - kStatusBarHeight - Vantrel::WinController::kToolbarBand);
    EXPECT_EQ(host->destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(host->unload(), NPERR_NO_ERROR);
    DestroyWindow(host->pageWindow());
  }
  host.reset();
}

// What the plug-in paints before it opens its image (its logo) reaches the
// screen at once, although the open keeps the thread, as with a long
// download: the display's painted hook sees the logo during the embed.
TEST_F(NpapiFace, LogoIsShownBeforeTheImageOpens) {
  if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  const std::string dir = vxtest::scratchDir();
  const std::string file = vxtest::makeMarble(dir, "npapi_logo", 1000, 250, 150, 100);
  ASSERT_FALSE(file.empty());
  auto embedWatching = [&](const std::string& src, std::vector<uint32_t>* centres) {
    host = std::make_unique<VXNpapiHost>();
    ASSERT_EQ(host->load(vxtest::pluginModulePath()), NPERR_NO_ERROR);
    host->setPage("http://localhost/page.html", RECT{0, 0, 300, 220});
    setPaintedHook([&] {
      (void)VXWinDesktop::takeDamage();  // shown, as a presenter would
      centres->push_back(desktop->captureDesktop().at(120, 90));
    });
    const NPError embedded = host->embed(kMime, {{"src", src}, {"type", kMime}}, RECT{0, 0, 240, 180});
    setPaintedHook(nullptr);
    EXPECT_EQ(embedded, NPERR_NO_ERROR);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    centres->push_back(desktop->captureDesktop().at(120, 90));
    EXPECT_EQ(host->destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(host->unload(), NPERR_NO_ERROR);
    DestroyWindow(host->pageWindow());
  };
  // An image that cannot open leaves the logo: its colour at the centre.
  std::vector<uint32_t> failed;
  embedWatching("file://" + dir + "/missing.rz3", &failed);
  ASSERT_FALSE(failed.empty());
  const uint32_t logo = failed.back();
  std::vector<uint32_t> opened;
  embedWatching("file://" + file, &opened);
  ASSERT_GE(opened.size(), 2u);
  EXPECT_NE(opened.back(), logo);  // the image in the end
  opened.pop_back();
  EXPECT_NE(std::find(opened.begin(), opened.end(), logo), opened.end())
      << "the logo never reached the screen before the image opened";
  host.reset();
}

}  // namespace
