/*
 * Turns a scene buffer's band-separate rows into pixel-interleaved output packed as rows x columns
 * x bands, with no row padding. interleaveRows checks that all bands share one sample size of 1, 2
 * or 4 bytes and number at most kMaxBands. It then copies the samples as unsigned integers of that
 * width, which carries any sample type of that size bit for bit. Band counts 1, 3 and 4 get
 * fixed-count loops, and three byte bands use the SSSE3 kernel when the processor has it. Every
 * other layout goes to the buffer's exportInterleaved.
 */
#include "sources/formats/InterleavedRows.h"

#include <cstdint>
#include <cstring>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

// InterleavedRowsSsse3.cpp, built for SSSE3.
void interleave3x8Ssse3(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, int64_t n);

namespace {

// Size of interleaveAny's row-pointer array; interleaveRows sends buffers with more bands to
// exportInterleaved instead.
constexpr int kMaxBands = 16;

// Chosen once per process.
const bool g_haveSsse3 = __builtin_cpu_supports("ssse3");

// Three byte bands: the shuffle kernel where the processor has it, the
// plain loop (kept as the reference) elsewhere.
void interleaveRgb8(const VXISceneBuffer& buffer, uint8_t* out) {
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows();
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src[3];
    for (int b = 0; b < 3; ++b)
      src[b] = static_cast<const uint8_t*>(buffer.getBandData(b)) + size_t(r) * buffer.getRowBytes(b);
    // Output rows are packed: with 100 columns, row 2 starts at byte 600.
    uint8_t* dst = out + size_t(r) * size_t(cols) * 3;
    if (g_haveSsse3) {
      // The kernel takes 16 pixels per step and finishes any remainder one by one, so every column
      // count works.
      interleave3x8Ssse3(src[0], src[1], src[2], dst, cols);
    } else {
      for (int c = 0; c < cols; ++c)
        for (int b = 0; b < 3; ++b) dst[size_t(c) * 3 + b] = src[b][c];
    }
  }
}

template <class T, int N>
void interleaveFixed(const VXISceneBuffer& buffer, T* out) {
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows();
  for (int r = 0; r < rows; ++r) {
    const T* src[N];
    for (int b = 0; b < N; ++b)
      src[b] = reinterpret_cast<const T*>(static_cast<const unsigned char*>(buffer.getBandData(b)) +
                                          size_t(r) * buffer.getRowBytes(b));
    T* dst = out + size_t(r) * size_t(cols) * N;
    for (int c = 0; c < cols; ++c)
      for (int b = 0; b < N; ++b) dst[size_t(c) * N + b] = src[b][c];
  }
}

template <class T>
void interleaveAny(const VXISceneBuffer& buffer, T* out) {
  const int n = buffer.getNumBands();
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows();
  for (int r = 0; r < rows; ++r) {
    const T* src[kMaxBands];
    for (int b = 0; b < n; ++b)
      src[b] = reinterpret_cast<const T*>(static_cast<const unsigned char*>(buffer.getBandData(b)) +
                                          size_t(r) * buffer.getRowBytes(b));
    // Pixel c, band b lands at c * n + b; for example, with n = 5, pixel 2, band 1 lands at sample
    // 11.
    T* dst = out + size_t(r) * size_t(cols) * size_t(n);
    for (int c = 0; c < cols; ++c)
      for (int b = 0; b < n; ++b) dst[size_t(c) * n + b] = src[b][c];
  }
}

template <class T>
void interleaveTyped(const VXISceneBuffer& buffer, void* out) {
  T* o = static_cast<T*>(out);
  switch (buffer.getNumBands()) {
    case 1:
      interleaveFixed<T, 1>(buffer, o);
      break;
    case 3:
      // if constexpr keeps the byte-only kernel from being instantiated for wider types; three
      // 16-bit bands take the fixed loop.
      if constexpr (sizeof(T) == 1) {
        interleaveRgb8(buffer, o);
      } else {
        interleaveFixed<T, 3>(buffer, o);
      }
      break;
    case 4:
      interleaveFixed<T, 4>(buffer, o);
      break;
    default:
      interleaveAny<T>(buffer, o);
      break;
  }
}

}  // namespace

VXStatus interleaveRows(const VXISceneBuffer& buffer, void* out) {
  const VXIPixel& pixel = buffer.getPixelProps();
  const int n = pixel.getNumBands();
  // With no bands or an empty window, nothing is written and the call succeeds.
  if (n < 1 || buffer.getNumCols() <= 0 || buffer.getNumRows() <= 0) return VX_OK;
  const int bytes = pixel.getSample(0)->getBytesPerSample();
  // More than kMaxBands bands never counts as uniform, so interleaveAny's pointer array cannot
  // overflow.
  bool uniform = n <= kMaxBands;
  // Mixed sizes, such as one uint8 band with one uint16 band, are not uniform and fall to
  // exportInterleaved.
  for (int b = 1; uniform && b < n; ++b) uniform = pixel.getSample(b)->getBytesPerSample() == bytes;
  if (uniform) {
    switch (bytes) {
      case 1:
        interleaveTyped<uint8_t>(buffer, out);
        return VX_OK;
      case 2:
        interleaveTyped<uint16_t>(buffer, out);
        return VX_OK;
      case 4:
        interleaveTyped<uint32_t>(buffer, out);
        return VX_OK;
      // Eight-byte samples land here and go to exportInterleaved.
      default:
        break;
    }
  }
  void* target = out;
  return buffer.exportInterleaved(target);
}

}  // namespace Vantrel
