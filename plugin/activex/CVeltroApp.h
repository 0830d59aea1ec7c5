#pragma once

#include <atomic>

#include "platform/ui/VXComLite.h"

namespace Vantrel {

// The library's application object: it starts the COM module (object map,
// resources) when the library loads and stops it at unload.
class CVeltroApp {
 public:
  CVeltroApp() { InitInstance(); }
  ~CVeltroApp() { ExitInstance(); }
  CVeltroApp(const CVeltroApp&) = delete;
  CVeltroApp& operator=(const CVeltroApp&) = delete;

  bool InitInstance();
  int ExitInstance();

  // The class factory of a class of the object map (the first entry that
  // names it answers).
  static win::HRESULT GetClassObject(win::REFCLSID clsid, win::REFIID iid, void** out);
  // S_OK when no object and no server lock is outstanding.
  static win::HRESULT CanUnloadNow();

  // Objects and server locks of the module.
  static void lock() { ++s_locks; }
  static void unlock() { --s_locks; }
  static long locks() { return s_locks.load(); }

 private:
  static std::atomic<long> s_locks;
};

}  // namespace Vantrel
