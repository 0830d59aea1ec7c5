#pragma once

#include <vector>

#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 0: the body held as uninterpreted bytes.
class RZ3UnknownPacket final : public RZ3Packet {
 public:
  explicit RZ3UnknownPacket(const RZ3PacketType& header) : RZ3Packet(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  const std::vector<uint8_t>& data() const { return m_data; }
  void setData(std::vector<uint8_t> data) { m_data = std::move(data); }

 private:
  std::vector<uint8_t> m_data;
};

}  // namespace Vantrel
