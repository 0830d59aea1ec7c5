// Opening and scanning a large planeset with the full and the partial
// position table: time, table memory and peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/RZ3TestFileBuilder.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

// One pipelined data-first image of side x side pixels, three bands, the
// test pattern's planes (about half the descriptors stored).
const std::vector<uint8_t>& planesetFile(int side) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(side);
  if (it != cache.end()) return it->second;
  vxtest::RZ3TestImage im;
  im.width = side;
  im.height = side;
  im.levels = 6;
  im.bands = 3;
  im.subblockSize = 64;
  im.orderKind = 1;
  im.layout = 2;
  vxtest::RZ3TestFile f;
  f.images = {im};
  return cache[side] = vxtest::buildRZ3File(f);
}

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The file's bytes in one memory stream per size, shared by every open so
// that the measurement is the container's work, not the copy.
VXIODynamicMemStream* fileStream(int side) {
  static std::map<int, std::unique_ptr<VXIODynamicMemStream>> streams;
  auto& s = streams[side];
  if (!s) s = vxtest::memStreamFromBytes(planesetFile(side));
  (void)s->seek(0, VX_SEEK_BEGIN);
  return s.get();
}

struct Opened {
  std::unique_ptr<RZ3FileSimpleContainer> container;
  std::unique_ptr<RZ3FileSimpleImageSource> image;
  std::unique_ptr<RZ3FileSimplePlaneSource> planes;

  bool open(VXIODynamicMemStream* stream, int model) {
    container = std::make_unique<RZ3FileSimpleContainer>(stream, true);
    if (container->open() != VX_OK) return false;
    image = std::make_unique<RZ3FileSimpleImageSource>(*container, 1);
    if (image->initialize() != VX_OK) return false;
    planes = std::make_unique<RZ3FileSimplePlaneSource>(*image, model);
    return planes->initialize() == VX_OK;
  }
};

void BM_OpenPlaneset(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto& bytes = planesetFile(side);
  const int model = static_cast<int>(state.range(1));
  size_t tableBytes = 0;
  for (auto _ : state) {
    Opened o;
    if (!o.open(fileStream(side), model)) {
      state.SkipWithError("open failed");
      return;
    }
    tableBytes = o.planes->filePlaneStore()->table()->memoryUsed();
    benchmark::DoNotOptimize(tableBytes);
  }
  state.counters["table_bytes"] = static_cast<double>(tableBytes);
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
  state.SetLabel(model == kRZ3MemoryModelFull ? "full" : "partial");
}

void BM_ScanAllSubblocks(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int model = static_cast<int>(state.range(1));
  Opened o;
  if (!o.open(fileStream(side), model)) {
    state.SkipWithError("open failed");
    return;
  }
  auto client = o.planes->createPlaneStoreClient();
  const RZ3ImageInfo& info = *o.planes->getImageInfo();
  std::vector<RZ3SubblockPlane> records(size_t{32} * info.bandCount);
  uint64_t planes = 0;
  for (auto _ : state) {
    auto it = RZ3SubblockIter::create(info.orderKind);
    it->init(info);
    for (; !it->isDone(); it->advance(1)) {
      (void)client->readSubblock(it->desc().subband, it->desc().index, records.data());
      planes += records[0].isPresent() ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(planes);
  state.counters["subblocks_per_s"] = benchmark::Counter(static_cast<double>(info.totalSubblocks),
                                                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
  state.SetLabel(model == kRZ3MemoryModelFull ? "full" : "partial");
}

}  // namespace

BENCHMARK(BM_OpenPlaneset)
    ->ArgsProduct({{4096, 16384}, {kRZ3MemoryModelFull, kRZ3MemoryModelPartial}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAllSubblocks)
    ->ArgsProduct({{4096, 16384}, {kRZ3MemoryModelFull, kRZ3MemoryModelPartial}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
