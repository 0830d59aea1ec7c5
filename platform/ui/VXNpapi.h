/*
 * Declares, as plain structs and function-pointer types, what host and plug-in exchange: an
 * instance handle with a private pointer for each side, window, stream and print records, and the
 * two entry tables. Each field has a default, so a record made with {} needs only the fields a
 * call uses.
 */
#pragma once

// The Netscape plug-in interface as the plug-in module and its hosts use
// it: records, codes, the two function tables and the three exports. The
// tables follow the Windows layout: the module fills its own table in
// NP_GetEntryPoints and receives the browser's in NP_Initialize.

#include <cstdint>

namespace Vantrel::win {

using NPError = int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;
using NPReason = int16_t;

// Returned by entries in both tables; zero is success, and the host compares results with
// NPERR_NO_ERROR.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_URL = 10;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
// Why a stream ended, given to the destroy-stream and URL-notify entries; the host closes its
// streams with NPRES_DONE.
constexpr NPReason NPRES_DONE = 0;
constexpr NPReason NPRES_NETWORK_ERR = 1;
constexpr NPReason NPRES_USER_BREAK = 2;

// NP_EMBED and NP_FULL are instance modes for NPP_New and NPPrint; NP_NORMAL is the stream type
// the host offers in NPP_NewStream.
constexpr uint16_t NP_EMBED = 1;
constexpr uint16_t NP_FULL = 2;
constexpr uint16_t NP_NORMAL = 1;
// Packed into a table's version as major << 8 | minor, so 0 and 9 give 9.
constexpr uint16_t NP_VERSION_MAJOR = 0;
constexpr uint16_t NP_VERSION_MINOR = 9;

// One per plug-in instance; the host sets ndata to itself so its static callbacks, which receive
// only the NPP, can find it.
struct NPP_t {
  void* pdata = nullptr;  // the plug-in's
  void* ndata = nullptr;  // the browser's
};
using NPP = NPP_t*;

// Edges are unsigned 16-bit, so each lies in 0 to 65535.
struct NPRect {
  uint16_t top = 0, left = 0, bottom = 0, right = 0;
};
enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable };
// The plug-in's area; the host fills window, position and size, and passes the same record again
// on each resize.
struct NPWindow {
  void* window = nullptr;  // the HWND the plug-in lives in
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  NPRect clipRect;
  void* ws_info = nullptr;
  NPWindowType type = NPWindowTypeWindow;
};

// One stream the browser offers the plug-in; the host points url at a string that outlives the
// stream's calls and sets ndata to itself.
struct NPStream {
  void* pdata = nullptr;
  void* ndata = nullptr;
  const char* url = nullptr;
  uint32_t end = 0;
  uint32_t lastmodified = 0;
  void* notifyData = nullptr;
  const char* headers = nullptr;
};

struct NPSavedData {
  int32_t len = 0;
  void* buf = nullptr;
};

struct NPEmbedPrint {
  NPWindow window;
  void* platformPrint = nullptr;  // the printer HDC
};
struct NPFullPrint {
  NPBool pluginPrinted = 0;
  NPBool printOne = 0;
  void* platformPrint = nullptr;
};
// mode tells which union member holds the request: embedPrint for NP_EMBED, fullPrint for NP_FULL.
// The constructor value-initialises the union, zeroing its first member, before the caller fills
// the one it means.
struct NPPrint {
  uint16_t mode = NP_EMBED;
  union {
    NPFullPrint fullPrint;
    NPEmbedPrint embedPrint;
  } print;
  NPPrint() : print{} {}
};

using NPP_NewProcPtr = NPError (*)(NPMIMEType, NPP, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                                   NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP, NPWindow*);
using NPP_NewStreamProcPtr = NPError (*)(NPP, NPMIMEType, NPStream*, NPBool seekable, uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP, NPStream*, NPReason);
using NPP_StreamAsFileProcPtr = void (*)(NPP, NPStream*, const char* fname);
using NPP_WriteReadyProcPtr = int32_t (*)(NPP, NPStream*);
using NPP_WriteProcPtr = int32_t (*)(NPP, NPStream*, int32_t offset, int32_t len, void* buffer);
using NPP_PrintProcPtr = void (*)(NPP, NPPrint*);
using NPP_HandleEventProcPtr = int16_t (*)(NPP, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP, const char* url, NPReason, void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP, int variable, void* value);
using NPP_SetValueProcPtr = NPError (*)(NPP, int variable, void* value);

// Filled by the module in NP_GetEntryPoints; size starts at this struct's size so the module can
// tell how much room it was given. A null entry is one the plug-in does not offer, and the host
// tests the entries it needs before calling them.
struct NPPluginFuncs {
  uint16_t size = sizeof(NPPluginFuncs);
  uint16_t version = 0;
  NPP_NewProcPtr newp = nullptr;
  NPP_DestroyProcPtr destroy = nullptr;
  NPP_SetWindowProcPtr setwindow = nullptr;
  NPP_NewStreamProcPtr newstream = nullptr;
  NPP_DestroyStreamProcPtr destroystream = nullptr;
  NPP_StreamAsFileProcPtr asfile = nullptr;
  NPP_WriteReadyProcPtr writeready = nullptr;
  NPP_WriteProcPtr write = nullptr;
  NPP_PrintProcPtr print = nullptr;
  NPP_HandleEventProcPtr event = nullptr;
  NPP_URLNotifyProcPtr urlnotify = nullptr;
  void* javaClass = nullptr;  // the class object for the browser's scripting runtime
  NPP_GetValueProcPtr getvalue = nullptr;
  NPP_SetValueProcPtr setvalue = nullptr;
};

using NPN_GetURLProcPtr = NPError (*)(NPP, const char* url, const char* target);
using NPN_StatusProcPtr = void (*)(NPP, const char* message);
using NPN_UserAgentProcPtr = const char* (*)(NPP);

// Handed to NP_Initialize; the entries typed void* hold their place in the layout but have no
// callable type here, and the host leaves them null.
struct NPNetscapeFuncs {
  uint16_t size = sizeof(NPNetscapeFuncs);
  uint16_t version = 0;  // major << 8 | minor
  NPN_GetURLProcPtr geturl = nullptr;
  void* posturl = nullptr;
  void* requestread = nullptr;
  void* newstream = nullptr;
  void* write = nullptr;
  void* destroystream = nullptr;
  NPN_StatusProcPtr status = nullptr;
  NPN_UserAgentProcPtr uagent = nullptr;
  void* memalloc = nullptr;
  void* memfree = nullptr;
  void* memflush = nullptr;
  void* reloadplugins = nullptr;
  void* getJavaEnv = nullptr;
  void* getJavaPeer = nullptr;
  void* geturlnotify = nullptr;
  void* posturlnotify = nullptr;
  void* getvalue = nullptr;
  void* setvalue = nullptr;
};

// The module's exports, looked up by these names.
using NP_GetEntryPointsFn = NPError (*)(NPPluginFuncs*);
using NP_InitializeFn = NPError (*)(NPNetscapeFuncs*);
using NP_ShutdownFn = NPError (*)();

}  // namespace Vantrel::win
