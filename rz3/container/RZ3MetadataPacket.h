/*
 * Declares the body class the packet database creates for type-2 headers; besides the bytes it
 * keeps the source offset and body length seen by read, which are -1 (with wasRead false) until
 * read runs.
 */
#pragma once

#include "rz3/container/RZ3BytesPacket.h"

namespace Vantrel {

// Type 2: a u32 block length, then the block.
class RZ3MetadataPacket final : public RZ3BytesPacket {
 public:
  explicit RZ3MetadataPacket(const RZ3PacketType& header) : RZ3BytesPacket(header) {}

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  int64_t sourcePosition() const { return m_sourcePosition; }
  int64_t sourceLength() const { return m_sourceLength; }
  bool wasRead() const { return m_wasRead; }

 private:
  int64_t m_sourcePosition = -1;
  int64_t m_sourceLength = -1;
  bool m_wasRead = false;
};

}  // namespace Vantrel
