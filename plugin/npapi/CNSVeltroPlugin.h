#pragma once

#include "plugin/ui/VeltroControlWindow.h"
#include "plugin/ui/WinController.h"

namespace Vantrel {

// The NPAPI face's control: a window-only control embedding the
// controller. Its first draw sizes the controller and fits the image.
class CNSVeltroPlugin : private VeltroControlWindow::Owner {
 public:
  CNSVeltroPlugin() : m_window(this) {}
  ~CNSVeltroPlugin();
  CNSVeltroPlugin(const CNSVeltroPlugin&) = delete;
  CNSVeltroPlugin& operator=(const CNSVeltroPlugin&) = delete;

  win::HWND CreateControlWindow(win::HWND parent, const win::RECT& rect) {
    return m_window.CreateControlWindow(parent, rect);
  }
  win::HWND hwnd() const { return m_window.hwnd(); }
  WinController& Controller() override { return m_controller; }
  void DrawViewObject(win::HDC dc, int x, int y) { m_window.DrawViewObject(dc, x, y); }

  // The scripting methods (no NPAPI page reaches them).
  void SetMode(int32_t nMode);
  void ShowFullImage() { m_controller.FitImage(); }
  void NavigateTo(double x, double y, double scale) { m_controller.NavigateTo(x, y, scale); }
  void ShowPartialImage(double l, double t, double r, double b) { m_controller.ShowPartialImage(l, t, r, b); }

 private:
  void OnDraw(const win::RECT& bounds) override;

  // The window outlives the controller, whose child windows live in it.
  VeltroControlWindow m_window;
  WinController m_controller;
  bool m_drawn = false;
};

}  // namespace Vantrel
