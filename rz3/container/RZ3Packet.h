/*
 * Defines the container's packet type codes and the abstract packet body that packet classes
 * derive from. The body keeps its DBObject header, which packetHeader casts back to RZ3PacketType,
 * and each subclass supplies equals.
 */
#pragma once

#include <cstdint>

#include "rz3/container/DB.h"
#include "rz3/container/RZ3PacketType.h"

namespace Vantrel {

// Packet type codes of the container.
inline constexpr int32_t kRZ3PacketRaw = 0;
inline constexpr int32_t kRZ3PacketHeader = 1;
inline constexpr int32_t kRZ3PacketMetadata = 2;
inline constexpr int32_t kRZ3PacketPlaneset = 4;
inline constexpr int32_t kRZ3PacketContents = 6;
inline constexpr int32_t kRZ3PacketRZ2 = 7;

// A packet body with accessors for its header.
class RZ3Packet : public DBObject {
 public:
  explicit RZ3Packet(const RZ3PacketType& header) : DBObject(header) {}

  // Relies on m_header being the RZ3PacketType that the constructor was given.
  const RZ3PacketType& packetHeader() const { return static_cast<const RZ3PacketType&>(*m_header); }
  int32_t packetType() const { return packetHeader().type; }
  uint8_t formatA() const { return packetHeader().formatA; }
  uint8_t formatB() const { return packetHeader().formatB; }

  virtual bool equals(const RZ3Packet& other) const = 0;
};

}  // namespace Vantrel
