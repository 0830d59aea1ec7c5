#pragma once

#include <atomic>
#include <string>

#include "platform/ui/VXComLite.h"
#include "plugin/ui/VeltroControlWindow.h"
#include "plugin/ui/WinController.h"

namespace Vantrel {

// The ActiveX face: a window-only control embedding the controller. It
// loads the page's parameters from its property bag (addresses resolved
// against the page), makes its window on in-place activation, opens the
// image on its first draw, draws its picture for the container and offers
// the scripting interface IVeltroPlugin (dual, DISPIDs 2 to 5).
class CVeltroPlugin final : public win::IDispatch,
                            public win::IOleObject,
                            public win::IPersistPropertyBag,
                            public win::IViewObject,
                            public win::IOleInPlaceObject,
                            public win::IOleInPlaceActiveObject,
                            private VeltroControlWindow::Owner {
 public:
  static constexpr win::DISPID kDispSetMode = 2;
  static constexpr win::DISPID kDispShowFullImage = 3;
  static constexpr win::DISPID kDispNavigateTo = 4;
  static constexpr win::DISPID kDispShowPartialImage = 5;

  CVeltroPlugin();

  // IUnknown
  win::HRESULT QueryInterface(win::REFIID iid, void** out) override;
  win::ULONG AddRef() override { return ++m_refs; }
  win::ULONG Release() override;

  // IDispatch (IVeltroPlugin)
  win::HRESULT GetTypeInfoCount(win::UINT* count) override;
  win::HRESULT GetTypeInfo(win::UINT, win::LCID, win::ITypeInfo** out) override;
  win::HRESULT GetIDsOfNames(win::REFIID, win::LPOLESTR* names, win::UINT count, win::LCID,
                             win::DISPID* ids) override;
  win::HRESULT Invoke(win::DISPID id, win::REFIID, win::LCID, win::WORD flags, win::DISPPARAMS* params,
                      win::VARIANT* result, win::EXCEPINFO*, win::UINT* argErr) override;

  // The scripting methods; each returns S_OK.
  win::HRESULT SetMode(int32_t nMode);
  win::HRESULT ShowFullImage();
  win::HRESULT NavigateTo(double x, double y, double scale);
  win::HRESULT ShowPartialImage(double left, double top, double right, double bottom);

  // IOleObject
  win::HRESULT SetClientSite(win::IOleClientSite* site) override;
  win::HRESULT GetClientSite(win::IOleClientSite** out) override;
  win::HRESULT DoVerb(win::LONG verb, const win::MSG* msg, win::IOleClientSite* site, win::LONG index,
                      win::HWND parent, const win::RECT* rect) override;
  win::HRESULT Close(win::DWORD saveOption) override;

  // IPersistPropertyBag
  win::HRESULT InitNew() override { return win::S_OK; }
  win::HRESULT Load(win::IPropertyBag* bag, win::IErrorLog* log) override;

  // IOleInPlaceObject
  win::HRESULT InPlaceDeactivate() override;
  win::HRESULT SetObjectRects(const win::RECT* position, const win::RECT* clip) override;

  // IViewObject
  win::HRESULT Draw(win::DWORD aspect, win::LONG index, void* aspectData, void* targetDevice,
                    win::HDC targetDc, win::HDC drawDc, const win::RECT* bounds,
                    const win::RECT* metafileBounds, void* continueCallback,
                    uintptr_t continueValue) override;

  // IOleInPlaceActiveObject
  win::HRESULT OnFrameWindowActivate(win::BOOL activate) override;

  win::HWND CreateControlWindow(win::HWND parent, const win::RECT& rect) {
    return m_window.CreateControlWindow(parent, rect);
  }
  WinController& Controller() override { return m_controller; }
  // The control's extent from the property map ("_cx", "_cy").
  uint32_t extentX() const { return m_cx; }
  uint32_t extentY() const { return m_cy; }

 private:
  ~CVeltroPlugin();
  void OnDraw(const win::RECT& bounds) override;
  // The address resolved against the page's moniker; false when the site
  // has no moniker.
  bool resolveAgainstPage(const std::string& value, std::string* resolved, std::string* page);

  std::atomic<win::ULONG> m_refs{1};
  VeltroControlWindow m_window;
  WinController m_controller;
  win::IOleClientSite* m_site = nullptr;
  uint32_t m_cx = 0;
  uint32_t m_cy = 0;
  bool m_opened = false;
  // A file: image named by a page that is not itself file: is not opened.
  bool m_refused = false;
};

}  // namespace Vantrel
