// The plug-in's own costs beside what they are made of:
// (a) the read-out of one mouse move over a geographic image (lat/long and
//     MGRS texts, pixel and native position, the length of a three-point
//     polyline in kilometres) against PROJ's proj_trans to UTM plus
//     GeographicLib's MGRS on the same points;
// (b) open to first paint and to the final picture of an RZ4 (the Blue
//     Marble, 2048 x 1024) in an 800 x 500 area through the plug-in module
//     (loaded and embedded by the browser host) against the bare viewer in a
//     window of the same size.
//
// The RZ4 is made once in VX_BENCH_DIR (default: the working directory).

#include <benchmark/benchmark.h>
#include <proj.h>

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchEnv.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXNpapiHost.h"
#include "platform/ui/VXWin.h"
#include "plugin/ui/BaseController.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/PluginSettings.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;
using Clock = std::chrono::steady_clock;

namespace {

const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]]";

void configureGeo() {
  static const bool done = [] {
    const char* data = std::getenv("GDAL_DATA");
    (void)setGdalDataOption(data ? data : "/usr/share/gdal");  // always 0
    const char* proj = std::getenv("PROJSO");
    (void)setProjSoOption(proj ? proj : "/usr/lib/x86_64-linux-gnu/libproj.so");  // likewise
    return true;
  }();
  (void)done;
}

// A controller without windows whose read-out goes nowhere.
class QuietController : public BaseController {
 public:
  VXStatus ReadServerPrefs(float*, uint32_t*, char*) override { return VX_OK; }
  VXStatus ReadMeasurePrefs(int32_t* d, int32_t* g, bool* l, bool* m, bool* n, bool* p) override {
    *d = 2;  // kilometres
    *g = 3;
    *l = *m = *n = *p = true;
    return VX_OK;
  }
  void UpdateCoordinateReadout(const int32_t*, const double*, const char* latLon, const char* mgrs,
                               double length, int32_t) override {
    benchmark::DoNotOptimize(latLon);
    benchmark::DoNotOptimize(mgrs);
    benchmark::DoNotOptimize(length);
  }
  VXStatus DrawMeasurement(const std::vector<VXIGeoPoint>&) override { return VX_OK; }
  void show(VXIImageStage* stage) {
    (void)SetupViewer(new vxtest::FakeControl(800, 500));  // the controller owns the control
    (void)m_viewer->setImage(stage, nullptr);
    (void)overlay()->setImage(stage);
  }
};

// A sweep of the mouse over the middle of the view.
VXIIntPoint sweep(int64_t i) {
  return VXIIntPoint{static_cast<int32_t>(100 + i % 600), static_cast<int32_t>(100 + (i / 600) % 300)};
}

void BM_MouseMoveReadout(benchmark::State& state) {
  configureGeo();
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 4000;
  cfg.height = 2000;
  cfg.geoCoord = VXIGeoCoord(-125.0, 50.0, 0.01, -0.01, 0.0, 0.0, kWgs84);
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  QuietController c;
  c.show(reader.get());
  if (!c.overlay()->hasReadout()) {
    state.SkipWithError("no readout (GDAL data?)");
    return;
  }
  c.SetMode(VXIViewer::kModeMeasure);
  for (VXIIntPoint p : {VXIIntPoint{100, 100}, VXIIntPoint{500, 150}, VXIIntPoint{700, 400}})
    (void)c.overlay()->onMouseDown(p, 1);
  int64_t i = 0;
  for (auto _ : state) (void)c.overlay()->onMouseMove(sweep(i++), 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MouseMoveReadout);

// The same positions straight through PROJ (WGS 84 to the point's UTM
// zone, one transformation object per zone, made once) and GeographicLib's
// MGRS encoder.
void BM_ProjTransAndMgrs(benchmark::State& state) {
  PJ_CONTEXT* ctx = proj_context_create();
  std::vector<PJ*> zones(61, nullptr);
  std::vector<PJ*> made;
  int64_t i = 0;
  std::string mgrs;
  for (auto _ : state) {
    const VXIIntPoint p = sweep(i++);
    const double lon = -125.0 + p.x * 0.01;
    const double lat = 50.0 - p.y * 0.01;
    const int zone = GeographicLib::UTMUPS::StandardZone(lat, lon);
    if (!zones[zone]) {
      const std::string target = "EPSG:" + std::to_string(32600 + zone);
      made.push_back(proj_create_crs_to_crs(ctx, "EPSG:4326", target.c_str(), nullptr));
      zones[zone] = proj_normalize_for_visualization(ctx, made.back());
    }
    const PJ_COORD out = proj_trans(zones[zone], PJ_FWD, proj_coord(lon, lat, 0, 0));
    GeographicLib::MGRS::Forward(zone, true, out.xy.x, out.xy.y, lat, 5, mgrs);
    benchmark::DoNotOptimize(mgrs);
  }
  for (PJ* z : zones)
    if (z) proj_destroy(z);
  for (PJ* z : made) proj_destroy(z);
  proj_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProjTransAndMgrs);

// ---- (b) open to first paint and to the final picture ----

std::string benchFile() {
  const std::string file = vxbench::dataDir() + "/bench_plugin_earth.rz4";
  if (vxbench::haveFile(file)) return file;
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string encode = std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
  if (vxtest::runCommand(encode + " /usr/share/xplanet/images/earth.jpg " + file + " --yiq --levels 5") != 0)
    return "";
  return file;
}

// Dispatches what is queued (the first paint among it) without waiting for
// background work.
void drainQueue() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_PluginOpenToPaint(benchmark::State& state) {
  const std::string file = benchFile();
  if (file.empty()) {
    state.SkipWithError("cannot make the RZ4");
    return;
  }
  for (auto _ : state) {
    VXHeadlessHost desktop(800, 520);
    VXWinRegistry::useMemory();
    VXNpapiHost host;
    if (host.load(VX_PLUGIN_MODULE) != NPERR_NO_ERROR) {
      state.SkipWithError("cannot load the module");
      return;
    }
    host.setPage("http://localhost/page.html", RECT{0, 0, 800, 520});
    const auto t0 = Clock::now();
    (void)host.embed("image/x-orvex-image", {{"src", "file://" + file}},
                     RECT{0, 0, 800, 520});  // opened at the first window call
    const auto t1 = Clock::now();
    drainQueue();
    const auto t2 = Clock::now();
    (void)desktop.pumpUntilIdle();
    const auto t3 = Clock::now();
    state.counters["open_ms"] = ms(t1 - t0);
    state.counters["first_paint_ms"] = ms(t2 - t0);
    state.counters["final_ms"] = ms(t3 - t0);
    (void)host.destroy();  // results are taken
    (void)host.unload();
    DestroyWindow(host.pageWindow());
  }
}
BENCHMARK(BM_PluginOpenToPaint)->Iterations(3)->Unit(benchmark::kMillisecond);

LRESULT CALLBACK_frame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

void BM_BareViewerOpenToPaint(benchmark::State& state) {
  const std::string file = benchFile();
  if (file.empty()) {
    state.SkipWithError("cannot make the RZ4");
    return;
  }
  for (auto _ : state) {
    VXHeadlessHost desktop(800, 520);
    WNDCLASSA wc;
    wc.lpfnWndProc = CALLBACK_frame;
    wc.lpszClassName = "BenchFrame";
    (void)RegisterClassA(&wc);  // kept from an earlier iteration is fine
    HWND frame = CreateWindowExA(0, "BenchFrame", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 520, nullptr, nullptr,
                                 nullptr, nullptr);
    const auto t0 = Clock::now();
    auto control = std::make_unique<VXIHWNDControl>(nullptr, frame, 0, 0, 800, 500, WS_CHILD | WS_VISIBLE);
    auto viewer = std::make_unique<VXISingleImageStageViewer>();
    (void)viewer->initialize(2, nullptr, 1, true);  // as the controller sets it up
    (void)viewer->setControl(control.get());
    auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    if (reader->initialize(VXFilePath(file.c_str(), VX_TEXT_UTF8), true, 1, 3) != VX_OK) {
      state.SkipWithError("cannot open the RZ4");
      return;
    }
    (void)viewer->setImage(reader.get(), nullptr);
    (void)viewer->initFillPixel();
    viewer->fitImage();
    control->invalidate(nullptr);
    const auto t1 = Clock::now();
    drainQueue();
    const auto t2 = Clock::now();
    (void)desktop.pumpUntilIdle();
    const auto t3 = Clock::now();
    state.counters["open_ms"] = ms(t1 - t0);
    state.counters["first_paint_ms"] = ms(t2 - t0);
    state.counters["final_ms"] = ms(t3 - t0);
    viewer.reset();
    control.reset();
    DestroyWindow(frame);
  }
}
BENCHMARK(BM_BareViewerOpenToPaint)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
