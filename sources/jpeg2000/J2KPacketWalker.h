#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KPacketReader.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KTileDamage.h"
#include "sources/jpeg2000/J2KTilePackets.h"

// The one walk of a tile's packets, as the decoder reads them: where its
// headers lie (in-line in the bodies of its tile-parts, packed in PPM or
// PPT segments, in JPIP precinct data-bins), their SOP markers and their
// numbers, their EPH markers, empty headers, the order of its progression
// and of its progression changes, and whether it holds every packet it
// declares. The survey, the completion and the rebuild from JPIP precinct
// bins all walk packets through it.
namespace Vantrel {

// Bytes a walk of packets reads, one after the other: the bodies of a
// tile's tile-parts (their packets, or their SOP markers and bodies where
// the headers are packed), a tile's packed headers, a precinct bin.
class J2KPacketBytes {
 public:
  virtual ~J2KPacketBytes() = default;
  virtual uint64_t size() const = 0;
  // The bytes from pos on (pos <= size()): data and count, at least
  // min(want, size() - pos) of them. Valid until the next call. False
  // when they cannot be read.
  virtual bool view(uint64_t pos, uint64_t want, const uint8_t*& data, uint64_t& count) = 0;
};

// Bytes in memory, read where they lie (borrowed).
class J2KHeldBytes final : public J2KPacketBytes {
 public:
  J2KHeldBytes() = default;
  J2KHeldBytes(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  uint64_t size() const override { return m_size; }
  bool view(uint64_t pos, uint64_t, const uint8_t*& data, uint64_t& count) override {
    data = m_data + pos;
    count = m_size - pos;
    return true;
  }

 private:
  const uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
};

// One tile-part's body in the codestream: from its SOD's end, bytes long.
struct J2KBodyRun {
  uint64_t at = 0, bytes = 0;
};

// The bodies of a tile's tile-parts in a codestream that read(offset, out,
// count) reads, one after the other, read a window at a time into window
// (at least what is asked, twice as far where there is more: the packets
// after it come in the same read). The bodies and read are borrowed.
class J2KStreamedBytes final : public J2KPacketBytes {
 public:
  J2KStreamedBytes(const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                   const std::vector<J2KBodyRun>& bodies, std::vector<uint8_t>& window);
  uint64_t size() const override { return m_size; }
  bool view(uint64_t pos, uint64_t want, const uint8_t*& data, uint64_t& count) override;

 private:
  const std::function<bool(uint64_t, uint8_t*, size_t)>& m_read;
  const std::vector<J2KBodyRun>& m_bodies;
  std::vector<uint8_t>& m_window;
  // The bytes from m_windowAt on that the window holds.
  uint64_t m_size = 0, m_windowAt = 0, m_held = 0;
};

// Where the packets of some precincts lie, and how far a walk has read
// them: a tile's in-line packets, or its packed headers beside its bodies,
// one lane for all its precincts; a JPIP precinct bin, a lane of its own.
struct J2KPacketLane {
  // SOP markers and packet bodies, and the headers where none are packed.
  J2KPacketBytes* bytes = nullptr;
  // The packed headers, in order; null where they lie in-line.
  J2KPacketBytes* packed = nullptr;
  // Every packet of its precincts is there (a whole codestream, a tile or
  // precinct bin sent whole): bytes or headers that end before the last
  // are damage. Else the lane may be cut short, and a walk takes the
  // packets past its end as empty (as the decoder does), not as damage.
  bool whole = false;
  // Its SOP markers are numbered as the tile's packets are, and its
  // in-line packets may leave a tail out as a tile's (see
  // tailMayBeLeftOut); not so a precinct bin, whose packets are one
  // precinct's, all of its layers in a bin sent whole.
  bool numbered = true, tail = true;
  // Where each tile-part's body ends in bytes (none given: one tile-part):
  // a tile-part's first packet may start its SOP numbers afresh (see
  // J2KSopNumbers).
  std::vector<uint64_t> partEnds;
  // Packed in the main header (PPM): where each tile-part's headers end in
  // packed, beside partEnds. A tile-part's packets read exactly its own
  // headers and its own body: a header moved across the boundary, or a
  // length (Nppm) that moves it, is damage.
  std::vector<uint64_t> packedEnds;
  // The headers past packed's end are zeros that were not held (the
  // padding of PPT, which empty packets may read): a walk that needs them
  // ends with kNeedsAll.
  bool zerosUnheld = false;

  // How far a walk read: the next packet's place in bytes and in packed,
  // the tile-part it lies in, and whether the lane was found cut short.
  uint64_t pos = 0, hpos = 0;
  size_t part = 0, numberedPart = 0;
  bool ended = false;
  j2k::J2KSopNumbers numbers;
};

// One packet of a walk.
struct J2KPacket {
  uint32_t precinct = 0, layer = 0;
  // Read whole. Else its lane was cut short before it: the decoder takes
  // it as empty.
  bool arrived = false;
  // Where it starts in its lane's bytes (its SOP marker, when it has one),
  // where its body starts and how long that is, and where it ends.
  uint64_t start = 0, bodyAt = 0, bodyBytes = 0, end = 0;
  // Its header, without SOP and EPH (valid while it is visited), and
  // whether it gave a code-block coding passes.
  const uint8_t* header = nullptr;
  size_t headerBytes = 0;
  bool data = false;
};

// What a walk found.
struct J2KPacketWalk {
  enum Result : uint8_t {
    // Every packet the tile holds was read whole, its SOP numbers in
    // order.
    kWhole,
    // Every packet visited; a lane that may be cut short ended first, and
    // its packets past the end are empty.
    kCut,
    // A lane that holds all its packets ended, or held a header the
    // decoder cannot read, before its last packet: the tile "ends before
    // its last packet" (the decoder would take the packets it lacks as
    // empty, and draw the tile short).
    kEnded,
    // A packet's SOP number is not the one after the packet before it in
    // its tile-part (see J2KSopNumbers): packets moved, or from elsewhere.
    kOutOfOrder,
    // A tile-part's first SOP number runs back from where the tile-part
    // before it ended, or leaps past what any encoder writes: tile-parts
    // exchanged.
    kRunBack,
    // Packed headers that are not the packets' data: an EPH promised and
    // absent, body bytes or header bytes (past zeros) that no packet
    // reads, a tile-part's packets that do not read exactly its own
    // headers (PPM) and body.
    kPackedDamaged,
    // The visit asked the walk to stop.
    kStopped,
    // The packed headers' zeros that were not held are read: to be walked
    // again with all of them held.
    kNeedsAll,
    // Not told: a read failed, a header does not fit the bytes read for
    // it, or past the caps on the tile's precincts and code-blocks.
    kUntold,
    // Past the work given.
    kOverBudget,
    // A precinct of more code-blocks than the tile may still set up.
    kTooManyBlocks,
  };
  Result result = kUntold;
  // Packets read whole.
  uint64_t packets = 0;
  // Whether a header gave a code-block coding passes, and the passes the
  // headers read gave their code-blocks, each times its block's samples
  // (J2KPacketReader::passSamples).
  bool data = false;
  uint64_t passSamples = 0;
  // Damage the tile holds, by what the walk found.
  bool damaged() const {
    return result == kEnded || result == kOutOfOrder || result == kRunBack || result == kPackedDamaged;
  }
  J2KTileDamage damage() const {
    switch (result) {
      case kEnded:
        return J2KTileDamage::kEnded;
      case kOutOfOrder:
        return J2KTileDamage::kSopOutOfOrder;
      case kRunBack:
        return J2KTileDamage::kSopRunBack;
      case kPackedDamaged:
        return J2KTileDamage::kPackedHeaders;
      default:
        return J2KTileDamage::kNone;
    }
  }
};

// What a walk holds, kept from tile to tile by a caller that walks many (a
// tile of many components does not fault fresh memory in for each).
struct J2KPacketScratch {
  std::vector<uint8_t> bytes;
  std::vector<j2k::PrecinctRef> precincts;
  std::vector<uint32_t> order, kept, given;
  // Each precinct's reader, made when its first header that holds data
  // comes (live), kept from tile to tile to be made afresh.
  std::vector<std::unique_ptr<J2KPacketReader>> readers;
  std::vector<uint8_t> live;
  std::vector<uint32_t> emptyLayers;
  std::vector<uint64_t> blocks, sops;
  std::vector<J2KBandGrid> bands;
  // The tile's resolutions (by component, its first at firstGrid[c]), each
  // worked out when a reader is first made for one of its precincts.
  std::vector<J2KCodestreamLayout::ResolutionGrid> grids;
  std::vector<uint8_t> gridMade;
  std::vector<uint32_t> firstGrid;
  j2k::PrecinctMerge merge;
  // What it holds past which a caller that keeps it lets it go after a
  // walk: the code-blocks of its live readers (their trees and states),
  // and the bytes of its window.
  static constexpr uint64_t kKeptBlocks = uint64_t{1} << 16;
  static constexpr size_t kKeptBytes = size_t{8} << 20;
  // Lets go of its readers where they hold more than kKeptBlocks, and of
  // its window where it holds more than kKeptBytes.
  void trim();
  // The bytes it holds now: its lists, readers and window.
  uint64_t heldBytes() const;
  // What it held when the last walk ended, before trim let any of it go:
  // the most that walk held, as its lists, readers and window only grow
  // while it goes on. A caller that counts its memory counts this for the
  // walk, and heldBytes() for what it keeps after it.
  uint64_t walkedBytes = 0;
};

// The walk of one tile's packets. The headers are read as the decoder
// reads them, each that holds data charged to work; a precinct's reader is
// made when its first header that holds data comes (a tile of many
// precincts of empty packets sets none up).
class J2KPacketWalker {
 public:
  // The layout, style, changes, scratch and work are borrowed. changes:
  // the tile's progression changes (none: its progression over the whole
  // tile), of which the first J2KSurvey::kMostProgressionChanges are
  // walked.
  J2KPacketWalker(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                  const std::vector<J2KProgressionChange>& changes, J2KPacketScratch& scratch,
                  J2KHeaderWork& work);

  // The tile's precincts, in its order; false past the caps (the precincts
  // a tile may set up, outputRoom packets of each layer) or the work (see
  // j2k::precinctOrder). With most below the tile's precincts, only the
  // first most in its progression are set up (its changes left aside): a
  // walk of them visits the tile's first most packets, as long as each
  // takes a byte (a walk of a body of fewer than most bytes).
  bool begin(uint64_t outputRoom = UINT64_MAX, uint64_t most = UINT64_MAX);
  const std::vector<j2k::PrecinctRef>& precincts() const { return m_scratch.precincts; }

  // Walks the packets, in the tile's order, from the lane of each precinct
  // (laneOf: none given, lanes[0]), calling visit(const J2KPacket&) for
  // each: those read whole, and those a lane cut short did not bring. The
  // walk stops when visit returns false (kStopped), at damage, or past a
  // cap. With a lane that holds all its packets, the tile's packets are
  // counted against those it declares (j2k::tilePackets).
  template <typename Visit>
  J2KPacketWalk walk(std::vector<J2KPacketLane>& lanes, Visit visit,
                     const std::function<uint32_t(uint32_t)>& laneOf = {});

  // Whether a tile of in-line packets with SOP markers holds every packet
  // it declares, in order, told by its markers alone: they are found in
  // its bytes (no packet holds 0xFF91 but its SOP), counted and their
  // numbers checked, and only the headers of the last packet's precinct
  // read, for where the last packet ends. kWhole where they tell it, else
  // what the whole walk finds (a count that differs, numbers out of order,
  // a last packet cut: to be told by the headers).
  J2KPacketWalk tally(J2KPacketLane& lane);

 private:
  enum class Step : uint8_t { kNext, kDone };
  // Reads the next packet of precinct index (layer layer) from its lane
  // into packet; whether the walk goes on (the result set where it ends).
  Step step(J2KPacketLane& lane, uint32_t index, uint32_t layer, J2KPacket& packet);
  // The lane ended before the packet (atPacketEnd: in-line, where the one
  // before ended): cut short where it may be, or a tail left out, else
  // damage (or, walking a tile's first precincts only, the tile's end).
  Step ran(J2KPacketLane& lane, bool mayEnd, bool atPacketEnd = false);
  static bool everyPartHasBody(const J2KPacketLane& lane);
  // The precincts' readers and counts made afresh.
  void reset();
  Step fail(J2KPacketWalk::Result r) {
    m_out.result = r;
    return Step::kDone;
  }
  // The reader of precinct index, made for a header that holds data; null
  // past the code-blocks the tile may set up (m_out.result set).
  J2KPacketReader* readerOf(uint32_t index);
  // Packed headers left over once every packet is read: damage.
  bool leftOver(J2KPacketLane& lane);
  // Calls visit(layer, index) for each packet in the tile's order, its
  // changes included, until it returns false.
  template <typename Visit>
  void forEach(Visit visit);
  J2KPacketWalk finish(std::vector<J2KPacketLane>& lanes, bool stopped);

  const J2KCodestreamLayout& m_layout;
  const J2KTileStyle& m_style;
  const uint32_t m_tile;
  const std::vector<J2KProgressionChange>& m_changes;
  J2KPacketScratch& m_scratch;
  J2KHeaderWork& m_work;
  // Only the tile's first precincts are walked; the packets it declares;
  // the walk is of one lane.
  bool m_limited = false, m_single = true;
  uint64_t m_declared = 0;
  uint64_t m_blockBudget = 0;
  J2KPacketWalk m_out;
};

template <typename Visit>
void J2KPacketWalker::forEach(Visit visit) {
  std::vector<j2k::PrecinctRef>& precincts = m_scratch.precincts;
  if (m_changes.empty() || m_limited) {
    j2k::forEachPacket(m_style, precincts, m_scratch.order, visit);
    return;
  }
  // Each precinct's packets come in the order of their layers: those a
  // change gives are the first so many it has not had.
  std::vector<uint32_t>& given = m_scratch.given;
  given.assign(precincts.size(), 0);
  std::vector<uint32_t>& kept = m_scratch.kept;
  bool going = true;
  for (size_t i = 0; i < m_changes.size() && i < J2KSurvey::kMostProgressionChanges && going; ++i) {
    const J2KProgressionChange& ch = m_changes[i];
    J2KTileStyle in = m_style;
    in.progression = ch.order;
    // The same precincts, in the same places of the list, in its order.
    if (!j2k::precinctOrder(m_layout, in, m_tile, precincts, m_scratch.order, UINT64_MAX, m_work) ||
        precincts.size() != given.size()) {
      m_out.result = m_work.exceeded ? J2KPacketWalk::kOverBudget : J2KPacketWalk::kUntold;
      return;
    }
    kept.clear();
    for (uint32_t index : m_scratch.order) {
      const j2k::PrecinctRef& ref = precincts[index];
      if (ref.resolution >= ch.r0 && ref.resolution < ch.r1 && ref.component >= ch.c0 &&
          ref.component < ch.c1)
        kept.push_back(index);
    }
    in.layers = std::min(ch.layers, m_style.layers);
    j2k::forEachPacket(in, precincts, kept, [&](uint32_t layer, uint32_t index) {
      if (layer != given[index]) return true;
      ++given[index];
      return going = visit(layer, index);
    });
  }
}

template <typename Visit>
J2KPacketWalk J2KPacketWalker::walk(std::vector<J2KPacketLane>& lanes, Visit visit,
                                    const std::function<uint32_t(uint32_t)>& laneOf) {
  m_out = J2KPacketWalk();
  m_out.result = J2KPacketWalk::kWhole;
  m_single = !laneOf;
  bool stopped = false;
  forEach([&](uint32_t layer, uint32_t index) {
    J2KPacketLane& lane = lanes[laneOf ? laneOf(index) : 0];
    J2KPacket packet;
    if (step(lane, index, layer, packet) == Step::kDone) return false;
    if (!visit(static_cast<const J2KPacket&>(packet))) {
      stopped = true;
      return false;
    }
    return true;
  });
  return finish(lanes, stopped);
}

}  // namespace Vantrel
