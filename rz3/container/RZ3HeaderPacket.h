#pragma once

#include <cstdint>
#include <memory>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Packet.h"

namespace Vantrel {

// Type 1: an image's 64-bit flag word, geometry and coding parameters.
class RZ3HeaderPacket final : public RZ3Packet {
 public:
  static constexpr uint64_t kFlagNew = 1ull << 1;
  static constexpr uint64_t kFlag16BitField = 1ull << 2;
  static constexpr uint64_t kFlagCropped = 1ull << 15;
  static constexpr uint64_t kFlagVariant = 1ull << 17;
  static constexpr uint64_t kFlagBandRanges = 1ull << 18;
  // Bits 1, 2, 7, 15, 16, 17 and 18 are known; any other is refused.
  static constexpr uint64_t kKnownFlags =
      (1ull << 1) | (1ull << 2) | (1ull << 7) | (1ull << 15) | (1ull << 16) | (1ull << 17) | (1ull << 18);

  explicit RZ3HeaderPacket(const RZ3PacketType& header) : RZ3Packet(header) {}

  // The packet header the system writes for a record: type 1, the record's
  // image id, format byte B 1 when it has per-band ranges.
  static RZ3PacketType headerFor(const RZ3ImageInfo& info);

  void setInfo(std::unique_ptr<RZ3ImageInfo> info);
  const RZ3ImageInfo* info() const { return m_info.get(); }
  bool variantFlag() const { return m_variantFlag; }
  void setVariantFlag(bool on);
  uint64_t flags() const { return m_flags; }

  DBObject* clone() const override;
  VXStatus read(VXIOStreamInf& stream, int64_t bodyLength) override;
  VXStatus write(VXIOStreamInf& stream) override;
  bool equals(const RZ3Packet& other) const override;

 private:
  void refreshFlags();

  std::unique_ptr<RZ3ImageInfo> m_info;
  bool m_variantFlag = false;
  uint64_t m_flags = kFlagNew;
};

}  // namespace Vantrel
