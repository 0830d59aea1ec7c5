// RZ4 decoding against OpenJPEG on the same pixels: a textured RGB 8-bit
// image coded losslessly by both (5/3 wavelet, same levels, 64 x 64 code
// blocks/subblocks, colour transform, one tile), decoded at full size, at
// 1/8, as a 1024 x 1024 region and as a viewer's 256 x 256 tiles, on 1, 2,
// 4 and 8 threads. Prints megapixels per second of both, their ratio, the
// speed-up over one thread and the compressed bits per pixel, with the load
// average at the start and end of the run (the numbers are only as good as
// the machine was idle).
//
// VX_BENCH_SIZE (default 8192) sets the image side; VX_BENCH_DIR where the
// coded files are kept between runs (default: the working directory).

#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <sys/stat.h>
#include <tbb/info.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchOpenJpegDecode.h"
#include "bench/common/BenchTexture.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3FileSimpleDecoderTool.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3SubblockCache.h"

using namespace Vantrel;

namespace {

constexpr int kLevels = 5;
constexpr int kBlock = 64;

// Values under 512 fall back to 8192, and so does a non-numeric value, which atoi reads as 0; for
// example "300" and "abc" both give an 8192 x 8192 image.
int imageSide() {
  const char* s = std::getenv("VX_BENCH_SIZE");
  const int n = s ? std::atoi(s) : 8192;
  return n >= 512 ? n : 8192;
}

// An unset or empty VX_BENCH_DIR gives the working directory.
std::string dataDir() {
  const char* d = std::getenv("VX_BENCH_DIR");
  return d && *d ? d : ".";
}

// Returns -1 when stat fails; files() treats that and a zero-length file alike as missing, so
// either one is coded again.
int64_t fileSize(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Codes the pixel bands with the lossless encoder at the benchmark's levels and subblock size,
// with the colour transform on, then writes the result to path; any failing step returns false.
bool makeRz4(const std::string& path, const std::vector<std::vector<int32_t>>& px, int n) {
  RZ3LosslessEncoder::Image img;
  img.width = img.height = n;
  img.bands = 3;
  img.sampleType = 5;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(3);
  img.samples = px;
  RZ3LosslessEncoder::Settings s;
  s.levels = kLevels;
  s.subblockSize = kBlock;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  if (RZ3LosslessEncoder::encode(img, s, enc) != VX_OK) return false;
  return RZ3EncodedFileWriter::writeFile(enc, {}, true, path.c_str()) == VX_OK;
}

// The OpenJPEG file gets the same levels and block size, coded on as many threads as the machine's
// default concurrency.
bool makeJ2k(const std::string& path, const std::vector<std::vector<int32_t>>& px, int n) {
  return vxbench::opjEncodeRgb(path, px, n, kLevels, kBlock, 0.0, tbb::info::default_concurrency());
}

struct Files {
  int n = 0;
  std::string rz4, j2k;
  double rz4Bpp = 0, j2kBpp = 0;
};

// The lambda runs once per process, on the first call, so every benchmark and the printed summary
// share one pair of files and one pair of rates. Files already on disk are reused, and only a
// missing one is coded. A failed coding is printed and the run goes on.
const Files& files() {
  static Files f = [] {
    Files r;
    r.n = imageSide();
    r.rz4 = dataDir() + "/texture_" + std::to_string(r.n) + ".rz4";
    r.j2k = dataDir() + "/texture_" + std::to_string(r.n) + ".j2k";
    if (fileSize(r.rz4) <= 0 || fileSize(r.j2k) <= 0) {
      std::fprintf(stderr, "coding the %dx%d test image (kept in %s)...\n", r.n, r.n, dataDir().c_str());
      const auto px = vxbench::texture(r.n);
      if (fileSize(r.rz4) <= 0 && !makeRz4(r.rz4, px, r.n)) std::fprintf(stderr, "RZ4 coding failed\n");
      if (fileSize(r.j2k) <= 0 && !makeJ2k(r.j2k, px, r.n)) std::fprintf(stderr, "JPEG 2000 coding failed\n");
    }
    // Bits per pixel is file bytes times 8 over width times height; an 8192 side has 67,108,864
    // pixels, so a 25,165,824-byte file gives 201,326,592 bits, or 3.0 bpp.
    const double pixels = double(r.n) * r.n;
    r.rz4Bpp = double(fileSize(r.rz4)) * 8.0 / pixels;
    r.j2kBpp = double(fileSize(r.j2k)) * 8.0 / pixels;
    return r;
  }();
  return f;
}

// The RZ4 file opened once, as a viewer keeps it open.
struct VxDecoder {
  VXIOFileStream stream;
  std::unique_ptr<RZ3FileSimpleContainer> container;
  std::unique_ptr<RZ3FileSimpleImageSource> image;
  std::unique_ptr<RZ3FileSimplePlaneSource> planes;
  // Stays null if any opening step fails; read() then returns false, and BM_Vx skips the
  // benchmark.
  RZ3FileSimpleDecoderTool* tool = nullptr;
  explicit VxDecoder(const std::string& path) {
    if (stream.initFromText(path.c_str(), "rb") != VX_OK) return;
    container = std::make_unique<RZ3FileSimpleContainer>(&stream, true);
    image = std::make_unique<RZ3FileSimpleImageSource>(*container, 0);
    planes = std::make_unique<RZ3FileSimplePlaneSource>(*image, kRZ3MemoryModelAutomatic);
    if (container->open() != VX_OK || image->initialize() != VX_OK || planes->initialize() != VX_OK) return;
    tool = RZ3FileSimpleDecoderTool::create();
    if (tool->initialize(*image, *planes) != VX_OK) {
      tool->release();
      tool = nullptr;
    }
  }
  // Only the tool needs an explicit release; the members are then destroyed in reverse order,
  // planes before image before container before stream, so each goes before whatever it was built
  // on.
  ~VxDecoder() {
    if (tool) tool->release();
  }
  bool read(int x, int y, int w, int h, double mag, VXISceneBuffer& buf) {
    return tool && tool->read(VXIScene(x, y, w, h, mag), buf) == VX_OK;
  }
};

// kCaseNames is indexed by Case and BM_OpenJPEG casts Case to vxbench::ViewCase, so all three
// lists must keep the same order.
enum Case { kFull, kEighth, kRegion, kTiles };
const char* const kCaseNames[] = {"full", "1/8", "region 1024", "tiles 256"};

// Megapixels per second by (case, threads, decoder).
std::map<std::tuple<int, int, int>, double>& results() {
  // Keyed by (case, threads, decoder), where the benchmarks store decoder 0 for RZ4 and 1 for
  // OpenJPEG; main reads it after every benchmark has run.
  static std::map<std::tuple<int, int, int>, double> r;
  return r;
}

// Cores the decode kept busy on average (process CPU time over wall time),
// by (case, threads, decoder): on a shared machine, what the threads got.
std::map<std::tuple<int, int, int>, double>& coresUsed() {
  static std::map<std::tuple<int, int, int>, double> r;
  return r;
}

// CPU time of every thread in the process, so 3.6 s of it over 1.2 s of wall time reads as 3 cores
// kept busy.
double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kRegionSide = 1024;
constexpr int kTileSide = 256;
constexpr int kTilesAcross = 4;  // a 1024 x 1024 view made of 16 tiles

// For n = 8192 this is 4096 - 512 + 37 = 3621, so the region and the 4 x 4 tiles both cover 3621
// to 4644 on each axis; with n = 512 the sum is -219 and is clamped to 0.
int regionOrigin(int n) { return std::max(0, n / 2 - kRegionSide / 2 + 37); }

void BM_Vx(benchmark::State& state) {
  const Files& f = files();
  const Case c = Case(state.range(0));
  const int threads = int(state.range(1));
  VxDecoder dec(f.rz4);
  if (!dec.tool) {
    state.SkipWithError("cannot open the RZ4 file");
    return;
  }
  dec.tool->setNumThreads(threads);
  const VXIPixel pixel = *dec.tool->getPixelProps();
  const int n = f.n, o = regionOrigin(n);
  // The 1/8 case rounds up, (n + 7) / 8: 8192 gives 1024 and 1000 gives 125. The buffer is
  // allocated once and reused by every read, including all 16 tiles.
  const int side = c == kFull ? n : c == kEighth ? (n + 7) / 8 : c == kRegion ? kRegionSide : kTileSide;
  VXISceneBuffer buf(pixel, side, side);
  double pixels = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    // Every iteration starts cold: no subblock decoded by an earlier one.
    dec.tool->setCacheBytes(RZ3SubblockCache::kDefaultBytes);
    // Time is taken by hand around the decode alone, so the cache reset above is left out of both
    // the wall and CPU totals.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processSeconds();
    bool ok = true;
    switch (c) {
      case kFull:
        ok = dec.read(0, 0, n, n, 1.0, buf);
        pixels += double(n) * n;
        break;
      case kEighth:
        ok = dec.read(0, 0, side, side, 0.125, buf);
        pixels += double(side) * side;
        break;
      case kRegion:
        ok = dec.read(o, o, side, side, 1.0, buf);
        pixels += double(side) * side;
        break;
      case kTiles:
        // The 16 tiles are read one after another into the same buffer, each adding 65,536 pixels,
        // and the loops stop at the first failed read.
        for (int ty = 0; ty < kTilesAcross && ok; ++ty)
          for (int tx = 0; tx < kTilesAcross && ok; ++tx) {
            ok = dec.read(o + tx * side, o + ty * side, side, side, 1.0, buf);
            pixels += double(side) * side;
          }
        break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += processSeconds() - c0;
    if (!ok) {
      state.SkipWithError("RZ4 decode failed");
      return;
    }
  }
  // Megapixels per second over all iterations: 67.1 million pixels in 0.5 s gives about 134 MP/s.
  results()[{int(c), threads, 0}] = pixels / seconds / 1e6;
  coresUsed()[{int(c), threads, 0}] = cpu / seconds;
  state.counters["MP/s"] = pixels / seconds / 1e6;
}

void BM_OpenJPEG(benchmark::State& state) {
  const Files& f = files();
  const Case c = Case(state.range(0));
  const int threads = int(state.range(1));
  double pixels = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processSeconds();
    static_assert(int(kTiles) == int(vxbench::kTiles), "the cases are the shared ones");
    // The pixel total is handed to the shared OpenJPEG routine instead of being counted here; the
    // static_assert above checks only that the last case agrees.
    const bool ok = vxbench::opjDecodeCase(f.j2k, vxbench::ViewCase(c), threads, f.n, pixels);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += processSeconds() - c0;
    if (!ok) {
      state.SkipWithError("OpenJPEG decode failed");
      return;
    }
  }
  results()[{int(c), threads, 1}] = pixels / seconds / 1e6;
  coresUsed()[{int(c), threads, 1}] = cpu / seconds;
  state.counters["MP/s"] = pixels / seconds / 1e6;
}

// The hot loop alone: one band of one 64 x 64 subblock of wavelet-like
// coefficients, all planes from the top one to the last.
void BM_DecodeBand(benchmark::State& state) {
  const int side = 64;
  std::vector<int32_t> coeffs(side * side);
  // A fixed seed makes every run code the same coefficients. Magnitudes run from 0 to 96 and are
  // zero whenever the second factor is, and the low bit picks the sign.
  uint32_t rng = 7;
  for (auto& v : coeffs) {
    rng = rng * 1664525u + 1013904223u;
    const int mag = int((rng >> 8) % 97) * int((rng >> 20) % 5) / 4;
    v = (rng & 1) ? -mag : mag;
  }
  RZ3BitplaneCoder::EncodedPlane planes[RZ3BitplaneCoder::kPlaneCount];
  const RZ3BitplaneCoder::Window win{0, side - 1, 0, side - 1};
  // Encoded once outside the timed loop, so only decodeBand is measured.
  if (RZ3BitplaneCoder::encodeBand(coeffs.data(), side, side, side, win, 5, {}, planes) != VX_OK)
    std::abort();
  RZ3BitplaneCoder::PlaneView views[RZ3BitplaneCoder::kPlaneCount];
  // Planes that are not present keep default views; a present plane's flags combine present with
  // raw when it was stored raw.
  for (int p = 0; p < RZ3BitplaneCoder::kPlaneCount; ++p)
    if (planes[p].present)
      views[p] = {planes[p].bytes.data(), uint32_t(planes[p].bytes.size()),
                  uint8_t(RZ3BitplaneCoder::kFlagPresent | (planes[p].raw ? RZ3BitplaneCoder::kFlagRaw : 0))};
  std::vector<uint32_t> st(RZ3BitplaneCoder::stateWords(side, side));
  std::vector<int32_t> out(side * side);
  for (auto _ : state) {
    RZ3BitplaneCoder::decodeBand(views, 5, side, side, win, st.data(), out.data(), side, true);
    benchmark::DoNotOptimize(out.data());
  }
  // Each iteration counts as 64 x 64 = 4096 coefficients.
  state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_DecodeBand);

constexpr std::array<int, 4> kThreadCounts{1, 2, 4, 8};

std::string loadAverage() {
  double l[3] = {0, 0, 0};
  // getloadavg returns how many samples it filled, and anything short of all three is reported as
  // unknown.
  if (getloadavg(l, 3) != 3) return "unknown";
  char s[64];
  std::snprintf(s, sizeof s, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return s;
}

void registerAll() {
  for (int c = kFull; c <= kTiles; ++c)
    for (int t : kThreadCounts) {
      // Fixed iteration counts: 1 for the full image, 3 at 1/8 and 5 for the region and tiles.
      // Both decoders get the same count for each case and thread pair, 32 registrations in all.
      const int iters = c == kFull ? 1 : c == kEighth ? 3 : 5;
      benchmark::RegisterBenchmark("RZ4", BM_Vx)
          ->Args({c, t})
          ->Iterations(iters)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("OpenJPEG", BM_OpenJPEG)
          ->Args({c, t})
          ->Iterations(iters)
          ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Called before registration and before the first load sample, so any coding of missing files
  // happens before timing starts.
  const Files& f = files();
  registerAll();
  const std::string loadBefore = loadAverage();
  benchmark::RunSpecifiedBenchmarks();
  const std::string loadAfter = loadAverage();
  std::printf("\n%dx%d RGB 8-bit, %d levels, 64x64 blocks, colour transform, one tile\n", f.n, f.n, kLevels);
  std::printf("compressed: RZ4 %.3f bpp, JPEG 2000 %.3f bpp\n", f.rz4Bpp, f.j2kBpp);
  std::printf("load average (1, 5, 15 min): %s before, %s after; %d cores\n\n", loadBefore.c_str(),
              loadAfter.c_str(), tbb::info::default_concurrency());
  // x1t: speed over the same decoder on one thread; cores: CPU time over
  // wall time, what the decode got of the machine.
  std::printf("%-12s %7s %12s %12s %7s %9s %9s %9s %9s\n", "case", "threads", "RZ4 MP/s", "OpenJPEG", "ratio",
              "RZ4 x1t", "OPJ x1t", "RZ4 cores", "OPJ cores");
  auto& r = results();
  for (int c = kFull; c <= kTiles; ++c)
    for (int t : kThreadCounts) {
      // Rows missing either decoder are skipped. A ratio above 1 means RZ4 was faster, so 400
      // against 100 MP/s prints 4.00, and the one-thread speed-up prints 0 when its one-thread
      // entry is absent.
      auto a = r.find({c, t, 0}), b = r.find({c, t, 1});
      if (a == r.end() || b == r.end()) continue;
      auto a1 = r.find({c, 1, 0}), b1 = r.find({c, 1, 1});
      const double sa = a1 != r.end() ? a->second / a1->second : 0,
                   sb = b1 != r.end() ? b->second / b1->second : 0;
      std::printf("%-12s %7d %12.2f %12.2f %7.2f %9.2f %9.2f %9.2f %9.2f\n", kCaseNames[c], t, a->second,
                  b->second, a->second / b->second, sa, sb, coresUsed()[{c, t, 0}], coresUsed()[{c, t, 1}]);
    }
  benchmark::Shutdown();
  return 0;
}
