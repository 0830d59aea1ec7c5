// The survey of a whole codestream and the work rule it applies: what the
// decoder will set up and walk for each tile, from the markers alone.
#include "sources/jpeg2000/J2KSurvey.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "sources/jpeg2000/J2KHeldSegments.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KPartEnd.h"
#include "sources/jpeg2000/J2KTilePackets.h"

namespace Vantrel {

using namespace j2k;

uint64_t J2KSurvey::tileBlocks(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile) {
  uint64_t n = 0;
  for (uint32_t c = 0; c < style.components.size() && c < layout.components(); ++c)
    for (uint32_t r = 0; r <= style.components[c].levels; ++r) {
      const uint64_t b = layout.resolutionBlocks(style, tile, c, r) + 1;
      n = b > UINT64_MAX - n ? UINT64_MAX : n + b;
    }
  return n;
}

uint64_t J2KSurvey::tileSetupWork(const J2KCodestreamLayout& layout, uint64_t blocks) {
  const uint64_t cached = std::min(blocks, kCachedBlocks), past = blocks - cached;
  const uint64_t setup = past > (UINT64_MAX - cached * kCachedSetupWork) / kSetupWork
                             ? UINT64_MAX
                             : cached * kCachedSetupWork + past * kSetupWork;
  const uint64_t header = kTileWork + kTileComponentWork * layout.components();
  return setup > UINT64_MAX - header ? UINT64_MAX : setup + header;
}

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
uint64_t saturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The precinct step of a resolution on the reference grid, as the decoder
// finds it: the sub-sampling times 2 to the precinct exponent and the
// decompositions above the resolution; 0 where it leaves the step out (32
// bits or more).
uint64_t precinctStep(uint32_t sampling, uint32_t exponent, uint32_t levels, uint32_t r) {
  const uint32_t shift = exponent + levels - r;
  if (shift >= 32 || sampling > (UINT32_MAX >> shift)) return 0;
  return uint64_t(sampling) << shift;
}

uint64_t smallestStep(uint64_t a, uint64_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

}  // namespace

uint64_t J2KSurvey::iteratorSteps(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                                  const std::vector<J2KProgressionChange>& changes) {
  const uint32_t count = uint32_t(std::min<size_t>(layout.components(), s.components.size()));
  if (count == 0 || tile >= layout.tiles()) return 0;
  // For each component, the precincts of its resolutions below r (each at
  // least one step of the walk) and its own smallest step; the smallest
  // of all components.
  std::vector<std::vector<uint64_t>> below(count);
  std::vector<uint64_t> positions(count);
  uint64_t dxAll = 0, dyAll = 0;
  uint32_t resolutionsMost = 0;
  for (uint32_t c = 0; c < count; ++c) {
    const J2KComponentStyle& cs = s.components[c];
    resolutionsMost = std::max(resolutionsMost, cs.levels + 1);
    below[c].assign(cs.levels + 2, 0);
    uint64_t dx = 0, dy = 0;
    for (uint32_t r = 0; r <= cs.levels; ++r) {
      below[c][r + 1] = saturatingAdd(below[c][r], std::max<uint64_t>(1, layout.precincts(s, tile, c, r)));
      dx = smallestStep(dx, precinctStep(layout.sampling(c, true), cs.ppx[r], cs.levels, r));
      dy = smallestStep(dy, precinctStep(layout.sampling(c, false), cs.ppy[r], cs.levels, r));
    }
    positions[c] = layout.tilePositions(tile, dx, dy);
    dxAll = smallestStep(dxAll, dx);
    dyAll = smallestStep(dyAll, dy);
  }
  const uint64_t positionsAll = layout.tilePositions(tile, dxAll, dyAll);
  const J2KProgressionChange whole{0, 0, s.layers, resolutionsMost, count, s.progression};
  const size_t changeCount = changes.empty() ? 1 : std::min(changes.size(), kMostProgressionChanges);
  uint64_t steps = 0;
  for (size_t i = 0; i < changeCount; ++i) {
    const J2KProgressionChange& ch = changes.empty() ? whole : changes[i];
    const uint64_t c0 = ch.c0, c1 = std::min(ch.c1, count);
    const uint64_t r0 = ch.r0, r1 = std::min(ch.r1, kMaxLevels + 1);
    const uint64_t layers = std::min(ch.layers, s.layers);
    if (c0 >= c1 || r0 >= r1) continue;
    // Every packet of the change is looked at once a layer, and each
    // component's resolutions in the position-driven orders.
    uint64_t packets = 0, resolutions = 0, ownPositions = 0;
    for (uint64_t c = c0; c < c1; ++c) {
      const uint64_t top = std::min<uint64_t>(r1, below[c].size() - 1);
      const uint64_t walked = top > r0 ? top - r0 : 1;
      if (top > r0) packets = saturatingAdd(packets, below[c][top] - below[c][r0]);
      resolutions = saturatingAdd(resolutions, walked);
      ownPositions = saturatingAdd(ownPositions, saturatingMul(positions[c], walked));
    }
    uint64_t walk = saturatingMul(packets, layers);
    switch (ch.order) {
      case 0:  // layer, resolution, component, position
      case 1:  // resolution, layer, component, position
        walk = saturatingAdd(walk, saturatingMul(saturatingMul(layers, r1 - r0), c1 - c0));
        break;
      case 2:  // resolution, position, component: every resolution asked for
        walk = saturatingAdd(walk, saturatingMul(saturatingMul(positionsAll, r1 - r0), c1 - c0));
        break;
      case 3:  // position, component, resolution
        walk = saturatingAdd(walk, saturatingMul(positionsAll, resolutions));
        break;
      default:  // component, position, resolution: each component's own step
        walk = saturatingAdd(walk, ownPositions);
        break;
    }
    steps = saturatingAdd(steps, walk);
  }
  return steps;
}

uint64_t J2KSurvey::iteratorWork(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                                 const std::vector<J2KProgressionChange>& changes) {
  const uint64_t steps = iteratorSteps(layout, style, tile, changes);
  return steps / kStepsPerWork + (steps % kStepsPerWork != 0 ? 1 : 0);
}

namespace {

// A packet that carries no data takes at most this many bytes: SOP, a
// header of a few bytes (its tag-tree bits) and EPH.
constexpr uint64_t kEmptyPacketMost = 16;
// A tile body larger than this is not read to see whether it is empty.
constexpr uint64_t kMaxReadBody = uint64_t{16} << 20;

// What a tile's packets hold, as a survey of its bodies tells.
enum class Holds {
  // No code-block data at all: every coefficient is zero.
  kNothing,
  // Data, or what the walk cannot tell: the tile is decoded.
  kData,
  // Fewer packets than the tile holds, the bytes ending or a header that
  // cannot be read before its last, or packets whose SOP markers are out
  // of sequence: in a whole codestream, damage.
  kDamage,
};

// What a tile's packets, in its bodies (read into scratch.bytes, each
// tile-part's ending at partEnds), hold: nothing when each header is
// empty, or present without a block included or with no bytes for the
// blocks it includes. The headers are walked as the decoder reads them, at
// most work's worth, up to the first that holds data; its progression
// changes give how many packets it holds.
Holds packetsCarryNothing(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                          const std::vector<J2KProgressionChange>& changes, std::vector<uint64_t> partEnds,
                          J2KPacketScratch& scratch, J2KHeaderWork& work, J2KTileDamage& why) {
  const std::vector<uint8_t>& body = scratch.bytes;
  J2KPacketWalker walker(layout, style, tile, changes, scratch, work);
  // The precincts are capped; the packets are not written anywhere, and
  // those past the body's bytes are not read (see tileCarriesNothing).
  if (!walker.begin(UINT64_MAX, uint64_t(body.size()) + 1)) return Holds::kData;
  J2KHeldBytes bytes(body.data(), body.size());
  std::vector<J2KPacketLane> lanes(1);
  lanes[0].bytes = &bytes;
  lanes[0].whole = true;
  lanes[0].partEnds = std::move(partEnds);
  // A block with coding passes but no bytes still decodes to something.
  const J2KPacketWalk walk = walker.walk(lanes, [](const J2KPacket& p) { return !p.data; });
  if (walk.damaged()) {
    why = walk.damage();
    return Holds::kDamage;
  }
  // Packets left out at the end of its bytes (see tailMayBeLeftOut) are
  // empty too.
  return walk.result == J2KPacketWalk::kWhole || walk.result == J2KPacketWalk::kCut ? Holds::kNothing
                                                                                    : Holds::kData;
}

using ByteReader = std::function<bool(uint64_t, uint8_t*, size_t)>;

// What a decode is handed of a tile-part whose SOT is at place.at, its
// header's segments from there to its SOD at sod: nothing kept apart when
// its header is handed as it is (every segment held, in its place); else
// the runs of the segments held, in the order a decode reads them, then
// SOD on. The places of its coding styles are put in styles.
void keptOfHeader(const J2KHeldSegments& held, uint64_t sod, J2KPartPlace& place,
                  std::vector<std::pair<uint64_t, uint64_t>>* styles) {
  uint64_t next = place.at + kSOTSize;
  bool asItIs = true;
  held.forEach([&](uint64_t at, uint64_t bytes, uint16_t marker) {
    asItIs = asItIs && at == next;
    next = at + bytes;
    if (styles != nullptr && (marker == kCOD || marker == kCOC)) styles->emplace_back(at, bytes);
    return true;
  });
  if (asItIs && next == sod) return;
  held.forEach([&](uint64_t at, uint64_t bytes, uint16_t) {
    if (!place.kept.empty() && place.kept.back().first + place.kept.back().second == at)
      place.kept.back().second += bytes;
    else
      place.kept.emplace_back(at, bytes);
    return true;
  });
  place.kept.emplace_back(sod, place.at + place.length - sod);
}

// What a decode of a tile is handed of its tile-parts, and what the decoder
// holds of their headers beside it: each segment read into a buffer of its
// length, and the arrays of the MCT segments with the transform an MCO
// makes of them (a float for each pair of components and an offset for
// each, from arrays of two bytes an element at least).
void addHanded(const J2KHeldSegments& held, const J2KPartPlace& place, uint32_t components,
               J2KSurvey::Tile& tile) {
  uint64_t handed = place.length;
  if (!place.kept.empty()) {
    handed = kSOTSize;
    for (const auto& run : place.kept) handed += run.second;
  }
  const uint64_t arrays = held.arrayBytes();
  const uint64_t made =
      held.ordered() ? std::min<uint64_t>(4 * (uint64_t(components) * components + components), 2 * arrays)
                     : 0;
  tile.bytes += handed;
  tile.headerBytes += held.longest() + arrays + made;
}

// The tile-parts of each tile, found by their markers from the end of the
// main header on (out.tiles gets their places too, and what a decode is
// handed of each), and the progression changes of tiles that have their
// own (after the main header's, which every tile has); packed is set when
// a tile-part holds packed headers. Each header is walked once, its
// segments read as far as the table of their kinds needs. Damage marks its
// tile alone: a tile-part out of its tile's order, one whose header holds
// a segment the decoder refuses there, one whose length does not end it
// (see J2KPartEnd), and a tile of which not every tile-part came. 50920 for
// a coding style or quantisation in a tile-part other than its tile's
// first, 50905 for markers that cannot be read.
VXStatus findTileParts(const ByteReader& read, uint64_t size, uint64_t headerSize,
                       const J2KCodestreamLayout& layout, J2KSurvey& out, bool& packed) {
  static const uint8_t kNone = 0;
  J2KPieces pieces(read, size);
  const size_t idBytes = layout.components() < 257 ? 1 : 2;
  // A progression change: RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc.
  const size_t changeBytes = 5 + 2 * idBytes;
  J2KTilePartOrder order(layout.tiles());
  VXStatus status = VX_OK;
  auto stop = [&](VXStatus st) {
    status = st;
    return J2KTilePartStep::kStop;
  };
  // What the walk of the tile-part met holds of its header: the header of
  // one that is not its tile's next is walked, not read.
  std::optional<J2KHeldSegments> held;
  bool refused = false, layoutRefused = false, unread = false;
  auto met = [&](const J2KTilePartMet& p) {
    if (!p.sotWhole) return stop(VX_ERR_J2K_FATAL);
    held.emplace(true, layout.components());
    refused = layoutRefused = unread = false;
    return J2KTilePartStep::kOn;
  };
  // Its header up to SOD lies within the codestream: a damaged length may
  // end the part inside its header. A header that holds a segment the
  // decoder refuses is not walked past it when the part's length ends the
  // part: nothing more of it is held.
  auto visit = [&](J2KTilePartMet& p, uint16_t marker, uint64_t pos, uint32_t length) {
    if (p.ours && !refused) {
      if (p.index > 0 && onlyInFirstTilePart(marker)) {
        out.refusal = laterTilePartRefusal(p.tile, p.index, marker);
        return !(layoutRefused = true);
      }
      const size_t look = std::min<size_t>(held->look(marker), length - 2u);
      const uint8_t* body = look > 0 ? pieces.at(pos + 4, look) : &kNone;
      if (body == nullptr) return !(unread = true);
      refused = !held->offer(marker, pos, length, body, look);
      if (marker == kPPT) {
        packed = true;
        // The decoder takes packed headers from the main header or the
        // tile-parts, not both.
        refused = refused || layout.hasPPM();
      }
      if (marker == kPOC && !refused) {
        // The decoder refuses a tile of more changes than it holds, and
        // changes it cannot read.
        std::vector<J2KProgressionChange>& list = out.tiles[p.tile].changes;
        if (list.empty()) list = layout.progressionChanges();
        const uint64_t count = (length - 2u) / changeBytes;
        const uint8_t* poc = nullptr;
        if (list.size() + count >= J2KSurvey::kMostProgressionChanges) {
          refused = true;
        } else if (length == 2 || (poc = pieces.at(pos + 4, length - 2u)) == nullptr) {
          return !(unread = true);
        } else {
          refused = !layout.readProgressionChanges(poc, length - 2u, list);
        }
      }
    }
    return !(refused && (p.byLength = endsByLength(read, size, p.at, p.psot, pos + 2 + length)));
  };
  auto walked = [&](const J2KTilePartMet& p) {
    if (layoutRefused) return stop(VX_ERR_J2K_LAYOUT);
    if (!p.walked || unread || (!p.sod && !p.byLength)) return stop(VX_ERR_J2K_FATAL);
    return J2KTilePartStep::kOn;
  };
  // Where the part ends: at its length, or, where that is not at a
  // tile-part or the EOC (or is 0 amid the codestream), at the next
  // tile-part found by its marker; the part is then handed to decodes as
  // found, and its tile is damaged where its length was.
  auto ended = [&](const J2KTilePartMet& p) {
    if (p.cut) return stop(VX_ERR_J2K_FATAL);
    if (!p.ours) return J2KTilePartStep::kOn;
    J2KSurvey::Tile& t = out.tiles[p.tile];
    if (refused) t.damage(J2KTileDamage::kRefusedSegment);
    if (p.end.damaged) t.damage(J2KTileDamage::kPartLength);
    const uint64_t end = p.at + p.header;
    J2KPartPlace place{p.at, p.end.end - p.at, end + 2, {}};
    // Of a refused header nothing is handed: its tile is never decoded.
    if (!refused) {
      keptOfHeader(*held, end, place, p.index == 0 ? &t.styles : nullptr);
      addHanded(*held, place, layout.components(), t);
    }
    t.parts.push_back(std::move(place));
    return J2KTilePartStep::kOn;
  };
  const J2KTilePartsEnd reached =
      walkTileParts(read, size, pieces, headerSize, nullptr, order, met, visit, walked, ended);
  if (reached == J2KTilePartsEnd::kStopped) return status;
  if (reached != J2KTilePartsEnd::kEOC) return VX_ERR_J2K_FATAL;
  order.whole();
  for (uint32_t t = 0; t < layout.tiles(); ++t)
    if (order.damaged(t)) out.tiles[t].damage(J2KTileDamage::kTileParts);
  return VX_OK;
}

// A tile's style: its first tile-part's coding styles (those held of its
// header) over the main header's.
bool readTileStyle(const ByteReader& read, const J2KCodestreamLayout& layout,
                   const std::vector<std::pair<uint64_t, uint64_t>>& places, J2KTileStyle& style) {
  std::vector<uint8_t> h;
  for (const auto& [at, bytes] : places) {
    const size_t to = h.size();
    h.resize(to + size_t(bytes));
    if (!read(at, h.data() + to, size_t(bytes))) return false;
  }
  return layout.tileStyle(h.data(), h.size(), style);
}

// What a decode of part of a tile reads by: its smallest code-block, its
// fewest levels, and its colour transform.
void describeTile(const J2KTileStyle& style, J2KSurvey::Tile& tile) {
  for (const J2KComponentStyle& c : style.components) {
    tile.blockX = std::min(tile.blockX, c.xcb);
    tile.blockY = std::min(tile.blockY, c.ycb);
    tile.levels = std::min(tile.levels, c.levels);
  }
  if (style.mct != 0) {
    const bool reversible = style.mct == 1 && style.components.size() >= 3 &&
                            style.components[0].transform == 1 && style.components[1].transform == 1 &&
                            style.components[2].transform == 1;
    tile.colour = reversible ? J2KSurvey::Tile::kReversibleColour : J2KSurvey::Tile::kOtherColour;
  }
}

// The bodies of a tile's tile-parts, each from its SOD's end to its end.
std::vector<J2KBodyRun> bodiesOf(const std::vector<J2KPartPlace>& parts) {
  std::vector<J2KBodyRun> out;
  out.reserve(parts.size());
  for (const J2KPartPlace& p : parts) out.push_back({p.body, p.at + p.length - p.body});
  return out;
}

// The walk of a tile's in-line packets, in its bodies read from the
// codestream a window at a time: every header read (for their coding
// passes), or, to tell only whether it holds every packet in order
// (byMarkers), by their SOP markers where they carry them (see
// J2KPacketWalker::tally).
J2KPacketWalk walkInline(const ByteReader& read, const J2KCodestreamLayout& layout, const J2KTileStyle& style,
                         uint32_t t, const std::vector<J2KProgressionChange>& changes,
                         const std::vector<J2KPartPlace>& parts, J2KPacketScratch& scratch,
                         J2KHeaderWork& work, bool byMarkers) {
  J2KPacketWalker walker(layout, style, t, changes, scratch, work);
  if (!walker.begin()) return J2KPacketWalk();
  const std::vector<J2KBodyRun> bodies = bodiesOf(parts);
  J2KStreamedBytes bytes(read, bodies, scratch.bytes);
  std::vector<J2KPacketLane> lanes(1);
  J2KPacketLane& lane = lanes[0];
  lane.bytes = &bytes;
  lane.whole = true;
  uint64_t end = 0;
  for (const J2KBodyRun& b : bodies) lane.partEnds.push_back(end += b.bytes);
  if (byMarkers) return walker.tally(lane);
  return walker.walk(lanes, [](const J2KPacket&) { return true; });
}

// What a tile's packets hold: nothing, so that it is never decoded, or
// fewer than the tile holds (see Holds). Packets without data take a few
// bytes each (a header of a bit or a few, its SOP and EPH), so only a body
// no longer than that is read. 50905 when its bytes cannot be read, 50907
// past the work of the headers read.
VXStatus tileCarriesNothing(const ByteReader& read, const J2KCodestreamLayout& layout,
                            const J2KTileStyle& style, uint32_t t,
                            const std::vector<J2KProgressionChange>& changes,
                            const std::vector<J2KPartPlace>& parts, uint64_t bodyBytes,
                            J2KPacketScratch& scratch, J2KHeaderWork& headersRead, Holds& holds,
                            J2KTileDamage& why) {
  // The decoder takes the packets past the end of a tile's bytes as empty:
  // those of a whole codestream are all there, and a tile without a body
  // ends before its first (nothing else of it is looked at).
  if (bodyBytes == 0) {
    holds = tilePackets(layout, style, t, changes) > 0 ? Holds::kDamage : Holds::kNothing;
    why = J2KTileDamage::kEnded;
    return VX_OK;
  }
  // Each packet read takes a byte or more: the packets the body may hold
  // are those of its first bodyBytes + 1 precincts in the tile's order.
  // Those are found before the body is read, at a charge for each: in the
  // position-driven orders, one more for the first precinct of each
  // resolution of each component (see precinctOrder).
  const uint64_t most = bodyBytes + 1;
  uint64_t precincts = 0, resolutions = 0;
  for (uint32_t c = 0; c < style.components.size(); ++c)
    for (uint32_t r = 0; r <= style.components[c].levels; ++r) {
      const uint64_t n = layout.precincts(style, t, c, r);
      precincts = saturatingAdd(precincts, n);
      resolutions += n != 0 ? 1 : 0;
    }
  const uint64_t packets = saturatingMul(precincts, style.layers);
  holds = Holds::kData;
  if (bodyBytes > std::min(saturatingMul(packets, kEmptyPacketMost), kMaxReadBody)) return VX_OK;
  const uint64_t placed = std::min(precincts, most) + (style.progression >= 2 ? resolutions : 0);
  if (!headersRead.charge(saturatingMul(placed, J2KSurvey::kPrecinctPlaceWork))) return VX_ERR_J2K_TOO_COSTLY;
  std::vector<uint8_t>& body = scratch.bytes;
  body.clear();
  body.reserve(size_t(bodyBytes));
  std::vector<uint64_t> partEnds;
  for (const J2KBodyRun& b : bodiesOf(parts)) {
    const size_t at = body.size();
    body.resize(at + size_t(b.bytes));
    partEnds.push_back(body.size());
    if (body.size() > at && !read(b.at, body.data() + at, body.size() - at)) return VX_ERR_J2K_FATAL;
  }
  holds = packetsCarryNothing(layout, style, t, changes, partEnds, scratch, headersRead, why);
  return headersRead.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_OK;
}

}  // namespace

VXStatus J2KSurvey::survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                           J2KSurvey& out) {
  J2KMainHeader header;
  if (!J2KMainHeader::read(read, header)) {
    out = J2KSurvey();
    return VX_ERR_J2K_FATAL;
  }
  return survey(read, size, header, out);
}

VXStatus J2KSurvey::survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                           const J2KMainHeader& header, J2KSurvey& out) {
  const VXStatus st = judge(read, size, header, out);
  // Every refusal that is not one of the ceilings is the rule's.
  if (st == VX_ERR_J2K_TOO_COSTLY && out.refusedBy == J2KLimit::kNone) {
    out.refusedBy = J2KLimit::kWork;
    out.budget = workBudget(size);
  }
  return st;
}

VXStatus J2KSurvey::judge(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                          const J2KMainHeader& header, J2KSurvey& out) {
  out = J2KSurvey();
  if (header.kept == nullptr) return VX_ERR_J2K_FATAL;
  const std::vector<uint8_t>& kept = *header.kept;
  const uint64_t headerSize = header.length;
  // Before any walk sets a structure up for each tile and component.
  uint64_t declaredTiles = 0;
  uint32_t declaredComponents = 0;
  if (J2KCodestreamLayout::declared(kept.data(), kept.size(), declaredTiles, declaredComponents))
    out.tileComponents = declaredTiles * declaredComponents;
  if (out.tileComponents > J2KLimits::kMaxTileComponents) {
    out.refusedBy = J2KLimit::kTileComponents;
    return VX_ERR_J2K_TOO_COSTLY;
  }
  J2KCodestreamLayout& layout = out.layout;
  if (!layout.parseHeader(kept.data(), kept.size())) return VX_ERR_J2K_FATAL;
  out.decoded.assign(layout.tiles(), 0);
  out.tiles.resize(layout.tiles());

  bool packed = layout.hasPPM();
  if (VXStatus st = findTileParts(read, size, headerSize, layout, out, packed); st != VX_OK) return st;
  out.mainHeader = header;
  out.windowed = !packed;

  const uint64_t packedMain = layout.hasPPM() ? headerSize : 0;
  // The headers read to tell tiles without data, within the rule for the
  // whole codestream: headers that include no code-block still visit their
  // precincts, and a header per tile of many tiles must not buy a fresh
  // budget each.
  J2KHeaderWork headersRead(workBudget(size));
  J2KPacketScratch scratch;
  uint64_t certain = 0;
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    J2KSurvey::Tile& tile = out.tiles[t];
    const std::vector<J2KPartPlace>& parts = tile.parts;
    // A damaged tile is never decoded, and nothing of it is charged: its
    // reads fail. One without a tile-part of its own is not a tile without
    // data.
    if (tile.damaged) {
      out.decoded[t] = 1;
      continue;
    }
    if (parts.empty()) {
      ++out.knownTiles;
      continue;
    }
    J2KTileStyle style;
    if (!readTileStyle(read, layout, tile.styles, style)) return VX_ERR_J2K_FATAL;
    const std::vector<J2KProgressionChange>& changes = out.changesOf(t);
    // The walks below look at every resolution of every component of the
    // tile, whatever its bytes: charged before they are made, so that the
    // tiles of a small file cannot buy them without end.
    uint64_t resolutions = 0;
    for (const J2KComponentStyle& c : style.components) resolutions += c.levels + 1;
    if (!headersRead.charge(saturatingMul(resolutions, kResolutionWalkWork))) return VX_ERR_J2K_TOO_COSTLY;
    uint64_t bodyBytes = 0;
    for (const J2KPartPlace& p : parts) bodyBytes += p.at + p.length - p.body;
    const uint64_t bytes = tile.bytes;
    describeTile(style, tile);
    // Tiles of packed headers are completed, and their packets counted
    // there.
    if (!packed) {
      Holds holds = Holds::kData;
      J2KTileDamage why = J2KTileDamage::kNone;
      if (VXStatus st = tileCarriesNothing(read, layout, style, t, changes, parts, bodyBytes, scratch,
                                           headersRead, holds, why);
          st != VX_OK)
        return st;
      if (holds == Holds::kNothing) {
        ++out.knownTiles;
        continue;
      }
      // Its reads fail, and nothing of it is charged.
      if (holds == Holds::kDamage) {
        tile.damage(why);
        out.decoded[t] = 1;
        continue;
      }
    }
    const uint64_t blocks = tileBlocks(layout, style, t);
    tile.blocks = blocks;
    if (blocks > J2KLimits::kMaxTileBlocks) {
      out.refusedBy = J2KLimit::kTileBlocks;
      return VX_ERR_J2K_TOO_COSTLY;
    }
    out.decoded[t] = 1;
    // What every decode of the tile costs whatever its packets hold: its
    // code-blocks set up and the packet iterator's walk. Past the rule, no
    // count of the headers can bring the codestream back within it.
    const uint64_t fixed =
        saturatingAdd(tileSetupWork(layout, blocks), iteratorWork(layout, style, t, changes));
    certain = saturatingAdd(certain, fixed);
    if (certain > workBudget(size)) return VX_ERR_J2K_TOO_COSTLY;
    // Each header that holds data takes a byte or more and visits its
    // precinct's blocks once a layer at most.
    const uint64_t visits = saturatingMul(std::min<uint64_t>(style.layers, bytes + packedMain), blocks);
    tile.work = saturatingAdd(fixed, visits);
    // Its coding passes beyond what its bytes pay: at most every sample of
    // every component in the most passes the decoder runs; where that may
    // be more than the bytes pay, as its packet headers give them. Those
    // cost a decode of the part of the tile they lie in, not every decode
    // of it: they are no part of the tile's work.
    uint64_t samples = 0;
    for (uint32_t c = 0; c < layout.components(); ++c)
      samples = saturatingAdd(samples, layout.tileSamples(t, c));
    uint64_t passes = saturatingMul(samples, J2KPacketReader::kMostPasses);
    // The walk of its headers tells too whether it holds all its packets.
    if (passWork(passes, bytes) > 0 && !packed) {
      const J2KPacketWalk walk =
          walkInline(read, layout, style, t, changes, parts, scratch, headersRead, false);
      if (headersRead.exceeded) return VX_ERR_J2K_TOO_COSTLY;
      if (walk.damaged()) {
        // Damaged: never decoded, and nothing of it charged.
        tile.damage(walk.damage());
        tile.work = 0;
        certain -= fixed;
        continue;
      }
      // A tail of packets left out at the end of its bytes is empty (see
      // tailMayBeLeftOut): the headers read are all the tile's.
      tile.packetsWhole = walk.result == J2KPacketWalk::kWhole || walk.result == J2KPacketWalk::kCut;
      if (tile.packetsWhole) {
        passes = walk.passSamples;
        certain = saturatingAdd(certain, passWork(passes, bytes));
        if (certain > workBudget(size)) return VX_ERR_J2K_TOO_COSTLY;
      }
    }
    out.work = saturatingAdd(out.work, saturatingAdd(tile.work, passWork(passes, bytes)));
  }
  out.budget = workBudget(size);
  return VX_OK;
}

VXStatus J2KSurvey::checkPackets(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint32_t t,
                                 J2KTileDamage* why, J2KPacketScratch* kept) const {
  if (!windowed || t >= tiles.size() || decoded[t] == 0) return VX_OK;
  const Tile& tile = tiles[t];
  if (tile.damaged) {
    if (why != nullptr) *why = tile.why;
    return VX_ERR_J2K_FATAL;
  }
  if (tile.packetsWhole) return VX_OK;
  J2KTileStyle style;
  if (!readTileStyle(read, layout, tile.styles, style)) return VX_OK;
  // Its headers visit its code-blocks no more than its work counted: a walk
  // past that cannot tell.
  J2KHeaderWork work(tile.work);
  J2KPacketScratch own;
  J2KPacketScratch& scratch = kept != nullptr ? *kept : own;
  const J2KPacketWalk walk =
      walkInline(read, layout, style, t, changesOf(t), tile.parts, scratch, work, true);
  scratch.trim();
  if (!walk.damaged()) return VX_OK;
  if (why != nullptr) *why = walk.damage();
  return VX_ERR_J2K_FATAL;
}

}  // namespace Vantrel
