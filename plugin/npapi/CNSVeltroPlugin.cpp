#include "plugin/npapi/CNSVeltroPlugin.h"

#include "platform/ui/VXWinUser.h"

namespace Vantrel {

CNSVeltroPlugin::~CNSVeltroPlugin() {
  // The controller's windows live inside the control window: stop the
  // messages first, then the controller goes with its children, then the
  // window.
  win::HWND h = m_window.hwnd();
  if (h) win::SetWindowLongPtrA(h, win::GWLP_USERDATA, 0);
}

void CNSVeltroPlugin::SetMode(int32_t nMode) { m_controller.SetMode(ViewerModeOfScriptMode(nMode)); }

void CNSVeltroPlugin::OnDraw(const win::RECT& bounds) {
  if (!m_drawn) {
    m_drawn = true;
    m_controller.OnSize(bounds.right - bounds.left, bounds.bottom - bounds.top);
    ShowFullImage();
  }
  m_controller.Repaint();
}

}  // namespace Vantrel
