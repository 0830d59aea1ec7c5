#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "plugin/ui/MeasureReadout.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

class BaseController;
class VXGeoReadout;
class VXIImageStage;

// The measuring overlay: keeps the points the user clicks (in the image's
// geo coordinates), has the controller draw them, and turns every mouse
// move into the coordinate read-out. Every handler declines the event, so
// the viewer still pans and zooms under it.
class MouseOverlay : public VXIViewer::Overlay {
 public:
  // down, drag, move, leave and draw.
  static constexpr uint32_t kFlags = 0x12B;

  explicit MouseOverlay(BaseController* controller);
  ~MouseOverlay() override;

  // A new image: a readout for its spatial reference (none when it has none
  // or it cannot be set up), then the preferences again. The points stay.
  VXStatus setImage(VXIImageStage* image);
  VXStatus reloadSettings();
  void clearPoints() {
    m_points.clear();
    m_lengthKnown = false;
  }

  bool onMouseDown(VXIIntPoint point, uint32_t mask) override;
  bool onMouseDrag(VXIIntPoint point, uint32_t mask) override;
  bool onMouseMove(VXIIntPoint point, uint32_t mask) override;
  bool onMouseLeave(VXIIntPoint point, uint32_t mask) override;
  void onDraw(const VXIIntRect& rect) override;

  const std::vector<VXIGeoPoint>& points() const { return m_points; }
  bool hasReadout() const { return m_readout != nullptr; }
  bool isGeographic() const { return m_geographic; }
  int32_t displayUnits() const { return m_displayUnits; }
  int32_t geoUnits() const { return m_geoUnits; }

 private:
  BaseController* m_controller;
  const char* m_imageWkt = nullptr;
  std::unique_ptr<VXGeoReadout> m_readout;
  bool m_geographic = false;
  UnreadReference m_unread = UnreadReference::kNone;
  std::vector<VXIGeoPoint> m_points;
  int32_t m_displayUnits = 1;
  int32_t m_geoUnits = 1;
  bool m_showLatLon = false;
  bool m_showMgrs = false;
  bool m_showNative = false;
  bool m_showPixel = false;
  // The polyline's length does not follow the pointer: it is computed when
  // the points, the image or the units change, not on every move.
  bool m_lengthKnown = false;
  double m_geoLength = -1.0;
  double m_pixelLength = -1.0;
};

}  // namespace Vantrel
