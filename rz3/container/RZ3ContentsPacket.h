#pragma once

#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 6: the image id of the auxiliary image; with format byte A 1 it is
// followed by a copy of every packet header of the container, so that a
// reader can list the packets without walking the file.
class RZ3ContentsPacket final : public RZ3Packet {
 public:
  // With a database, the packet becomes its side stream holder: every header
  // the database writes is copied into headerCopies.
  RZ3ContentsPacket(const RZ3PacketType& header, DB* db);
  ~RZ3ContentsPacket() override;

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  // First call reserves the body's room and answers 2025; the second call,
  // at the reserved position, writes the image id and the header copies.
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

  uint32_t imageId = 0xFFFFFFFFu;
  VXIODynamicMemStream* headerCopies() const { return m_headerCopies.get(); }

 private:
  std::unique_ptr<VXIODynamicMemStream> m_headerCopies;
  DB* m_db;
  int64_t m_pending = 0;
};

}  // namespace Vantrel
