/*
 * Exercises the NPAPI host against one test module, in four steps: choosing a module by the MIME
 * types in its version block, loading it for a given browser version, embedding it in a page with
 * a resolved source, and driving input, resizing, printing and teardown on a headless desktop.
 * Each test builds its own VXNpapiHost, while the fixture's VXHeadlessHost supplies the desktop
 * the hosts' windows live on and is pumped to deliver queued work. Results are read from the
 * host's recorded requests and stream results, from pixels captured off the desktop or a printed
 * page, and from the log the module writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXNpapiHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/TestPaths.h"
#include "tests/support/platform/TestModuleLog.h"

using namespace Vantrel::win;

namespace {

// Path of the test module, fixed at build time; every test here loads this one module.
const std::string kModule = VX_TEST_NPMODULE;

// Reads the module's log afresh on each call, so a check sees every entry written up to that
// moment.
std::string moduleLog() { return vxtest::testModuleLog(kModule); }

class NpapiHostTest : public ::testing::Test {
 protected:
  // A 400 by 300 desktop made for each test; every page rectangle and pixel position below lies
  // inside it.
  std::unique_ptr<VXHeadlessHost> desk = std::make_unique<VXHeadlessHost>(400, 300);
  // The test body's own hosts are locals and are gone by now, so the desktop is dropped after
  // them.
  void TearDown() override { desk.reset(); }
  // Converts a point in a window's client area to desktop coordinates, which the desktop's drag
  // input takes.
  POINT screen(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
  }
};

TEST_F(NpapiHostTest, ModulesAreChosenByTheirVersionBlockAndInitialisedByBrowserVersion) {
  std::string types, file;
  ASSERT_TRUE(VXNpapiHost::readVersionBlock(kModule, &types, &file));
  EXPECT_EQ(types, "application/x-vx-test|image/x-vx-test");
  EXPECT_EQ(file, "nptestmodule.dll");
  // Matching ignores letter case, and a path that cannot be read is skipped rather than ending the
  // choice; no match gives an empty string.
  EXPECT_EQ(VXNpapiHost::chooseModule({"/nonexistent.so", kModule}, "IMAGE/X-VX-TEST"), kModule);
  EXPECT_EQ(VXNpapiHost::chooseModule({kModule}, "image/jpeg"), "");

  VXNpapiHost old;
  // A version with its high byte set is refused by the module, and unload still succeeds on that
  // host afterwards.
  EXPECT_EQ(old.load(kModule, 0x0100), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_EQ(old.unload(), NPERR_NO_ERROR);
  VXNpapiHost host;
  ASSERT_EQ(host.load(kModule, 0x0008), NPERR_NO_ERROR);
  EXPECT_EQ(host.pluginFuncs().urlnotify, nullptr) << "minor version 8 leaves the entry alone";
  ASSERT_EQ(host.unload(), NPERR_NO_ERROR);
  // The same host can load again once unloaded; from minor version 9 the module fills urlnotify
  // but still leaves javaClass empty.
  ASSERT_EQ(host.load(kModule, 0x0009), NPERR_NO_ERROR);
  EXPECT_NE(host.pluginFuncs().urlnotify, nullptr);
  EXPECT_EQ(host.pluginFuncs().javaClass, nullptr);
  // A second load without an unload fails, whatever path it is given.
  EXPECT_EQ(host.load("/nonexistent.so"), NPERR_GENERIC_ERROR) << "one module per host";
}

TEST_F(NpapiHostTest, ARelativeSourceIsResolvedAgainstThePageAndDeliveredAsARefusedStream) {
  VXNpapiHost host;
  ASSERT_EQ(host.load(kModule), NPERR_NO_ERROR);
  host.setPage("http://server/app/page.html", RECT{0, 0, 300, 200});
  ASSERT_EQ(host.embed("image/x-vx-test", {{"src", "../img/getimage?id=7"}, {"bgcolor", "336699"}},
                       RECT{10, 20, 210, 140}),
            NPERR_NO_ERROR);
  EXPECT_EQ(host.urlRequests(), std::vector<std::string>{"http://server/img/getimage?id=7"});
  // embed only records the request; the stream is delivered when the desktop is pumped.
  EXPECT_TRUE(host.streamResults().empty()) << "delivered later, as a browser does";
  ASSERT_TRUE(desk->pumpUntilIdle());
  EXPECT_EQ(host.streamResults(), std::vector<NPError>{NPERR_GENERIC_ERROR});
  EXPECT_NE(moduleLog().find("stream http://server/img/getimage?id=7\n"), std::string::npos) << moduleLog();
  // The module's window fills the site with its colour.
  const VXWinImage shot = desk->captureDesktop();
  // The site spans 10..210 by 20..140 on a page at the origin, so (200,130) falls inside it.
  EXPECT_EQ(shot.at(200, 130), 0x336699u);
  EXPECT_EQ(shot.at(5, 5), 0xFFFFFFu) << "the page around it";

  // A failing request fails the first window call.
  VXNpapiHost failing;
  // Set before load, so every URL request this host makes fails, and embed then reports the
  // failure.
  failing.failRequests = true;
  ASSERT_EQ(failing.load(kModule), NPERR_NO_ERROR);
  failing.setPage("http://server/app/page.html", RECT{0, 0, 100, 100});
  EXPECT_EQ(failing.embed("image/x-vx-test", {{"src", "x.vxt"}}, RECT{0, 0, 50, 50}), NPERR_GENERIC_ERROR);
}

TEST_F(NpapiHostTest, InputResizePrintAndDestroyReachTheModule) {
  VXNpapiHost host;
  ASSERT_EQ(host.load(kModule), NPERR_NO_ERROR);
  host.setPage("http://server/page.html", RECT{0, 0, 300, 200});
  ASSERT_EQ(host.embed("image/x-vx-test", {{"src", "http://server/a.vxt"}, {"bgcolor", "c8dcff"}},
                       RECT{0, 0, 200, 100}),
            NPERR_NO_ERROR);
  ASSERT_TRUE(desk->pumpUntilIdle());
  // The module's window is the first child of the site window the host made.
  HWND plugin = GetWindow(host.siteWindow(), GW_CHILD);
  ASSERT_NE(plugin, nullptr);
  // The sole plug-in of the active page has the keys before any click.
  EXPECT_EQ(GetFocus(), plugin);
  // A drag draws through the points; the click gave the plug-in the keys.
  desk->drag(VXWinInput::kLeft, screen(plugin, 20, 50), screen(plugin, 120, 50), 4);
  desk->pressKey(VK_ADD);
  desk->typeText("ab");
  ASSERT_TRUE(desk->pumpUntilIdle());
  EXPECT_EQ(GetFocus(), plugin);
  VXWinImage shot = desk->captureWindow(plugin);
  EXPECT_EQ(shot.at(70, 50), 0u) << "the drag's line";
  // Halving the red and green of c8dcff gives 64 6e ff: 0xc8/2 is 0x64 and 0xdc/2 is 0x6e, while
  // blue stays 0xff.
  EXPECT_EQ(shot.at(70, 70), 0x646EFFu) << "keypad plus halved red and green";

  // The module's window takes the new client size of 250 by 120.
  ASSERT_EQ(host.resize(250, 120), NPERR_NO_ERROR);
  RECT r;
  GetClientRect(plugin, &r);
  EXPECT_EQ(r.right, 250);
  EXPECT_EQ(r.bottom, 120);

  const std::string page = vxtest::scratchDir() + "/npprint%d.png";
  // Each printed page becomes a PNG whose %d is the page number, so the single page lands in
  // npprint1.png.
  HDC printer = createPrinterDC(VXPrinterSpec{VXPrinterSpec::kPngFiles, 300, 200, 100, page});
  DOCINFOA doc;
  ASSERT_GT(StartDocA(printer, &doc), 0);
  ASSERT_GT(StartPage(printer), 0);
  host.print(printer);
  ASSERT_GT(EndPage(printer), 0);
  ASSERT_GT(EndDoc(printer), 0);
  DeleteDC(printer);
  VXWinImage printed;
  ASSERT_TRUE(readPng(vxtest::scratchDir() + "/npprint1.png", &printed));
  // The printed page carries the plug-in's colour and the drag's line, and (280,150) lies beyond
  // the plug-in's area.
  EXPECT_EQ(printed.at(200, 100), 0x646EFFu);
  EXPECT_EQ(printed.at(70, 50), 0u);
  EXPECT_EQ(printed.at(280, 150), 0xFFFFFFu) << "outside the plug-in's rectangle";

  // A second instance keeps its window class when the first one goes.
  VXNpapiHost second;
  ASSERT_EQ(second.load(kModule), NPERR_NO_ERROR);
  second.setPage("http://server/other.html", RECT{0, 210, 200, 290});
  // This page starts at y 210, so the desktop point (50,240) falls inside its plug-in.
  ASSERT_EQ(second.embed("image/x-vx-test", {{"bgcolor", "00ff00"}}, RECT{0, 0, 100, 50}), NPERR_NO_ERROR);
  // While a second instance lives, the module's log shows it refused to unregister its window
  // class; the last destroy logs unregister=yes.
  ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
  EXPECT_FALSE(IsWindow(plugin));
  EXPECT_NE(moduleLog().find("destroy unregister=refused"), std::string::npos);
  // Repainting the survivor shows its window class still draws after the first instance went.
  InvalidateRect(GetWindow(second.siteWindow(), GW_CHILD), nullptr, FALSE);
  ASSERT_TRUE(desk->pumpUntilIdle());
  EXPECT_EQ(desk->captureDesktop().at(50, 240), 0x00FF00u);
  ASSERT_EQ(second.destroy(), NPERR_NO_ERROR);
  EXPECT_NE(moduleLog().find("destroy unregister=yes"), std::string::npos);
}

}  // namespace
