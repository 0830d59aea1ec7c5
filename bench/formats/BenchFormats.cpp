// Our raster writers and TIFF reader beside GDAL on the same pixels, in one
// run: an RGB uint8 scene (and a 16-bit gray one for TIFF and PNG) through
// the TIFF, PNG, JPEG (quality 75), GIF and BMP writers and through GDAL's
// CreateCopy from a MEM dataset of the same samples (what gdal_translate
// runs); a stripped and a tiled TIFF read whole by our reader and by GDAL's
// RasterIO. Prints MB/s of both and the ratio (ours / GDAL's throughput).
//
// Each write makes a new file: replacing one costs the file system's
// freeing of the old file (and, for our writers' rename over it, ext4's
// flush of the new one), which is not the encoder's speed. Our writers pull
// their pixels from a synthetic source computed per sample while GDAL copies
// from memory, so the pull alone is timed too ("source pull") and a second
// ratio leaves its time out.
//
// VX_BENCH_SIZE (default 8192) sets the side; VX_BENCH_DIR where the files
// go (default: the working directory).

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchEnv.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageWriter.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/BMPImageWriter.h"
#include "sources/formats/GIFImageWriter.h"
#include "sources/formats/JpegImageWriter.h"
#include "sources/formats/PNGImageWriter.h"
#include "sources/formats/TIFFImageWriter.h"
#include "sources/formats/TIFFXImageReader.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;

namespace {

int side() { return vxbench::imageSide(256); }

VXICountedRef<vxtest::SyntheticImageReader> source(bool rgb) {
  vxtest::SyntheticImageReader::Config c;
  c.width = uint32_t(side());
  c.height = uint32_t(side());
  c.pixel =
      rgb ? VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr) : VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  return vxtest::SyntheticImageReader::createRef(c);
}

// The same samples in a MEM dataset for GDAL.
GDALDatasetH memCopy(vxtest::SyntheticImageReader& src) {
  const int n = side();
  const VXIPixel& p = *src.getPixelProps();
  GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", n, n, p.getNumBands(),
                                p.getDataType() == VXI_DT_UINT8 ? GDT_Byte : GDT_UInt16, nullptr);
  const int rows = 256;
  for (int y = 0; y < n; y += rows) {
    VXISceneBuffer buffer(p, n, rows);
    if (src.read(VXIScene(0, y, n, rows, 1.0), buffer) != VX_OK) std::abort();
    for (int b = 0; b < p.getNumBands(); ++b)
      if (GDALRasterIO(GDALGetRasterBand(mem, b + 1), GF_Write, 0, y, n, rows, buffer.getBandData(b), n, rows,
                       p.getDataType() == VXI_DT_UINT8 ? GDT_Byte : GDT_UInt16, 0, 0) != CE_None)
        std::abort();
  }
  return mem;
}

struct Result {
  double ours = 0, gdal = 0;  // MB/s
  double oursNoSource = 0;    // MB/s of ours without the source pull's time
};
std::map<std::string, Result>& results() {
  static std::map<std::string, Result> r;
  return r;
}

double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A writer that only pulls the strips: the source's share of our times.
struct PullOnly : VXIImageWriter {
  VXStatus writeBegin(const VXIScene&) override { return VX_OK; }
  VXStatus writeStrip(VXISceneBuffer&, const VXIScene&) override { return VX_OK; }
  VXStatus writeEnd() override { return VX_OK; }
  VXStatus abort() override { return VX_OK; }
};

// Seconds of a pull of the whole source in 64-row strips, per source kind.
std::map<bool, double>& pullSeconds() {
  static std::map<bool, double> s;
  return s;
}

template <class Writer, class Init>
void ourWrite(benchmark::State& state, const std::string& name, bool rgb, const char* ext, Init init) {
  auto src = source(rgb);
  const double mb = double(side()) * side() * src->getPixelProps()->getNumBytes() / 1e6;
  const std::string path = vxbench::dataDir() + "/bench-ours." + ext;
  if (!pullSeconds().count(rgb)) {
    PullOnly pull;
    if (pull.setImage(src.get()) != VX_OK || pull.setStripHeight(64) != VX_OK) std::abort();
    pullSeconds()[rgb] = seconds([&] {
      if (pull.write(VXIScene(0, 0, side(), side(), 1.0)) != VX_OK) std::abort();
    });
    results()[rgb ? "source pull RGB8" : "source pull gray16"].ours = mb / pullSeconds()[rgb];
  }
  for (auto _ : state) {
    std::remove(path.c_str());
    Writer w;
    if (init(w, src.get()) != VX_OK || w.setOutputFileSpec(path.c_str()) != VX_OK) std::abort();
    (void)w.setStripHeight(64);  // the Save As strip height
    VXStatus st = VX_OK;
    const double s = seconds([&] { st = w.write(VXIScene(0, 0, side(), side(), 1.0)); });
    if (st != VX_OK) state.SkipWithError(("write failed " + std::to_string(st)).c_str());
    state.SetIterationTime(s);
    results()[name].ours = mb / s;
    results()[name].oursNoSource = mb / std::max(s - pullSeconds()[rgb], 1e-6);
  }
  state.SetBytesProcessed(int64_t(mb * 1e6) * state.iterations());
  std::remove(path.c_str());
}

void gdalWrite(benchmark::State& state, const std::string& name, bool rgb, const char* driver,
               const char* ext, std::vector<std::string> options) {
  auto src = source(rgb);
  GDALDatasetH mem = memCopy(*src);
  const double mb = double(side()) * side() * src->getPixelProps()->getNumBytes() / 1e6;
  const std::string path = vxbench::dataDir() + "/bench-gdal." + ext;
  std::vector<char*> opts;
  for (auto& o : options) opts.push_back(o.data());
  opts.push_back(nullptr);
  for (auto _ : state) {
    std::remove(path.c_str());
    GDALDatasetH out = nullptr;
    const double s = seconds([&] {
      out = GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), mem, FALSE, opts.data(), nullptr,
                           nullptr);
      if (out) GDALClose(out);
    });
    if (!out) state.SkipWithError("GDAL CreateCopy failed");
    state.SetIterationTime(s);
    results()[name].gdal = mb / s;
  }
  state.SetBytesProcessed(int64_t(mb * 1e6) * state.iterations());
  GDALClose(mem);
  std::remove(path.c_str());
  std::remove((path + ".aux.xml").c_str());
}

auto initPlain = [](auto& w, VXIImageStage* s) { return w.initialize(s); };

// The TIFF writer as Save As uses it for "TIFF".
struct PlainTiffWriter : TIFFImageWriter {
  PlainTiffWriter() : TIFFImageWriter(false) {}
};

void BM_TiffWriteRgb(benchmark::State& s) {
  ourWrite<PlainTiffWriter>(s, "TIFF write RGB8", true, "tif", initPlain);
}
void BM_TiffWriteGray16(benchmark::State& s) {
  ourWrite<PlainTiffWriter>(s, "TIFF write gray16", false, "tif", initPlain);
}
void BM_PngWriteRgb(benchmark::State& s) {
  ourWrite<PNGImageWriter>(s, "PNG write RGB8", true, "png", initPlain);
}
void BM_PngWriteGray16(benchmark::State& s) {
  ourWrite<PNGImageWriter>(s, "PNG write gray16", false, "png", initPlain);
}
void BM_JpegWriteRgb(benchmark::State& s) {
  ourWrite<JpegImageWriter>(s, "JPEG q75 write RGB8", true, "jpg",
                            [](JpegImageWriter& w, VXIImageStage* src) { return w.initialize(src, 75); });
}
void BM_BmpWriteRgb(benchmark::State& s) {
  ourWrite<BMPImageWriter>(s, "BMP write RGB8", true, "bmp", initPlain);
}
void BM_GifWriteRgb(benchmark::State& s) {
  ourWrite<GIFImageWriter>(s, "GIF write RGB8", true, "gif", initPlain);
}

void BM_GdalTiffRgb(benchmark::State& s) { gdalWrite(s, "TIFF write RGB8", true, "GTiff", "tif", {}); }
void BM_GdalTiffGray16(benchmark::State& s) { gdalWrite(s, "TIFF write gray16", false, "GTiff", "tif", {}); }
void BM_GdalPngRgb(benchmark::State& s) { gdalWrite(s, "PNG write RGB8", true, "PNG", "png", {}); }
void BM_GdalPngGray16(benchmark::State& s) { gdalWrite(s, "PNG write gray16", false, "PNG", "png", {}); }
void BM_GdalJpegRgb(benchmark::State& s) {
  gdalWrite(s, "JPEG q75 write RGB8", true, "JPEG", "jpg", {"QUALITY=75"});
}
void BM_GdalBmpRgb(benchmark::State& s) { gdalWrite(s, "BMP write RGB8", true, "BMP", "bmp", {}); }

// A TIFF made by GDAL, read whole by both.
void tiffRead(benchmark::State& state, bool tiled) {
  const std::string name = tiled ? "TIFF read tiled RGB8" : "TIFF read strips RGB8";
  auto src = source(true);
  GDALDatasetH mem = memCopy(*src);
  const std::string path = vxbench::dataDir() + (tiled ? "/bench-read-tiled.tif" : "/bench-read-strips.tif");
  char tiledOpt[] = "TILED=YES";
  char* opts[] = {tiled ? tiledOpt : nullptr, nullptr};
  GDALClose(GDALCreateCopy(GDALGetDriverByName("GTiff"), path.c_str(), mem, FALSE, opts, nullptr, nullptr));
  GDALClose(mem);
  const int n = side();
  const double mb = double(n) * n * 3 / 1e6;
  for (auto _ : state) {
    auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
    if (reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false) != VX_OK) std::abort();
    VXISceneBuffer buffer(*reader->getPixelProps(), n, n);
    VXStatus st = VX_OK;
    const double ours = seconds([&] { st = reader->read(VXIScene(0, 0, n, n, 1.0), buffer); });
    if (st != VX_OK) state.SkipWithError("read failed");
    std::vector<uint8_t> planes(size_t(n) * n * 3);
    const double gdal = seconds([&] {
      GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
      int bands[3] = {1, 2, 3};
      if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, n, n, planes.data(), n, n, GDT_Byte, 3, bands, 0, 0, 0) !=
          CE_None)
        std::abort();
      GDALClose(ds);
    });
    state.SetIterationTime(ours);
    results()[name] = {mb / ours, mb / gdal, 0};
  }
  state.SetBytesProcessed(int64_t(mb * 1e6) * state.iterations());
  std::remove(path.c_str());
}
void BM_TiffReadStrips(benchmark::State& s) { tiffRead(s, false); }
void BM_TiffReadTiled(benchmark::State& s) { tiffRead(s, true); }

}  // namespace

BENCHMARK(BM_TiffWriteRgb)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalTiffRgb)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWriteGray16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalTiffGray16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteRgb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalPngRgb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteGray16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalPngGray16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegWriteRgb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalJpegRgb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWriteRgb)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalBmpRgb)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWriteRgb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffReadStrips)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffReadTiled)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  GDALAllRegister();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-24s %12s %12s %8s %16s\n", "case", "ours MB/s", "GDAL MB/s", "ratio", "ratio w/o pull");
  for (const auto& [name, r] : results()) {
    if (r.gdal > 0 && r.oursNoSource > 0)
      std::printf("%-24s %12.1f %12.1f %8.2f %16.2f\n", name.c_str(), r.ours, r.gdal, r.ours / r.gdal,
                  r.oursNoSource / r.gdal);
    else if (r.gdal > 0)
      std::printf("%-24s %12.1f %12.1f %8.2f %16s\n", name.c_str(), r.ours, r.gdal, r.ours / r.gdal, "-");
    else
      std::printf("%-24s %12.1f %12s %8s %16s\n", name.c_str(), r.ours, "-", "-", "-");
  }
  benchmark::Shutdown();
  return 0;
}
