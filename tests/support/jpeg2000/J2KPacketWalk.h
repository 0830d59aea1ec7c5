#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// A whole codestream with its packet headers packed (ISO/IEC 15444-1,
// A.7.4 and A.7.5): each packet header, with its EPH, moved out of the
// tile-parts into PPM segments of the main header or PPT segments of the
// tile-part headers; SOP markers and packet bodies stay where they were.
// TLM, PLM and PLT are left out (the lengths they give no longer hold).
struct Packing {
  bool inMainHeader = true;
  // The most header bytes a segment carries (its index and, in PPM, the
  // Nppm fields besides); a Nppm field is never split across segments.
  size_t segmentBytes = 65532;
  // PPT only: which tile-parts (tile, index within the tile) get theirs
  // packed; none given: every one. The others keep their headers in-line.
  std::function<bool(uint32_t tile, uint32_t part)> packPart;
  // How many of a tile's last packets are left out (none given: none):
  // their headers, SOP markers and bodies, the lengths (Psot, Nppm) made
  // true, so that the tile ends before its last packet. With packPart
  // false for every part, the headers stay in-line.
  std::function<uint32_t(uint32_t tile)> leaveOut;
};
struct PackedSegment {
  uint64_t at = 0, bytes = 0;   // marker on, in the packed codestream
  uint32_t tile = 0, part = 0;  // PPT: whose header it is in
  uint8_t index = 0;            // Zppm or Zppt
};
struct Packed {
  Bytes codestream;
  std::vector<PackedSegment> segments;  // in file order
  std::vector<uint64_t> nppmAt;         // PPM: each tile-part's Nppm field
  std::vector<uint64_t> partAt;         // each tile-part's SOT
};
// False when the codestream cannot be walked (see walk).
bool pack(const Bytes& codestream, const Packing& how, Packed& out);

}  // namespace j2kpackets
}  // namespace vxtest
