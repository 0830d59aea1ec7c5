#pragma once

#include <memory>
#include <string>

#include "platform/ui/VXWinTypes.h"
#include "plugin/ui/BaseController.h"

namespace Vantrel {

class VXIHWNDControl;
class VXIImageStage;
class VXIScene;
class CVeltroToolBar;
class CFeedbackPane;
class CFullScreenWindow;
class CImagePropDialog;

// The controller with its windows: logo, drawing window and status bar
// inside the control window that a face gives it.
class WinController : public BaseController {
 public:
  // Layout bands, in pixels.
  static constexpr int kToolbarBand = 24;
  static constexpr int kStatusPanes = 5;
  // Machine-wide key of the install folder and the control's class key.
  static constexpr const char* kInstallKey = "Software\\Vantrel\\Vantrel Pellora View Browser Plug-in";
  static constexpr const char* kControlClassKey = "CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}";

  WinController();
  ~WinController() override;

  // The folder `name` below the install folder: 0, or 5 when neither the
  // machine-wide key nor the control's registration leads to one.
  static VXStatus FindInstallFolder(const char* name, std::string& path);

  // Builds the child windows inside parent; 7 when the drawing window or
  // the viewer cannot be made.
  VXStatus Create(win::HWND parent);
  void Layout(int width, int height);
  void OnSize(int width, int height) { Layout(width, height); }
  void OnKeyDown(win::WPARAM key);
  void ShowContextMenu(win::HWND window, win::LPARAM position);
  void Repaint();
  // Forwards WM_SIZE, WM_CONTEXTMENU and WM_KEYDOWN; true when handled.
  bool HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

  VXStatus OpenImage() override;

  VXStatus ReadServerPrefs(float* breakpoint, uint32_t* targetSize, char* transportFormat) override;
  VXStatus ReadMeasurePrefs(int32_t* displayUnits, int32_t* geoUnits, bool* latLon, bool* mgrs, bool* native,
                            bool* pixel) override;
  void UpdateCoordinateReadout(const int32_t* pixel, const double* native, const char* latLonText,
                               const char* mgrsText, double length, int32_t unitKind) override;
  VXStatus DrawMeasurement(const std::vector<VXIGeoPoint>& points) override;

  // ---- Commands (window thread) ----
  // Opens the installed doc/index.html, else helpUrl when it is http(s).
  VXStatus ShowHelp();
  void ShowAbout();
  VXStatus ToggleCoordinatePane();
  VXStatus ShowImageProperties();
  VXStatus ShowCoordinateOptions();
  VXStatus ShowServerOptions();
  void ToggleFullScreen();
  VXStatus WriteMeasurePrefs(const int32_t* displayUnits, const int32_t* geoUnits, const bool* latLon,
                             const bool* mgrs, const bool* native, const bool* pixel);
  VXStatus WriteServerPrefs(const float* breakpoint, const uint32_t* targetSize, const char* transportFormat);
  // Runs a context-menu command.
  void RunCommand(unsigned id);

  // Save As dialog (BaseController::AskSaveAsFile): 0 chosen, 1 cancelled
  // or failed, 8 out of memory.
  VXStatus AskSaveAsFile(std::string& typed, int32_t& writerIndex, std::string& path) override;
  // The printer writer over stage: 5 for a cancelled Print dialog.
  VXStatus PrintImage(VXIImageStage* stage, const VXIScene& scene, bool fitToPage) override;

  bool fullScreen() const { return m_fullScreen; }
  CVeltroToolBar* toolbar() const { return m_toolbar.get(); }
  CFeedbackPane* feedbackPane() const { return m_feedbackPane.get(); }
  CFullScreenWindow* fullScreenWindow() const { return m_fullScreenWindow.get(); }
  CImagePropDialog* imagePropDialog() const { return m_imagePropDialog.get(); }

  // The last read-out as the coordinate pane would show it (five lines).
  const std::string& readoutText() const { return m_readoutText; }
  win::HWND logoWindow() const { return m_logoWindow; }
  win::HWND statusBar() const { return m_statusBar; }
  win::HWND parentWindow() const { return m_parentWindow; }
  VXIHWNDControl* drawingWindow() const { return m_drawingWindow; }

 private:
  VXIHWNDControl* m_drawingWindow = nullptr;  // the same object as control()
  win::HWND m_logoWindow = nullptr;
  win::HWND m_statusBar = nullptr;
  win::HWND m_parentWindow = nullptr;
  bool m_fullScreen = false;
  std::string m_readoutText;
  std::unique_ptr<CVeltroToolBar> m_toolbar;
  std::unique_ptr<CFeedbackPane> m_feedbackPane;
  std::unique_ptr<CImagePropDialog> m_imagePropDialog;
  std::unique_ptr<CFullScreenWindow> m_fullScreenWindow;
  // Made by Create: the toolbar in its band.
  VXStatus CreateToolbar(win::HWND parent);
  // Each pane as wide as the longest text it can show for the image open.
  void SizeStatusPanes();
  // A message box about a failed Save As or Print: the resource text
  // `fileMessage` with the file it failed on (exportFailure), why, and the
  // status's code as the About box shows it; `message`, with what the
  // status means and its code, when no file was concerned.
  void TellCommandFailure(unsigned message, unsigned fileMessage, const char* caption, VXStatus status);
  // Set by PrintImage when the person cancelled the Print dialog.
  bool m_printCancelled = false;
  // A new coordinate pane in the drawing window, shown with the last text.
  VXStatus MakeFeedbackPane();
  void DestroyCommandWindows();
};

}  // namespace Vantrel
