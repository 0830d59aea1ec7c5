// A small plug-in module for driving the hosts: it keeps its parameters,
// makes a window in the area it is given, draws its background colour, the
// points it was clicked and dragged through and the characters typed,
// asks the browser for a relative "src" and refuses the stream that comes
// back, prints its picture, and unregisters its window class when an
// instance goes (which the window system refuses while another instance's
// window lives).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXNpapi.h"
#include "platform/ui/VXWin.h"

using namespace Vantrel::win;

namespace {

constexpr const char* kClass = "VXTestPluginWindow";

NPNetscapeFuncs* g_browser = nullptr;
std::string g_log;

struct Instance {
  NPP npp = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  NPWindow* window = nullptr;
  HWND hwnd = nullptr;
  COLORREF colour = RGB(200, 220, 255);
  std::vector<POINT> points;
  std::string typed;
};

void log(const std::string& line) { g_log += line + "\n"; }

std::string param(const Instance& in, const char* name) {
  for (auto& [n, v] : in.params) {
    if (strcasecmp(n.c_str(), name) == 0) return v;
  }
  return "";
}

void drawPicture(Instance& in, HDC dc, int x0, int y0, int w, int h) {
  RECT r{x0, y0, x0 + w, y0 + h};
  HBRUSH b = CreateSolidBrush(in.colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
  SetBkMode(dc, TRANSPARENT);
  const std::string text = "src=" + param(in, "src") + " typed=" + in.typed;
  TextOutA(dc, x0 + 4, y0 + 4, text.c_str(), static_cast<int>(text.size()));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  if (!in.points.empty()) {
    std::vector<POINT> shifted = in.points;
    for (auto& p : shifted) {
      p.x += x0;
      p.y += y0;
    }
    if (shifted.size() > 1) Polyline(dc, shifted.data(), static_cast<int>(shifted.size()));
    for (auto& p : shifted) {
      RECT dot{p.x - 1, p.y - 1, p.x + 2, p.y + 2};
      FillRect(dc, &dot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

LRESULT windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* in = reinterpret_cast<Instance*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (!in) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT c;
      GetClientRect(h, &c);
      drawPicture(*in, dc, 0, 0, c.right, c.bottom);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetCapture(h);
      in->points.push_back(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (w & MK_LBUTTON) {
        in->points.push_back(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      return 0;
    case WM_KEYDOWN:
      if (w == VK_ADD)
        in->colour = RGB(GetRValue(in->colour) / 2, GetGValue(in->colour) / 2, GetBValue(in->colour));
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_CHAR:
      if (w >= 32 && w < 127) in->typed += static_cast<char>(w);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

HINSTANCE self() { return GetModuleHandleForAddress(reinterpret_cast<const void*>(&windowProc)); }

NPError nppNew(NPMIMEType type, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* in = new Instance();
  in->npp = npp;
  for (int i = 0; i < argc; ++i) in->params.emplace_back(argn[i], argv[i]);
  if (auto c = param(*in, "bgcolor"); c.size() == 6) {
    const unsigned long v = std::strtoul(c.c_str(), nullptr, 16);
    in->colour = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  npp->pdata = in;
  log(std::string("new ") + type + " " + std::to_string(argc));
  return NPERR_NO_ERROR;
}

NPError nppDestroy(NPP npp, NPSavedData**) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* in = static_cast<Instance*>(npp->pdata);
  if (!in) return NPERR_NO_ERROR;
  if (in->hwnd && IsWindow(in->hwnd)) DestroyWindow(in->hwnd);
  const BOOL unregistered = UnregisterClassA(kClass, self());
  log(std::string("destroy unregister=") + (unregistered ? "yes" : "refused"));
  delete in;
  npp->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError nppSetWindow(NPP npp, NPWindow* window) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* in = static_cast<Instance*>(npp->pdata);
  if (!in) return NPERR_NO_ERROR;
  if (!window || !window->window) return NPERR_NO_ERROR;
  if (!in->window) {
    WNDCLASSA wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self();
    wc.lpszClassName = kClass;
    (void)RegisterClassA(&wc);  // already there for a second instance
    in->hwnd = CreateWindowExA(0, kClass, "", WS_CHILD | WS_VISIBLE, 0, 0, static_cast<int>(window->width),
                               static_cast<int>(window->height), static_cast<HWND>(window->window), nullptr,
                               self(), nullptr);
    if (!in->hwnd) return NPERR_GENERIC_ERROR;
    SetWindowLongPtrA(in->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(in));
    const std::string src = param(*in, "src");
    if (!src.empty() && src.find("://") == std::string::npos) {
      const NPError e = g_browser->geturl(npp, src.c_str(), nullptr);
      if (e != NPERR_NO_ERROR) return e;
    }
    in->window = window;
    log("setwindow first " + std::to_string(window->width) + "x" + std::to_string(window->height));
    return NPERR_NO_ERROR;
  }
  if (window != in->window) return NPERR_GENERIC_ERROR;
  SetWindowPos(in->hwnd, nullptr, 0, 0, static_cast<int>(window->width), static_cast<int>(window->height),
               SWP_NOZORDER);
  log("setwindow again " + std::to_string(window->width) + "x" + std::to_string(window->height));
  return NPERR_NO_ERROR;
}

NPError nppNewStream(NPP npp, NPMIMEType, NPStream* stream, NPBool, uint16_t*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* in = static_cast<Instance*>(npp->pdata);
  if (!in) return NPERR_NO_ERROR;
  for (auto& [n, v] : in->params) {
    if (strcasecmp(n.c_str(), "src") == 0) v = stream->url;
  }
  log(std::string("stream ") + stream->url);
  if (in->hwnd) InvalidateRect(in->hwnd, nullptr, FALSE);
  return NPERR_GENERIC_ERROR;  // refused: the module fetches for itself
}

NPError nppDestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
int32_t nppWriteReady(NPP, NPStream*) { return 0x0FFFFFFF; }
int32_t nppWrite(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void nppAsFile(NPP, NPStream*, const char*) {}
void nppUrlNotifyNothing(NPP, const char*, NPReason, void*) {}

void nppPrint(NPP npp, NPPrint* p) {
  if (!npp || !npp->pdata || !p) return;
  auto* in = static_cast<Instance*>(npp->pdata);
  const NPWindow& w = p->print.embedPrint.window;
  drawPicture(*in, static_cast<HDC>(p->print.embedPrint.platformPrint), w.x, w.y, static_cast<int>(w.width),
              static_cast<int>(w.height));
  log("print");
}

NPPluginFuncs* g_funcs = nullptr;

const VXModuleVersionBlock kBlock = {"nptestmodule.dll", "application/x-vx-test|image/x-vx-test", "vxt|*",
                                     "Test File (*.vxt)|Test Stream (*)", "1.0.0.1"};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const VXModuleVersionBlock* VX_GetVersionBlock() { return &kBlock; }

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* f) {
  if (!f) return NPERR_INVALID_FUNCTABLE_ERROR;
  f->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  f->newp = nppNew;
  f->destroy = nppDestroy;
  f->setwindow = nppSetWindow;
  f->newstream = nppNewStream;
  f->destroystream = nppDestroyStream;
  f->asfile = nppAsFile;
  f->writeready = nppWriteReady;
  f->write = nppWrite;
  f->print = nppPrint;
  f->event = nullptr;
  g_funcs = f;
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* b) {
  if (!b) return NPERR_INVALID_FUNCTABLE_ERROR;
  g_browser = b;
  if ((b->version >> 8) != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if ((b->version & 0xFF) > 8 && g_funcs) {
    g_funcs->urlnotify = nppUrlNotifyNothing;
    g_funcs->javaClass = nullptr;
  }
  (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // its answer does not matter here
  log("initialize " + std::to_string(b->version));
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown() {
  CoUninitialize();
  g_browser = nullptr;
  log("shutdown");
  return NPERR_NO_ERROR;
}

// What the module has been through, for tests.
__attribute__((visibility("default"))) const char* VXTest_Log() { return g_log.c_str(); }
}
