/*
 * Walks a codestream's packets and rebuilds it with its packet headers moved elsewhere. walkTiles
 * reads each tile-part, orders the tile's packets by its progression, and parses each packet
 * header with one J2KPacketReader per precinct, recording where each packet ends and how long its
 * body is. pack builds on that list: it splits every tile-part into packet headers, bodies and the
 * untouched bytes, then writes a new codestream whose headers go into PPM segments in the main
 * header, into PPT segments of chosen tile-parts, or stay in line, optionally dropping each tile's
 * last packets and rewriting every Psot.
 */
#include "tests/support/jpeg2000/J2KPacketWalk.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <tuple>

#include "sources/jpeg2000/J2KPacketReader.h"

namespace vxtest {
namespace j2kpackets {

namespace {

using Vantrel::J2KBandGrid;
using Vantrel::J2KCodestreamLayout;
using Vantrel::J2KPacketReader;
using Vantrel::J2KTileStyle;

constexpr uint16_t kSOT = 0xFF90, kSOD = 0xFF93, kPOC = 0xFF5F, kPPT = 0xFF61, kSOP = 0xFF91, kEPH = 0xFF92,
                   kEOC = 0xFFD9;
// An SOT segment is marker, Lsot, Isot, Psot, TPsot and TNsot (2+2+2+4+1+1); an SOP is marker,
// Lsop and Nsop.
constexpr size_t kSOTSize = 12, kSOPSize = 6, kEPHSize = 2;

// Big-endian reads with no bounds checks: callers make sure the bytes are there.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Place {
  uint32_t layer, resolution, component;
  uint64_t precinct;
};

// A tile's packets in the order of its progression (B.12.1.1 to B.12.1.5):
// each is given the loop variables of the order, outermost first, and
// sorted; the position-driven orders visit a precinct where it starts on
// the reference grid.
std::vector<Place> progression(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile) {
  // Unused key slots stay zero, so the progression-order keys compare lexicographically without
  // looking at them.
  struct Keyed {
    std::array<int64_t, 6> key;
    Place place;
  };
  std::vector<Keyed> packets;
  // One Place for every packet of the tile: each component, resolution, precinct and layer, so a
  // tile of 2 layers and 5 precincts in total has 10 packets.
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r)
      for (uint64_t p = 0; p < layout.precincts(s, tile, c, r); ++p) {
        int64_t x = 0, y = 0;
        layout.precinctOrigin(s, tile, c, r, p, x, y);
        const int64_t C = c, R = r, P = int64_t(p);
        for (uint32_t l = 0; l < s.layers; ++l) {
          const int64_t L = l;
          std::array<int64_t, 6> key{};
          // Cases 0 to 3 are LRCP, RLCP, RPCL and PCRL; 4 and any other value fall to CPRL. Each
          // key ends in P (and L where the order puts it last), so no two packets tie.
          switch (s.progression) {
            case 0:
              key = {L, R, C, P, 0, 0};
              break;
            case 1:
              key = {R, L, C, P, 0, 0};
              break;
            case 2:
              key = {R, y, x, C, P, L};
              break;
            case 3:
              key = {y, x, C, R, P, L};
              break;
            default:
              key = {C, y, x, R, P, L};
              break;
          }
          packets.push_back({key, {l, r, c, p}});
        }
      }
  std::sort(packets.begin(), packets.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<Place> out;
  out.reserve(packets.size());
  for (const Keyed& k : packets) out.push_back(k.place);
  return out;
}

// What the walk keeps of a tile between its tile-parts.
struct TileWalk {
  // started is set by the tile's first tile-part, whose header alone gives the style and the
  // order; next is the index into order, kept across tile-parts so a later tile-part carries on
  // where the last one stopped.
  bool started = false;
  J2KTileStyle style;
  std::vector<Place> order;
  size_t next = 0;
  // One reader for each component, resolution and precinct, kept across layers because a
  // precinct's tag-tree state carries from one layer's packet to the next.
  std::map<std::tuple<uint32_t, uint32_t, uint64_t>, std::unique_ptr<J2KPacketReader>> readers;
};

// Appends to out and gives false on anything it does not follow: POC or PPM in the main header,
// POC or PPT in a tile-part, bad lengths, packets that do not parse whole, or too many or too few
// packets.
bool walkTiles(const Bytes& cs, std::vector<Packet>& out) {
  J2KCodestreamLayout layout;
  if (cs.size() < 4 || !layout.parse(cs.data(), cs.size()) || layout.hasPOC() || layout.hasPPM())
    return false;
  // Past SOC, skips the main header's segments by their lengths up to the first SOT.
  size_t pos = 2;
  while (cs.size() - pos >= 4 && be16(&cs[pos]) != kSOT) pos += 2 + be16(&cs[pos + 2]);
  std::vector<TileWalk> tiles(layout.tiles());
  while (cs.size() - pos >= kSOTSize && be16(&cs[pos]) == kSOT) {
    const uint32_t tile = be16(&cs[pos + 4]);
    const uint64_t psot = be32(&cs[pos + 6]);
    // A Psot of 0 makes the tile-part run to the end, less the two bytes left for EOC.
    const size_t end = psot != 0 ? size_t(pos + psot) : cs.size() - 2;
    if (tile >= tiles.size() || end > cs.size() || end < pos + kSOTSize + 2) return false;
    // The tile-part header's segments, up to SOD.
    size_t sod = pos + kSOTSize;
    while (end - sod >= 4 && be16(&cs[sod]) != kSOD) {
      const uint32_t marker = be16(&cs[sod]);
      if (marker == kPOC || marker == kPPT) return false;
      sod += 2 + be16(&cs[sod + 2]);
    }
    if (end - sod < 2 || be16(&cs[sod]) != kSOD) return false;
    TileWalk& t = tiles[tile];
    if (!t.started) {
      // Style comes from the first tile-part's header segments only, between the SOT segment and
      // SOD.
      if (!layout.tileStyle(&cs[pos + kSOTSize], sod - pos - kSOTSize, t.style)) return false;
      t.order = progression(layout, t.style, tile);
      t.started = true;
    }
    for (size_t at = sod + 2; at < end;) {
      // More packets in the bytes than the progression allows fails the walk.
      if (t.next >= t.order.size()) return false;
      const Place& place = t.order[t.next++];
      auto& reader = t.readers[{place.component, place.resolution, place.precinct}];
      if (reader == nullptr) {
        const std::vector<J2KBandGrid> bands =
            layout.codeBlocks(t.style, tile, place.component, place.resolution, place.precinct);
        if (bands.empty()) return false;
        reader = std::make_unique<J2KPacketReader>(bands, t.style.components[place.component].blockStyle);
      }
      // SOP is optional even when the style allows it, so it is skipped only when its marker is
      // actually there.
      if (t.style.sop && end - at >= kSOPSize && be16(&cs[at]) == kSOP) at += kSOPSize;
      size_t header = 0;
      uint64_t body = 0;
      // The reader gives the header's length and the body length it declares; anything but a whole
      // header fails.
      if (reader->next(&cs[at], end - at, header, body) != J2KPacketReader::kWhole) return false;
      at += header;
      if (t.style.eph) {
        if (end - at < kEPHSize || be16(&cs[at]) != kEPH) return false;
        at += kEPHSize;
      }
      if (body > end - at) return false;
      at += size_t(body);
      // Packet records its end offset, just past the body, which pack uses to assign packets to
      // tile-parts.
      out.push_back({at, body, tile, place.layer, place.resolution, place.component, place.precinct});
    }
    pos = end;
  }
  // Every packet of every tile, and then the end of the codestream.
  for (const TileWalk& t : tiles)
    if (!t.started || t.next != t.order.size()) return false;
  // After the last tile-part only EOC may remain.
  return cs.size() - pos == 2 && be16(&cs[pos]) == kEOC;
}

}  // namespace

bool walk(const Bytes& codestream, std::vector<Packet>& out) {
  out.clear();
  if (walkTiles(codestream, out)) return true;
  // On failure out is emptied so that a caller never sees a partial list.
  out.clear();
  return false;
}

bool pack(const Bytes& cs, const Packing& how, Packed& out) {
  out = Packed();
  std::vector<Packet> packets;
  if (!walk(cs, packets)) return false;
  constexpr uint16_t kTLM = 0xFF55, kPLM = 0xFF57, kPLT = 0xFF58, kPPM = 0xFF60;
  constexpr size_t kMostSegmentBytes = 65532;  // a length of 65,535, less its index
  // A floor of 4 lets a 4-byte Nppm field always fit in one segment; 65,532 keeps Lppm (3 + data)
  // within 16 bits.
  const size_t most = std::min(std::max<size_t>(how.segmentBytes, 4), kMostSegmentBytes);
  // Copies the marker segments between from and to, dropping the one or two marker codes given;
  // the length markers are dropped because every length changes.
  auto copySegments = [&cs](size_t from, size_t to, Bytes& into, uint16_t skipA, uint16_t skipB) {
    while (from < to) {
      const uint32_t marker = be16(&cs[from]);
      const size_t bytes = 2 + be16(&cs[from + 2]);
      if (marker != skipA && marker != skipB) into.insert(into.end(), &cs[from], &cs[from] + bytes);
      from += bytes;
    }
  };
  // Each tile-part: its header's segments, and its packets' headers (with
  // EPH) and bodies (with SOP), and the packets as they lie.
  struct Part {
    size_t sot = 0, sod = 0, end = 0;
    uint32_t tile = 0, index = 0;
    // headers holds each packet's header with its EPH, bodies holds the SOP with the body, and
    // inLine holds the bytes as they lay.
    Bytes headers, bodies, inLine;
  };
  // Each packet's place in its tile, and the packets of each tile.
  std::vector<uint64_t> placeInTile(packets.size()), ofTile;
  for (size_t k = 0; k < packets.size(); ++k) {
    if (ofTile.size() <= packets[k].tile) ofTile.resize(packets[k].tile + 1, 0);
    placeInTile[k] = ofTile[packets[k].tile]++;
  }
  // With 10 packets in a tile and leaveOut giving 3, places 7, 8 and 9 are dropped from all three
  // buffers.
  const auto left = [&](size_t k) {
    const uint32_t tile = packets[k].tile;
    return how.leaveOut && placeInTile[k] + how.leaveOut(tile) >= ofTile[tile];
  };
  std::vector<Part> parts;
  size_t pos = 2;
  while (be16(&cs[pos]) != kSOT) pos += 2 + be16(&cs[pos + 2]);
  const size_t firstSot = pos;
  std::vector<uint32_t> partsOfTile;
  size_t next = 0;
  while (cs.size() - pos >= kSOTSize && be16(&cs[pos]) == kSOT) {
    Part p;
    p.sot = pos;
    p.tile = be16(&cs[pos + 4]);
    p.end = pos + be32(&cs[pos + 6]);
    if (partsOfTile.size() <= p.tile) partsOfTile.resize(p.tile + 1, 0);
    p.index = partsOfTile[p.tile]++;
    p.sod = pos + kSOTSize;
    while (be16(&cs[p.sod]) != kSOD) p.sod += 2 + be16(&cs[p.sod + 2]);
    // A packet belongs to this tile-part when it ends within it; at runs from just after SOD.
    for (size_t at = p.sod + 2; next < packets.size() && packets[next].end <= p.end; ++next) {
      const Packet& k = packets[next];
      const size_t bodyAt = size_t(k.end - k.body);
      const size_t sop = be16(&cs[at]) == kSOP ? kSOPSize : 0;
      if (left(next)) {
        at = size_t(k.end);
        continue;
      }
      p.inLine.insert(p.inLine.end(), &cs[at], &cs[k.end]);
      p.bodies.insert(p.bodies.end(), &cs[at], &cs[at] + sop);
      // EPH lies between the header and the body, so it goes with the header.
      p.headers.insert(p.headers.end(), &cs[at] + sop, &cs[bodyAt]);
      p.bodies.insert(p.bodies.end(), &cs[bodyAt], &cs[bodyAt] + k.body);
      at = size_t(k.end);
    }
    parts.push_back(std::move(p));
    pos = parts.back().end;
  }
  // Writes marker, length 3 + n, index and data, and records the segment's offset in the final
  // codestream: base is where into will land.
  const auto segment = [&out](uint16_t marker, uint8_t index, const uint8_t* data, size_t n, uint32_t tile,
                              uint32_t part, Bytes& into, uint64_t base) {
    const size_t length = 3 + n;
    out.segments.push_back({base + into.size(), 2 + length, tile, part, index});
    into.insert(into.end(),
                {uint8_t(marker >> 8), uint8_t(marker), uint8_t(length >> 8), uint8_t(length), index});
    into.insert(into.end(), data, data + n);
  };
  Bytes& o = out.codestream;
  o.assign(cs.begin(), cs.begin() + 2);
  copySegments(2, firstSot, o, kTLM, kPLM);
  if (how.inMainHeader) {
    // Nppm and the headers of each tile-part in turn, cut into segments.
    Bytes chain;
    std::vector<size_t> fields;
    for (const Part& p : parts) {
      fields.push_back(chain.size());
      const uint32_t n = uint32_t(p.headers.size());
      chain.insert(chain.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      chain.insert(chain.end(), p.headers.begin(), p.headers.end());
    }
    size_t at = 0, field = 0;
    uint32_t index = 0;
    while (at < chain.size()) {
      size_t n = std::min(most, chain.size() - at);
      while (field < fields.size() && fields[field] < at) ++field;
      // A Nppm field that would be cut goes whole into the next segment.
      for (size_t f = field; f < fields.size() && fields[f] < at + n; ++f)
        if (fields[f] + 4 > at + n) {
          // With segments of 10 bytes and a field at 8, the segment stops at 8 and the field opens
          // the next one.
          n = fields[f] - at;
          break;
        }
      // Zppm is one byte, so more than 256 PPM segments fail.
      if (n == 0 || index > 255) return false;
      // The first data byte follows the marker, the length and the index: 5 bytes.
      const uint64_t dataAt = o.size() + 5;
      for (size_t f : fields)
        if (f >= at && f < at + n) out.nppmAt.push_back(dataAt + (f - at));
      segment(kPPM, uint8_t(index++), chain.data() + at, n, 0, 0, o, 0);
      at += n;
    }
  }
  std::vector<uint32_t> zppt(partsOfTile.size(), 0);
  for (const Part& p : parts) {
    // PPT only when no PPM is written and packPart is absent or picks this tile-part; Zppt counts
    // up across a tile's tile-parts.
    const bool packedHere = !how.inMainHeader && (!how.packPart || how.packPart(p.tile, p.index));
    Bytes part(cs.begin() + long(p.sot), cs.begin() + long(p.sot + kSOTSize));
    copySegments(p.sot + kSOTSize, p.sod, part, kPLT, kPLT);
    const uint64_t base = o.size();
    if (packedHere) {
      for (size_t at = 0; at < p.headers.size();) {
        const size_t n = std::min(most, p.headers.size() - at);
        if (zppt[p.tile] > 255) return false;
        segment(kPPT, uint8_t(zppt[p.tile]++), p.headers.data() + at, n, p.tile, p.index, part, base);
        at += n;
      }
    }
    part.insert(part.end(), {0xFF, 0x93});
    // Once the headers are moved out, in PPM or PPT, only SOPs and bodies follow SOD.
    if (packedHere || how.inMainHeader)
      part.insert(part.end(), p.bodies.begin(), p.bodies.end());
    else
      part.insert(part.end(), p.inLine.begin(), p.inLine.end());
    // Psot, bytes 6 to 9 of the SOT segment, is rewritten to the new tile-part's length.
    const uint32_t psot = uint32_t(part.size());
    part[6] = uint8_t(psot >> 24), part[7] = uint8_t(psot >> 16), part[8] = uint8_t(psot >> 8);
    part[9] = uint8_t(psot);
    out.partAt.push_back(o.size());
    o.insert(o.end(), part.begin(), part.end());
  }
  o.insert(o.end(), {0xFF, 0xD9});
  return true;
}

}  // namespace j2kpackets
}  // namespace vxtest
