/*
 * Tests a set of standard dialog controls run on a headless host: where template items land, how
 * each control draws against stored golden images, and how mouse, keyboard and timer input turn
 * into control state and parent notifications. Most tests build a dialog from sampleTemplate with
 * recordingDialog as its procedure, drive input through the fixture's host, and pump until idle
 * before checking. recordingDialog appends each WM_COMMAND, WM_NOTIFY and scroll message to the
 * fixture's notes vector through the global g_notes. SetUp points g_notes at that vector and
 * TearDown clears it, so only messages handled during a test are recorded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/platform/GoldenImage.h"

using namespace Vantrel::win;

namespace {

// Directory of the stored golden images; compareWithGolden returns an empty string on a match,
// which is what every golden check expects.
constexpr const char* kGolden = "tests/platform/ui/golden";

// Notifications a dialog receives, per test.
struct Note {
  UINT msg;
  int id;
  int code;
  LPARAM extra;
};
// Non-null only between SetUp and TearDown; while null, recordingDialog records nothing but still
// draws owner-drawn items.
std::vector<Note>* g_notes = nullptr;

// Dialog procedure shared by the tests; it records notifications in arrival order so tests can
// check both which ones came and in what sequence.
INT_PTR recordingDialog(HWND h, UINT m, WPARAM w, LPARAM l) {
  // WM_DRAWITEM is handled before the g_notes check, so owner-drawn buttons paint the same whether
  // or not a test is recording.
  if (m == WM_DRAWITEM) {
    // Owner-drawn buttons: a frame that sinks while pushed, a filled square.
    auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(l);
    HBRUSH face = CreateSolidBrush(RGB(212, 208, 200));
    FillRect(di->hDC, &di->rcItem, face);
    DeleteObject(face);
    FrameRect(di->hDC, &di->rcItem,
              static_cast<HBRUSH>(GetStockObject((di->itemState & ODS_SELECTED) ? BLACK_BRUSH : GRAY_BRUSH)));
    RECT mark{6, 6, 14, 14};
    // The 8x8 mark is red when checked and blue otherwise, so a capture shows the check state.
    HBRUSH red = CreateSolidBrush((di->itemState & ODS_CHECKED) ? RGB(200, 0, 0) : RGB(0, 0, 200));
    FillRect(di->hDC, &mark, red);
    DeleteObject(red);
    return TRUE;
  }
  if (!g_notes) return FALSE;
  // For WM_COMMAND the low word of wParam is the control id and the high word the notification
  // code, such as BN_CLICKED or EN_CHANGE.
  if (m == WM_COMMAND) g_notes->push_back({m, LOWORD(w), HIWORD(w), 0});
  if (m == WM_NOTIFY) {
    auto* n = reinterpret_cast<NMHDR*>(l);
    g_notes->push_back({m, static_cast<int>(n->idFrom), static_cast<int>(n->code), 0});
  }
  // Scroll messages carry the control handle in lParam, so its id comes from GetDlgCtrlID; the
  // scroll code is the low word and the position the high word, which the trackbar test reads back
  // as extra.
  if (m == WM_HSCROLL || m == WM_VSCROLL) {
    g_notes->push_back(
        {m, GetDlgCtrlID(reinterpret_cast<HWND>(l)), LOWORD(w), static_cast<LPARAM>(HIWORD(w))});
  }
  // Returning TRUE only for WM_INITDIALOG follows the dialog convention; every other message falls
  // through to default handling.
  return m == WM_INITDIALOG ? TRUE : FALSE;
}

// Sizes and positions are in dialog units, which the layout test converts to pixels. The combo's
// list is deliberately unsorted so that CBS_SORT has work to do, and the IP-address item has no
// WS_VISIBLE so it stays hidden.
VXDialogTemplate sampleTemplate() {
  VXDialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE;
  t.cx = 200;
  t.cy = 140;
  t.title = "Sample";
  const DWORD v = WS_VISIBLE | WS_TABSTOP;
  t.items = {
      {WC_BUTTON, "Position", 10, WS_VISIBLE | BS_GROUPBOX, 0, 4, 4, 92, 50, {}},
      {WC_BUTTON, "Lat/Lon", 11, v | BS_AUTOCHECKBOX | WS_GROUP, 0, 8, 14, 50, 10, {}},
      {WC_BUTTON, "RGB", 12, v | BS_AUTORADIOBUTTON | WS_GROUP, 0, 8, 26, 40, 10, {}},
      {WC_BUTTON, "Gray", 13, v | BS_AUTORADIOBUTTON, 0, 8, 38, 40, 10, {}},
      {WC_STATIC, "Right text", 14, WS_VISIBLE | SS_RIGHT, 0, 100, 6, 90, 8, {}},
      {WC_EDIT, "12.5", 15, v | WS_BORDER | ES_AUTOHSCROLL, 0, 100, 18, 40, 12, {}},
      {WC_COMBOBOX,
       "",
       16,
       v | CBS_DROPDOWNLIST | CBS_SORT,
       0,
       100,
       34,
       80,
       60,
       {"image pixels", "meters", "kilometers", "feet", "miles", "native"}},
      {TRACKBAR_CLASS, "", 17, v | TBS_BOTH, 0, 4, 58, 120, 15, {}},
      {WC_EDIT,
       "line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6",
       18,
       v | WS_BORDER | ES_MULTILINE | ES_READONLY | WS_VSCROLL,
       0,
       130,
       56,
       64,
       30,
       {}},
      {WC_BUTTON, "OK", IDOK, v | BS_DEFPUSHBUTTON, 0, 40, 120, 50, 14, {}},
      {WC_BUTTON, "Cancel", IDCANCEL, v, 0, 100, 120, 50, 14, {}},
      {WC_IPADDRESS, "", 19, 0, 0, 4, 80, 60, 12, {}},
  };
  return t;
}

class ControlsTest : public ::testing::Test {
 protected:
  // notes is a member, so each test starts with an empty record.
  void SetUp() override { g_notes = &notes; }
  void TearDown() override {
    // The host is released while g_notes still points at notes, so any message the dialog handles
    // during that release still has somewhere to be recorded.
    host.reset();
    g_notes = nullptr;
  }
  // Screen coordinates of the window's centre, which is where the host's mouse input is aimed.
  POINT centreOf(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void clickAt(POINT p) {
    // A whole click is queued at once and then pumped, so press and release are handled in one
    // pass.
    host->click(VXWinInput::kLeft, p.x, p.y);
    ASSERT_TRUE(host->pumpUntilIdle());
  }
  // As a hand clicks: the press is handled before the release comes.
  void handClick(POINT p) {
    host->mouseMove(p.x, p.y);
    host->mouseDown(VXWinInput::kLeft, p.x, p.y);
    ASSERT_TRUE(host->pumpUntilIdle());
    host->mouseUp(VXWinInput::kLeft, p.x, p.y);
    ASSERT_TRUE(host->pumpUntilIdle());
  }
  // Keeps arrival order, so front() and back() are the first and last notes of that message type.
  std::vector<Note> notesOf(UINT msg) const {
    std::vector<Note> r;
    for (auto& n : notes) {
      if (n.msg == msg) r.push_back(n);
    }
    return r;
  }

  std::vector<Note> notes;
  // Each test gets a fresh 400x300 headless screen; positions such as (5, 290) in the combo test
  // are relative to it.
  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(400, 300);
};

TEST_F(ControlsTest, TemplateItemsLandAtTheirDialogUnitRectangles) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  ASSERT_NE(dlg, nullptr);
  RECT d;
  GetWindowRect(dlg, &d);
  // The base units as Windows takes them from the dialog font: the 52
  // letters' width / 26, plus one, halved; and the line height.
  HDC dc = GetDC(dlg);
  SIZE letters{};
  ASSERT_TRUE(
      GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters));
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  ReleaseDC(dlg, dc);
  // For example, a 52-letter extent of 338 pixels gives 338/26 = 13, plus one is 14, halved is 7.
  // The line height gives the vertical unit.
  const int baseX = (letters.cx / 26 + 1) / 2, baseY = tm.tmHeight;
  EXPECT_EQ(baseX, 7);
  EXPECT_EQ(baseY, 14);
  EXPECT_EQ(d.right - d.left, 350);  // 200 units x 7 / 4
  EXPECT_EQ(d.bottom - d.top, 245);  // 140 units x 14 / 8
  // Each rectangle from the units, rounded half up.
  auto px = [&](int v) { return (v * baseX + 2) / 4; };
  auto py = [&](int v) { return (v * baseY + 4) / 8; };
  for (const VXDialogItem& item : t.items) {
    // A closed combo is one line high, so its template height of 60 (covering the dropped list)
    // would not match its window.
    if (item.className == WC_COMBOBOX) continue;  // closed combos are one line high
    // Puts the item id into any failure message so a failing item can be identified inside the
    // loop.
    SCOPED_TRACE(item.id);
    HWND c = GetDlgItem(dlg, item.id);
    ASSERT_NE(c, nullptr);
    RECT r;
    GetWindowRect(c, &r);
    EXPECT_EQ(r.left - d.left, px(item.x));
    EXPECT_EQ(r.top - d.top, py(item.y));
    EXPECT_EQ(r.right - d.left, px(item.x) + px(item.cx));
    EXPECT_EQ(r.bottom - d.top, py(item.y) + py(item.cy));
  }
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 19))) << "the IP-address stub stays hidden";
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, EachControlDrawsAsItsGolden) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  ASSERT_NE(dlg, nullptr);
  // State is set before capture so the golden image shows a checked box, the second radio button
  // chosen, sorted entry 3 selected, tick marks with the thumb at 3, and the read-only edit
  // scrolled down two lines.
  CheckDlgButton(dlg, 11, BST_CHECKED);
  CheckDlgButton(dlg, 13, BST_CHECKED);
  SendDlgItemMessageA(dlg, 16, CB_SETCURSEL, 3, 0);
  SendDlgItemMessageA(dlg, 17, TBM_SETRANGEMAX, TRUE, 8);
  // Ticks are set at 1 to 7 only; the range ends at 0 and 8 draw their own ticks.
  for (int i = 1; i < 8; ++i) SendDlgItemMessageA(dlg, 17, TBM_SETTIC, 0, i);
  SendDlgItemMessageA(dlg, 17, TBM_SETPOS, TRUE, 3);
  SendDlgItemMessageA(dlg, 18, EM_LINESCROLL, 0, 2);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(dlg), kGolden, "controls"), "");
  DestroyWindow(dlg);

  // Tabs, a vertical trackbar and a status bar in a plain parent.
  HWND page = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  // Empties the dialog of its template children to leave a plain parent. The next sibling is taken
  // before each DestroyWindow because the current handle is invalid afterwards.
  for (HWND c = GetWindow(page, GW_CHILD); c;) {
    HWND next = GetWindow(c, GW_HWNDNEXT);
    DestroyWindow(c);
    c = next;
  }
  HWND tab = CreateWindowExA(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE, 5, 5, 200, 100, page,
                             reinterpret_cast<HMENU>(203), nullptr, nullptr);
  for (const char* text : {"Image and Region", "Metadata", "Bands"}) {
    TCITEMA item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(text);
    // Inserting at the current item count appends, so the tabs keep the order of the list.
    SendMessageA(tab, TCM_INSERTITEMA, SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0),
                 reinterpret_cast<LPARAM>(&item));
  }
  SendMessageA(tab, TCM_SETCURSEL, 1, 0);
  HWND slider = CreateWindowExA(0, TRACKBAR_CLASS, "Slider", WS_CHILD | WS_VISIBLE | TBS_VERT, 220, 5, 20,
                                150, page, nullptr, nullptr, nullptr);
  // A vertical trackbar whose range includes a negative minimum, drawn with its thumb at 2.
  SendMessageA(slider, TBM_SETRANGEMIN, TRUE, -1);
  SendMessageA(slider, TBM_SETRANGEMAX, TRUE, 8);
  SendMessageA(slider, TBM_SETPOS, TRUE, 2);
  HWND status =
      CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, page,
                      reinterpret_cast<HMENU>(static_cast<intptr_t>(AFX_IDW_STATUS_BAR)), nullptr, nullptr);
  // Part edges at 100 and 200 pixels; -1 makes the last part reach the right edge. Part 1 is left
  // without text.
  const int parts[3] = {100, 200, -1};
  SendMessageA(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
  SendMessageA(status, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Pixels 12 34"));
  SendMessageA(status, SB_SETTEXTA, 2, reinterpret_cast<LPARAM>("Measured length"));
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(page), kGolden, "tabs_slider_status"), "");
  RECT s;
  GetWindowRect(status, &s);
  RECT p;
  GetWindowRect(page, &p);
  // The bar docks at the bottom edge of its parent with a fixed height of kStatusBarHeight.
  EXPECT_EQ(s.bottom, p.bottom);
  EXPECT_EQ(s.bottom - s.top, kStatusBarHeight);
  // The bar follows its parent when the parent passes its new size on.
  SetWindowPos(page, nullptr, 0, 0, 280, 200, SWP_NOMOVE | SWP_NOZORDER);
  // Resizing the parent does not move the bar by itself; the parent's new size has to be forwarded
  // as WM_SIZE before the bar re-docks to the new bottom edge and full width.
  SendMessageA(status, WM_SIZE, 0, MAKELPARAM(280, 200));
  GetWindowRect(status, &s);
  GetWindowRect(page, &p);
  EXPECT_EQ(s.bottom, p.bottom);
  EXPECT_EQ(s.right - s.left, 280);
  DestroyWindow(page);
}

// A status bar draws in its own small font until WM_SETFONT gives it
// another; what it reports with WM_GETFONT is what it draws in.
TEST_F(ControlsTest, StatusBarDrawsInItsOwnFontUntilGivenAnother) {
  HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  HWND bar = CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  const char text[] = "Measured length: <no segments defined>";
  SendMessageA(bar, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text));
  // Measures the text with whatever font the bar reports through WM_GETFONT, restoring the DC's
  // old font so the bar's DC is left as it was.
  auto measure = [&](SIZE* ext) {
    HDC dc = GetDC(bar);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(bar, WM_GETFONT, 0, 0)));
    EXPECT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(sizeof text - 1), ext));
    SelectObject(dc, old);
    ReleaseDC(bar, dc);
  };
  // The text's ink, in the bar's client coordinates: right end and height.
  auto ink = [&] {
    EXPECT_TRUE(host->pumpUntilIdle());
    const VXWinImage image = host->captureWindow(bar);
    // Only pixels exactly in the button-text colour count as ink; the colour is compared on its
    // low 24 bits because the capture may fill the top byte.
    const uint32_t ink = GetSysColor(COLOR_BTNTEXT) & 0xFFFFFF;
    // top starts at the image height and bottom at 0, so the shrinking minimum and growing maximum
    // find the inked rows.
    int right = 0, top = image.height, bottom = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if ((image.at(x, y) & 0xFFFFFF) != ink) continue;
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
    }
    return std::pair{right, bottom - top};
  };
  // The bar must already have a font of its own before any WM_SETFONT.
  ASSERT_NE(SendMessageA(bar, WM_GETFONT, 0, 0), 0);
  SIZE own{};
  measure(&own);
  EXPECT_EQ(own.cy, 8);
  const auto [ownRight, ownHeight] = ink();
  // Drawn 3 pixels in; the last glyph's ink may stop short of its advance.
  EXPECT_LE(ownRight, 3 + own.cx);
  // Allows the last glyph's ink to end up to 3 pixels short of 3 + the text width.
  EXPECT_GT(ownRight, 3 + own.cx - 4);

  SendMessageA(bar, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  EXPECT_EQ(SendMessageA(bar, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)));
  SIZE given{};
  measure(&given);
  // DEFAULT_GUI_FONT measures 14 pixels high against 8 for the bar's own face, so both the
  // measured width and the inked height must grow.
  EXPECT_EQ(given.cy, 14);
  EXPECT_GT(given.cx, own.cx);
  const auto [givenRight, givenHeight] = ink();
  EXPECT_LE(givenRight, 3 + given.cx);
  EXPECT_GT(givenRight, 3 + given.cx - 4);
  EXPECT_GT(givenHeight, ownHeight) << "the taller face";
  DestroyWindow(parent);
}

// The status bar's small face as people read coordinates in it: every digit
// and the letters most like them apart and distinct at 1x. Two bars, placed
// by their owner, one above the other.
TEST_F(ControlsTest, StatusBarTextsReadAsTheirGolden) {
  HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 32, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  // The literal is split so that the hex escapes stop where intended and the following digits are
  // not read as part of them.
  const char latLon[] =
      "Lat/Long 39\xB0"
      "44'23.15\"N 104\xB0"
      "59'29.95\"W";
  const char* const rows[2][2] = {{latLon, "Pixels 21385 2937"},
                                  {"0123456789 DOS58963Iil1j", "Measured length: 920.431 miles"}};
  for (int i = 0; i < 2; ++i) {
    // CCS_NORESIZE keeps each bar at its given 400x16 rectangle, stacked at y = 0 and y = 16,
    // instead of docking it at the parent's bottom.
    HWND bar = CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE | CCS_NORESIZE, 0, 16 * i, 400,
                               16, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    // The first bar's left part is wider, at 210 pixels, to fit its longer coordinate text.
    const int parts[2] = {i == 0 ? 210 : 150, -1};
    SendMessageA(bar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    for (int p = 0; p < 2; ++p) SendMessageA(bar, SB_SETTEXTA, p, reinterpret_cast<LPARAM>(rows[i][p]));
  }
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(parent), kGolden, "status_small_face"), "");
  DestroyWindow(parent);
}

TEST_F(ControlsTest, ButtonsClickCheckAndKeepRadioGroupsExclusive) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  // Pumped first so the dialog is laid out and painted before the clicks are aimed at it.
  ASSERT_TRUE(host->pumpUntilIdle());
  clickAt(centreOf(GetDlgItem(dlg, 11)));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_CHECKED);
  clickAt(centreOf(GetDlgItem(dlg, 12)));
  // The two radio buttons form one group because the second has no WS_GROUP, so choosing 13 clears
  // 12.
  clickAt(centreOf(GetDlgItem(dlg, 13)));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 12), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 13), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 11), BST_CHECKED) << "the check box is in another group";
  // Press on OK, move off and release: no click.
  const POINT ok = centreOf(GetDlgItem(dlg, IDOK));
  // Press on OK, then move 200 pixels to the right and release there; the button gets no
  // BN_CLICKED, so only the later clickAt(ok) adds IDOK to the list.
  host->mouseDown(VXWinInput::kLeft, ok.x, ok.y);
  host->mouseMove(ok.x + 200, ok.y);
  host->mouseUp(VXWinInput::kLeft, ok.x + 200, ok.y);
  ASSERT_TRUE(host->pumpUntilIdle());
  clickAt(ok);
  std::vector<int> clicked;
  for (auto& n : notesOf(WM_COMMAND)) {
    if (n.code == BN_CLICKED) clicked.push_back(n.id);
  }
  EXPECT_EQ(clicked, (std::vector<int>{11, 12, 13, IDOK}));
  // A disabled button ignores the mouse.
  EnableWindow(GetDlgItem(dlg, IDCANCEL), FALSE);
  clickAt(centreOf(GetDlgItem(dlg, IDCANCEL)));
  // The click on the disabled Cancel adds no WM_COMMAND, so the last one recorded is still OK's.
  EXPECT_EQ(notesOf(WM_COMMAND).back().id, IDOK);
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, OwnerDrawnButtonsDrawThroughTheirParentWithTheirState) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  HWND owner = CreateWindowExA(0, WC_BUTTON, "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 200, 150, 20, 20, dlg,
                               reinterpret_cast<HMENU>(40), nullptr, nullptr);
  ASSERT_TRUE(host->pumpUntilIdle());
  // A released, unchecked button gives the gray frame and blue square of recordingDialog's
  // drawing.
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(owner), kGolden, "ownerdraw_up"), "");
  SendMessageA(owner, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(owner, BM_SETSTATE, TRUE, 0);
  // BM_SETCHECK and BM_SETSTATE redraw at once through WM_DRAWITEM, so the capture is taken
  // without pumping and shows the black frame with a red square.
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(owner), kGolden, "ownerdraw_pushed_checked"), "");
  // Released again so the following click starts from the up state.
  SendMessageA(owner, BM_SETSTATE, FALSE, 0);
  clickAt(centreOf(owner));
  EXPECT_EQ(notesOf(WM_COMMAND).back().id, 40);
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, EditTakesTypedTextAndTheReadOnlyOneScrolls) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  HWND edit = GetDlgItem(dlg, 15);
  // The centre click puts the caret after the text, so three backspaces remove "2.5" from "12.5"
  // and "-1" is then added, giving "1-1".
  clickAt(centreOf(edit));
  EXPECT_EQ(GetFocus(), edit);
  host->typeText("\b\b\b-1");
  ASSERT_TRUE(host->pumpUntilIdle());
  char buf[32];
  GetDlgItemTextA(dlg, 15, buf, sizeof buf);
  EXPECT_STREQ(buf, "1-1");
  EXPECT_EQ(notesOf(WM_COMMAND).back().code, EN_CHANGE);

  HWND ro = GetDlgItem(dlg, 18);
  SetFocus(ro);
  host->typeText("x");
  ASSERT_TRUE(host->pumpUntilIdle());
  // Six lines of 6 characters plus five CR-LF pairs: 36 + 10 = 46 characters.
  EXPECT_EQ(GetWindowTextLengthA(ro), 46) << "read-only text unchanged";
  EXPECT_EQ(SendMessageA(ro, EM_GETLINECOUNT, 0, 0), 6);
  // SB_BOTTOM scrolls as far as the text allows; SB_LINEDOWN after that must leave the first
  // visible line where it is.
  SendMessageA(ro, WM_VSCROLL, SB_BOTTOM, 0);
  const LRESULT last = SendMessageA(ro, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(last, 0);
  SendMessageA(ro, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(SendMessageA(ro, EM_GETFIRSTVISIBLELINE, 0, 0), last) << "no scrolling past the end";
  SendMessageA(ro, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageA(ro, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, SortedComboGivesUnitCodesAndChoosesByMouse) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  HWND combo = GetDlgItem(dlg, 16);
  // CBS_SORT orders the six template strings alphabetically, so "meters" is index 3.
  const char* expect[] = {"feet", "image pixels", "kilometers", "meters", "miles", "native"};
  for (int i = 0; i < 6; ++i) {
    char buf[32];
    ASSERT_GT(SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf)), 0);
    EXPECT_STREQ(buf, expect[i]);
  }
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("quickest")), CB_ERR);
  // The exact search ignores case, so "METERS" finds index 3, while a string not in the list gives
  // CB_ERR.
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("METERS")), 3);
  // Open the list: it stays open after the release of the same click.
  // Escape closes it; open it again and choose its fourth line.
  ASSERT_TRUE(host->pumpUntilIdle());
  // handClick pumps between press and release; the list must stay dropped after the release of the
  // same click that opened it.
  handClick(centreOf(combo));
  ASSERT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  EXPECT_EQ(GetFocus(), combo);
  host->pressKey(VK_ESCAPE);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  // Escape closes the list without choosing anything, so the selection is still CB_ERR.
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  handClick(centreOf(combo));
  ASSERT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  RECT c;
  GetWindowRect(combo, &c);
  // The list begins one pixel below the closed combo and, by this arithmetic, has 14-pixel lines,
  // so 3 x 14 + 7 lands on the middle of the fourth line, index 3.
  handClick(POINT{c.left + 10, c.bottom + 1 + 3 * 14 + 7});
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
  char text[32];
  GetWindowTextA(combo, text, sizeof text);
  EXPECT_STREQ(text, "meters");
  bool changed = false;
  for (auto& n : notesOf(WM_COMMAND)) changed |= n.id == 16 && n.code == CBN_SELCHANGE;
  EXPECT_TRUE(changed);
  // A click outside an open list closes it without a change.
  handClick(centreOf(combo));
  // (5, 290) lies near the bottom-left of the 400x300 screen, outside both the dialog and the
  // list.
  handClick(POINT{5, 290});
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, TabClicksNotifyAndTrackbarsReportPositions) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  HWND tab = CreateWindowExA(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE, 20, 140, 140, 60, dlg,
                             reinterpret_cast<HMENU>(203), nullptr, nullptr);
  for (const char* text : {"One", "Two"}) {
    TCITEMA item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(text);
    // Index 9 is past the end of the list, so each item is appended; "Two" ends up at index 1.
    SendMessageA(tab, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0);
  RECT second;
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  ASSERT_TRUE(host->pumpUntilIdle());
  POINT p{second.left + 5, second.top + 5};
  // TCM_GETITEMRECT gives tab-client coordinates, but the host clicks in screen coordinates.
  ClientToScreen(tab, &p);
  clickAt(p);
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 1);
  auto n = notesOf(WM_NOTIFY);
  // One click produces exactly two notifications, TCN_SELCHANGING before TCN_SELCHANGE, both from
  // id 203.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].code, static_cast<int>(TCN_SELCHANGING));
  EXPECT_EQ(n[1].code, static_cast<int>(TCN_SELCHANGE));
  EXPECT_EQ(n[1].id, 203);

  // A slider from -1 to 8 with ticks at 0 to 7; drag the thumb to the end.
  HWND slider = GetDlgItem(dlg, 17);
  SendMessageA(slider, TBM_SETRANGEMIN, TRUE, -1);
  SendMessageA(slider, TBM_SETRANGEMAX, TRUE, 8);
  SendMessageA(slider, TBM_SETPAGESIZE, 0, 1);
  for (int i = 0; i < 8; ++i) SendMessageA(slider, TBM_SETTIC, 0, i);
  // Eight ticks set at 0 to 7 plus the range ends at -1 and 8 make 10.
  EXPECT_EQ(SendMessageA(slider, TBM_GETNUMTICS, 0, 0), 10) << "ticks 0 to 7 plus the two ends";
  SendMessageA(slider, TBM_SETPOS, TRUE, -1);
  ASSERT_TRUE(host->pumpUntilIdle());
  RECT sr;
  GetWindowRect(slider, &sr);
  const int y = (sr.top + sr.bottom) / 2;
  // Starts 8 pixels in from the left end, where the thumb sits at position -1, and drags in 3
  // steps to 8 pixels from the right end.
  host->drag(VXWinInput::kLeft, POINT{sr.left + 8, y}, POINT{sr.right - 8, y}, 3);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 8);
  auto scrolls = notesOf(WM_HSCROLL);
  ASSERT_GE(scrolls.size(), 3u);
  EXPECT_EQ(scrolls.front().code, TB_THUMBTRACK);
  EXPECT_EQ(scrolls.back().code, TB_ENDTRACK);
  // The message just before TB_ENDTRACK carries the final position 8 in the high word of its
  // wParam, recorded as extra.
  EXPECT_EQ(scrolls[scrolls.size() - 2].extra, 8) << "the final position rides on the scroll message";
  // A click beside the thumb moves by a page.
  notes.clear();
  // The thumb now sits at the right end, so a click at the left end lands beside it, on the low
  // side, and moves one page of size 1 from 8 to 7.
  clickAt(POINT{sr.left + 10, y});
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 7);
  EXPECT_EQ(notesOf(WM_HSCROLL).front().code, TB_PAGEUP);
  DestroyWindow(dlg);
}

TEST_F(ControlsTest, TooltipShowsAfterTheHoverDelayAndHidesWhenThePointerLeaves) {
  const VXDialogTemplate t = sampleTemplate();
  HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, recordingDialog, 0);
  HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dlg, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  HWND ok = GetDlgItem(dlg, IDOK);
  TOOLINFOA ti;
  // TTF_IDISHWND makes uId the tool's window handle; TTF_SUBCLASS lets the tooltip watch the
  // button's mouse messages by replacing its window procedure.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = dlg;
  ti.uId = reinterpret_cast<UINT_PTR>(ok);
  GetClientRect(ok, &ti.rect);
  ti.lpszText = const_cast<char*>("Zoom in");
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  ASSERT_TRUE(host->pumpUntilIdle());
  const POINT c = centreOf(ok);
  host->mouseMove(c.x, c.y);
  // 100 ms short of the initial delay the tip is still hidden; it appears once the full delay has
  // passed.
  ASSERT_TRUE(host->advance(kTooltipInitialDelayMs - 100));
  EXPECT_FALSE(IsWindowVisible(tip));
  ASSERT_TRUE(host->advance(100));
  EXPECT_TRUE(IsWindowVisible(tip));
  char text[32];
  GetWindowTextA(tip, text, sizeof text);
  EXPECT_STREQ(text, "Zoom in");
  // The tool still answers its own messages (the subclass passes them on).
  clickAt(c);
  EXPECT_EQ(notesOf(WM_COMMAND).back().id, IDOK);
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(tip), kGolden, "tooltip"), "");
  // (2, 2) is off the button, so moving there and waiting 200 ms hides the tip.
  host->mouseMove(2, 2);
  ASSERT_TRUE(host->advance(200));
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
  // Compared with the button class's own procedure from GetClassInfoA, which is what the subclass
  // must hand back on destruction.
  EXPECT_EQ(GetWindowLongPtrA(ok, GWLP_WNDPROC), [] {
    WNDCLASSA wc;
    GetClassInfoA(nullptr, WC_BUTTON, &wc);
    return reinterpret_cast<LONG_PTR>(wc.lpfnWndProc);
  }()) << "destroying the tooltip restores the tool's procedure";
  DestroyWindow(dlg);
}

}  // namespace
