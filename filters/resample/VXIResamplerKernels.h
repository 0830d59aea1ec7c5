#pragma once

// The 24 concrete resamplers: three kernels over the eight sample types.
// Internal to VXIResampler.cpp and to the kernel tests.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "filters/resample/VXIResampler.h"

namespace Vantrel {
namespace ResamplerDetail {

// Stores a double in an integer sample: truncation toward zero, saturated at
// the type's limits so that positions before the window (negative fractions
// extrapolate) never reach an undefined conversion. Values inside the range
// are stored exactly as a plain truncation would.
template <typename T>
inline T storeTruncated(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (!(v > lo)) return v == v ? std::numeric_limits<T>::min() : T(0);
    if (!(v < hi)) return std::numeric_limits<T>::max();
    if constexpr (std::is_same_v<T, uint32_t>) {
      return static_cast<T>(static_cast<int64_t>(v));
    } else {
      return static_cast<T>(v);
    }
  }
}

template <typename T>
struct BicubicBounds;
template <>
struct BicubicBounds<uint8_t> {
  static constexpr double lo = 0.0, hi = 255.0;
};
template <>
struct BicubicBounds<int8_t> {
  static constexpr double lo = -128.0, hi = 127.0;
};
template <>
struct BicubicBounds<uint16_t> {
  static constexpr double lo = 0.0, hi = 65535.0;
};
template <>
struct BicubicBounds<int16_t> {
  static constexpr double lo = -32768.0, hi = 32767.0;
};
template <>
struct BicubicBounds<uint32_t> {
  static constexpr double lo = 0.0, hi = 4294967295.0;
};
template <>
struct BicubicBounds<int32_t> {
  static constexpr double lo = -2147483648.0, hi = 2147483647.0;
};
// The float minima are the smallest positive normal values, so a result at or
// below zero is stored as that tiny number.
template <>
struct BicubicBounds<float> {
  static constexpr double lo = static_cast<double>(std::numeric_limits<float>::min());
  static constexpr double hi = static_cast<double>(std::numeric_limits<float>::max());
};
template <>
struct BicubicBounds<double> {
  static constexpr double lo = std::numeric_limits<double>::min();
  static constexpr double hi = std::numeric_limits<double>::max();
};

// Cubic convolution with a = -1, written in the order that fixes the
// rounding of every intermediate: f(0) == p1 exactly.
inline double cubic(double p0, double p1, double p2, double p3, double t) {
  return (((p1 - p0 - p2 + p3) * t + ((p0 - p1) * 2.0 + p2 - p3)) * t + (p2 - p0)) * t + p1;
}

}  // namespace ResamplerDetail

// Nearest neighbour: the sample at the truncated position; only copies bytes,
// so one body per sample width serves the signed, unsigned and float types.
template <typename T, typename A>
class NearestNeighbor final : public VXIResampler {
 public:
  explicit NearestNeighbor(int32_t dataType) : VXIResampler(dataType, kNearestNeighbor, 0, 0) {}

  void resampleRow(void* dstRow, int32_t rowIndex, double /*rowFraction*/) override {
    using W = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    const W* src = reinterpret_cast<const W*>(tableRow(clampRowIndex(rowIndex)));
    W* dst = static_cast<W*>(dstRow);
    const int32_t* idx = columnIndexes();
    const int32_t n = m_outCols;
    for (int32_t i = 0; i < n; ++i) dst[i] = src[idx[i]];
  }
};

// Bilinear over rows k, k+1 and columns d, d+1. The horizontal result of a
// source row is the same for every destination row that uses it, so it is
// kept per row while consecutive destination rows share it (upsampling).
template <typename T, typename A>
class BiLinear final : public VXIResampler {
 public:
  explicit BiLinear(int32_t dataType) : VXIResampler(dataType, kBiLinear, 0, 1) {}

  void resampleRow(void* dstRow, int32_t rowIndex, double rowFraction) override {
    const int64_t k = clampRowIndex(rowIndex);
    const A* top = horizontal(tableRow(k), 0);
    const A* bottom = horizontal(tableRow(k + 1), 1);
    T* dst = static_cast<T*>(dstRow);
    const A u = rowFraction;
    const int32_t n = m_outCols;
    for (int32_t i = 0; i < n; ++i) {
      dst[i] = ResamplerDetail::storeTruncated<T>((bottom[i] - top[i]) * u + top[i]);
    }
  }

 private:
  // Horizontal pass of one row into a cache slot. A row already held by the
  // other slot (the pair slid down by one row, or both rows are the edge row)
  // is copied, never recomputed; the other slot is left untouched.
  const A* horizontal(const uint8_t* row, int32_t slot) {
    if (m_cachedRow[slot] == row) return rowCache(slot);
    A* out = rowCache(slot);
    const int32_t other = 1 - slot;
    if (m_cachedRow[other] == row) {
      std::memcpy(out, rowCache(other), sizeof(double) * static_cast<std::size_t>(m_outCols));
      m_cachedRow[slot] = row;
      return out;
    }
    const T* src = reinterpret_cast<const T*>(row);
    const int32_t* idx = columnIndexes();
    const double* frac = columnFractions();
    const int32_t n = m_outCols;
    for (int32_t i = 0; i < n; ++i) {
      const A s0 = static_cast<A>(src[idx[2 * i]]);
      const A s1 = static_cast<A>(src[idx[2 * i + 1]]);
      out[i] = (s1 - s0) * frac[i] + s0;
    }
    m_cachedRow[slot] = row;
    return out;
  }
};

// Bicubic (cubic convolution, a = -1) over rows k-1..k+2 and columns
// d-1..d+2, clamped to the type's bounds. Horizontal cubics of a source row
// are cached across destination rows like the bilinear ones.
template <typename T, typename A>
class BiCubic final : public VXIResampler {
 public:
  explicit BiCubic(int32_t dataType) : VXIResampler(dataType, kBiCubic, -1, 2) {}

  double getClampMin() const { return m_clampMin; }
  double getClampMax() const { return m_clampMax; }

  void resampleRow(void* dstRow, int32_t rowIndex, double rowFraction) override {
    const int64_t k = clampRowIndex(rowIndex);
    const A* q[4];
    for (int32_t j = 0; j < 4; ++j) q[j] = horizontal(tableRow(k - 1 + j), j);
    T* dst = static_cast<T*>(dstRow);
    const A u = rowFraction;
    const int32_t n = m_outCols;
    for (int32_t i = 0; i < n; ++i) {
      const A value = ResamplerDetail::cubic(q[0][i], q[1][i], q[2][i], q[3][i], u);
      // Written so that a NaN value becomes the clamp maximum.
      const A m = m_clampMax > value ? value : m_clampMax;
      const A r = m_clampMin > m ? m_clampMin : m;
      dst[i] = ResamplerDetail::storeTruncated<T>(r);
    }
  }

 private:
  const A* horizontal(const uint8_t* row, int32_t slot) {
    if (m_cachedRow[slot] == row) return rowCache(slot);
    // A row that moved to another slot (the window slid down by whole rows)
    // is copied rather than recomputed.
    for (int32_t s = 0; s < 4; ++s) {
      if (s != slot && m_cachedRow[s] == row) {
        std::memcpy(rowCache(slot), rowCache(s), sizeof(double) * static_cast<std::size_t>(m_outCols));
        m_cachedRow[slot] = row;
        return rowCache(slot);
      }
    }
    const T* src = reinterpret_cast<const T*>(row);
    const int32_t* idx = columnIndexes();
    const double* frac = columnFractions();
    A* out = rowCache(slot);
    const int32_t n = m_outCols;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t* c = idx + 4 * i;
      out[i] = ResamplerDetail::cubic(static_cast<A>(src[c[0]]), static_cast<A>(src[c[1]]),
                                      static_cast<A>(src[c[2]]), static_cast<A>(src[c[3]]), frac[i]);
    }
    m_cachedRow[slot] = row;
    return out;
  }

  const double m_clampMin = ResamplerDetail::BicubicBounds<T>::lo;
  const double m_clampMax = ResamplerDetail::BicubicBounds<T>::hi;
};

}  // namespace Vantrel
