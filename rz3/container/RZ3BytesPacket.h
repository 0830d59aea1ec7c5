#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// A packet whose body holds a block of bytes kept as they are.
class RZ3BytesPacket : public RZ3Packet {
 public:
  const std::vector<uint8_t>& data() const { return m_data; }
  void setData(std::vector<uint8_t> data) { m_data = std::move(data); }

 protected:
  explicit RZ3BytesPacket(const RZ3PacketType& header) : RZ3Packet(header) {}

  // A new P with this packet's header and a copy of its bytes; null when
  // memory runs out.
  template <class P>
  DBObject* cloneWithData() const {
    auto* c = new (std::nothrow) P(packetHeader());
    if (c == nullptr) return nullptr;
    try {
      static_cast<RZ3BytesPacket*>(c)->m_data = m_data;
    } catch (const std::bad_alloc&) {
      delete c;
      return nullptr;
    }
    return c;
  }

  // Reads count bytes in place of the held ones; the caller has checked
  // count against what the stream holds. 2012 when memory runs out, 2001
  // when the stream ends early (nothing is then held).
  VXStatus readData(VXIOStreamInf& stream, size_t count);

 private:
  std::vector<uint8_t> m_data;
};

}  // namespace Vantrel
