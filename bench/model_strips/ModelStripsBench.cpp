// Strip reads of an 8192 x 8192 RGB uint8 synthetic image: directly from the
// reader, through three pass-through filters, and with the bands reordered
// (the reader base's band selection), at strip heights 16 and 64, beside a
// plain memcpy of the same bytes measured in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::SyntheticImageReader;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

constexpr uint32_t kSize = 8192;
constexpr int64_t kBytes = int64_t{kSize} * kSize * 3;

class PassThrough : public VXIImageFilter {};

VXIPixel rgb8() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }

VXICountedRef<VXIImageStage> makeChain(int filters, int stripHeight) {
  SyntheticImageReader::Config c;
  c.width = kSize;
  c.height = kSize;
  VXICountedRef<VXIImageStage> head;
  head.adopt(SyntheticImageReader::create(c));
  for (int i = 0; i < filters; ++i) {
    auto* f = new PassThrough;
    (void)f->init(head.get());
    head.adopt(f);
  }
  (void)head->setStripHeight(stripHeight);
  return head;
}

void readWhole(benchmark::State& state, int filters, const VXIPixel& pixel) {
  auto head = makeChain(filters, static_cast<int>(state.range(0)));
  VXISceneBuffer buffer(pixel, kSize, kSize);
  const VXIScene scene(0, 0, kSize, kSize, 1.0);
  for (auto _ : state) {
    if (head->read(scene, buffer) != VX_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.getBandData(0));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_ReaderDirect(benchmark::State& state) { readWhole(state, 0, rgb8()); }

void BM_ThroughThreeFilters(benchmark::State& state) { readWhole(state, 3, rgb8()); }

void BM_BandsReordered(benchmark::State& state) {
  const uint16_t bgr[] = {2, 1, 0};
  readWhole(state, 0, VXIPixel(rgb8(), bgr, 3));
}

// The peer: copying the same number of bytes, band by band, strip by strip.
void BM_MemcpySameBytes(benchmark::State& state) {
  const size_t plane = size_t{kSize} * kSize;
  std::vector<uint8_t> src(plane * 3, 1), dst(plane * 3);
  const size_t stripBytes = size_t{kSize} * static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t off = 0; off < plane * 3; off += stripBytes) {
      std::memcpy(dst.data() + off, src.data() + off, std::min(stripBytes, plane * 3 - off));
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

}  // namespace

BENCHMARK(BM_MemcpySameBytes)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderDirect)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughThreeFilters)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandsReordered)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
