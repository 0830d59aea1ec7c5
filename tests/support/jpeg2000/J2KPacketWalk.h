#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/jpeg2000/J2KBoxAssembler.h"

namespace vxtest {

// Where the packets of a whole codestream lie, so that a test can cut it
// where a packet ends: the codestream's own progression walked over each
// tile's tile-parts (ISO/IEC 15444-1, B.12), every packet header read for
// the length of its body. It stands on the completer's geometry and
// header reader and checks itself: the packets of each tile-part must end
// exactly where its Psot says, or the walk fails. Progression changes and
// packed packet headers are not walked.
namespace j2kpackets {

struct Packet {
  uint64_t end = 0;   // offset in the codestream just past the packet
  uint64_t body = 0;  // bytes of code-block data it holds
  uint32_t tile = 0, layer = 0, resolution = 0, component = 0;
  uint64_t precinct = 0;  // within its resolution, in raster order
};

// The packets in the order they lie; false when the codestream cannot be
// walked (then out is empty).
bool walk(const Bytes& codestream, std::vector<Packet>& out);

}  // namespace j2kpackets
}  // namespace vxtest
