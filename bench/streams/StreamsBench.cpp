// Big-endian reads and stream copies over the file and memory streams,
// each beside the plain C baseline (fread with a hand-written swap, memcpy)
// measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIOBigEndian.h"
#include "foundation/base/VXIOStreamUtils.h"

using namespace Vantrel;

// The benchmarks run on fixed, valid data that the tests check; statuses
// are dropped on purpose ((void)) so that the timed loops hold only the work.
namespace {

// 16 << 20 is 16,777,216 bytes, so kValues is 4,194,304 u32 values; the array loops below step
// 16384 values and so end after exactly 256 whole blocks, with no partial last block.
constexpr uint32_t kBytes = 16u << 20;  // 16 MiB per pass
constexpr uint32_t kValues = kBytes / 4;

// Built once, on the first call, by a linear congruential step seeded with 12345 that keeps bits
// 16 to 23 of each state, so every run and every benchmark reads the same bytes from the file and
// from memory.
const std::vector<uint8_t>& sampleData() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBytes);
    uint32_t x = 12345;
    for (auto& b : d) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    return d;
  }();
  return data;
}

// Written once, on the first call, under the temporary directory with the process id in its name
// so that concurrent runs do not share a file; the exit handler removes it.
const std::string& sampleFile() {
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("vx_bench_streams_" + std::to_string(::getpid())))
            .string();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(sampleData().data(), 1, kBytes, f);
    std::fclose(f);
    std::atexit([] { std::remove(sampleFile().c_str()); });
    return p;
  }();
  return path;
}

// Wraps the shared path as a UTF-8 file path for openFileStream.
VXFilePath samplePath() { return VXFilePath(sampleFile().c_str(), VX_TEXT_UTF8); }

// Returns a new stream holding all kBytes; writing leaves the position at the end, which is why
// the memory benchmarks seek to the start before each pass.
std::unique_ptr<VXIODynamicMemStream> sampleMemory() {
  std::unique_ptr<VXIODynamicMemStream> m(newMemoryStream());
  m->write(sampleData().data(), kBytes);
  return m;
}

// Big-endian u32 reads, one value per call.
void BE_ReadU32_File(benchmark::State& state) {
  // The file stream is opened and closed inside the timed loop, as the fopen baseline does, so
  // both include open and close costs.
  for (auto _ : state) {
    std::unique_ptr<VXIOFileStream> s(openFileStream(samplePath(), "rb"));
    VXIOBigEndian be(s.get());
    // Summing every value and passing the sum to DoNotOptimize keeps the reads from being
    // optimised away.
    uint32_t v, sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) {
      be.readU32(v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BE_ReadU32_Memory(benchmark::State& state) {
  // The memory stream is built once outside the loop, so only the seek and the reads are timed.
  auto m = sampleMemory();
  for (auto _ : state) {
    (void)m->seek(0, VX_SEEK_BEGIN);
    VXIOBigEndian be(m.get());
    uint32_t v, sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) {
      be.readU32(v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// Baseline: fread of 4 bytes per value and a hand-written swap.
void Baseline_FreadU32(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = std::fopen(sampleFile().c_str(), "rb");
    uint8_t b[4];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) {
      std::fread(b, 1, 4, f);
      // Assembles the value most significant byte first: bytes 01 02 03 04 give 0x01020304.
      sum += (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// Arrays of u32 in one call (blocks of 64 KiB).
void BE_ReadU32Array_File(benchmark::State& state) {
  // 16384 u32 values make one 64 KiB block.
  std::vector<uint32_t> block(16384);
  for (auto _ : state) {
    std::unique_ptr<VXIOFileStream> s(openFileStream(samplePath(), "rb"));
    VXIOBigEndian be(s.get());
    uint32_t sum = 0;
    for (uint32_t done = 0; done < kValues; done += 16384) {
      be.readU32Array(block.data(), 16384);
      // Only the first value of each block is summed; it is there to make the result observable,
      // while the call still fills the whole block.
      sum += block[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BE_ReadU32Array_Memory(benchmark::State& state) {
  auto m = sampleMemory();
  std::vector<uint32_t> block(16384);
  for (auto _ : state) {
    (void)m->seek(0, VX_SEEK_BEGIN);
    VXIOBigEndian be(m.get());
    uint32_t sum = 0;
    for (uint32_t done = 0; done < kValues; done += 16384) {
      be.readU32Array(block.data(), 16384);
      sum += block[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void Baseline_FreadArraySwap(benchmark::State& state) {
  std::vector<uint32_t> block(16384);
  for (auto _ : state) {
    FILE* f = std::fopen(sampleFile().c_str(), "rb");
    uint32_t sum = 0;
    for (uint32_t done = 0; done < kValues; done += 16384) {
      std::fread(block.data(), 4, 16384, f);
      // Turns each value from the file's big-endian order into host order on a little-endian host.
      for (auto& v : block) v = __builtin_bswap32(v);
      sum += block[0];
    }
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

// Whole-stream copies.
void Copy_FileToMemory(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<VXIOFileStream> s(openFileStream(samplePath(), "rb"));
    // A new memory stream each pass, so its growth while being filled is timed.
    std::unique_ptr<VXIODynamicMemStream> m(newMemoryStream());
    (void)copyStream(m.get(), s.get());
    benchmark::DoNotOptimize(m->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void Copy_MemoryToMemory(benchmark::State& state) {
  auto src = sampleMemory();
  for (auto _ : state) {
    (void)src->seek(0, VX_SEEK_BEGIN);
    std::unique_ptr<VXIODynamicMemStream> m(newMemoryStream());
    (void)copyStreamBytes(m.get(), src.get(), kBytes);
    benchmark::DoNotOptimize(m->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void Baseline_FreadToBuffer(benchmark::State& state) {
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    FILE* f = std::fopen(sampleFile().c_str(), "rb");
    std::fread(out.data(), 1, kBytes, f);
    std::fclose(f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void Baseline_Memcpy(benchmark::State& state) {
  const auto& src = sampleData();
  for (auto _ : state) {
    // The buffer is allocated inside the loop to match the fresh memory stream allocated in
    // Copy_MemoryToMemory.
    std::vector<uint8_t> out(kBytes);
    std::memcpy(out.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

}  // namespace

BENCHMARK(BE_ReadU32_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BE_ReadU32_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_FreadU32)->Unit(benchmark::kMillisecond);
BENCHMARK(BE_ReadU32Array_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BE_ReadU32Array_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_FreadArraySwap)->Unit(benchmark::kMillisecond);
BENCHMARK(Copy_FileToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(Copy_MemoryToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_FreadToBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Memcpy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
