// Cost of composing the block request of a fixed 1024 x 1024 region at full
// resolution as the streamed image around it grows, once with nothing
// cached (every block of the region named) and once with the region's
// blocks all cached (the best-quality test's "nothing to ask"). The walk
// visits only the grid cells that meet the region, so the time should
// follow the region, not the image.
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2BlockRequests.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2OrxletDBInfo.h"

using namespace Vantrel;

namespace {

constexpr uint32_t kLevels = 5;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kGroup = 512;
const RZ2Rect kRegion(512, 512, 1535, 1535);

struct StreamedImage {
  RZ2BlockCache cache{kCacheEntries, 0xFFFFFFFFu};
  VXIMetadataDatabase metadata;
  RZ2OrxletDBInfo db{cache, metadata};
  static constexpr int64_t kCacheEntries = 10000;

  explicit StreamedImage(uint32_t side) {
    RZ2Msg m;
    auto p = std::make_unique<RZ2MsgSecImgProps>();
    p->width = p->height = side;
    p->bands = 3;
    p->levels = kLevels;
    p->version[0] = 1;
    p->version[1] = 1;
    p->blockSizes.assign(kLevels + 1, {kBlock, kBlock});
    m.append(std::move(p));
    for (uint32_t s = 0; s <= 3 * kLevels; ++s) {
      int64_t w = 0, h = 0;
      RZ2Geometry::subbandSize(s, kLevels, side, side, w, h);
      auto sb = std::make_unique<RZ2MsgSecSubband>();
      sb->index = s;
      for (int64_t x = 0; x < w; x += kGroup)
        sb->columnWidths.push_back(uint32_t(std::min<int64_t>(kGroup, w - x)));
      for (int64_t y = 0; y < h; y += kGroup)
        sb->rowHeights.push_back(uint32_t(std::min<int64_t>(kGroup, h - y)));
      m.append(std::move(sb));
    }
    if (db.buildFromMessage(m) != VX_OK) std::abort();
  }

  // Every group header and block the region needs, as empty records.
  void cacheRegion() {
    VXIODynamicMemStream request;
    if (request.open() != VX_OK ||
        requestBlocksForRegion(request, db, cache, kRegion, 0, RZ2Msg::kNoBudget) != VX_OK)
      std::abort();
    RZ2Msg m;
    if (request.seek(0, VX_SEEK_BEGIN) != VX_OK || !m.read(request)) std::abort();
    uint32_t subband = 0;
    for (const auto& sec : m.sections()) {
      const auto& need = static_cast<const RZ2MsgSecBlksNeed&>(*sec);
      if (sec->type() == RZ2MsgSec::kGroupsNeeded) {
        subband = need.id;
        for (uint32_t g : need.numbers)
          (void)cache.insert({subband, g, -1}, std::make_unique<RZ2GroupRecord>(3, false));
      } else {
        for (uint32_t j : need.numbers)
          (void)cache.insert({subband, need.id, int32_t(j)}, std::make_unique<RZ2BlockRecord>(3));
      }
    }
  }
};

void run(benchmark::State& state, bool cached) {
  StreamedImage image(uint32_t(state.range(0)));
  if (cached) image.cacheRegion();
  const VXStatus expected = cached ? VX_SIG_NOTHING_TO_REQUEST : VX_OK;
  int64_t bytes = 0;
  for (auto _ : state) {
    VXIODynamicMemStream out;
    if (out.initWithGrowth(4096, 2.0f) != VX_OK || out.open() != VX_OK) std::abort();
    if (requestBlocksForRegion(out, image.db, image.cache, kRegion, 0, RZ2Msg::kNoBudget) != expected)
      std::abort();
    bytes = out.length();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["request_bytes"] = double(bytes);
}

void BM_RequestNothingCached(benchmark::State& state) { run(state, false); }
void BM_RequestAllCached(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_RequestNothingCached)
    ->Arg(2048)
    ->Arg(8192)
    ->Arg(32768)
    ->Arg(131072)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestAllCached)->Arg(2048)->Arg(8192)->Arg(32768)->Arg(131072)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
