/*
 * Builds a toolbar window from a panel class copied from STATIC, holding seven bitmap buttons of a
 * class copied from BUTTON and a trackbar. Each class is registered once per plug-in instance, and
 * registration saves the system procedure that its own procedure forwards to. create passes the
 * toolbar object through CreateWindowExA. The panel's WM_CREATE stores that object in the window,
 * then builds the tools and tooltips. WM_SIZE lays the tools out, WM_COMMAND from the buttons and
 * scroll messages from the slider become viewer calls, and the observer callbacks set the checks
 * and the slider to match the viewer.
 */
#include "plugin/ui/CVeltroToolBar.h"

#include <algorithm>

#include "foundation/model/VXIImageUtils.h"
#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/WinController.h"
#include "viewer/VXISingleImageStageViewer.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

using namespace win;

namespace {

// Length of a button along the toolbar after the first; across the toolbar, buttons reach from
// kMargin to this coordinate.
constexpr int kButtonExtent = 22;
constexpr int kGap = 3;
constexpr int kMargin = 2;
constexpr int kSliderThickness = 20;
constexpr int kSliderSpare = 10;
// Upper bound on slider levels, and so on the tick loop in setMagnificationRange.
constexpr int kHighestLevel = 64;

// The command id becomes the button's control id, and the tooltip is a plug-in string id; the
// slider has command 0 because it is not a button.
struct ToolSpec {
  unsigned command;
  unsigned tooltip;
};
// In the order of CVeltroToolBar::Tool.
constexpr ToolSpec kTools[CVeltroToolBar::kToolCount] = {{res::kCmdZoomIn, res::kTipZoomIn},
                                                         {res::kCmdZoomOut, res::kTipZoomOut},
                                                         {res::kCmdPan, res::kTipPan},
                                                         {res::kCmdMeasure, res::kTipMeasure},
                                                         {0, res::kTipMagnification},
                                                         {res::kCmdFitImage, res::kTipFitFrame},
                                                         {res::kCmdImageProperties, res::kTipImageProperties},
                                                         {res::kCmdHelp, res::kTipHelp}};

// Procedure of the system BUTTON class, saved at registration; CToolButton::windowProc forwards
// every message to it except WM_CREATE and WM_PAINT.
WNDPROC g_systemButtonProc = nullptr;

// Procedure of the system STATIC class, saved at registration; the panel forwards every message it
// doesn't handle itself to it.
WNDPROC g_staticProc = nullptr;

// Returns true at once if the class already exists, and false if STATIC can't be read or
// registration fails.
bool registerPanelClass(WNDPROC proc) {
  const HINSTANCE self = pluginInstance();
  WNDCLASSA existing;
  if (GetClassInfoA(self, CVeltroToolBar::kClassName, &existing)) return true;
  WNDCLASSA system;
  if (!GetClassInfoA(nullptr, WC_STATIC, &system)) return false;
  g_staticProc = system.lpfnWndProc;
  system.lpfnWndProc = proc;
  system.hInstance = self;
  // A class brush may be given as a system colour index plus one, which here gives the button-face
  // colour.
  system.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
  system.lpszClassName = CVeltroToolBar::kClassName;
  return RegisterClassA(&system) != 0;
}

}  // namespace

// ---- Button ----

HWND CToolButton::create(HWND parent, int commandId) {
  ensurePluginResources();
  const HINSTANCE self = pluginInstance();
  WNDCLASSA existing;
  // The class is registered on first use; later buttons reuse it, and g_systemButtonProc keeps the
  // value from that first registration.
  if (!GetClassInfoA(self, kClassName, &existing)) {
    WNDCLASSA system;
    if (!GetClassInfoA(nullptr, WC_BUTTON, &system)) return nullptr;
    g_systemButtonProc = system.lpfnWndProc;
    system.lpfnWndProc = windowProc;
    system.hInstance = self;
    system.lpszClassName = kClassName;
    if (!RegisterClassA(&system)) return nullptr;
  }
  // Each button loads its own copy of the toolbar bitmap, and paint picks this button's cell from
  // it.
  m_bitmap = LoadBitmapA(self, MAKEINTRESOURCEA(res::kToolbarBitmap));
  // The window is 10 by 10 until the toolbar's layout moves it; the command id passed as HMENU
  // becomes the control id carried in WM_COMMAND.
  m_hwnd = CreateWindowExA(0, kClassName, "", kStyle, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(commandId)), self, nullptr);
  // GWLP_USERDATA is set only after creation returns, so the messages sent during creation reach
  // windowProc with no object attached.
  if (m_hwnd) SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return m_hwnd;
}

// Paints at once instead of waiting for a later WM_PAINT, so a change of check or press shows
// before the system procedure goes on.
void CToolButton::redrawNow() {
  InvalidateRect(m_hwnd, nullptr, FALSE);
  UpdateWindow(m_hwnd);
}

// The bitmap is read as a row of square cells, cell i starting at x = 13 * i. A raised button
// draws its top and left edges in highlight and its bottom and right edges in shadow; a sunk one
// (pressed or checked) swaps them.
void CToolButton::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hwnd, &ps);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = memory ? SelectObject(memory, m_bitmap) : nullptr;
  RECT c{};
  GetClientRect(m_hwnd, &c);
  const bool sunk = m_pressed || m_checked;
  HBRUSH a = GetSysColorBrush(sunk ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  HBRUSH b = GetSysColorBrush(sunk ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  const RECT top{c.left, c.top, c.right - 1, c.top + 1}, left{c.left, c.top, c.left + 1, c.bottom};
  const RECT right{c.right - 1, c.top, c.right, c.bottom}, bottom{c.left, c.bottom - 1, c.right, c.bottom};
  FillRect(dc, &top, a);
  FillRect(dc, &left, a);
  FillRect(dc, &right, b);
  FillRect(dc, &bottom, b);
  RECT inner{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
  // The face first: a picture moved by a check, or ORed onto the face when
  // disabled, must not meet what an earlier paint left.
  FillRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
  // With a 22 by 22 client the inner area is 20 wide, so x = 1 + (20 - 13) / 2 = 4 when raised and
  // 5 when sunk.
  if (sunk) inner = RECT{inner.left + 1, inner.top + 1, inner.right + 1, inner.bottom + 1};
  const int x = inner.left + (inner.right - inner.left - m_cellSize) / 2;
  const int y = inner.top + (inner.bottom - inner.top - m_cellSize) / 2;
  if (memory) {
    BitBlt(dc, x, y, m_cellSize, m_cellSize, memory, m_cellSize * m_imageIndex, 0,
           IsWindowEnabled(m_hwnd) ? SRCCOPY : SRCPAINT);
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  EndPaint(m_hwnd, &ps);
}

LRESULT CToolButton::windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<CToolButton*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  // Before an object is attached, WM_CREATE is answered with 0 without reaching the system
  // procedure; every other message goes on to it.
  if (!self) return m == WM_CREATE ? 0 : CallWindowProcA(g_systemButtonProc, h, m, w, l);
  switch (m) {
    case WM_CREATE:
      return 0;
    case WM_PAINT:
      self->paint();
      return 0;
    case BM_SETCHECK:
      // A change of check clears the press and redraws; the message still reaches the system
      // procedure afterwards.
      if (self->m_checked != (w != 0)) {
        self->m_checked = w != 0;
        self->m_pressed = false;
        self->redrawNow();
      }
      break;
    case BM_SETSTATE:
      if (self->m_pressed != (w != 0)) {
        self->m_pressed = w != 0;
        self->redrawNow();
      }
      break;
    // A sticky button latches checked when released while pressed, before the system procedure
    // turns the release into a click; onCommand undoes this for the command tools.
    case WM_LBUTTONUP:
      if (self->m_pressed && self->m_sticky) {
        self->m_checked = true;
        self->m_pressed = false;
        self->redrawNow();
      }
      break;
    default:
      break;
  }
  return CallWindowProcA(g_systemButtonProc, h, m, w, l);
}

// ---- Toolbar ----

CVeltroToolBar::CVeltroToolBar(BaseController* controller, bool horizontal)
    : Observer(kModeChanged | kViewChanged, kModeChanged | kViewChanged),
      m_controller(controller),
      m_horizontal(horizontal) {}

// The object pointer is cleared before DestroyWindow, so the messages sent during destruction go
// to the STATIC procedure rather than to this toolbar as it is torn down.
CVeltroToolBar::~CVeltroToolBar() {
  if (m_hwnd && IsWindow(m_hwnd)) {
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
  if (m_tooltip && IsWindow(m_tooltip)) DestroyWindow(m_tooltip);
}

// Returns false if the class can't be registered or the window can't be made; a failed onCreate
// makes WM_CREATE return -1, which also ends here as false.
bool CVeltroToolBar::create(HWND parent, int x, int y, int width, int height) {
  ensurePluginResources();
  if (!registerPanelClass(windowProc)) return false;
  // this goes in as the creation parameter, which windowProc's WM_CREATE reads back.
  m_hwnd = CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, x, y,
                           width, height, parent, nullptr, pluginInstance(), this);
  return m_hwnd != nullptr;
}

// Runs inside WM_CREATE with m_hwnd already set, so the tools can use it as their parent.
bool CVeltroToolBar::onCreate() {
  const HINSTANCE self = pluginInstance();
  m_tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASS, "", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr,
                              self, nullptr);
  if (!m_tooltip) return false;
  const Tool order[] = {kZoomIn, kZoomOut, kPan, kMeasure, kFitFrame, kImageProperties, kHelp};
  for (Tool t : order) {
    // m_buttons has no entry for the slider, so each tool after kSlider uses an index one lower:
    // kFitFrame (5) takes m_buttons[4], which draws image cell 4.
    CToolButton& b = m_buttons[t < kSlider ? t : t - 1];
    m_tools[t] = b.create(m_hwnd, static_cast<int>(kTools[t].command));
    if (!m_tools[t]) return false;
  }
  // The slider has no control id, so it reports through WM_HSCROLL or WM_VSCROLL rather than
  // WM_COMMAND.
  m_tools[kSlider] = CreateWindowExA(0, TRACKBAR_CLASS, "Slider",
                                     WS_CHILD | WS_VISIBLE | (m_horizontal ? TBS_HORZ : TBS_VERT), 0, 0, 10,
                                     10, m_hwnd, nullptr, self, nullptr);
  if (!m_tools[kSlider]) return false;
  // There is one tooltip per tool, the slider included; TTF_IDISHWND makes the tool's window its
  // id, and TTF_SUBCLASS lets the tooltip watch that window's mouse messages.
  for (int t = 0; t < kToolCount; ++t) {
    std::string text = pluginString(kTools[t].tooltip);
    TOOLINFOA info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = m_tools[t];
    info.uId = reinterpret_cast<UINT_PTR>(m_tools[t]);
    GetClientRect(m_tools[t], &info.rect);
    info.lpszText = text.data();
    SendMessageA(m_tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
  }
  // Lays the tools out from the window's current size before creation returns.
  RECT r{};
  GetWindowRect(m_hwnd, &r);
  SendMessageA(m_hwnd, WM_SIZE, 0, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  return true;
}

// For a horizontal toolbar 400 wide, the mode buttons sit at x 2..22, 25..47, 50..72 and 75..97,
// leaving r.left at 100. Help takes 378..398, Image Properties 353..375 and Fit Frame 328..350.
// The slider then runs from 100 to 300, 20 high, along the top edge.
void CVeltroToolBar::layout(int width, int height) {
  // The mode buttons from the near end; r's width stays that of the first
  // button, so each later button is 22 along the toolbar.
  RECT r{kMargin, kMargin, kMargin + kButtonExtent - 2, kMargin + kButtonExtent - 2};
  for (Tool t : {kZoomIn, kZoomOut, kPan, kMeasure}) {
    InvalidateRect(m_tools[t], nullptr, TRUE);
    MoveWindow(m_tools[t], r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    const int step = (r.right - r.left) + kGap;
    if (m_horizontal) {
      r.left += step;
      r.right = r.left + kButtonExtent;
    } else {
      r.top += step;
      r.bottom = r.top + kButtonExtent;
    }
  }
  // The command buttons from the far end, backwards.
  RECT s = m_horizontal ? RECT{width - kButtonExtent, kMargin, width - kMargin, kButtonExtent}
                        : RECT{kMargin, height - kButtonExtent, kButtonExtent, height - kMargin};
  auto stepBack = [&] {
    // Shifted back by its extent and the gap, then 22 long ending where
    // the shift put its far edge.
    if (m_horizontal) {
      const int step = (s.right - s.left) + kGap;
      s.right -= step;
      s.left = s.right - kButtonExtent;
    } else {
      const int step = (s.bottom - s.top) + kGap;
      s.bottom -= step;
      s.top = s.bottom - kButtonExtent;
    }
  };
  for (Tool t : {kHelp, kImageProperties, kFitFrame}) {
    InvalidateRect(m_tools[t], nullptr, TRUE);
    MoveWindow(m_tools[t], s.left, s.top, s.right - s.left, s.bottom - s.top, TRUE);
    stepBack();
  }
  if (m_horizontal)
    s.right += kSliderSpare;
  else
    s.bottom += kSliderSpare;
  // In the example above this leaves s.right at 300, which is where the slider ends.
  stepBack();
  InvalidateRect(m_tools[kSlider], nullptr, TRUE);
  // The slider spans from the end of the mode buttons (r.left or r.top) to the far edge of s, 20
  // thick, against the panel's edge.
  if (m_horizontal)
    MoveWindow(m_tools[kSlider], r.left, 0, s.right - r.left, kSliderThickness, TRUE);
  else
    MoveWindow(m_tools[kSlider], 0, r.top, kSliderThickness, s.bottom - r.top, TRUE);
}

// The slider is included. Help is enabled again afterwards, so it stays usable when every other
// tool is disabled.
void CVeltroToolBar::setToolsEnabled(bool enabled) {
  for (HWND t : m_tools)
    if (t) EnableWindow(t, enabled ? TRUE : FALSE);
  if (m_tools[kHelp]) EnableWindow(m_tools[kHelp], TRUE);
}

// The largest magnification gives the low level, clamped to -5..64. The smallest gives the high
// level, clamped so it is never below the low one, so the range is never inverted.
void CVeltroToolBar::setMagnificationRange(double minMagnification, double maxMagnification) {
  HWND slider = m_tools[kSlider];
  if (!slider) return;
  const int low = std::clamp(VXIImageUtils::magToLevel(maxMagnification), kLowestLevel, kHighestLevel);
  // One tick per level is sent below, so the range is bounded whatever the
  // image claims: no image has more levels than a 64-bit pixel count allows.
  const int high = std::clamp(VXIImageUtils::magToLevel(minMagnification), low, kHighestLevel);
  SendMessageA(slider, TBM_SETRANGEMIN, TRUE, low);
  SendMessageA(slider, TBM_SETRANGEMAX, TRUE, high);
  SendMessageA(slider, TBM_SETPAGESIZE, 0, 1);
  // Old ticks are cleared, then one tick is set for each level from 0 to high - 1; levels below 0
  // get no tick, and a high of 0 or less sets none.
  SendMessageA(slider, TBM_CLEARTICS, FALSE, 0);
  for (int level = 0; level < high; ++level) SendMessageA(slider, TBM_SETTIC, 0, level);
}

// Checks the button of the new mode and unchecks the other three; a mode that is not in the table
// leaves all four unchecked. The button's procedure ignores a check that does not change anything.
void CVeltroToolBar::onModeChanged(int32_t mode) {
  const struct {
    Tool tool;
    int32_t mode;
  } modes[] = {{kPan, VXIViewer::kModePan},
               {kZoomIn, VXIViewer::kModeZoomIn},
               {kZoomOut, VXIViewer::kModeZoomOut},
               {kMeasure, VXIViewer::kModeMeasure}};
  for (const auto& m : modes)
    if (m_tools[m.tool])
      SendMessageA(m_tools[m.tool], BM_SETCHECK, m.mode == mode ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Moves the thumb to the level of the new magnification; the centre is ignored.
void CVeltroToolBar::onViewChanged(const double*, double magnification) {
  if (m_tools[kSlider])
    SendMessageA(m_tools[kSlider], TBM_SETPOS, TRUE, VXIImageUtils::magToLevel(magnification));
}

void CVeltroToolBar::uncheck(Tool t) {
  if (m_tools[t]) SendMessageA(m_tools[t], BM_SETCHECK, BST_UNCHECKED, 0);
}

// The three command buttons are unchecked after they run because their sticky buttons latched
// checked on release. Each case does nothing when there is no viewer, or when the controller is
// not a WinController.
void CVeltroToolBar::onCommand(unsigned id) {
  VXIViewer* viewer = m_controller ? m_controller->viewer() : nullptr;
  auto* win = dynamic_cast<WinController*>(m_controller);
  switch (id) {
    case res::kCmdZoomIn:
      if (viewer) viewer->setMode(VXIViewer::kModeZoomIn);
      break;
    case res::kCmdZoomOut:
      if (viewer) viewer->setMode(VXIViewer::kModeZoomOut);
      break;
    case res::kCmdPan:
      if (viewer) viewer->setMode(VXIViewer::kModePan);
      break;
    case res::kCmdMeasure:
      if (viewer) viewer->setMode(VXIViewer::kModeMeasure);
      break;
    case res::kCmdFitImage:
      if (viewer) viewer->fitImage();
      if (m_controller) m_controller->Refresh();
      uncheck(kFitFrame);
      break;
    case res::kCmdImageProperties:
      if (win) win->NoteFailure(win->ShowImageProperties());  // kept as the menu command keeps it
      uncheck(kImageProperties);
      break;
    case res::kCmdHelp:
      if (win) (void)win->ShowHelp();  // always 0
      uncheck(kHelp);
      break;
    default:
      break;
  }
}

// Keeps the viewer's centre and sets the magnification for the slider's level, then refreshes.
// m_controller is non-null here, since the viewer came from it.
void CVeltroToolBar::onSlider() {
  VXIViewer* viewer = m_controller ? m_controller->viewer() : nullptr;
  if (!viewer || !m_tools[kSlider]) return;
  const int level = static_cast<int>(SendMessageA(m_tools[kSlider], TBM_GETPOS, 0, 0));
  double centre[2] = {0, 0};
  viewer->getCenter(centre[0], centre[1]);
  viewer->setCenterAndMagnification(centre, VXIImageUtils::levelToMag(level));
  m_controller->Refresh();
}

// WM_CREATE attaches the object from the creation parameter and stores the window handle before
// onCreate, which needs it; returning -1 aborts creation. When no object is attached, every
// message goes to the STATIC procedure.
LRESULT CVeltroToolBar::windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
    auto* self = static_cast<CVeltroToolBar*>(cs->lpCreateParams);
    if (!self) return -1;
    self->m_hwnd = h;
    SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return self->onCreate() ? 0 : -1;
  }
  auto* self = reinterpret_cast<CVeltroToolBar*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (!self) return CallWindowProcA(g_staticProc, h, m, w, l);
  switch (m) {
    case WM_SIZE:
      // The low and high words of lParam are the new client width and height.
      self->layout(LOWORD(l), HIWORD(l));
      return 0;
    case WM_COMMAND:
      // The low word of wParam is the control id, which is the command id the button was made
      // with.
      self->onCommand(LOWORD(w));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      self->onSlider();
      return 0;
    default:
      return CallWindowProcA(g_staticProc, h, m, w, l);
  }
}

}  // namespace Vantrel
