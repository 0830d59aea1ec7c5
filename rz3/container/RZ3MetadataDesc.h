#pragma once

#include <cstdint>

namespace Vantrel {

// Key of one metadata packet: kind in idA (1 classic metadata, 3 image
// properties), idB (0), image id.
struct RZ3MetadataDesc {
  static constexpr uint32_t kKindClassic = 1;
  static constexpr uint32_t kKindProperties = 3;

  uint32_t idA = 0;
  uint32_t idB = 0;
  uint32_t imageId = 0;

  bool operator==(const RZ3MetadataDesc&) const = default;
};

}  // namespace Vantrel
