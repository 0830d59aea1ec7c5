#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KPacketReader.h"

// The packets of a tile in its progression order, as the survey and the
// completion walk them.
namespace Vantrel::j2k {

// Whether a packet header is an empty packet's: one byte whose first bit
// is 0. Until a precinct's packet holds data, its reader is not made: a
// tile of many precincts of empty packets sets none up.
inline bool emptyHeader(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 0x80) == 0; }

// The numbers (Nsop) of a tile's SOP markers, packet after packet in the
// tile's order. Encoders number the packets of a tile-part one after
// another, the tile's first 0, wrapping at 65536; most run on through the
// tile (the next tile-part starts one past where the last ended, as the
// standard has it), grk_compress starts each tile-part as far on again as
// the packets before it. So a tile-part's packets must run on by one, the
// tile's first be 0, and a later tile-part start no further on than the
// packets before it, never back: packets moved within a tile-part, or
// tile-parts exchanged (whose numbers run back, or leap), are told.
class J2KSopNumbers {
 public:
  enum Verdict : uint8_t {
    kInOrder,
    // A packet's number is not the one after the packet before it in its
    // tile-part (or the tile's first is not 0).
    kOutOfOrder,
    // A tile-part's first number lies before the end of the one before it,
    // or further on than the packets before it.
    kRunBack,
  };
  // The next packet of the tile: sop its marker segment (six bytes), or
  // null where it carries none; startsPart whether it is the first packet
  // of a tile-part after the tile's first.
  Verdict next(const uint8_t* sop, bool startsPart) {
    const uint32_t expected = m_next;
    const uint64_t before = m_packets++;
    if (sop == nullptr) {
      m_next = (expected + 1) & 0xFFFF;
      return kInOrder;
    }
    const uint32_t n = uint32_t(sop[4]) << 8 | sop[5];
    m_next = (n + 1) & 0xFFFF;
    if (n == expected) return kInOrder;
    if (!startsPart || before == 0) return kOutOfOrder;
    const uint32_t leap = (n - expected) & 0xFFFF;
    return leap <= before ? kInOrder : kRunBack;
  }

 private:
  uint64_t m_packets = 0;
  uint32_t m_next = 0;
};

// Whether a tile whose in-line packets end where its bytes end, before its
// last packet, is whole: the decoder takes the packets past a tile's
// bytes as empty, and encoders leave such a tail out (Kakadu the packets
// of a last layer that holds nothing, JasPer those of the finest
// resolutions of a tile of 32 levels). So is it taken, where each
// tile-part has a body and no EPH marker follows the headers (the decoder
// refuses a tile-part without a body, and the missing packets where EPH is
// promised). Bytes that end inside a packet, packed headers that end
// first, and a tile without a body stay damage.
inline bool tailMayBeLeftOut(const J2KTileStyle& s, bool everyPartHasBody) {
  return !s.eph && everyPartHasBody;
}

// A precinct of a tile, and a packet: a layer of one.
struct PrecinctRef {
  uint32_t resolution, component;
  uint64_t precinct;  // within its resolution
};

// Sort keys of the precincts: the order's fields outside the layer, then
// the precinct's index (component, resolution, raster order) so that
// equal places keep that order.
struct PrecinctKey {
  int64_t k0, k1, k2, k3;
  uint32_t index;
  bool operator<(const PrecinctKey& o) const {
    return std::tie(k0, k1, k2, k3, index) < std::tie(o.k0, o.k1, o.k2, o.k3, o.index);
  }
};

// What precinctOrder merges to find a tile's first precincts in the
// position-driven orders: a head for each resolution of each component.
// A caller that walks many tiles hands the same one to each, so that a
// tile of many components does not take fresh memory for it (and fault its
// pages in) again and again.
struct PrecinctMerge {
  struct Head {
    PrecinctKey key;
    uint32_t c, r;
    uint64_t p, n;
    bool operator<(const Head& o) const { return o.key < key; }  // the least on top
  };
  std::vector<Head> heads;
  // The runs of the tile's precincts (their first indices, and the end),
  // and their keys, for the order of all of them.
  std::vector<uint64_t> runs;
  std::vector<PrecinctKey> keys, spare;
};

// The precincts of a tile in the order of its progression, the layers
// aside: each packet is a layer of one of them. False past the caps: the
// precincts one tile may set up, the packets the output still has room
// for, and the work (one per tile-component-resolution) it may cost.
// With most below the tile's precincts, only the first most of them in
// that order are given: forEachPacket over them visits the tile's first
// most packets as over all of them (a precinct's packets come no earlier
// than those of the precincts before it in its layer, and no later than
// its own layers). The orders of layer or resolution first take them as
// they come; the position-driven ones merge the resolutions of every
// component (in merge, when given) and keep the first most of them.
bool precinctOrder(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                   std::vector<PrecinctRef>& precincts, std::vector<uint32_t>& order, uint64_t outputRoom,
                   J2KHeaderWork& work, uint64_t most = UINT64_MAX, PrecinctMerge* merge = nullptr);

// The packets a tile holds: a layer of each of its precincts, as its
// coding style (COD, COC: levels and precinct sizes), its place and its
// layers declare them; with progression changes (POC: the main header's,
// or its own), those the changes give, as the decoder reads them (a
// precinct's layers up to the most any change over its resolution and
// component gives, of the first J2KSurvey::kMostProgressionChanges).
// Counted from the layout, one look at each resolution of each component;
// saturates. A whole codestream's tile holds every one of them, each
// packet a byte at least where its headers lie in-line.
uint64_t tilePackets(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                     const std::vector<J2KProgressionChange>& changes = {});

// Calls visit(layer, precinct index) for the packets of a tile in its
// progression order, until it returns false; without holding the list of
// packets, which may be far longer than that of the precincts.
template <typename Visit>
void forEachPacket(const J2KTileStyle& s, const std::vector<PrecinctRef>& precincts,
                   const std::vector<uint32_t>& order, Visit visit) {
  if (s.progression == 0) {
    for (uint32_t l = 0; l < s.layers; ++l)
      for (uint32_t index : order)
        if (!visit(l, index)) return;
  } else if (s.progression == 1) {
    // Each resolution's precincts, layer after layer.
    for (size_t i = 0; i < order.size();) {
      size_t j = i;
      while (j < order.size() && precincts[order[j]].resolution == precincts[order[i]].resolution) ++j;
      for (uint32_t l = 0; l < s.layers; ++l)
        for (size_t k = i; k < j; ++k)
          if (!visit(l, order[k])) return;
      i = j;
    }
  } else {
    // The position-driven orders: every precinct once at its origin, the
    // layers innermost.
    for (uint32_t index : order)
      for (uint32_t l = 0; l < s.layers; ++l)
        if (!visit(l, index)) return;
  }
}

}  // namespace Vantrel::j2k
