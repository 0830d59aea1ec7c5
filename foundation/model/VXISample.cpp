/*
 * Implements a single sample: a band index, colour, data type, byte width, precision in bits and a
 * small raw value buffer. Every typed operation goes through VXIImageUtils::withSampleType, which
 * runs the first lambda with a value of the sample's C++ type and uses the second as the fallback
 * for any other type code. The buffer is read and written through memcpy-based load and store.
 * Conversions from double truncate toward zero through guarded helpers, and precision narrows the
 * integer limits that the precision setters write.
 */
#include "foundation/model/VXISample.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/model/VXIImageUtils.h"

namespace Vantrel {

namespace {

template <class T>
T load(const unsigned char* p) noexcept {
  // memcpy reads and writes the byte buffer without alignment or aliasing concerns.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(unsigned char* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Truncation toward zero into 64 bits without undefined behaviour: values
// beyond the 64-bit range and NaN give the pattern the hardware conversion
// gives (the most negative value); only in-range values matter to callers.
int64_t truncateTo64(double v) noexcept {
  if (std::isnan(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(v);
}

// The same into 32 bits (the conversion used for every integer type but
// uint32).
int32_t truncateTo32(double v) noexcept {
  // A value such as -2147483648.9 still truncates to INT32_MIN, so only values at or below
  // -2147483649 take the early return.
  if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

VXISample::VXISample() noexcept
    : m_bandIndex(-1), m_dataType(VXI_DT_INVALID), m_color(VXI_SC_NONE), m_bytes(0), m_precision(0) {
  // Zeroing the whole buffer keeps the bytes beyond the type's width defined, since copy() copies
  // all of it.
  std::memset(m_value, 0, sizeof m_value);
}

// Precision starts at the full bit width of the type (16 for VXI_DT_UINT16), and a null value
// leaves the zeroed buffer.
VXISample::VXISample(int32_t bandIndex, VXISampleColor color, VXIDataType dataType,
                     const void* value) noexcept
    : m_bandIndex(bandIndex),
      m_dataType(dataType),
      m_color(color),
      m_bytes(VXIImageUtils::getDataTypeSize(dataType)),
      m_precision(m_bytes * 8) {
  std::memset(m_value, 0, sizeof m_value);
  if (value != nullptr) std::memcpy(m_value, value, static_cast<size_t>(m_bytes));
}

void VXISample::copy(const VXISample& other) noexcept {
  if (this == &other) return;
  m_bandIndex = other.m_bandIndex;
  m_dataType = other.m_dataType;
  m_color = other.m_color;
  m_bytes = other.m_bytes;
  m_precision = other.m_precision;
  std::memcpy(m_value, other.m_value, sizeof m_value);
}

void VXISample::setPrecision(int32_t bits) noexcept {
  // Clamps to 1..bytes x 8: for a 2-byte type, 20 gives 16 and 0 gives 1.
  int32_t p = bits < 1 ? 1 : bits;
  if (p > m_bytes * 8) p = m_bytes * 8;
  m_precision = p;
}

uint16_t VXISample::getValueUint16() const noexcept { return load<uint16_t>(m_value); }
void VXISample::setValueUint16(uint16_t v) noexcept { store(m_value, v); }

void VXISample::setValueFromBytes(const void* src) noexcept {
  if (src != nullptr) std::memcpy(m_value, src, static_cast<size_t>(m_bytes));
}

double VXISample::getValueAsDouble() const noexcept {
  // Any type code without a mapping returns NaN.
  return VXIImageUtils::withSampleType(
      m_dataType, [&](auto t) { return static_cast<double>(load<decltype(t)>(m_value)); },
      [] { return std::numeric_limits<double>::quiet_NaN(); });
}

void VXISample::setValueFromDouble(double v) noexcept {
  VXIImageUtils::withSampleType(
      m_dataType,
      [&](auto t) {
        using T = decltype(t);
        if constexpr (std::is_floating_point_v<T>) {
          store(m_value, static_cast<T>(v));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          store(m_value, static_cast<T>(truncateTo64(v)));
        } else {
          store(m_value, static_cast<T>(truncateTo32(v)));
        }
      },
      [] {});
}

void VXISample::setToMin() noexcept {
  VXIImageUtils::withSampleType(
      m_dataType, [&](auto t) { store(m_value, VXIImageUtils::sampleRangeMin<decltype(t)>()); }, [] {});
}

void VXISample::setToMax() noexcept {
  VXIImageUtils::withSampleType(
      m_dataType, [&](auto t) { store(m_value, VXIImageUtils::sampleRangeMax<decltype(t)>()); }, [] {});
}

void VXISample::setToPrecisionMin() noexcept {
  VXIImageUtils::withSampleType(
      m_dataType,
      [&](auto t) {
        using T = decltype(t);
        if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          // Below full width, a signed limit comes from the precision: 12 bits in a sint16 gives
          // -2048. At full width, the type's range minimum is used instead.
          if (m_precision >= 1 && m_precision < int32_t(sizeof(T) * 8)) {
            store(m_value, T(-(int64_t{1} << (m_precision - 1))));
            return;
          }
        }
        store(m_value, VXIImageUtils::sampleRangeMin<T>());
      },
      [] {});
}

void VXISample::setToPrecisionMax() noexcept {
  VXIImageUtils::withSampleType(
      m_dataType,
      [&](auto t) {
        using T = decltype(t);
        if constexpr (std::is_integral_v<T>) {
          if (m_precision >= 1 && m_precision < int32_t(sizeof(T) * 8)) {
            // Signed types lose one bit to the sign, so 12 bits gives 2047 when signed and 4095
            // when unsigned.
            const int32_t magnitudeBits = std::is_signed_v<T> ? m_precision - 1 : m_precision;
            store(m_value, T((int64_t{1} << magnitudeBits) - 1));
            return;
          }
        }
        store(m_value, VXIImageUtils::sampleRangeMax<T>());
      },
      [] {});
}

bool VXISample::isMin() const noexcept {
  // Compares with sampleRangeMin of the type, not with the precision limits that setToPrecisionMin
  // writes.
  return VXIImageUtils::withSampleType(
      m_dataType,
      [&](auto t) { return load<decltype(t)>(m_value) == VXIImageUtils::sampleRangeMin<decltype(t)>(); },
      [] { return false; });
}

bool VXISample::isMax() const noexcept {
  return VXIImageUtils::withSampleType(
      m_dataType,
      [&](auto t) { return load<decltype(t)>(m_value) == VXIImageUtils::sampleRangeMax<decltype(t)>(); },
      [] { return false; });
}

namespace {

// Replaces dst's value by src's when better(src, dst), both read as T.
template <class T, class Better>
void takeIf(unsigned char* dst, const void* src, Better better) noexcept {
  const T mine = load<T>(dst);
  // The source bytes are read as this sample's data type; the other sample's type is not
  // consulted.
  const T theirs = load<T>(static_cast<const unsigned char*>(src));
  if (better(theirs, mine)) store(dst, theirs);
}

template <class Better>
void takeByType(VXIDataType type, unsigned char* dst, const void* src, Better better) noexcept {
  // A comparison with NaN is false, so a NaN on either side keeps the value.
  VXIImageUtils::withSampleType(
      type, [&](auto t) { takeIf<decltype(t)>(dst, src, better); }, [] {});
}

}  // namespace

void VXISample::setToMinOf(const VXISample& other) noexcept {
  // Only a strictly smaller value replaces the current one, so a tie keeps it.
  takeByType(m_dataType, m_value, other.m_value, [](auto theirs, auto mine) { return theirs < mine; });
}

void VXISample::setToMaxOf(const VXISample& other) noexcept {
  takeByType(m_dataType, m_value, other.m_value, [](auto theirs, auto mine) { return theirs > mine; });
}

}  // namespace Vantrel
