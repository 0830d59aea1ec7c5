#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KPacketReader.h"

namespace Vantrel {

// The tile-part that stands for a tile of which nothing arrived: a tile
// header whose COD (and COC for each component the main header gives one)
// keeps the transform and levels but has one layer and one precinct per
// resolution, then its few empty packets. It decodes as empty packets of
// the main header's style do, at a cost that does not grow with the layers
// and precincts (the decoder refuses an area that meets no tile at all).
class J2KAbsentTile {
 public:
  // From the main header's segments after SIZ; false when it has no COD.
  bool prepare(const J2KCodestreamLayout& layout, const uint8_t* mainHeader, size_t size);
  // Appends tile's tile-part; false past the work (one per packet).
  // bytes is what it appends, so that room is made for it first.
  bool append(const J2KCodestreamLayout& layout, uint32_t tile, std::vector<uint8_t>& out,
              J2KHeaderWork& work) const;
  uint64_t bytes(const J2KCodestreamLayout& layout, uint32_t tile) const;

 private:
  std::vector<uint8_t> m_header;  // the tile header's segments
  J2KTileStyle m_style;
};

}  // namespace Vantrel
