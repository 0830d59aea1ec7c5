// The HTTP downloader against the loopback server: 1,000 replies of 4-64 KiB
// and one 64 MiB file, into an empty URL cache (cold) and again from it
// (warm), beside the curl command line fetching the same URLs in the same
// run. Then the hit rate of a replayed pan/zoom sequence of Orxlet requests.
// Warm passes must send nothing: the server's request count is checked.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "rz3/readers/OrxletImageReader.h"
#include "sources/net/OrxletDownloader.h"
#include "sources/net/SimpleDownloader.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"
#include "tests/support/net/LoopbackHttpServer.h"
#include "tests/support/net/OrxletHttpHandler.h"

using namespace Vantrel;

namespace {

// Number of small replies, served at /r/0 through /r/999. Each replies benchmark fetches all of
// them once per iteration, and the rate counters use this count as the requests per iteration.
constexpr int kReplies = 1000;
// 64 shifted left by 20 is 67,108,864 bytes, the size of the body served at /big.
constexpr size_t kBigBytes = size_t(64) << 20;

// A loopback server that holds every reply body before it starts, plus the full URLs of those
// replies. All replies and big-file benchmarks share it through fixture().
struct Fixture {
  vxtest::LoopbackHttpServer http;
  std::vector<std::string> urls;
  // Sum of the small bodies' sizes, used as the bytes per iteration in the MB/s counter.
  uint64_t replyBytes = 0;
  std::string bigUrl;

  Fixture() {
    vxtest::useLoopbackOnly();
    // A fixed seed, so every run serves the same sizes and the same bytes.
    std::mt19937 rng(11);
    // Fills n bytes with the low byte of successive outputs of the same generator that draws the
    // sizes, so sizes and contents come from one sequence.
    auto body = [&](size_t n) {
      std::string s(n, '\0');
      for (auto& c : s) c = char(rng());
      return s;
    };
    for (int i = 0; i < kReplies; ++i) {
      // rng() % 61,441 lies in 0..61,440, so n lies between 4,096 and 65,536 inclusive, that is 4
      // to 64 KiB.
      const size_t n = 4096 + rng() % (60 * 1024 + 1);
      const std::string path = "/r/" + std::to_string(i);
      http.serve(path, body(n));
      replyBytes += n;
    }
    // The big body is drawn after the 1,000 small ones and continues the same sequence.
    http.serve("/big", body(kBigBytes));
    // Nothing can be measured without a running server, so the process stops here.
    if (!http.start()) std::abort();
    // The URLs are built after start(), from baseUrl(). Each one maps to the path with the same
    // index served above.
    for (int i = 0; i < kReplies; ++i) urls.push_back(http.baseUrl() + "/r/" + std::to_string(i));
    bigUrl = http.baseUrl() + "/big";
  }
};

// Built on the first call and never destroyed, so the server and its 64 MiB body stay up for every
// later benchmark in the process.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Each downloader caches into the folder it is given. The Cold benchmarks pass a fresh folder per
// iteration; the Warm ones pass one folder for all iterations.
SimpleDownloader downloaderFor(const std::string& folder) {
  VXDownloadOptions o;
  o.cacheFolder = folder;
  return SimpleDownloader(o);
}

// Downloads every URL in order. A failure marks the benchmark as errored, but the remaining URLs
// are still fetched, and the local path that download fills is dropped.
void fetchAll(benchmark::State& state, SimpleDownloader& d, const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    VXParsedUrl url(u.c_str());
    VXFilePath path;
    if (d.download(url, path) != VX_OK) state.SkipWithError("download failed");
  }
}

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by the elapsed
// time, so per-iteration totals become per-second rates. For example, 1,000 requests per iteration
// over 3 iterations in 1.5 s gives 2,000 requests/s.
void setRates(benchmark::State& state, double requests, double bytes) {
  state.counters["requests/s"] = benchmark::Counter(requests, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Replies_Cold(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The empty cache folder and the downloader are made outside the timing, so only the downloads
    // are counted.
    state.PauseTiming();
    const std::string folder = vxtest::freshCacheFolder("bench");
    SimpleDownloader d = downloaderFor(folder);
    state.ResumeTiming();
    fetchAll(state, d, f.urls);
  }
  setRates(state, kReplies, double(f.replyBytes));
}

void BM_Replies_Warm(benchmark::State& state) {
  Fixture& f = fixture();
  // One cache folder serves the priming pass and every timed pass.
  const std::string folder = vxtest::freshCacheFolder("bench");
  SimpleDownloader d = downloaderFor(folder);
  // An untimed priming pass before the state loop fills the cache.
  fetchAll(state, d, f.urls);
  // Requests the server has seen after priming. Whatever the timed passes add shows in "requests
  // sent", which stays 0 when the cache answers every reply.
  const size_t before = f.http.requestCount();
  for (auto _ : state) fetchAll(state, d, f.urls);
  state.counters["requests sent"] = double(f.http.requestCount() - before);
  setRates(state, kReplies, double(f.replyBytes));
}

// One curl process for all URLs, as a browser-like client would reuse its
// connection; the bodies go to files as the cache's do.
void BM_Replies_CurlCommandLine(benchmark::State& state) {
  Fixture& f = fixture();
  // The config and the 1,000 body files go to a scratch folder, each output named by its URL's
  // index.
  const std::string dir = vxtest::scratchDir() + "/curl";
  std::filesystem::create_directories(dir);
  const std::string config = dir + "/urls.txt";
  {
    // One url/output pair per reply, so a single curl process fetches them all. The block closes
    // the stream, so the file is complete before curl reads it.
    std::ofstream out(config);
    for (size_t i = 0; i < f.urls.size(); ++i)
      out << "url = \"" << f.urls[i] << "\"\noutput = \"" << dir << "/" << i << "\"\n";
  }
  // Each iteration starts one curl process over the whole config, so process start-up is inside
  // the time. --noproxy '*' keeps curl from using any proxy set in the environment.
  for (auto _ : state)
    if (vxtest::runCommand("curl -s --noproxy '*' -K '" + config + "'") != 0)
      state.SkipWithError("curl failed");
  setRates(state, kReplies, double(f.replyBytes));
}

void BM_BigFile_Cold(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = vxtest::freshCacheFolder("bench");
    SimpleDownloader d = downloaderFor(folder);
    state.ResumeTiming();
    // A one-element list, so the big body goes through the same fetch path as the replies.
    fetchAll(state, d, {f.bigUrl});
  }
  setRates(state, 1, double(kBigBytes));
}

void BM_BigFile_Warm(benchmark::State& state) {
  Fixture& f = fixture();
  // The folder is made once, so every iteration after the priming download reads the cached file.
  SimpleDownloader d = downloaderFor(vxtest::freshCacheFolder("bench"));
  fetchAll(state, d, {f.bigUrl});
  const size_t before = f.http.requestCount();
  for (auto _ : state) fetchAll(state, d, {f.bigUrl});
  state.counters["requests sent"] = double(f.http.requestCount() - before);
  setRates(state, 1, double(kBigBytes));
}

void BM_BigFile_CurlCommandLine(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string out = vxtest::scratchDir() + "/curl-big";
  // One curl process per iteration, writing the body to the same file each time.
  for (auto _ : state)
    if (vxtest::runCommand("curl -s --noproxy '*' -o '" + out + "' '" + f.bigUrl + "'") != 0)
      state.SkipWithError("curl failed");
  setRates(state, 1, double(kBigBytes));
}

// Counts the fetches of an Orxlet stream.
class CountingOrxlet : public OrxletDownloader {
 public:
  using OrxletDownloader::OrxletDownloader;
  // Every fetch the stream makes passes through here, cached or not. fetches therefore counts the
  // requests the stream asks for, while the server's count shows those actually sent.
  VXStatus fetch(const VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& reply) override {
    ++fetches;
    return OrxletDownloader::fetch(url, reply);
  }
  int fetches = 0;
};

// A viewer's pan and zoom over a streamed image, each view refined to its
// best quality, played once into an empty cache and then replayed by a new
// stream over the same cache: the replay's requests should all be hits.
void BM_OrxletPanZoomReplay(benchmark::State& state) {
  vxtest::useLoopbackOnly();
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage image;
  // A 1024 x 768 image with 5 levels and 32-pixel subblocks, written as the file's only image.
  image.width = 1024;
  image.height = 768;
  image.levels = 5;
  image.subblockSize = 32;
  file.images = {image};
  const std::string path = vxtest::scratchDir() + "/panzoom.rz4";
  if (vxtest::writeWaveletTestFile(file, path) != VX_OK) return state.SkipWithError("no test file");
  OrxletFileServer files;
  if (files.open(path) != VX_OK) return state.SkipWithError("no server");
  vxtest::OrxletHttpHandler handler(files);
  vxtest::LoopbackHttpServer http;
  // Requests to /is/getimage are answered from the file through the handler.
  http.handle("/is/getimage", handler.handler());
  if (!http.start()) return state.SkipWithError("no http");
  // Eight views at magnifications 0.25, 0.5 and 1.0. The sixth and eighth repeat the first and
  // second, so the first pass revisits views too.
  const std::vector<VXIScene> views = {VXIScene(0, 0, 256, 192, 0.25),    VXIScene(0, 0, 512, 384, 0.5),
                                       VXIScene(128, 96, 512, 384, 0.5),  VXIScene(512, 384, 512, 384, 1.0),
                                       VXIScene(640, 384, 384, 384, 1.0), VXIScene(0, 0, 256, 192, 0.25),
                                       VXIScene(256, 192, 512, 384, 1.0), VXIScene(0, 0, 512, 384, 0.5)};
  double firstHits = 0, replayHits = 0;
  for (auto _ : state) {
    VXDownloadOptions o;
    // A new empty cache each iteration. Both passes share it, so the second pass starts from what
    // the first one stored.
    o.cacheFolder = vxtest::freshCacheFolder("panzoom");
    for (int pass = 0; pass < 2; ++pass) {
      const size_t before = http.requestCount();
      // A new stream for each pass, so only the on-disk cache carries over between passes.
      CountingOrxlet stream(o);
      OrxletImageReader* raw = nullptr;
      if (stream.open(VXParsedUrl((http.baseUrl() + "/is/getimage?cat=c&img=i").c_str()), raw) != VX_OK)
        return state.SkipWithError("open failed");
      // The reader from open is adopted, so it is released when the pass ends.
      auto reader = VXICountedRef<OrxletImageReader>::adopting(raw);
      for (const VXIScene& v : views) {
        bool best = false;
        // Up to 200 updates per view, stopping early once the view reports best quality.
        for (int i = 0; i < 200 && !best; ++i) {
          bool changed = false;
          if (stream.update(v, changed) != VX_OK) return state.SkipWithError("update failed");
          (void)stream.isBestQuality(v, best);  // always 0
        }
      }
      const double sent = double(http.requestCount() - before);
      // Hit rate is 1 − sent/fetches. For example, 40 fetches with 10 requests sent gives 0.75.
      // With no fetches the rate is 0, which avoids dividing by zero.
      const double hits = stream.fetches ? 1.0 - sent / stream.fetches : 0.0;
      (pass == 0 ? firstHits : replayHits) = hits;
    }
  }
  // These hold the last iteration's rates.
  state.counters["hit rate first"] = firstHits;
  state.counters["hit rate replay"] = replayHits;
}

}  // namespace

// Exactly 3 iterations each, timed on the wall clock, because the work waits on the server and on
// curl rather than using this thread's CPU.
BENCHMARK(BM_Replies_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Replies_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Replies_Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BigFile_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BigFile_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BigFile_Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// One iteration: this benchmark reports hit rates rather than time.
BENCHMARK(BM_OrxletPanZoomReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
