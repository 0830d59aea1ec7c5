#pragma once

#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 4: ordering byte, layout byte, stored-plane count, then the plane
// data, which the plane readers take from the stream at dataPosition.
class RZ3PlanesetPacket final : public RZ3Packet {
 public:
  static constexpr int32_t kLayoutInterleaved = 0;
  static constexpr int32_t kLayoutDataFirst = 2;
  static constexpr int32_t kLayoutRasterBlocks = 3;
  static constexpr int64_t kPrefixSize = 10;

  explicit RZ3PlanesetPacket(const RZ3PacketType& header) : RZ3Packet(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  int32_t orderKind = 0;
  int32_t layout = 5;
  uint64_t storedPlanes = 0;
  int64_t dataPosition = 0;
  // Body length as read; lets the readers keep inside the packet.
  int64_t bodyLength = -1;
};

}  // namespace Vantrel
