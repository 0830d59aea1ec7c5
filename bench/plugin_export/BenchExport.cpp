// Save As of a 4096 x 4096 view, in one run beside gdal_translate: an
// 8192-square RGB source shown at magnification 0.5, written through the
// export chain (multi-resolution filter, then the writer) to GeoTIFF, PNG
// and JPEG; and gdal_translate -srcwin -outsize of the same source, stored
// once as a GeoTIFF, to the same three formats. Prints seconds of both.
//
// VX_BENCH_DIR sets where the files go (default: the working directory).

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/common/BenchEnv.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "plugin/ui/ExportWriters.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;

namespace {

// The view below covers the whole source at magnification 0.5, so 8192 × 0.5 = 4096 pixels per
// side.
constexpr int kSource = 8192;
constexpr int kView = 4096;

// Each call makes a new synthetic reader from the same configuration, so Save As and the GeoTIFF
// for gdal_translate get the same samples.
VXICountedRef<vxtest::SyntheticImageReader> source() {
  vxtest::SyntheticImageReader::Config c;
  c.width = kSource;
  c.height = kSource;
  c.pixel = VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  return vxtest::SyntheticImageReader::createRef(c);
}

// The source's samples as a GeoTIFF for gdal_translate (made once).
const std::string& geotiff() {
  // Empty until the file has been written once in this process. After that, later calls return the
  // path without writing again.
  static std::string path;
  if (!path.empty()) return path;
  path = vxbench::dataDir() + "/bench_export_source.tif";
  auto src = source();
  const char* options[] = {"TILED=YES", nullptr};
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), kSource, kSource, 3, GDT_Byte,
                               const_cast<char**>(options));
  if (!ds) std::abort();
  // The copy goes in strips of 256 rows; 8192 / 256 = 32 strips, with no partial last strip.
  const int rows = 256;
  for (int y = 0; y < kSource; y += rows) {
    VXISceneBuffer buffer(*src->getPixelProps(), kSource, rows);
    if (src->read(VXIScene(0, y, kSource, rows, 1.0), buffer) != VX_OK) std::abort();
    // The scene buffer keeps each band in its own plane, so each band is written separately, to
    // GDAL band b + 1 (GDAL bands count from 1).
    for (int b = 0; b < 3; ++b)
      if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Write, 0, y, kSource, rows, buffer.getBandData(b),
                       kSource, rows, GDT_Byte, 0, 0) != CE_None)
        std::abort();
  }
  // Closing the dataset completes the GeoTIFF before gdal_translate reads it.
  GDALClose(ds);
  return path;
}

// writer is the format code given to writeExport, gdalDriver the -of name given to gdal_translate,
// and ext names the output files and keys the results table.
struct Format {
  int writer;
  const char* ext;
  const char* gdalDriver;
};
// The benchmark argument 0, 1 or 2 indexes this array: GeoTIFF, PNG, JPEG.
const Format kFormats[] = {{0, "tif", "GTiff"}, {3, "png", "PNG"}, {2, "jpg", "JPEG"}};

// Per extension: first holds the latest Save As seconds, second the latest gdal_translate seconds.
// main prints them after all benchmarks.
std::map<std::string, std::pair<double, double>>& seconds() {
  static std::map<std::string, std::pair<double, double>> s;
  return s;
}

void BM_SaveAs(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  auto src = source();
  for (auto _ : state) {
    // The chain is rebuilt every iteration, outside the timed span that begins just before
    // writeExport.
    auto chain = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
    if (!chain || chain->initializeWithDefaults(src.get()) != VX_OK) std::abort();
    const auto t0 = std::chrono::steady_clock::now();
    // Writes the 4096 x 4096 view at magnification 0.5 from the chain to a file named by the
    // format's extension.
    const VXStatus s = writeExport(f.writer, chain.get(), vxbench::dataDir() + "/bench_export." + f.ext,
                                   VXIScene(0, 0, kView, kView, 0.5), 64);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s != VX_OK) state.SkipWithError("write failed");
    // Manual time: only the measured span of writeExport is reported.
    state.SetIterationTime(t);
    seconds()[f.ext].first = t;
  }
}

void BM_GdalTranslate(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const std::string in = geotiff();
  // -srcwin takes the whole 8192-pixel source and -outsize scales it to 4096, matching the Save As
  // view. The paths are single-quoted for the shell.
  const std::string command = std::string("gdal_translate -q -of ") + f.gdalDriver + " -srcwin 0 0 " +
                              std::to_string(kSource) + " " + std::to_string(kSource) + " -outsize " +
                              std::to_string(kView) + " " + std::to_string(kView) + " '" + in + "' '" +
                              vxbench::dataDir() + "/bench_gdal." + f.ext + "'";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The time includes starting the gdal_translate process.
    const int rc = std::system(command.c_str());
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError("gdal_translate failed");
    state.SetIterationTime(t);
    seconds()[f.ext].second = t;
  }
}

// DenseRange(0, 2) registers arguments 0, 1 and 2, one per format. There are two iterations each,
// and the table keeps the second one's time.
BENCHMARK(BM_SaveAs)->DenseRange(0, 2)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalTranslate)->DenseRange(0, 2)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drivers are registered before any benchmark runs, since geotiff() looks up the GTiff driver by
  // name.
  GDALAllRegister();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-5s %12s %12s %8s\n", "fmt", "Save As s", "gdal s", "ratio");
  for (const auto& [ext, t] : seconds())
    std::printf("%-5s %12.3f %12.3f %8.2f\n", ext.c_str(), t.first, t.second,
                t.second > 0 ? t.first / t.second : 0);
  return 0;
}
