#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/net/RZ3Message.h"

namespace Vantrel {

// Body of the compressible kind: a flag byte whose bit 0 says that the rest
// is a zlib stream, then the bytes. Shared by distortion replies and foreign
// messages.
class RZ3CompressedBodyMessage : public RZ3Message {
 public:
  // Cap on what a compressed body may inflate to when the reader of the
  // message sets none.
  static constexpr uint64_t kDefaultInflateLimit = 64ull << 20;

  RZ3CompressedBodyMessage(int32_t type, uint32_t id, VXIOStreamInf* source)
      : RZ3Message(type, id), m_source(source) {}

  VXStatus readBody(VXIOStreamInf& stream, uint32_t bodyLength) override;
  VXStatus writeBody(VXIOStreamInf& stream) override;

  void setCompressed(bool compressed) { m_compressed = compressed; }
  bool isCompressed() const { return m_compressed; }
  void setInflateLimit(uint64_t limit) { m_inflateLimit = limit; }
  // The decoded body, positioned at its start; null before a read.
  VXIODynamicMemStream* received() const { return m_received.get(); }

 protected:
  std::unique_ptr<VXIODynamicMemStream> m_received;
  VXIOStreamInf* m_source;
  bool m_compressed = false;
  uint64_t m_inflateLimit = kDefaultInflateLimit;
};

}  // namespace Vantrel
