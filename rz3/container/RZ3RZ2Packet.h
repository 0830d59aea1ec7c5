#pragma once

#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 7: a complete RZ2 file; only its byte range is recorded.
class RZ3RZ2Packet final : public RZ3Packet {
 public:
  explicit RZ3RZ2Packet(const RZ3PacketType& header) : RZ3Packet(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  int64_t bodyStart() const { return m_bodyStart; }
  int64_t bodyEnd() const { return m_bodyEnd; }

 private:
  int64_t m_bodyStart = 0;
  int64_t m_bodyEnd = 0;
};

}  // namespace Vantrel
