#pragma once

#include <cstdint>

namespace Vantrel {

// One message header of an "eorx" message stream: the type byte, the body
// length (present when flag 0x40 is set) and the id (flag 0x20). A fresh
// header holds all bits set in both.
class RZ3MessageHeader {
 public:
  static constexpr uint8_t kVersion = 1;
  static constexpr uint8_t kFlagLength = 0x40;
  static constexpr uint8_t kFlagId = 0x20;
  static constexpr uint8_t kFlagsAllowed = kFlagLength | kFlagId;

  virtual ~RZ3MessageHeader() = default;

  uint8_t type = 0;
  uint32_t bodyLength = 0xFFFFFFFFu;
  uint32_t id = 0xFFFFFFFFu;
};

}  // namespace Vantrel
