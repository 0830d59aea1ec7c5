// Scene-buffer hot paths (fill, band copy plain and masked, masked merge with
// a no-data rule, alpha composite, interleaved export), each beside memcpy or
// memset of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIRowSpanMask.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

constexpr int kSide = 2048;
constexpr size_t kBandBytes = size_t(kSide) * kSide;

VXIPixel rgb() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }
VXIPixel rgba() { return VXIPixel(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8, nullptr); }

// Pseudo-random samples with about a quarter of the pixels at no-data (0).
void fillPattern(VXISceneBuffer& b) {
  uint32_t x = 777;
  for (int band = 0; band < b.getNumBands(); ++band) {
    uint8_t* p = static_cast<uint8_t*>(b.getBandData(band));
    for (size_t i = 0; i < kBandBytes; ++i) {
      x = x * 1103515245u + 12345u;
      p[i] = uint8_t(x >> 16);
    }
  }
  for (size_t i = 0; i < kBandBytes; i += 4)
    for (int band = 0; band < 3; ++band) static_cast<uint8_t*>(b.getBandData(band))[i] = 0;
}

void setBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_MemsetPeer(benchmark::State& state) {
  std::vector<uint8_t> a(3 * kBandBytes);
  for (auto _ : state) {
    std::memset(a.data(), 7, a.size());
    benchmark::ClobberMemory();
  }
  setBytes(state, a.size());
}

void BM_Fill(benchmark::State& state) {
  VXIPixel px = rgb();
  px.setSampleValuesFromDouble(7);
  VXISceneBuffer b(px, kSide, kSide);
  for (auto _ : state) {
    (void)b.fill(px);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

void BM_MemcpyPeer(benchmark::State& state) {
  std::vector<uint8_t> a(3 * kBandBytes, 1), b(3 * kBandBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  setBytes(state, a.size());
}

void BM_CopyBand(benchmark::State& state) {
  VXISceneBuffer src(rgb(), kSide, kSide), dst(rgb(), kSide, kSide);
  for (auto _ : state) {
    for (int band = 0; band < 3; ++band) (void)dst.copyBand(band, src, band);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

// Every other run of 64 columns, so runs are long enough to be copied as blocks.
void BM_CopyBandMasked(benchmark::State& state) {
  VXISceneBuffer src(rgb(), kSide, kSide), dst(rgb(), kSide, kSide);
  VXIRowSpanMask mask;
  (void)mask.init(kSide);
  VXIRowSpanBuilder builder;
  for (int r = 0; r < kSide; ++r) {
    builder.clear();
    for (int c = 0; c < kSide; c += 128) builder.append(c, c + 63);
    mask.setRow(r, builder.toList());
  }
  for (auto _ : state) {
    for (int band = 0; band < 3; ++band) (void)dst.copyBand(band, src, band, &mask);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

void BM_MergeNoData(benchmark::State& state) {
  VXIPixel px = rgb();
  VXIPixel noData = rgb();
  VXISceneBuffer src(px, kSide, kSide), dst(px, kSide, kSide);
  fillPattern(src);
  VXIScene scene(0, 0, kSide, kSide, 1.0);
  int mode = int(state.range(0));
  for (auto _ : state) {
    (void)dst.merge(mode, src, &noData, &noData, nullptr, scene, 16.0, true);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

void BM_CompositeAlpha(benchmark::State& state) {
  VXISceneBuffer src(rgba(), kSide, kSide), dst(rgb(), kSide, kSide);
  fillPattern(src);
  for (auto _ : state) {
    (void)dst.copyMasked(nullptr, src, true);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

void BM_ExportInterleaved(benchmark::State& state) {
  VXISceneBuffer src(rgb(), kSide, kSide);
  fillPattern(src);
  std::vector<uint8_t> out(3 * kBandBytes);
  void* p = out.data();
  for (auto _ : state) {
    (void)src.exportInterleaved(p);
    benchmark::ClobberMemory();
  }
  setBytes(state, 3 * kBandBytes);
}

}  // namespace

BENCHMARK(BM_MemsetPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBandMasked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeNoData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportInterleaved)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
