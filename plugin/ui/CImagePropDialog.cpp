/*
 * Shows a modeless, tabbed property dialog for the controller's image, whose pages are built from
 * dialog templates and kept in parallel tables. Only one page window exists at a time: showPage
 * destroys it and creates the selected one, then a fill method writes its fields. While shown, the
 * dialog is registered with the controller's viewer. View changes refresh the region and
 * geographic fields, and pointer moves update the cursor position. A bilinear overview viewer in
 * the preview frame follows the same viewer. The band and colour choices live in a map and flag
 * owned by the caller: band page edits write them and push the map to the viewer's band select
 * filter. A message hook on the window thread routes keys to the registered dialogs; create must
 * run before show, and hide or the destructor unregisters.
 */
#include "plugin/ui/CImagePropDialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/resources/PluginResources.h"
#include "plugin/ui/BaseController.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "rz3/readers/RZ4SingleImageReader.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXIObserverViewer.h"
#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {

using namespace win;

namespace {

constexpr int kTabControl = 203;
constexpr int kPreviewFrame = 223;
// Pixel offset of each page inside the tab control, applied by pageProc when a page is created.
constexpr int kPageX = 15, kPageY = 25;
constexpr int32_t kBilinear = 2;
// Tag under which fillMetadataPage adds the reader's per-band ratios to its copy, so they are
// listed like any other record.
constexpr const char* kPerBandRatios = "IMAGE::ACTUAL_PERBAND_COMPRESSIONRATIOS";

// Metadata record types.
enum : int { kU8 = 1, kS8 = 2, kU16 = 3, kS16 = 4, kU32 = 5, kS32 = 6, kF32 = 9, kF64 = 10, kText = 11 };

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut off by vsnprintf, which still ends the buffer with a
// terminator.
std::string format(const char* f, ...) {
  char text[512];
  va_list args;
  va_start(args, f);
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// Any other colour space gives nullptr, which fillImagePage shows as "Unknown".
const char* colourSpaceName(VXIColorSpace cs) {
  switch (cs) {
    case VXI_CS_GRAY:
      return "Grayscale";
    case VXI_CS_PALETTE:
      return "Palette";
    case VXI_CS_RGB:
      return "RGB";
    case VXI_CS_CMY:
      return "CMY";
    case VXI_CS_YIQ:
      return "YIQ";
    case VXI_CS_RGBK:
      return "RGBK";
    case VXI_CS_CMYK:
      return "CMYK";
    case VXI_CS_MULTISPECTRAL:
      return "Multispectral";
    default:
      return nullptr;
  }
}

// A number as the format writes it, without the sign of a value that
// rounds to zero: "-0.00" reads as a level or position below zero.
std::string number(const char* f, double v) {
  std::string text = format(f, v);
  // Only the first minus is checked: the sign is dropped when nothing after it but zeros and
  // points remains. For example, -0.001 with "%.2f" gives "-0.00", which becomes "0.00", while
  // "-0.50" keeps its sign because of the 5.
  const size_t minus = text.find('-');
  if (minus != std::string::npos && text.find_first_not_of("0.", minus + 1) == std::string::npos)
    text.erase(minus, 1);
  return text;
}

// Degrees get six decimals, projected coordinates three.
std::string geoText(double x, double y, bool degrees) {
  // Both coordinates use the same precision and are joined with a comma, for example
  // "151.200000,-33.900000".
  const char* f = degrees ? "%.6f" : "%.3f";
  return number(f, x) + "," + number(f, y);
}

// Formats element i of a record's flat array according to the record's type code. Text elements
// are char pointers, and a null one gives an empty string. Unlisted type codes also give an empty
// string, so such values show as blank columns.
std::string valueText(int type, const void* data, uint32_t i) {
  switch (type) {
    case kU8:
      return format("%u", static_cast<const uint8_t*>(data)[i]);
    case kU16:
      return format("%u", static_cast<const uint16_t*>(data)[i]);
    case kU32:
      return format("%u", static_cast<const uint32_t*>(data)[i]);
    case kS8:
      return format("%d", static_cast<const int8_t*>(data)[i]);
    case kS16:
      return format("%d", static_cast<const int16_t*>(data)[i]);
    case kS32:
      return format("%d", static_cast<const int32_t*>(data)[i]);
    case kF32:
      // A float is promoted to double explicitly, as %f in a variadic call expects.
      return format("%f", static_cast<double>(static_cast<const float*>(data)[i]));
    case kF64:
      return format("%f", static_cast<const double*>(data)[i]);
    case kText: {
      const char* t = static_cast<const char* const*>(data)[i];
      return t ? t : "";
    }
    default:
      return "";
  }
}

// The browser runs the message loop and knows nothing of the plug-in's
// modeless dialogs: a message hook hands their keys to the dialog manager,
// so that Escape is Cancel and Enter is OK in them as in any dialog. Window
// thread only, like the dialogs.
std::vector<HWND>& keyDialogs() {
  // Allocated once and never destroyed, so it stays usable at any point of shutdown.
  static auto* dialogs = new std::vector<HWND>();
  return *dialogs;
}
// Installed while at least one dialog is registered and null otherwise.
HHOOK g_keyHook = nullptr;

LRESULT dialogKeyHook(int code, WPARAM removed, LPARAM message) {
  auto* msg = reinterpret_cast<MSG*>(message);
  // Only key messages being removed from the queue are offered, so a message that is merely peeked
  // is not handled twice.
  if (code == HC_ACTION && removed == PM_REMOVE && msg && msg->message >= WM_KEYFIRST &&
      msg->message <= WM_KEYLAST) {
    // A copy: what the dialog does with the key may close a dialog.
    const std::vector<HWND> dialogs = keyDialogs();
    for (HWND d : dialogs) {
      // Hidden dialogs are skipped, and the first dialog that takes the key ends the search.
      if (IsWindowVisible(d) && IsDialogMessageA(d, msg)) {
        // Handled: the loop that fetched it gets nothing to do.
        *msg = MSG{};
        msg->message = WM_NULL;
        break;
      }
    }
  }
  // Every message is passed on to the next hook, including handled ones that are now WM_NULL.
  return CallNextHookEx(g_keyHook, code, removed, message);
}

// The hook is thread-specific and installed on the first registration, so this must run on the
// dialogs' thread. A dialog registered twice appears twice, but releaseDialogKeys removes every
// copy.
void takeDialogKeys(HWND dialog) {
  if (keyDialogs().empty())
    g_keyHook = SetWindowsHookExA(WH_GETMESSAGE, dialogKeyHook, nullptr, GetCurrentThreadId());
  keyDialogs().push_back(dialog);
}

void releaseDialogKeys(HWND dialog) {
  auto& d = keyDialogs();
  d.erase(std::remove(d.begin(), d.end(), dialog), d.end());
  // The hook is removed only when the last dialog leaves.
  if (d.empty() && g_keyHook) {
    (void)UnhookWindowsHookEx(g_keyHook);  // a hook already gone is as good as removed
    g_keyHook = nullptr;
  }
}

}  // namespace

// The observer and the overlay are set up for the view-change and mouse events whose handlers this
// class defines. bandMap must hold at least three entries; it and colourFlag stay owned by the
// caller and are written through.
CImagePropDialog::CImagePropDialog(BaseController* controller, uint16_t* bandMap, bool* colourFlag)
    : Observer(kViewChanged, kViewChanged),
      Overlay(kMouseDrag | kMouseMove | kMouseLeave, kMouseDrag | kMouseMove | kMouseLeave),
      m_controller(controller),
      m_bandMap(bandMap),
      m_colourFlag(colourFlag) {}

CImagePropDialog::~CImagePropDialog() {
  // Unregistering comes first, so viewer callbacks cannot reach a dialog that is being torn down.
  // The overview stops observing before its control is deleted.
  detach();
  if (m_overview) (void)m_overview->setObservedViewer(nullptr);  // detaching cannot fail
  m_overview.reset();
  delete m_overviewControl;
  m_overviewControl = nullptr;
  if (m_dialog) releaseDialogKeys(m_dialog);
  if (m_dialog && IsWindow(m_dialog)) {
    // Clearing the pointer first means that messages sent during DestroyWindow find no object, and
    // both procedures return FALSE.
    SetWindowLongPtrA(m_dialog, DWLP_USER, 0);
    DestroyWindow(m_dialog);
  }
}

void CImagePropDialog::detach() {
  VXIViewer* v = m_controller ? m_controller->viewer() : nullptr;
  if (!v) return;
  v->removeObserver(this);
  v->removeOverlay(this);
}

void CImagePropDialog::addPage(unsigned tabText, int templateId, PageKind kind) {
  const VXDialogTemplate* t = VXWinResources::findDialog(m_instance, templateId);
  // A missing template or a full table skips the tab. Because tabs are inserted at m_pageCount,
  // tab index i always matches m_pageTemplates[i] and m_pageKinds[i].
  if (!t || m_pageCount >= kMaxPages) return;
  std::string text = pluginString(tabText);
  TCITEMA item;
  item.mask = TCIF_TEXT;
  item.pszText = text.data();
  // The tab control copies the item text, so the local string may go out of scope afterwards.
  SendMessageA(m_tab, TCM_INSERTITEMA, static_cast<WPARAM>(m_pageCount), reinterpret_cast<LPARAM>(&item));
  m_pageTemplates[m_pageCount] = t;
  m_pageKinds[m_pageCount] = kind;
  ++m_pageCount;
}

VXStatus CImagePropDialog::create(HINSTANCE instance, HWND parent) {
  ensurePluginResources();
  m_instance = instance;
  m_parent = parent;
  m_dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(res::kImagePropDialog), parent, dialogProc,
                                reinterpret_cast<LPARAM>(this));
  if (!m_dialog) return VX_ERR_SYSTEM;
  SetWindowLongPtrA(m_dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  // Released in the destructor, which also runs when create fails below, because m_dialog is
  // already set.
  takeDialogKeys(m_dialog);
  m_tab = GetDlgItem(m_dialog, kTabControl);
  m_previewFrame = GetDlgItem(m_dialog, kPreviewFrame);

  VXIImageStage* image = m_controller->GetContextImage();
  auto* viewer = m_controller->viewer();
  // The image page is always added. The others need an image: the geographic page needs explicit
  // coordinates, and the band page needs a band select filter and a non-CMYK image.
  addPage(res::kTabImageAndRegion, res::kImagePageDialog, kImagePage);
  if (image) {
    addPage(res::kTabMetadata, res::kMetadataPageDialog, kMetadataPage);
    if (!image->isGeoCoordImplicit()) addPage(res::kTabGeoInfo, res::kGeoPageDialog, kGeoPage);
    const VXIPixel* p = image->getPixelProps();
    if (viewer && viewer->getBandSelectFilter() && p && p->getColorSpaceWithoutAlpha() != VXI_CS_CMYK) {
      *m_colourFlag = image->getNumBands() > 2;
      m_bandMap[0] = 0;
      m_bandMap[1] = static_cast<uint16_t>(*m_colourFlag ? 1 : 0);
      m_bandMap[2] = static_cast<uint16_t>(*m_colourFlag ? 2 : 0);
      addPage(res::kTabBands, res::kBandsPageDialog, kBandsPage);
    }
  }
  showPage();

  m_overview.reset(new (std::nothrow) VXIOverviewViewer());
  if (!m_overview) return VX_ERR_NO_MEMORY;
  if (VXStatus s = m_overview->setResampler(kBilinear); s != VX_OK) return s;
  RECT r{};
  if (m_previewFrame) GetClientRect(m_previewFrame, &r);
  // Sized to the preview frame's client area, or zero by zero when there is no frame.
  m_overviewControl = new (std::nothrow) VXIHWNDControl(instance, m_previewFrame, 0, 0, r.right - r.left,
                                                        r.bottom - r.top, WS_CHILD | WS_VISIBLE);
  if (!m_overviewControl) return VX_ERR_NO_MEMORY;
  // A red, one-pixel pen drawn by copying.
  m_overviewControl->setHighlightPen(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)), R2_COPYPEN);
  return m_overview->setControl(m_overviewControl);
}

void CImagePropDialog::show() {
  if (VXIViewer* v = m_controller->viewer()) {
    if (m_overview) (void)m_overview->setObservedViewer(v);  // the preview shows nothing when it fails
    // Registered only while shown, so a hidden dialog does no work on view changes.
    v->addObserver(this);
    v->addOverlay(this);
    double c[2] = {0, 0};
    v->getCenter(c[0], c[1]);
    // Fills the view fields at once instead of waiting for the next change event.
    onViewChanged(c, v->getMagnification());
    // The preview takes the same step: its frame moves to the view as it is
    // now, however far the view went while the dialog was hidden, and its
    // control is repainted rather than shown as it was last drawn.
    if (m_overview) m_overview->onObservedViewChanged(c, v->getMagnification());
  }
  if (m_dialog) ShowWindow(m_dialog, SW_SHOW);
}

void CImagePropDialog::hide() {
  // The dialog window is kept, and show reuses it.
  if (m_dialog) ShowWindow(m_dialog, SW_HIDE);
  if (m_controller->viewer()) {
    if (m_overview) (void)m_overview->setObservedViewer(nullptr);  // detaching cannot fail
    detach();
    // Clears the cursor field, so a stale position is not shown on the next show.
    onMouseLeave(VXIIntPoint{}, 0);
  }
}

bool CImagePropDialog::isVisible() const {
  // Checks the style bit only, so a dialog with a hidden or minimised owner still counts as
  // visible.
  return m_dialog && (GetWindowLongA(m_dialog, GWL_STYLE) & WS_VISIBLE) != 0;
}

int32_t CImagePropDialog::currentKind() const {
  // Returns -1 without a page or for an out-of-range selection, and -1 matches no page kind.
  if (!m_page || !m_tab) return -1;
  const int i = static_cast<int>(SendMessageA(m_tab, TCM_GETCURSEL, 0, 0));
  return i >= 0 && i < m_pageCount ? m_pageKinds[i] : -1;
}

void CImagePropDialog::showPage() {
  // The old page is destroyed first, so its fields are rebuilt from current data each time.
  if (m_page && IsWindow(m_page)) DestroyWindow(m_page);
  m_page = nullptr;
  if (!m_tab) return;
  const int i = static_cast<int>(SendMessageA(m_tab, TCM_GETCURSEL, 0, 0));
  if (i < 0 || i >= m_pageCount) return;
  m_page = CreateDialogIndirectParamA(m_instance, m_pageTemplates[i], m_tab, pageProc,
                                      reinterpret_cast<LPARAM>(this));
  if (!m_page) return;
  switch (m_pageKinds[i]) {
    case kImagePage:
      fillImagePage();
      break;
    case kMetadataPage:
      fillMetadataPage();
      break;
    case kGeoPage:
      fillGeoPage();
      break;
    // Any kind other than the three above is filled as the band page.
    default:
      fillBandsPage();
      break;
  }
  // The fill methods do not write the view-dependent fields, so they are set here for the new
  // page.
  if (VXIViewer* v = m_controller->viewer()) {
    double c[2] = {0, 0};
    v->getCenter(c[0], c[1]);
    onViewChanged(c, v->getMagnification());
  }
  onMouseLeave(VXIIntPoint{}, 0);
  ShowWindow(m_page, SW_SHOW);
}

void CImagePropDialog::fillImagePage() {
  VXIImageStage* image = m_controller->GetContextImage();
  const VXParsedUrl& url = m_controller->imageUrl();
  // The location without any user name or password the address carried.
  VXParsedUrl shown = url;
  shown.setUser("");
  shown.setPassword("");
  SetDlgItemTextA(m_page, 827, shown.composePlain().c_str());
  VXFilePath path;
  int generation = 0;
  bool raster = false;
  const bool local = url.toFilePath(path, VX_TEXT_UTF8) == VX_OK;
  // The generation line is hidden unless the url is a local file and the file can be queried.
  if (local && OrvexImageStageManager::getGenerationOfFile(path, generation, raster) == VX_OK)
    SetDlgItemTextA(m_page, 832, format("Orvex Generation %d", generation).c_str());
  else
    ShowWindow(GetDlgItem(m_page, 832), SW_HIDE);
  if (!image) return;

  uint32_t flags = 0;
  // Reading the flags from a copy leaves the image's own metadata untouched.
  VXIMetadataDatabase copy;
  if (image->getMetadata()) (void)copy.merge(*image->getMetadata());  // a partial copy reads as fewer records
  (void)VXIMetadataAccessor(&copy).getModifications(flags);           // no record: no flags
  struct stat st {};
  if (flags & VXI_MOD_COMPRESSED_PER_BAND) {
    SetDlgItemTextA(m_page, 833, "Per Band");
  } else if (local && path.text() && ::stat(path.text(), &st) == 0 && st.st_size > 0) {
    const double ratio = static_cast<double>(image->getRawImageSize()) / static_cast<double>(st.st_size);
    SetDlgItemTextA(m_page, 833, format("%.1f : 1", ratio).c_str());
  }
  SetDlgItemTextA(
      m_page, 828,
      format("%u", static_cast<unsigned>(VXIImageUtils::magToLevel(image->getMinMagnification()))).c_str());
  SetDlgItemTextA(m_page, 829, format("%u x %u", image->getWidth(), image->getHeight()).c_str());
  const VXIPixel* p = image->getPixelProps();
  if (!p) return;
  SetDlgItemTextA(m_page, 61734, format("%d", static_cast<int>(p->getNumBands())).c_str());
  const VXIColorSpace cs = p->getColorSpaceWithoutAlpha();
  const int colourBands = VXIImageUtils::getColorSpaceNumBands(cs);
  // Any band count other than the colour space's own counts as alpha, so a 4-band RGB image shows
  // "RGB Alpha ".
  const bool alpha = p->getNumBands() != colourBands;
  // Non-alpha bands are counted here, so a 6-band RGB image with alpha has 5 colour bands, more
  // than 3. Such an image gets the longer label, which is moved and widened over the hidden
  // neighbouring control.
  if (cs == VXI_CS_RGB && p->getNumBands() - (p->hasAlpha() ? 1 : 0) > 3) {
    SetDlgItemTextA(m_page, 61737,
                    format("Multispectral%swith RGB Transform", p->hasAlpha() ? " Alpha " : " ").c_str());
    ShowWindow(GetDlgItem(m_page, 61736), SW_HIDE);
    MoveWindow(GetDlgItem(m_page, 61737), 5, 165, 188, 20, TRUE);
  } else if (const char* name = colourSpaceName(cs)) {
    SetDlgItemTextA(m_page, 61737, format("%s%s", name, alpha ? " Alpha " : "").c_str());
  } else {
    SetDlgItemTextA(m_page, 61737, "Unknown");
  }
}

void CImagePropDialog::fillMetadataPage() {
  VXIImageStage* image = m_controller->GetContextImage();
  if (!image) return;
  VXIMetadataDatabase db;
  if (image->getMetadata()) (void)db.merge(*image->getMetadata());  // a partial copy reads as fewer records
  (void)VXIMetadataWriter(&db).putImageProperties(*image);          // what was written stays
  uint32_t flags = 0;
  (void)VXIMetadataAccessor(&db).getModifications(flags);  // no record: no flags
  if (flags & VXI_MOD_COMPRESSED_PER_BAND) {
    // Per-band ratios come only from an Orvex reader backed by an RZ4 reader.
    auto* reader = dynamic_cast<OrvexImageReader*>(image);
    RZ4SingleImageReader* rz4 = reader ? reader->getRZ4Reader() : nullptr;
    std::vector<double> ratios;
    if (rz4 && rz4->getCompressionRatios(false, ratios) == VX_OK && !ratios.empty())
      // The ratios are extra information; the dialog shows the rest.
      (void)VXIMetadataWriter(&db).putFloat64VectorByName(kPerBandRatios, ratios.data(),
                                                          static_cast<uint32_t>(ratios.size()));  // optional
  }
  std::string text;
  // Each record gives its tag name on one line, then one line per row with each value indented by
  // three spaces. For example, dims {2,3} give two lines of three values taken from flat indexes
  // row*3+k. Records without array data show only their name, and dimensions past the second are
  // ignored.
  for (uint32_t i = 0; i < db.getCount(); ++i) {
    const VXIMetadataRecord* r = nullptr;
    if (db.getByIndex(i, r) != VX_OK || !r) continue;
    text += r->getTagName() ? r->getTagName() : "";
    text += "\r\n";
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = r->getArrayData(numDims, dims);
    if (!data || numDims == 0 || !dims) continue;
    const uint32_t rows = dims[0];
    const uint32_t perRow = numDims > 1 ? dims[1] : 1;
    for (uint32_t row = 0; row < rows; ++row) {
      for (uint32_t k = 0; k < perRow; ++k)
        text += "   " + valueText(r->getDataType(), data, row * perRow + k);
      text += "\r\n";
    }
  }
  // The CRLF endings are what a multi-line edit control needs for line breaks.
  SetDlgItemTextA(m_page, 212, text.c_str());
}

void CImagePropDialog::fillGeoPage() {
  VXIImageStage* image = m_controller->GetContextImage();
  const VXIGeoCoord* g = image ? image->getGeoCoord() : nullptr;
  if (!g) return;
  // Origin and resolutions pass through number, so values that round to zero show no minus sign.
  SetDlgItemTextA(m_page, 220, number("%f", g->getX()).c_str());
  SetDlgItemTextA(m_page, 227, number("%f", g->getY()).c_str());
  // Width and height are the extent's size, never negative: the y
  // resolution of a north-up image is negative (rows run south), and the
  // product with it would read as a height below zero. The resolutions
  // keep their signs, which tell the rows' and columns' directions.
  SetDlgItemTextA(m_page, 221, number("%f", std::fabs(g->getXRes()) * image->getWidth()).c_str());
  SetDlgItemTextA(m_page, 228, number("%f", std::fabs(g->getYRes()) * image->getHeight()).c_str());
  SetDlgItemTextA(m_page, 222, number("%f", g->getXRes()).c_str());
  SetDlgItemTextA(m_page, 223, number("%f", g->getYRes()).c_str());
}

void CImagePropDialog::fillBandsPage() {
  auto* viewer = m_controller->viewer();
  if (!viewer) return;
  VXIBandSelectFilter* select = viewer->getBandSelectFilter();
  if (VXIPixelCacheFilter* cache = viewer->getTileCache()) {
    const VXIPixel* p = cache->getPixelProps();
    // Alpha is left out, so a 4-band RGBA cache lists three bands.
    const int n = p ? p->getNumBands() - (p->hasAlpha() ? 1 : 0) : 0;
    const std::string nameFormat = pluginString(res::kBandNameFormat);
    for (int id = 235; id <= 238; ++id) {
      SendDlgItemMessageA(m_page, id, CB_RESETCONTENT, 0, 0);
      for (int b = 1; b <= n; ++b) {
        char name[64];
        // The names are numbered from 1, while combo index b-1 stands for band b-1, so
        // CB_SETCURSEL can take map values directly.
        std::snprintf(name, sizeof name, nameFormat.c_str(), b);
        SendDlgItemMessageA(m_page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      }
    }
  }
  for (int id : {235, 236, 237, 239}) EnableWindow(GetDlgItem(m_page, id), select ? TRUE : FALSE);
  if (!select) return;
  uint16_t map[3] = {0, 0, 0};
  // The filter's current map overwrites the shared one, so the page shows what the viewer uses.
  if (select->getBandMap(map) == VX_OK)
    for (int i = 0; i < 3; ++i) m_bandMap[i] = map[i];
  for (int i = 0; i < 3; ++i) SendDlgItemMessageA(m_page, 235 + i, CB_SETCURSEL, m_bandMap[i], 0);
  SendDlgItemMessageA(m_page, 238, CB_SETCURSEL, m_bandMap[0], 0);
  CheckDlgButton(m_page, 239, *m_colourFlag ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_page, 240, *m_colourFlag ? BST_UNCHECKED : BST_CHECKED);
}

void CImagePropDialog::onBandCommand(int id, int) {
  const LRESULT sel = SendDlgItemMessageA(m_page, id, CB_GETCURSEL, 0, 0);
  // A combo with no selection (-1) gives band 0. For the button ids, the value is not used.
  const uint16_t value = static_cast<uint16_t>(sel < 0 ? 0 : sel);
  switch (id) {
    case 235:
    case 236:
    case 237:
      m_bandMap[id - 235] = value;
      *m_colourFlag = true;
      break;
    case 238:
      // For example, picking index 2 in the gray combo gives the map {2,2,2} with colour off.
      m_bandMap[0] = m_bandMap[1] = m_bandMap[2] = value;
      *m_colourFlag = false;
      break;
    case 239:
      *m_colourFlag = true;
      break;
    case 240:
      // Switching to gray keeps the first band and copies it to the other two.
      m_bandMap[1] = m_bandMap[2] = m_bandMap[0];
      *m_colourFlag = false;
      break;
    case 241:
      m_bandMap[0] = 0, m_bandMap[1] = 1, m_bandMap[2] = 2;
      *m_colourFlag = true;
      break;
    default:
      break;
  }
  // The radio pair is kept opposite and in step with the flag after every command.
  CheckDlgButton(m_page, 239, *m_colourFlag ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_page, 240, *m_colourFlag ? BST_UNCHECKED : BST_CHECKED);
  auto* viewer = m_controller->viewer();
  VXIBandSelectFilter* select = viewer ? viewer->getBandSelectFilter() : nullptr;
  if (!select) return;
  for (int i = 0; i < 3; ++i) SendDlgItemMessageA(m_page, 235 + i, CB_SETCURSEL, m_bandMap[i], 0);
  SendDlgItemMessageA(m_page, 238, CB_SETCURSEL, m_bandMap[0], 0);
  (void)select->setBandMap(m_bandMap);  // a refused map is kept and shows as failed reads
  m_controller->Refresh();
  if (m_overviewControl) {
    // Bumping the change count and invalidating the overview makes it redraw with the new bands.
    m_overviewControl->bumpChangeCount();
    m_overviewControl->invalidate(nullptr);
  }
}

void CImagePropDialog::onViewChanged(const double*, double magnification) {
  auto* v = m_controller->viewer();
  if (!v || !m_page) return;
  const int32_t kind = currentKind();
  if (kind == kImagePage) {
    const VXIIntRect r = v->getViewRect();
    const int x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    // The rectangle is inclusive: x0=100 and x1=299 give a width of 200, and a centre column of
    // 200/2+100=200.
    SetDlgItemTextA(m_page, 210, format("%d x %d", x1 - x0 + 1, y1 - y0 + 1).c_str());
    SetDlgItemTextA(m_page, 211, format("%d,%d", (x1 - x0 + 1) / 2 + x0, (y1 - y0 + 1) / 2 + y0).c_str());
    // The level is -log2 of the magnification: 0.25 gives "2.00", and 1 gives "0.00" rather than
    // "-0.00".
    SetDlgItemTextA(m_page, 830, number("%2.2f", -std::log2(magnification)).c_str());
    const double wm = v->getWidth() * magnification, hm = v->getHeight() * magnification;
    // A zero extent would divide by zero, so the normalised bounds are then left as they were.
    if (wm > 0 && hm > 0)
      SetDlgItemTextA(m_page, 230,
                      (number("%f", x0 / wm) + "," + number("%f", y0 / hm) + "," + number("%f", x1 / wm) +
                       "," + number("%f", y1 / hm))
                          .c_str());
  } else if (kind == kGeoPage) {
    VXIGeoPoint g0, g1;
    v->getViewGeoBounds(g0, g1);
    // A centre within 1000 units on both axes is shown as degrees. For example, (151.2,-33.9) gets
    // six decimals, while (500000,6000000) gets three.
    const bool degrees = std::fabs((g0.x + g1.x) / 2) < 1000 && std::fabs((g0.y + g1.y) / 2) < 1000;
    // The first field pairs g0's x with g1's y, and the second pairs g1's x with g0's y.
    SetDlgItemTextA(m_page, 224, geoText(g0.x, g1.y, degrees).c_str());
    SetDlgItemTextA(m_page, 225, geoText(g1.x, g0.y, degrees).c_str());
  }
}

void CImagePropDialog::showCursor(VXIIntPoint point) {
  auto* v = m_controller->viewer();
  if (!v || currentKind() != kGeoPage) return;
  VXIGeoPoint g0, g1;
  v->getViewGeoBounds(g0, g1);
  // Uses the same degrees rule as the view corners, so the cursor is shown with their precision.
  const bool degrees = std::fabs((g0.x + g1.x) / 2) < 1000 && std::fabs((g0.y + g1.y) / 2) < 1000;
  const VXIGeoPoint g = v->pointerToGeo(point);
  SetDlgItemTextA(m_page, 226, geoText(g.x, g.y, degrees).c_str());
}

bool CImagePropDialog::onMouseMove(VXIIntPoint point, uint32_t) {
  showCursor(point);
  return false;
}

bool CImagePropDialog::onMouseDrag(VXIIntPoint point, uint32_t) {
  showCursor(point);
  return false;
}

bool CImagePropDialog::onMouseLeave(VXIIntPoint, uint32_t) {
  if (m_page && currentKind() == kGeoPage) SetDlgItemTextA(m_page, 226, "");
  return false;
}

INT_PTR CImagePropDialog::dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    // Messages that arrive before this point find no pointer and get default handling.
    SetWindowLongPtrA(h, DWLP_USER, l);
    return TRUE;
  }
  auto* self = reinterpret_cast<CImagePropDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  if (!self) return FALSE;
  // OK, Cancel (Escape) and closing all only hide the dialog.
  if (m == WM_CLOSE || (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL))) {
    self->hide();
    return TRUE;
  }
  if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == TCN_SELCHANGE) {
    // A tab change rebuilds the page for the new selection.
    self->showPage();
    return TRUE;
  }
  return FALSE;
}

INT_PTR CImagePropDialog::pageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, l);
    ShowWindow(h, SW_SHOW);
    // The page is placed inside the tab control at a fixed offset, keeping its template size.
    SetWindowPos(h, nullptr, kPageX, kPageY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return TRUE;
  }
  auto* self = reinterpret_cast<CImagePropDialog*>(GetWindowLongPtrA(h, DWLP_USER));
  if (!self || m != WM_COMMAND) return FALSE;
  const int code = HIWORD(w);
  // Only combo selection changes and button clicks reach onBandCommand, whichever page sends them.
  if (code != CBN_SELCHANGE && code != BN_CLICKED) return FALSE;
  self->onBandCommand(LOWORD(w), code);
  return TRUE;
}

}  // namespace Vantrel
