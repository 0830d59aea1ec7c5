#pragma once

#include <cstdint>

#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

// One band of a pixel: which image band it stands for, its type and meaning,
// and optionally one value (background, no-data, dynamic-range pixels).
// The value is held in the first bytes of an 8-byte slot in host order.
class VXISample {
 public:
  // Band index -1, invalid type, no colour, no value.
  VXISample() noexcept;
  // Bytes and precision from the type; value zero, then the first bytes of
  // *value when one is given.
  VXISample(int32_t bandIndex, VXISampleColor color, VXIDataType dataType,
            const void* value = nullptr) noexcept;
  VXISample(const VXISample& other) noexcept { copy(other); }
  VXISample& operator=(const VXISample& other) noexcept {
    copy(other);
    return *this;
  }
  virtual ~VXISample() = default;

  // Every field and all eight value bytes.
  virtual void copy(const VXISample& other) noexcept;

  int32_t getBandIndex() const noexcept { return m_bandIndex; }
  void setBandIndex(int32_t bandIndex) noexcept { m_bandIndex = bandIndex; }
  VXIDataType getDataType() const noexcept { return m_dataType; }
  VXISampleColor getColor() const noexcept { return m_color; }
  void setColor(VXISampleColor color) noexcept { m_color = color; }
  int32_t getBytesPerSample() const noexcept { return m_bytes; }
  int32_t getPrecision() const noexcept { return m_precision; }
  // Significant bits: at least 1, at most bytes x 8.
  void setPrecision(int32_t bits) noexcept;

  void* getValueAddr() noexcept { return m_value; }
  const void* getValueAddr() const noexcept { return m_value; }
  uint8_t getValueUint8() const noexcept { return m_value[0]; }
  uint16_t getValueUint16() const noexcept;
  void setValueUint8(uint8_t v) noexcept { m_value[0] = v; }
  void setValueUint16(uint16_t v) noexcept;
  // Copies bytes-per-sample bytes from src.
  void setValueFromBytes(const void* src) noexcept;

  // Value converted by type; quiet NaN for an invalid type.
  double getValueAsDouble() const noexcept;
  // Truncates toward zero to the type, then cuts to its width; no rounding,
  // no clamping. Bytes beyond the type's width are left as they were.
  void setValueFromDouble(double v) noexcept;

  void setToMin() noexcept;
  void setToMax() noexcept;
  // The least (greatest) value the sample's significant bits hold: for an
  // integer type of precision p below its width, 0 .. 2^p - 1 unsigned and
  // -2^(p-1) .. 2^(p-1) - 1 signed; otherwise the type's own limits. This
  // is the range an image has when nothing declares another.
  void setToPrecisionMin() noexcept;
  void setToPrecisionMax() noexcept;
  bool isMin() const noexcept;
  bool isMax() const noexcept;
  // Take other's value when it is smaller (larger), compared in this
  // sample's type; a NaN on either side keeps the value.
  void setToMinOf(const VXISample& other) noexcept;
  void setToMaxOf(const VXISample& other) noexcept;

 private:
  int32_t m_bandIndex;
  VXIDataType m_dataType;
  VXISampleColor m_color;
  int32_t m_bytes;
  int32_t m_precision;
  alignas(8) unsigned char m_value[8];
};

}  // namespace Vantrel
