// The coordinate readout runs for every mouse move over a georeferenced
// image: WGS 84 position, UTM zone and MGRS text of one point. Measured next
// to GeographicLib doing the same conversion directly (no GDAL, no lock).
#include <benchmark/benchmark.h>

#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/UTMUPS.hpp>
#include <cstdlib>
#include <string>

#include "foundation/geo/VXGeoReadout.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

bool configure() {
  const char* data = std::getenv("GDAL_DATA");
  (void)setGdalDataOption(data ? data : "/usr/share/gdal");
  const char* proj = std::getenv("PROJSO");
  (void)setProjSoOption(proj ? proj : "/usr/lib/x86_64-linux-gnu/libproj.so");
  return true;
}

// A path of positions inside one UTM zone, as a mouse sweep gives them.
void position(int64_t i, double* lon, double* lat) {
  *lon = -77.0365 + 0.0001 * static_cast<double>(i % 1000);
  *lat = 38.8977 + 0.0001 * static_cast<double>((i / 1000) % 1000);
}

void BM_ReadoutToMgrsFromGeographic(benchmark::State& state) {
  static const bool configured = configure();
  (void)configured;
  char* wkt = nullptr;
  if (wktFromEpsgCode(4326, &wkt) != VX_OK) {
    state.SkipWithError("no WGS 84 definition");
    return;
  }
  VXGeoReadout readout;
  VXStatus status = readout.init(wkt);
  std::free(wkt);
  if (status != VX_OK) {
    state.SkipWithError("readout init failed");
    return;
  }
  int64_t i = 0;
  char text[kMgrsTextCapacity];
  for (auto _ : state) {
    double lon, lat, outLat, outLon;
    position(i++, &lon, &lat);
    benchmark::DoNotOptimize(readout.toMgrs(lon, lat, &outLat, &outLon, text));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadoutToMgrsFromGeographic);

void BM_GeographicLibMgrs(benchmark::State& state) {
  int64_t i = 0;
  std::string mgrs;
  for (auto _ : state) {
    double lon, lat, x, y;
    position(i++, &lon, &lat);
    int zone;
    bool north;
    GeographicLib::UTMUPS::Forward(lat, lon, zone, north, x, y);
    GeographicLib::MGRS::Forward(zone, north, x, y, lat, 5, mgrs);
    benchmark::DoNotOptimize(mgrs.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeographicLibMgrs);

void BM_EncodeMgrs(benchmark::State& state) {
  int64_t i = 0;
  char text[kMgrsTextCapacity];
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodeMgrs(18, 0.6789, 323394.3 + static_cast<double>(i % 1000),
                                        4307395.6 + static_cast<double>(i % 777), 5, text));
    ++i;
  }
}
BENCHMARK(BM_EncodeMgrs);

}  // namespace

BENCHMARK_MAIN();
