#pragma once

#include <memory>

#include "platform/ui/VXNpapi.h"
#include "plugin/npapi/CNSVeltroPlugin.h"

namespace Vantrel {

// One NPAPI instance: it owns the control and remembers the window record
// it got first.
class VXNSPluginBase {
 public:
  explicit VXNSPluginBase(win::NPP npp) : m_npp(npp) {}
  virtual ~VXNSPluginBase() = default;

  virtual win::NPError New(int16_t argc, char* argn[], char* argv[]);
  virtual win::NPError Destroy();
  virtual win::NPError SetWindow(win::NPWindow* window);
  virtual win::NPError Reserved() { return win::NPERR_NO_ERROR; }
  virtual win::NPError NewStream(win::NPMIMEType type, win::NPStream* stream, win::NPBool seekable,
                                 uint16_t* streamType);
  void Print(win::NPPrint* print);

  CNSVeltroPlugin* control() const { return m_control.get(); }

 private:
  win::NPP m_npp;
  std::unique_ptr<CNSVeltroPlugin> m_control;
  win::NPWindow* m_window = nullptr;
};

// The face's function tables and exports, called by the module's entry
// points.
win::NPError npGetEntryPoints(win::NPPluginFuncs* funcs);
win::NPError npInitialize(win::NPNetscapeFuncs* browser);
win::NPError npShutdown();

}  // namespace Vantrel
