/*
 * Builds and lays out the plug-in's Windows interface around the image viewer, with every window a
 * child of one parent. The parent holds a logo shown while no image is open, the drawing window, a
 * toolbar and a five-pane status bar. The constructor locates GDAL and PROJ support files, Create
 * makes the windows, and the other methods act only on the windows Create made. The destructor
 * stops background work before any window is destroyed. Failures are recorded through keep or note
 * instead of being thrown. The coordinate read-out fills the status-bar panes and the feedback
 * pane from one set of lines, and measurement points are drawn directly on the drawing window's
 * DC.
 */
#include "plugin/ui/WinController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/CImagePropDialog.h"
#include "plugin/ui/CVeltroToolBar.h"
#include "plugin/ui/MeasureReadout.h"
#include "plugin/ui/PluginDialogs.h"
#include "plugin/ui/PluginSettings.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {

using namespace win;

namespace {

// readPathValue accepts at most this many bytes of any string.
constexpr DWORD kPathCapacity = 260;

// Any stat failure, or anything that is not a directory, gives false.
bool folderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Examples: ("C:/x", "gdal") and ("C:/x/", "gdal") both give "C:/x/gdal", and an empty folder
// yields the bare name.
std::string joinPath(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A string value of at most kPathCapacity bytes; false when absent.
bool readPathValue(HKEY root, const char* key, const char* value, std::string& out) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  char buffer[kPathCapacity + 1] = {};
  // The size given to the query leaves one byte of the buffer unused, so a string stored without
  // its zero can still be terminated.
  DWORD type = 0, size = kPathCapacity;
  const LONG e = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Closed before the result is checked, so no return path leaves the key open.
  RegCloseKey(k);
  if (e != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[kPathCapacity] = '\0';
  out = buffer;
  return true;
}

// The longest texts each pane must hold, measured in the bar's own font:
// lat/long, MGRS (the widest letters), pixel, native and length. Positions
// are anywhere on Earth, pixel positions up to six digits and native ones
// up to seven (UTM northings). The lat/long sample takes the widest of what
// the read-out writes: the degree sign rather than '-', 'N' and 'W'.
const char* const kPaneSamples[WinController::kStatusPanes] = {
    "Lat/Long 00\xB0"
    "00'00.00\"N 000\xB0"
    "00'00.00\"W",
    "MGRS 00XWW0000000000", "Pixels 000000 000000", "Native 0000000.000 0000000.000",
    "Measured length: <no segments defined>"};
// Index of the native pane in kPaneSamples and in the bar's pane order; SizeStatusPanes may widen
// it for the current image.
constexpr int kNativePane = 3;
// The bar draws a pane's text 3 pixels in from its left edge, ends the
// pane's frame 2 pixels short of its right edge and keeps 2 more clear.
constexpr int kPanePadding = 8;

}  // namespace

WinController::WinController() {
  std::string folder;
  bool system = false;
  // The GDAL folder is sought under the install path and then beside the registered module; when
  // neither has it, system support is tried, and the lookup error is noted only if that also
  // fails.
  if (VXStatus s = FindInstallFolder("gdal", folder); s != VX_OK) {
    // Nothing installed beside the plug-in: the system's own GDAL and PROJ
    // serve the read-out, found where they find themselves (GDAL's folder
    // when GDAL is first needed: a picture without a georeference never
    // loads it).
    system = true;
    if (useSystemGeoSupport() != VX_OK) note(s);
  } else {
    note(setGdalDataOption(folder.c_str()));
  }
  // PROJ is looked up the same way; when the system path was already taken for GDAL, a missing
  // PROJ folder is not reported.
  if (VXStatus s = FindInstallFolder("proj", folder); s != VX_OK) {
    // The system's support was checked as it was set up just above.
    if (!system && checkProjSupport() != VX_OK) note(s);
  } else {
    note(setProjLibEnv(folder.c_str()));
    const std::string so = joinPath(folder, "proj.dll");
    // A proj.dll is passed on only when it exists as a regular file in the found folder; otherwise
    // only the search folder is set.
    if (fileExists(so)) note(setProjSoOption(so.c_str()));
  }
}

WinController::~WinController() {
  // Background decodes notify the viewer and, through it, windows and
  // dialogs: they end before any window goes.
  StopBackgroundWork();
  // IsWindow guards against handles whose windows are already gone.
  if (m_logoWindow && IsWindow(m_logoWindow)) DestroyWindow(m_logoWindow);
  m_logoWindow = nullptr;
  DestroyCommandWindows();
  if (m_statusBar && IsWindow(m_statusBar)) DestroyWindow(m_statusBar);
  m_statusBar = nullptr;
  // Only this pointer is cleared; the drawing window is not destroyed here.
  m_drawingWindow = nullptr;
}

// Tries the install path recorded under HKEY_LOCAL_MACHINE first, then the folder of the module
// registered for the control class; the first one that contains a folder called name wins.
// Example: a module at "C:\Prog\v.dll" gives the candidate "C:\Prog/gdal".
VXStatus WinController::FindInstallFolder(const char* name, std::string& path) {
  std::string install;
  if (readPathValue(HKEY_LOCAL_MACHINE, kInstallKey, "InstallPath", install)) {
    const std::string candidate = joinPath(install, name);
    if (folderExists(candidate)) {
      path = candidate;
      return VX_OK;
    }
  }
  std::string module;
  if (readPathValue(HKEY_CLASSES_ROOT, (std::string(kControlClassKey) + "\\InprocServer32").c_str(), nullptr,
                    module)) {
    // Either separator counts, and a module path with no separator gives no candidate.
    const size_t slash = module.find_last_of("/\\");
    const std::string candidate = joinPath(slash == std::string::npos ? "" : module.substr(0, slash), name);
    if (slash != std::string::npos && folderExists(candidate)) {
      path = candidate;
      return VX_OK;
    }
  }
  // The constructor decides whether this failure is worth noting.
  return VX_ERR_SYSTEM;
}

VXStatus WinController::Create(HWND parent) {
  ensurePluginResources();
  const HINSTANCE self = pluginInstance();
  m_parentWindow = parent;

  // Starts at 1x1 like every window made here; Layout gives each window its real size at the end.
  m_logoWindow = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE, 0, 0, 1,
                                 1, parent, nullptr, self, nullptr);
  if (m_logoWindow) {
    HBITMAP logo = LoadBitmapA(self, MAKEINTRESOURCEA(res::kLogoBitmap));
    SendMessageA(m_logoWindow, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo));
  }
  m_helpUrl = VXParsedUrl(pluginString(res::kDefaultHelpUrl).c_str());

  // nothrow new, so a failed allocation shows up as null instead of as an exception.
  auto* drawing = new (std::nothrow) VXIHWNDControl(self, parent, 0, 0, 1, 1, WS_CHILD | WS_VISIBLE);
  if (!drawing) return keep(VX_ERR_NO_MEMORY);
  m_drawingWindow = drawing;
  if (!drawing->getWindow()) {
    // A control whose window could not be made is handed to adoptControl, while m_drawingWindow
    // keeps pointing to it.
    adoptControl(std::unique_ptr<VXIControl>(drawing));
    return keep(VX_ERR_NULL_ARG);
  }
  // A setup failure is reported with the same code as a missing window.
  if (SetupViewer(drawing) != VX_OK) return keep(VX_ERR_NULL_ARG);
  if (VXStatus s = CreateToolbar(parent); s != VX_OK) return keep(s);

  // Placed by Layout, beside or above the toolbar, not docked by itself.
  m_statusBar =
      CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | WS_VISIBLE | CCS_NORESIZE, 0, 0, 1, 1, parent,
                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(AFX_IDW_STATUS_BAR)), self, nullptr);
  if (!m_statusBar) return keep(VX_ERR_NO_MEMORY);
  // Panes are sized before any text is set, and every pane starts empty.
  SizeStatusPanes();
  for (int i = 0; i < kStatusPanes; ++i)
    SendMessageA(m_statusBar, SB_SETTEXTA, i, reinterpret_cast<LPARAM>(""));

  RECT client{};
  GetClientRect(parent, &client);
  // Lays everything out for the parent's current client size.
  Layout(client.right - client.left, client.bottom - client.top);
  return VX_OK;
}

void WinController::SizeStatusPanes() {
  if (!m_statusBar) return;
  HDC dc = GetDC(m_statusBar);
  // Measured in the font the bar draws in, which is not the DC's default.
  HGDIOBJ oldFont = nullptr;
  if (dc) {
    if (auto font = reinterpret_cast<HGDIOBJ>(SendMessageA(m_statusBar, WM_GETFONT, 0, 0)))
      oldFont = SelectObject(dc, font);
  }
  // Without a DC every width is 0, so each pane gets only the padding.
  auto width = [dc](const std::string& text) {
    SIZE extent{};
    return dc && GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent) ? extent.cx
                                                                                                 : 0;
  };
  int widths[kStatusPanes];
  for (int i = 0; i < kStatusPanes; ++i) widths[i] = width(kPaneSamples[i]);
  // The native pane also holds any position of the image shown: eight-digit
  // signed eastings of Web Mercator or State Plane feet need more than the
  // sample. Written with the font's widest digit.
  const VXIImageStage* image = GetContextImage();
  if (image && image->getGeoCoord()) {
    // Picks the digit with the widest extent in this font; on a tie the lower digit is kept.
    char digit = '0';
    for (char d = '1'; d <= '9'; ++d)
      if (width(std::string(1, d)) > width(std::string(1, digit))) digit = d;
    widths[kNativePane] = std::max(
        widths[kNativePane],
        width(widestNativeText(*image->getGeoCoord(), image->getWidth(), image->getHeight(), digit)));
  }
  int rights[kStatusPanes];
  int x = 0;
  // Right edges accumulate: with widths 100 and 80, the first two panes end at 108 and 196.
  for (int i = 0; i < kStatusPanes; ++i) {
    x += widths[i] + kPanePadding;
    rights[i] = x;
  }
  if (oldFont) SelectObject(dc, oldFont);
  if (dc) ReleaseDC(m_statusBar, dc);
  // The length pane, last, runs to the bar's end: the room a wider page
  // gives goes to the longest text.
  rights[kStatusPanes - 1] = -1;
  SendMessageA(m_statusBar, SB_SETPARTS, kStatusPanes, reinterpret_cast<LPARAM>(rights));
}

// The toolbar takes a band kToolbarBand wide on one side, the status bar then takes
// kStatusBarHeight from the bottom of what remains, and the drawing control and the logo share the
// rest. Example: with the toolbar on the left, the status bar and the image area both start at x =
// kToolbarBand.
void WinController::Layout(int width, int height) {
  int left = 0, top = 0, right = width, bottom = height;
  if (m_toolbar && m_toolbar->hwnd()) {
    HWND bar = m_toolbar->hwnd();
    switch (toolLocation()) {
      case kToolLeft:
        SetWindowPos(bar, nullptr, 0, 0, kToolbarBand, height, SWP_NOZORDER);
        left = kToolbarBand;
        break;
      case kToolBottom:
        SetWindowPos(bar, nullptr, 0, height - kToolbarBand, width, kToolbarBand, SWP_NOZORDER);
        bottom -= kToolbarBand;
        break;
      case kToolRight:
        SetWindowPos(bar, nullptr, width - kToolbarBand, 0, kToolbarBand, height, SWP_NOZORDER);
        right -= kToolbarBand;
        break;
      // Any other location, the top included, places the bar across the top.
      default:
        SetWindowPos(bar, nullptr, 0, 0, width, kToolbarBand, SWP_NOZORDER);
        top = kToolbarBand;
        break;
    }
    InvalidateRect(bar, nullptr, TRUE);
  }
  if (m_statusBar) {
    const int h = kStatusBarHeight;
    SetWindowPos(m_statusBar, nullptr, left, bottom - h, right - left, h, SWP_NOZORDER);
    bottom -= h;
    InvalidateRect(m_statusBar, nullptr, FALSE);
  }
  // In full-screen mode the drawing control sits in the full-screen window, so its bounds are left
  // alone.
  if (control() && !m_fullScreen) {
    control()->setBounds(left, top, right - left, bottom - top);
    control()->invalidate(nullptr);
  }
  // The logo covers the same area as the drawing control; OpenImage shows or hides it.
  if (m_logoWindow) SetWindowPos(m_logoWindow, nullptr, left, top, right - left, bottom - top, SWP_NOZORDER);
}

bool WinController::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      // The client width and height come from the low and high words of lParam.
      OnSize(LOWORD(lParam), HIWORD(lParam));
      return true;
    case WM_CONTEXTMENU:
      ShowContextMenu(reinterpret_cast<HWND>(wParam), lParam);
      return true;
    case WM_KEYDOWN:
      OnKeyDown(wParam);
      return true;
    // A private query: lParam points to a structure that is filled and marked answered; a null
    // lParam is still reported as handled.
    case res::kAboutStatusQuery:
      if (auto* query = reinterpret_cast<res::AboutStatusQuery*>(lParam)) {
        VXStatus status = VX_OK;
        query->words = lastFailureWords(&status);
        query->status = status;
        query->viewStatus = viewFailure(&query->viewWords);
        query->answered = true;
      }
      return true;
    default:
      return false;
  }
}

void WinController::Repaint() {
  if (control()) control()->invalidate(nullptr);
  if (m_toolbar && m_toolbar->hwnd()) {
    InvalidateRect(m_toolbar->hwnd(), nullptr, TRUE);
    RECT r{};
    GetWindowRect(m_toolbar->hwnd(), &r);
    // Re-sends the toolbar's current window size as WM_SIZE.
    SendMessageA(m_toolbar->hwnd(), WM_SIZE, 0, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  }
  if (m_statusBar) InvalidateRect(m_statusBar, nullptr, FALSE);
}

VXStatus WinController::OpenImage() {
  // The logo shows and the tools are disabled while loading; on failure they stay that way and the
  // base class's status is returned.
  if (m_logoWindow) ShowWindow(m_logoWindow, SW_SHOW);
  if (m_toolbar) m_toolbar->setToolsEnabled(false);
  // Kept there already, with the words of its cause.
  if (VXStatus s = BaseController::OpenImage(); s != VX_OK) return s;
  if (m_logoWindow) ShowWindow(m_logoWindow, SW_HIDE);
  // Panes are resized because the native pane's width depends on the image just opened.
  SizeStatusPanes();
  if (m_toolbar && viewer()) {
    m_toolbar->setMagnificationRange(viewer()->getMinMagnification(), viewer()->getMaxMagnification());
    m_toolbar->setToolsEnabled(true);
  }
  // Every successful open ends in zoom-in mode.
  SetMode(VXIViewer::kModeZoomIn);
  return VX_OK;
}

VXStatus WinController::CreateToolbar(HWND parent) {
  // The orientation is fixed at creation: a top or bottom location gives a horizontal bar.
  const bool horizontal = toolLocation() == kToolTop || toolLocation() == kToolBottom;
  m_toolbar.reset(new (std::nothrow) CVeltroToolBar(this, horizontal));
  if (!m_toolbar) return VX_ERR_NO_MEMORY;
  if (!m_toolbar->create(parent, 0, 0, 1, 1)) return VX_ERR_NO_MEMORY;
  // The toolbar observes the viewer; DestroyCommandWindows removes it as an observer before
  // freeing it.
  if (viewer()) viewer()->addObserver(m_toolbar.get());
  return VX_OK;
}

void WinController::DestroyCommandWindows() {
  if (m_toolbar && viewer()) viewer()->removeObserver(m_toolbar.get());
  m_toolbar.reset();
  if (m_statusBar && IsWindow(m_statusBar)) DestroyWindow(m_statusBar);
  m_statusBar = nullptr;
  m_feedbackPane.reset();
  m_imagePropDialog.reset();
  m_fullScreenWindow.reset();
}

// Both wrappers record the settings status through keep before returning it.
VXStatus WinController::ReadServerPrefs(float* breakpoint, uint32_t* targetSize, char* transportFormat) {
  return keep(Vantrel::ReadServerPrefs(breakpoint, targetSize, transportFormat));
}

VXStatus WinController::ReadMeasurePrefs(int32_t* displayUnits, int32_t* geoUnits, bool* latLon, bool* mgrs,
                                         bool* native, bool* pixel) {
  return keep(Vantrel::ReadMeasurePrefs(displayUnits, geoUnits, latLon, mgrs, native, pixel));
}

void WinController::UpdateCoordinateReadout(const int32_t* pixel, const double* native,
                                            const char* latLonText, const char* mgrsText, double length,
                                            int32_t unitKind) {
  char nativeLine[64] = {};
  char pixelLine[64] = {};
  char lengthLine[64] = {};
  if (native) std::snprintf(nativeLine, sizeof nativeLine, "Native %.3f %.3f", native[0], native[1]);
  if (pixel) std::snprintf(pixelLine, sizeof pixelLine, "Pixels %d %d", pixel[0], pixel[1]);
  // A negative length means nothing has been measured, and the no-segments text is shown.
  if (length < 0.0) {
    std::snprintf(lengthLine, sizeof lengthLine, "%s", pluginString(res::kNoSegments).c_str());
  } else {
    std::string unit;
    // Codes from kUnitFeet to kUnitMiles map to consecutive resource strings counted from
    // kUnitNameFirst; native units take their name from the image's WKT, and any other code leaves
    // the unit empty.
    if (unitKind >= kUnitFeet && unitKind <= kUnitMiles) {
      unit = pluginString(res::kUnitNameFirst + static_cast<unsigned>(unitKind));
    } else if (unitKind == kUnitNative) {
      const VXIImageStage* image = GetContextImage();
      const VXIGeoCoord* geo = image ? image->getGeoCoord() : nullptr;
      char name[64] = {};
      if (geo && geo->getWKT() && wktUnitsName(geo->getWKT(), name, sizeof name) == VX_OK) unit = name;
    }
    const std::string format = pluginString(res::kMeasuredLengthFormat);
    std::snprintf(lengthLine, sizeof lengthLine, format.c_str(), length, unit.c_str());
  }
  const char* lines[kStatusPanes] = {latLonText ? latLonText : "", mgrsText ? mgrsText : "", nativeLine,
                                     pixelLine, lengthLine};
  // Pane order: lat/long, MGRS, pixel, native, length.
  const int paneOfLine[kStatusPanes] = {0, 1, 3, 2, 4};
  m_readoutText.clear();
  for (int i = 0; i < kStatusPanes; ++i) {
    // The feedback pane gets all five lines joined with CRLF, in line order instead of pane order.
    if (i) m_readoutText += "\r\n";
    m_readoutText += lines[i];
    if (m_statusBar)
      SendMessageA(m_statusBar, SB_SETTEXTA, paneOfLine[i], reinterpret_cast<LPARAM>(lines[i]));
  }
  if (m_feedbackPane) m_feedbackPane->setText(m_readoutText.c_str());
}

VXStatus WinController::DrawMeasurement(const std::vector<VXIGeoPoint>& points) {
  VXIViewer* v = viewer();
  HDC dc = m_drawingWindow ? m_drawingWindow->getDrawingDC() : nullptr;
  // A missing viewer or DC is not an error; nothing is drawn.
  if (!v || !dc) return VX_OK;
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  std::vector<VXIIntPoint> at;
  at.reserve(points.size());
  for (const auto& p : points) at.push_back(v->geoToControl(p, true, true));
  // A line needs at least two points, but a single point still gets its marker.
  if (at.size() >= 2) {
    MoveToEx(dc, at[0].x, at[0].y, nullptr);
    for (size_t i = 1; i < at.size(); ++i) LineTo(dc, at[i].x, at[i].y);
  }
  for (const auto& p : at) {
    // Each point gets a 3x3 plus: one three-pixel row across and one three-pixel column down, both
    // centred on the point.
    const RECT across{p.x - 1, p.y, p.x + 2, p.y + 1};
    const RECT down{p.x, p.y - 1, p.x + 1, p.y + 2};
    FillRect(dc, &across, brush);
    FillRect(dc, &down, brush);
  }
  // The brush is never selected, only passed to FillRect, so only the pen needs restoring before
  // both objects are deleted.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  DeleteObject(brush);
  return VX_OK;
}

}  // namespace Vantrel
