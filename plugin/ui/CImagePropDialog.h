#pragma once

// The modeless "Image Properties" dialog: location, generation, ratio,
// levels, size, bands and colour space; the view's position; metadata;
// georeference with the position under the cursor; the band chooser; and
// an overview of the whole image with the view as a red, draggable frame.
#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinTypes.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

class BaseController;
class VXIOverviewViewer;
class VXIHWNDControl;

class CImagePropDialog : public VXIViewer::Observer, public VXIViewer::Overlay {
 public:
  enum PageKind : int32_t { kImagePage = 0, kMetadataPage = 1, kGeoPage = 2, kBandsPage = 3 };
  static constexpr int kMaxPages = 4;

  // bandMap (three entries) and colourFlag are the controller's, borrowed.
  CImagePropDialog(BaseController* controller, uint16_t* bandMap, bool* colourFlag);
  ~CImagePropDialog() override;
  CImagePropDialog(const CImagePropDialog&) = delete;
  CImagePropDialog& operator=(const CImagePropDialog&) = delete;

  VXStatus create(win::HINSTANCE instance, win::HWND parent);
  void show();
  void hide();
  bool isVisible() const;
  void showPage();

  win::HWND hwnd() const { return m_dialog; }
  win::HWND pageWindow() const { return m_page; }
  int pageCount() const { return m_pageCount; }
  int32_t pageKind(int index) const { return m_pageKinds[index]; }
  VXIOverviewViewer* overviewViewer() const { return m_overview.get(); }
  VXIHWNDControl* overviewControl() const { return m_overviewControl; }

  void onViewChanged(const double* centre, double magnification) override;
  bool onMouseMove(VXIIntPoint point, uint32_t mask) override;
  bool onMouseDrag(VXIIntPoint point, uint32_t mask) override;
  bool onMouseLeave(VXIIntPoint point, uint32_t mask) override;

 private:
  static win::INT_PTR dialogProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
  static win::INT_PTR pageProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
  void addPage(unsigned tabText, int templateId, PageKind kind);
  void fillImagePage();
  void fillMetadataPage();
  void fillGeoPage();
  void fillBandsPage();
  void onBandCommand(int id, int notification);
  void showCursor(VXIIntPoint point);
  int32_t currentKind() const;
  void detach();

  BaseController* m_controller;
  win::HINSTANCE m_instance = nullptr;
  std::unique_ptr<VXIOverviewViewer> m_overview;
  VXIHWNDControl* m_overviewControl = nullptr;  // owned, deleted after the overview
  win::HWND m_parent = nullptr;
  win::HWND m_dialog = nullptr;
  win::HWND m_tab = nullptr;
  win::HWND m_page = nullptr;
  win::HWND m_previewFrame = nullptr;
  const win::VXDialogTemplate* m_pageTemplates[kMaxPages] = {};
  int32_t m_pageKinds[kMaxPages] = {};
  int m_pageCount = 0;
  uint16_t* m_bandMap;
  bool* m_colourFlag;
};

}  // namespace Vantrel
