// Whole-image reads of a 1024 x 1024 YIQ-coded RZ4 image through the
// readers' layers, beside the decoder tool read directly (the floor the
// readers add to) and a memcpy of the same output (the cost of merely
// moving the pixels). The band cases show what the RZ4 remapping costs: in
// order (no remapping), reversed (remapped, no extra bands) and one colour
// band (two more bands decoded into scratch).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/RZ4SingleImageReader.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/WaveletTestFiles.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

constexpr int kSide = 1024;

const std::vector<uint8_t>& fileBytes() {
  static const std::vector<uint8_t> bytes = [] {
    vxtest::WaveletTestFile file;
    vxtest::WaveletTestImage im;
    im.width = kSide;
    im.height = kSide;
    im.bands = 3;
    im.yiq = true;
    im.levels = 5;
    im.subblockSize = 64;
    file.images = {im};
    return vxtest::buildWaveletTestFile(file);
  }();
  return bytes;
}

struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  VXICountedRef<OrvexImageReader> reader;
};

Opened open() {
  Opened o;
  o.stream = vxtest::memStreamFromBytes(fileBytes());
  o.reader.adopt(OrvexImageReader::create());
  if (o.reader->initialize(o.stream.get(), nullptr, 1, 2) != VX_OK) o.reader.reset();
  return o;
}

void readWith(benchmark::State& state, VXIImageStage& stage, std::vector<uint16_t> bands) {
  const VXIPixel pixel(*stage.getPixelProps(), bands.data(), uint16_t(bands.size()));
  VXISceneBuffer buffer(pixel, kSide, kSide);
  const VXIScene scene(0, 0, kSide, kSide, 1.0);
  for (auto _ : state) {
    if (stage.read(scene, buffer) != VX_OK) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.getBandData(0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * int64_t(bands.size()));
}

void BM_DecoderToolDirect(benchmark::State& state) {
  Opened o = open();
  auto* rz4 = o.reader.get() ? o.reader->getRZ4Reader() : nullptr;
  if (!rz4) return state.SkipWithError("open failed");
  // The first read makes the tool; then read the tool itself.
  VXISceneBuffer warm(*rz4->getPixelProps(), 8, 8);
  (void)rz4->read(VXIScene(0, 0, 8, 8, 1.0), warm);
  RZ3DecoderTool* tool = rz4->getDecoderTool();
  (void)tool->setStripHeight(64);
  readWith(state, *tool, {0, 1, 2});
}

void BM_RZ4Reader(benchmark::State& state, std::vector<uint16_t> bands) {
  Opened o = open();
  auto* rz4 = o.reader.get() ? o.reader->getRZ4Reader() : nullptr;
  if (!rz4) return state.SkipWithError("open failed");
  readWith(state, *rz4, bands);
}

void BM_TopLevelReader(benchmark::State& state) {
  Opened o = open();
  if (!o.reader.get()) return state.SkipWithError("open failed");
  readWith(state, *o.reader, {0, 1, 2});
}

void BM_MemcpyPeer(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(kSide) * kSide * 3, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

}  // namespace

BENCHMARK(BM_DecoderToolDirect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, in_order, std::vector<uint16_t>{0, 1, 2})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, reversed, std::vector<uint16_t>{2, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, one_colour_band, std::vector<uint16_t>{1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopLevelReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
