/*
 * Serves the library's COM entry points. GetClassObject looks a class id up in a small object map
 * and returns a new class factory, whose CreateInstance builds the object through the map's
 * creator. Each factory, each object made here and each LockServer(TRUE) raises the shared s_locks
 * count. CanUnloadNow reports S_OK only when that count is back to zero. InitInstance and
 * ExitInstance acquire and release the plug-in resources.
 */
#include "plugin/activex/CVeltroApp.h"

#include <new>

#include "plugin/activex/CInternetProtocol.h"
#include "plugin/activex/CVeltroPlugin.h"
#include "plugin/activex/Registration.h"
#include "plugin/resources/PluginResources.h"

namespace Vantrel {

using namespace win;

std::atomic<long> CVeltroApp::s_locks{0};

namespace {

using Creator = HRESULT (*)(REFIID, void**);

// Objects made by a factory count as module locks while they live.
template <class T>
HRESULT createCounted(REFIID iid, void** out) {
  // With nothrow new, an allocation failure becomes E_OUTOFMEMORY instead of an exception leaving
  // the COM call.
  T* object = new (std::nothrow) T();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  // Drops the creation reference. For CVeltroPlugin, which starts at one reference, this leaves
  // the caller's reference as the only one, and a failed QueryInterface deletes the object here.
  object->Release();
  return hr;
}

class ClassFactory final : public VXComObject<IClassFactory, IID_IClassFactory> {
 public:
  explicit ClassFactory(Creator create) : m_create(create) { CVeltroApp::lock(); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused, and out stays null.
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_create(iid, out);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      CVeltroApp::lock();
    else
      CVeltroApp::unlock();
    return S_OK;
  }

 private:
  ~ClassFactory() { CVeltroApp::unlock(); }
  Creator m_create;
};

struct ObjectEntry {
  const CLSID* clsid;
  Creator create;
};
// The object map's classes; the control's NPAPI twin shares its class id
// but is never made through COM (the first entry answers).
const ObjectEntry kObjects[] = {{&CLSID_VeltroPlugin, &createCounted<CVeltroPlugin>},
                                {&CLSID_InternetProtocol, &createCounted<CInternetProtocol>}};

}  // namespace

bool CVeltroApp::InitInstance() {
  ensurePluginResources();
  return true;
}

int CVeltroApp::ExitInstance() {
  releasePluginResources();
  return 0;
}

HRESULT CVeltroApp::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const auto& e : kObjects) {
    if (!(*e.clsid == clsid)) continue;
    // Each request gets a fresh factory, which holds a module lock until its last release.
    auto* factory = new (std::nothrow) ClassFactory(e.create);
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Any live object, factory or server lock keeps the library loaded.
HRESULT CVeltroApp::CanUnloadNow() { return s_locks.load() == 0 ? S_OK : S_FALSE; }

}  // namespace Vantrel
