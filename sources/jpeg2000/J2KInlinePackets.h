#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KPacketReader.h"
#include "sources/jpeg2000/J2KTilePackets.h"

// The packets of a tile whose headers lie in-line, read from its bodies as
// the decoder reads them: how many there are, where they end, what their
// headers give, and whether their SOP markers are numbered in their order.
namespace Vantrel {

// What a walk of a tile's packets holds, kept from tile to tile by a caller
// that walks many (a tile of many components does not fault fresh memory
// in for each).
struct J2KPacketScratch {
  std::vector<uint8_t> bytes;
  std::vector<j2k::PrecinctRef> precincts;
  std::vector<uint32_t> order;
  std::vector<std::unique_ptr<J2KPacketReader>> readers;
  std::vector<uint32_t> emptyLayers;
  j2k::PrecinctMerge merge;
};

// One tile-part's body in the codestream: from its SOD's end, bytes long.
struct J2KBodyRun {
  uint64_t at = 0, bytes = 0;
};

// What a walk of a tile's packets found.
struct J2KPacketWalk {
  enum Result : uint8_t {
    // Every packet the tile holds (tilePackets) was read whole from its
    // bodies, or its bodies end where a packet ends and leave the others
    // out (see tailMayBeLeftOut), and those that carry SOP are numbered in
    // their order.
    kWhole,
    // The bodies ended inside a packet, or a header could not be read,
    // before the tile's last packet; or they ended where a packet ends,
    // but a tile-part has no body or EPH markers are promised: the decoder
    // takes the packets it lacks as empty (in a whole codestream, the tile
    // is damaged).
    kEnded,
    // A packet's SOP marker gives another number (Nsop) than its place in
    // the tile's order, modulo 65536: packets moved, or from elsewhere.
    kOutOfSequence,
    // Not walked: a read failed, a header does not fit the bytes read for
    // it, or past the caps on the tile's precincts and code-blocks or the
    // work given.
    kUntold,
  };
  Result result = kUntold;
  uint64_t packets = 0;  // read whole
  // The coding passes the headers read gave their code-blocks, each times
  // its block's samples (J2KPacketReader::passSamples): all of them for
  // kWhole and kEnded (the decoder reads no further either).
  uint64_t passSamples = 0;
};

// Walks the packets of tile t, their headers in-line in its bodies (the
// bodies of its tile-parts one after the other), in its progression order,
// or that of its progression changes when it has any (each change the
// packets of its layers, resolutions and components in its order that no
// change before it gave): each header read as the decoder reads it, charged
// to work, each body stepped over, the bytes read through read a window of
// 1 MiB and more at a time. Stops at the first packet out of sequence.
J2KPacketWalk walkInlinePackets(const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                                const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t t,
                                const std::vector<J2KProgressionChange>& changes,
                                const std::vector<J2KBodyRun>& bodies, J2KPacketScratch& scratch,
                                J2KHeaderWork& work);

}  // namespace Vantrel
