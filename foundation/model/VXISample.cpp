#include "foundation/model/VXISample.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/model/VXIImageUtils.h"

namespace Vantrel {

namespace {

template <class T>
T load(const unsigned char* p) noexcept {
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
  if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

VXISample::VXISample() noexcept
    : m_bandIndex(-1), m_dataType(VXI_DT_INVALID), m_color(VXI_SC_NONE), m_bytes(0), m_precision(0) {
  std::memset(m_value, 0, sizeof m_value);
}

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
  switch (m_dataType) {
    case VXI_DT_UINT8:
      return load<uint8_t>(m_value);
    case VXI_DT_SINT8:
      return load<int8_t>(m_value);
    case VXI_DT_UINT16:
      return load<uint16_t>(m_value);
    case VXI_DT_SINT16:
      return load<int16_t>(m_value);
    case VXI_DT_UINT32:
      return load<uint32_t>(m_value);
    case VXI_DT_SINT32:
      return load<int32_t>(m_value);
    case VXI_DT_FLOAT32:
      return load<float>(m_value);
    case VXI_DT_FLOAT64:
      return load<double>(m_value);
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

void VXISample::setValueFromDouble(double v) noexcept {
  switch (m_dataType) {
    case VXI_DT_UINT8:
      store(m_value, static_cast<uint8_t>(truncateTo32(v)));
      break;
    case VXI_DT_SINT8:
      store(m_value, static_cast<int8_t>(truncateTo32(v)));
      break;
    case VXI_DT_UINT16:
      store(m_value, static_cast<uint16_t>(truncateTo32(v)));
      break;
    case VXI_DT_SINT16:
      store(m_value, static_cast<int16_t>(truncateTo32(v)));
      break;
    case VXI_DT_UINT32:
      store(m_value, static_cast<uint32_t>(truncateTo64(v)));
      break;
    case VXI_DT_SINT32:
      store(m_value, truncateTo32(v));
      break;
    case VXI_DT_FLOAT32:
      store(m_value, static_cast<float>(v));
      break;
    case VXI_DT_FLOAT64:
      store(m_value, v);
      break;
    default:
      break;
  }
}

void VXISample::setToMin() noexcept {
  switch (m_dataType) {
    case VXI_DT_UINT8:
      store<uint8_t>(m_value, 0);
      break;
    case VXI_DT_SINT8:
      store<int8_t>(m_value, std::numeric_limits<int8_t>::min());
      break;
    case VXI_DT_UINT16:
      store<uint16_t>(m_value, 0);
      break;
    case VXI_DT_SINT16:
      store<int16_t>(m_value, std::numeric_limits<int16_t>::min());
      break;
    case VXI_DT_UINT32:
      store<uint32_t>(m_value, 0);
      break;
    case VXI_DT_SINT32:
      store<int32_t>(m_value, std::numeric_limits<int32_t>::min());
      break;
    case VXI_DT_FLOAT32:
      store<float>(m_value, 0.0f);
      break;
    case VXI_DT_FLOAT64:
      store<double>(m_value, 0.0);
      break;
    default:
      break;
  }
}

void VXISample::setToMax() noexcept {
  switch (m_dataType) {
    case VXI_DT_UINT8:
      store<uint8_t>(m_value, std::numeric_limits<uint8_t>::max());
      break;
    case VXI_DT_SINT8:
      store<int8_t>(m_value, std::numeric_limits<int8_t>::max());
      break;
    case VXI_DT_UINT16:
      store<uint16_t>(m_value, std::numeric_limits<uint16_t>::max());
      break;
    case VXI_DT_SINT16:
      store<int16_t>(m_value, std::numeric_limits<int16_t>::max());
      break;
    case VXI_DT_UINT32:
      store<uint32_t>(m_value, std::numeric_limits<uint32_t>::max());
      break;
    case VXI_DT_SINT32:
      store<int32_t>(m_value, std::numeric_limits<int32_t>::max());
      break;
    case VXI_DT_FLOAT32:
      store<float>(m_value, 1.0f);
      break;
    case VXI_DT_FLOAT64:
      store<double>(m_value, 1.0);
      break;
    default:
      break;
  }
}

bool VXISample::isMin() const noexcept {
  switch (m_dataType) {
    case VXI_DT_UINT8:
      return load<uint8_t>(m_value) == 0;
    case VXI_DT_SINT8:
      return load<int8_t>(m_value) == std::numeric_limits<int8_t>::min();
    case VXI_DT_UINT16:
      return load<uint16_t>(m_value) == 0;
    case VXI_DT_SINT16:
      return load<int16_t>(m_value) == std::numeric_limits<int16_t>::min();
    case VXI_DT_UINT32:
      return load<uint32_t>(m_value) == 0;
    case VXI_DT_SINT32:
      return load<int32_t>(m_value) == std::numeric_limits<int32_t>::min();
    case VXI_DT_FLOAT32:
      return load<float>(m_value) == 0.0f;
    case VXI_DT_FLOAT64:
      return load<double>(m_value) == 0.0;
    default:
      return false;
  }
}

bool VXISample::isMax() const noexcept {
  switch (m_dataType) {
    case VXI_DT_UINT8:
      return load<uint8_t>(m_value) == std::numeric_limits<uint8_t>::max();
    case VXI_DT_SINT8:
      return load<int8_t>(m_value) == std::numeric_limits<int8_t>::max();
    case VXI_DT_UINT16:
      return load<uint16_t>(m_value) == std::numeric_limits<uint16_t>::max();
    case VXI_DT_SINT16:
      return load<int16_t>(m_value) == std::numeric_limits<int16_t>::max();
    case VXI_DT_UINT32:
      return load<uint32_t>(m_value) == std::numeric_limits<uint32_t>::max();
    case VXI_DT_SINT32:
      return load<int32_t>(m_value) == std::numeric_limits<int32_t>::max();
    case VXI_DT_FLOAT32:
      return load<float>(m_value) == 1.0f;
    case VXI_DT_FLOAT64:
      return load<double>(m_value) == 1.0;
    default:
      return false;
  }
}

namespace {

// Replaces dst's value by src's when better(src, dst), both read as T.
template <class T, class Better>
void takeIf(unsigned char* dst, const void* src, Better better) noexcept {
  const T mine = load<T>(dst);
  const T theirs = load<T>(static_cast<const unsigned char*>(src));
  if (better(theirs, mine)) store(dst, theirs);
}

template <class Better>
void takeByType(VXIDataType type, unsigned char* dst, const void* src, Better better) noexcept {
  switch (type) {
    case VXI_DT_UINT8:
      takeIf<uint8_t>(dst, src, better);
      break;
    case VXI_DT_SINT8:
      takeIf<int8_t>(dst, src, better);
      break;
    case VXI_DT_UINT16:
      takeIf<uint16_t>(dst, src, better);
      break;
    case VXI_DT_SINT16:
      takeIf<int16_t>(dst, src, better);
      break;
    case VXI_DT_UINT32:
      takeIf<uint32_t>(dst, src, better);
      break;
    case VXI_DT_SINT32:
      takeIf<int32_t>(dst, src, better);
      break;
    // A comparison with NaN is false, so a NaN on either side keeps the value.
    case VXI_DT_FLOAT32:
      takeIf<float>(dst, src, better);
      break;
    case VXI_DT_FLOAT64:
      takeIf<double>(dst, src, better);
      break;
    default:
      break;
  }
}

}  // namespace

void VXISample::setToMinOf(const VXISample& other) noexcept {
  takeByType(m_dataType, m_value, other.m_value, [](auto theirs, auto mine) { return theirs < mine; });
}

void VXISample::setToMaxOf(const VXISample& other) noexcept {
  takeByType(m_dataType, m_value, other.m_value, [](auto theirs, auto mine) { return theirs > mine; });
}

}  // namespace Vantrel
