/*
 * Declares a packet kept as opaque bytes. Reading stores the body unparsed through the byte-packet
 * base, and writing emits the same bytes, so such packets pass through unchanged.
 */
#pragma once

#include "rz3/container/RZ3BytesPacket.h"

namespace Vantrel {

// Type 0: the body held as uninterpreted bytes.
class RZ3UnknownPacket final : public RZ3BytesPacket {
 public:
  explicit RZ3UnknownPacket(const RZ3PacketType& header) : RZ3BytesPacket(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;
};

}  // namespace Vantrel
