/*
 * Tests CVeltroPlugin's ActiveX face against a fake container on a headless desktop. PageSite
 * supplies the page address as a moniker, and TestBag supplies the page's parameters as text. The
 * fixture's load() builds a fresh control, gives it the site, loads the bag and can activate it in
 * place in a 300 x 200 frame. The tests then read the results through the controller: URLs
 * resolved against the page, the parameters taken from the bag, script dispatch, drawing into a
 * printer DC, and a full container opening an orxlet address through the registered handler. SetUp
 * must create the in-memory registry and the headless host before any window exists, and TearDown
 * undoes this in reverse.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/VXActiveXHost.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "plugin/activex/CVeltroPlugin.h"
#include "plugin/activex/Registration.h"
#include "tests/plugin/PluginFixtures.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

constexpr const char* kFrameClass = "ActiveXTestFrame";
// Default handling is enough; the frame only has to exist as the in-place parent.
LRESULT CALLBACK_frame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// The container's side: a client site whose moniker is the page's address.
class PageSite final : public IOleClientSite {
 public:
  explicit PageSite(std::string page) : m_page(std::move(page)) {}
  // Only IUnknown and IOleClientSite are answered; any other IID nulls the output and fails.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count stays fixed because the fixture's unique_ptr owns the site. TearDown and load()
  // therefore release the control before they reset the site.
  ULONG AddRef() override { return 1; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  // The moniker's address is the base the control resolves relative sources against; the flags are
  // ignored.
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** out) override {
    const std::u16string wide = utf8ToUtf16(m_page);
    return CreateURLMoniker(nullptr, wide.c_str(), out);
  }

 private:
  std::string m_page;
};

// The page's parameters as a property bag; text values.
class TestBag final : public IPropertyBag {
 public:
  explicit TestBag(std::vector<std::pair<std::string, std::string>> values) : m_values(std::move(values)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IPropertyBag ? static_cast<IPropertyBag*>(this) : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  // The name is matched case-insensitively and the first match wins. The value comes back as a new
  // BSTR. A name that is not in the bag gives E_INVALIDARG, which Load can pass on, as
  // PropertiesFromTheBag expects when no source is given.
  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    const std::string wanted = utf16ToUtf8(std::u16string_view(name, olestrlen(name)));
    for (const auto& [n, v] : m_values) {
      if (strcasecmp(n.c_str(), wanted.c_str()) != 0) continue;
      const std::u16string wide = utf8ToUtf16(v);
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(wide.c_str());
      return S_OK;
    }
    return E_INVALIDARG;
  }
  // The bag is read-only.
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::vector<std::pair<std::string, std::string>> m_values;
};

class ActiveXFace : public ::testing::Test {
 protected:
  void SetUp() override {
    VXWinRegistry::useMemory();
    desktop = std::make_unique<VXHeadlessHost>(640, 480);
    WNDCLASSA wc;
    wc.lpfnWndProc = CALLBACK_frame;
    wc.lpszClassName = kFrameClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
    frame = CreateWindowExA(0, kFrameClass, "page", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
  }
  // The control is released before its site. The frame is destroyed and the desktop pumped so that
  // queued messages drain while the host still exists.
  void TearDown() override {
    if (control) control->Release();
    control = nullptr;
    site.reset();
    DestroyWindow(frame);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    desktop.reset();
    UnregisterClassA(kFrameClass, nullptr);
  }
  // A control loaded from a bag on a page; activated in place when asked.
  HRESULT load(const std::string& page, const std::vector<std::pair<std::string, std::string>>& params,
               bool activate = false) {
    // Each call drops the previous control, so one test can load several pages.
    if (control) control->Release();
    control = new CVeltroPlugin();
    site = std::make_unique<PageSite>(page);
    EXPECT_EQ(control->SetClientSite(site.get()), S_OK);
    TestBag bag(params);
    const HRESULT hr = control->Load(&bag, nullptr);
    if (activate) {
      // The height adds the status bar and toolbar band, so the drawing window ends up 120 x 80.
      const RECT r{0, 0, 120, 80 + kStatusBarHeight + WinController::kToolbarBand};
      EXPECT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.get(), 0, frame, &r), S_OK);
      // The pump runs the first paint, and that paint is what opens the image.
      EXPECT_TRUE(desktop->pumpUntilIdle());  // the first draw opens the image
    }
    return hr;
  }
  WinController& c() { return control->Controller(); }
  // DISPPARAMS holds arguments last-first, so {a, b, c} is passed as c, b, a. No named arguments
  // are given and no result is asked for.
  HRESULT invoke(DISPID id, std::vector<VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS p;
    p.rgvarg = reversed.data();
    p.cArgs = static_cast<UINT>(reversed.size());
    UINT argErr = 0;
    return control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr);
  }
  static VARIANT number(double d) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  }
  static VARIANT integer(int32_t i) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = i;
    return v;
  }

  std::unique_ptr<VXHeadlessHost> desktop;
  HWND frame = nullptr;
  CVeltroPlugin* control = nullptr;
  std::unique_ptr<PageSite> site;
};

TEST_F(ActiveXFace, RelativeSourcesResolveAsUrljoinDoes) {
  // Python's urljoin is the reference, so the test is skipped where python3 is absent.
  if (!vxtest::haveProgram("python3")) GTEST_SKIP() << "needs python3";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://maps.example/a/b/page.html", "img.rz3"},
      {"http://maps.example/a/b/page.html", "../c/img.rz3"},
      {"http://maps.example/a/b/page.html", "/top.rz3"},
      {"http://maps.example/a/b/page.html?q=1", "?cat=2&img=3"},
      {"https://maps.example:8443/a/page.html", "//other.example/x/getimage?cat=1"},
      {"file:///srv/pages/page.html", "./images/../img.rz4"},
      {"http://maps.example/a/b/page.html", "orxlet://server/cat/img"},
  };
  std::string script = "from urllib.parse import urljoin\n";
  // The script prints one line per case, and these lines are read back in the same order below.
  for (const auto& [page, src] : cases) script += "print(urljoin('" + page + "', '" + src + "'))\n";
  const std::string file = vxtest::scratchDir() + "/urljoin.py";
  std::ofstream(file) << script;
  std::string out;
  ASSERT_EQ(vxtest::runCommand("python3 " + file, &out), 0);
  std::istringstream lines(out);
  for (const auto& [page, src] : cases) {
    std::string want;
    std::getline(lines, want);
    // Each case loads a fresh control, so no earlier source can leak into the result.
    EXPECT_EQ(load(page, {{"src", src}}), S_OK);
    EXPECT_EQ(c().imageUrl().composePlain(), want) << page << " + " << src;
  }
}

TEST_F(ActiveXFace, PropertiesFromTheBag) {
  // "codetype" comes after "type"; the help address no longer hides the image's.
  EXPECT_EQ(load("http://h/p/page.html", {{"type", "image/jpeg2000"},
                                          {"codetype", "image/x-orvex-image"},
                                          {"toolLocation", "right"},
                                          {"helpURL", "help.html"},
                                          {"src", "a.rz3"},
                                          {"_cx", "320"},
                                          {"_cy", "240"}}),
            S_OK);
  // "codetype" is read after "type", so the later value wins.
  EXPECT_EQ(c().mimeType(), "image/x-orvex-image");
  EXPECT_EQ(c().toolLocation(), kToolRight);
  EXPECT_EQ(c().helpUrl().composePlain(), "http://h/p/help.html");
  EXPECT_EQ(c().imageUrl().composePlain(), "http://h/p/a.rz3");
  EXPECT_EQ(control->extentX(), 320u);
  EXPECT_EQ(control->extentY(), 240u);
  // "ContentURL" and "imgSource" stand in for "src"; none of them: the
  // bag's answer for the last.
  EXPECT_EQ(load("http://h/p/page.html", {{"imgSource", "b.rz3"}}), S_OK);
  EXPECT_EQ(c().imageUrl().composePlain(), "http://h/p/b.rz3");
  // With no source name in the bag, Load fails with the bag's E_INVALIDARG. The MIME type already
  // read is kept, and the image URL stays empty.
  EXPECT_EQ(load("http://h/p/page.html", {{"codetype", "image/jpeg2000"}}), E_INVALIDARG);
  EXPECT_EQ(c().mimeType(), "image/jpeg2000");
  EXPECT_TRUE(c().imageUrl().composePlain().empty());
}

TEST_F(ActiveXFace, LocalImagesOnlyFromLocalPages) {
  // A file source on an http page is refused even when activated: the URL is cleared, the status
  // records the refusal, and no context is opened.
  EXPECT_EQ(load("http://h/page.html", {{"src", "file:///etc/passwd.rz3"}}, true), S_OK);
  EXPECT_TRUE(c().imageUrl().composePlain().empty());
  EXPECT_EQ(c().lastStatus(), VX_ERR_URL_NOT_FILE);
  EXPECT_FALSE(c().hasContext());
  // A file page may name a file source. It is kept even though the file is missing, because
  // nothing opens without activation.
  EXPECT_EQ(load("file:///srv/page.html", {{"src", "file:///srv/missing.rz3"}}), S_OK);
  EXPECT_EQ(c().imageUrl().composePlain(), "file:///srv/missing.rz3");
}

TEST_F(ActiveXFace, SetModeTable) {
  // Empty parameters fail Load, but the control is still activated, so dispatch can be tested.
  ASSERT_EQ(load("http://h/page.html", {}, true), E_INVALIDARG);
  struct Case {
    int32_t nMode;
    int32_t mode;
  } cases[] = {{0, 1}, {32772, 1}, {1, 2},     {32770, 2}, {2, 3},  {32771, 3},
               {3, 4}, {32792, 4}, {32815, 8}, {4, 0},     {-1, 0}, {8, 0}};
  for (const auto& k : cases) {
    EXPECT_EQ(invoke(CVeltroPlugin::kDispSetMode, {integer(k.nMode)}), S_OK);
    EXPECT_EQ(c().viewer()->getMode(), k.mode) << k.nMode;
  }
  // NavigateTo needs three arguments, so a single one is rejected by count.
  EXPECT_EQ(invoke(CVeltroPlugin::kDispNavigateTo, {number(0.5)}), DISP_E_BADPARAMCOUNT);
  OLECHAR name[] = u"ShowPartialImage";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  // The name lookup must agree with the DISPID constant used by invoke().
  EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 5);
}

// Scripting on a shown image, printing, and focus.
class ActiveXViewTest : public ActiveXFace {
 protected:
  // The page is a file address, so the local .rz3 source is allowed. Activation then opens it.
  void SetUp() override {
    ActiveXFace::SetUp();
    if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
    dir = vxtest::scratchDir();
    ASSERT_FALSE(vxtest::makeMarble(dir, "activex_marble", 800, 400, 150, 100).empty());
    ASSERT_EQ(load("file://" + dir + "/page.html", {{"src", "activex_marble.rz3"}}, true), S_OK);
    ASSERT_TRUE(c().hasContext()) << c().lastStatus();
  }
  // A whole repaint plus a pump gives a stable picture of the drawing window to compare.
  VXWinImage settled() {
    c().control()->invalidate(nullptr);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    return desktop->captureWindow(c().drawingWindow()->getWindow());
  }
  std::string dir;
};

TEST_F(ActiveXViewTest, NavigateToGivesPillowsCropAndBadRequestsLeaveTheView) {
  // At the centre with magnification 1, the 120 x 80 window shows image pixels 75 - 60 = 15 to 135
  // and 50 - 40 = 10 to 90, which is the crop Pillow is asked for.
  ASSERT_EQ(invoke(CVeltroPlugin::kDispNavigateTo, {number(0.5), number(0.5), number(1.0)}), S_OK);
  VXWinImage want;
  std::ofstream(dir + "/activex_crop.py")
      << "from PIL import Image\n"
      << "Image.open('" << dir << "/activex_marble.png').crop((15, 10, 135, 90))"
      << ".save('" << dir << "/activex_crop.png')\n";
  ASSERT_EQ(vxtest::runCommand(std::string(vxtest::kPython) + " " + dir + "/activex_crop.py"), 0);
  ASSERT_TRUE(readPng(dir + "/activex_crop.png", &want));
  const VXWinImage shown = settled();
  EXPECT_EQ(vxtest::differences(shown, want), "");

  const double nan = std::nan("");
  // A NaN centre and a partial rectangle whose left exceeds its right still return S_OK to the
  // script. Only lastStatus shows the failure, and the picture is unchanged.
  EXPECT_EQ(invoke(CVeltroPlugin::kDispNavigateTo, {number(nan), number(0.5), number(1.0)}), S_OK);
  EXPECT_EQ(invoke(CVeltroPlugin::kDispShowPartialImage, {number(0.6), number(0), number(0.4), number(1)}),
            S_OK);
  EXPECT_EQ(c().lastStatus(), 3);
  EXPECT_TRUE(settled() == shown);

  EXPECT_EQ(invoke(CVeltroPlugin::kDispShowPartialImage, {number(0), number(0), number(1), number(1)}), S_OK);
  // Asking for the whole image and Show Full Image both settle at magnification 0.5.
  EXPECT_EQ(c().viewer()->getMagnification(), 0.5);
  EXPECT_EQ(invoke(CVeltroPlugin::kDispShowFullImage, {}), S_OK);
  EXPECT_EQ(c().viewer()->getMagnification(), 0.5);
}

// Drawn into a printer page: the screen picture, unscaled, at the bounds'
// corner, whatever the bounds' size.
TEST_F(ActiveXViewTest, ViewObjectDrawsThePictureUnscaledAtTheCorner) {
  ASSERT_EQ(invoke(CVeltroPlugin::kDispNavigateTo, {number(0.5), number(0.5), number(1.0)}), S_OK);
  const VXWinImage shown = settled();
  VXPrinterSpec spec;
  spec.width = 400;
  spec.height = 300;
  auto record = std::make_shared<VXPrintRecord>();
  // The printer DC renders its pages into record rather than to a device.
  HDC printer = createPrinterDC(spec, record);
  ASSERT_NE(printer, nullptr);
  DOCINFOA doc;
  doc.lpszDocName = "view";
  ASSERT_GT(StartDocA(printer, &doc), 0);
  ASSERT_GT(StartPage(printer), 0);
  // The bounds are 1000 x 1000 at (30, 20), far larger than the picture, to show that no scaling
  // follows their size.
  const RECT bounds{30, 20, 30 + 1000, 20 + 1000};
  EXPECT_EQ(
      control->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, printer, &bounds, nullptr, nullptr, 0),
      S_OK);
  EndPage(printer);
  EndDoc(printer);
  DeleteDC(printer);
  ASSERT_EQ(record->pages.size(), 1u);
  const VXWinImage& page = record->pages[0];
  VXWinImage corner;
  corner.width = shown.width;
  corner.height = shown.height;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) corner.pixels.push_back(page.at(30 + x, 20 + y));
  EXPECT_EQ(vxtest::differences(corner, shown), "");
  // White just right of the picture and just left of the bounds shows nothing else was drawn.
  EXPECT_EQ(page.at(30 + shown.width, 20), 0xFFFFFFu);  // nothing beyond the picture
  EXPECT_EQ(page.at(29, 20), 0xFFFFFFu);

  // Frame activation gives the control's window the keyboard.
  SetFocus(nullptr);
  // Activation must move focus into a window inside the frame, which is the control's child.
  EXPECT_EQ(control->OnFrameWindowActivate(TRUE), S_OK);
  EXPECT_TRUE(IsChild(frame, GetFocus()));
}

// The browser's side: an orxlet address goes to the registered protocol
// handler, whose page names the control and gives the address as its src;
// the control then shows its window and the logo (the Orxlet context comes
// later, so the open answers 9).
TEST_F(ActiveXFace, ContainerOpensAnOrxletAddressThroughTheRegisteredHandler) {
  VXActiveXHost host;
  // The plugin module is loaded and registered so that the host can find the protocol handler.
  ASSERT_EQ(host.load(vxtest::pluginModulePath()), S_OK);
  ASSERT_EQ(host.registerServer(), S_OK);
  host.setPage("about:blank", RECT{0, 0, 300, 200});
  // The quotes and ampersand check that the served page HTML-escapes the address inside its value
  // attribute.
  const std::string address = "orxlet://maps.example/getimage?cat=7&img=\"9\"";
  EXPECT_EQ(host.navigate(address, RECT{0, 0, 200, 150}), S_OK);
  EXPECT_NE(host.servedPage().find("value=\"orxlet://maps.example/getimage?cat=7&amp;img=&quot;9&quot;\""),
            std::string::npos);
  // The control reads the bag in this fixed order, ending with the source.
  EXPECT_EQ(host.bagReads(),
            (std::vector<std::string>{"_cx", "_cy", "toolLocation", "type", "codetype", "helpURL", "src"}));
  ASSERT_TRUE(desktop->pumpUntilIdle());
  // The pump lets the control create its drawing window under the site window.
  EXPECT_NE(vxtest::findWindowOfClass(host.siteWindow(), "VXIHWNDControl_ClassName"), nullptr);
  // The active page's frame activation gave the control the keys at once.
  EXPECT_TRUE(IsChild(host.siteWindow(), GetFocus()));
  EXPECT_EQ(host.invoke(CVeltroPlugin::kDispSetMode, {integer(32815)}), S_OK);
  // The control is released before pumping, and the page window is destroyed after.
  host.release();
  EXPECT_TRUE(desktop->pumpUntilIdle());
  DestroyWindow(host.pageWindow());
}

}  // namespace
