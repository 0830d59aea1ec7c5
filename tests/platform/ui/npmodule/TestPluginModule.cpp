// A small plug-in module for driving the hosts: it keeps its parameters,
// makes a window in the area it is given, draws its background colour, the
// points it was clicked and dragged through and the characters typed,
// asks the browser for a relative "src" and refuses the stream that comes
// back, prints its picture, and unregisters its window class when an
// instance goes (which the window system refuses while another instance's
// window lives).
#include <strings.h>

#include <algorithm>
#include <atomic>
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

// The class name shared by plug-in instances and the control. Each of them registers it on first
// use and tries to unregister it when it goes.
constexpr const char* kClass = "VXTestPluginWindow";

// Set by NP_Initialize and cleared by NP_Shutdown; nppSetWindow calls through it to ask for the
// relative "src".
NPNetscapeFuncs* g_browser = nullptr;
// Each log line is appended here with a trailing newline; VXTest_Log exposes the whole text.
std::string g_log;

// The state of one plug-in instance, or of the control. Its window's GWLP_USERDATA points back
// here, which is how windowProc finds it.
struct Instance {
  NPP npp = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  NPWindow* window = nullptr;
  HWND hwnd = nullptr;
  COLORREF colour = RGB(200, 220, 255);
  // Points in the window's client coordinates, in the order they were pressed or dragged through.
  std::vector<POINT> points;
  std::string typed;
};

void log(const std::string& line) { g_log += line + "\n"; }

// Names match regardless of case and the first match wins; "" comes back when none matches, and
// callers treat that as absent.
std::string param(const Instance& in, const char* name) {
  for (auto& [n, v] : in.params) {
    if (strcasecmp(n.c_str(), name) == 0) return v;
  }
  return "";
}

// Paints the picture with its top-left at (x0,y0). WM_PAINT uses the client origin, printing uses
// the print rectangle and IViewObject::Draw uses its bounds.
void drawPicture(Instance& in, HDC dc, int x0, int y0, int w, int h) {
  RECT r{x0, y0, x0 + w, y0 + h};
  HBRUSH b = CreateSolidBrush(in.colour);
  // The brush is deleted straight after the fill because nothing keeps it selected.
  FillRect(dc, &r, b);
  DeleteObject(b);
  SetBkMode(dc, TRANSPARENT);
  const std::string text = "src=" + param(in, "src") + " typed=" + in.typed;
  TextOutA(dc, x0 + 4, y0 + 4, text.c_str(), static_cast<int>(text.size()));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  // The previous pen is kept and restored before the new one is deleted.
  HGDIOBJ old = SelectObject(dc, pen);
  if (!in.points.empty()) {
    std::vector<POINT> shifted = in.points;
    for (auto& p : shifted) {
      p.x += x0;
      p.y += y0;
    }
    // A line needs at least two points; a single point gets only its dot.
    if (shifted.size() > 1) Polyline(dc, shifted.data(), static_cast<int>(shifted.size()));
    for (auto& p : shifted) {
      // A 3x3 dot centred on the point; the right and bottom edges are exclusive.
      RECT dot{p.x - 1, p.y - 1, p.x + 2, p.y + 2};
      FillRect(dc, &dot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

LRESULT windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Until the creator stores the Instance pointer after CreateWindowExA returns, messages such as
  // WM_CREATE find null and get default handling.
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
      // Capturing lets the drag keep adding points after the pointer leaves the window, until the
      // button is released.
      SetCapture(h);
      in->points.push_back(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      // Points are added only while the left button is held, so hovering draws nothing.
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
      // Only printable ASCII, 32 to 126, is added to the typed text.
      if (w >= 32 && w < 127) in->typed += static_cast<char>(w);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// The module that contains windowProc, so the class is registered and unregistered under this
// module and not the host program.
HINSTANCE self() { return GetModuleHandleForAddress(reinterpret_cast<const void*>(&windowProc)); }

NPError nppNew(NPMIMEType type, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* in = new Instance();
  in->npp = npp;
  // The argn/argv pairs are copied, so the Instance does not depend on the caller's arrays.
  for (int i = 0; i < argc; ++i) in->params.emplace_back(argn[i], argv[i]);
  // Only exactly six characters are parsed as hex, e.g. "804020" gives RGB(0x80,0x40,0x20).
  // strtoul stops at the first non-hex character, so a value that is not hex gives black.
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
  // This instance's window goes first, so it no longer counts against unregistering the class.
  if (in->hwnd && IsWindow(in->hwnd)) DestroyWindow(in->hwnd);
  // Refused while another instance's window of the class still exists; the log line records which
  // happened.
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
  // A call without a native parent window is accepted and does nothing.
  if (!window || !window->window) return NPERR_NO_ERROR;
  // The first call that brings a usable window creates the child. Later calls must pass the same
  // NPWindow and only resize it.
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
    // Stored only after creation, so windowProc treats earlier messages as plain default handling.
    SetWindowLongPtrA(in->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(in));
    const std::string src = param(*in, "src");
    // Only a relative address, one without "://", is requested through the browser; an error from
    // that request is returned to the caller.
    if (!src.empty() && src.find("://") == std::string::npos) {
      const NPError e = g_browser->geturl(npp, src.c_str(), nullptr);
      if (e != NPERR_NO_ERROR) return e;
    }
    in->window = window;
    log("setwindow first " + std::to_string(window->width) + "x" + std::to_string(window->height));
    return NPERR_NO_ERROR;
  }
  // A different NPWindow after the first is rejected and the window is left as it is.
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
  // Every "src" parameter is overwritten with the stream's URL, so the picture shows the address
  // the browser resolved.
  for (auto& [n, v] : in->params) {
    if (strcasecmp(n.c_str(), "src") == 0) v = stream->url;
  }
  log(std::string("stream ") + stream->url);
  if (in->hwnd) InvalidateRect(in->hwnd, nullptr, FALSE);
  return NPERR_GENERIC_ERROR;  // refused: the module fetches for itself
}

NPError nppDestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
// Offers to take a very large amount at once, and write claims to have consumed every byte it is
// given.
int32_t nppWriteReady(NPP, NPStream*) { return 0x0FFFFFFF; }
int32_t nppWrite(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void nppAsFile(NPP, NPStream*, const char*) {}
void nppUrlNotifyNothing(NPP, const char*, NPReason, void*) {}

void nppPrint(NPP npp, NPPrint* p) {
  // Nothing is printed without an instance or print data.
  if (!npp || !npp->pdata || !p) return;
  auto* in = static_cast<Instance*>(npp->pdata);
  const NPWindow& w = p->print.embedPrint.window;
  // Draws into the printer's device context at the embed rectangle, using the same routine as
  // painting.
  drawPicture(*in, static_cast<HDC>(p->print.embedPrint.platformPrint), w.x, w.y, static_cast<int>(w.width),
              static_cast<int>(w.height));
  log("print");
}

// ---- The same picture as a control for the ActiveX container ----

const CLSID kControlClsid = [] {
  // Parsed once during static initialisation; DllGetClassObject and the protocol's page compare
  // against and embed these values.
  CLSID c;
  guidFromString("{A3D1C0DE-1111-4A2B-9C3D-0123456789AB}", &c);
  return c;
}();
const CLSID kProtocolClsid = [] {
  CLSID c;
  guidFromString("{A3D1C0DE-2222-4A2B-9C3D-0123456789AB}", &c);
  return c;
}();

// Dispatch ids with their argument types. Invoke treats id 1 as SetColour and any other id the
// table lets through as AddPoint.
const std::vector<VXDispatchEntry> kMethods = {
    {1, "SetColour", {VT_I4}},
    {2, "AddPoint", {VT_I4, VT_I4}},
};

// One object implements every interface, and QueryInterface hands out the matching base pointer.
// The count starts at 1 for the creator, and the last Release tears down the window, tries to
// unregister the class, drops the site and deletes the object.
class Control final : public IOleObject,
                      public IPersistPropertyBag,
                      public IViewObject,
                      public IDispatch,
                      public IOleInPlaceObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown is answered with the IOleObject base, the same pointer the factory uses for the
    // object.
    if (iid == IID_IUnknown || iid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IPersistPropertyBag) {
      *out = static_cast<IPersistPropertyBag*>(this);
    } else if (iid == IID_IViewObject) {
      *out = static_cast<IViewObject*>(this);
    } else if (iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else if (iid == IID_IOleInPlaceObject) {
      *out = static_cast<IOleInPlaceObject*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is copied before the object can be deleted, so nothing is read from freed memory.
    const ULONG r = --m_refs;
    if (!r) {
      if (m_in.hwnd && IsWindow(m_in.hwnd)) DestroyWindow(m_in.hwnd);
      const BOOL unregistered = UnregisterClassA(kClass, self());
      log(std::string("control released unregister=") + (unregistered ? "yes" : "refused"));
      if (m_site) m_site->Release();
      delete this;
    }
    return r;
  }
  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override {
    // The new site is AddRef'd before the old one is released, so passing the current site again
    // cannot free it.
    if (site) site->AddRef();
    if (m_site) m_site->Release();
    m_site = site;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = m_site;
    if (m_site) m_site->AddRef();
    return S_OK;
  }
  HRESULT DoVerb(LONG verb, const MSG*, IOleClientSite*, LONG, HWND parent, const RECT* r) override {
    // Only in-place activation with a parent and a rectangle is supported; other verbs get
    // E_NOTIMPL.
    if (verb != OLEIVERB_INPLACEACTIVATE || !parent || !r) return E_NOTIMPL;
    WNDCLASSA wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self();
    wc.lpszClassName = kClass;
    (void)RegisterClassA(&wc);  // already there for a second instance
    // The child window is created at the given rectangle inside the container's window.
    m_in.hwnd = CreateWindowExA(0, kClass, "", WS_CHILD | WS_VISIBLE, r->left, r->top, r->right - r->left,
                                r->bottom - r->top, parent, nullptr, self(), nullptr);
    if (!m_in.hwnd) return E_FAIL;
    SetWindowLongPtrA(m_in.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_in));
    log("activated");
    return S_OK;
  }
  HRESULT Close(DWORD) override { return S_OK; }
  // IPersistPropertyBag
  HRESULT InitNew() override { return S_OK; }
  HRESULT Load(IPropertyBag* bag, IErrorLog* errors) override {
    VARIANT v;
    // bgcolor is optional: if it cannot be read, the default colour stays.
    if (SUCCEEDED(bag->Read(u"bgcolor", &v, errors))) {
      const unsigned long c = std::strtoul(utf16ToUtf8(v.bstrVal).c_str(), nullptr, 16);
      m_in.colour = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      VariantClear(&v);
    }
    HRESULT hr = bag->Read(u"src", &v, errors);
    // src is required; failing to read it fails the whole load.
    if (FAILED(hr)) return hr;
    // Relative to the page, through the container's moniker.
    std::string address = utf16ToUtf8(v.bstrVal);
    IMoniker* page = nullptr;
    // When the site can give the container's moniker, src is resolved against it, e.g. a relative
    // name against the page's address. Otherwise the raw value is kept.
    if (m_site && SUCCEEDED(m_site->GetMoniker(OLEGETMONIKER_FORCEASSIGN, OLEWHICHMK_CONTAINER, &page))) {
      IMoniker* full = nullptr;
      if (SUCCEEDED(CreateURLMoniker(page, v.bstrVal, &full))) {
        LPOLESTR name = nullptr;
        if (SUCCEEDED(full->GetDisplayName(nullptr, nullptr, &name))) {
          address = utf16ToUtf8(name);
          CoTaskMemFree(name);
        }
        full->Release();
      }
      page->Release();
    }
    VariantClear(&v);
    m_in.params.emplace_back("src", address);
    log("loaded src=" + address);
    return S_OK;
  }
  // IViewObject
  HRESULT Draw(DWORD, LONG, void*, void*, HDC, HDC dc, const RECT* bounds, const RECT*, void*,
               uintptr_t) override {
    if (!dc || !bounds) return E_INVALIDARG;
    drawPicture(m_in, dc, bounds->left, bounds->top, bounds->right - bounds->left,
                bounds->bottom - bounds->top);
    return S_OK;
  }
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return idsOfNamesFromTable(kMethods, names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT* argErr) override {
    return invokeFromTable(kMethods, id, flags, params, argErr,
                           [&](DISPID which, const std::vector<VARIANT>& a) {
                             if (which == 1) {
                               const ULONG c = static_cast<ULONG>(a[0].lVal);
                               m_in.colour = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
                             } else {
                               m_in.points.push_back(POINT{a[0].lVal, a[1].lVal});
                             }
                             // The window repaints only once it has been activated.
                             if (m_in.hwnd) InvalidateRect(m_in.hwnd, nullptr, FALSE);
                             return S_OK;
                           });
  }
  // IOleInPlaceObject
  HRESULT InPlaceDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(const RECT* position, const RECT*) override {
    // Fails before in-place activation, when there is no window to move.
    if (!position || !m_in.hwnd) return E_INVALIDARG;
    SetWindowPos(m_in.hwnd, nullptr, position->left, position->top, position->right - position->left,
                 position->bottom - position->top, SWP_NOZORDER);
    return S_OK;
  }

 private:
  ~Control() = default;
  std::atomic<ULONG> m_refs{1};
  IOleClientSite* m_site = nullptr;
  Instance m_in;
};

// Serves a page that embeds the control with the address as its "src".
class Protocol final : public VXComObject<IInternetProtocol, IID_IInternetProtocol> {
 public:
  HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, void*, DWORD, uintptr_t) override {
    const std::string address = utf16ToUtf8(url);
    // The page embeds the control with the requested address as its src and a fixed bgcolor. The
    // classid takes the 36 characters after the first one of the GUID string.
    m_page = "<html><body><object classid=\"CLSID:" + guidToString(kControlClsid).substr(1, 36) +
             "\" width=\"100%\" height=\"100%\" /><param name=\"src\" value=\"" + address +
             "\"/><param name=\"bgcolor\" value=\"804020\"/></object></body></html>";
    // The terminating NUL is part of the page size, so Read hands it out too.
    m_page.push_back('\0');
    if (sink) {
      sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, url);
      sink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, u"text/html");
      // The whole page is reported as available at once, as the final notification.
      sink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, static_cast<ULONG>(m_page.size()),
                       static_cast<ULONG>(m_page.size()));
    }
    return S_OK;
  }
  HRESULT Continue(void*) override { return E_NOTIMPL; }
  HRESULT Abort(HRESULT, DWORD) override { return E_NOTIMPL; }
  HRESULT Terminate(DWORD) override { return E_NOTIMPL; }
  HRESULT Suspend() override { return E_NOTIMPL; }
  HRESULT Resume() override { return E_NOTIMPL; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // Copies from the current position; once the end is reached, or count is 0, nothing is copied
    // and S_FALSE is returned.
    const size_t n = std::min<size_t>(count, m_page.size() - m_position);
    std::memcpy(buffer, m_page.data() + m_position, n);
    m_position += n;
    if (read) *read = static_cast<ULONG>(n);
    return n ? S_OK : S_FALSE;
  }
  HRESULT Seek(int64_t, DWORD, uint64_t*) override { return E_NOTIMPL; }
  HRESULT LockRequest(DWORD) override { return S_OK; }
  HRESULT UnlockRequest() override { return S_OK; }

 private:
  ~Protocol() = default;
  std::string m_page;
  size_t m_position = 0;
};

class Factory final : public VXComObject<IClassFactory, IID_IClassFactory> {
 public:
  explicit Factory(bool protocol) : m_protocol(protocol) {}
  // Makes a Protocol or a Control as chosen at construction. After QueryInterface, the Release
  // leaves only the caller's reference, or frees the object when the query failed.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* object = m_protocol ? static_cast<IUnknown*>(new Protocol())
                                  : static_cast<IUnknown*>(static_cast<IOleObject*>(new Control()));
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() = default;
  bool m_protocol;
};

// Kept so that NP_Initialize can fill in entries that depend on the browser's version; this only
// works if NP_GetEntryPoints ran first.
NPPluginFuncs* g_funcs = nullptr;

const VXModuleVersionBlock kBlock = {"nptestmodule.dll", "application/x-vx-test|image/x-vx-test", "vxt|*",
                                     "Test File (*.vxt)|Test Stream (*)", "1.0.0.1"};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const VXModuleVersionBlock* VX_GetVersionBlock() { return &kBlock; }

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* f) {
  if (!f) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The major version goes in the high byte and the minor version in the low byte.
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
  // g_browser is kept even when the version is refused. Only major version 0 is accepted.
  if ((b->version >> 8) != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // Browsers with a minor version above 8 also get the URL-notify entry.
  if ((b->version & 0xFF) > 8 && g_funcs) {
    g_funcs->urlnotify = nppUrlNotifyNothing;
    g_funcs->javaClass = nullptr;
  }
  (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // its answer does not matter here
  log("initialize " + std::to_string(b->version));
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown() {
  // Paired with the CoInitializeEx in NP_Initialize, whatever that call answered.
  CoUninitialize();
  g_browser = nullptr;
  log("shutdown");
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Any other class id is refused, and out has already been cleared to null.
  if (!(clsid == kControlClsid) && !(clsid == kProtocolClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new Factory(clsid == kProtocolClsid);
  const HRESULT hr = f->QueryInterface(iid, out);
  f->Release();
  return hr;
}

// Registers the protocol handler for the "orxlet" scheme.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "PROTOCOLS\\Handler\\orxlet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &k, nullptr) != 0) {
    return E_FAIL;
  }
  const std::string id = guidToString(kProtocolClsid);
  // The size includes the terminating NUL of the REG_SZ string.
  const LONG e = RegSetValueExA(k, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                                static_cast<DWORD>(id.size() + 1));
  RegCloseKey(k);
  return e == 0 ? S_OK : E_FAIL;
}

// What the module has been through, for tests.
__attribute__((visibility("default"))) const char* VXTest_Log() { return g_log.c_str(); }
}
