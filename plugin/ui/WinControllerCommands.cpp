// The user's commands of the windowed controller: context menu, keys,
// help, full screen and the dialog commands.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXStatusText.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "platform/ui/VXWin.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/CImagePropDialog.h"
#include "plugin/ui/CVeltroToolBar.h"
#include "plugin/ui/ExportWriters.h"
#include "plugin/ui/MeasureReadout.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/PluginDialogs.h"
#include "plugin/ui/PluginSettings.h"
#include "plugin/ui/WinController.h"
#include "sources/formats/PrinterImageWriter.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {

using namespace win;

namespace {

constexpr size_t kMenuTextCapacity = 80;
constexpr size_t kFormatCapacity = 512;
constexpr size_t kSaveAsNameCapacity = 520;
constexpr int kPrintStripHeight = 64;
constexpr int kWaitCursor = 32514;  // the system hourglass
constexpr const char* kHelpFolder = "doc";
constexpr const char* kHelpFile = "index.html";

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Percent-encodes what a file: address must not hold raw.
std::string fileAddress(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

VXStatus WinController::ShowHelp() {
  std::string folder;
  std::string address;
  if (FindInstallFolder(kHelpFolder, folder) == VX_OK) {
    const std::string file = folder + "/" + kHelpFile;
    if (regularFile(file)) address = fileAddress(file);
  }
  if (address.empty()) {
    // A page gives the help address; only a web page may be opened from
    // it, never a script, a local file or another program's scheme.
    const std::string& scheme = helpUrl().scheme();
    if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0) return VX_OK;
    address = helpUrl().composeEncoded();
  }
  // The help page is opened on a best-effort basis; nothing else depends on it.
  (void)ShellExecuteA(m_parentWindow, "open", address.c_str(), nullptr, nullptr,
                      SW_SHOWNORMAL);  // nothing to do
  return VX_OK;
}

void WinController::ShowAbout() {
  AboutDlg about(m_parentWindow);
  about.lastStatus = lastStatus();
  (void)about.doModal();  // OK is the only way out
}

namespace {

// Shows a pane above its siblings: a child made after the drawing window
// lies below it and would be covered.
void showAbove(HWND pane) {
  if (!pane) return;
  SetWindowPos(pane, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(pane, SW_SHOW);
}

}  // namespace

VXStatus WinController::MakeFeedbackPane() {
  // The pane is a child of the drawing window wherever that window lives:
  // it then stands in the picture, never over the toolbar beside it.
  HWND parent = m_drawingWindow ? m_drawingWindow->getWindow() : nullptr;
  m_feedbackPane.reset(new (std::nothrow) CFeedbackPane(parent));
  if (!m_feedbackPane) return VX_ERR_NO_MEMORY;
  m_feedbackPane->setText(m_readoutText.c_str());
  showAbove(m_feedbackPane->hwnd());
  return VX_OK;
}

VXStatus WinController::ToggleCoordinatePane() {
  if (!m_feedbackPane) return MakeFeedbackPane();
  showAbove(m_feedbackPane->hwnd());
  return VX_OK;
}

VXStatus WinController::ShowImageProperties() {
  if (!m_imagePropDialog) {
    m_imagePropDialog.reset(new (std::nothrow) CImagePropDialog(this, m_bandMap, &m_colourDisplay));
    if (!m_imagePropDialog) return VX_ERR_NO_MEMORY;
    HWND owner = m_drawingWindow ? GetParent(m_drawingWindow->getWindow()) : m_parentWindow;
    if (VXStatus s = m_imagePropDialog->create(pluginInstance(), owner); s != VX_OK) {
      m_imagePropDialog.reset();
      return s;
    }
  }
  m_imagePropDialog->show();
  return VX_OK;
}

VXStatus WinController::ShowCoordinateOptions() {
  int32_t display = 0, geo = 0;
  bool latLon = false, mgrs = false, native = false, pixel = false;
  if (VXStatus s = ReadMeasurePrefs(&display, &geo, &latLon, &mgrs, &native, &pixel); s != VX_OK) return s;
  CMeasurementPrefs prefs(m_parentWindow);
  prefs.displayUnits = display;
  prefs.geoUnits = geo;
  prefs.showLatLong = latLon;
  prefs.showMgrs = mgrs;
  prefs.showNative = native;
  prefs.showPixel = pixel;
  const VXIImageStage* image = GetContextImage();
  const VXIGeoCoord* gc = image ? image->getGeoCoord() : nullptr;
  const char* wkt = gc ? gc->getWKT() : nullptr;
  if (wkt && *wkt) {
    prefs.hasSpatialReference = true;
    char name[256] = {};
    int32_t code = 0;
    if (wktCrsName(wkt, name, sizeof name) == VX_OK) {
      if (epsgCodeFromWkt(wkt, &code) == VX_OK && code >= 1) {
        char text[300];
        std::snprintf(text, sizeof text, "%s (%d)", name, code);
        prefs.spatialReferenceName = text;
      } else {
        prefs.spatialReferenceName = name;
      }
    }
    char unit[128] = {};
    if (wktUnitsName(wkt, unit, sizeof unit) == VX_OK) prefs.unitName = unit;
  }
  if (prefs.doModal() != IDOK) return VX_OK;
  display = prefs.displayUnits;
  geo = prefs.geoUnits;
  latLon = prefs.showLatLong != 0;
  mgrs = prefs.showMgrs != 0;
  native = prefs.showNative != 0;
  pixel = prefs.showPixel != 0;
  return WriteMeasurePrefs(&display, &geo, &latLon, &mgrs, &native, &pixel);
}

VXStatus WinController::ShowServerOptions() {
  float breakpoint = 1.0f;
  uint32_t target = 0;
  char format[kFormatCapacity] = {};
  if (VXStatus s = ReadServerPrefs(&breakpoint, &target, format); s != VX_OK) return s;
  RZ3OptionsDlg options(m_parentWindow);
  options.speedQuality = breakpointToPercent(breakpoint);
  options.targetDownloadSize = static_cast<float>(target / 1024.0);
  options.transportFormat = format[0] ? format : "quickest";
  if (options.doModal() != IDOK) return VX_OK;
  breakpoint = percentToBreakpoint(options.speedQuality);
  // The dialog refused sizes outside [0, 4 GiB / 1024), so this fits.
  target = static_cast<uint32_t>(static_cast<double>(options.targetDownloadSize) * 1024.0);
  return WriteServerPrefs(&breakpoint, &target, options.transportFormat.c_str());
}

VXStatus WinController::WriteMeasurePrefs(const int32_t* displayUnits, const int32_t* geoUnits,
                                          const bool* latLon, const bool* mgrs, const bool* native,
                                          const bool* pixel) {
  return keep(Vantrel::WriteMeasurePrefs(displayUnits, geoUnits, latLon, mgrs, native, pixel));
}

VXStatus WinController::WriteServerPrefs(const float* breakpoint, const uint32_t* targetSize,
                                         const char* transportFormat) {
  return keep(Vantrel::WriteServerPrefs(breakpoint, targetSize, transportFormat));
}

void WinController::OnKeyDown(WPARAM key) {
  VXIViewer* v = viewer();
  if (!v) return;
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  double centre[2] = {0, 0};
  v->getCenter(centre[0], centre[1]);
  const double m = v->getMagnification();
  switch (key) {
    case VK_ESCAPE:
      v->cancelInteraction();
      break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
      const double w = v->getWidth(), h = v->getHeight();
      if (w <= 0 || h <= 0 || !(m > 0)) return;
      double dx = 1.0 / (w * m), dy = 1.0 / (h * m);
      const double factor = (ctrl ? 5.0 : 1.0) * (shift ? 2.0 : 1.0);
      dx *= factor;
      dy *= factor;
      if (key == VK_LEFT) centre[0] -= dx;
      if (key == VK_RIGHT) centre[0] += dx;
      if (key == VK_UP) centre[1] -= dy;
      if (key == VK_DOWN) centre[1] += dy;
      v->setCenterAndMagnification(centre, m);
      break;
    }
    case VK_ADD:
      v->setCenterAndMagnification(centre, m * 2.0);
      break;
    case VK_SUBTRACT:
      v->setCenterAndMagnification(centre, m * 0.5);
      break;
    default:
      return;
  }
  Refresh();
}

void WinController::ShowContextMenu(HWND window, LPARAM position) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  HMENU resource = LoadMenuA(pluginInstance(), MAKEINTRESOURCEA(res::kContextMenu));
  HMENU source = resource ? GetSubMenu(resource, 0) : nullptr;
  const int count = source ? GetMenuItemCount(source) : 0;
  for (int i = 0; i < count; ++i) {
    const UINT id = GetMenuItemID(source, i);
    char text[kMenuTextCapacity + 1] = {};
    // An item without text is copied with an empty one.
    (void)GetMenuStringA(source, static_cast<UINT>(i), text, sizeof text,
                         MF_BYPOSITION);  // "" for separators
    if (id == 0)
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuA(menu, MF_STRING, id, text);
  }
  if (resource) DestroyMenu(resource);

  VXIViewer* v = viewer();
  const bool enabled = v && v->hasImage();
  const UINT state = enabled ? MF_ENABLED : MF_GRAYED;
  const int32_t mode = v ? v->getMode() : VXIViewer::kModeNone;
  const struct {
    unsigned id;
    int32_t mode;
  } modes[] = {{res::kCmdPan, VXIViewer::kModePan},
               {res::kCmdZoomIn, VXIViewer::kModeZoomIn},
               {res::kCmdZoomOut, VXIViewer::kModeZoomOut},
               {res::kCmdMeasure, VXIViewer::kModeMeasure},
               {res::kCmdContinuousZoom, VXIViewer::kModeZoom}};
  for (const auto& m : modes) {
    EnableMenuItem(menu, m.id, MF_BYCOMMAND | state);
    CheckMenuItem(menu, m.id, MF_BYCOMMAND | (enabled && mode == m.mode ? MF_CHECKED : MF_UNCHECKED));
  }
  for (unsigned id : {res::kCmdFitImage, res::kCmdFullScreen, res::kCmdRefresh, res::kCmdClearMeasurements,
                      res::kCmdCoordinateInfo, res::kCmdCoordinateOptions, res::kCmdServerOptions,
                      res::kCmdImageProperties, res::kCmdPrint, res::kCmdSaveAs})
    EnableMenuItem(menu, id, MF_BYCOMMAND | state);
  CheckMenuItem(menu, res::kCmdFullScreen, MF_BYCOMMAND | (m_fullScreen ? MF_CHECKED : MF_UNCHECKED));
  EnableMenuItem(menu, res::kCmdAbout, MF_BYCOMMAND | MF_ENABLED);
  EnableMenuItem(menu, res::kCmdHelp, MF_BYCOMMAND | MF_ENABLED);

  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                                                       GET_X_LPARAM(position), GET_Y_LPARAM(position), 0,
                                                       window ? window : m_parentWindow, nullptr));
  DestroyMenu(menu);
  if (chosen) RunCommand(chosen);
}

void WinController::RunCommand(unsigned id) {
  switch (id) {
    case res::kCmdPan:
    case res::kCmdZoomIn:
    case res::kCmdZoomOut:
    case res::kCmdMeasure:
    case res::kCmdContinuousZoom:
      SetMode(ViewerModeOfScriptMode(static_cast<int32_t>(id)));
      break;
    case res::kCmdFitImage:
      FitImage();
      break;
    case res::kCmdFullScreen:
      ToggleFullScreen();
      break;
    case res::kCmdRefresh:
      break;
    case res::kCmdClearMeasurements:
      ClearMeasurements();
      break;
    case res::kCmdCoordinateInfo:
      note(ToggleCoordinatePane());
      break;
    case res::kCmdCoordinateOptions:
      UpdateCoordinateReadout(nullptr, nullptr, nullptr, nullptr, -1.0, kUnitMetres);
      note(ShowCoordinateOptions());
      if (overlay()) note(overlay()->reloadSettings());
      break;
    // A Save As or Print that fails says so: kept only for the About box,
    // its status would leave a missing file or page looking like success.
    // A dialog the person cancelled is no failure to tell.
    case res::kCmdPrint: {
      m_printCancelled = false;
      const VXStatus s = Print();
      if (s != VX_OK && !m_printCancelled)
        TellCommandFailure(res::kPrintFailedMessage, res::kPrintFileFailedMessage, "Print", s);
      break;
    }
    case res::kCmdSaveAs:
      if (VXStatus s = SaveAs(); s != VX_OK)
        TellCommandFailure(res::kSaveAsFailedMessage, res::kSaveAsFileFailedMessage, "Save As", s);
      break;
    case res::kCmdImageProperties:
      note(ShowImageProperties());
      break;
    case res::kCmdServerOptions:
      if (VXStatus s = keep(ShowServerOptions()); s == VX_OK && context() && context()->GetOrxletReader())
        note(ApplyOrxletSettings(context()->GetOrxletReader()));
      break;
    case res::kCmdAbout:
      ShowAbout();
      break;
    case res::kCmdHelp:
      (void)ShowHelp();  // always 0
      break;
    default:
      break;
  }
}

void WinController::ToggleFullScreen() {
  if (!viewer() || !m_drawingWindow) return;
  m_fullScreen = !m_fullScreen;
  HWND target = m_parentWindow;
  if (!m_fullScreen) {
    if (m_logoWindow) ShowWindow(m_logoWindow, SW_HIDE);
    if (m_fullScreenWindow && m_fullScreenWindow->hwnd()) ShowWindow(m_fullScreenWindow->hwnd(), SW_HIDE);
  } else {
    if (!m_fullScreenWindow) {
      m_fullScreenWindow.reset(new (std::nothrow) CFullScreenWindow(this));
      if (!m_fullScreenWindow || !m_fullScreenWindow->create()) {
        m_fullScreenWindow.reset();
        m_fullScreen = false;
        note(VX_ERR_NO_MEMORY);
        return;
      }
    }
    m_fullScreenWindow->fillDesktop();
    if (m_logoWindow) ShowWindow(m_logoWindow, SW_SHOW);
    ShowWindow(m_fullScreenWindow->hwnd(), SW_SHOW);
    target = m_fullScreenWindow->hwnd();
  }
  SetParent(m_drawingWindow->getWindow(), target);
  RECT client{};
  GetClientRect(target, &client);
  if (m_fullScreen) {
    control()->setBounds(0, 0, client.right - client.left, client.bottom - client.top);
    control()->invalidate(nullptr);
  } else {
    Layout(client.right - client.left, client.bottom - client.top);
  }
  // The pane and the dialog are made again for the window the image now
  // lives in. Their own visibility counts, not their parent's: the
  // full-screen window may already be hidden. The pane goes into the
  // drawing window, not into the target: a child of the control window
  // would sit at its top-left, over the toolbar's mode buttons, and the
  // pane command never hides it again.
  if (m_feedbackPane) {
    const bool visible =
        m_feedbackPane->hwnd() && (GetWindowLongA(m_feedbackPane->hwnd(), GWL_STYLE) & WS_VISIBLE) != 0;
    m_feedbackPane.reset();
    if (visible) note(MakeFeedbackPane());
  }
  if (m_imagePropDialog) {
    const bool visible = m_imagePropDialog->isVisible();
    m_imagePropDialog.reset();
    if (visible) {
      m_imagePropDialog.reset(new (std::nothrow) CImagePropDialog(this, m_bandMap, &m_colourDisplay));
      if (!m_imagePropDialog) {
        note(VX_ERR_NO_MEMORY);
      } else if (VXStatus s = m_imagePropDialog->create(pluginInstance(), target); s != VX_OK) {
        m_imagePropDialog.reset();
        note(s);
      } else {
        m_imagePropDialog->show();
      }
    }
  }
  Refresh();
}

namespace {

// The image shown, as a person named it: a local file's path, else its
// address without a user name or password; and why it could not be read
// with status: a local file that is no longer there is told as gone.
std::string shownSource(const VXParsedUrl& url, VXStatus status, std::string& why) {
  why = httpStatusOf(status) != 0 ? std::string() : std::string(Vantrel::statusText(status));
  VXFilePath path;
  if (url.scheme() == "file" && url.toFilePath(path, VX_TEXT_UTF8) == VX_OK && path.systemPath() != nullptr) {
    struct stat st {};
    if (::stat(path.systemPath(), &st) != 0 && errno == ENOENT)
      why = "its file is gone, deleted or moved since it was opened";
    return path.systemPath();
  }
  VXParsedUrl plain = url;
  plain.setUser(std::string());
  plain.setPassword(std::string());
  const std::string shown = plain.composePlain();
  if (why.empty()) why = httpReplyText(status, shown);
  return shown;
}

}  // namespace

void WinController::TellCommandFailure(unsigned message, unsigned fileMessage, const char* caption,
                                       VXStatus status) {
  const VXWriteFailure& failed = exportFailure();
  const std::string code = AboutDlg::statusText(status);
  // A Save As that could not read the image names the image, not the file
  // it was to write.
  std::string why;
  const bool sourceFailed = fileMessage == res::kSaveAsFileFailedMessage && exportReadFailed();
  const std::string source = sourceFailed ? shownSource(imageUrl(), status, why) : std::string();
  // A network source that did not send the data says what did not come
  // (a Print names the source with it).
  const std::string& missing = exportSourceWords();
  std::string unsent;
  if (!missing.empty()) {
    std::string ignored;
    if (sourceFailed) why = missing;
    unsent = shownSource(imageUrl(), status, ignored) + ": " + missing;
  }
  std::vector<char> text(256);
  for (int pass = 0; pass < 2; ++pass) {
    // The file and why it could not be written, when a file was concerned;
    // otherwise what the status means.
    const int n =
        sourceFailed
            ? std::snprintf(text.data(), text.size(), pluginString(res::kSaveAsSourceFailedMessage).c_str(),
                            failed.path.c_str(), source.c_str(), why.c_str(), code.c_str())
        : failed.path.empty()
            ? std::snprintf(text.data(), text.size(), pluginString(message).c_str(),
                            unsent.empty() ? Vantrel::statusText(status) : unsent.c_str(), code.c_str())
            : std::snprintf(text.data(), text.size(), pluginString(fileMessage).c_str(), failed.path.c_str(),
                            writeFailureText(failed.error, status).c_str(), code.c_str());
    if (n < 0 || size_t(n) < text.size()) break;
    text.resize(size_t(n) + 1);  // a long path: once more with room for all of it
  }
  HWND owner = m_drawingWindow ? GetParent(m_drawingWindow->getWindow()) : m_parentWindow;
  (void)MessageBoxA(owner, text.data(), caption, MB_OK | MB_ICONWARNING);  // OK is the only answer
}

VXStatus WinController::AskSaveAsFile(std::string& typed, int32_t& writerIndex, std::string& path) {
  std::string filter;
  try {
    for (const auto& w : kExportWriters) {
      filter += std::string(w.description) + " (*." + w.extension + ")";
      filter += '\0';
      filter += std::string("*.") + w.extension;
      filter += '\0';
    }
    filter += '\0';
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  char name[kSaveAsNameCapacity] = {};
  // A name typed before opens the dialog with its type; none, the first.
  const bool again =
      !typed.empty() && typed.size() < sizeof name && writerIndex >= 0 && writerIndex < kExportWriterCount;
  if (again) std::memcpy(name, typed.c_str(), typed.size() + 1);
  OPENFILENAMEA ofn;
  ofn.hwndOwner = m_drawingWindow ? GetParent(m_drawingWindow->getWindow()) : m_parentWindow;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = again ? static_cast<DWORD>(writerIndex + 1) : 1;
  ofn.lpstrFile = name;
  ofn.nMaxFile = sizeof name;
  if (!GetSaveFileNameA(&ofn)) return VX_ERR_FAILURE;
  const DWORD n = ofn.nFilterIndex;
  if (n < 1 || n > static_cast<DWORD>(kExportWriterCount)) return VX_ERR_FAILURE;
  typed = name;
  std::string chosen = name;
  const std::string ext = std::string(".") + kExportWriters[n - 1].extension;
  if (chosen.size() < ext.size() || strcasecmp(chosen.c_str() + chosen.size() - ext.size(), ext.c_str()) != 0)
    chosen += ext;
  path = chosen;
  writerIndex = static_cast<int32_t>(n - 1);
  return VX_OK;
}

VXStatus WinController::PrintImage(VXIImageStage* stage, const VXIScene& scene, bool fitToPage) {
  std::unique_ptr<PrinterImageWriter> writer(new (std::nothrow) PrinterImageWriter());
  if (!writer) return VX_ERR_NO_MEMORY;
  // The writer takes any user name and password out of the name.
  const std::string name = imageUrl().composePlain();
  if (VXStatus s = writer->initialize(stage, name.c_str(), true); s != VX_OK) {
    // The Print dialog ended without a printer and without an error of its
    // own: the person cancelled it. A document that could not start looks
    // the same from here.
    m_printCancelled = s == VX_ERR_SYSTEM && CommDlgExtendedError() == 0;
    return s;
  }
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(kWaitCursor)));
  VXStatus s = writer->setStripHeight(kPrintStripHeight);
  if (s == VX_OK) {
    VXIScene printed = writer->sceneAtPrinterResolution(scene);
    if (fitToPage) printed = writer->fitSceneToPage(printed);
    // The decode jobs read the same source stage: they wait while the page
    // is written (the dialog above ran without the lock).
    if (m_context) {
      std::lock_guard<std::mutex> reading(m_context->readLock());
      s = writer->write(printed);
    } else {
      s = writer->write(printed);
    }
  }
  // A document whose pages were all written can still fail as a whole
  // (a PDF that cannot be written where the printer was told).
  if (s == VX_OK) s = writer->endDocument();
  if (s != VX_OK) {
    m_exportFailure = writer->writeFailure();
    // A print that failed leaves no document: the pages already ended go
    // with it, and a file the printer writes is not replaced by them.
    (void)writer->abort();  // the failure above is the one to report
  }
  SetCursor(previous);
  return s;
}

}  // namespace Vantrel
