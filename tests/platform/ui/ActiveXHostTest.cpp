/*
 * Hosts a test control module in a headless desktop and checks the ActiveX embedding path end to
 * end. The first test loads the module, creates a control by class id and feeds it a property bag.
 * It then draws the control on screen and into a recording printer DC, calls its methods through
 * invoke, and resizes and releases it. The second test navigates to an address whose protocol
 * handler serves a page embedding the object. The module logs what it did, and the tests search
 * that log.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/VXActiveXHost.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/platform/TestModuleLog.h"

using namespace Vantrel::win;

namespace {

const std::string kModule = VX_TEST_NPMODULE;

std::string moduleLog() { return vxtest::testModuleLog(kModule); }

CLSID controlClsid() {
  CLSID c;
  guidFromString("{A3D1C0DE-1111-4A2B-9C3D-0123456789AB}", &c);
  return c;
}

// Each test gets a fresh 400 by 300 headless desktop. TearDown destroys it after the test body's
// hosts have gone out of scope.
class ActiveXHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<VXHeadlessHost> desk = std::make_unique<VXHeadlessHost>(400, 300);
  void TearDown() override { desk.reset(); }
};

TEST_F(ActiveXHostTest, AControlLoadsItsBagActivatesDrawsAndAnswersInvoke) {
  VXActiveXHost host;
  ASSERT_EQ(host.load(kModule), S_OK);
  host.setPage("http://server/app/page.html", RECT{0, 0, 300, 200});
  ASSERT_EQ(host.create(controlClsid()), S_OK);
  CLSID other;
  guidFromString("{00000000-1111-4A2B-9C3D-0123456789AB}", &other);
  VXActiveXHost none;
  ASSERT_EQ(none.load(kModule), S_OK);
  // An id the module does not provide gives CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(none.create(other), CLASS_E_CLASSNOTAVAILABLE);

  ASSERT_EQ(host.embed({{"src", "../img/a.orx"}, {"bgcolor", "336699"}}, RECT{10, 10, 210, 110}), S_OK);
  EXPECT_EQ(host.bagReads(), (std::vector<std::string>{"bgcolor", "src"}));
  // src is resolved against the page address. The ../ climbs out of the page's app folder, so the
  // control loads the image under /img on the same server.
  EXPECT_NE(moduleLog().find("loaded src=http://server/img/a.orx\n"), std::string::npos) << moduleLog();
  ASSERT_TRUE(desk->pumpUntilIdle());
  // The control covers (10, 10) to (210, 110), so desktop pixel (100, 80) shows its bgcolor fill.
  EXPECT_EQ(desk->captureDesktop().at(100, 80), 0x336699u);

  // SetColour(0x102030) and AddPoint("20", 30): arguments converted by the table.
  VARIANT colour;
  colour.vt = VT_I4;
  colour.lVal = 0x102030;
  EXPECT_EQ(host.invoke(1, {colour}), S_OK);
  VARIANT x, y;
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(u"20");
  y.vt = VT_I4;
  y.lVal = 30;
  // The table turns the string "20" into the number the method expects. VariantClear then frees
  // the BSTR.
  EXPECT_EQ(host.invoke(2, {x, y}), S_OK);
  VariantClear(&x);
  EXPECT_EQ(host.invoke(2, {y}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(host.invoke(7, {}), DISP_E_MEMBERNOTFOUND);
  ASSERT_TRUE(desk->pumpUntilIdle());
  const VXWinImage shot = desk->captureDesktop();
  EXPECT_EQ(shot.at(100, 80), 0x102030u);
  EXPECT_EQ(shot.at(30, 40), 0u) << "the added point at (20, 30) in the control";

  // Drawn into another DC (a print page), unscaled at the bounds' corner.
  auto record = std::make_shared<VXPrintRecord>();
  HDC printer = createPrinterDC(VXPrinterSpec{VXPrinterSpec::kRecording, 300, 200, 100, ""}, record);
  DOCINFOA doc;
  ASSERT_GT(StartDocA(printer, &doc), 0);
  ASSERT_GT(StartPage(printer), 0);
  EXPECT_EQ(host.draw(printer, RECT{50, 60, 250, 160}), S_OK);
  ASSERT_GT(EndPage(printer), 0);
  ASSERT_GT(EndDoc(printer), 0);
  DeleteDC(printer);
  ASSERT_EQ(record->pages.size(), 1u);
  EXPECT_EQ(record->pages[0].at(150, 150), 0x102030u);
  // The point at (20, 30) in the control lands at (70, 90) once the bounds' corner (50, 60) is
  // added. (20, 20) is outside the bounds and stays page white.
  EXPECT_EQ(record->pages[0].at(70, 90), 0u);
  EXPECT_EQ(record->pages[0].at(20, 20), 0xFFFFFFu);

  ASSERT_EQ(host.resize(120, 60), S_OK);
  RECT r;
  // The control's own window is the site window's child, and resize sets its client width.
  GetClientRect(GetWindow(host.siteWindow(), GW_CHILD), &r);
  EXPECT_EQ(r.right, 120);
  host.release();
  EXPECT_NE(moduleLog().find("control released unregister=yes"), std::string::npos);
}

TEST_F(ActiveXHostTest, AProtocolAddressRunsItsHandlerAndEmbedsTheObjectOfItsPage) {
  VXActiveXHost host;
  ASSERT_EQ(host.load(kModule), S_OK);
  host.setPage("about:blank", RECT{0, 0, 300, 200});
  EXPECT_EQ(host.navigate("orxlet://server/cat/img", RECT{0, 0, 300, 200}), INET_E_INVALID_URL)
      << "nothing registered for the scheme yet";
  // registerServer installs the scheme's handler. The served page then carries the address as the
  // object's value parameter, and progress is reported in the listed order.
  ASSERT_EQ(host.registerServer(), S_OK);
  ASSERT_EQ(host.navigate("orxlet://server/cat/img", RECT{0, 0, 300, 200}), S_OK);
  EXPECT_NE(host.servedPage().find("value=\"orxlet://server/cat/img\""), std::string::npos);
  EXPECT_EQ(host.progressReported(),
            (std::vector<ULONG>{BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE}));
  EXPECT_NE(moduleLog().find("loaded src=orxlet://server/cat/img\n"), std::string::npos) << moduleLog();
  ASSERT_TRUE(desk->pumpUntilIdle());
  EXPECT_EQ(desk->captureDesktop().at(150, 150), 0x804020u);
}

}  // namespace
