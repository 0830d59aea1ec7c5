// Whole-image reads of a 1024 x 1024 YIQ-coded RZ4 image through the
// readers' layers, beside the decoder tool read directly (the floor the
// readers add to) and a memcpy of the same output (the cost of merely
// moving the pixels). The band cases show what the RZ4 remapping costs: in
// order (no remapping), reversed (remapped, no extra bands) and one colour
// band (two more bands decoded into scratch). The mosaic rows read a view
// over 400 images (and one over 1,000, larger than the process budget) with
// and without the shared budget, beside the same view of one image of the
// 400-image size, and report the peak of the decoded-subblock caches (one
// budget for the process) and the resident memory after the reads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStageManager.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/decode/RZ3SubblockCache.h"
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

// Resident memory of the process, in KiB.
int64_t residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

constexpr int kTiles = 20;  // 20 x 20 images, or 40 x 25
constexpr int kTileSide = 128;

vxtest::WaveletTestImage viewImage(int side, int col, int row) {
  vxtest::WaveletTestImage im;
  im.width = im.height = side;
  im.bands = 3;
  im.yiq = true;
  im.levels = 4;
  im.subblockSize = 32;
  im.seed = uint32_t(row * 1000 + col + 1);
  im.geo = true;
  im.upperLeftX = col * side + 0.5;
  im.upperLeftY = -(row * side) - 0.5;
  return im;
}

// The images of the mosaic, each a reader over its own memory stream.
class MemoryTileManager : public VXIImageStageManager {
 public:
  MemoryTileManager(int cols, int rows) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        vxtest::WaveletTestFile file;
        file.images = {viewImage(kTileSide, c, r)};
        m_files.push_back(vxtest::buildWaveletTestFile(file));
      }
    }
    m_streams.resize(m_files.size());
    setNumImages(int(m_files.size()));
  }
  using VXIImageStageManager::createImageStage;
  VXStatus createImageStage(int index, VXIImageStage** stage) override {
    *stage = nullptr;
    auto& s = m_streams[size_t(index)];
    s = vxtest::memStreamFromBytes(m_files[size_t(index)]);
    OrvexImageReader* r = OrvexImageReader::create();
    if (r == nullptr) return VX_ERR_NO_MEMORY;
    const VXStatus st = r->initialize(s.get(), nullptr, 1, 3);
    if (st != VX_OK) {
      r->release();
      return st;
    }
    *stage = r;
    return VX_OK;
  }

 private:
  std::vector<std::vector<uint8_t>> m_files;
  std::vector<std::unique_ptr<VXIODynamicMemStream>> m_streams;
};

void readView(benchmark::State& state, VXIImageStage& stage, int width, int height) {
  const VXIScene scene(0, 0, width, height, 1.0);
  VXISceneBuffer buffer(*stage.getPixelProps(), width, height);
  // One read first, untimed: it decodes everything, and whichever row runs
  // first in the process would otherwise also pay for warming the allocator
  // and the thread pool. The timed reads then show what the caches kept.
  if (stage.read(scene, buffer) != VX_OK) return state.SkipWithError("read failed");
  size_t cachePeak = RZ3SubblockCache::processBytes();
  for (auto _ : state) {
    if (stage.read(scene, buffer) != VX_OK) {
      state.SkipWithError("read failed");
      return;
    }
    cachePeak = std::max(cachePeak, RZ3SubblockCache::processBytes());
    benchmark::DoNotOptimize(buffer.getBandData(0));
  }
  state.counters["cache_peak_MiB"] = double(cachePeak) / double(1 << 20);
  state.counters["resident_MiB"] = double(residentKiB()) / 1024.0;
  state.counters["budget_MiB"] = double(RZ3SubblockCache::processBudget()) / double(1 << 20);
}

// The whole mosaic is the view, read again and again.
void BM_MosaicView(benchmark::State& state, int cols, int rows, bool sharedBudget) {
  const size_t budget = RZ3SubblockCache::processBudget();
  // Without the shared budget only each tool's own limit holds (as when
  // every tool had a cache of its own).
  if (!sharedBudget) RZ3SubblockCache::setProcessBudget(SIZE_MAX);
  VXICountedRef<MemoryTileManager> manager =
      VXICountedRef<MemoryTileManager>::adopting(new MemoryTileManager(cols, rows));
  VXICountedRef<VXIMosaicFilter> mosaic = VXICountedRef<VXIMosaicFilter>::adopting(VXIMosaicFilter::create());
  if (mosaic->initialize(manager.get(), nullptr, true, false, 0) != VX_OK)
    return state.SkipWithError("mosaic");
  // The viewer keeps the images of a view open between reads.
  mosaic->setCloseImagesAfterUse(false);
  readView(state, *mosaic, cols * kTileSide, rows * kTileSide);
  RZ3SubblockCache::setProcessBudget(budget);
}

void BM_SingleImageViewSameSize(benchmark::State& state) {
  vxtest::WaveletTestFile file;
  file.images = {viewImage(kTiles * kTileSide, 0, 0)};
  auto stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  VXICountedRef<OrvexImageReader> reader =
      VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  if (reader->initialize(stream.get(), nullptr, 1, 3) != VX_OK) return state.SkipWithError("open failed");
  readView(state, *reader, kTiles * kTileSide, kTiles * kTileSide);
}

}  // namespace

BENCHMARK(BM_SingleImageViewSameSize)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_MosaicView, 400_images_shared_budget, 20, 20, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_MosaicView, 400_images_own_limits_only, 20, 20, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_MosaicView, 1000_images_shared_budget, 40, 25, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_MosaicView, 1000_images_own_limits_only, 40, 25, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_DecoderToolDirect)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, in_order, std::vector<uint16_t>{0, 1, 2})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, reversed, std::vector<uint16_t>{2, 1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RZ4Reader, one_colour_band, std::vector<uint16_t>{1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopLevelReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
