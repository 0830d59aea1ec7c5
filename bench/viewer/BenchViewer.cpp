// The viewer's window-thread costs beside GDAL on the same pixels:
// (a) a fully cached 1920 x 1080 paint at 1.0 and 0.7 against RasterIO from
//     a MEM dataset at the same output size, nearest neighbour;
// (b) a fixed pan/zoom tour over an 8192 x 8192 RZ4 (and, with VX_BENCH_BIG
//     set, a 32768 x 32768 one): median and worst
//     window-thread time per frame (lock waits included), peak tile bytes
//     and peak RSS;
// (c) first paint and time until every tile is final for a 1280 x 800 view
//     at fit and at 1.0, against RasterIO of the same windows from a
//     256-tiled GeoTIFF with overviews.
//
// The RZ4s and the GeoTIFF are made once (from VRTs repeating the Blue
// Marble picture's first band) in VX_BENCH_DIR (default: the
// working directory) and kept between runs.

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchEnv.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBlueMarble = "/usr/share/xplanet/images/earth.jpg";

std::string encoderPath() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// ---- (a) fully cached paint ----

constexpr int kPaintW = 1920;
constexpr int kPaintH = 1080;
constexpr uint32_t kSyntheticSide = 4096;

struct CachedView {
  CachedView() : control(kPaintW, kPaintH) {
    vxtest::SyntheticImageReader::Config cfg;
    cfg.width = kSyntheticSide;
    cfg.height = kSyntheticSide;
    cfg.minMagnification = 1.0 / 16;
    reader = vxtest::SyntheticImageReader::createRef(cfg);
    viewer.getThreadPool().setExecutor(&executor);
    (void)viewer.initialize(2, nullptr, 1, true);
    (void)viewer.setControl(&control);
    (void)viewer.setImage(reader.get(), nullptr);
  }
  void show(double mag) {
    const double c[2] = {0.5, 0.5};
    viewer.setCenterAndMagnification(c, mag);
    control.bumpChangeCount();
    (void)control.paint();  // the inline executor decodes inside it
    control.bumpChangeCount();
    (void)control.paint();
  }
  VXIInlineExecutor executor;
  vxtest::FakeControl control;
  VXICountedRef<vxtest::SyntheticImageReader> reader;
  VXISingleImageStageViewer viewer;
};

void BM_CachedPaint(benchmark::State& state) {
  const double mag = double(state.range(0)) / 100.0;
  CachedView v;
  v.show(mag);
  for (auto _ : state) {
    v.control.bumpChangeCount();
    benchmark::DoNotOptimize(v.control.paint());
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(kPaintW) * kPaintH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CachedPaint)->Arg(100)->Arg(70)->Unit(benchmark::kMillisecond);

// The same pixels in a MEM dataset.
GDALDataset* memoryPeer() {
  static GDALDataset* ds = [] {
    GDALAllRegister();
    vxtest::SyntheticImageReader::Config cfg;
    cfg.width = kSyntheticSide;
    cfg.height = kSyntheticSide;
    auto reader = vxtest::SyntheticImageReader::createRef(cfg);
    GDALDataset* d = GetGDALDriverManager()->GetDriverByName("MEM")->Create(
        "", kSyntheticSide, kSyntheticSide, 3, GDT_Byte, nullptr);
    VXISceneBuffer buffer(*reader->getPixelProps(), kSyntheticSide, 256);
    for (uint32_t y = 0; y < kSyntheticSide; y += 256) {
      (void)reader->read(VXIScene(0, y, kSyntheticSide, 256, 1.0), buffer);
      for (int b = 0; b < 3; ++b)
        if (d->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, int(y), kSyntheticSide, 256, buffer.getBandData(b),
                                              kSyntheticSide, 256, GDT_Byte, 0, 0, nullptr) != CE_None)
          std::fprintf(stderr, "bench_viewer: MEM write failed\n");
    }
    return d;
  }();
  return ds;
}

void BM_GdalMemRasterIO(benchmark::State& state) {
  const double mag = double(state.range(0)) / 100.0;
  GDALDataset* ds = memoryPeer();
  const int w = int(kPaintW / mag);
  const int h = int(kPaintH / mag);
  const int x = int(kSyntheticSide / 2 - w / 2);
  const int y = int(kSyntheticSide / 2 - h / 2);
  std::vector<uint8_t> out(size_t(kPaintW) * kPaintH * 3);
  int bands[3] = {1, 2, 3};
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_NearestNeighbour;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ds->RasterIO(GF_Read, x, y, w, h, out.data(), kPaintW, kPaintH, GDT_Byte, 3, bands, 0, 0, 0, &extra));
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(kPaintW) * kPaintH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdalMemRasterIO)->Arg(100)->Arg(70)->Unit(benchmark::kMillisecond);

// ---- files for (b) and (c) ----

constexpr int kTourSide = 8192;
constexpr int kBigSide = 32768;

// The picture's first band (2048 x 1024) repeated to side x side.
std::string makeVrt(int side) {
  const std::string vrt = vxbench::dataDir() + "/viewer_bench_" + std::to_string(side) + ".vrt";
  if (vxbench::haveFile(vrt)) return vrt;
  std::ofstream f(vrt);
  f << "<VRTDataset rasterXSize=\"" << side << "\" rasterYSize=\"" << side << "\">\n"
    << " <VRTRasterBand dataType=\"Byte\" band=\"1\">\n";
  for (int ty = 0; ty < side / 1024; ++ty)
    for (int tx = 0; tx < side / 2048; ++tx)
      f << "  <SimpleSource><SourceFilename>" << kBlueMarble << "</SourceFilename><SourceBand>1</SourceBand>"
        << "<SrcRect xOff=\"0\" yOff=\"0\" xSize=\"2048\" ySize=\"1024\"/><DstRect xOff=\"" << tx * 2048
        << "\" yOff=\"" << ty * 1024 << "\" xSize=\"2048\" ySize=\"1024\"/></SimpleSource>\n";
  f << " </VRTRasterBand>\n</VRTDataset>\n";
  return vrt;
}

// The RZ4 of side x side pixels, made once (--levels 8).
bool makeRz4(int side, std::string& rz4) {
  rz4 = vxbench::dataDir() + "/viewer_bench_" + std::to_string(side) + ".rz4";
  if (vxbench::haveFile(rz4)) return true;
  const std::string vrt = makeVrt(side);
  return std::system(
             (encoderPath() + " " + vrt + " " + rz4 + " --levels 8 --threads 4 > /dev/null").c_str()) == 0 &&
         vxbench::haveFile(rz4);
}

// The same pixels as a 256-tiled GeoTIFF with nearest-neighbour overviews.
bool makeFiles(std::string& rz4, std::string& tiff) {
  tiff = vxbench::dataDir() + "/viewer_bench_" + std::to_string(kTourSide) + ".tif";
  if (!makeRz4(kTourSide, rz4)) return false;
  if (!vxbench::haveFile(tiff)) {
    const std::string make = "gdal_translate -q -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 " +
                             makeVrt(kTourSide) + " " + tiff + " && gdaladdo -q -r nearest " + tiff +
                             " 2 4 8 16 32 64";
    if (std::system(make.c_str()) != 0) return false;
  }
  return vxbench::haveFile(tiff);
}

struct FileView {
  FileView(const std::string& rz4, int w, int h) : control(w, h) {
    reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    ok = reader->initialize(VXFilePath(rz4.c_str(), VX_TEXT_UTF8), false, 1, 3) == VX_OK;
    (void)viewer.initialize(2, nullptr, 1, true);
    (void)viewer.setControl(&control);
    ok = ok && viewer.setImage(reader.get(), nullptr) == VX_OK;
  }
  // Paints whenever a decode asked for it, until no job is left.
  void settle() {
    for (;;) {
      if (control.needsRender()) (void)control.paint();
      if (viewer.getThreadPool().outstanding() == 0 && !control.needsRender()) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  vxtest::FakeControl control;
  VXICountedRef<OrvexImageReader> reader;
  VXISingleImageStageViewer viewer;
  bool ok = false;
};

// ---- (b) pan/zoom tour ----

void BM_Tour(benchmark::State& state) {
  const int side = int(state.range(0));
  if (side > kTourSide && std::getenv("VX_BENCH_BIG") == nullptr) {
    state.SkipWithError("set VX_BENCH_BIG=1 for the 32768-square image (about 4.3 GB while it is encoded)");
    return;
  }
  std::string rz4;
  if (!makeRz4(side, rz4)) {
    state.SkipWithError("cannot make the RZ4 (vx-encode, xplanet-images)");
    return;
  }
  for (auto _ : state) {
    FileView v(rz4, 1280, 800);
    if (!v.ok) {
      state.SkipWithError("cannot open the RZ4");
      return;
    }
    std::vector<double> frames;
    int64_t peakTiles = 0;
    double cx = 0.2, cy = 0.2, mag = 0.125;
    for (int i = 0; i < 240; ++i) {
      // Pan right and down in small steps; zoom in and out every 30 frames.
      cx += 0.003;
      cy += 0.0025;
      if (i % 60 == 30) mag *= 4.0;
      if (i % 60 == 0 && i > 0) mag /= 4.0;
      const double c[2] = {cx, cy};
      const auto t0 = Clock::now();
      v.viewer.setCenterAndMagnification(c, mag);
      (void)v.control.paint();
      frames.push_back(seconds(Clock::now() - t0) * 1e3);
      if (VXIPixelCacheFilter* cache = v.viewer.getTileCache())
        peakTiles = std::max(peakTiles, cache->getTileBytes());
      // A frame every 16 ms or so; decodes run meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      while (v.control.needsRender()) (void)v.control.paint();
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["worst_ms"] = sorted.back();
    state.counters["peak_tile_MB"] = double(peakTiles) / 1e6;
    state.counters["peak_rss_MB"] = peakRssMb();
  }
}
BENCHMARK(BM_Tour)->Arg(kTourSide)->Arg(kBigSide)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- (c) first paint and final picture ----

void BM_FirstAndFinal(benchmark::State& state) {
  const bool fit = state.range(0) == 0;
  std::string rz4, tiff;
  if (!makeFiles(rz4, tiff)) {
    state.SkipWithError("cannot make the benchmark files");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    FileView v(rz4, 1280, 800);
    if (!v.ok) {
      state.SkipWithError("cannot open the RZ4");
      return;
    }
    if (!fit) {
      const double c[2] = {0.5, 0.5};
      v.viewer.setCenterAndMagnification(c, 1.0);
    }
    const auto t1 = Clock::now();
    (void)v.control.paint();
    const auto t2 = Clock::now();
    v.settle();
    const auto t3 = Clock::now();
    state.counters["open_ms"] = seconds(t1 - t0) * 1e3;
    state.counters["first_paint_ms"] = seconds(t2 - t1) * 1e3;
    state.counters["all_final_ms"] = seconds(t3 - t1) * 1e3;
    state.counters["mag"] = v.viewer.getMagnification();
  }
}
BENCHMARK(BM_FirstAndFinal)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GdalTiffWindow(benchmark::State& state) {
  const bool fit = state.range(0) == 0;
  std::string rz4, tiff;
  if (!makeFiles(rz4, tiff)) {
    state.SkipWithError("cannot make the benchmark files");
    return;
  }
  GDALAllRegister();
  // The viewer's fit of 8192 into 1280 x 800: 1/16 (the power of two below
  // 800 / 8192).
  const double mag = fit ? 1.0 / 16 : 1.0;
  const int w = int(1280 / mag) > kTourSide ? kTourSide : int(1280 / mag);
  const int h = int(800 / mag) > kTourSide ? kTourSide : int(800 / mag);
  const int ow = int(w * mag);
  const int oh = int(h * mag);
  std::vector<uint8_t> out(size_t(ow) * oh);
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_NearestNeighbour;
  for (auto _ : state) {
    // Opened afresh each time, as the viewer opens its file: no warm block
    // cache.
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(tiff.c_str(), GA_ReadOnly));
    if (ds == nullptr) {
      state.SkipWithError("cannot open the GeoTIFF");
      return;
    }
    benchmark::DoNotOptimize(ds->GetRasterBand(1)->RasterIO(
        GF_Read, (kTourSide - w) / 2, (kTourSide - h) / 2, w, h, out.data(), ow, oh, GDT_Byte, 0, 0, &extra));
    GDALClose(ds);
  }
}
BENCHMARK(BM_GdalTiffWindow)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
