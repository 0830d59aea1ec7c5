#include "plugin/ui/BaseController.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/OpenFailureWords.h"
#include "plugin/ui/PluginSettings.h"
#include "rz3/readers/OrxletImageReader.h"
#include "viewer/VXIControl.h"
#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {

namespace {

// Arguments of the viewer's set-up: pool argument, resampler kind and the
// band selection kept even when the image's pixel needs none.
constexpr int kPoolArgument = 2;
constexpr int32_t kResamplerKind = 1;
constexpr bool kAlwaysSelectBands = true;
// The colour space code of gray, without alpha flags.
constexpr int32_t kGrayColourSpace = 257;

bool finite(double v) { return std::isfinite(v); }

}  // namespace

int32_t ViewerModeOfScriptMode(int32_t nMode) {
  switch (nMode) {
    case 0:
    case 32772:
      return VXIViewer::kModePan;
    case 1:
    case 32770:
      return VXIViewer::kModeZoomIn;
    case 2:
    case 32771:
      return VXIViewer::kModeZoomOut;
    case 3:
    case 32792:
      return VXIViewer::kModeZoom;
    case 32815:
      return VXIViewer::kModeMeasure;
    default:
      return VXIViewer::kModeNone;
  }
}

BaseController::BaseController() : Overlay(0, 0) {}

BaseController::~BaseController() { DestroyViewer(); }

void BaseController::StopBackgroundWork() {
  // The source tells the view no more: the control may go.
  if (m_context) m_context->SetRecoveryNotice(nullptr);
  if (!m_viewer) return;
  m_backgroundWork.setStopping(true);
  // The tile cache's decodes are cut short, and the jobs that are running
  // waited for, before the pipeline goes: a job's last notice reads the
  // view (its size, its geocoding) through the pipeline's stages. The pool
  // takes new ones again afterwards, for the next image.
  if (VXIPixelCacheFilter* cache = m_viewer->getTileCache()) cache->stop();
  (void)m_viewer->getThreadPool().cancelAndWait(kPoolArgument);  // always 0
  (void)m_viewer->setImage(nullptr, nullptr);                    // clearing cannot fail
  m_backgroundWork.setStopping(false);
  {
    // What the view's reads met belongs to the image they read.
    std::lock_guard<std::mutex> guard(m_wordsLock);
    m_viewDataMissing = m_viewDamage = VX_OK;
    m_viewDamageWords.clear();
  }
  (void)m_viewer->getThreadPool().start(kPoolArgument);  // a failure shows at the next setImage
}

void BaseController::noteViewFailure(VXStatus status) {
  if (status == VX_OK) return;
  const bool dataMissing = isTransferFailure(status);
  // The context stays while the view's jobs run (it goes only after they
  // were stopped), and the reader keeps its words under its own lock.
  std::string words = dataMissing || !m_context ? std::string() : m_context->ReadFailureWords(status);
  std::lock_guard<std::mutex> guard(m_wordsLock);
  if (dataMissing) {
    m_viewDataMissing = status;
  } else {
    m_viewDamage = status;
    m_viewDamageWords = words;
  }
  m_lastWords = std::move(words);
  m_lastWordsStatus = status;
  m_lastStatus.store(status);
}

void BaseController::viewDataCame() {
  std::lock_guard<std::mutex> guard(m_wordsLock);
  m_viewDataMissing = VX_OK;
}

VXStatus BaseController::viewFailure(std::string* words) const {
  std::lock_guard<std::mutex> guard(m_wordsLock);
  const VXStatus failure = m_viewDataMissing != VX_OK ? m_viewDataMissing : m_viewDamage;
  if (words) *words = m_viewDataMissing != VX_OK ? std::string() : m_viewDamageWords;
  return failure;
}

void BaseController::DestroyViewer() {
  StopBackgroundWork();
  if (m_viewer && m_overlay) m_viewer->removeOverlay(m_overlay.get());
  m_viewer.reset();
  m_overlay.reset();
  m_control.reset();
  m_context.reset();
}

void BaseController::adoptControl(std::unique_ptr<VXIControl> control) { m_control = std::move(control); }

void BaseController::SetStreamAddress(const char* url) {
  const std::string text = percentDecodeAddress(url);
  m_imageUrl = VXParsedUrl(text.c_str());
}

VXStatus BaseController::SetParameter(const char* name, const char* value) {
  if (!name) return keep(VX_ERR_BAD_PARAM);
  if (!value) value = "";
  if (strcasecmp(name, "src") == 0 || strcasecmp(name, "ContentURL") == 0 ||
      strcasecmp(name, "imgSource") == 0) {
    const std::string text = std::strchr(value, '%') ? percentDecode(value) : std::string(value);
    m_imageUrl = VXParsedUrl(text.c_str());
  } else if (strcasecmp(name, "helpURL") == 0) {
    m_helpUrl = VXParsedUrl(value);
  } else if (strcasecmp(name, "toolLocation") == 0) {
    m_toolLocation = strcasecmp(value, "left") == 0     ? kToolLeft
                     : strcasecmp(value, "right") == 0  ? kToolRight
                     : strcasecmp(value, "bottom") == 0 ? kToolBottom
                                                        : kToolTop;
  } else if (strcasecmp(name, "type") == 0) {
    m_mimeType = value;
  } else {
    return keep(VX_ERR_BAD_PARAM);
  }
  return VX_OK;
}

VXStatus BaseController::SetupViewer(VXIControl* control) {
  if (!control) return keep(VX_ERR_NULL_ARG);
  if (m_control.get() != control) m_control.reset(control);
  m_viewer.reset(new (std::nothrow) VXISingleImageStageViewer());
  if (!m_viewer) return keep(VX_ERR_NO_MEMORY);
  if (VXStatus s = m_viewer->initialize(kPoolArgument, &m_backgroundWork, kResamplerKind, kAlwaysSelectBands);
      s != VX_OK)
    return keep(s);
  if (VXStatus s = m_viewer->setControl(control); s != VX_OK) return keep(s);
  if (VXStatus s = control->setViewer(m_viewer.get()); s != VX_OK) return keep(s);
  m_overlay.reset(new (std::nothrow) MouseOverlay(this));
  if (!m_overlay) return keep(VX_ERR_NO_MEMORY);
  m_viewer->addOverlay(m_overlay.get());
  return VX_OK;
}

std::string BaseController::lastFailureWords(VXStatus* status) const {
  std::lock_guard<std::mutex> guard(m_wordsLock);
  const VXStatus last = m_lastStatus.load();
  if (status) *status = last;
  return m_lastWordsStatus == last ? m_lastWords : std::string();
}

VXStatus BaseController::OpenImage() {
  const std::string address = m_imageUrl.composePlain();
  if (address.empty()) {
    noteWords(VX_ERR_BAD_PARAM, unknownTypeWords(m_imageUrl, m_mimeType));
    return VX_ERR_BAD_PARAM;
  }
  if (!m_viewer || !m_control) return keep(VX_ERR_NULL_ARG);

  // The old pipeline's jobs may still use the old context's imagelet and
  // reader: they end before the context goes.
  StopBackgroundWork();
  m_viewer->setSourceReadLock(nullptr);
  m_context.reset();

  int32_t type = SelectImageType(m_imageUrl, m_mimeType.empty() ? nullptr : m_mimeType.c_str());
  if (type == kImageTypeUnknown) {
    // 3 names every bad parameter; what the source is says why this one.
    noteWords(VX_ERR_BAD_PARAM, unknownTypeWords(m_imageUrl, m_mimeType));
    return VX_ERR_BAD_PARAM;
  }
  if (type == kImageTypeOrxletStream) {
    char transport[kTransportFormatCapacity] = {};
    if (ReadServerPrefs(nullptr, nullptr, transport) == VX_OK && strcasecmp(transport, "JPEG") == 0)
      type = kImageTypeImageServer;
  }
  std::unique_ptr<ImageFormatContext> context;
  std::string why;
  if (VXStatus s = CreateImageFormatContext(type, m_imageUrl, context, &why); s != VX_OK) {
    noteWords(s, std::move(why));
    return s;
  }
  m_context = std::move(context);
  if (OrxletImageReader* reader = m_context->GetOrxletReader()) note(ApplyOrxletSettings(reader));
  m_viewer->setSourceReadLock(&m_context->readLock());

  VXIImageStage* image = m_context->GetImage();
  if (VXStatus s = m_viewer->setImage(image, m_context->GetImagelet()); s != VX_OK) return keep(s);
  // A network source whose server answers again after failing: the view
  // rested meanwhile, and is painted again, which asks for its data.
  VXIControl* control = m_control.get();
  m_context->SetRecoveryNotice([control] {
    control->bumpChangeCount();
    control->postRefresh();
  });
  if (VXStatus s = m_viewer->initFillPixel(); s != VX_OK) return keep(s);
  m_control->invalidate(nullptr);

  if (m_overlay) {
    if (VXStatus s = m_overlay->setImage(image); s != VX_OK) return keep(s);
  }
  const VXIPixel* pixel = image ? image->getPixelProps() : nullptr;
  m_colourDisplay = pixel && static_cast<int32_t>(pixel->getColorSpaceWithoutAlpha()) != kGrayColourSpace;
  if (m_colourDisplay) {
    m_bandMap[0] = 0;
    m_bandMap[1] = 1;
    m_bandMap[2] = 2;
  } else {
    m_bandMap[0] = m_bandMap[1] = m_bandMap[2] = 0;
  }
  return VX_OK;
}

void BaseController::FitImage() {
  if (!m_viewer) return;
  m_viewer->fitImage();
  if (m_control) {
    m_control->bumpChangeCount();
    m_control->invalidate(nullptr);
  }
}

void BaseController::NavigateTo(double x, double y, double scale) {
  if (!m_viewer) return;
  if (!finite(x) || !finite(y) || !finite(scale) || scale <= 0.0) {
    note(VX_ERR_BAD_PARAM);
    return;
  }
  const double centre[2] = {x, y};
  m_viewer->setCenterAndMagnification(centre, scale);
  if (m_control) m_control->invalidate(nullptr);
}

void BaseController::ShowPartialImage(double left, double top, double right, double bottom) {
  if (!m_viewer) return;
  if (!finite(left) || !finite(top) || !finite(right) || !finite(bottom) || right <= left || bottom <= top) {
    note(VX_ERR_BAD_PARAM);
    return;
  }
  int32_t w = 0, h = 0;
  m_viewer->getControlSize(w, h);
  const double imageW = m_viewer->getWidth();
  const double imageH = m_viewer->getHeight();
  if (w <= 0 || h <= 0 || imageW <= 0.0 || imageH <= 0.0) {
    note(VX_ERR_BAD_PARAM);
    return;
  }
  const double m = std::min(w / (imageW * (right - left)), h / (imageH * (bottom - top)));
  const double magnification = std::exp2(std::floor(std::log(m) / std::log(2.0)));
  if (!finite(magnification) || magnification <= 0.0) {
    note(VX_ERR_BAD_PARAM);
    return;
  }
  const double centre[2] = {(left + right) * 0.5, (top + bottom) * 0.5};
  m_viewer->setCenterAndMagnification(centre, magnification);
  if (m_control) m_control->invalidate(nullptr);
}

void BaseController::Refresh() {
  if (!m_control) return;
  m_control->bumpChangeCount();
  m_control->invalidate(nullptr);
}

void BaseController::SetMode(int32_t viewerMode) {
  if (m_viewer) m_viewer->setMode(viewerMode);
}

VXIImageStage* BaseController::GetContextImage() const { return m_context ? m_context->GetImage() : nullptr; }

void BaseController::ClearMeasurements() {
  if (m_overlay) m_overlay->clearPoints();
  if (m_control) m_control->invalidate(nullptr);
}

}  // namespace Vantrel
