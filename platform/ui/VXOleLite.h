#pragma once

// OLE-lite: the few OLE interfaces an embedded control and its container
// use with each other (client site and its moniker, the object's site and
// in-place activation, property-bag persistence, view-object drawing and
// frame activation), and a container that embeds one control from a COM
// server module on a page window. Interfaces carry only the operations
// the plug-in's control and its hosts call.

#include <map>
#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

constexpr DWORD OLEGETMONIKER_FORCEASSIGN = 2;
constexpr DWORD OLEWHICHMK_CONTAINER = 1;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
constexpr DWORD DVASPECT_CONTENT = 1;

struct IOleClientSite : IUnknown {
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;

 protected:
  ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** out) = 0;
  // In-place activation makes the control's window inside `parent`.
  virtual HRESULT DoVerb(LONG verb, IOleClientSite* site, HWND parent, const RECT* rect) = 0;

 protected:
  ~IOleObject() = default;
};

struct IPersistPropertyBag : IUnknown {
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

struct IViewObject : IUnknown {
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectData, void* targetDevice, HDC targetDc,
                       HDC drawDc, const RECT* bounds, const RECT* metafileBounds, void* continueCallback,
                       uintptr_t continueValue) = 0;

 protected:
  ~IViewObject() = default;
};

struct IOleInPlaceActiveObject : IUnknown {
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_IViewObject;
extern const IID IID_IOleInPlaceActiveObject;

// A property bag over name/value texts (names without regard to case);
// reads give VT_BSTR values, absent names E_INVALIDARG.
class VXPropertyBag final : public IPropertyBag {
 public:
  explicit VXPropertyBag(std::vector<std::pair<std::string, std::string>> values)
      : m_values(std::move(values)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return 1; }  // lives on the container's stack
  ULONG Release() override { return 1; }
  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

 private:
  std::vector<std::pair<std::string, std::string>> m_values;
};

// The HTML of a page as a container reads it for embedding: the first
// <object> element's classid ("CLSID:" stripped) and its <param> name and
// value pairs, character references decoded.
struct VXObjectTag {
  std::string classId;
  std::vector<std::pair<std::string, std::string>> params;
};
bool parseObjectTag(const std::string& html, VXObjectTag* out);

// A container for one control: loads the COM server module, creates the
// control through the module's class factory, gives it a client site
// whose moniker is the page's address, loads its properties, activates it
// in place in `parent` and draws it on request. Used on one thread.
class VXOleContainer {
 public:
  VXOleContainer();
  ~VXOleContainer();
  VXOleContainer(const VXOleContainer&) = delete;
  VXOleContainer& operator=(const VXOleContainer&) = delete;

  // Returns S_OK or the failing step's HRESULT (E_FAIL when the module or
  // its DllGetClassObject cannot be loaded).
  HRESULT embed(const std::string& modulePath, const CLSID& clsid, const std::string& pageAddress,
                const std::vector<std::pair<std::string, std::string>>& params, HWND parent,
                const RECT& rect);
  // Opens an address the way a browser does for the schemes with a
  // registered protocol handler: the handler's page is read through the
  // registry's PROTOCOLS\Handler\<scheme> class and its InprocServer32
  // module, and the control the page names is embedded with its params.
  HRESULT navigate(const std::string& address, HWND parent, const RECT& rect);
  // The page of the last navigate.
  const std::string& pageHtml() const { return m_page; }
  const VXObjectTag& objectTag() const { return m_tag; }
  HRESULT loadResult() const { return m_loadResult; }

  IUnknown* control() const { return m_control; }
  // The control's IDispatch (borrowed), or null.
  IDispatch* dispatch();
  HRESULT draw(HDC dc, const RECT& bounds);
  HRESULT activateFrame(BOOL activate);
  // Releases the control (its window goes with it).
  void close();

 private:
  class Site;
  void* m_module = nullptr;
  IUnknown* m_control = nullptr;
  IDispatch* m_dispatch = nullptr;
  Site* m_site = nullptr;
  std::string m_page;
  VXObjectTag m_tag;
  HRESULT m_loadResult = S_OK;
};

}  // namespace Vantrel::win
