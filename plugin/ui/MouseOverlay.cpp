#include "plugin/ui/MouseOverlay.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "plugin/ui/BaseController.h"
#include "plugin/ui/MeasureReadout.h"
#include "viewer/VXIControl.h"

namespace Vantrel {

namespace {
constexpr uint32_t kLeftButton = 1u << 0;
constexpr uint32_t kCtrl = 1u << 31;

// The image's own pixel under the pointer (VXIViewer::controlToImagePosition):
// the read-out gives full-resolution positions, which stay put under the
// pointer as the view zooms and compare with the image's size, as the
// pixel length does; below magnification 1 the pixel nearest the middle of
// those a view pixel covers is named. False off the image, where no pixel
// lies.
bool fullResolutionPixel(VXIGeoPoint at, const VXIImageStage* image, int32_t out[2]) {
  if (!image) return false;
  const double col = std::floor(at.x);
  const double row = std::floor(at.y);
  if (!(col >= 0 && row >= 0 && col < image->getWidth() && row < image->getHeight())) return false;
  out[0] = static_cast<int32_t>(col);
  out[1] = static_cast<int32_t>(row);
  return true;
}
}  // namespace

MouseOverlay::MouseOverlay(BaseController* controller) : Overlay(kFlags, kFlags), m_controller(controller) {}

MouseOverlay::~MouseOverlay() = default;

VXStatus MouseOverlay::setImage(VXIImageStage* image) {
  m_readout.reset();
  m_geographic = false;
  m_unread = UnreadReference::kNone;
  const VXIGeoCoord* geo = image ? image->getGeoCoord() : nullptr;
  m_imageWkt = geo ? geo->getWKT() : nullptr;
  if (m_imageWkt && *m_imageWkt) {
    m_readout.reset(new (std::nothrow) VXGeoReadout());
    if (!m_readout) return VX_ERR_NO_MEMORY;
    if (m_readout->init(m_imageWkt) != VX_OK) {
      m_readout.reset();  // no spatial reference to read out: positions stay native and pixel
      char unit[64] = {};
      m_unread = wktUnitsName(m_imageWkt, unit, sizeof unit) == VX_OK && unit[0]
                     ? UnreadReference::kNamedUnit
                     : UnreadReference::kUnnamedUnit;
    } else {
      m_geographic = m_readout->getAngularUnits() != 0.0;
    }
  }
  return reloadSettings();
}

VXStatus MouseOverlay::reloadSettings() {
  m_lengthKnown = false;
  return m_controller->ReadMeasurePrefs(&m_displayUnits, &m_geoUnits, &m_showLatLon, &m_showMgrs,
                                        &m_showNative, &m_showPixel);
}

bool MouseOverlay::onMouseDown(VXIIntPoint point, uint32_t mask) {
  VXIViewer* viewer = getAttachedViewer();
  if (!viewer || !(mask & kLeftButton)) return false;
  if (!(mask & kCtrl) && viewer->getMode() != VXIViewer::kModeMeasure) return false;
  m_points.push_back(viewer->controlToGeo(point));
  m_lengthKnown = false;
  if (VXIControl* c = viewer->getControl()) c->invalidate(nullptr);
  return false;
}

bool MouseOverlay::onMouseDrag(VXIIntPoint point, uint32_t mask) { return onMouseMove(point, mask); }

bool MouseOverlay::onMouseMove(VXIIntPoint point, uint32_t /*mask*/) {
  VXIViewer* viewer = getAttachedViewer();
  if (!viewer) return false;
  // The pixel and geo position both name the spot under the pointer, the
  // centre of the view's pixel, whatever the magnification.
  const VXIGeoPoint imagePos = viewer->controlToImagePosition(point);
  const VXIGeoPoint geoPos = viewer->pointerToGeo(point);
  std::string latLonText;
  std::string mgrsText;
  if (m_readout && (m_showLatLon || m_showMgrs)) {
    mgrsText = "MGRS ";
    double lat = 0.0, lon = 0.0;
    char mgrs[kMgrsTextCapacity] = {};
    if (m_readout->toMgrs(geoPos.x, geoPos.y, &lat, &lon, mgrs) == VX_OK) {
      mgrsText += mgrs;
      if (m_showLatLon) latLonText = formatLatLon(lat, lon, degreeCharacter());
    }
    if (!m_showMgrs) mgrsText.clear();
  }

  const bool havePoints = !m_points.empty();
  if (havePoints && !m_lengthKnown) {
    m_geoLength = m_pixelLength = -1.0;
    const bool wantsPixels = measuresInPixels(m_displayUnits, m_geoUnits, m_readout != nullptr, m_unread);
    if (wantsPixels) {
      const VXIImageStage* image = m_controller->GetContextImage();
      const VXIGeoCoord* geo = image ? image->getGeoCoord() : nullptr;
      m_pixelLength = geo ? pixelLength(*geo, m_points) : -1.0;
    } else {
      m_geoLength = m_readout ? geoLength(*m_readout, m_points) : planarLength(m_points);
    }
    m_lengthKnown = true;
  }
  const MeasuredLength shown = chooseMeasuredLength(
      havePoints, m_displayUnits, m_geoUnits, m_readout != nullptr,
      m_readout ? m_readout->getLinearUnits() : 0.0, m_geoLength, m_pixelLength, m_unread);
  int32_t pixel[2] = {0, 0};
  const bool onImage = m_showPixel && fullResolutionPixel(imagePos, m_controller->GetContextImage(), pixel);
  const double native[2] = {geoPos.x, geoPos.y};
  m_controller->UpdateCoordinateReadout(onImage ? pixel : nullptr, m_showNative ? native : nullptr,
                                        latLonText.c_str(), mgrsText.c_str(), shown.length, shown.unitKind);
  return false;
}

bool MouseOverlay::onMouseLeave(VXIIntPoint, uint32_t) {
  m_controller->UpdateCoordinateReadout(nullptr, nullptr, nullptr, nullptr, -1.0, kUnitMetres);
  return false;
}

void MouseOverlay::onDraw(const VXIIntRect&) {
  if (!m_points.empty()) (void)m_controller->DrawMeasurement(m_points);  // drawing has no one to report to
}

}  // namespace Vantrel
