/*
 * Implements the plug-in's Win32 dialogs and windows: the About box, the coordinate feedback pane,
 * the Coordinate Options and Server Options dialogs, and the full-screen popup. The dialogs move
 * their fields to and from controls in doDataExchange. onInitDialog adjusts controls after the
 * base class has filled them, and onOK checks values before closing. The full-screen window keeps
 * its object pointer in GWLP_USERDATA so that the static windowProc can route keys, menus and
 * sizing to the controller. breakpointToPercent and percentToBreakpoint convert between a fraction
 * and a whole percent.
 */
#include "plugin/ui/PluginDialogs.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/WinController.h"

namespace Vantrel {

using namespace win;

namespace {
constexpr int kVersion[4] = {6, 6, 1, 3947};
constexpr int kSliderMinimum = 1;
}  // namespace

// ---- About ----

AboutDlg::AboutDlg(HWND parent) : VXDialog(pluginInstance(), res::kAboutDialog, parent) {
  ensurePluginResources();
  char text[64];
  // The four ints take at most 11 characters each, and with the 17 literal characters they fit
  // within 64, so the text is never cut.
  std::snprintf(text, sizeof text, "Version %d.%d.%d build %d", kVersion[0], kVersion[1], kVersion[2],
                kVersion[3]);
  m_versionText = text;
}

std::string AboutDlg::statusText(int32_t status) {
  // Status 0 leaves the field empty. Any other status is shown in hex, for example 31 as 0x1f. A
  // negative status goes through unsigned, so -1 shows as 0xffffffff, which still fits in 32
  // characters.
  if (status == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%s%x", "0x", static_cast<unsigned>(status));
  return text;
}

void AboutDlg::doDataExchange(VXDataExchange& dx) {
  // The text is rebuilt from lastStatus on every exchange, so it shows the status at the time of
  // that exchange.
  std::string status = statusText(lastStatus);
  dx.text(243, m_versionText);
  dx.text(res::kAboutStatusField, status);
}

// ---- Coordinate pane ----

CFeedbackPane::CFeedbackPane(HWND parent) {
  ensurePluginResources();
  // This is a modeless dialog with no dialog procedure. If creation fails, m_hwnd stays null and
  // setText does nothing.
  m_hwnd =
      CreateDialogParamA(pluginInstance(), MAKEINTRESOURCEA(res::kFeedbackPaneDialog), parent, nullptr, 0);
}

CFeedbackPane::~CFeedbackPane() {
  // The handle is destroyed only while it still names a window, so a window that is already gone
  // is not destroyed twice.
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
}

void CFeedbackPane::setText(const char* text) {
  if (!m_hwnd) return;
  SetDlgItemTextA(m_hwnd, 224, text ? text : "");
  // A null text clears the field. RDW_UPDATENOW with RDW_ALLCHILDREN repaints the pane and its
  // controls at once rather than at the next paint.
  RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---- Coordinate Options ----

CMeasurementPrefs::CMeasurementPrefs(HWND parent)
    : VXDialog(pluginInstance(), res::kMeasurePrefsDialog, parent) {}

void CMeasurementPrefs::doDataExchange(VXDataExchange& dx) {
  dx.comboIndex(227, displayUnits);
  dx.comboIndex(228, geoUnits);
  dx.check(255, showLatLong);
  dx.check(256, showMgrs);
  dx.check(254, showNative);
  dx.check(257, showPixel);
  dx.text(263, spatialReferenceName);
  dx.text(264, unitName);
}

bool CMeasurementPrefs::onInitDialog() {
  const bool shown = VXDialog::onInitDialog();
  // The base class runs first, so the controls already hold the exchanged values. Without a
  // spatial reference, the latitude/longitude and MGRS check boxes (255 and 256, as doDataExchange
  // binds them) are disabled, but their values are kept.
  if (!hasSpatialReference) {
    EnableWindow(GetDlgItem(hwnd(), 255), FALSE);
    EnableWindow(GetDlgItem(hwnd(), 256), FALSE);
  }
  return shown;
}

// ---- Server Options ----

RZ3OptionsDlg::RZ3OptionsDlg(HWND parent) : VXDialog(pluginInstance(), res::kServerOptionsDialog, parent) {
  ensurePluginResources();
}

void RZ3OptionsDlg::doDataExchange(VXDataExchange& dx) {
  dx.slider(234, speedQuality);
  dx.text(232, targetDownloadSize);
  dx.comboString(248, transportFormat);
}

bool RZ3OptionsDlg::onInitDialog() {
  const bool shown = VXDialog::onInitDialog();
  // Only the slider's minimum is raised, to kSliderMinimum, and this happens after the base
  // initialisation. The maximum stays as the resource sets it.
  SendDlgItemMessageA(hwnd(), 234, TBM_SETRANGEMIN, TRUE, kSliderMinimum);
  return shown;
}

void RZ3OptionsDlg::onOK() {
  // If the controls cannot be read back into the fields, the dialog stays open and shows no
  // message.
  if (!updateData(true)) return;
  // The size becomes a 32-bit byte count: beyond 4 GiB, or not a number at
  // all, it would wrap or be undefined, so it is refused like a negative.
  if (targetDownloadSize < 0.0f) {
    MessageBoxA(hwnd(), pluginString(res::kDownloadSizeMessage).c_str(), "Pellora Server Options", MB_OK);
    return;
  }
  // NaN compares false with 0, so it passes the negative test above and is caught here by
  // isfinite.
  if (!std::isfinite(targetDownloadSize) || targetDownloadSize >= kMaxTargetKilobytes) {
    MessageBoxA(hwnd(), pluginString(res::kDownloadSizeLimitMessage).c_str(), "Pellora Server Options",
                MB_OK);
    return;
  }
  endDialog(IDOK);
}

int32_t breakpointToPercent(float breakpoint) {
  // NaN and infinity give 100. Other values are rounded half away from zero: 0.255f is stored as
  // 0.2549999952, times 100 gives 25.49999, which becomes 25.
  if (!std::isfinite(breakpoint)) return 100;
  return static_cast<int32_t>(std::lround(static_cast<double>(breakpoint) * 100.0));
}

// The division is done in double because 100.0 is a double, so 37 gives 0.37f rather than integer
// 0.
float percentToBreakpoint(int32_t percent) { return static_cast<float>(percent / 100.0); }

// ---- Full screen ----

CFullScreenWindow::CFullScreenWindow(WinController* controller) : m_controller(controller) {}

CFullScreenWindow::~CFullScreenWindow() {
  if (m_hwnd && IsWindow(m_hwnd)) {
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
}

bool CFullScreenWindow::create() {
  const HINSTANCE self = pluginInstance();
  WNDCLASSA existing;
  // The class is registered once per module instance, and later creations reuse it.
  if (!GetClassInfoA(self, kClassName, &existing)) {
    WNDCLASSA wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self;
    // COLOR_WINDOW + 1 is the Win32 way of naming a system-colour brush for the background.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc)) return false;
  }
  // The window is created 1 by 1 at the origin and without WS_VISIBLE. fillDesktop gives it its
  // real size later.
  m_hwnd = CreateWindowExA(0, kClassName, "", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr, nullptr, self,
                           nullptr);
  if (!m_hwnd) return false;
  // The pointer is stored only after creation returns, so messages sent during CreateWindowExA
  // find 0 and go to DefWindowProcA.
  SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void CFullScreenWindow::fillDesktop() {
  if (!m_hwnd) return;
  // A popup without frame or caption: its client area is its window
  // rectangle, so the desktop's rectangle is the one to take.
  if (!GetWindowRect(GetDesktopWindow(), &m_rect))
    m_rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Because of SW_HIDE, the window takes the desktop's rectangle as its normal position but is not
  // shown here.
  WINDOWPLACEMENT placement;
  placement.showCmd = SW_HIDE;
  placement.rcNormalPosition = m_rect;
  SetWindowPlacement(m_hwnd, &placement);
}

LRESULT CFullScreenWindow::windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The pointer is null before create stores it and after the destructor clears it. Messages in
  // those windows go straight to DefWindowProcA.
  auto* self = reinterpret_cast<CFullScreenWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (!self || !self->m_controller) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case WM_CONTEXTMENU:
      self->m_controller->ShowContextMenu(reinterpret_cast<HWND>(w), l);
      return 0;
    case WM_KEYDOWN:
      self->m_controller->OnKeyDown(w);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      // Maximising and resizing are both capped at the rectangle that fillDesktop recorded.
      const int width = self->m_rect.right - self->m_rect.left;
      const int height = self->m_rect.bottom - self->m_rect.top;
      info->ptMaxSize = POINT{width, height};
      info->ptMaxTrackSize = POINT{width, height};
      return 0;
    }
    case WM_CHAR:
      // Escape arrives as the character VK_ESCAPE and leaves full screen. Every other character
      // falls through to DefWindowProcA.
      if (w == VK_ESCAPE) {
        self->m_controller->ToggleFullScreen();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace Vantrel
