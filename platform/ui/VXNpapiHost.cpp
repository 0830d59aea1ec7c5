/*
 * Loads an NPAPI plug-in module, hosts one instance of it in a child site window on a popup page
 * window, and answers its URL requests with deferred streams. Calls go load, then optionally
 * setPage, then embed, with resize and print while live, then destroy and unload; the destructor
 * runs destroy, unload and the page's teardown in that order. m_live marks a created instance,
 * m_module the loaded module, and the static callbacks reach the host through the instance's ndata
 * or the site window's extra slot.
 */
#include "platform/ui/VXNpapiHost.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "platform/ui/VXModuleLoad.h"
#include "platform/ui/VXWinControlDraw.h"
#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

namespace {

// Its lParam carries a heap string whose ownership passes to the site window's procedure once the
// post succeeds.
constexpr UINT kDeliverStream = WM_USER + 300;  // private to the site window
constexpr const char* kPageClass = "VXHostPage";
constexpr const char* kSiteClass = "VXHostPluginSite";

// Registers both classes once per process; the site class reserves one LONG_PTR of extra window
// memory for the host pointer that embed stores and siteProc reads.
void registerHostClasses(WNDPROC siteProc) {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSA page;
  page.lpfnWndProc = detail::whitePageProc;
  page.lpszClassName = kPageClass;
  (void)RegisterClassA(&page);  // a class registered before stays registered
  WNDCLASSA site;
  site.lpfnWndProc = siteProc;
  site.cbWndExtra = sizeof(LONG_PTR);
  site.lpszClassName = kSiteClass;
  (void)RegisterClassA(&site);  // a class registered before stays registered
}

// e.g. "a|b" gives {"a", "b"} and an empty string gives no parts; a trailing separator adds no
// empty part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

}  // namespace

// Lets getUrl, which receives only the NPP, find this host.
VXNpapiHost::VXNpapiHost() { m_instance.ndata = this; }

// The instance goes first, since NPP_Destroy runs code from the module that unload then closes.
VXNpapiHost::~VXNpapiHost() {
  (void)destroy();  // what is left to take down; errors have nobody to go to
  (void)unload();
  if (m_page && IsWindow(m_page)) DestroyWindow(m_page);
}

// Opens the module on its own handle, separate from m_module, and closes it again; the strings are
// copied out before dlclose because the block lives in the module's memory. False, with the
// outputs untouched, when the module cannot be opened or yields no block.
bool VXNpapiHost::readVersionBlock(const std::string& path, std::string* mimeTypes, std::string* fileName) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto fn = reinterpret_cast<VXGetVersionBlockFn>(dlsym(h, kVersionBlockSymbol));
  const VXModuleVersionBlock* block = fn ? fn() : nullptr;
  if (block) {
    if (mimeTypes) *mimeTypes = block->mimeTypes ? block->mimeTypes : "";
    if (fileName) *fileName = block->fileName ? block->fileName : "";
  }
  dlclose(h);
  return block != nullptr;
}

// Returns the first candidate, in order, whose '|' separated list holds the MIME type in any case,
// e.g. "TEXT/BAR" matches "application/x-foo|text/bar"; an empty string when none does.
std::string VXNpapiHost::chooseModule(const std::vector<std::string>& candidates,
                                      const std::string& mimeType) {
  for (const std::string& path : candidates) {
    std::string types;
    if (!readVersionBlock(path, &types, nullptr)) continue;
    for (const std::string& t : split(types, '|')) {
      if (strcasecmp(t.c_str(), mimeType.c_str()) == 0) return path;
    }
  }
  return "";
}

// Each failure leaves its reason in m_loadFailure; browserVersion becomes the browser table's
// version, major << 8 | minor.
NPError VXNpapiHost::load(const std::string& path, uint16_t browserVersion) {
  if (m_module) {
    m_loadFailure = "a module is loaded already";
    return NPERR_GENERIC_ERROR;
  }
  m_loadFailure.clear();
  m_module = loadModule(path, &m_loadFailure);
  if (!m_module) return NPERR_MODULE_LOAD_FAILED_ERROR;
  auto entry = reinterpret_cast<NP_GetEntryPointsFn>(dlsym(m_module, "NP_GetEntryPoints"));
  auto init = reinterpret_cast<NP_InitializeFn>(dlsym(m_module, "NP_Initialize"));
  if (!entry || !init) {
    dlclose(m_module);
    m_module = nullptr;
    m_loadFailure = path + " has no NP_GetEntryPoints and NP_Initialize: it is no NPAPI plug-in";
    return NPERR_MODULE_LOAD_FAILED_ERROR;
  }
  // The module fills m_funcs; its error is returned unchanged.
  NPError e = entry(&m_funcs);
  if (e != NPERR_NO_ERROR) {
    m_loadFailure = "its NP_GetEntryPoints failed with error " + std::to_string(e);
    return e;
  }
  // Rebuilt on every load with geturl as the one function set; as a member it stays at one address
  // for the module to keep.
  m_browser = NPNetscapeFuncs{};
  m_browser.version = browserVersion;
  m_browser.geturl = &VXNpapiHost::getUrl;
  e = init(&m_browser);
  if (e != NPERR_NO_ERROR)
    m_loadFailure = "its NP_Initialize refused this browser with error " + std::to_string(e);
  return e;
}

// Remembers the address, against which getUrl resolves relative URLs; the first call creates the
// page, later ones move and resize it.
void VXNpapiHost::setPage(const std::string& address, const RECT& pageRect) {
  registerHostClasses(&VXNpapiHost::siteProc);
  m_pageAddress = address;
  if (!m_page) {
    m_page = CreateWindowExA(0, kPageClass, address.c_str(), WS_POPUP | WS_VISIBLE, pageRect.left,
                             pageRect.top, pageRect.right - pageRect.left, pageRect.bottom - pageRect.top,
                             nullptr, nullptr, nullptr, nullptr);
  } else {
    SetWindowPos(m_page, nullptr, pageRect.left, pageRect.top, pageRect.right - pageRect.left,
                 pageRect.bottom - pageRect.top, SWP_NOZORDER);
  }
}

// Needs newp and setwindow from the module. With no page yet, one is made at the origin reaching
// 10 pixels past the plug-in's rectangle, e.g. right 200 and bottom 100 give a 210 by 110 page.
NPError VXNpapiHost::embed(const std::string& mimeType,
                           const std::vector<std::pair<std::string, std::string>>& params, const RECT& rect) {
  if (!m_funcs.newp || !m_funcs.setwindow) return NPERR_INVALID_FUNCTABLE_ERROR;
  if (!m_page) setPage(m_pageAddress, RECT{0, 0, rect.right + 10, rect.bottom + 10});
  m_mime = mimeType;
  std::vector<std::string> names, values;
  for (auto& [n, v] : params) {
    names.push_back(n);
    values.push_back(v);
  }
  // argn and argv point into the copied names and values, since the entry takes writable char*;
  // those vectors must outlive the newp call.
  std::vector<char*> argn, argv;
  for (size_t i = 0; i < names.size(); ++i) {
    argn.push_back(names[i].data());
    argv.push_back(values[i].data());
  }
  std::string mime = mimeType;
  const NPError e = m_funcs.newp(mime.data(), &m_instance, NP_EMBED, static_cast<int16_t>(argn.size()),
                                 argn.data(), argv.data(), nullptr);
  if (e != NPERR_NO_ERROR) return e;
  // Set as soon as NPP_New succeeds, so destroy still calls NPP_Destroy if the site window then
  // fails.
  m_live = true;
  m_site = CreateWindowExA(0, kSiteClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, m_page, nullptr, nullptr, nullptr);
  if (!m_site) return NPERR_GENERIC_ERROR;
  // Stored before setwindow so a kDeliverStream posted from inside the plug-in finds the host.
  SetWindowLongPtrA(m_site, 0, reinterpret_cast<LONG_PTR>(this));
  // A click in the plug-in's area gives it the keyboard, as browsers do.
  VXWinInput::setFocusOnClick(m_site);
  // Position is the rectangle's corner in the page's client area.
  m_window = NPWindow{};
  m_window.window = m_site;
  m_window.x = rect.left;
  m_window.y = rect.top;
  m_window.width = static_cast<uint32_t>(rect.right - rect.left);
  m_window.height = static_cast<uint32_t>(rect.bottom - rect.top);
  const NPError shown = m_funcs.setwindow(&m_instance, &m_window);
  // The page is active and the plug-in is all it holds: the plug-in's own
  // window takes the keyboard, as a browser gives it to a sole plug-in.
  if (shown == NPERR_NO_ERROR && GetActiveWindow() == m_page && IsWindowVisible(m_site)) {
    HWND inner = GetWindow(m_site, GW_CHILD);
    (void)SetFocus(inner ? inner : m_site);  // returns the window that had the focus, not a status
  }
  return shown;
}

// Keeps the site's position, updates only the size in m_window and tells the plug-in again;
// invalid instance when none is live.
NPError VXNpapiHost::resize(int width, int height) {
  if (!m_live || !m_site) return NPERR_INVALID_INSTANCE_ERROR;
  SetWindowPos(m_site, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  m_window.width = static_cast<uint32_t>(width);
  m_window.height = static_cast<uint32_t>(height);
  return m_funcs.setwindow(&m_instance, &m_window);
}

// Embed-mode print with the window's origin moved to 0,0, so the plug-in draws at the printer DC's
// origin at its on-screen size.
void VXNpapiHost::print(HDC dc) {
  if (!m_live || !m_funcs.print) return;
  NPPrint p;
  p.mode = NP_EMBED;
  p.print.embedPrint.window = m_window;
  p.print.embedPrint.window.x = 0;
  p.print.embedPrint.window.y = 0;
  p.print.embedPrint.platformPrint = dc;
  m_funcs.print(&m_instance, &p);
}

// Returns at once when no instance is live, so a second call and the destructor's call do nothing.
// Focus-on-click is turned off before the site window it names is destroyed.
NPError VXNpapiHost::destroy() {
  if (!m_live) return NPERR_NO_ERROR;
  m_live = false;
  VXWinInput::setFocusOnClick(nullptr);
  NPSavedData* saved = nullptr;
  const NPError e = m_funcs.destroy ? m_funcs.destroy(&m_instance, &saved) : NPERR_NO_ERROR;
  if (m_site && IsWindow(m_site)) DestroyWindow(m_site);
  m_site = nullptr;
  return e;
}

// Calls NP_Shutdown when the module exports it, then clears m_funcs so a later embed reports an
// invalid table.
NPError VXNpapiHost::unload() {
  if (!m_module) return NPERR_NO_ERROR;
  auto shutdown = reinterpret_cast<NP_ShutdownFn>(dlsym(m_module, "NP_Shutdown"));
  const NPError e = shutdown ? shutdown() : NPERR_NO_ERROR;
  dlclose(m_module);
  m_module = nullptr;
  m_funcs = NPPluginFuncs{};
  return e;
}

// Every accepted request is recorded as an absolute URL; with failRequests set, requests fail
// before they are recorded.
NPError VXNpapiHost::getUrl(NPP npp, const char* url, const char* target) {
  auto* host = npp ? static_cast<VXNpapiHost*>(npp->ndata) : nullptr;
  if (!host || !url) return NPERR_INVALID_INSTANCE_ERROR;
  if (host->failRequests) return NPERR_GENERIC_ERROR;
  const std::string absolute = resolveUrlReference(host->m_pageAddress, url);
  host->m_requests.push_back(absolute);
  // With no target the answer comes back to the plug-in as a stream, later,
  // as a browser would deliver it.
  if (!target && host->m_site) {
    auto* copy = new std::string(absolute);
    // When the post fails nobody else will free the copy.
    if (!PostMessageA(host->m_site, kDeliverStream, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
  }
  return NPERR_NO_ERROR;
}

LRESULT VXNpapiHost::siteProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kDeliverStream) {
    // Owns the posted string, so it is freed even when no host is stored.
    std::unique_ptr<std::string> url(reinterpret_cast<std::string*>(l));
    auto* host = reinterpret_cast<VXNpapiHost*>(GetWindowLongPtrA(h, 0));
    if (host) host->deliver(*url);
    return 0;
  }
  if (m == WM_PAINT) {
    detail::paintWith(h, [](HDC dc, const RECT& r) { detail::fillColour(dc, r, RGB(255, 255, 255)); });
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Does nothing unless an instance is live and offers NPP_NewStream. Each newstream result is
// recorded in m_streamResults; the stream is offered as not seekable with the instance's own MIME
// type, and lives only for this call.
void VXNpapiHost::deliver(const std::string& url) {
  if (!m_live || !m_funcs.newstream) return;
  NPStream stream;
  stream.url = url.c_str();
  stream.ndata = this;
  uint16_t type = NP_NORMAL;
  std::string mime = m_mime;
  const NPError e = m_funcs.newstream(&m_instance, mime.data(), &stream, 0, &type);
  m_streamResults.push_back(e);
  // A refused stream ends there; an accepted one gets no data (nothing is
  // fetched) and is closed as done.
  if (e == NPERR_NO_ERROR && m_funcs.destroystream)
    (void)m_funcs.destroystream(&m_instance, &stream, NPRES_DONE);  // the stream is closed either way
}

}  // namespace Vantrel::win
