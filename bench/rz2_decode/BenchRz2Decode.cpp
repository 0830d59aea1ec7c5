// RZ2 decoding against OpenJPEG on the texture of the RZ4 benchmark: the
// image coded lossily by both (9/7 wavelet, same levels, 64 x 64 blocks,
// colour transform, one tile; the JPEG 2000 file within 5% of the RZ2
// file's size), decoded at full size, at 1/8, as a 1024 x 1024 region and as
// a viewer's 256 x 256 tiles, with one thread and with all cores. The RZ2
// decoder is single-threaded: in its all-core rows each core reads one band
// of the scene (or its share of the tiles) with a reader of its own. Prints
// megapixels per second, bits per pixel and PSNR of both, and their ratio.
//
// VX_BENCH_SIZE (default 8192) sets the image side; VX_BENCH_DIR where the
// coded files are kept between runs (default: the working directory).

#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchEnv.h"
#include "bench/common/BenchOpenJpegDecode.h"
#include "bench/common/BenchTexture.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2ImageReader.h"
#include "tests/support/rz2/RZ2TestEncoder.h"

using namespace Vantrel;
using namespace vxbench;

namespace {

// Both encoders use 5 levels and 64 x 64 blocks; kStep is used only as the RZ2 encoder's step
// option.
constexpr int kLevels = 5;
constexpr int kBlock = 64;
constexpr double kStep = 4.0;

// hardware_concurrency can return 0 when the count is unknown; max keeps at least one thread.
int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// Copies the three planes into the encoder's image, encodes in memory, then writes the bytes. It
// returns true only when the encoding, the full write and the close all succeed.
bool makeRz2(const std::string& path, const std::vector<std::vector<int32_t>>& px, int n) {
  vxtest::RZ2TestImage im;
  im.width = im.height = n;
  im.bands = 3;
  for (const auto& p : px) im.planes.emplace_back(p.begin(), p.end());
  vxtest::RZ2EncodeOptions opt;
  opt.levels = kLevels;
  opt.step = kStep;
  opt.blockWidth = opt.blockHeight = kBlock;
  opt.groupSize = 512;
  vxtest::RZ2EncodeResult enc;
  if (!vxtest::encodeRZ2(im, opt, enc)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(enc.bytes.data(), 1, enc.bytes.size(), f) == enc.bytes.size();
  return std::fclose(f) == 0 && ok;
}

// OpenJPEG encode at the asked compression ratio, using all cores.
bool makeJ2k(const std::string& path, const std::vector<std::vector<int32_t>>& px, int n, double ratio) {
  return vxbench::opjEncodeRgb(path, px, n, kLevels, kBlock, ratio, allCores());
}

// The RZ2 file opened as a viewer keeps it: stream open, groups cached.
struct Rz2Reader {
  // The reader works on this stream, which stays open for the object's life. The destructor body
  // releases the reader before members are destroyed, so the stream is still open at that point.
  VXIOFileStream stream;
  // Stays null when the file cannot be opened or initialization fails, and read() then returns
  // false.
  RZ2ImageReader* reader = nullptr;
  explicit Rz2Reader(const std::string& path) {
    if (stream.initFromText(path.c_str(), "rb") != VX_OK) return;
    reader = RZ2ImageReader::create();
    if (reader->initialize(nullptr, &stream, false, nullptr, 4, 2) != VX_OK) {
      reader->release();
      reader = nullptr;
    }
  }
  ~Rz2Reader() {
    if (reader) reader->release();
  }
  bool read(int x, int y, int w, int h, double mag, VXISceneBuffer& buf) {
    return reader && reader->read(VXIScene(x, y, w, h, mag), buf) == VX_OK;
  }
};

// PSNR over all bands with an 8-bit peak: 10·log10(255² / MSE). For example, an MSE of 6.5 gives
// about 40.0 dB. Only the lengths both inputs share are compared, and the result is 0 when nothing
// is compared or the images are identical.
double psnr(const std::vector<std::vector<int32_t>>& a, const std::vector<std::vector<int32_t>>& b) {
  double sum = 0, count = 0;
  for (size_t c = 0; c < a.size() && c < b.size(); ++c)
    for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i) {
      const double d = double(a[c][i]) - b[c][i];
      sum += d * d;
      count += 1;
    }
  return count > 0 && sum > 0 ? 10.0 * std::log10(255.0 * 255.0 / (sum / count)) : 0.0;
}

struct Files {
  int n = 0;
  std::string rz2, j2k;
  double rz2Bpp = 0, j2kBpp = 0, rz2Psnr = 0, j2kPsnr = 0;
};

const Files& files() {
  // Built on the first call. Files are coded only when missing, the JPEG 2000 size is tuned, then
  // bits per pixel and PSNR are measured for both.
  static Files f = [] {
    Files r;
    r.n = imageSide();
    r.rz2 = dataDir() + "/texture_" + std::to_string(r.n) + ".rz2";
    r.j2k = dataDir() + "/texture_" + std::to_string(r.n) + "_97.j2k";
    const auto px = vxbench::texture(r.n);
    // A size of 0 or less counts as missing, so an existing RZ2 file is reused.
    if (fileSize(r.rz2) <= 0) {
      std::fprintf(stderr, "coding the %dx%d test image as RZ2 (kept in %s)...\n", r.n, r.n,
                   dataDir().c_str());
      if (!makeRz2(r.rz2, px, r.n)) std::fprintf(stderr, "RZ2 coding failed\n");
    }
    // The JPEG 2000 file's target size in bytes. raw is the uncompressed size at 3 bytes per
    // pixel.
    const double target = double(fileSize(r.rz2));
    const double raw = 3.0 * r.n * r.n;
    // OpenJPEG's rate control lands near the asked ratio; a few rounds bring
    // the size within 5% of the RZ2 file's.
    double ratio = raw / target;
    // Up to 6 rounds. An existing file within 5% of the target ends the loop at once; otherwise
    // the ratio is scaled by size/target and the image recoded. For example, an 11 MB file against
    // a 10 MB target multiplies the ratio by 1.1.
    for (int round = 0; round < 6; ++round) {
      const int64_t size = fileSize(r.j2k);
      if (size > 0 && std::fabs(double(size) - target) <= 0.05 * target) break;
      if (size > 0) ratio *= double(size) / target;
      std::fprintf(stderr, "coding the test image as JPEG 2000 at ratio %.2f...\n", ratio);
      if (!makeJ2k(r.j2k, px, r.n, ratio)) std::fprintf(stderr, "JPEG 2000 coding failed\n");
    }
    const double pixels = double(r.n) * r.n;
    // Bits per pixel = bytes × 8 / pixels. For example, 12 MB over 8192² ≈ 67.1 M pixels gives
    // about 1.43 bpp.
    r.rz2Bpp = double(fileSize(r.rz2)) * 8.0 / pixels;
    r.j2kBpp = double(fileSize(r.j2k)) * 8.0 / pixels;

    std::vector<std::vector<int32_t>> decoded;
    // A full-size JPEG 2000 decode. Its PSNR stays 0 if decoding fails.
    if (opjDecode(r.j2k, allCores(), 0, 0, r.n, r.n, 0, &decoded)) r.j2kPsnr = psnr(px, decoded);
    Rz2Reader rz2(r.rz2);
    if (rz2.reader) {
      // RZ2 is decoded in strips of 512 rows into full planes. The last strip is shorter when n is
      // not a multiple of 512.
      decoded.assign(3, std::vector<int32_t>(size_t(r.n) * r.n));
      const int rows = 512;
      VXISceneBuffer buf(*rz2.reader->getPixelProps(), r.n, rows);
      for (int y = 0; y < r.n; y += rows) {
        const int h = std::min(rows, r.n - y);
        // A failed strip stops the loop. Rows not decoded stay 0 and pull the PSNR down.
        if (!rz2.read(0, y, r.n, h, 1.0, buf)) break;
        for (int b = 0; b < 3; ++b) {
          // Band b's plane in the buffer holds h rows of n samples, copied into the full plane
          // from row y onward.
          const auto* p = static_cast<const uint8_t*>(buf.getBandData(b));
          for (int i = 0; i < h * r.n; ++i) decoded[size_t(b)][size_t(y) * r.n + size_t(i)] = p[i];
        }
      }
      r.rz2Psnr = psnr(px, decoded);
    }
    return r;
  }();
  return f;
}

// Megapixels per second by (case, threads, decoder).
std::map<std::tuple<int, int, int>, double>& results() {
  // Keyed by case, thread count and decoder (0 for RZ2, 1 for OpenJPEG); the value is the latest
  // MP/s. main pairs the two decoders for each case and thread count.
  static std::map<std::tuple<int, int, int>, double> r;
  return r;
}

struct Job {
  int x, y, w, h;
  double mag;
};

// The scene of a case as jobs for `threads` readers: horizontal bands of
// the scene, or the tiles dealt out in turn.
std::vector<std::vector<Job>> jobsFor(ViewCase c, int n, int threads) {
  // One job list per thread.
  std::vector<std::vector<Job>> jobs(static_cast<size_t>(threads));
  const int o = regionOrigin(n);
  // Tiles are dealt in turn: tile k goes to thread k mod threads, so with 4 threads tiles 0, 4, 8
  // and so on go to thread 0.
  if (c == kTiles) {
    int k = 0;
    for (int ty = 0; ty < kTilesAcross; ++ty)
      for (int tx = 0; tx < kTilesAcross; ++tx, ++k)
        jobs[size_t(k % threads)].push_back(
            {o + tx * kTileSide, o + ty * kTileSide, kTileSide, kTileSide, 1.0});
    return jobs;
  }
  // (n + 7) / 8 rounds up, so 8192 gives 1024. The region case uses the same origin o for x and y.
  const int side = c == kFull ? n : c == kEighth ? (n + 7) / 8 : kRegionSide;
  const int x0 = c == kRegion ? o : 0, y0 = x0;
  const double mag = c == kEighth ? 0.125 : 1.0;
  for (int t = 0; t < threads; ++t) {
    // Integer split into bands. With side 1024 and 3 threads the bands are rows 0–341, 341–682 and
    // 682–1024. Empty bands are skipped when there are more threads than rows.
    const int a = side * t / threads, b = side * (t + 1) / threads;
    if (b > a) jobs[size_t(t)].push_back({x0, y0 + a, side, b - a, mag});
  }
  return jobs;
}

void BM_Rz2(benchmark::State& state) {
  const Files& f = files();
  const ViewCase c = ViewCase(state.range(0));
  const int threads = int(state.range(1));
  // One reader per thread, each on its own stream and opened before timing, so no reader is shared
  // between threads.
  std::vector<std::unique_ptr<Rz2Reader>> readers;
  for (int t = 0; t < threads; ++t) {
    readers.push_back(std::make_unique<Rz2Reader>(f.rz2));
    if (!readers.back()->reader) {
      state.SkipWithError("cannot open the RZ2 file");
      return;
    }
  }
  const auto jobs = jobsFor(c, f.n, threads);
  double pixels = 0, seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // One flag per thread, so each thread writes only its own slot.
    std::vector<int> ok(size_t(threads), 1);
    auto work = [&](int t) {
      for (const Job& j : jobs[size_t(t)]) {
        VXISceneBuffer buf(*readers[size_t(t)]->reader->getPixelProps(), j.w, j.h);
        if (!readers[size_t(t)]->read(j.x, j.y, j.w, j.h, j.mag, buf)) ok[size_t(t)] = 0;
      }
    };
    std::vector<std::thread> pool;
    // Thread 0's jobs run on this thread and the rest on new threads. All are joined before the
    // clock stops, so thread start-up is inside the time.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& th : pool) th.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Counts the sum of width × height of the job rectangles.
    for (const auto& per : jobs)
      for (const Job& j : per) pixels += double(j.w) * j.h;
    for (int v : ok)
      if (!v) {
        state.SkipWithError("RZ2 decode failed");
        return;
      }
  }
  // Rate over all iterations: total pixels / total seconds / 1e6. An early error return leaves no
  // entry.
  results()[{int(c), threads, 0}] = pixels / seconds / 1e6;
  state.counters["MP/s"] = pixels / seconds / 1e6;
}

void BM_OpenJPEG(benchmark::State& state) {
  const Files& f = files();
  const ViewCase c = ViewCase(state.range(0));
  const int threads = int(state.range(1));
  double pixels = 0, seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = opjDecodeCase(f.j2k, c, threads, f.n, pixels);
    // Time accumulates over all iterations, matching the RZ2 rate's total-over-total form.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      state.SkipWithError("OpenJPEG decode failed");
      return;
    }
  }
  results()[{int(c), threads, 1}] = pixels / seconds / 1e6;
  state.counters["MP/s"] = pixels / seconds / 1e6;
}

// Registers each case with 1 thread and with all cores. When there is only one core, the same
// arguments are registered twice.
void registerAll() {
  const int all = allCores();
  for (int c = kFull; c <= kTiles; ++c)
    for (int t : {1, all}) {
      // Fewer iterations for heavier cases: 1 at full size, 3 at 1/8, and 5 for the other cases.
      const int iters = c == kFull ? 1 : c == kEighth ? 3 : 5;
      benchmark::RegisterBenchmark("RZ2", BM_Rz2)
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
  // files() runs before registration, so any coding happens once before every timed run, and the
  // sizes are ready for the summary.
  const Files& f = files();
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%dx%d RGB 8-bit, %d levels, 64x64 blocks, colour transform, one tile\n", f.n, f.n, kLevels);
  std::printf("RZ2:       %.3f bpp, PSNR %.2f dB\n", f.rz2Bpp, f.rz2Psnr);
  std::printf("JPEG 2000: %.3f bpp, PSNR %.2f dB (irreversible 9/7)\n\n", f.j2kBpp, f.j2kPsnr);
  std::printf("%-12s %7s %12s %12s %7s\n", "case", "threads", "RZ2 MP/s", "OpenJPEG", "ratio");
  const int all = allCores();
  for (int c = kFull; c <= kTiles; ++c)
    for (int t : {1, all}) {
      auto& r = results();
      // A row is printed only when both decoders stored a result for this case and thread count.
      auto a = r.find({c, t, 0}), b = r.find({c, t, 1});
      if (a == r.end() || b == r.end()) continue;
      // A ratio above 1 means RZ2 decoded more megapixels per second.
      std::printf("%-12s %7d %12.2f %12.2f %7.2f\n", kViewCaseNames[c], t, a->second, b->second,
                  a->second / b->second);
    }
  benchmark::Shutdown();
  return 0;
}
