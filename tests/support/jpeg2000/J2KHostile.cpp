/*
 * Builds JPEG 2000 codestreams, and the same streams wrapped as JPT replies, that press on a
 * reader's work limits. Cases include layer bombs whose one-byte packet headers face every
 * code-block of a 2048 x 2048 tile, grids of empty tiles, tiles holding one real first packet,
 * runs of tile-parts, huge component counts and packet-iterator cases. Small helpers append
 * big-endian fields, COM padding and tile-parts. HeaderWriter and TagTreeWriter encode a packet
 * header that includes only code-block (0, 0), and firstPacket caches it per size. The builders
 * combine these pieces, jptReply regroups any codestream into JPIP data-bins, and inputs gathers
 * every case, cut and whole.
 */
#include "tests/support/jpeg2000/J2KHostile.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {
namespace j2khostile {

namespace {

// Tile side for the bomb and empty-tile builders; with 4 x 4 code-blocks and no levels, one tile
// holds 512 x 512 = 2^18 code-blocks.
constexpr uint32_t kTileSide = 2048;
// SOT's segment (marker included) and SOD.
constexpr size_t kSotBytes = 12, kSodBytes = 2;
// A COM segment: marker, Lcom, Rcom; Lcom counts itself, Rcom and the text.
constexpr size_t kComFieldBytes = 6;
// Lcom is 16 bits and counts its own 2 bytes and Rcom's 2, so one segment carries at most 65531
// bytes of text.
constexpr size_t kMaxComText = 65535 - 4;

// Only the low 16 bits of v are written.
void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
// Big-endian readers; callers check that the bytes lie inside the buffer.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// SOC, SIZ (one 8-bit unsigned component, origin 0), COD (one layer
// progression, no levels, 4 x 4 code-blocks, reversible, default
// precincts) and QCD (no quantisation, one band).
Bytes mainHeader(uint32_t width, uint32_t height, uint32_t tileSide, uint16_t layers) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  // Lsiz 41 is 38 plus 3 for the one component.
  put16(b, 41);
  put16(b, 0);  // Rsiz
  // Xsiz, Ysiz, the image offset, the tile size and the tile offset, in that order.
  for (uint32_t v : {width, height, 0u, 0u, tileSide, tileSide, 0u, 0u}) put32(b, v);
  put16(b, 1);
  // The one component's Ssiz, then sampling factors of 1 across and down.
  b.insert(b.end(), {0x07, 0x01, 0x01});
  b.insert(b.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00});  // Scod, LRCP
  // The layer count every tile promises; the bombs pass kBombMaxHeaders so each one-byte header
  // can be its own layer.
  put16(b, layers);
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});  // no MCT, no levels, xcb ycb 4, style, 5/3
  b.insert(b.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x48});
  return b;
}

// COM segments (Latin text of zeros) of `bytes` bytes in all.
void addPadding(Bytes& b, size_t bytes) {
  // bytes must be 0 or at least kComFieldBytes, otherwise bytes - kComFieldBytes wraps around.
  // Example: 65540 gives text 65531 and a remainder of 3, which cannot hold a segment, so text
  // drops to 65528 and a final 6-byte segment with empty text follows.
  while (bytes > 0) {
    size_t text = std::min(bytes - kComFieldBytes, kMaxComText);
    // What is left must be no segment or a whole one.
    if (const size_t rest = bytes - kComFieldBytes - text; rest > 0 && rest < kComFieldBytes)
      text -= kComFieldBytes - rest;
    b.insert(b.end(), {0xFF, 0x64});
    // Lcom counts itself and Rcom as well as the text.
    put16(b, uint32_t(text + 4));
    put16(b, 1);
    b.insert(b.end(), text, 0);
    bytes -= kComFieldBytes + text;
  }
}

// Writes SOT with Lsot 10, tile index, Psot and tile-part 0 of 1, then the tile header and SOD;
// the caller appends the body and rewrites TPsot (offset 10) or TNsot (offset 11) when it needs
// more parts. The tile index keeps only 16 bits.
void addTilePart(Bytes& b, uint32_t tile, uint32_t psot, const Bytes& header) {
  b.insert(b.end(), {0xFF, 0x90, 0x00, 0x0A});
  put16(b, tile);
  put32(b, psot);
  b.insert(b.end(), {0x00, 0x01});  // tile-part 0 of 1
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), {0xFF, 0x93});
}

}  // namespace

// Psot covers SOT, the tile header, SOD and the packets. A cut stream (whole false) promises
// 1,000,000 bytes more than it holds and has no EOC.
Bytes LayersBomb::codestream(bool whole) const {
  Bytes cs = main;
  constexpr uint32_t kPromisedMore = 1000000;
  const uint32_t psot =
      uint32_t(kSotBytes + tileHeader.size() + kSodBytes + packets.size() + (whole ? 0 : kPromisedMore));
  addTilePart(cs, 0, psot, tileHeader);
  cs.insert(cs.end(), packets.begin(), packets.end());
  if (whole) cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

// The padding goes into the main header as COM segments. Each packet byte is 0x80: a header that
// opens a non-empty packet and then holds only zero bits, read against the tile's 2^18
// code-blocks.
LayersBomb layersBomb(size_t headers, size_t padding) {
  LayersBomb b;
  b.main = mainHeader(kTileSide, kTileSide, kTileSide, uint16_t(kBombMaxHeaders));
  addPadding(b.main, padding);
  b.packets.assign(headers, 0x80);
  return b;
}

// Fits a bomb into exactly `bytes` bytes, which must be at least the size of a bomb with no
// headers. Headers are capped three ways: their code-block visits must stay below budget, their
// count must not pass kBombMaxHeaders, and they must fit the bytes left; whatever remains becomes
// COM padding.
LayersBomb layersBombOfSize(size_t bytes, bool whole) {
  const size_t fixed = layersBomb(0).codestream(whole).size();
  const uint64_t budget = kBudgetPerByte * bytes + kBudgetFloor;
  size_t headers = std::min<uint64_t>((budget - 1) / kBombBlocks, kBombMaxHeaders);
  headers = std::min(headers, bytes - fixed);
  // Padding is none or a whole COM segment: give up headers to make room.
  while (bytes - fixed - headers > 0 && bytes - fixed - headers < kComFieldBytes) --headers;
  return layersBomb(headers, bytes - fixed - headers);
}

// Adds one header at a time while the work it implies stays within J2KSurvey::workBudget for the
// codestream's own size. It stops before the first count that would go over, so the result lies
// exactly at the rule's edge.
LayersBomb layersBombAtTheRule(bool whole) {
  using Vantrel::J2KSurvey;
  // The resolution's one visit; the headers include no code-block, so the
  // tile is never decoded and its code-blocks are not set up. Each layer
  // without a header is written as an empty packet of one byte, a unit.
  const uint64_t fixedWork = 1;
  size_t headers = 0;
  for (;;) {
    const uint64_t bytes = layersBomb(headers + 1).codestream(whole).size();
    // Layers after the last header have no byte in the stream; they count one unit each.
    const uint64_t standIns = kBombMaxHeaders - (headers + 1);
    if (fixedWork + (headers + 1) * kBombBlocks + standIns > J2KSurvey::workBudget(bytes)) break;
    ++headers;
  }
  return layersBomb(headers);
}

// A cut stream writes only tile 0 and has no EOC, so it stops partway through the grid. Each
// written tile-part has Psot 15: SOT, SOD and one byte.
Bytes emptyTiles(uint32_t tilesAcross, uint32_t tilesDown, bool whole) {
  Bytes cs = mainHeader(tilesAcross * kTileSide, tilesDown * kTileSide, kTileSide, 1);
  const uint32_t tiles = whole ? tilesAcross * tilesDown : 1;
  for (uint32_t t = 0; t < tiles; ++t) {
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + 1), {});
    cs.push_back(0x00);  // the one packet, empty
  }
  if (whole) cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

// Each tile's body is `packets` zero bytes, each an empty packet.
Bytes emptyBodyTiles(uint32_t tilesAcross, uint32_t tilesDown, size_t packets, uint8_t progression) {
  Bytes cs = mainHeader(tilesAcross * kTileSide, tilesDown * kTileSide, kTileSide, 1);
  // COD after SOC and SIZ: precincts of its own (Scod bit 0), 1 x 1 for the
  // one resolution.
  constexpr size_t kCod = 2 + 2 + 41;
  // Lcod goes from 12 to 13 for the precinct byte added below.
  cs[kCod + 3] = 0x0D;
  // Scod now signals precincts of its own.
  cs[kCod + 4] = 0x01;
  // The first byte of SGcod, the progression order.
  cs[kCod + 5] = progression;
  // Inserted right after the old 12 bytes of COD counted from Lcod, which is the one resolution's
  // precinct byte; 0 makes them 1 x 1.
  cs.insert(cs.begin() + long(kCod + 2 + 0x0C), 0x00);
  for (uint32_t t = 0; t < tilesAcross * tilesDown; ++t) {
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + packets), {});
    cs.insert(cs.end(), packets, 0x00);
  }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

// Every tile gets `headers` one-byte bomb headers against the kBombMaxHeaders layers promised in
// the main header, and the stream ends with EOC.
Bytes bombTiles(uint32_t tilesAcross, uint32_t tilesDown, size_t headers) {
  Bytes cs = mainHeader(tilesAcross * kTileSide, tilesDown * kTileSide, kTileSide, uint16_t(kBombMaxHeaders));
  for (uint32_t t = 0; t < tilesAcross * tilesDown; ++t) {
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + headers), {});
    cs.insert(cs.end(), headers, 0x80);
  }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

namespace {

// Packet header bits: after a byte 0xFF the next holds 7.
class HeaderWriter {
 public:
  // m_free counts the unfilled bits of the last byte. A byte that follows 0xFF gets only 7 bits,
  // so its top bit stays 0 and the pair cannot look like a marker.
  void bit(int b) {
    if (m_free == 0) {
      m_free = !m_bytes.empty() && m_bytes.back() == 0xFF ? 7 : 8;
      m_bytes.push_back(0);
    }
    --m_free;
    if (b) m_bytes.back() = uint8_t(m_bytes.back() | (1u << m_free));
  }
  // Writes the n low bits of v, most significant first.
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit(int(v >> i & 1));
  }
  // The header ends on a byte; a final 0xFF is followed by a zero byte.
  Bytes finish() {
    // Without the zero byte, a trailing 0xFF would join the following byte into a marker-like
    // pair.
    if (!m_bytes.empty() && m_bytes.back() == 0xFF) m_bytes.push_back(0);
    return std::move(m_bytes);
  }

 private:
  Bytes m_bytes;
  int m_free = 0;
};

// A tag tree coder over a grid of leaves, each node the least of those
// below it; it writes what a decoder reads to learn whether a leaf's value
// is below a threshold.
class TagTreeWriter {
 public:
  // Builds levels from the leaves up, each parent taking the least of its up-to-2 x 2 children,
  // until a single root remains. Level k's node over leaf (x, y) is (x >> k, y >> k).
  TagTreeWriter(uint32_t across, uint32_t down, const std::vector<int>& leaves) {
    m_levels.push_back({across, down, {}});
    for (int v : leaves) m_levels[0].nodes.push_back({v, 0, false});
    while (m_levels.back().across > 1 || m_levels.back().down > 1) {
      const Level& below = m_levels.back();
      Level up{(below.across + 1) / 2, (below.down + 1) / 2, {}};
      // INT32_MAX starts each parent so that std::min takes the children's least.
      up.nodes.assign(size_t(up.across) * up.down, {INT32_MAX, 0, false});
      for (uint32_t y = 0; y < below.down; ++y)
        for (uint32_t x = 0; x < below.across; ++x) {
          Node& n = up.nodes[size_t(y / 2) * up.across + x / 2];
          n.value = std::min(n.value, below.nodes[size_t(y) * below.across + x].value);
        }
      m_levels.push_back(std::move(up));
    }
  }
  // Walks from root to leaf. Each node starts from the bound already sent for it or its parent,
  // writes a 0 for each step it is known to exceed, and writes a 1 once, when the bound reaches
  // its value. Bits already sent are never repeated. Example, threshold 1, leaf value 1 beside a 0
  // leaf: the shared parent emits its 1 once, and the leaf emits a single 0.
  void encode(uint32_t x, uint32_t y, int threshold, HeaderWriter& out) {
    int low = 0;
    for (size_t k = m_levels.size(); k-- > 0;) {
      Node& n = m_levels[k].nodes[size_t(y >> k) * m_levels[k].across + (x >> k)];
      low = std::max(low, n.low);
      while (low < threshold) {
        if (low >= n.value) {
          if (!n.known) {
            out.bit(1);
            n.known = true;
          }
          break;
        }
        out.bit(0);
        ++low;
      }
      n.low = low;
    }
  }
  // The level nearest the root whose node over the leaf is known to be at
  // least threshold: the leaves below it write nothing. -1 when none is.
  int settledLevel(uint32_t x, uint32_t y, int threshold) const {
    int low = 0;
    for (size_t k = m_levels.size(); k-- > 0;) {
      low = std::max(low, m_levels[k].nodes[size_t(y >> k) * m_levels[k].across + (x >> k)].low);
      if (low >= threshold) return int(k);
    }
    return -1;
  }

 private:
  // value is the node's number, low the bound the decoder has learned so far, and known whether
  // the 1 that reveals value has been sent.
  struct Node {
    int value, low;
    bool known;
  };
  struct Level {
    uint32_t across, down;
    std::vector<Node> nodes;
  };
  std::vector<Level> m_levels;
};

// Ceiling of v / 2^s, done in 64 bits so it cannot overflow; for example ceilShift(10, 2) = 3.
uint32_t ceilShift(uint32_t v, uint32_t s) { return uint32_t((uint64_t(v) + (uint64_t{1} << s) - 1) >> s); }

// The first packet of a tile whose lowest resolution is w x h: code-block
// (0, 0) included in layer 0 with no zero bit-plane, one pass, one byte.
Bytes writeFirstPacket(uint32_t w, uint32_t h, uint8_t blockExponent) {
  // Count of code-blocks across the lowest resolution, at least one even when that resolution is
  // empty.
  const uint32_t across = std::max(1u, ceilShift(w, blockExponent));
  const uint32_t down = std::max(1u, ceilShift(h, blockExponent));
  std::vector<int> inclusion(size_t(across) * down, 1), zeroPlanes(size_t(across) * down, 0);
  // Code-block (0, 0) enters in layer 0; every other leaf enters in layer 1, past this packet.
  inclusion[0] = 0;
  TagTreeWriter included(across, down, inclusion), planes(across, down, zeroPlanes);
  HeaderWriter out;
  // A first bit of 1 marks the packet as non-empty.
  out.bit(1);
  for (uint32_t y = 0; y < down; ++y)
    for (uint32_t x = 0; x < across; ++x) {
      // Leaves below a node known to be past the layer write nothing.
      if (const int k = included.settledLevel(x, y, 1); k > 0) {
        // Jumps x to the last leaf under that level-k node in this row, and the loop's ++x steps
        // past it. Example: k = 1 and x = 2 gives ((1 + 1) << 1) - 1 = 3.
        x = std::min(across, ((x >> k) + 1) << k) - 1;
        continue;
      }
      included.encode(x, y, 1, out);
      if (x != 0 || y != 0) continue;
      planes.encode(0, 0, 1, out);  // zero bit-planes 0
      out.bit(0);                   // one coding pass
      out.bit(0);                   // Lblock stays 3
      out.bits(1, 3);               // one byte
    }
  Bytes packet = out.finish();
  // The one byte of code-block data that the header promises.
  packet.push_back(0x55);
  return packet;
}

// The same, written once for each size in the process: the trees of a
// large tile have millions of leaves.
Bytes firstPacket(uint32_t w, uint32_t h, uint8_t blockExponent) {
  // One cache for the whole process, kept for its whole life, shared across threads under the
  // lock; callers get their own copy of the bytes.
  static std::mutex lock;
  static std::map<std::tuple<uint32_t, uint32_t, uint8_t>, Bytes> written;
  const std::lock_guard<std::mutex> guard(lock);
  const auto key = std::make_tuple(w, h, blockExponent);
  auto it = written.find(key);
  if (it == written.end()) it = written.emplace(key, writeFirstPacket(w, h, blockExponent)).first;
  return it->second;
}

Bytes dataMainHeader(const DataTiles& d, uint16_t components) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  // Lsiz is 38 plus 3 for each component; put16 keeps only 16 bits.
  put16(b, 38 + 3 * components);
  put16(b, 0);
  for (uint32_t v : {d.width, d.height, 0u, 0u, d.tileWidth, d.tileHeight, 0u, 0u}) put32(b, v);
  put16(b, components);
  for (uint16_t c = 0; c < components; ++c) b.insert(b.end(), {0x07, 0x01, 0x01});
  b.insert(b.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, d.progression});  // Scod, progression
  put16(b, d.layers);
  // Code-block exponents are stored minus 2. The last byte chooses the wavelet: 1 for 5/3, 0 for
  // 9/7.
  b.insert(b.end(), {uint8_t(d.colourTransform ? 1 : 0), d.levels, uint8_t(d.blockExponent - 2),
                     uint8_t(d.blockExponent - 2), 0x00, uint8_t(d.irreversible ? 0 : 1)});
  b.insert(b.end(), {0xFF, 0x5C});
  // One LL band plus three sub-bands per level; 5 levels give 16.
  const size_t bands = 1 + 3 * size_t(d.levels);
  if (d.irreversible) {
    // Scalar expounded: exponent 8, mantissa 0 for every sub-band.
    put16(b, uint16_t(3 + 2 * bands));
    b.push_back(0x42);
    for (size_t i = 0; i < bands; ++i) b.insert(b.end(), {0x40, 0x00});
  } else {
    // Lqcd counts itself, Sqcd and one byte per band; 5 levels give 19.
    put16(b, uint16_t(3 + bands));
    b.push_back(0x40);
    b.insert(b.end(), bands, 0x48);
  }
  return b;
}

}  // namespace

Bytes DataTiles::codestream(bool whole) const {
  Bytes cs = dataMainHeader(*this, components);
  // Tile counts round up, and edge tiles are cut to what is left: width 20000 in tiles of 8192
  // gives 3 across, the last 3616 wide.
  const uint32_t across = (width + tileWidth - 1) / tileWidth, down = (height + tileHeight - 1) / tileHeight;
  const uint32_t tiles = across * down;
  size_t lastPart = 0;
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint32_t tw = std::min(tileWidth, width - t % across * tileWidth);
    const uint32_t th = std::min(tileHeight, height - t / across * tileHeight);
    // The lowest resolution of a tile w x h with `levels` levels is ceilShift(w, levels) x
    // ceilShift(h, levels).
    Bytes body = firstPacket(ceilShift(tw, levels), ceilShift(th, levels), blockExponent);
    // Removes the last byte of this tile's first packet, the data byte its header promises.
    if (int64_t(t) == damagedTile) body.pop_back();
    // Adds one empty one-byte packet for each remaining layer, resolution and component. With 100
    // layers, no levels and one component, that is 99.
    body.insert(body.end(), size_t(layers) * (levels + 1) * components - 1, 0x00);
    const bool late = t == 0 && lateBlockExponent != 0;
    // lastPart keeps the offset of the newest tile-part so a cut stream can enlarge its Psot
    // afterwards.
    const size_t sot = lastPart = cs.size();
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + body.size()), {});
    cs.insert(cs.end(), body.begin(), body.end());
    if (late) {
      // TNsot of tile 0's first tile-part becomes 2.
      cs[sot + 11] = 2;  // of two tile-parts
      // A tile-part COD using the same layers and levels, LRCP, the 5/3 wavelet and code-blocks of
      // lateBlockExponent.
      const Bytes cod = {0xFF,
                         0x52,
                         0x00,
                         0x0C,
                         0x00,
                         0x00,
                         uint8_t(layers >> 8),
                         uint8_t(layers),
                         0x00,
                         levels,
                         uint8_t(lateBlockExponent - 2),
                         uint8_t(lateBlockExponent - 2),
                         0x00,
                         0x01};
      const size_t second = lastPart = cs.size();
      addTilePart(cs, t, uint32_t(kSotBytes + cod.size() + kSodBytes), cod);
      // The second tile-part has TPsot 1 of TNsot 2; it carries the header and no packets.
      cs[second + 10] = 1, cs[second + 11] = 2;
    }
  }
  if (whole) {
    cs.insert(cs.end(), {0xFF, 0xD9});
  } else {
    // The last tile-part promises more than follows.
    const uint32_t psot = be32(&cs[lastPart + 6]) + 1000;
    cs[lastPart + 6] = uint8_t(psot >> 24), cs[lastPart + 7] = uint8_t(psot >> 16);
    cs[lastPart + 8] = uint8_t(psot >> 8), cs[lastPart + 9] = uint8_t(psot);
  }
  return cs;
}

Bytes iteratorTile(int progression, uint16_t components, uint32_t changes, bool whole, uint32_t side) {
  DataTiles d;
  d.width = d.height = d.tileWidth = d.tileHeight = side;
  d.progression = uint8_t(progression);
  Bytes cs = dataMainHeader(d, components);
  // Component 0: one resolution in precincts of 1 x 1.
  const bool twoBytes = components > 256;
  cs.insert(cs.end(), {0xFF, 0x53});
  // Lcoc counts itself, Ccoc, Scoc, the five SPcoc bytes and one precinct byte.
  put16(cs, twoBytes ? 11 : 10);
  if (twoBytes) cs.push_back(0);
  cs.insert(cs.end(), {0x00, 0x01, 0x00, 0x04, 0x04, 0x00, 0x01, 0x00});
  if (changes > 0) {
    cs.insert(cs.end(), {0xFF, 0x5F});
    // Each change is 7 bytes, or 9 with two-byte component fields; 31 changes among 8,000
    // components give Lpoc 2 + 279 = 281.
    put16(cs, 2 + changes * (twoBytes ? 9 : 7));
    // Every change repeats the same range: resolution 0, components 0 up to the count, one layer,
    // in the given progression.
    for (uint32_t i = 0; i < changes; ++i) {
      cs.push_back(0);  // RSpoc
      if (twoBytes) cs.push_back(0);
      cs.push_back(0);  // CSpoc
      put16(cs, 1);     // LYEpoc
      cs.push_back(1);  // REpoc
      if (twoBytes)
        put16(cs, components);
      else
        cs.push_back(uint8_t(components));
      cs.push_back(uint8_t(progression));
    }
  }
  // Every packet empty but component 1's, which comes after component 0's
  // in LRCP, and after its first (at the tile's origin) in the others.
  Bytes body(size_t(side) * side + components - 1, 0x00);
  // Index of component 1's packet. In LRCP, it follows component 0's side x side packets: 262,144
  // for side 512. In the other orders, it sits at index 1.
  const size_t data = progression == 0 ? size_t(side) * side : 1;
  const Bytes first = firstPacket(side, side, 6);
  // The zero byte at that index gives way to the first packet.
  body.erase(body.begin() + long(data));
  body.insert(body.begin() + long(data), first.begin(), first.end());
  const uint32_t psot = uint32_t(kSotBytes + kSodBytes + body.size() + (whole ? 0 : 1000));
  addTilePart(cs, 0, psot, {});
  cs.insert(cs.end(), body.begin(), body.end());
  if (whole) cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

Bytes manyTileParts(uint32_t tilesAcross, uint32_t parts) {
  // Each tile is 16 x 16, and there are tilesAcross x tilesAcross of them in a square.
  constexpr uint32_t kSide = 16;
  DataTiles d;
  d.width = d.height = tilesAcross * kSide;
  d.tileWidth = d.tileHeight = kSide;
  // One layer per tile-part, so each part carries one packet.
  d.layers = uint16_t(parts);
  Bytes cs = dataMainHeader(d, 1);
  const Bytes first = firstPacket(kSide, kSide, d.blockExponent), empty = {0x00};
  // Reserves the whole stream's size up front; 4,096 tiles in 255 parts make 1,044,480 tile-parts.
  cs.reserve(cs.size() + size_t(tilesAcross) * tilesAcross * parts * (kSotBytes + kSodBytes + 1) + 64);
  for (uint32_t t = 0; t < tilesAcross * tilesAcross; ++t)
    for (uint32_t i = 0; i < parts; ++i) {
      const Bytes& packet = i == 0 ? first : empty;
      const size_t sot = cs.size();
      addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + packet.size()), {});
      // TPsot i of TNsot parts; both are single bytes, so parts must stay at or below 255.
      cs[sot + 10] = uint8_t(i), cs[sot + 11] = uint8_t(parts);
      cs.insert(cs.end(), packet.begin(), packet.end());
    }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

Bytes manyTileComponents(uint32_t tiles, uint16_t components) {
  DataTiles d;
  // A single row of 16 x 16 tiles; with 65535 tiles, the tile indices fill the 16-bit Isot field.
  d.width = tiles * 16, d.height = 16, d.tileWidth = 16, d.tileHeight = 16;
  Bytes cs = dataMainHeader(d, components);
  // Tile 0's tile-part promises more than follows.
  addTilePart(cs, 0, 1000, {});
  return cs;
}

Bytes dataTilesFirstPacket(uint32_t w, uint32_t h, uint8_t blockExponent) {
  return firstPacket(w, h, blockExponent);
}

Bytes manyPassTiles(uint32_t width, uint32_t height, uint32_t tileSide, uint32_t passes) {
  Bytes cs = {0xFF, 0x4F, 0xFF, 0x51};
  // Lsiz 41 for one component.
  put16(cs, 41);
  put16(cs, 0);
  for (uint32_t v : {width, height, 0u, 0u, tileSide, tileSide, 0u, 0u}) put32(cs, v);
  put16(cs, 1);
  cs.insert(cs.end(), {0x07, 0x01, 0x01});
  // Precincts of 64 x 64 (Scod bit 0) at the one resolution, LRCP, one
  // layer, 64 x 64 code-blocks, the 5/3 wavelet.
  cs.insert(cs.end(),
            {0xFF, 0x52, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0x66});
  // No quantisation, guard bits 7, exponent 24: 7 + 24 - 1 = 30 bit-planes.
  cs.insert(cs.end(), {0xFF, 0x5C, 0x00, 0x04, 0xE0, 0xC0});
  // Every packet alike: the block included (the trees' one node is 0),
  // no zero bit-plane, the passes, Lblock 3 and a length of one byte.
  HeaderWriter h;
  // In order: a non-empty packet, the inclusion tree's one node, then the zero bit-plane tree's
  // one node.
  h.bit(1);
  h.bit(1);
  h.bit(1);
  // Codes the pass count: 1 as 0; 2 as 10; 3 to 5 as 11 plus 2 bits; 6 to 36 as 1111 plus 5 bits;
  // 37 and up as nine 1s plus 7 bits, which reaches 164 at most.
  if (passes == 1) {
    h.bit(0);
  } else if (passes == 2) {
    h.bits(2, 2);
  } else if (passes <= 5) {
    h.bits(3, 2), h.bits(passes - 3, 2);
  } else if (passes <= 36) {
    h.bits(0xF, 4), h.bits(passes - 6, 5);
  } else {
    h.bits(0x1FF, 9), h.bits(passes - 37, 7);
  }
  // Lblock is not raised.
  h.bit(0);
  int lengthBits = 3;
  // The length field takes Lblock 3 plus floor(log2 passes) bits; 30 passes give 7.
  for (uint32_t p = passes; p > 1; p >>= 1) ++lengthBits;
  h.bits(1, lengthBits);
  Bytes packet = h.finish();
  packet.push_back(0x55);
  const uint32_t across = (width + tileSide - 1) / tileSide, down = (height + tileSide - 1) / tileSide;
  for (uint32_t t = 0; t < across * down; ++t) {
    const uint32_t tw = std::min(tileSide, width - t % across * tileSide);
    const uint32_t th = std::min(tileSide, height - t / across * tileSide);
    // With 64 x 64 precincts, one layer and one resolution, a tile has one packet per 64 x 64
    // area, rounded up at the edges.
    const size_t packets = size_t(ceilShift(tw, 6)) * ceilShift(th, 6);
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + packets * packet.size()), {});
    for (size_t i = 0; i < packets; ++i) cs.insert(cs.end(), packet.begin(), packet.end());
  }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

Bytes emptyTilesOfManyComponents(uint32_t tilesAcross, uint32_t tilesDown, uint16_t components,
                                 uint8_t levels, uint8_t progression) {
  // Each tile side is 2^levels, so the lowest resolution of every tile is 1 x 1.
  const uint32_t side = uint32_t{1} << levels;
  Bytes cs = {0xFF, 0x4F, 0xFF, 0x51};
  put16(cs, 38 + 3 * uint32_t(components));
  put16(cs, 0);
  for (uint32_t v : {tilesAcross * side, tilesDown * side, 0u, 0u, side, side, 0u, 0u}) put32(cs, v);
  put16(cs, components);
  for (uint16_t c = 0; c < components; ++c) cs.insert(cs.end(), {0x07, 0x01, 0x01});
  // Maximal precincts, one layer, 64 x 64 code-blocks, the 5/3 wavelet.
  cs.insert(cs.end(),
            {0xFF, 0x52, 0x00, 0x0C, 0x00, progression, 0x00, 0x01, 0x00, levels, 0x04, 0x04, 0x00, 0x01});
  // No quantisation, guard bits 2, one exponent for each sub-band.
  const uint32_t bands = 1 + 3 * uint32_t(levels);
  cs.insert(cs.end(), {0xFF, 0x5C});
  put16(cs, 3 + bands);
  cs.push_back(0x40);
  // Each band's byte puts exponent 8 in the top five bits.
  cs.insert(cs.end(), bands, uint8_t(8 << 3));
  for (uint32_t t = 0; t < tilesAcross * tilesDown; ++t) {
    // A tile's whole body is one byte, a single empty packet.
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + 1), {});
    cs.push_back(0x00);
  }
  cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

Bytes jptReply(const Bytes& cs) {
  // Begins after SOC and skips marker segments by their lengths, up to the first SOT; all of it
  // goes into the main-header bin.
  size_t pos = 2;
  while (pos + 4 <= cs.size() && be16(&cs[pos]) != 0xFF90) pos += 2 + be16(&cs[pos + 2]);
  // Clamps pos when the last length points past the end.
  pos = std::min(pos, cs.size());
  Bytes reply = jpipMessage(3, Vantrel::JPIPClass::kMainHeader, 0, 0, true, 0,
                            Bytes(cs.begin(), cs.begin() + long(pos)));
  // Each tile's tile-parts in codestream order, gathered by tile.
  struct Bin {
    Bytes bytes;
    bool complete = false;
  };
  // Bins are kept in the order each tile first appears, while binOfTile maps a tile index to its
  // bin, so repeat tile-parts join the tile's earlier bytes.
  std::vector<std::pair<uint32_t, Bin>> bins;
  std::map<uint32_t, size_t> binOfTile;
  while (pos + kSotBytes <= cs.size() && be16(&cs[pos]) == 0xFF90) {
    const uint32_t tile = be16(&cs[pos + 4]), psot = be32(&cs[pos + 6]);
    // Psot 0 means the tile-part runs to the end of the stream; a Psot reaching past the end is
    // cut at the end.
    const size_t end = psot == 0 ? cs.size() : std::min(cs.size(), pos + psot);
    const auto [at, added] = binOfTile.emplace(tile, bins.size());
    if (added) bins.push_back({tile, Bin()});
    auto it = bins.begin() + long(at->second);
    it->second.bytes.insert(it->second.bytes.end(), cs.begin() + long(pos), cs.begin() + long(end));
    // Only the newest tile-part decides: the bin counts as complete when that part fits inside the
    // stream and is the tile's last (TPsot + 1 == TNsot).
    it->second.complete = psot != 0 && pos + psot <= cs.size() && cs[pos + 10] + 1 == cs[pos + 11];
    pos = end;
  }
  for (const auto& [tile, bin] : bins) {
    const Bytes message = jpipMessage(3, Vantrel::JPIPClass::kTile, 0, tile, bin.complete, 0, bin.bytes);
    reply.insert(reply.end(), message.begin(), message.end());
  }
  return reply;
}

std::vector<Input> inputs(bool large) {
  std::vector<Input> out;
  auto add = [&](const std::string& name, const std::string& description, const Bytes& cs) {
    // Unless large is set, streams over 100,000 bytes are left out, together with their JPT forms.
    if (!large && cs.size() > 100 * 1000) return;
    out.push_back({name, description, false, cs});
    out.push_back({"jpt-" + name, description + ", as a JPT reply", true, jptReply(cs)});
  };
  // Every case below is built twice: cut, with a Psot promising more than follows and no EOC, and
  // whole.
  for (const bool whole : {false, true}) {
    const std::string end = whole ? "whole" : "cut";
    add("layers-bomb-16-" + end, "2048 x 2048 gray, 65,535 layers, 16 one-byte headers of 2^18 code-blocks",
        layersBomb(16).codestream(whole));
    const std::pair<size_t, const char*> sizes[] = {{65535, "65kb"}, {size_t{1} << 20, "1mb"}};
    for (const auto& [bytes, size] : sizes) {
      const LayersBomb b = layersBombOfSize(bytes, whole);
      add(std::string("layers-bomb-") + size + "-" + end,
          std::to_string(bytes) + " bytes: 2048 x 2048 gray, 65,535 layers, " +
              std::to_string(b.packets.size()) + " one-byte headers of 2^18 code-blocks, COM padding",
          b.codestream(whole));
    }
    add("layers-bomb-edge-" + end,
        "2048 x 2048 gray, 65,535 layers, as many one-byte headers of 2^18 code-blocks as the work rule "
        "allows",
        layersBombAtTheRule(whole).codestream(whole));
    for (const uint32_t side : {32u, 128u})
      add("empty-tiles-" + std::to_string(side * side) + "-" + end,
          std::to_string(side * side) + " tiles of 2048 x 2048 gray, 4 x 4 code-blocks, " +
              (whole ? "every tile" : "tile 0 only") + " of one empty packet",
          emptyTiles(side, side, whole));
    DataTiles big;
    big.width = big.height = big.tileWidth = big.tileHeight = 8192;
    big.blockExponent = 2, big.layers = 100;
    add("big-tile-" + end, "one 8192 x 8192 tile of 4 x 4 code-blocks in 100 layers", big.codestream(whole));
    DataTiles four = big;
    four.width = four.height = 16384;
    add("four-big-tiles-" + end, "four 8192 x 8192 tiles of 4 x 4 code-blocks in 100 layers",
        four.codestream(whole));
    DataTiles ceiling;
    ceiling.width = 4 * 4096, ceiling.height = 4 * 3968, ceiling.tileWidth = 4096, ceiling.tileHeight = 3968;
    ceiling.blockExponent = 2, ceiling.levels = 2;
    add("ceiling-tiles-" + end,
        "16 tiles of 4096 x 3968 in 4 x 4 code-blocks, 2 levels, each under the ceiling",
        ceiling.codestream(whole));
    DataTiles late;
    late.width = late.height = late.tileWidth = late.tileHeight = 16384;
    late.lateBlockExponent = 2;
    add("late-cod-" + end, "one 16384 x 16384 tile of 64 x 64 whose second tile-part asks for 4 x 4",
        late.codestream(whole));
    // Built only in the cut form.
    if (!whole) add("tile-components-cut", "65,535 tiles of 24 components", manyTileComponents(65535, 24));
    DataTiles row;
    row.width = 64 * 4096, row.height = row.tileWidth = row.tileHeight = 4096;
    add("row-of-tiles-" + end, "64 tiles of 4096 x 4096 in a row, 64 x 64 code-blocks, no levels",
        row.codestream(whole));
    DataTiles three;
    three.width = 3 * 2048, three.height = three.tileHeight = 2046, three.tileWidth = 2048;
    three.blockExponent = 2;
    add("three-wide-tiles-" + end,
        "three tiles of 2048 x 2046 in a row, 4 x 4 code-blocks, no levels: whole-tile cost",
        three.codestream(whole));
    DataTiles colour;
    colour.width = colour.height = colour.tileWidth = colour.tileHeight = 256;
    colour.components = 16384, colour.colourTransform = true;
    add("colour-components-" + end,
        "one 256 x 256 tile of 16,384 components, the colour transform over the first three",
        colour.codestream(whole));
    for (const uint32_t side : {512u, 2048u}) {
      // The 2048 x 16384 tile is built only when large is set.
      if (side > 512 && !large) continue;
      DataTiles tall;
      tall.width = tall.tileWidth = side, tall.height = tall.tileHeight = 8 * side;
      tall.blockExponent = 3, tall.layers = 8;
      const std::string size = std::to_string(side) + "x" + std::to_string(8 * side);
      add("tall-tile-" + size + "-" + end,
          "one " + std::to_string(side) + " x " + std::to_string(8 * side) +
              " tile of 8 x 8 code-blocks in 8 layers, no levels",
          tall.codestream(whole));
    }
    const std::tuple<const char*, int, uint32_t> iterators[] = {
        {"pcrl", 3, 0}, {"pcrl-poc31", 3, 31}, {"lrcp", 0, 0}};
    for (const auto& [name, progression, changes] : iterators)
      add(std::string("iterator-") + name + "-8000-" + end,
          std::string("one 512 x 512 tile of 8,000 components, ") + name +
              ", component 0 in precincts of 1 x 1",
          iteratorTile(progression, 8000, changes, whole));
  }
  // These two are built only whole.
  add("tile-parts-16x64", "16 tiles of 16 x 16, each in 64 tile-parts of one packet", manyTileParts(4, 64));
  add("tile-parts-4096x255", "4,096 tiles of 16 x 16, each in 255 tile-parts of one packet",
      manyTileParts(64, 255));
  return out;
}

}  // namespace j2khostile
}  // namespace vxtest
