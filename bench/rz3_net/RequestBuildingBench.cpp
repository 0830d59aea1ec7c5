// Cost of building the requests of one fetch for a fixed 1024 x 1024 region
// as the image around it grows. A request names every plane of the image in
// its walk order, but the planes outside the region should cost one skipped
// run per stretch, so the time should follow the region, not the image.
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3ClientPlaneStoreClient.h"
#include "rz3/net/RZ3ClientPlaneWriter.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptVisitor.h"
#include "rz3/writer/RZ3OptimizerSettings.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

RZ3ImageInfo imageOfSide(int32_t side) {
  RZ3ImageInfo info;
  info.width = side;
  info.height = side;
  info.levelCount = 6;
  info.subblockSize = 64;
  info.bandCount = 3;
  info.planeCount = 32;
  info.has16BitField = true;
  (void)info.finish();
  return info;
}

const RZ3IntRect kRegion{512, 512, 1535, 1535};

// The distortion request: the store's walk over the region.
void BM_DistortionRequest(benchmark::State& state) {
  const RZ3ImageInfo info = imageOfSide(static_cast<int32_t>(state.range(0)));
  RZ3ClientPlaneStore store(info);
  (void)store.initialize(9973, 50000);
  for (auto _ : state) {
    RZ3PlaneRequestBuilder b;
    (void)b.begin(5, -1);
    (void)store.buildMSERequest(kRegion, 0, b);
    (void)b.finish();
    benchmark::DoNotOptimize(b.runBytes());
  }
  state.counters["subblocks"] = static_cast<double>(info.totalSubblocks);
}

// The data request: the optimizer's visitor (lossless, as without a target
// size) over the request client.
void BM_DataRequest(benchmark::State& state) {
  const RZ3ImageInfo info = imageOfSide(static_cast<int32_t>(state.range(0)));
  RZ3ClientPlaneStore store(info);
  (void)store.initialize(9973, 50000);
  RZ3ClientPlaneStoreClient client(store, info);
  RZ3OptimizerSettings settings(info);
  for (auto _ : state) {
    RZ3PlaneRequestBuilder b;
    (void)b.begin(5, -1);
    (void)settings.setRegionOfInterest(kRegion, 0, info.levelCount, false);
    RZ3ClientPlaneWriter writer(5, &b);
    std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
    alg->setRequestMode(true);
    std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, nullptr));
    (void)v->run();
    (void)b.finish();
    benchmark::DoNotOptimize(b.runBytes());
  }
  state.counters["subblocks"] = static_cast<double>(info.totalSubblocks);
}

}  // namespace

BENCHMARK(BM_DistortionRequest)->RangeMultiplier(2)->Range(2048, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DataRequest)->RangeMultiplier(2)->Range(2048, 65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
