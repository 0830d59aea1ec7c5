#include "sources/formats/InterleavedRows.h"

#include <cstdint>
#include <cstring>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

constexpr int kMaxBands = 16;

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
    T* dst = out + size_t(r) * size_t(cols) * size_t(n);
    for (int c = 0; c < cols; ++c)
      for (int b = 0; b < n; ++b) dst[size_t(c) * n + b] = src[b][c];
  }
}

template <class T>
void interleaveTyped(const VXISceneBuffer& buffer, void* out) {
  T* o = static_cast<T*>(out);
  switch (buffer.getNumBands()) {
    case 1: interleaveFixed<T, 1>(buffer, o); break;
    case 3: interleaveFixed<T, 3>(buffer, o); break;
    case 4: interleaveFixed<T, 4>(buffer, o); break;
    default: interleaveAny<T>(buffer, o); break;
  }
}

}  // namespace

VXStatus interleaveRows(const VXISceneBuffer& buffer, void* out) {
  const VXIPixel& pixel = buffer.getPixelProps();
  const int n = pixel.getNumBands();
  if (n < 1 || buffer.getNumCols() <= 0 || buffer.getNumRows() <= 0) return VX_OK;
  const int bytes = pixel.getSample(0)->getBytesPerSample();
  bool uniform = n <= kMaxBands;
  for (int b = 1; uniform && b < n; ++b) uniform = pixel.getSample(b)->getBytesPerSample() == bytes;
  if (uniform) {
    switch (bytes) {
      case 1: interleaveTyped<uint8_t>(buffer, out); return VX_OK;
      case 2: interleaveTyped<uint16_t>(buffer, out); return VX_OK;
      case 4: interleaveTyped<uint32_t>(buffer, out); return VX_OK;
      default: break;
    }
  }
  void* target = out;
  return buffer.exportInterleaved(target);
}

}  // namespace Vantrel
