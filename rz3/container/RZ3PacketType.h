#pragma once

#include <cstdint>

#include "rz3/container/DB.h"

namespace Vantrel {

// One packet header. On the stream: lead byte (type nibble, 0x40 = format
// bytes follow), width byte, then ids, extra word, image id, format bytes
// and the body length, each in the width the width byte gives.
class RZ3PacketType final : public DBObjectType {
 public:
  static constexpr uint32_t kAny = 0xFFFFFFFFu;
  static constexpr uint8_t kLeadFormatBytes = 0x40;
  static constexpr uint8_t kLeadReserved = 0xB0;

  RZ3PacketType() = default;
  RZ3PacketType(int32_t type, uint32_t idA, uint32_t idB, uint32_t imageId, uint8_t formatA, uint8_t formatB)
      : type(type), formatA(formatA), formatB(formatB), idA(idA), idB(idB), imageId(imageId) {}

  // A query matching every packet of a type and image (ids A and B any,
  // format bytes 255).
  static RZ3PacketType query(int32_t type, uint32_t imageId) {
    return RZ3PacketType(type, kAny, kAny, imageId, 255, 255);
  }

  std::unique_ptr<DBObjectType> clone() const override;
  bool match(const DBObjectType& other) const override;
  VXStatus read(VXIOStreamInf& stream, int64_t& bodyLength) override;
  VXStatus patchLength(VXIOStreamInf& stream, int64_t lengthPosition, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream, int64_t& lengthPosition) override;
  uint32_t encodedSize() const override;

  // Narrowest width of an optional field: 0, 1, 2 or 4 bytes.
  static int fieldWidth(uint32_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4; }

  int32_t type = 0;
  uint8_t formatA = 0;
  uint8_t formatB = 0;
  uint32_t idA = 0;
  uint32_t idB = 0;
  uint32_t imageId = 0;
  uint32_t extraWord = 0;
  bool positionKnown = false;
  int64_t headerOffset = 0;
  int64_t headerSize = 0;
};

}  // namespace Vantrel
