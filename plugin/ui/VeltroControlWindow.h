#pragma once

#include "platform/ui/VXWinTypes.h"
#include "plugin/ui/WinController.h"

namespace Vantrel {

// The control window both faces make: a child window of an automatically
// named class that redraws on size changes, takes double clicks and has the
// arrow cursor. Its own paint runs the face's draw callback; then
// WM_SIZE, WM_CONTEXTMENU and WM_KEYDOWN go to the controller.
class VeltroControlWindow {
 public:
  class Owner {
   public:
    virtual void OnDraw(const win::RECT& bounds) = 0;
    virtual WinController& Controller() = 0;

   protected:
    // Virtual: owners (a face's control, a test's site) are deleted
    // through their own types, which a class may derive from.
    virtual ~Owner() = default;
  };

  explicit VeltroControlWindow(Owner* owner) : m_owner(owner) {}
  ~VeltroControlWindow();
  VeltroControlWindow(const VeltroControlWindow&) = delete;
  VeltroControlWindow& operator=(const VeltroControlWindow&) = delete;

  // Creates the window, then the controller's child windows in it. Null
  // (the window made is left as it is) when the controller cannot set up.
  win::HWND CreateControlWindow(win::HWND parent, const win::RECT& rect);
  win::HWND hwnd() const { return m_hwnd; }
  // Copies the drawing window's picture into dc at (x, y), at its own size.
  void DrawViewObject(win::HDC dc, int x, int y);
  // Stops forwarding messages and destroys the window (children first).
  void Release();

  static constexpr const char* kClassName = "VeltroControlWindow";

 private:
  static win::LRESULT windowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);

  Owner* m_owner;
  win::HWND m_hwnd = nullptr;
};

}  // namespace Vantrel
