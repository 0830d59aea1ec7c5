/*
 * Hosts one control from a loaded module the way a page container does. load finds the module's
 * DllGetClassObject; create makes the control through its class factory; embed gives it a client
 * site, loads its properties from a bag of page parameters and activates it in place in a child
 * window of a popup page window; resize, draw and invoke then reach it through whatever interfaces
 * it answers QueryInterface for. navigate asks the registry for the scheme's protocol handler,
 * reads the page it serves, takes the class id and parameters from that text, then runs release,
 * create and embed. Because create refuses while a control is held, release must come before the
 * next create.
 */
#include "platform/ui/VXActiveXHost.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "platform/ui/VXHtmlText.h"
#include "platform/ui/VXModuleLoad.h"
#include "platform/ui/VXWinControlDraw.h"
#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinRegistry.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

namespace {

constexpr const char* kPageClass = "VXContainerPage";
constexpr const char* kSiteClass = "VXContainerSite";

// The static flag makes registration run once per process. setPage calls this before it makes the
// page window, so the site class is also registered before embed creates a site window inside that
// page.
void registerClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* name : {kPageClass, kSiteClass}) {
    WNDCLASSA wc;
    wc.lpfnWndProc = detail::whitePageProc;
    wc.lpszClassName = name;
    (void)RegisterClassA(&wc);  // a class registered before stays registered
  }
}

}  // namespace

// The client site handed to the control. Its only job here is to name the page address as the
// container's moniker.
class VXActiveXHost::Site final : public VXComObject<IOleClientSite, IID_IOleClientSite> {
 public:
  explicit Site(std::string page) : m_page(std::move(page)) {}
  HRESULT GetMoniker(DWORD, DWORD which, IMoniker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the container moniker is answered; any other kind fails with *out left null. No context
    // moniker is passed, so the page address is used exactly as given.
    if (which != OLEWHICHMK_CONTAINER) return E_FAIL;
    const std::u16string w = utf8ToUtf16(m_page);
    return CreateURLMoniker(nullptr, w.c_str(), out);
  }

 private:
  std::string m_page;
};

// The property bag for IPersistPropertyBag::Load. It holds its own copy of the page parameters and
// appends every asked-for name to the host's m_bagReads.
class VXActiveXHost::Bag final : public VXComObject<IPropertyBag, IID_IPropertyBag> {
 public:
  Bag(const std::vector<std::pair<std::string, std::string>>& params, std::vector<std::string>* reads)
      : m_params(params), m_reads(reads) {}
  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    const std::string n = utf16ToUtf8(std::u16string_view(name, olestrlen(name)));
    // The name is recorded before the lookup, so names that are not on the page still show in
    // bagReads.
    m_reads->push_back(n);
    for (auto& [k, v] : m_params) {
      // Names match without regard to ASCII case. With duplicate names, the first on the page
      // wins.
      if (strcasecmp(k.c_str(), n.c_str()) != 0) continue;
      const std::u16string w = utf8ToUtf16(v);
      VARIANT text;
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
      if (!text.bstrVal) return E_OUTOFMEMORY;
      // The caller asks for a type, or takes the text as it is.
      if (value->vt == VT_EMPTY || value->vt == VT_BSTR) {
        *value = text;
        return S_OK;
      }
      // Converts the text to the type the caller preset in value->vt. For example, "300" asked for
      // as VT_I4 becomes 300, while text that is not a number gives DISP_E_TYPEMISMATCH. The
      // temporary BSTR is freed on both paths.
      const HRESULT hr = VariantChangeType(value, &text, 0, value->vt);
      (void)VariantClear(&text);  // clearing frees what the variant holds; nothing to report
      return hr;
    }
    // Tells the control that the page has no such property.
    return E_INVALIDARG;  // not on the page
  }
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::vector<std::pair<std::string, std::string>> m_params;
  std::vector<std::string>* m_reads;
};

// The protocol sink handed to the handler's Start. Only progress statuses are kept, appended in
// order to the host's m_progress; data and result reports are accepted and dropped.
class VXActiveXHost::Sink final : public VXComObject<IInternetProtocolSink, IID_IUnknown> {
 public:
  explicit Sink(std::vector<ULONG>* progress) : m_progress(progress) {}
  HRESULT ReportProgress(ULONG status, LPCOLESTR) override {
    m_progress->push_back(status);
    return S_OK;
  }
  HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
  HRESULT ReportResult(HRESULT, DWORD, LPCOLESTR) override { return S_OK; }

 private:
  std::vector<ULONG>* m_progress;
};

VXActiveXHost::VXActiveXHost() = default;

// The control is released before the page window is destroyed and the module closed, because the
// control's code lives in that module.
VXActiveXHost::~VXActiveXHost() {
  release();
  if (m_page && IsWindow(m_page)) DestroyWindow(m_page);
  if (m_module) dlclose(m_module);
}

// One module per host. Every failure leaves a reason in m_loadFailure, and any loadModule failure
// maps to ERROR_FILE_NOT_FOUND. A module without the export stays loaded, so a later load is still
// refused.
HRESULT VXActiveXHost::load(const std::string& path) {
  if (m_module) {
    m_loadFailure = "a module is loaded already";
    return E_FAIL;
  }
  m_loadFailure.clear();
  m_module = loadModule(path, &m_loadFailure);
  if (!m_module) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  m_getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(m_module, "DllGetClassObject"));
  if (!m_getClassObject) m_loadFailure = path + " has no DllGetClassObject: it is no COM server";
  return m_getClassObject ? S_OK : REGDB_E_CLASSNOTREG;
}

HRESULT VXActiveXHost::registerServer() {
  // Without a module or without the export, the answer is E_NOTIMPL.
  auto fn = m_module ? reinterpret_cast<HRESULT (*)()>(dlsym(m_module, "DllRegisterServer")) : nullptr;
  return fn ? fn() : E_NOTIMPL;
}

void VXActiveXHost::setPage(const std::string& address, const RECT& pageRect) {
  registerClasses();
  m_pageAddress = address;
  // The first call creates a visible popup titled with the address. Later calls only move and
  // resize it, so the title keeps the first address while m_pageAddress takes the new one.
  if (!m_page) {
    m_page = CreateWindowExA(0, kPageClass, address.c_str(), WS_POPUP | WS_VISIBLE, pageRect.left,
                             pageRect.top, pageRect.right - pageRect.left, pageRect.bottom - pageRect.top,
                             nullptr, nullptr, nullptr, nullptr);
  } else {
    SetWindowPos(m_page, nullptr, pageRect.left, pageRect.top, pageRect.right - pageRect.left,
                 pageRect.bottom - pageRect.top, SWP_NOZORDER);
  }
}

// Returns the object holding the one reference the factory gave it, or null. *hr is set on every
// path, and the factory is released whether or not CreateInstance succeeded.
IUnknown* VXActiveXHost::createObject(const CLSID& clsid, REFIID iid, HRESULT* hr) {
  if (!m_getClassObject) {
    *hr = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  IClassFactory* factory = nullptr;
  *hr = m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(*hr) || !factory) return nullptr;
  IUnknown* object = nullptr;
  *hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
  factory->Release();
  return SUCCEEDED(*hr) ? object : nullptr;
}

HRESULT VXActiveXHost::create(const CLSID& clsid) {
  // A second control is refused until release clears m_control.
  if (m_control) return E_FAIL;
  HRESULT hr;
  m_control = createObject(clsid, IID_IUnknown, &hr);
  return hr;
}

HRESULT VXActiveXHost::embed(const std::vector<std::pair<std::string, std::string>>& params,
                             const RECT& rect) {
  if (!m_control) return E_FAIL;
  // With no page yet, one is made at the origin, large enough for the rect plus a 10-pixel margin.
  // For example, rect {20,20,320,220} gives a 330×230 page.
  if (!m_page) setPage(m_pageAddress, RECT{0, 0, rect.right + 10, rect.bottom + 10});
  IOleObject* ole = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  if (FAILED(hr)) return hr;
  // The host keeps its own reference in m_clientSite, and release gives it back. The control takes
  // its own reference through SetClientSite.
  m_clientSite = new Site(m_pageAddress);
  hr = ole->SetClientSite(m_clientSite);
  IPersistPropertyBag* persist = nullptr;
  // Properties are loaded only once the site is set, and only if the control supports
  // IPersistPropertyBag. The bag is released straight after Load; a control that wants it longer
  // must have taken its own reference.
  if (SUCCEEDED(hr) &&
      SUCCEEDED(m_control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)))) {
    Bag* bag = new Bag(params, &m_bagReads);
    // A failed load (no image address on the page) is the control's business.
    (void)persist->Load(bag, nullptr);
    bag->Release();
    persist->Release();
  }
  if (SUCCEEDED(hr)) {
    // The site window is a child of the page, placed at rect in page coordinates. DoVerb is given
    // the same area with its origin at the site window's corner.
    m_site =
        CreateWindowExA(0, kSiteClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect.left, rect.top,
                        rect.right - rect.left, rect.bottom - rect.top, m_page, nullptr, nullptr, nullptr);
    RECT local{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    hr = m_site ? ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_clientSite, 0, m_site, &local) : E_FAIL;
    if (SUCCEEDED(hr)) VXWinInput::setFocusOnClick(m_site);
    // The page is active: its frame window's activation reaches the control,
    // which takes the keyboard then, as in a browser.
    IOleInPlaceActiveObject* active = nullptr;
    if (SUCCEEDED(hr) && GetActiveWindow() == m_page &&
        SUCCEEDED(
            m_control->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)))) {
      (void)active->OnFrameWindowActivate(TRUE);  // S_OK by contract; the focus is what counts
      active->Release();
    }
  }
  ole->Release();
  return hr;
}

// The site window keeps its position and takes the new size. The control's position and clip
// rectangles are both set to the whole new area.
HRESULT VXActiveXHost::resize(int width, int height) {
  if (!m_control || !m_site) return E_FAIL;
  SetWindowPos(m_site, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  IOleInPlaceObject* inPlace = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
  if (FAILED(hr)) return hr;
  const RECT r{0, 0, width, height};
  hr = inPlace->SetObjectRects(&r, &r);
  inPlace->Release();
  return hr;
}

HRESULT VXActiveXHost::draw(HDC dc, const RECT& bounds) {
  if (!m_control) return E_FAIL;
  IViewObject* view = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) return hr;
  // Draws the content aspect of every part (index -1) into dc at bounds, with no target device.
  hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  view->Release();
  return hr;
}

HRESULT VXActiveXHost::invoke(DISPID id, const std::vector<VARIANT>& args) {
  if (!m_control) return E_FAIL;
  IDispatch* disp = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (FAILED(hr)) return hr;
  // Dispatch takes the arguments last first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS p;
  p.rgvarg = reversed.empty() ? nullptr : reversed.data();
  p.cArgs = static_cast<UINT>(reversed.size());
  UINT argErr = 0;
  hr = disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr);
  disp->Release();
  return hr;
}

void VXActiveXHost::release() {
  // Close and SetClientSite(nullptr) run before the final Release so the control drops its
  // reference to the site. The page window and the module stay, ready for the next create and
  // embed.
  if (m_control) {
    IOleObject* ole = nullptr;
    if (SUCCEEDED(m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
      (void)ole->Close(0);  // closing: the answer changes nothing for the release that follows
      (void)ole->SetClientSite(nullptr);
      ole->Release();
    }
    m_control->Release();
    m_control = nullptr;
    VXWinInput::setFocusOnClick(nullptr);
  }
  if (m_clientSite) {
    m_clientSite->Release();
    m_clientSite = nullptr;
  }
  if (m_site && IsWindow(m_site)) DestroyWindow(m_site);
  m_site = nullptr;
}

HRESULT VXActiveXHost::navigate(const std::string& address, const RECT& rect) {
  // The scheme is the text before the first colon. For example, "vx:start" opens
  // HKEY_CLASSES_ROOT\PROTOCOLS\Handler\vx. A missing colon or an empty scheme is
  // INET_E_INVALID_URL.
  const size_t colon = address.find(':');
  if (colon == std::string::npos || colon == 0) return INET_E_INVALID_URL;
  const std::string key = "PROTOCOLS\\Handler\\" + address.substr(0, colon);
  HKEY k;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != 0) return INET_E_INVALID_URL;
  char text[64];
  DWORD size = sizeof text;
  const LONG e = RegQueryValueExA(k, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  CLSID handler;
  // A value that does not fit the 64-byte buffer, is missing, or is not a GUID gives
  // REGDB_E_CLASSNOTREG.
  if (e != 0 || !guidFromString(text, &handler)) return REGDB_E_CLASSNOTREG;
  HRESULT hr;
  // The handler is made through the loaded module's own factory, so that module must serve its
  // class.
  IUnknown* object = createObject(handler, IID_IInternetProtocol, &hr);
  if (!object) return hr;
  auto* protocol = static_cast<IInternetProtocol*>(static_cast<void*>(object));
  Sink* sink = new Sink(&m_progress);
  const std::u16string w = utf8ToUtf16(address);
  hr = protocol->Start(w.c_str(), sink, nullptr, 0, 0);
  // Each navigate starts a fresh page, while m_progress keeps growing across navigations.
  m_served.clear();
  constexpr size_t kMaxPage = 1 << 20;  // a handler's page is small; more is not read
  char buf[256];
  // Reading stops once 1 MiB is held, or when a Read returns anything but S_OK or yields no bytes.
  // Bytes from that last Read are still kept, capped at the buffer size.
  while (SUCCEEDED(hr) && m_served.size() < kMaxPage) {
    ULONG got = 0;
    const HRESULT r = protocol->Read(buf, sizeof buf, &got);
    m_served.append(buf, std::min<ULONG>(got, sizeof buf));
    if (r != S_OK || got == 0) break;
  }
  (void)protocol->Terminate(0);  // the page is read; how the handler tidies up is its own
  protocol->Release();
  sink->Release();
  if (FAILED(hr)) return hr;
  // The served page names the object by class id and gives its parameters.
  const std::string page(m_served.c_str());  // up to its closing zero
  const size_t at = page.find("classid=\"CLSID:");
  CLSID object_id;
  // The class id is the 36 characters right after the 15-character marker, without braces. A
  // missing marker or a malformed id gives E_FAIL.
  if (at == std::string::npos || !guidFromString(page.substr(at + 15, 36), &object_id)) return E_FAIL;
  std::vector<std::pair<std::string, std::string>> params;
  // Collects each <param name="N" ... value="V"> in order, decoding character references in both
  // parts. The value is the first value=" after the name's closing quote. A parameter whose quotes
  // never close ends the scan, and the ones already found are kept.
  for (size_t p = page.find("<param name=\""); p != std::string::npos;
       p = page.find("<param name=\"", p + 1)) {
    const size_t nameEnd = page.find('"', p + 13);
    const size_t valueAt = page.find("value=\"", nameEnd);
    if (nameEnd == std::string::npos || valueAt == std::string::npos) break;
    const size_t valueEnd = page.find('"', valueAt + 7);
    if (valueEnd == std::string::npos) break;
    params.emplace_back(decodeHtmlCharacterReferences(page.substr(p + 13, nameEnd - p - 13)),
                        decodeHtmlCharacterReferences(page.substr(valueAt + 7, valueEnd - valueAt - 7)));
  }
  // The earlier control is torn down only after the new page has been read and parsed. A failure
  // before this point leaves it embedded as it was.
  release();
  m_pageAddress = address;
  hr = create(object_id);
  return SUCCEEDED(hr) ? embed(params, rect) : hr;
}

}  // namespace Vantrel::win
