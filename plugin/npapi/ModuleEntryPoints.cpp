// The module's exports: the three plug-in entry points, the four COM server
// entry points and the version block that browsers read before loading.
#include "platform/ui/VXComLite.h"
#include "platform/ui/VXNpapi.h"
#include "plugin/activex/CVeltroApp.h"
#include "plugin/activex/Registration.h"
#include "plugin/npapi/VXNSPluginBase.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

// Constructed at module load, since it is a global with static storage.
CVeltroApp theApp;

// The MIME types, extensions and descriptions are each '|'-separated lists of six, matched by
// position. For example, the second type, image/jpeg2000, pairs with "jp2,jpx" and "JPEG 2000 File
// (*.jp2)".
const VXModuleVersionBlock kVersionBlock = {"nppelview.dll",
                                            "image/x-orvex-image|image/jpeg2000|image/x-orxlet-image|image/"
                                            "jpip-stream|image/jpp-stream|image/jpt-stream",
                                            "orx,rz2,rz3|jp2,jpx|*|*|*|*",
                                            "Orvex File (*.orx)|JPEG 2000 File (*.jp2)|Orvex Image Stream "
                                            "(*.*)|JPIP Image Stream (*)|JPIP Image Stream "
                                            "(*)|JPIP Image Stream (*)",
                                            "1.0.0.1"};

}  // namespace

extern "C" {

// Default visibility exports each of these functions from the shared object under its unmangled C
// name.
__attribute__((visibility("default"))) const VXModuleVersionBlock* VX_GetVersionBlock() {
  return &kVersionBlock;
}

// The three plug-in entry points only forward to VXNSPluginBase.
__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
  return npGetEntryPoints(funcs);
}
__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browser) {
  return npInitialize(browser);
}
__attribute__((visibility("default"))) NPError NP_Shutdown() { return npShutdown(); }

// The COM entry points forward to CVeltroApp, and to the registration functions.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return CVeltroApp::GetClassObject(clsid, iid, out);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return CVeltroApp::CanUnloadNow(); }
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // Registration is given this module's own path.
  return RegisterServer(currentModulePath());
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return UnregisterServer(); }
}
