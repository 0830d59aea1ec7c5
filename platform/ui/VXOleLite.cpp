/*
 * Embeds one COM control the way a browser container does: it finds the first <object> tag in a
 * page, looks up classes and modules under HKEY_CLASSES_ROOT, loads the server module with dlopen
 * and drives the control through its OLE interfaces. navigate maps an address's scheme to a
 * protocol handler, reads the page through IInternetProtocol, parses the tag and hands the
 * control's module to embed. embed creates the control through DllGetClassObject and
 * IClassFactory, gives it a Site whose container moniker is the page address, loads the params
 * through a VXPropertyBag and activates the control in place. close undoes this, and embed calls
 * it first, so a container holds at most one control.
 */
#include "platform/ui/VXOleLite.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/ui/VXWinRegistry.h"

namespace Vantrel::win {

namespace {

// Sets the GUID's fields one by one, so the interface identifiers below can be written as their
// four parts.
constexpr GUID makeGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3,
                        uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
  GUID g;
  g.Data1 = a;
  g.Data2 = b;
  g.Data3 = c;
  const uint8_t d[8] = {d0, d1, d2, d3, d4, d5, d6, d7};
  for (int i = 0; i < 8; ++i) g.Data4[i] = d[i];
  return g;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// A registry string under HKEY_CLASSES_ROOT, "" when absent.
std::string classesValue(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != 0) return "";
  char buffer[1024] = {};
  // One byte of the zero-filled buffer is held back, so a value that fills the given size is still
  // followed by a zero when it becomes a std::string.
  DWORD type = 0, size = sizeof buffer - 1;
  const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  // A failed read or a value that is not REG_SZ gives "", the same as a missing key, so callers
  // only test for empty.
  return e == 0 && type == REG_SZ ? std::string(buffer) : std::string();
}

// Decodes the five named entities and decimal or hex numeric references in attribute values.
// Anything it cannot decode is copied through unchanged, starting with its '&'. The result is
// never rescanned, so "&amp;lt;" becomes "&lt;", not "<".
std::string decodeEntities(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    // The 10-character limit stops a stray '&' in ordinary text from reaching a far-off ';' and
    // swallowing the text in between.
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    std::string rep;
    if (name == "amp")
      rep = "&";
    else if (name == "lt")
      rep = "<";
    else if (name == "gt")
      rep = ">";
    else if (name == "quot")
      rep = "\"";
    else if (name == "apos")
      rep = "'";
    else if (name.size() > 1 && name[0] == '#') {
      // strtol stops at the first non-digit, so "#65" gives 65 and "#x41" gives 0x41; a reference
      // with no digits gives 0 and is copied as it is.
      const long code = name[1] == 'x' || name[1] == 'X' ? std::strtol(name.c_str() + 2, nullptr, 16)
                                                         : std::strtol(name.c_str() + 1, nullptr, 10);
      // Codes below 0x80 become one byte; higher codes pass through a one-unit UTF-16 string to
      // get their UTF-8 bytes.
      if (code > 0 && code < 0x80)
        rep = std::string(1, static_cast<char>(code));
      else if (code >= 0x80 && code < 0x110000)
        rep = utf16ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
    }
    // An unknown name such as "nbsp" leaves rep empty: only the '&' is copied here, and the name
    // and ';' follow on later passes of the loop.
    if (rep.empty()) {
      out += s[i];
      continue;
    }
    out += rep;
    // Jump to the ';' so that the loop's ++i resumes after the whole reference.
    i = semi;
  }
  return out;
}

// The attributes of the tag starting at `at` (just after its name), up to
// its '>'; `end` receives the position after it.
std::vector<std::pair<std::string, std::string>> attributes(const std::string& html, size_t at, size_t* end) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = at;
  while (i < html.size() && html[i] != '>') {
    while (i < html.size() && (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/')) ++i;
    if (i >= html.size() || html[i] == '>') break;
    // A name runs to '=', '>' or whitespace; an attribute with no '=' is stored with an empty
    // value.
    size_t n = i;
    while (n < html.size() && html[n] != '=' && html[n] != '>' &&
           !std::isspace(static_cast<unsigned char>(html[n])))
      ++n;
    std::string name = html.substr(i, n - i);
    std::string value;
    i = n;
    if (i < html.size() && html[i] == '=') {
      ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char q = html[i++];
        // An unclosed quote takes the value to the end of the text, and the scan stops there.
        const size_t close = html.find(q, i);
        value = html.substr(i, close == std::string::npos ? std::string::npos : close - i);
        i = close == std::string::npos ? html.size() : close + 1;
      } else {
        size_t v = i;
        while (v < html.size() && html[v] != '>' && !std::isspace(static_cast<unsigned char>(html[v]))) ++v;
        value = html.substr(i, v - i);
        i = v;
      }
    }
    out.emplace_back(name, decodeEntities(value));
  }
  *end = i < html.size() ? i + 1 : html.size();
  return out;
}

// Returns the first '<' at or after `from` that is followed by `name`, compared without regard to
// case, and then by a character that is not alphanumeric. So "param" matches "<PARAM " but not
// "<params", and "/object" matches "</object>". Returns npos when there is none.
size_t findTag(const std::string& html, const char* name, size_t from) {
  const size_t n = std::strlen(name);
  for (size_t i = html.find('<', from); i != std::string::npos; i = html.find('<', i + 1)) {
    if (strncasecmp(html.c_str() + i + 1, name, n) == 0 &&
        (i + 1 + n >= html.size() || !std::isalnum(static_cast<unsigned char>(html[i + 1 + n]))))
      return i;
  }
  return std::string::npos;
}

}  // namespace

const IID IID_IOleClientSite = makeGuid(0x00000118, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IOleObject = makeGuid(0x00000112, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersistPropertyBag =
    makeGuid(0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
const IID IID_IViewObject = makeGuid(0x0000010D, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IOleInPlaceActiveObject = makeGuid(0x00000117, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);

// No AddRef here, because the bag's reference counts are constant.
HRESULT VXPropertyBag::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
    *out = static_cast<IPropertyBag*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VXPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
  if (!name || !value) return E_POINTER;
  // The requested name is converted to UTF-8 and compared with strcasecmp, so "Src" finds a param
  // stored as "src"; among duplicates the first one wins.
  const std::string wanted = utf16ToUtf8(std::u16string_view(name, olestrlen(name)));
  for (const auto& [n, v] : m_values) {
    if (strcasecmp(n.c_str(), wanted.c_str()) != 0) continue;
    // Whatever the caller's VARIANT held is cleared before it is overwritten; the new BSTR then
    // belongs to the caller.
    VariantClear(value);
    const std::u16string wide = utf8ToUtf16(v);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(wide.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  return E_INVALIDARG;
}

// Fails only when there is no <object> tag or out is null; a tag without classid gives an empty
// classId. The +7 skips "<object" to reach its attributes. Params are taken from after the opening
// tag up to "</object>", or to the end of the text if there is no close tag. Params without a name
// are dropped.
bool parseObjectTag(const std::string& html, VXObjectTag* out) {
  const size_t object = findTag(html, "object", 0);
  if (object == std::string::npos || !out) return false;
  *out = VXObjectTag{};
  size_t next = 0;
  for (auto& [n, v] : attributes(html, object + 7, &next)) {
    if (strcasecmp(n.c_str(), "classid") == 0)
      out->classId = strncasecmp(v.c_str(), "CLSID:", 6) == 0 ? v.substr(6) : v;
  }
  const size_t close = findTag(html, "/object", next);
  // attributes moves `next` past each param tag it reads, so each search starts after the param
  // before it.
  for (size_t p = findTag(html, "param", next);
       p != std::string::npos && (close == std::string::npos || p < close);
       p = findTag(html, "param", next)) {
    std::string name, value;
    for (auto& [n, v] : attributes(html, p + 6, &next)) {
      if (strcasecmp(n.c_str(), "name") == 0) name = v;
      if (strcasecmp(n.c_str(), "value") == 0) value = v;
    }
    if (!name.empty()) out->params.emplace_back(name, value);
  }
  return true;
}

// The container's client site: its moniker is the page's address.
class VXOleContainer::Site final : public IOleClientSite {
 public:
  explicit Site(std::string address) : m_address(std::move(address)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  // The site starts with one reference, which the container holds in m_site; the destructor is
  // private, so only Release can delete it.
  ULONG Release() override {
    const ULONG r = --m_refs;
    if (!r) delete this;
    return r;
  }
  HRESULT GetMoniker(DWORD, DWORD which, IMoniker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the container moniker is answered; with no page address the control gets E_FAIL and a
    // null moniker.
    if (which != OLEWHICHMK_CONTAINER || m_address.empty()) return E_FAIL;
    const std::u16string wide = utf8ToUtf16(m_address);
    return CreateURLMoniker(nullptr, wide.c_str(), out);
  }

 private:
  ~Site() = default;
  std::string m_address;
  ULONG m_refs = 1;
};

VXOleContainer::VXOleContainer() = default;

VXOleContainer::~VXOleContainer() { close(); }

// Releases in the reverse order of embed: first the cached IDispatch, then the control (after its
// client site is cleared so it stops pointing at Site), then the container's own reference to
// Site.
void VXOleContainer::close() {
  if (m_dispatch) m_dispatch->Release();
  m_dispatch = nullptr;
  if (m_control) {
    IOleObject* ole = nullptr;
    if (SUCCEEDED(m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) {
      (void)ole->SetClientSite(nullptr);  // the site goes next; the answer changes nothing
      ole->Release();
    }
    m_control->Release();
  }
  m_control = nullptr;
  if (m_site) m_site->Release();
  m_site = nullptr;
  // The module stays loaded: its objects' threads may outlive this call.
}

HRESULT VXOleContainer::embed(const std::string& modulePath, const CLSID& clsid,
                              const std::string& pageAddress,
                              const std::vector<std::pair<std::string, std::string>>& params, HWND parent,
                              const RECT& rect) {
  // Any control already held is released first; each later step returns its failure at once.
  close();
  m_module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_module) return E_FAIL;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_module, "DllGetClassObject"));
  if (!getClassObject) return E_FAIL;
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The control is stored in m_control straight away, so if a later step fails it stays held until
  // close releases it.
  hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&m_control));
  factory->Release();
  if (FAILED(hr)) return hr;
  m_site = new Site(pageAddress);
  IOleObject* ole = nullptr;
  hr = m_control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  if (FAILED(hr)) return hr;
  // SetClientSite's result decides both steps below: if it fails, neither the property load nor
  // DoVerb runs, and its HRESULT is returned.
  hr = ole->SetClientSite(m_site);
  IPersistPropertyBag* persist = nullptr;
  // A control without IPersistPropertyBag is still activated. A failed Load does not stop
  // activation; it is only reported through loadResult.
  if (SUCCEEDED(hr) &&
      SUCCEEDED(m_control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)))) {
    // The bag lives on the stack for this block only; its AddRef and Release do not keep it alive.
    VXPropertyBag bag(params);
    m_loadResult = persist->Load(&bag, nullptr);
    persist->Release();
  }
  // In-place activation creates the control's window inside parent at rect.
  if (SUCCEEDED(hr)) hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, m_site, parent, &rect);
  ole->Release();
  return hr;
}

HRESULT VXOleContainer::navigate(const std::string& address, HWND parent, const RECT& rect) {
  // The scheme is the text before the first ':', so for "x:y" the handler key is
  // PROTOCOLS\Handler\x.
  const size_t colon = address.find(':');
  if (colon == std::string::npos) return INET_E_INVALID_URL;
  const std::string handler = classesValue("PROTOCOLS\\Handler\\" + address.substr(0, colon), "CLSID");
  GUID protocolId;
  if (handler.empty() || !guidFromString(handler, &protocolId)) return INET_E_INVALID_URL;
  // A null value name reads the key's default value, which holds the module's path.
  const std::string module = classesValue("CLSID\\" + handler + "\\InprocServer32", nullptr);
  void* lib = module.empty() ? nullptr : dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto getClassObject = lib ? reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject")) : nullptr;
  if (!getClassObject) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(protocolId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IInternetProtocol* protocol = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&protocol));
  factory->Release();
  if (FAILED(hr)) return hr;
  const std::u16string wide = utf8ToUtf16(address);
  hr = protocol->Start(wide.c_str(), nullptr, nullptr, 0, 0);
  m_page.clear();
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(hr) && protocol->Read(buffer, sizeof buffer, &got) == S_OK) m_page.append(buffer, got);
  protocol->Release();
  if (FAILED(hr)) return hr;
  // Only the text before the first zero byte is parsed as HTML; pageHtml still holds every byte
  // that was read.
  const std::string html = m_page.substr(0, m_page.find('\0'));
  GUID controlId;
  if (!parseObjectTag(html, &m_tag) || !guidFromString(m_tag.classId, &controlId)) return E_FAIL;
  // classId is stored without braces, so they are added here: a classid of "CLSID:x" is looked up
  // under CLSID\{x}\InprocServer32.
  const std::string controlModule = classesValue("CLSID\\{" + m_tag.classId + "}\\InprocServer32", nullptr);
  if (controlModule.empty()) return REGDB_E_CLASSNOTREG;
  // The page address becomes the site's moniker, and the tag's params fill the property bag.
  return embed(controlModule, controlId, address, m_tag.params, parent, rect);
}

// The reference is cached in m_dispatch and released by close; a failed query leaves it null and
// is tried again on the next call.
IDispatch* VXOleContainer::dispatch() {
  if (!m_dispatch && m_control) {
    if (FAILED(m_control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_dispatch))))
      m_dispatch = nullptr;
  }
  return m_dispatch;
}

HRESULT VXOleContainer::draw(HDC dc, const RECT& bounds) {
  if (!m_control) return E_FAIL;
  IViewObject* view = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) return hr;
  // Draws the content aspect straight into dc over bounds, with no target device, metafile bounds
  // or continue callback.
  hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  view->Release();
  return hr;
}

HRESULT VXOleContainer::activateFrame(BOOL activate) {
  if (!m_control) return E_FAIL;
  IOleInPlaceActiveObject* active = nullptr;
  HRESULT hr = m_control->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active));
  if (FAILED(hr)) return hr;
  // The control's own answer is passed back unchanged.
  hr = active->OnFrameWindowActivate(activate);
  active->Release();
  return hr;
}

}  // namespace Vantrel::win
