#include "plugin/npapi/VXNSPluginBase.h"

#include <new>
#include <string>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginResources.h"

namespace Vantrel {

using namespace win;

namespace {

NPNetscapeFuncs* g_browser = nullptr;
NPPluginFuncs* g_funcs = nullptr;

constexpr int kClassNameCapacity = 300;
constexpr int32_t kWriteReady = 0x0FFFFFFF;

VXNSPluginBase* baseOf(NPP npp) { return static_cast<VXNSPluginBase*>(npp->pdata); }

NPError nppNew(NPMIMEType, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  auto* base = new (std::nothrow) VXNSPluginBase(npp);
  if (!base) return NPERR_OUT_OF_MEMORY_ERROR;
  npp->pdata = base;
  return base->New(argc, argn, argv);
}

NPError nppDestroy(NPP npp, NPSavedData**) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  VXNSPluginBase* base = baseOf(npp);
  if (!base) return NPERR_NO_ERROR;
  const NPError e = base->Destroy();
  // The instance record goes with the instance (it used to be left behind).
  delete base;
  npp->pdata = nullptr;
  return e;
}

NPError nppSetWindow(NPP npp, NPWindow* window) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  VXNSPluginBase* base = baseOf(npp);
  return base ? base->SetWindow(window) : NPERR_NO_ERROR;
}

NPError nppNewStream(NPP npp, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  VXNSPluginBase* base = baseOf(npp);
  return base ? base->NewStream(type, stream, seekable, stype) : NPERR_NO_ERROR;
}

NPError nppDestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
void nppStreamAsFile(NPP, NPStream*, const char*) {}
int32_t nppWriteReady(NPP, NPStream*) { return kWriteReady; }
int32_t nppWrite(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }
void nppPrint(NPP npp, NPPrint* print) {
  if (npp && npp->pdata && print) baseOf(npp)->Print(print);
}
void nppUrlNotifyNothing(NPP, const char*, NPReason, void*) {}

}  // namespace

NPError VXNSPluginBase::New(int16_t argc, char* argn[], char* argv[]) {
  if (!m_control) {
    m_control.reset(new (std::nothrow) CNSVeltroPlugin());
    if (!m_control) return NPERR_OUT_OF_MEMORY_ERROR;
  }
  for (int16_t i = 0; i < argc; ++i) {
    // An unknown name is kept in lastStatus; it does not stop the instance.
    (void)m_control->Controller().SetParameter(argn ? argn[i] : nullptr, argv ? argv[i] : nullptr);
  }
  return NPERR_NO_ERROR;
}

NPError VXNSPluginBase::SetWindow(NPWindow* window) {
  if (!window || !window->window) {
    m_window = window;
    return NPERR_NO_ERROR;
  }
  if (!m_control) return NPERR_GENERIC_ERROR;
  WinController& c = m_control->Controller();
  const int w = static_cast<int>(window->width);
  const int h = static_cast<int>(window->height);
  if (!m_window || !m_window->window) {
    // A first call whose address request failed made the windows already;
    // the retry only asks again.
    if (!m_control->hwnd() &&
        !m_control->CreateControlWindow(static_cast<HWND>(window->window), RECT{0, 0, w, h})) {
      m_window = window;
      return NPERR_NO_ERROR;  // the controller kept why; the page shows nothing
    }
    if (c.imageUrl().kind() == VX_URL_RELATIVE) {
      VXParsedUrl request = c.imageUrl();
      if (request.fileName() == "getimage") request.setFileName("browse");
      const std::string address = request.composePlain();
      if (!g_browser || !g_browser->geturl) return NPERR_GENERIC_ERROR;
      const NPError e = g_browser->geturl(m_npp, address.c_str(), nullptr);
      if (e != NPERR_NO_ERROR) return e;
    } else {
      // The logo is on the screen before an open that may download for long.
      (void)RedrawWindow(m_control->hwnd(), nullptr, nullptr,
                         RDW_UPDATENOW | RDW_ALLCHILDREN);  // best effort
      (void)c.OpenImage();  // a failure stays in lastStatus and the logo stays
    }
    m_window = window;
    return NPERR_NO_ERROR;
  }
  if (window != m_window) return NPERR_GENERIC_ERROR;
  if (!c.hasContext()) (void)c.OpenImage();  // see above
  SetWindowPos(m_control->hwnd(), nullptr, 0, 0, w, h, SWP_NOZORDER);
  c.Layout(w, h);
  return NPERR_NO_ERROR;
}

NPError VXNSPluginBase::NewStream(NPMIMEType, NPStream* stream, NPBool, uint16_t*) {
  if (m_control && stream && stream->url) {
    WinController& c = m_control->Controller();
    // Decoded once, and a '+' of the path stays itself: a page parameter's
    // decoding on top would decode a second time and make it a blank.
    c.SetStreamAddress(stream->url);
    if (!c.hasContext()) (void)c.OpenImage();  // kept in lastStatus
  }
  return NPERR_GENERIC_ERROR;  // refused: the image is fetched by the plug-in itself
}

void VXNSPluginBase::Print(NPPrint* print) {
  if (!m_control) return;
  const NPWindow& w = print->print.embedPrint.window;
  m_control->DrawViewObject(static_cast<HDC>(print->print.embedPrint.platformPrint), w.x, w.y);
}

NPError VXNSPluginBase::Destroy() {
  HWND window = m_control ? m_control->hwnd() : nullptr;
  char className[kClassNameCapacity + 1] = {};
  const bool named = window && GetClassNameA(window, className, kClassNameCapacity) > 0;
  m_control.reset();
  // Another instance's window may still use the class; the window system
  // then refuses and the class stays.
  if (named) (void)UnregisterClassA(className, pluginInstance());
  return NPERR_NO_ERROR;
}

NPError npGetEntryPoints(NPPluginFuncs* funcs) {
  if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  funcs->newp = nppNew;
  funcs->destroy = nppDestroy;
  funcs->setwindow = nppSetWindow;
  funcs->newstream = nppNewStream;
  funcs->destroystream = nppDestroyStream;
  funcs->asfile = nppStreamAsFile;
  funcs->writeready = nppWriteReady;
  funcs->write = nppWrite;
  funcs->print = nppPrint;
  funcs->event = nullptr;
  g_funcs = funcs;
  return NPERR_NO_ERROR;
}

NPError npInitialize(NPNetscapeFuncs* browser) {
  if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
  g_browser = browser;
  if (browser->version > 0xFF) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if ((browser->version & 0xFF) > 8 && g_funcs) {
    g_funcs->urlnotify = nppUrlNotifyNothing;
    g_funcs->javaClass = nullptr;
  }
  ensurePluginResources();
  (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // its answer does not change what the face does
  return NPERR_NO_ERROR;
}

NPError npShutdown() {
  CoUninitialize();
  g_browser = nullptr;
  return NPERR_NO_ERROR;
}

}  // namespace Vantrel
