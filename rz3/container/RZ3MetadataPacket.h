#pragma once

#include <vector>

#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 2: a u32 block length, then the block.
class RZ3MetadataPacket final : public RZ3Packet {
 public:
  explicit RZ3MetadataPacket(const RZ3PacketType& header) : RZ3Packet(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  const std::vector<uint8_t>& data() const { return m_data; }
  void setData(std::vector<uint8_t> data) { m_data = std::move(data); }
  int64_t sourcePosition() const { return m_sourcePosition; }
  int64_t sourceLength() const { return m_sourceLength; }
  bool wasRead() const { return m_wasRead; }

 private:
  std::vector<uint8_t> m_data;
  int64_t m_sourcePosition = -1;
  int64_t m_sourceLength = -1;
  bool m_wasRead = false;
};

}  // namespace Vantrel
