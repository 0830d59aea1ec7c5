#pragma once

// A container's side of the control interfaces, for tests and vx-host
// --activex: loads a module and its class factories, creates a control,
// gives it a client site whose moniker is the page address and a property
// bag of the page's parameters, activates it in place in a site window on
// the page, draws it into any DC, invokes its dispatch methods and releases
// it. An address with a scheme that has a registered protocol handler
// (HKEY_CLASSES_ROOT\PROTOCOLS\Handler\<scheme>, value "CLSID") is opened by
// running the handler and embedding the object of the page it serves.

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

class VXActiveXHost {
 public:
  VXActiveXHost();
  ~VXActiveXHost();
  VXActiveXHost(const VXActiveXHost&) = delete;
  VXActiveXHost& operator=(const VXActiveXHost&) = delete;

  // dlopen and DllGetClassObject. REGDB_E_CLASSNOTREG when the module has no
  // factory export; loadFailure says why a load failed in words.
  HRESULT load(const std::string& path);
  const std::string& loadFailure() const { return m_loadFailure; }
  // The module's DllRegisterServer (its registry entries), when it has one.
  HRESULT registerServer();

  void setPage(const std::string& address, const RECT& pageRect);
  HWND pageWindow() const { return m_page; }
  HWND siteWindow() const { return m_site; }

  // Creates the control of `clsid` through the module's class factory.
  HRESULT create(const CLSID& clsid);
  // Client site, property bag, in-place activation over `rect`.
  HRESULT embed(const std::vector<std::pair<std::string, std::string>>& params, const RECT& rect);
  HRESULT resize(int width, int height);
  HRESULT draw(HDC dc, const RECT& bounds);
  // Arguments in declaration order.
  HRESULT invoke(DISPID id, const std::vector<VARIANT>& args);
  void release();

  // Runs the protocol handler registered for the address's scheme, reads
  // the page it serves, and creates and embeds the object that page names
  // (its class id and its "src" parameter).
  HRESULT navigate(const std::string& address, const RECT& rect);
  const std::string& servedPage() const { return m_served; }
  const std::vector<ULONG>& progressReported() const { return m_progress; }

  // Property names the control asked the bag for, in order.
  const std::vector<std::string>& bagReads() const { return m_bagReads; }

 private:
  class Site;
  class Bag;
  class Sink;
  IUnknown* createObject(const CLSID& clsid, REFIID iid, HRESULT* hr);

  void* m_module = nullptr;
  std::string m_loadFailure;
  DllGetClassObjectFn m_getClassObject = nullptr;
  std::string m_pageAddress;
  HWND m_page = nullptr;
  HWND m_site = nullptr;
  IUnknown* m_control = nullptr;
  Site* m_clientSite = nullptr;
  std::vector<std::string> m_bagReads;
  std::string m_served;
  std::vector<ULONG> m_progress;
};

}  // namespace Vantrel::win
