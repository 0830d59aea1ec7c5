#pragma once

// COM-lite: the interfaces, records and codes that the plug-in's COM face,
// its registration and its protocol handler use, over our own runtime:
// GUIDs, BSTRs and VARIANTs, IUnknown/IDispatch (Invoke from a static DISPID
// table), class factories, property bags, URL monikers (reference
// resolution as RFC 3986 section 5 gives it), the component-categories
// manager over the registry, module file names through the dynamic loader
// and UTF-8 <-> UTF-16 conversion.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

using ULONG = uint32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
};

// A GUID from its fields as written {aaaaaaaa-bbbb-cccc-d0d1-d2..d7}.
constexpr GUID makeGuid(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1, uint8_t d2, uint8_t d3,
                        uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7) {
  GUID g;
  g.Data1 = a;
  g.Data2 = b;
  g.Data3 = c;
  g.Data4[0] = d0;
  g.Data4[1] = d1;
  g.Data4[2] = d2;
  g.Data4[3] = d3;
  g.Data4[4] = d4;
  g.Data4[5] = d5;
  g.Data4[6] = d6;
  g.Data4[7] = d7;
  return g;
}
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional on input).
bool guidFromString(std::string_view text, GUID* out);
std::string guidToString(const GUID& g);  // upper-case, with braces

// ---- Codes ----
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002);
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD COINIT_MULTITHREADED = 0;
constexpr DWORD COINIT_APARTMENTTHREADED = 2;
constexpr UINT CP_UTF8 = 65001;

// ---- Strings ----
std::u16string utf8ToUtf16(std::string_view text);  // invalid bytes become U+FFFD
std::string utf16ToUtf8(std::u16string_view text);  // lone surrogates become U+FFFD
size_t olestrlen(LPCOLESTR s);
// Code page 65001 only; other code pages fail (0). Lengths of -1 include the
// terminating zero, as the platform's functions count them.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* in, int inLength, OLECHAR* out,
                        int outLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR* in, int inLength, char* out, int outLength,
                        const char* defaultChar, BOOL* usedDefault);
BSTR SysAllocString(LPCOLESTR s);
BSTR SysAllocStringLen(LPCOLESTR s, UINT length);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);

// ---- VARIANT ----
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_UI4 = 19;
struct IUnknown;
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    int16_t iVal;
    ULONG ulVal;
    double dblVal;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
    IUnknown* punkVal;
  };
  VARIANT() : dblVal(0) {}
};
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Converts between I2, I4, UI4, R8, BOOL and BSTR (numbers in the C locale).
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, WORD flags, VARTYPE vt);

struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;  // in reverse order, as the caller pushed them
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};
struct EXCEPINFO;

// ---- Interfaces ----
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
struct ITypeInfo;
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};
struct IErrorLog;
struct IPropertyBag : IUnknown {
  virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;

 protected:
  ~IPropertyBag() = default;
};
struct IBindCtx;
struct IMoniker : IUnknown {
  // The moniker's address, allocated with CoTaskMemAlloc.
  virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, LPOLESTR* name) = 0;

 protected:
  ~IMoniker() = default;
};
struct CATEGORYINFO {
  CATID catid;
  LCID lcid = 0;
  OLECHAR szDescription[128] = {};
};
struct ICatRegister : IUnknown {
  virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
  virtual HRESULT UnRegisterCategories(ULONG count, CATID* ids) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) = 0;

 protected:
  ~ICatRegister() = default;
};
// Progress and data notifications of a pluggable protocol.
struct IInternetProtocolSink : IUnknown {
  virtual HRESULT ReportProgress(ULONG status, LPCOLESTR text) = 0;
  virtual HRESULT ReportData(DWORD flags, ULONG progress, ULONG progressMax) = 0;
  virtual HRESULT ReportResult(HRESULT result, DWORD error, LPCOLESTR text) = 0;

 protected:
  ~IInternetProtocolSink() = default;
};
struct IInternetProtocol : IUnknown {
  virtual HRESULT Start(LPCOLESTR url, IInternetProtocolSink* sink, void* bindInfo, DWORD flags,
                        uintptr_t reserved) = 0;
  virtual HRESULT Continue(void* data) = 0;
  virtual HRESULT Abort(HRESULT reason, DWORD options) = 0;
  virtual HRESULT Terminate(DWORD options) = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Seek(int64_t move, DWORD origin, uint64_t* position) = 0;
  virtual HRESULT LockRequest(DWORD options) = 0;
  virtual HRESULT UnlockRequest() = 0;

 protected:
  ~IInternetProtocol() = default;
};
// ---- Embedding (our own lean forms of the OLE control interfaces) ----
struct IOleClientSite : IUnknown {
  // The container's moniker (the page's address) for `which` ==
  // OLEWHICHMK_CONTAINER.
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;

 protected:
  ~IOleClientSite() = default;
};
constexpr DWORD OLEGETMONIKER_FORCEASSIGN = 2;
constexpr DWORD OLEWHICHMK_CONTAINER = 1;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  // In-place activation makes the control's window as a child of `parent`
  // over `rect`.
  virtual HRESULT DoVerb(LONG verb, const MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                         const RECT* rect) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;

 protected:
  ~IOleObject() = default;
};
struct IPersistPropertyBag : IUnknown {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};
constexpr DWORD DVASPECT_CONTENT = 1;
struct IViewObject : IUnknown {
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectData, void* targetDevice, HDC targetDc, HDC dc,
                       const RECT* bounds, const RECT* metafileBounds, void* cont, uintptr_t contArg) = 0;

 protected:
  ~IViewObject() = default;
};
struct IOleInPlaceObject : IUnknown {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;

 protected:
  ~IOleInPlaceObject() = default;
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
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleInPlaceActiveObject;
// The module export that gives a class's factory.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);

constexpr ULONG BINDSTATUS_FINDINGRESOURCE = 1;
constexpr ULONG BINDSTATUS_CONNECTING = 2;
constexpr ULONG BINDSTATUS_SENDINGREQUEST = 11;
constexpr ULONG BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE = 22;
constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 1;
constexpr DWORD BSCF_LASTDATANOTIFICATION = 4;
constexpr DWORD BSCF_DATAFULLYAVAILABLE = 8;

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_IPropertyBag;
extern const IID IID_IMoniker;
extern const IID IID_ICatRegister;
extern const IID IID_IInternetProtocol;
extern const IID IID_NULL;
extern const CLSID CLSID_StdComponentCategoriesMgr;
extern const CATID CATID_SafeForScripting;
extern const CATID CATID_SafeForInitializing;

// ---- Objects with one interface ----
// The IUnknown of an object that answers one interface besides IUnknown
// (`kIid`; IID_IUnknown for an object that answers IUnknown alone): a
// reference count that starts at one and deletes the object when it falls
// to zero. The destructor is virtual, so a derived class releases what it
// holds in its own destructor.
template <class Interface, const IID& kIid>
class VXComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG r = --m_refs;
    if (!r) delete this;
    return r;
  }

 protected:
  VXComObject() = default;
  virtual ~VXComObject() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// ---- Runtime ----
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Only the component-categories manager is built in; other classes come
// from the factories a host registers.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

// A URL moniker for `url` resolved against `context`'s display name (RFC
// 3986 section 5.2; a null context takes the address as it is).
HRESULT CreateURLMoniker(IMoniker* context, LPCOLESTR url, IMoniker** out);
// Reference resolution (RFC 3986 section 5.2) on UTF-8 text. A base
// without a scheme gives the reference unchanged.
std::string resolveUrlReference(const std::string& base, const std::string& reference);

// The file of the module whose handle (load address) is given; null for the
// main program. Returns the length copied, 0 on failure; a name that does
// not fit is cut to size - 1 and ERROR_INSUFFICIENT_BUFFER set.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// ---- Dispatch from a table ----
// One method of a dispatch interface: its DISPID, name and parameter types
// (in declaration order).
struct VXDispatchEntry {
  DISPID id;
  const char* name;
  std::vector<VARTYPE> params;
};
// Invoke through a table: finds the entry, checks the argument count and
// converts each argument to its declared type, then calls `call` with the
// converted arguments in declaration order.
HRESULT invokeFromTable(const std::vector<VXDispatchEntry>& table, DISPID id, WORD flags,
                        const DISPPARAMS* params, UINT* argErr,
                        const std::function<HRESULT(DISPID, const std::vector<VARIANT>&)>& call);
HRESULT idsOfNamesFromTable(const std::vector<VXDispatchEntry>& table, LPOLESTR* names, UINT count,
                            DISPID* ids);

// ---- The module version block ----
// What a browser reads from a plug-in module before loading it: the module
// exports `VX_GetVersionBlock` returning this record.
struct VXModuleVersionBlock {
  const char* fileName;       // "nppelview.dll"
  const char* mimeTypes;      // groups separated by '|'
  const char* fileExtents;    // per group, extensions separated by ','
  const char* fileOpenNames;  // per group
  const char* productVersion;
};
using VXGetVersionBlockFn = const VXModuleVersionBlock* (*)();
inline constexpr const char* kVersionBlockSymbol = "VX_GetVersionBlock";

}  // namespace Vantrel::win
