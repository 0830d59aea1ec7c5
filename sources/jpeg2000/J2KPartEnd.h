#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

// Where a tile-part ends, for every walk of a codestream's tile-parts (the
// survey, which tells whether a codestream is whole, and the completion).
// Its length (Psot) ends it where a tile-part's SOT or the codestream's EOC
// lies. Otherwise its length is damaged, and the codestream is parsed
// resiliently: the next tile-part is found by its SOT marker, looked for
// from the part's body on. So is the end of a tile-part of length 0, which
// runs to the EOC only when it is the last: one amid the codestream ends
// at the next SOT, its length not damaged but untold. Neither code-block
// data nor packet headers hold 0xFF followed by a byte above 0x8F, and the
// only markers between packets are SOP and EPH: the first SOT there (or
// EOC) is the next tile-part's (or the codestream's end). The bytes are
// read once, in pieces of a fixed size, whatever the lengths declare.
struct J2KPartEnd {
  // Where the next tile-part, or the EOC, starts; for a part cut short,
  // where its bytes end (its length's end, or the codestream's for a
  // length of 0).
  uint64_t end = 0;
  bool found = false;    // found by its marker
  bool damaged = false;  // found by its marker, though its length named an end
};

// The tile-part whose SOT is at at, of length psot, its body (after SOD)
// from body on, in a codestream of size bytes that read(offset, out,
// count) reads. False when neither a SOT nor the EOC follows it (a
// codestream cut short) or its bytes cannot be read.
bool findPartEnd(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                 uint64_t psot, uint64_t body, J2KPartEnd& out);
// Whether the length psot of the tile-part whose SOT is at at, its body
// from body on, ends it: where a tile-part's SOT or the EOC lies, past its
// header. The first rule of findPartEnd.
bool endsByLength(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                  uint64_t psot, uint64_t body);
// Whether a tile-part's SOT (with its Lsot) or the EOC lies at pos.
bool partOrEndAt(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t pos);
// Where the body of the tile-part whose SOT is at at starts: after the SOD
// that ends its header, the header's segments walked within the codestream
// (its length may be the damaged part). False when they do not fit.
bool findPartBody(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                  uint64_t& body);

// A codestream's bytes as a walk of its headers goes forward, read in
// pieces of at most a fixed size: a header of millions of small segments
// costs a read of each piece, not of each segment. A walk that jumps (from
// a tile-part's header to the next tile-part) starts again with a small
// piece, which doubles while the walk goes on where it ended: the few
// segments of a header are not paid for with a piece of the largest size.
class J2KPieces {
 public:
  static constexpr size_t kPiece = size_t{64} << 10, kFirstPiece = 256;
  // Of a codestream of size bytes that read(offset, out, count) reads
  // (borrowed).
  J2KPieces(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size)
      : m_read(read), m_size(size) {}
  // The n bytes (at most kPiece) at pos, valid until the next call; null
  // when they cannot be had.
  const uint8_t* at(uint64_t pos, size_t n) {
    if (pos >= m_at && pos - m_at <= m_have && m_have - (pos - m_at) >= n)
      return m_piece.data() + (pos - m_at);
    return fill(pos, n);
  }

 private:
  const uint8_t* fill(uint64_t pos, size_t n);

  const std::function<bool(uint64_t, uint8_t*, size_t)>& m_read;
  uint64_t m_size;
  std::vector<uint8_t> m_piece;
  uint64_t m_at = 0;
  size_t m_have = 0, m_next = kFirstPiece;
};

// The one walk of a tile-part header, for every walk of a codestream's
// tile-parts (the survey's, the completion's, findPartBody): its marker
// segments by their lengths, from after the SOT at at, within limit bytes
// from at, until the SOD that ends them. visit(marker, offset, length) is
// called for each segment (comments too) and may stop the walk after it by
// returning false. end is where the walk stopped, from the SOT, and sod
// whether an SOD lies there. False when a segment runs past the limit, or
// its bytes cannot be had.
template <typename Visit>
bool walkPartHeader(J2KPieces& pieces, uint64_t at, uint64_t limit, uint64_t& end, bool& sod, Visit visit) {
  sod = false;
  end = j2k::kSOTSize;
  if (limit < end) return false;
  for (;;) {
    if (limit - end < 2) return false;
    const uint8_t* m = pieces.at(at + end, limit - end >= 4 ? 4 : 2);
    if (m == nullptr) return false;
    const uint16_t marker = j2k::be16(m);
    if (marker == j2k::kSOD) return sod = true;
    if (limit - end < 4) return false;
    const uint32_t length = j2k::be16(m + 2);
    if (length < 2 || limit - end - 2 < length) return false;
    const bool more = visit(marker, at + end, length);
    end += 2 + uint64_t(length);
    if (!more) return true;
  }
}

// Which tile each tile-part belongs to, as the walks of a codestream's
// tile-parts take them. A tile's tile-parts come in order (TPsot 0, 1,
// ...), and tiles may be interleaved in any way. A tile-part that repeats
// or skips one of its tile breaks its tile's order: its tile is damaged,
// and its tile-parts from there on are not its own (a tile-part whose Isot
// was damaged may name a tile whose own comes later, or came already). One
// that names no tile (Isot out of range) breaks the order of the tile it
// belongs to, which misses it.
//
// A tile-part that breaks an order came from somewhere: its Isot or TPsot
// was damaged, or it was moved. Where it lies between two tile-parts of
// another tile, that tile may miss it, or hold in its place one that is
// not its own and came in order by chance (two tile-parts whose Isot were
// exchanged: the one that takes the other's place is next in its order).
// Nothing in the tile-parts tells which: such a tile is damaged too. The
// tiles whose tile-parts all lie on one side of every break keep them; an
// order without breaks (tiles written in any order, tile-parts interleaved
// round-robin, a tile's last part moved to the end) damages none.
//
// A tile's tile-part count (TNsot) may be one too few, as encoders have
// written it and the decoder takes it; a tile-part of a TPsot past that
// (the count two or more below the tile-parts that came in order) makes
// the decoder's picture neither the tile nor the tile without its later
// parts, and its tile is damaged. Where the codestream is whole (it
// reaches its EOC), a tile of which not every tile-part came (none, or
// fewer than the last count declared) is damaged too: a tile without data
// has tile-parts of empty packets. Where it was cut short, what did not
// come is not damage, and a tile keeps what came.
class J2KTilePartOrder {
 public:
  explicit J2KTilePartOrder(uint32_t tiles) : m_tiles(tiles) {}
  // The next tile-part found, of Isot tile, TPsot index and TNsot count:
  // whether it is its tile's next (false for one out of order, its tile
  // marked damaged, or one that names no tile: these break orders). One
  // that is its tile's next may damage its tile all the same: it follows a
  // break found since its tile's one before, or its count is too low.
  bool next(uint32_t tile, uint8_t index, uint8_t count);
  // Marks a tile damaged (other damage found in its tile-parts).
  void damage(uint32_t tile);
  // The codestream reached its EOC: the tiles not whole are damaged.
  void whole();
  // Every tile-part of tile came (its bytes were given whole): damaged
  // when fewer came than it declares.
  void whole(uint32_t tile);
  bool damaged(uint32_t tile) const { return tile < m_tiles.size() && m_tiles[tile].damaged; }

 private:
  struct Tile {
    uint16_t found = 0;   // tile-parts in order
    uint8_t count = 0;    // TNsot, 0 until one declares it
    uint8_t least = 0;    // the least TNsot declared, 0 for none
    bool broken = false;  // its order broke: its tile-parts from there on are not its own
    bool damaged = false;
    // The breaks found before its last tile-part in order.
    uint64_t breaksBefore = 0;
  };
  std::vector<Tile> m_tiles;
  // Tile-parts that broke an order, so far.
  uint64_t m_breaks = 0;
};

// A tile-part given apart, as far as its bytes came (a JPIP tile bin's),
// where it lies in the bytes read: its end is known. took is what it took
// in the codestream, which the work rule counts (its bytes may not have
// come); damaged and found as J2KPartEnd's; tileWhole: every tile-part of
// its tile was given whole.
struct J2KGivenPart {
  uint64_t at = 0, size = 0, took = 0;
  bool damaged = false, found = false, tileWhole = false;
};

// One tile-part as the one walk of a codestream's tile-parts meets it,
// handed to what the walk serves (the survey, the completion) step by step.
struct J2KTilePartMet {
  uint64_t at = 0;               // its SOT
  uint64_t limit = 0;            // the bytes from at its header's walk may take
  uint32_t tile = 0;             // Isot
  uint64_t psot = 0;             // its length, 0 to the end
  uint8_t index = 0, count = 0;  // TPsot, TNsot
  size_t given = 0;              // its place in the list given, if one was
  // Lsot is 10, and, of such a SOT, whether it is its tile's next
  // (J2KTilePartOrder::next).
  bool sotWhole = false, ours = false;
  // Its header's walk (walkPartHeader): where it stopped, from at; whether
  // it went to its end and reached the SOD there. A visit that stops the
  // walk where the part's length ends the part (endsByLength) sets
  // byLength: the part then ends at at + psot.
  uint64_t header = 0;
  bool walked = false, sod = false, byLength = false;
  // Where it ends (given, or found as J2KPartEnd finds it); cut when
  // neither a tile-part nor the EOC follows it, the codestream ending
  // within it (end.end is then where what came of it ends).
  J2KPartEnd end;
  bool cut = false;
};

// What each step of the walk does next: go on; pass over the part (given
// parts only, whose end is known: neither walked nor handed on); or stop
// the walk (the client keeps why).
enum class J2KTilePartStep { kOn, kPass, kStop };
// How the walk ended: at the EOC; at bytes that are neither a SOT nor the
// EOC where a tile-part should start; after a part cut short; stopped by
// a step; or at the end of the parts given.
enum class J2KTilePartsEnd { kEOC, kNoPart, kCut, kStopped, kGivenAll };

// The one walk of a codestream's tile-parts, for the survey (which tells
// whether a codestream is whole and what each tile costs) and the
// completion (which holds what came of each tile): from the tile-part at
// pos on, each found where the one before ends, up to the EOC; or, given
// a list, its parts in that order. For each: its SOT read and its place
// in its tile's order taken (order.next, for a SOT of Lsot 10); met(part)
// called; its header walked (walkPartHeader), visit(part, marker, offset,
// length) called for each segment, and walked(part) after; its end
// found (a given part's is known) and ended(part) called. Each step may
// stop the walk. The bytes are read through read, of a codestream of size
// bytes, the headers through pieces (of the same bytes), which the visits
// may read through too.
template <typename Met, typename Visit, typename Walked, typename Ended>
J2KTilePartsEnd walkTileParts(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                              J2KPieces& pieces, uint64_t pos, const std::vector<J2KGivenPart>* given,
                              J2KTilePartOrder& order, Met met, Visit visit, Walked walked, Ended ended) {
  for (size_t g = 0;; ++g) {
    J2KTilePartMet part;
    const uint8_t* sot = nullptr;
    if (given != nullptr) {
      if (g == given->size()) return J2KTilePartsEnd::kGivenAll;
      const J2KGivenPart& b = (*given)[g];
      // What came of a part that does not start with a SOT is not read.
      if (b.size < j2k::kSOTSize || (sot = pieces.at(b.at, j2k::kSOTSize)) == nullptr ||
          j2k::be16(sot) != j2k::kSOT)
        continue;
      part.at = b.at;
      part.limit = b.size;
      part.given = g;
    } else {
      if (pos > size || size - pos < 2 || (sot = pieces.at(pos, 2)) == nullptr)
        return J2KTilePartsEnd::kNoPart;
      if (j2k::be16(sot) == j2k::kEOC) return J2KTilePartsEnd::kEOC;
      if (j2k::be16(sot) != j2k::kSOT || size - pos < j2k::kSOTSize ||
          (sot = pieces.at(pos, j2k::kSOTSize)) == nullptr)
        return J2KTilePartsEnd::kNoPart;
      part.at = pos;
      part.limit = size - pos;
    }
    part.tile = j2k::be16(sot + 4);
    part.psot = j2k::be32(sot + 6);
    part.index = sot[10];
    part.count = sot[11];
    part.sotWhole = j2k::be16(sot + 2) == j2k::kSOTSize - 2;
    part.ours = part.sotWhole && order.next(part.tile, part.index, part.count);
    const J2KTilePartStep first = met(part);
    if (first == J2KTilePartStep::kStop) return J2KTilePartsEnd::kStopped;
    if (first == J2KTilePartStep::kPass) continue;
    part.walked = walkPartHeader(
        pieces, part.at, part.limit, part.header, part.sod,
        [&](uint16_t marker, uint64_t at, uint32_t length) { return visit(part, marker, at, length); });
    if (walked(part) == J2KTilePartStep::kStop) return J2KTilePartsEnd::kStopped;
    if (given != nullptr) {
      const J2KGivenPart& b = (*given)[g];
      part.end.end = b.at + b.size;
      part.end.found = b.found;
      part.end.damaged = b.damaged;
    } else if (part.byLength) {
      part.end.end = part.at + part.psot;
    } else {
      // A header that ends in no SOD is walked by its lengths alone for
      // where its body starts.
      uint64_t body = part.at + part.header + 2;
      part.cut = !((part.walked && part.sod) || findPartBody(read, size, part.at, body)) ||
                 !findPartEnd(read, size, part.at, part.psot, body, part.end);
      if (part.cut) {
        part.end = J2KPartEnd();
        part.end.end = part.psot != 0 && part.psot <= size - part.at ? part.at + part.psot : size;
      }
    }
    if (ended(part) == J2KTilePartStep::kStop) return J2KTilePartsEnd::kStopped;
    if (part.cut) return J2KTilePartsEnd::kCut;
    pos = part.end.end;
  }
}

}  // namespace Vantrel
