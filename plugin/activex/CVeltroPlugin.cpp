/*
 * Implements the embedded control's COM side around a WinController and the control window. After
 * the container hands it a client site, Load reads the extent, the plain parameters and the
 * addresses from the property bag, resolving addresses against the hosting page and refusing a
 * local image for a web page. DoVerb creates the window, SetObjectRects sizes the window and the
 * controller together, and the first OnDraw opens the image. Script calls arrive through Invoke,
 * which maps DISPIDs from a shared table to four methods that forward to the controller.
 */
#include "plugin/activex/CVeltroPlugin.h"

#include <cstdlib>
#include <vector>

#include "platform/ui/VXWin.h"
#include "plugin/activex/CVeltroApp.h"
#include "plugin/activex/Registration.h"

namespace Vantrel {

using namespace win;

namespace {

const std::vector<VXDispatchEntry>& dispatchTable() {
  // Built once on first use. Each row gives a DISPID, its script name and the argument types, in
  // call order.
  static const std::vector<VXDispatchEntry> table = {
      {CVeltroPlugin::kDispSetMode, "SetMode", {VT_I4}},
      {CVeltroPlugin::kDispShowFullImage, "ShowFullImage", {}},
      {CVeltroPlugin::kDispNavigateTo, "NavigateTo", {VT_R8, VT_R8, VT_R8}},
      {CVeltroPlugin::kDispShowPartialImage, "ShowPartialImage", {VT_R8, VT_R8, VT_R8, VT_R8}},
  };
  return table;
}

// A property read into an empty VARIANT, as UTF-8 text; false when the bag
// has no such property or it is not text.
HRESULT readText(IPropertyBag* bag, const char16_t* name, std::string* out) {
  VARIANT v;
  // An empty VARIANT lets the bag choose the stored type.
  VariantInit(&v);
  const HRESULT hr = bag->Read(name, &v, nullptr);
  if (FAILED(hr)) return hr;
  VARIANT text;
  VariantInit(&text);
  // Whatever type the bag returns is converted to a BSTR, so a numeric property also reads as
  // text. On any failure *out keeps its earlier value.
  const HRESULT c = VariantChangeType(&text, &v, 0, VT_BSTR);
  VariantClear(&v);
  if (FAILED(c)) return c;
  *out = utf16ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
  VariantClear(&text);
  return S_OK;
}

std::string schemeOf(const std::string& address) {
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return "";
  std::string s = address.substr(0, colon);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

CVeltroPlugin::CVeltroPlugin() : m_window(this) { CVeltroApp::lock(); }

CVeltroPlugin::~CVeltroPlugin() {
  if (HWND h = m_window.hwnd()) SetWindowLongPtrA(h, GWLP_USERDATA, 0);
  // Gives back the site reference taken in SetClientSite.
  if (m_site) m_site->Release();
  CVeltroApp::unlock();
}

ULONG CVeltroPlugin::Release() {
  // Uses the decrement's own result, so two threads releasing together cannot both see zero.
  const ULONG r = --m_refs;
  if (r == 0) delete this;
  return r;
}

HRESULT CVeltroPlugin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown is answered through the IDispatch base, so every IUnknown query returns the same
  // pointer, as COM identity requires.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IVeltroPlugin)
    *out = static_cast<IDispatch*>(this);
  else if (iid == IID_IOleObject)
    *out = static_cast<IOleObject*>(this);
  else if (iid == IID_IPersistPropertyBag)
    *out = static_cast<IPersistPropertyBag*>(this);
  else if (iid == IID_IViewObject)
    *out = static_cast<IViewObject*>(this);
  else if (iid == IID_IOleInPlaceObject)
    *out = static_cast<IOleInPlaceObject*>(this);
  else if (iid == IID_IOleInPlaceActiveObject)
    *out = static_cast<IOleInPlaceActiveObject*>(this);
  else
    return E_NOINTERFACE;
  // The reference added here belongs to the caller.
  AddRef();
  return S_OK;
}

HRESULT CVeltroPlugin::GetTypeInfoCount(UINT* count) {
  // No type information is offered; callers must go through GetIDsOfNames and Invoke.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CVeltroPlugin::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CVeltroPlugin::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return idsOfNamesFromTable(dispatchTable(), names, count, ids);
}

HRESULT CVeltroPlugin::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO*, UINT* argErr) {
  // The result is emptied first, and it is not passed on to invokeFromTable, so callers get
  // VT_EMPTY.
  if (result) VariantInit(result);
  return invokeFromTable(dispatchTable(), id, flags, params, argErr,
                         [this](DISPID which, const std::vector<VARIANT>& a) -> HRESULT {
                           // Reads lVal for SetMode's VT_I4 argument and dblVal for the VT_R8
                           // ones, matching the table rows.
                           switch (which) {
                             case kDispSetMode:
                               return SetMode(a[0].lVal);
                             case kDispShowFullImage:
                               return ShowFullImage();
                             case kDispNavigateTo:
                               return NavigateTo(a[0].dblVal, a[1].dblVal, a[2].dblVal);
                             case kDispShowPartialImage:
                               return ShowPartialImage(a[0].dblVal, a[1].dblVal, a[2].dblVal, a[3].dblVal);
                             default:
                               return DISP_E_MEMBERNOTFOUND;
                           }
                         });
}

HRESULT CVeltroPlugin::SetMode(int32_t nMode) {
  m_controller.SetMode(ViewerModeOfScriptMode(nMode));
  return S_OK;
}
HRESULT CVeltroPlugin::ShowFullImage() {
  m_controller.FitImage();
  return S_OK;
}
HRESULT CVeltroPlugin::NavigateTo(double x, double y, double scale) {
  m_controller.NavigateTo(x, y, scale);
  return S_OK;
}
HRESULT CVeltroPlugin::ShowPartialImage(double left, double top, double right, double bottom) {
  m_controller.ShowPartialImage(left, top, right, bottom);
  return S_OK;
}

HRESULT CVeltroPlugin::SetClientSite(IOleClientSite* site) {
  // The new site is referenced before the old one is released, so passing the current site again
  // does not free it.
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

HRESULT CVeltroPlugin::GetClientSite(IOleClientSite** out) {
  if (!out) return E_POINTER;
  *out = m_site;
  if (m_site) m_site->AddRef();
  return S_OK;
}

HRESULT CVeltroPlugin::DoVerb(LONG verb, const MSG*, IOleClientSite*, LONG, HWND parent, const RECT* rect) {
  // Only in-place activation is handled; any other verb gets E_NOTIMPL.
  if (verb != OLEIVERB_INPLACEACTIVATE) return E_NOTIMPL;
  // A repeated activation keeps the existing window.
  if (m_window.hwnd()) return S_OK;
  // Without a rect, the window takes the extent read by Load, placed at the origin. If Load found
  // no extent, the window is 0 by 0.
  const RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(m_cx), static_cast<LONG>(m_cy)};
  return CreateControlWindow(parent, r) ? S_OK : E_FAIL;
}

HRESULT CVeltroPlugin::Close(DWORD) { return InPlaceDeactivate(); }

HRESULT CVeltroPlugin::InPlaceDeactivate() {
  // The window stays until the control goes: the controller's windows and
  // its viewer live in it.
  return S_OK;
}

HRESULT CVeltroPlugin::SetObjectRects(const RECT* position, const RECT*) {
  HWND h = m_window.hwnd();
  if (!position || !h) return E_INVALIDARG;
  // Example: {10, 20, 310, 220} moves the window to 10,20 and lays the controller out at 300 by
  // 200.
  const int w = position->right - position->left;
  const int ht = position->bottom - position->top;
  SetWindowPos(h, nullptr, position->left, position->top, w, ht, SWP_NOZORDER);
  m_controller.Layout(w, ht);
  return S_OK;
}

bool CVeltroPlugin::resolveAgainstPage(const std::string& value, std::string* resolved, std::string* page) {
  IOleClientSite* site = nullptr;
  // GetClientSite adds a reference, which is released at the end.
  if (FAILED(GetClientSite(&site)) || !site) return false;
  IMoniker* container = nullptr;
  bool ok = false;
  // The container moniker names the hosting page, and relative addresses are resolved against it.
  if (SUCCEEDED(site->GetMoniker(OLEGETMONIKER_FORCEASSIGN, OLEWHICHMK_CONTAINER, &container)) && container) {
    LPOLESTR pageName = nullptr;
    if (SUCCEEDED(container->GetDisplayName(nullptr, nullptr, &pageName)) && pageName) {
      *page = utf16ToUtf8(std::u16string_view(pageName, olestrlen(pageName)));
      CoTaskMemFree(pageName);
    }
    IMoniker* url = nullptr;
    const std::u16string wide = utf8ToUtf16(value);
    if (SUCCEEDED(CreateURLMoniker(container, wide.c_str(), &url)) && url) {
      LPOLESTR name = nullptr;
      if (SUCCEEDED(url->GetDisplayName(nullptr, nullptr, &name)) && name) {
        *resolved = utf16ToUtf8(std::u16string_view(name, olestrlen(name)));
        // Returns true only once the resolved display name has been read, so resolved is always
        // set when the caller sees true.
        ok = true;
        CoTaskMemFree(name);
      }
      url->Release();
    }
    container->Release();
  }
  site->Release();
  return ok;
}

HRESULT CVeltroPlugin::Load(IPropertyBag* bag, IErrorLog*) {
  if (!bag) return E_POINTER;
  // The property map: the control's extent.
  VARIANT v;
  VariantInit(&v);
  VARIANT n;
  VariantInit(&n);
  // Each size is taken only when present and convertible to an unsigned 32-bit value; otherwise
  // m_cx and m_cy keep their earlier values.
  if (SUCCEEDED(bag->Read(u"_cx", &v, nullptr)) && SUCCEEDED(VariantChangeType(&n, &v, 0, VT_UI4)))
    m_cx = n.ulVal;
  VariantClear(&v);
  if (SUCCEEDED(bag->Read(u"_cy", &v, nullptr)) && SUCCEEDED(VariantChangeType(&n, &v, 0, VT_UI4)))
    m_cy = n.ulVal;
  VariantClear(&v);

  // Plain parameters; "codetype" comes after "type" and so wins.
  struct Plain {
    const char16_t* property;
    const char* parameter;
  };
  for (const Plain& p :
       {Plain{u"toolLocation", "toolLocation"}, Plain{u"type", "type"}, Plain{u"codetype", "type"}}) {
    // A missing or non-text property is skipped, and the others still apply.
    std::string text;
    if (SUCCEEDED(readText(bag, p.property, &text)))
      (void)m_controller.SetParameter(p.parameter, text.c_str());  // a known name: always 0
  }
  // The help address and the image address are each resolved against the
  // page; a page giving both gets both (the help page no longer hides the
  // image).
  std::string help;
  if (SUCCEEDED(readText(bag, u"helpURL", &help))) {
    std::string resolved, page;
    // A help address that cannot be resolved against the page is dropped.
    if (resolveAgainstPage(help, &resolved, &page))
      // A help address the controller refuses leaves the default.
      (void)m_controller.SetParameter("helpURL", resolved.c_str());
  }
  // If none of the image properties can be read, Load returns the failure of the last read, the
  // one for "imgSource".
  HRESULT last = E_INVALIDARG;
  for (const char16_t* name : {u"src", u"ContentURL", u"imgSource"}) {
    std::string value;
    last = readText(bag, name, &value);
    // The first readable name among "src", "ContentURL" and "imgSource" wins; the names after it
    // are not read.
    if (FAILED(last)) continue;
    std::string resolved, page;
    if (resolveAgainstPage(value, &resolved, &page)) {
      // A page from the web may not make the control read local files.
      if (schemeOf(resolved) == "file" && schemeOf(page) != "file") {
        // OnDraw checks this flag and then skips OpenImage.
        m_refused = true;
        m_controller.NoteFailure(
            VX_ERR_URL_NOT_FILE,
            "as a control the plug-in reads no local file for a page from the web (" + page + ")");
      } else {
        // The property's own name is used as the controller's parameter name.
        const std::string parameter = win::utf16ToUtf8(std::u16string_view(name));
        (void)m_controller.SetParameter(parameter.c_str(), resolved.c_str());  // a known name: always 0
      }
    }
    // Also reached when resolution failed, so an unresolvable first address leaves the image unset
    // and the next name is not tried.
    break;
  }
  // S_OK once an image property was read, whether or not it was then resolved or accepted.
  return last;
}

HRESULT CVeltroPlugin::Draw(DWORD, LONG, void*, void*, HDC, HDC drawDc, const RECT* bounds, const RECT*,
                            void*, uintptr_t) {
  if (!bounds) return E_POINTER;
  // Only the top-left corner of bounds is passed on.
  m_window.DrawViewObject(drawDc, bounds->left, bounds->top);
  return S_OK;
}

HRESULT CVeltroPlugin::OnFrameWindowActivate(BOOL activate) {
  // Focus moves to the control window only when the frame activates and the window exists.
  if (activate && m_window.hwnd()) SetFocus(m_window.hwnd());
  return S_OK;
}

void CVeltroPlugin::OnDraw(const RECT&) {
  if (m_opened) return;
  // Set before opening, so a failed open is not retried on later draws.
  m_opened = true;
  // A failure stays in lastStatus, and the logo stays.
  if (!m_refused) (void)m_controller.OpenImage();
}

}  // namespace Vantrel
