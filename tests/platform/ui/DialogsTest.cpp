/*
 * Exercises the headless window layer's dialogs, popup menus, resources, common dialogs, printing
 * and shell open against a VXHeadlessHost. Most tests steer the window system through
 * host->script(). Autopilots keyed by dialog resource id run while a modal dialog is up, and
 * menuChooser picks a menu command. The script also records message boxes, Save As filters,
 * printed pages and shell opens. Tests that need the real loops clear the script with
 * setUiScript(nullptr) and install a display wait, which runs whenever a loop would sleep and
 * feeds input or captures the screen; they restore both before checking results. SetUpTestSuite
 * registers the options dialog template, a string, a menu and a bitmap once, and each test gets
 * its own 640 x 480 host.
 */
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestPaths.h"
#include "tests/support/platform/GoldenImage.h"

using namespace Vantrel::win;

namespace {

// Returns the handle of the module holding this function; every resource this file registers or
// loads is keyed by it, so registration and lookup must both go through this call.
HINSTANCE module() { return GetModuleHandleForAddress(reinterpret_cast<const void*>(&module)); }

// Resource id of the options dialog template; the same number keys the autopilots in
// host->script(), so a modal run of OptionsDialog finds its autopilot under it.
constexpr int kOptionsDialog = 221;

// A dialog class in the manner of the server options dialog: a slider, a
// float edit that must not go below zero, a transport-format combo.
class OptionsDialog : public VXDialog {
 public:
  // Builds from the template that SetUpTestSuite registers under kOptionsDialog, so the suite
  // setup must have run before doModal; the tests pass a null parent.
  explicit OptionsDialog(HWND parent) : VXDialog(module(), kOptionsDialog, parent) {}
  // Slider position; the first test sees 40 in the slider when its autopilot runs, so the field is
  // in the control by then.
  int speed = 40;
  // Value of the float edit; onOK refuses anything below zero and accepts zero itself.
  float size = 0.0f;
  // The combo's selected string; a string not in the combo's list selects nothing and reads back
  // as empty after OK.
  std::string format;

 protected:
  // Pairs control ids with fields: slider 234, edit 232, combo 248, as the suite's template
  // declares them. The same exchange fills the controls when the dialog opens (the first test
  // reads 12.5 from the edit) and, through updateData(true) in onOK, reads them back.
  void doDataExchange(VXDataExchange& dx) override {
    dx.slider(234, speed);
    dx.text(232, size);
    dx.comboString(248, format);
  }
  bool onInitDialog() override {
    // The base handler runs first; the range minimum set after it is what the first test reads
    // back as 1.
    VXDialog::onInitDialog();
    SendDlgItemMessageA(hwnd(), 234, TBM_SETRANGEMIN, TRUE, 1);
    return true;
  }
  void onOK() override {
    // A failed read-back returns with the dialog still open and no message from here.
    if (!updateData(true)) return;
    // Only a negative size is refused: the box shows, the method returns without endDialog, and
    // the dialog stays open, which the second test checks with IsWindowVisible.
    if (size < 0.0f) {
      MessageBoxA(hwnd(), "Sorry, the download size must be greater than or equal to zero.", "Options",
                  MB_OK);
      return;
    }
    // Reached only with every field read back and size at or above zero; doModal then returns
    // IDOK.
    endDialog(IDOK);
  }
};

// Each test gets its own headless host, while the resources added in SetUpTestSuite stay for the
// whole suite.
class DialogsTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so every test sees the same template, string 101,
  // menu 208 and bitmap 205.
  static void SetUpTestSuite() {
    VXDialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION;
    t.title = "Pellora Server Options";
    t.cx = 195;
    t.cy = 186;
    // Each item gives a control class, text, control id and style, then numbers for its placement,
    // and for the combo its list. "native" is index 0, which CB_SETCURSEL 0 in the first test
    // selects.
    t.items = {
        {WC_COMBOBOX, "", 248, WS_VISIBLE | CBS_DROPDOWNLIST, 0, 86, 17, 96, 57, {"native", "jpeg"}},
        {WC_EDIT, "", 232, WS_VISIBLE | WS_BORDER, 0, 96, 79, 25, 14, {}},
        {TRACKBAR_CLASS, "", 234, WS_VISIBLE | TBS_BOTH | TBS_NOTICKS, 0, 24, 113, 121, 15, {}},
        {WC_BUTTON, "OK", IDOK, WS_VISIBLE, 0, 28, 165, 50, 14, {}},
        {WC_BUTTON, "Cancel", IDCANCEL, WS_VISIBLE, 0, 138, 165, 50, 14, {}},
    };
    VXWinResources::addDialog(module(), kOptionsDialog, t);
    // String 101 is 7 characters long, which the resource test uses to check LoadStringA's counts
    // and its cut-off.
    VXWinResources::addString(module(), 101, "Zoom in");
    // One popup with four entries; the empty one with id 0 is a separator, which the popup menu
    // test rebuilds with MF_SEPARATOR.
    VXWinResources::addMenu(module(), 208,
                            {{"Popup",
                              0,
                              0,
                              {{"&Pan", 32772, 0, {}},
                               {"Zoom &In", 32770, 0, {}},
                               {"", 0, 0, {}},
                               {"&About PelloraView...", 32788, 0, {}}}}});
    // A 2 x 2 bitmap spelled as rows of characters mapped to colours; read back, 'a' at (0, 0) is
    // RGB(255, 0, 0) and 'b' at (1, 0) is RGB(0, 0, 255), so the map's colours are 0xRRGGBB.
    VXWinResources::addBitmap(
        module(), 205, VXWinResources::bitmapFromAscii({"ab", "ba"}, {{'a', 0xFF0000}, {'b', 0x0000FF}}));
  }
  // A 640 x 480 desktop per test; the modeless test's right edge of 640 and its centring check
  // depend on this width.
  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(640, 480);
};

TEST_F(DialogsTest, ModalRunReturnsTheEndDialogCodeThroughItsAutopilot) {
  OptionsDialog dlg(nullptr);
  dlg.format = "jpeg";
  dlg.size = 12.5f;
  std::string seenSize;
  int seenSpeed = 0, seenMin = 0;
  // Runs with the dialog up: it records what the data exchange put into the controls, changes each
  // control and ends with an OK click.
  host->script().autopilots[kOptionsDialog] = [&](HWND h) {
    char buf[32];
    GetDlgItemTextA(h, 232, buf, sizeof buf);
    seenSize = buf;
    seenSpeed = static_cast<int>(SendDlgItemMessageA(h, 234, TBM_GETPOS, 0, 0));
    seenMin = static_cast<int>(SendDlgItemMessageA(h, 234, TBM_GETRANGEMIN, 0, 0));
    SendDlgItemMessageA(h, 234, TBM_SETPOS, TRUE, 85);
    SetDlgItemTextA(h, 232, "0");
    SendDlgItemMessageA(h, 248, CB_SETCURSEL, 0, 0);
    // Posted rather than sent, so the click reaches the dialog through its modal loop after the
    // autopilot returns. When onOK reads the controls, speed is 85, size 0 and format "native",
    // the combo's first entry.
    PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  EXPECT_EQ(dlg.doModal(), IDOK);
  EXPECT_EQ(seenSize, "12.5");
  EXPECT_EQ(seenSpeed, 40);
  EXPECT_EQ(seenMin, 1);
  EXPECT_EQ(dlg.speed, 85);
  EXPECT_EQ(dlg.size, 0.0f);
  EXPECT_EQ(dlg.format, "native");
}

TEST_F(DialogsTest, ValidationKeepsTheDialogOpenAndAnUnknownFormatReadsBackEmpty) {
  OptionsDialog dlg(nullptr);
  dlg.format = "quickest";  // not in the list: nothing selected
  // Answers the one message box that the negative size brings up; the script then lists that box
  // in messageBoxes.
  host->script().messageBoxAnswers.push_back(IDOK);
  host->script().autopilots[kOptionsDialog] = [](HWND h) {
    SetDlgItemTextA(h, 232, "-1");
    // Sent, not posted, so onOK has already run and shown its box when the next line checks that
    // the dialog is still visible. The second click, with 0 in the edit, then ends it with IDOK.
    SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindowVisible(h)) << "still open after the message";
    SetDlgItemTextA(h, 232, "0");
    SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  };
  EXPECT_EQ(dlg.doModal(), IDOK);
  ASSERT_EQ(host->script().messageBoxes.size(), 1u);
  EXPECT_EQ(host->script().messageBoxes[0].first,
            "Sorry, the download size must be greater than or equal to zero.");
  // "quickest" was never in the combo's list, so no entry was selected and the exchange reads back
  // an empty string.
  EXPECT_EQ(dlg.format, "");
}

TEST_F(DialogsTest, AModalRunWithoutAnAutopilotFailsAtOnceAndCancelIsEscape) {
  OptionsDialog dlg(nullptr);
  // With no autopilot registered for the dialog, the modal run does not wait and gives -1.
  EXPECT_EQ(dlg.doModal(), -1);
  host->script().autopilots[kOptionsDialog] = [this](HWND h) {
    SetFocus(GetDlgItem(h, 232));
    // Escape with the focus in the edit ends the dialog as Cancel.
    host->pressKey(VK_ESCAPE);
  };
  EXPECT_EQ(dlg.doModal(), IDCANCEL);
  // doModal also gives -1 when the autopilot returns and the dialog is still open.
  host->script().autopilots[kOptionsDialog] = [](HWND) {};  // leaves it open
  EXPECT_EQ(dlg.doModal(), -1);
  // With the combo box's list open, Escape closes the list, not the dialog.
  bool dropped = false;
  // Clicks 5 pixels inside the combo's corner to drop its list, pumping after each button event so
  // the combo handles them in order. Escape then goes to the list, so the dialog stays open and
  // the run again gives -1.
  host->script().autopilots[kOptionsDialog] = [&](HWND h) {
    RECT r;
    GetWindowRect(GetDlgItem(h, 248), &r);
    host->mouseMove(r.left + 5, r.top + 5);
    host->mouseDown(VXWinInput::kLeft, r.left + 5, r.top + 5);
    // An ASSERT inside the lambda only leaves the lambda; the checks after doModal still run.
    ASSERT_TRUE(host->pumpUntilIdle());
    host->mouseUp(VXWinInput::kLeft, r.left + 5, r.top + 5);
    ASSERT_TRUE(host->pumpUntilIdle());
    dropped = SendDlgItemMessageA(h, 248, CB_GETDROPPEDSTATE, 0, 0) != 0;
    host->pressKey(VK_ESCAPE);
  };
  EXPECT_EQ(dlg.doModal(), -1);
  EXPECT_TRUE(dropped);
}

TEST_F(DialogsTest, PopupMenuShowsItsItemsStatesAndReturnsTheChoice) {
  // Menu 208 from SetUpTestSuite; its first submenu holds the four entries copied below.
  HMENU bar = LoadMenuA(module(), MAKEINTRESOURCEA(208));
  ASSERT_NE(bar, nullptr);
  HMENU popup = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  HMENU menu = CreatePopupMenu();
  // Copies each entry by position into a new popup; an id of 0 marks the separator, so that entry
  // is appended as MF_SEPARATOR.
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    char text[81];
    GetMenuStringA(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    const UINT id = GetMenuItemID(popup, i);
    AppendMenuA(menu, id ? MF_STRING : MF_SEPARATOR, id, text);
  }
  // Checks Pan and grays Zoom In so the chooser sees both states.
  CheckMenuItem(menu, 32772, MF_CHECKED);
  EnableMenuItem(menu, 32770, MF_GRAYED);
  VXWinImage shown;
  // Called in place of the menu loop with the entries as shown. It captures the desktop while the
  // menu is up and picks the About entry by returning its id.
  host->script().menuChooser = [&](const std::vector<VXMenuEntry>& items) -> UINT {
    shown = host->captureDesktop();
    EXPECT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "&Pan");
    EXPECT_TRUE(items[0].checked);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[2].separator);
    return 32788;
  };
  // With TPM_RETURNCMD the call returns the chosen id rather than sending it as a command.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 100, 80, 0, nullptr, nullptr), 32788);
  EXPECT_NE(shown.at(110, 85), VXWinDesktop::backgroundColour()) << "the menu was on the desktop while open";
  EXPECT_EQ(host->captureDesktop().at(110, 85), 0x3A6E6Eu) << "and is gone after";
  // A grayed item cannot be chosen.
  host->script().menuChooser = [](const std::vector<VXMenuEntry>&) -> UINT { return 32770; };
  // The chooser returns the grayed Zoom In id; the menu refuses it and the call returns 0.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 80, 0, nullptr, nullptr), 0);
  DestroyMenu(menu);
  DestroyMenu(bar);
}

// With no script, the menu runs its own loop; a presenter's display wait
// is what that loop sleeps in, and the input it feeds picks the item.
TEST_F(DialogsTest, PopupMenuLoopWaitsOnTheDisplayAndTakesItsInput) {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 32772, "&Pan");
  AppendMenuA(menu, MF_STRING, 32770, "Zoom &In");
  // Saves the script and removes it so TrackPopupMenu runs its own loop; the script is put back
  // after each run and before any check.
  VXWinUiScript* script = uiScript();
  setUiScript(nullptr);
  int waits = 0;
  VXWinImage shown;
  // Called each time the menu loop would sleep; only the first call acts, capturing the painted
  // desktop and clicking the second item.
  setDisplayWait([&](int timeoutMs) {
    EXPECT_GE(timeoutMs, 0);
    if (waits++) return;
    shown = VXWinDesktop::capture();
    // Onto the second item (top 2 + one item of 18), as a pointer would.
    VXWinInput::mouseMove(130, 80 + 2 + 18 + 5);
    VXWinInput::mouseButton(VXWinInput::kLeft, true, 130, 80 + 2 + 18 + 5);
    VXWinInput::mouseButton(VXWinInput::kLeft, false, 130, 80 + 2 + 18 + 5);
  });
  // The click picks Zoom In, so the result is 32770; waits stays at 1 because the loop ends before
  // it sleeps again.
  const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 100, 80, 0, nullptr, nullptr);
  setDisplayWait(nullptr);
  setUiScript(script);
  EXPECT_EQ(chosen, 32770);
  EXPECT_EQ(waits, 1);
  ASSERT_EQ(shown.width, 640);
  EXPECT_NE(shown.at(110, 85), VXWinDesktop::backgroundColour()) << "the menu was painted before the wait";
  // Escape, pressed as a person does, closes the menu with no choice, with
  // and without a window that has the keys.
  for (bool page : {false, true}) {
    // The first run has no owner window; the second passes a visible popup window as the menu's
    // owner.
    HWND top = page ? CreateWindowExA(0, WC_STATIC, "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                      nullptr, nullptr)
                    : nullptr;
    waits = 0;
    setUiScript(nullptr);
    // The first wait presses and releases Escape. At the hundredth wait, a click outside the menu
    // at (600, 400) ends a run that the key failed to end, so the test cannot hang. A final count
    // of 1 shows that Escape did it.
    setDisplayWait([&](int) {
      if (waits++ == 0) {
        VXWinInput::key(VK_ESCAPE, true);
        VXWinInput::key(VK_ESCAPE, false);
      } else if (waits == 100) {
        VXWinInput::mouseButton(VXWinInput::kLeft, true, 600, 400);  // ends a menu the key missed
      }
    });
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 80, 0, top, nullptr), 0) << page;
    setDisplayWait(nullptr);
    setUiScript(script);
    EXPECT_EQ(waits, 1) << page;
    if (top) DestroyWindow(top);
  }
  DestroyMenu(menu);
}

TEST_F(DialogsTest, ResourcesLoadStringsAndSharedBitmaps) {
  char buf[8];
  // Returns the characters copied, without the terminator: 7 for "Zoom in" in 8 bytes. With 5
  // bytes it copies 4 and terminates, and an unknown id gives 0.
  EXPECT_EQ(LoadStringA(module(), 101, buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "Zoom in");
  EXPECT_EQ(LoadStringA(module(), 101, buf, 5), 4);
  EXPECT_STREQ(buf, "Zoom");
  EXPECT_EQ(LoadStringA(module(), 999, buf, sizeof buf), 0);
  HBITMAP a = LoadBitmapA(module(), MAKEINTRESOURCEA(205));
  ASSERT_NE(a, nullptr);
  // The bitmap is shared: DeleteObject reports success, but the handle stays alive. Loading again
  // returns the same handle, which GetObjectA and GetPixel can still read.
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_EQ(LoadBitmapA(module(), MAKEINTRESOURCEA(205)), a) << "shared: the same handle, still alive";
  BITMAP info;
  ASSERT_TRUE(GetObjectA(a, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, a);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  DeleteDC(dc);
  // Rows of unequal length, or a character with no colour, give an image with no pixels.
  EXPECT_TRUE(VXWinResources::bitmapFromAscii({"ab", "a"}, {{'a', 0}, {'b', 1}}).pixels.empty());
  EXPECT_TRUE(VXWinResources::bitmapFromAscii({"ax"}, {{'a', 0}}).pixels.empty());
}

TEST_F(DialogsTest, SaveAsPassesFiltersAndRefusesANameLongerThanTheBuffer) {
  // Pairs of description and pattern, each ending in a zero byte, with one more zero closing the
  // list; the script receives them as two pairs.
  const char filters[] = "GeoTIFF Image (*.tif)\0*.tif\0PNG Image w/ world file (*.png)\0*.png\0";
  char file[16] = "";
  OPENFILENAMEA ofn;
  ofn.lpstrFilter = filters;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.nFilterIndex = 1;
  // The default script cancels: the call returns FALSE, the extended error is 0, and the filters
  // are still recorded.
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "a cancel is no error";
  ASSERT_EQ(host->script().saveAsFilters.size(), 1u);
  EXPECT_EQ(host->script().saveAsFilters[0],
            (std::vector<std::pair<std::string, std::string>>{{"GeoTIFF Image (*.tif)", "*.tif"},
                                                              {"PNG Image w/ world file (*.png)", "*.png"}}));
  // The script now answers with a path and filter 2. For "/tmp/v/out.png" the file name starts
  // after the 7 characters of "/tmp/v/", and the extension starts at 7 + 4 = 11, after "out.".
  host->script().saveAsAnswer = VXSaveAsAnswer{false, "/tmp/v/out.png", 2};
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file, "/tmp/v/out.png");
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  EXPECT_EQ(ofn.nFileOffset, 7);
  EXPECT_EQ(ofn.nFileExtension, 11);
  // 16 characters plus the terminator need 17 bytes, one more than file holds. The call fails with
  // FNERR_BUFFERTOOSMALL and leaves the earlier name in place.
  host->script().saveAsAnswer = VXSaveAsAnswer{false, "/tmp/v/out12.png", 1};  // 16 characters and the zero
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  EXPECT_STREQ(file, "/tmp/v/out.png") << "the buffer is left as it was";
}

TEST_F(DialogsTest, PrintingRecordsPagesAndWritesPngAndPdfFiles) {
  PRINTDLGA pd;
  pd.Flags = PD_RETURNDC;
  // With the default script the print dialog cancels and returns no DC.
  EXPECT_FALSE(PrintDlgA(&pd)) << "the script cancels by default";
  host->script().printCancels = false;
  // A recording printer of 60 x 40 pixels at 600 per inch; GetDeviceCaps reports those values,
  // while a null DC reports 96 per inch.
  host->script().printer = VXPrinterSpec{VXPrinterSpec::kRecording, 60, 40, 600, ""};
  ASSERT_TRUE(PrintDlgA(&pd));
  ASSERT_NE(pd.hDC, nullptr);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, HORZRES), 60);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, VERTRES), 40);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
  EXPECT_LE(StartPage(pd.hDC), 0) << "no page before the document";
  DOCINFOA doc;
  doc.lpszDocName = "http://example/a.orx";
  ASSERT_GT(StartDocA(pd.hDC, &doc), 0);
  // Two pages, each with a red rectangle 20 wide at x = 10 * page. Page 1 covers x 10 to 29, so
  // (15, 10) is red, with 200 in the red byte, and (5, 10) stays white.
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(pd.hDC), 0);
    RECT r{10 * page, 5, 10 * page + 20, 15};
    HBRUSH b = CreateSolidBrush(RGB(200, 0, 0));
    FillRect(pd.hDC, &r, b);
    DeleteObject(b);
    ASSERT_GT(EndPage(pd.hDC), 0);
  }
  ASSERT_GT(EndDoc(pd.hDC), 0);
  DeleteDC(pd.hDC);
  // printRecord holds the document names and one image per ended page.
  const auto& rec = *host->script().printRecord;
  EXPECT_EQ(rec.documents, std::vector<std::string>{"http://example/a.orx"});
  ASSERT_EQ(rec.pages.size(), 2u);
  EXPECT_EQ(rec.pages[1].at(15, 10), 0xC80000u);
  EXPECT_EQ(rec.pages[1].at(5, 10), 0xFFFFFFu);

  // The same pages through the file printers, checked by poppler's tools.
  const std::string dir = vxtest::scratchDir();
  const std::string pdf = dir + "/print.pdf";
  // Replays the recorded pages through both file printers at 72 per inch, so each 60 x 40 pixel
  // page is 60 x 40 points in the PDF. The %d in the PNG name is the page number, counting from 1.
  for (auto kind : {VXPrinterSpec::kPngFiles, VXPrinterSpec::kPdfFile}) {
    HDC dc = createPrinterDC(
        VXPrinterSpec{kind, 60, 40, 72, kind == VXPrinterSpec::kPdfFile ? pdf : dir + "/page%d.png"});
    ASSERT_GT(StartDocA(dc, &doc), 0);
    for (const VXWinImage& page : rec.pages) {
      ASSERT_GT(StartPage(dc), 0);
      // Room for a header whose negative height makes the 32-bit rows top-down, like the recorded
      // images; StretchDIBits returns the number of rows copied, page.height.
      std::vector<uint8_t> mem(sizeof(BITMAPINFO) + 4);
      auto* info = reinterpret_cast<BITMAPINFO*>(mem.data());
      info->bmiHeader.biSize = 40;
      info->bmiHeader.biWidth = page.width;
      info->bmiHeader.biHeight = -page.height;
      info->bmiHeader.biPlanes = 1;
      info->bmiHeader.biBitCount = 32;
      ASSERT_EQ(StretchDIBits(dc, 0, 0, page.width, page.height, 0, 0, page.width, page.height,
                              page.pixels.data(), info, DIB_RGB_COLORS, SRCCOPY),
                page.height);
      ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
  }
  VXWinImage png;
  // page2.png holds the second page, so it must equal rec.pages[1].
  ASSERT_TRUE(readPng(dir + "/page2.png", &png));
  EXPECT_EQ(png, rec.pages[1]);
  ASSERT_TRUE(vxtest::haveProgram("pdfinfo") && vxtest::haveProgram("pdfimages"))
      << "poppler-utils is needed";
  std::string info;
  // tr squeezes runs of spaces so that the two grepped lines compare exactly.
  ASSERT_EQ(vxtest::runCommand("pdfinfo '" + pdf + "' | tr -s ' ' | grep -E '^(Pages|Page size):'", &info),
            0);
  EXPECT_EQ(info, "Pages: 2\nPage size: 60 x 40 pts\n");
  // The pages' images come out of the file unchanged.
  ASSERT_EQ(vxtest::runCommand("pdfimages -png '" + pdf + "' '" + dir + "/pdfimage'"), 0);
  for (int i = 0; i < 2; ++i) {
    VXWinImage extracted;
    ASSERT_TRUE(readPng(dir + "/pdfimage-00" + std::to_string(i) + ".png", &extracted));
    EXPECT_EQ(extracted, rec.pages[static_cast<size_t>(i)]) << i;
  }
}

// The file printers replace their files whole: a link at a page's or the
// document's name is refused (EndDoc fails, and the printer tells which
// file and why) and the file it names keeps its bytes; a PDF
// that meets a full disk leaves the old document as it was, nothing beside.
TEST_F(DialogsTest, FilePrintersNeverWriteThroughALinkAndKeepTheOldFile) {
  // A fresh directory with a text file and two links to it, placed at the names that the PNG
  // printer's first page and the PDF printer will write.
  const std::string dir = vxtest::scratchDir() + "/print-targets";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/full");
  std::ofstream(dir + "/victim.txt") << "victim";
  ASSERT_EQ(::symlink("victim.txt", (dir + "/page1.png").c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", (dir + "/doc.pdf").c_str()), 0);
  // One blank page; the results of EndPage and EndDoc and what the printer
  // says failed.
  struct Printed {
    int endPage = 0;
    int endDoc = 0;
    Vantrel::VXWriteFailure failure;
  };
  // Prints one blank page and returns EndPage's and EndDoc's results together with the printer's
  // recorded failure; EndPage succeeds even over a link, and the refusal comes at EndDoc.
  auto printPage = [](VXPrinterSpec::Kind kind, const std::string& output) {
    Printed p;
    HDC dc = createPrinterDC(VXPrinterSpec{kind, 40, 30, 72, output});
    DOCINFOA doc;
    doc.lpszDocName = "targets";
    EXPECT_GT(StartDocA(dc, &doc), 0);
    EXPECT_GT(StartPage(dc), 0);
    p.endPage = EndPage(dc);
    p.endDoc = EndDoc(dc);
    p.failure = printerWriteFailure(dc);
    DeleteDC(dc);
    return p;
  };
  Printed png = printPage(VXPrinterSpec::kPngFiles, dir + "/page%d.png");
  EXPECT_GT(png.endPage, 0);
  // EndDoc fails and names page1.png, with ELOOP as the error.
  EXPECT_LE(png.endDoc, 0);
  EXPECT_EQ(png.failure.path, dir + "/page1.png");
  EXPECT_EQ(png.failure.error, ELOOP);
  Printed pdf = printPage(VXPrinterSpec::kPdfFile, dir + "/doc.pdf");
  EXPECT_GT(pdf.endPage, 0);
  EXPECT_LE(pdf.endDoc, 0);
  EXPECT_EQ(pdf.failure.path, dir + "/doc.pdf");
  EXPECT_EQ(pdf.failure.error, ELOOP);
  // The link target keeps its original bytes, and both links are still links.
  std::ifstream victim(dir + "/victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim");
  for (const char* link : {"page1.png", "doc.pdf"})
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + link)) << link;

  // A 4096-byte filesystem mounted at full; the test is skipped where none can be made.
  vxtest::SmallDisk disk(dir + "/full", 4096);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // "old" fills the disk's only block, so writing the new PDF runs out of space.
  std::ofstream(dir + "/full/doc.pdf") << "old";  // the disk's only block
  pdf = printPage(VXPrinterSpec::kPdfFile, dir + "/full/doc.pdf");
  EXPECT_LE(pdf.endDoc, 0);
  EXPECT_EQ(pdf.failure.path, dir + "/full/doc.pdf");
  EXPECT_EQ(pdf.failure.error, ENOSPC);
  std::ifstream old(dir + "/full/doc.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  // Only doc.pdf remains: no partial file is left beside it.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/full"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"doc.pdf"});
}

// The file printers spool: an aborted document, pages ended or not, leaves
// the files that were at its names as they were and makes no file where
// there was none; the same pages in a document that ends write them.
TEST_F(DialogsTest, AbortedDocumentWritesNoFile) {
  const std::string dir = vxtest::scratchDir() + "/print-aborted";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  // Sorted names in a folder, so listings compare regardless of directory order.
  auto listing = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Covers each printer kind, both over an existing first file and over none; the directory is
  // recreated for each of the four cases.
  for (auto kind : {VXPrinterSpec::kPngFiles, VXPrinterSpec::kPdfFile}) {
    const bool pdf = kind == VXPrinterSpec::kPdfFile;
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(pdf ? "PDF" : "PNG") + (existing ? ", over a file" : ", no file"));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      const std::string first = dir + (pdf ? "/doc.pdf" : "/page1.png");
      if (existing) {
        std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
      }
      const std::vector<std::string> before = listing(dir);
      // The aborted run goes first in the same directory, so the ended run that follows is the one
      // that writes.
      for (const bool end : {false, true}) {
        HDC dc = createPrinterDC(VXPrinterSpec{kind, 40, 30, 72, pdf ? first : dir + "/page%d.png"});
        DOCINFOA doc;
        doc.lpszDocName = "aborted";
        ASSERT_GT(StartDocA(dc, &doc), 0);
        for (int page = 0; page < 2; ++page) {
          ASSERT_GT(StartPage(dc), 0);
          RECT r{5, 5, 20, 20};
          HBRUSH b = CreateSolidBrush(RGB(0, 0, 200));
          FillRect(dc, &r, b);
          DeleteObject(b);
          ASSERT_GT(EndPage(dc), 0);
        }
        if (!end) {
          // A third page is started and left open when the document is aborted. EndDoc afterwards
          // fails, and no write failure is recorded because nothing was written.
          ASSERT_GT(StartPage(dc), 0);  // a page under way when the job goes
          EXPECT_GT(AbortDoc(dc), 0);
          EXPECT_LE(EndDoc(dc), 0) << "nothing is left to end";
          EXPECT_TRUE(printerWriteFailure(dc).path.empty());
          DeleteDC(dc);
          // The folder's names and the old bytes are as they were before the run.
          EXPECT_EQ(listing(dir), before);
          if (existing) EXPECT_EQ(vxtest::readFileBytes(first), old);
        } else {
          EXPECT_GT(EndDoc(dc), 0);
          DeleteDC(dc);
          // An ended document writes doc.pdf, or page1.png and page2.png, replacing any old file.
          const std::vector<std::string> written =
              pdf ? std::vector<std::string>{"doc.pdf"} : std::vector<std::string>{"page1.png", "page2.png"};
          EXPECT_EQ(listing(dir), written);
          EXPECT_NE(vxtest::readFileBytes(first), old);
        }
      }
    }
  }
}

TEST_F(DialogsTest, ShellOpenTakesOnlyWebAndFileAddressesWhole) {
  // Each case gives a verb, an address and whether the call should open it. Only http, https in
  // any case, and file addresses pass, with an open or null verb.
  const struct {
    const char* verb;
    const char* address;
    bool opens;
  } cases[] = {
      {"open", "http://example.org/help/index.html", true},
      {nullptr, "HTTPS://example.org/a b", true},
      {"open", "file:///usr/share/doc/vantrel/index.html", true},
      {"open", "javascript:alert(1)", false},
      {"open", "/etc/passwd", false},
      {"open", "http://x/\nrm -rf /", false},
      {"print", "http://example.org/", false},
      {"open", "--help", false},
  };
  std::vector<std::string> expect;
  for (auto& c : cases) {
    // A result above 32 means success, as with the Windows call.
    const auto r =
        reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, c.verb, c.address, nullptr, nullptr, SW_SHOW));
    EXPECT_EQ(r > 32, c.opens) << c.address;
    if (c.opens) expect.push_back(c.address);
  }
  // The script lists exactly the accepted addresses, each as given, including the one with a
  // space.
  EXPECT_EQ(host->script().shellOpens, expect);
}

// Without a script the address goes to xdg-open, which starts with the
// signals' default actions even when this process ignores one (vx-host
// ignores SIGXFSZ so that a file-size limit is a failed write).
TEST(ShellOpen, HelperStartsWithDefaultSignalActions) {
  // A plain TEST with no host, so no script is installed and ShellExecuteA starts the real helper.
  ASSERT_EQ(uiScript(), nullptr);
  const std::string dir = vxtest::scratchDir() + "/shellopen";
  std::filesystem::create_directories(dir);
  const std::string report = dir + "/sigign";
  {
    // A fake xdg-open, put first on PATH, writes the SigIgn line of its own /proc status to a
    // temporary file and then renames it, so the report appears only once complete.
    std::ofstream helper(dir + "/xdg-open");
    helper << "#!/bin/sh\ngrep SigIgn /proc/self/status > '" << report << ".tmp'\nmv '" << report << ".tmp' '"
           << report << "'\n";
  }
  std::filesystem::permissions(dir + "/xdg-open", std::filesystem::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  ASSERT_EQ(setenv("PATH", (dir + ":" + saved).c_str(), 1), 0);
  // Ignores SIGXFSZ in this process around the call; the helper must still start with the default
  // action.
  void (*before)(int) = std::signal(SIGXFSZ, SIG_IGN);
  const auto r = reinterpret_cast<intptr_t>(
      ShellExecuteA(nullptr, "open", "http://example.org/", nullptr, nullptr, SW_SHOW));
  (void)std::signal(SIGXFSZ, before);  // gives back the disposition set above
  // PATH is restored before any assertion can return early.
  ASSERT_EQ(setenv("PATH", saved.c_str(), 1), 0);
  ASSERT_GT(r, 32);
  // Waits up to 200 x 20 ms, 4 seconds in all, for the helper's report.
  for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i) usleep(20000);
  std::ifstream in(report);
  std::string name, mask;
  ASSERT_TRUE(in >> name >> mask) << "the helper did not run";
  // The mask is hexadecimal, bit n - 1 for signal n.
  const unsigned long long ignored = std::stoull(mask, nullptr, 16);
  // The SIGXFSZ bit must be clear in the helper's ignored mask.
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << mask;
}

}  // namespace

namespace {

// The window system's own dialogs as a person sees them, run by their own
// loops: a message box over the options dialog, Save As and Print. The
// display wait takes the picture of the dialog that became active and
// cancels it. The goldens were looked at for whole texts, captions and
// frames.
thread_local std::vector<int>* t_commands = nullptr;

// Dialog procedure for the modeless dialogs: it records each command id into t_commands when that
// is set, and reports WM_INITDIALOG and WM_COMMAND as handled.
INT_PTR CALLBACK_commands(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND && t_commands) t_commands->push_back(LOWORD(w));
  return m == WM_INITDIALOG || m == WM_COMMAND;
}

// The dialog the hook feeds and the hook's handle, both set by the modeless test before the hook
// can run.
HWND g_hookDialog = nullptr;
HHOOK g_hook = nullptr;
// For each message being removed from the queue, the WH_GETMESSAGE hook gives IsDialogMessageA a
// chance at it. When the dialog takes the message, the hook blanks it so the host's loop
// dispatches nothing. The next hook is always called.
LRESULT CALLBACK_dialogKeys(int code, WPARAM removed, LPARAM l) {
  auto* msg = reinterpret_cast<MSG*>(l);
  if (code == HC_ACTION && removed == PM_REMOVE && IsDialogMessageA(g_hookDialog, msg)) *msg = MSG{};
  return CallNextHookEx(g_hook, code, removed, l);
}

// A modeless dialog goes where the dialog manager puts it: at the
// template's position in its owner's client area, kept on the desktop, or
// centred on the desktop with DS_CENTER. The host's loop knows nothing of
// it: a message hook hands it its keys through IsDialogMessageA.
TEST_F(DialogsTest, ModelessDialogsGoWhereTheTemplateSaysAndAHookGivesThemTheirKeys) {
  // The owner sits at (100, 50), so the dialog's client origin should be that point plus the
  // template's (10, 5) dialog units in pixels.
  HWND owner = CreateWindowExA(0, WC_STATIC, "", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
  VXDialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION;
  t.x = 10;
  t.y = 5;
  t.cx = 100;
  t.cy = 40;
  t.items = {{WC_EDIT, "", 232, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, 5, 5, 60, 12, {}},
             {WC_BUTTON, "OK", IDOK, WS_VISIBLE | WS_TABSTOP, 0, 45, 22, 50, 14, {}}};
  std::vector<int> commands;
  t_commands = &commands;
  HWND dlg = CreateDialogIndirectParamA(module(), &t, owner, CALLBACK_commands, 0);
  ASSERT_NE(dlg, nullptr);
  POINT client{0, 0};
  ClientToScreen(dlg, &client);
  const RECT at = dialogUnitsToPixels(10, 5, 0, 0);
  EXPECT_EQ(client.x, 100 + at.left);
  EXPECT_EQ(client.y, 50 + at.top);
  // An x of 1000 would run off the desktop, so the dialog is pulled back to end at the desktop's
  // right edge, 640, with y unchanged.
  VXDialogTemplate far = t;
  far.x = 1000;
  HWND kept = CreateDialogIndirectParamA(module(), &far, owner, CALLBACK_commands, 0);
  RECT r{};
  GetWindowRect(kept, &r);
  EXPECT_EQ(r.right, 640);
  client = POINT{0, 0};
  ClientToScreen(kept, &client);
  EXPECT_EQ(client.y, 50 + at.top);
  DestroyWindow(kept);
  VXDialogTemplate centred = t;
  // DS_CENTER puts the dialog mid-desktop: left + right comes within a pixel of 640.
  centred.style |= DS_CENTER;
  kept = CreateDialogIndirectParamA(module(), &centred, owner, CALLBACK_commands, 0);
  GetWindowRect(kept, &r);
  EXPECT_LE(std::abs(r.left + r.right - 640), 1);
  DestroyWindow(kept);

  ShowWindow(dlg, SW_SHOW);
  ASSERT_TRUE(IsChild(dlg, GetFocus()));
  commands.clear();
  // Without the hook, the host's loop never passes the dialog its keys, so Escape gives no
  // command.
  host->pressKey(VK_ESCAPE);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_TRUE(commands.empty()) << "no one hands the dialog its keys";
  g_hookDialog = dlg;
  // From here on, the hook turns Escape into Cancel and Return into the OK button's command, in
  // that order.
  g_hook = SetWindowsHookExA(WH_GETMESSAGE, CALLBACK_dialogKeys, nullptr, GetCurrentThreadId());
  ASSERT_NE(g_hook, nullptr);
  host->pressKey(VK_ESCAPE);
  host->pressKey(VK_RETURN);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(commands, (std::vector<int>{IDCANCEL, IDOK}));
  MSG other{};
  other.hwnd = owner;
  other.message = WM_KEYDOWN;
  other.wParam = VK_ESCAPE;
  // A key sent to the owner, outside the dialog, is not taken.
  EXPECT_FALSE(IsDialogMessageA(dlg, &other));
  EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
  // A second unhook fails, and hooking another thread's id is refused.
  EXPECT_FALSE(UnhookWindowsHookEx(g_hook));
  EXPECT_EQ(SetWindowsHookExA(WH_GETMESSAGE, CALLBACK_dialogKeys, nullptr, GetCurrentThreadId() + 1),
            nullptr);
  // Once unhooked, Escape again adds nothing.
  host->pressKey(VK_ESCAPE);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(commands.size(), 2u);
  // Cleared before the dialogs are destroyed, so the procedure records nothing more.
  t_commands = nullptr;
  DestroyWindow(dlg);
  DestroyWindow(owner);
}

TEST_F(DialogsTest, OwnDialogsMatchTheirGoldens) {
  // Runs the three dialogs on their own loops. Each wait that finds an active window captures it
  // and posts Cancel, so each call returns its cancel result.
  VXWinUiScript* script = uiScript();
  setUiScript(nullptr);
  std::vector<VXWinImage> shots;
  setDisplayWait([&](int) {
    HWND active = GetActiveWindow();
    if (!active) return;
    shots.push_back(VXWinDesktop::captureWindow(active));
    PostMessageA(active, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(MessageBoxA(nullptr, "Sorry, the download size must be greater than or equal to zero.", "Options",
                        MB_OKCANCEL),
            IDCANCEL);
  const char filters[] = "GeoTIFF Image (*.tif)\0*.tif\0PNG Image w/ world file (*.png)\0*.png\0";
  char file[260] = "";
  OPENFILENAMEA ofn;
  ofn.lpstrFilter = filters;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.nFilterIndex = 1;
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  PRINTDLGA pd;
  EXPECT_FALSE(PrintDlgA(&pd));
  setDisplayWait(nullptr);
  setUiScript(script);
  // Three shots, message box, Save As and Print, in call order, matched with the names below.
  ASSERT_EQ(shots.size(), 3u);
  const char* names[] = {"message_box", "save_as", "print"};
  for (size_t i = 0; i < shots.size(); ++i)
    EXPECT_EQ(vxtest::compareWithGolden(shots[i], "tests/platform/ui/golden", names[i]), "") << names[i];
}

// A message box shows its whole text, however long: the failures the
// viewer tells (a path, a URL, the server's words) must not be cut off.
// The text is shown as given: an '&' in a path stays.
TEST_F(DialogsTest, MessageBoxGrowsToShowItsWholeText) {
  VXWinUiScript* script = uiScript();
  setUiScript(nullptr);
  // A short text; one with a path containing '&' and a long address; and a third of about 21,000
  // characters (30 + 1000 x 21).
  const std::string texts[] = {
      "Sorry, the download size must be greater than or equal to zero.",
      "Could not save /tmp/views & exports/sa-rgb-away.tif: the image shown, "
      "jpip://127.0.0.1:18462/myFCGI?target=rgb.jp2, could not be read: the server sent no reply: "
      "Empty reply from server (status 0x80072efd).",
      [] {
        std::string words = "The view could not be printed:";
        for (int i = 0; i < 1000; ++i) words += " the server says more";
        return words;
      }(),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    bool seen = false;
    // Inspects the first active box, once only. The child of the static class is the label, and
    // any other child is taken as the button.
    setDisplayWait([&](int) {
      HWND box = GetActiveWindow();
      if (!box || seen) return;
      seen = true;
      HWND label = nullptr, button = nullptr;
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = "";
        GetClassNameA(c, cls, sizeof cls);
        (strcasecmp(cls, WC_STATIC) == 0 ? label : button) = c;
      }
      ASSERT_NE(label, nullptr);
      ASSERT_NE(button, nullptr);
      // SS_NOPREFIX makes the label show '&' as itself.
      EXPECT_NE(GetWindowLongA(label, GWL_STYLE) & SS_NOPREFIX, 0);
      RECT shown, needed{0, 0, 0, 0}, labelOnScreen, buttonOnScreen, boxClient;
      GetClientRect(label, &shown);
      needed.right = shown.right;
      // Measures the text wrapped at the label's width in a memory DC; each of the two shorter
      // texts must fit the label entirely.
      HDC dc = CreateCompatibleDC(nullptr);
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      DeleteDC(dc);
      // Under 1000 characters covers the first two texts.
      if (text.size() < 1000) {
        EXPECT_LE(needed.bottom, shown.bottom);
        EXPECT_LE(needed.right, shown.right);
      } else {
        // A text of thousands of lines is cut at as many as a box may hold.
        EXPECT_GE(shown.bottom, 40 * 14);
        EXPECT_LT(shown.bottom, needed.bottom);
      }
      GetWindowRect(label, &labelOnScreen);
      GetWindowRect(button, &buttonOnScreen);
      // The label ends above the button, and the button's bottom-right corner lies within the
      // box's client area.
      EXPECT_LE(labelOnScreen.bottom, buttonOnScreen.top);
      GetClientRect(box, &boxClient);
      POINT corner{buttonOnScreen.right, buttonOnScreen.bottom};
      ScreenToClient(box, &corner);
      EXPECT_LE(corner.x, boxClient.right);
      EXPECT_LE(corner.y, boxClient.bottom);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "Save As", MB_OK), IDOK);
    EXPECT_TRUE(seen);
  }
  setDisplayWait(nullptr);
  setUiScript(script);
}

}  // namespace
