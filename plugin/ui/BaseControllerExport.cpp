// Save As and Print: the visible part of the image, read through a chain
// of its own over the context's stage, handed to a writer.
#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "filters/VXIBandSelectFilter.h"
#include "filters/VXIColorTransformer.h"
#include "filters/VXIDynamicRangeFilter.h"
#include "filters/VXIExportSamples.h"
#include "filters/VXIReadWatchFilter.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "plugin/ui/BaseController.h"
#include "plugin/ui/ExportWriters.h"
#include "rz3/readers/OrxletImageReader.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {

namespace {

constexpr int kExportStripHeight = 64;
constexpr int32_t kFirstSaveAsWriter = 2;

// The chain grows one filter at a time; a failure releases what was made.
template <class Filter, class Init>
VXStatus addFilter(VXICountedRef<VXIImageStage>& chain, Init&& init) {
  auto filter = VXICountedRef<Filter>::adopting(Filter::create());
  if (!filter) return VX_ERR_NO_MEMORY;
  VXStatus s = VX_OK;
  try {
    s = init(filter.get(), chain.get());
  } catch (const VXUtilException& e) {
    s = e.getCode();
  }
  if (s != VX_OK) return s;
  chain.assign(filter.get());
  return VX_OK;
}

}  // namespace

VXIPixel BaseController::ChooseExportPixel(const VXIImageStage* image, bool colourDisplay) {
  const VXIPixel* p = image ? image->getPixelProps() : nullptr;
  if (p && p->getColorSpaceWithoutAlpha() != VXI_CS_GRAY && colourDisplay)
    return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  return VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
}

VXStatus BaseController::ExportScene(VXIScene& scene) {
  if (!m_viewer || !m_context || !m_context->GetImage()) return VX_ERR_NOT_INITIALIZED;
  const VXIScene view = m_viewer->getCurrentScene();
  const double m = view.getMagnification();
  // The size at m as the export chain's multi-resolution filter gives it:
  // the source's own at a level it decodes (a JPEG 2000 level may be a
  // column smaller than the full size times m rounded up), else from the
  // full-resolution size (the source itself may refuse magnifications
  // above 1), also where the filter refuses m and the read fails later.
  VXIImageStage* image = m_context->GetImage();
  auto multiRes = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  if (!multiRes) return VX_ERR_NO_MEMORY;
  uint32_t w = 0, h = 0;
  if (multiRes->initializeWithDefaults(image) != VX_OK || multiRes->getDimsAtMag(m, w, h) != VX_OK) {
    if (VXStatus s = VXIImageUtils::getDimsAtMag(image->getWidth(), image->getHeight(), m, w, h); s != VX_OK)
      return s;
  }
  const int64_t x0 = std::max(view.getFirstCol(), 0);
  const int64_t y0 = std::max(view.getFirstRow(), 0);
  const int64_t x1 = std::min<int64_t>(view.getLastCol(), static_cast<int64_t>(w) - 1);
  const int64_t y1 = std::min<int64_t>(view.getLastRow(), static_cast<int64_t>(h) - 1);
  if (x1 < x0 || y1 < y0) return VX_ERR_BAD_PARAM;
  scene = VXIScene(static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1 - x0 + 1),
                   static_cast<double>(y1 - y0 + 1), m);
  return VX_OK;
}

VXStatus BaseController::BuildExportChain(const VXIPixel& pixel, VXIExportSamples::Masked masked,
                                          VXIImageStage*& stage) {
  stage = nullptr;
  if (!m_context || !m_viewer || !m_context->GetImage()) return VX_ERR_NOT_INITIALIZED;
  VXICountedRef<VXIImageStage> chain(m_context->GetImage());
  // Gray display of a colour image shows the chosen band itself, not a
  // luminance: the file gets that band through band selection, as the
  // view does, even when the band is the first.
  const VXIPixel* sourceProps = chain->getPixelProps();
  const bool grayOfColour =
      !m_colourDisplay && sourceProps && sourceProps->getColorSpaceWithoutAlpha() != VXI_CS_GRAY;
  const bool bandsChanged =
      m_bandMap[0] != 0 || (m_colourDisplay && (m_bandMap[1] != 1 || m_bandMap[2] != 2)) || grayOfColour;

  if (VXStatus s = VXIExportSamples::maskOpacity(chain, masked); s != VX_OK) return s;
  if (VXStatus s = addFilter<VXIMultiResFilter>(
          chain, [](VXIMultiResFilter* f, VXIImageStage* src) { return f->initializeWithDefaults(src); });
      s != VX_OK)
    return s;

  // Samples narrower than their bytes (4-bit gray) are stretched as the view
  // shows them, as vx-scene writes them; later filters no longer know them.
  if (VXStatus s = VXIExportSamples::widenNarrowBytes(chain); s != VX_OK) return s;
  // CMYK of any depth is converted as 8-bit CMYK, as the view converts it:
  // 16-bit CMYK mapped to bytes first, never its C, M and Y taken as R, G
  // and B.
  if (VXStatus s = VXIExportSamples::cmykToBytes(chain); s != VX_OK) return s;
  const VXIPixel* props = chain->getPixelProps();
  if (!props) return VX_ERR_NOT_INITIALIZED;
  if (props->getColorSpace() != pixel.getColorSpace() && VXIColorTransformer::canTransform(*props, pixel) &&
      !VXIImageUtils::isSignedDataType(props->getDataType()) && !bandsChanged) {
    if (VXStatus s = addFilter<VXIColorTransformer>(
            chain, [&](VXIColorTransformer* f, VXIImageStage* src) { return f->initialize(src, pixel); });
        s != VX_OK)
      return s;
  }
  props = chain->getPixelProps();
  if (props->getNumBands() != pixel.getNumBands() || props->getColorSpace() != pixel.getColorSpace() ||
      bandsChanged) {
    if (VXStatus s = addFilter<VXIBandSelectFilter>(
            chain,
            [&](VXIBandSelectFilter* f, VXIImageStage* src) {
              return f->initialize(src, m_bandMap, pixel.getNumBands(), pixel.getColorSpace());
            });
        s != VX_OK)
      return s;
  }
  props = chain->getPixelProps();
  if (props->getDataType() != pixel.getDataType()) {
    if (VXStatus s = addFilter<VXIDynamicRangeFilter>(chain,
                                                      [&](VXIDynamicRangeFilter* f, VXIImageStage* src) {
                                                        return f->initialize(src, nullptr, nullptr,
                                                                             pixel.getDataType());
                                                      });
        s != VX_OK)
      return s;
  }
  stage = chain.detach();
  return VX_OK;
}

VXStatus BaseController::AskSaveAsFile(std::string&, int32_t&, std::string&) { return VX_ERR_FAILURE; }

VXStatus BaseController::PrintImage(VXIImageStage*, const VXIScene&, bool) { return VX_ERR_NOT_INITIALIZED; }

VXStatus BaseController::SaveAs() {
  m_exportFailure = VXWriteFailure{};
  m_exportReadFailed = false;
  m_exportSourceWords.clear();
  if (!m_context) return VX_OK;
  VXIScene scene;
  if (VXStatus s = keep(ExportScene(scene)); s != VX_OK) return s;
  int32_t writerIndex = m_saveAsTyped.empty() ? kFirstSaveAsWriter : m_saveAsWriter;
  std::string typed, path;
  try {
    typed = m_saveAsTyped;
  } catch (const std::bad_alloc&) {
    return keep(VX_ERR_NO_MEMORY);
  }
  if (VXStatus s = keep(AskSaveAsFile(typed, writerIndex, path)); s != VX_OK)
    return s == VX_ERR_FAILURE ? VX_OK : s;  // no file chosen: nothing failed
  // Shown again by the next dialog unless this save succeeds.
  m_saveAsTyped.swap(typed);
  m_saveAsWriter = writerIndex;
  VXStatus s = VX_OK;
  try {
    // Whatever fails from here on, it failed to save this file.
    m_exportFailure.path = path;
    // The data of the scene first: what did not come is never written.
    if (VXStatus f = m_context->FetchForExport(scene, m_exportSourceWords); f != VX_OK) {
      m_exportReadFailed = true;
      return keep(f);
    }
    const VXIPixel pixel = ChooseExportPixel(m_context->GetImage(), m_colourDisplay);
    VXIImageStage* head = nullptr;
    s = keep(BuildExportChain(pixel, VXIExportSamples::Masked::NoDataOrZero, head));
    if (s != VX_OK) return s;
    auto chain = VXICountedRef<VXIImageStage>::adopting(head);
    // Watched, so that an image that cannot be read (its file deleted since
    // it was opened) is told as that, not as a file that could not be
    // written.
    auto watch = VXICountedRef<VXIReadWatchFilter>::adopting(VXIReadWatchFilter::create(chain.get()));
    if (!watch) return keep(VX_ERR_NO_MEMORY);
    // The decode jobs read the same source stage: they wait while the
    // whole file is written.
    std::lock_guard<std::mutex> reading(m_context->readLock());
    s = writeExport(writerIndex, watch.get(), path, scene, kExportStripHeight, &m_exportFailure);
    m_exportReadFailed = s != VX_OK && watch->readStatus() == s;
  } catch (const VXUtilException& e) {
    s = e.getCode();
  }
  if (s == VX_OK) m_saveAsTyped.clear();
  return keep(s);
}

VXStatus BaseController::Print() {
  m_exportFailure = VXWriteFailure{};
  m_exportSourceWords.clear();
  if (!m_context) return VX_OK;
  VXIScene scene;
  if (VXStatus s = keep(ExportScene(scene)); s != VX_OK) return s;
  try {
    // The data of the scene first: what did not come is never printed.
    if (VXStatus f = m_context->FetchForExport(scene, m_exportSourceWords); f != VX_OK) return keep(f);
    const VXIPixel pixel = ChooseExportPixel(m_context->GetImage(), m_colourDisplay);
    // The page shows what the screen shows: white where the opacity lets
    // the view's white background through, not the black a file gets.
    VXIImageStage* head = nullptr;
    if (VXStatus s = keep(BuildExportChain(pixel, VXIExportSamples::Masked::White, head)); s != VX_OK)
      return s;
    auto chain = VXICountedRef<VXIImageStage>::adopting(head);
    // No read lock here: the Print dialog's modal loop dispatches the
    // plug-in's input (a Save As chosen then takes the lock on this same
    // thread) and the decode jobs would stall for as long as it is open.
    // PrintImage locks around the write alone.
    return keep(PrintImage(chain.get(), scene, true));
  } catch (const VXUtilException& e) {
    return keep(e.getCode());
  }
}

VXStatus BaseController::ApplyOrxletSettings(OrxletImageReader* reader) {
  if (!reader || reader->getRZ2Reader() != nullptr) return VX_OK;
  float breakpoint = 1.0f;
  uint32_t target = 0;
  if (VXStatus s = ReadServerPrefs(&breakpoint, &target, nullptr); s != VX_OK) return s;
  (void)reader->setQualityThreshold(breakpoint);  // readers without the setting ignore it
  // The reader takes a signed count: sizes beyond its range mean "as much
  // as it can take", not a negative target.
  (void)reader->setTargetSize(static_cast<int32_t>(std::min<uint32_t>(target, INT32_MAX)));
  return VX_OK;
}

}  // namespace Vantrel
