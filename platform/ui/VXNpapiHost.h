#pragma once

// A browser's side of the plug-in interface, for tests and vx-host: picks a
// module by the MIME types of its version block, loads and initialises it
// with a given browser version, embeds one instance (MIME type, parameters,
// rectangle) in a page window, answers NPN_GetURL by resolving against the
// page address and delivering the stream (nothing is fetched), resizes,
// prints and destroys. One host embeds one instance; it must be used on the
// thread that owns its windows.

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXNpapi.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

class VXNpapiHost {
 public:
  VXNpapiHost();
  ~VXNpapiHost();
  VXNpapiHost(const VXNpapiHost&) = delete;
  VXNpapiHost& operator=(const VXNpapiHost&) = delete;

  // The version block of a module file, read without initialising it.
  static bool readVersionBlock(const std::string& path, std::string* mimeTypes, std::string* fileName);
  // The first candidate whose version block lists the MIME type, or "".
  static std::string chooseModule(const std::vector<std::string>& candidates, const std::string& mimeType);

  // dlopen, NP_GetEntryPoints and NP_Initialize with the browser version
  // (major << 8 | minor). Returns the module's error, or
  // NPERR_MODULE_LOAD_FAILED_ERROR when it cannot be loaded; loadFailure
  // then says why in words.
  NPError load(const std::string& path, uint16_t browserVersion = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR);
  const std::string& loadFailure() const { return m_loadFailure; }
  const NPPluginFuncs& pluginFuncs() const { return m_funcs; }

  // The page the instance sits on: its address (for relative requests) and
  // its window (made at `pageRect`, screen coordinates, when first needed).
  void setPage(const std::string& address, const RECT& pageRect);
  HWND pageWindow() const { return m_page; }
  // The window given to the plug-in (a child of the page at the embed rectangle).
  HWND siteWindow() const { return m_site; }

  // NPP_New then the first NPP_SetWindow.
  NPError embed(const std::string& mimeType, const std::vector<std::pair<std::string, std::string>>& params,
                const RECT& rect);
  // Moves and sizes the site, then NPP_SetWindow with the same record.
  NPError resize(int width, int height);
  // NPP_Print of an embedded print into `dc` over the instance's rectangle.
  void print(HDC dc);
  NPError destroy();
  NPError unload();

  // Requests the module made with NPN_GetURL (absolute), and the answers of
  // NPP_NewStream to their delivery. With failRequests set, NPN_GetURL
  // fails with NPERR_GENERIC_ERROR and nothing is delivered.
  const std::vector<std::string>& urlRequests() const { return m_requests; }
  const std::vector<NPError>& streamResults() const { return m_streamResults; }
  bool failRequests = false;

 private:
  static NPError getUrl(NPP npp, const char* url, const char* target);
  static LRESULT siteProc(HWND, UINT, WPARAM, LPARAM);
  void deliver(const std::string& url);

  void* m_module = nullptr;
  std::string m_loadFailure;
  NPPluginFuncs m_funcs;
  NPNetscapeFuncs m_browser;
  NPP_t m_instance;
  bool m_live = false;
  NPWindow m_window;
  std::string m_pageAddress;
  HWND m_page = nullptr;
  HWND m_site = nullptr;
  std::string m_mime;
  std::vector<std::string> m_requests;
  std::vector<NPError> m_streamResults;
};

}  // namespace Vantrel::win
