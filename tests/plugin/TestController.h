#pragma once

// A controller without windows for the tests: the settings come from the
// registry as in the plug-in, the read-out and the drawing requests are
// recorded.
#include <memory>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "plugin/ui/BaseController.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/PluginSettings.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace vxtest {

struct Readout {
  bool hasPixel = false, hasNative = false;
  int32_t pixel[2] = {0, 0};
  double native[2] = {0, 0};
  std::string latLon, mgrs;
  double length = 0;
  int32_t unitKind = -1;
};

// An open context over a stage made by the test.
class StageContext : public Vantrel::ImageFormatContext {
 public:
  explicit StageContext(Vantrel::VXIImageStage* stage) : m_stage(stage) {}
  Vantrel::VXIImageStage* GetImage() override { return m_stage.get(); }

 private:
  Vantrel::VXICountedRef<Vantrel::VXIImageStage> m_stage;
};

class TestController : public Vantrel::BaseController {
 public:
  // Shows a stage in a drawing control the controller takes over, as an
  // opened image is shown.
  Vantrel::VXStatus show(Vantrel::VXIControl* control, Vantrel::VXIImageStage* stage) {
    if (Vantrel::VXStatus s = SetupViewer(control); s != Vantrel::VX_OK) return s;
    m_context = std::make_unique<StageContext>(stage);
    if (Vantrel::VXStatus s = m_viewer->setImage(stage, nullptr); s != Vantrel::VX_OK) return s;
    return m_overlay->setImage(stage);
  }
  // Ends the background work and drops the pipeline, as reopening does.
  void stop() { StopBackgroundWork(); }
  Vantrel::VXStatus ReadServerPrefs(float* b, uint32_t* t, char* f) override {
    return Vantrel::ReadServerPrefs(b, t, f);
  }
  Vantrel::VXStatus ReadMeasurePrefs(int32_t* d, int32_t* g, bool* l, bool* m, bool* n, bool* p) override {
    return Vantrel::ReadMeasurePrefs(d, g, l, m, n, p);
  }
  void UpdateCoordinateReadout(const int32_t* pixel, const double* native, const char* latLon,
                               const char* mgrs, double length, int32_t unitKind) override {
    Readout r;
    r.hasPixel = pixel != nullptr;
    r.hasNative = native != nullptr;
    if (pixel) r.pixel[0] = pixel[0], r.pixel[1] = pixel[1];
    if (native) r.native[0] = native[0], r.native[1] = native[1];
    r.latLon = latLon ? latLon : "";
    r.mgrs = mgrs ? mgrs : "";
    r.length = length;
    r.unitKind = unitKind;
    readouts.push_back(r);
  }
  Vantrel::VXStatus DrawMeasurement(const std::vector<Vantrel::VXIGeoPoint>& points) override {
    drawn.push_back(points.size());
    return Vantrel::VX_OK;
  }
  std::vector<Readout> readouts;
  std::vector<size_t> drawn;
};

}  // namespace vxtest
