#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// One stored bit-plane of one band of one subblock.
class RZ3SubblockPlane {
 public:
  static constexpr uint8_t kFlagDistortionKnown = 0x80;
  static constexpr uint8_t kFlagPresent = 0x40;
  static constexpr uint8_t kFlagOwnsData = 0x04;
  static constexpr uint8_t kFlagRaw = 0x02;

  RZ3SubblockPlane() = default;
  ~RZ3SubblockPlane() { release(); }
  RZ3SubblockPlane(const RZ3SubblockPlane&) = delete;
  RZ3SubblockPlane& operator=(const RZ3SubblockPlane&) = delete;

  // Frees owned data; the other flags stay.
  void release();
  // Takes the source's data when the source owns it, else copies it.
  void moveFrom(RZ3SubblockPlane& source);
  void copyFrom(const RZ3SubblockPlane& source);
  void set(uint8_t* data, bool owns, int32_t length, uint16_t value16, bool raw);
  void setData(uint8_t* data, bool owns);
  // Clears the distortion-known and present flags, for reuse of a record.
  void clearTopFlags() { flags &= static_cast<uint8_t>(~(kFlagDistortionKnown | kFlagPresent)); }

  // Serialized form: a flag byte; with 0x80 the length (8-byte-form varint,
  // no flag bits) and the 16-bit value; with 0x40 the data bytes.
  VXStatus read(VXIOStreamInf& stream, bool& distortionKnown, bool& present);
  VXStatus write(VXIOStreamInf& stream) const;

  bool isPresent() const { return (flags & kFlagPresent) != 0; }
  bool isRaw() const { return (flags & kFlagRaw) != 0; }

  uint8_t* data = nullptr;
  int32_t length = 0;
  uint16_t value16 = 0;
  uint8_t flags = 0;
};

}  // namespace Vantrel
