#pragma once

// The small dialogs the controller opens on request. They only show and
// return values; the controller reads and writes the settings.
#include <cstdint>
#include <string>

#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel {

class WinController;

// Version and the status of the last failure.
class AboutDlg : public win::VXDialog {
 public:
  explicit AboutDlg(win::HWND parent);
  int32_t lastStatus = 0;
  const std::string& versionText() const { return m_versionText; }
  // "" for 0, else "0x" and the status in lower-case hexadecimal.
  static std::string statusText(int32_t status);

 protected:
  void doDataExchange(win::VXDataExchange& dx) override;

 private:
  std::string m_versionText;
};

// The coordinate-information pane: a modeless child made at construction.
class CFeedbackPane {
 public:
  explicit CFeedbackPane(win::HWND parent);
  ~CFeedbackPane();
  CFeedbackPane(const CFeedbackPane&) = delete;
  CFeedbackPane& operator=(const CFeedbackPane&) = delete;
  win::HWND hwnd() const { return m_hwnd; }
  void setText(const char* text);

 private:
  win::HWND m_hwnd = nullptr;
};

// "Coordinate Options": the measuring overlay's six preferences. The unit
// combos are sorted, so an item's index is its unit code.
class CMeasurementPrefs : public win::VXDialog {
 public:
  explicit CMeasurementPrefs(win::HWND parent);
  int displayUnits = -1;
  int geoUnits = -1;
  int showNative = -1;
  int showLatLong = -1;
  int showMgrs = -1;
  int showPixel = -1;
  bool hasSpatialReference = false;
  std::string spatialReferenceName;
  std::string unitName = "(Default metres)";

 protected:
  void doDataExchange(win::VXDataExchange& dx) override;
  bool onInitDialog() override;
};

// "Pellora Server Options": transport format, target size (kilobytes) and
// the speed/quality slider (percent).
class RZ3OptionsDlg : public win::VXDialog {
 public:
  // Kilobytes whose byte count still fits 32 bits: 4 GiB / 1024.
  static constexpr float kMaxTargetKilobytes = 4194304.0f;

  explicit RZ3OptionsDlg(win::HWND parent);
  int speedQuality = 0;
  float targetDownloadSize = 0.0f;
  std::string transportFormat;

 protected:
  void doDataExchange(win::VXDataExchange& dx) override;
  bool onInitDialog() override;
  void onOK() override;
};

// The top-level window that holds the drawing window in full-screen mode.
class CFullScreenWindow {
 public:
  explicit CFullScreenWindow(WinController* controller);
  ~CFullScreenWindow();
  CFullScreenWindow(const CFullScreenWindow&) = delete;
  CFullScreenWindow& operator=(const CFullScreenWindow&) = delete;
  // Makes the (hidden) window; false when it cannot be made.
  bool create();
  // Sizes the window so its client area covers the desktop; stays hidden.
  void fillDesktop();
  win::HWND hwnd() const { return m_hwnd; }

  static constexpr const char* kClassName = "VeltroFullScreenWindow";

 private:
  static win::LRESULT windowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
  WinController* m_controller;
  win::HWND m_hwnd = nullptr;
  win::RECT m_rect{};
};

// Percent of the slider from a breakpoint fraction and back, both rounded
// to nearest so every percentage 1..100 survives a round trip.
int32_t breakpointToPercent(float breakpoint);
float percentToBreakpoint(int32_t percent);

}  // namespace Vantrel
