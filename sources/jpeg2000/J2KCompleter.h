#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KAbsentTile.h"
#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMainHeader.h"
#include "sources/jpeg2000/J2KPacketReader.h"
#include "sources/jpeg2000/J2KTileDamage.h"

namespace Vantrel {

// One tile-part as far as its bytes came: from its SOT on; size may be less
// than its Psot.
struct J2KTilePartBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Its length did not end at a tile-part or the EOC: size ends where the
  // next tile-part was found by its marker (see J2KPartEnd).
  bool damaged = false;
  // Its end was found by the next tile-part's marker (its length damaged,
  // or 0 amid the codestream): size is its length.
  bool found = false;
  // Every tile-part of its tile came (a JPIP tile bin the server sent
  // whole): the tile holds all its packets, as in a codestream that
  // reaches its EOC, and one that ends before its last is damaged.
  bool tileWhole = false;
};
// Turns what arrived of a codestream into a whole one: every packet that
// arrived whole, in the codestream's progression order, and an empty packet
// for every other, one tile-part per tile with its length, ending in EOC.
// Packed packet headers go in-line, packet and tile-part length markers
// are dropped. A tile of which nothing arrived gets the few empty packets
// of J2KAbsentTile: the work stays with the tiles present.
class J2KCompleter {
 public:
  // From a main header (SOC up to the first SOT) and the tile-parts in
  // codestream order. 0 done; 50905 a main header that is not whole or a
  // codestream larger than the caps; 50907 one past the work rule (from
  // the bytes given); 50920 a layout that cannot be rebuilt (progression
  // changes, a coding style or quantisation in a tile-part other than its
  // tile's first); 50931 a main header whose packed headers (PPM) are
  // damaged (see packedHeadersByPart). A tile whose packed headers are not
  // its packets' (see J2KPackedHeaders), or whose tile-part header holds a
  // segment the decoder refuses there, or whose tile-parts (given whole,
  // see tileWhole) hold fewer packets or tile-parts than it declares, is
  // put in damaged when given, as completeCut puts it, and stands in the
  // completion as a tile without data; without a list, it fails the
  // completion with 50905. Other tiles keep the rule of a codestream cut
  // short: their whole packets.
  // The work spent is put in work when given, what the rule allows in
  // allowed, and a refusal's words in words (see completeCut).
  static VXStatus complete(const uint8_t* mainHeader, size_t headerSize,
                           const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out,
                           uint64_t* work = nullptr, uint64_t* allowed = nullptr,
                           std::vector<uint32_t>* damaged = nullptr, std::string* words = nullptr);
  // From the bytes of a codestream cut anywhere (a truncated file, a rate
  // limit): the same statuses. Its tile-parts are walked resiliently (see
  // J2KPartEnd); the damaged tiles are put in damaged when given: those of
  // a part whose length was found damaged, of tile-parts out of their
  // tile's order (J2KTilePartOrder), of a header that holds a segment the
  // decoder refuses there, of packed headers that are not their packets',
  // and, where the bytes reach the EOC (the codestream is whole), those of
  // which not every tile-part came. They
  // stand in the completion as what came of them, or as tiles without
  // data, and their reads must fail.
  static VXStatus completeCut(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                              uint64_t* work = nullptr, uint64_t* allowed = nullptr,
                              std::vector<uint32_t>* damaged = nullptr);
  // The same from a main header read apart and the bytes that followed it,
  // which read(offset, out, count) reads from a codestream of size bytes
  // (the tile-parts from header.length on, cut anywhere): the header's
  // comments are neither held nor written, yet the work rule counts every
  // byte the header took. What is read is held tile by tile while it is
  // written, and nothing of a tile-part's header but what a decode reads:
  // its packet lengths are stepped over, and its packed headers are read
  // with the tile, into the completion as far as its packets read them.
  // What the completion holds at once (the main header, its lists of the
  // tile-parts, the tile it writes, its bytes as they grow) is counted
  // before it is allocated, within bound: 50905 past it. 50951 when read
  // fails. The most it held is put in peak when given, and what was found
  // in each damaged tile in why (beside damaged). A refusal's words (what
  // was found, and where, or the bound it would pass) are put in words
  // when given.
  static VXStatus completeCut(const J2KMainHeader& header,
                              const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                              std::vector<uint8_t>& out, uint64_t* work = nullptr,
                              uint64_t* allowed = nullptr, std::vector<uint32_t>* damaged = nullptr,
                              uint64_t bound = J2KLimits::kMemoryBound, uint64_t* peak = nullptr,
                              std::vector<J2KTileDamage>* why = nullptr, std::string* words = nullptr);
};

}  // namespace Vantrel
