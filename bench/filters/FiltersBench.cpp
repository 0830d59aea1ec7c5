// Resampler kernels against GDAL's RasterIO with the same resampling over an
// in-memory dataset, and the display chain (multi-resolution, colour, band
// selection, dynamic range) producing a 1920 x 1080 view.

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "filters/VXIColorTransformer.h"
#include "filters/VXIDynamicRangeFilter.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "filters/resample/VXIResampler.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

constexpr int kSrc = 2048;
constexpr int kOutW = 1920;
constexpr int kOutH = 1080;

const std::vector<uint8_t>& sourceSamples() {
  static const std::vector<uint8_t> samples = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kSrc) * kSrc);
    uint32_t x = 12345;
    for (auto& s : v) {
      x = x * 1664525u + 1013904223u;
      s = static_cast<uint8_t>(x >> 24);
    }
    return v;
  }();
  return samples;
}

// Source window scaled onto 1920 x 1080: args are the source window's side
// (512 upsamples, 2048 downsamples) and the kernel kind.
void BM_Kernel(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  std::unique_ptr<VXIResampler> r(VXIResampler::create(VXI_DT_UINT8, kind));
  const auto& src = sourceSamples();
  std::vector<uint8_t> dst(static_cast<size_t>(kOutW) * kOutH);
  VXIResamplerPlane plane;
  plane.data = src.data();
  plane.strideBytes = kSrc;
  plane.rows = side;
  const double xs = static_cast<double>(side) / kOutW;
  const double ys = static_cast<double>(side) / kOutH;
  for (auto _ : state) {
    r->resamplePlane(dst.data(), kOutW, kOutW, kOutH, plane, nullptr, 0, 0, side - 1, side - 1, 0.0, 0.0, xs,
                     ys);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kOutW) * kOutH * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The same scaling through GDAL's RasterIO on a MEM dataset.
void BM_GdalRasterIO(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", kSrc, kSrc, 1, GDT_Byte, nullptr);
  std::vector<uint8_t> src = sourceSamples();
  if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, kSrc, kSrc, src.data(), kSrc, kSrc, GDT_Byte, 0,
                   0) != CE_None) {
    state.SkipWithError("cannot fill the dataset");
  }
  std::vector<uint8_t> dst(static_cast<size_t>(kOutW) * kOutH);
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = kind == 1 ? GRIORA_NearestNeighbour : kind == 2 ? GRIORA_Bilinear : GRIORA_Cubic;
  for (auto _ : state) {
    if (GDALRasterIOEx(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, side, side, dst.data(), kOutW, kOutH,
                       GDT_Byte, 0, 0, &extra) != CE_None) {
      state.SkipWithError("RasterIO failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
  }
  GDALClose(ds);
  state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kOutW) * kOutH * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// A CMYK uint16 source read through multi-resolution filter, colour
// transform to RGB, band selection to BGR and dynamic range to uint8, at a
// magnification that is not a power of two.
void BM_DisplayChain(benchmark::State& state) {
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 8192;
  cfg.height = 8192;
  cfg.pixel = VXIPixel(VXI_CS_CMYK, 4, VXI_DT_UINT16, nullptr);
  cfg.minMagnification = 1.0 / 64;
  cfg.maxMagnification = 1.0;
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  VXICountedRef<VXIMultiResFilter> multi;
  multi.adopt(VXIMultiResFilter::create());
  (void)multi->initializeWithDefaults(reader.get());
  (void)multi->setResamplerKind(static_cast<int32_t>(state.range(0)));
  VXICountedRef<VXIColorTransformer> color;
  color.adopt(VXIColorTransformer::create());
  (void)color->initialize(multi.get(), VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr));
  VXICountedRef<VXIBandSelectFilter> bands;
  bands.adopt(VXIBandSelectFilter::create());
  const uint16_t bgr[3] = {2, 1, 0};
  (void)bands->initialize(color.get(), bgr, 3, VXI_CS_RGB);
  VXICountedRef<VXIDynamicRangeFilter> range;
  range.adopt(VXIDynamicRangeFilter::create());
  (void)range->initialize(bands.get(), nullptr, nullptr, VXI_DT_UINT8);
  (void)range->setStripHeight(64);
  VXISceneBuffer out(*range->getPixelProps(), kOutW, kOutH);
  const VXIScene scene(100, 100, kOutW, kOutH, 0.3);
  for (auto _ : state) {
    if (range->read(scene, out) != VX_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.getBandData(0));
  }
  state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kOutW) * kOutH * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Kernel)->ArgsProduct({{512, 2048}, {1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalRasterIO)->ArgsProduct({{512, 2048}, {1, 2, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayChain)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
