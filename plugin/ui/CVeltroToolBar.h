#pragma once

// The band of tools along one edge of the plug-in's area: four mode
// buttons, a magnification slider, three command buttons. It observes the
// viewer so the checked mode and the slider follow whatever changed them.
#include <cstdint>

#include "platform/ui/VXWinTypes.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

class BaseController;

// A button of class "VeltroBitmapButton" (a superclass of "BUTTON") that
// draws one 13 x 13 cell of bitmap 205 in a raised or sunk frame.
class CToolButton {
 public:
  static constexpr const char* kClassName = "VeltroBitmapButton";
  static constexpr int kCellSize = 13;
  static constexpr win::DWORD kStyle = 0x5600000B;  // child, visible, clip siblings and children, owner-drawn

  CToolButton(int imageIndex) : m_imageIndex(imageIndex) {}
  // Makes the window with the command id as control id; null on failure.
  win::HWND create(win::HWND parent, int commandId);
  win::HWND hwnd() const { return m_hwnd; }
  bool checked() const { return m_checked; }
  bool pressed() const { return m_pressed; }

 private:
  static win::LRESULT windowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
  void paint();
  void redrawNow();

  int m_cellSize = kCellSize;
  int m_imageIndex;
  bool m_sticky = true;
  bool m_pressed = false;
  bool m_checked = false;
  win::HBITMAP m_bitmap = nullptr;
  win::HWND m_hwnd = nullptr;
};

class CVeltroToolBar : public VXIViewer::Observer {
 public:
  enum Tool { kZoomIn, kZoomOut, kPan, kMeasure, kSlider, kFitFrame, kImageProperties, kHelp, kToolCount };
  static constexpr const char* kClassName = "VeltroPanel";  // a superclass of "STATIC"
  // Slider levels above full resolution stop at magnification 32.
  static constexpr int kLowestLevel = -5;

  CVeltroToolBar(BaseController* controller, bool horizontal);
  ~CVeltroToolBar() override;
  CVeltroToolBar(const CVeltroToolBar&) = delete;
  CVeltroToolBar& operator=(const CVeltroToolBar&) = delete;

  // Makes the toolbar window (and its tools) as a child of parent.
  bool create(win::HWND parent, int x, int y, int width, int height);
  win::HWND hwnd() const { return m_hwnd; }
  win::HWND tool(Tool t) const { return m_tools[t]; }
  win::HWND tooltipWindow() const { return m_tooltip; }
  bool horizontal() const { return m_horizontal; }

  void setToolsEnabled(bool enabled);
  void setMagnificationRange(double minMagnification, double maxMagnification);
  void layout(int width, int height);

  void onModeChanged(int32_t mode) override;
  void onViewChanged(const double* centre, double magnification) override;

 private:
  static win::LRESULT windowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
  bool onCreate();
  void onCommand(unsigned id);
  void onSlider();
  void uncheck(Tool t);

  BaseController* m_controller;
  bool m_horizontal;
  win::HWND m_tools[kToolCount] = {};
  win::HWND m_tooltip = nullptr;
  CToolButton m_buttons[kToolCount - 1] = {0, 1, 3, 9, 4, 5, 6};
  win::HWND m_hwnd = nullptr;
};

}  // namespace Vantrel
