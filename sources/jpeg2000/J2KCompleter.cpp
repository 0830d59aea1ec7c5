#include "sources/jpeg2000/J2KCompleter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <tuple>

namespace Vantrel {

namespace {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kCOC = 0xFF53, kTLM = 0xFF55, kPLM = 0xFF57,
                   kPLT = 0xFF58, kQCD = 0xFF5C, kQCC = 0xFF5D, kRGN = 0xFF5E, kPOC = 0xFF5F, kPPM = 0xFF60,
                   kPPT = 0xFF61, kCOM = 0xFF64, kSOT = 0xFF90, kSOP = 0xFF91, kEPH = 0xFF92, kSOD = 0xFF93,
                   kEOC = 0xFFD9;
constexpr size_t kSOTSize = 12;  // marker, Lsot 10, Isot, Psot, TPsot, TNsot
constexpr uint32_t kMaxLevels = 32;
constexpr uint32_t kMaxComponents = 16384;
constexpr uint32_t kMaxTiles = 65535;
// Passes a code-block has at most (Table B.4): more is a damaged header.
constexpr int kMaxZeroPlanes = 76;
// A segment without termination takes every pass of the block.
constexpr uint32_t kUnboundedSegment = UINT32_MAX;
constexpr uint8_t kBypass = 0x01, kTermAll = 0x04, kHighThroughput = 0x40;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t ceilShift(int64_t a, uint32_t s) { return ceilDiv(a, int64_t{1} << s); }
int64_t floorShift(int64_t a, uint32_t s) { return a >> s; }

uint32_t floorLog2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// Bits of a packet header: after a 0xFF byte the next byte holds 7 bits.
class HeaderBits {
 public:
  HeaderBits(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // The next bit, -1 when the bytes end.
  int bit() {
    if (m_count == 0) {
      if (m_pos >= m_size) return -1;
      m_count = m_last == 0xFF ? 7 : 8;
      m_last = m_data[m_pos++];
    }
    --m_count;
    return (m_last >> m_count) & 1;
  }
  // n bits (n <= 32) as a number; false when the bytes end.
  bool bits(int n, uint32_t& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
      const int b = bit();
      if (b < 0) return false;
      value = value << 1 | uint32_t(b);
    }
    return true;
  }
  // The header ends on a byte; a final 0xFF is followed by a stuffed byte.
  bool align() {
    m_count = 0;
    if (m_last == 0xFF) {
      if (m_pos >= m_size) return false;
      m_last = m_data[m_pos++];
    }
    return true;
  }
  size_t used() const { return m_pos; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  uint8_t m_last = 0;
  int m_count = 0;
};

// The largest value of a tag-tree node (see TagTree::Node).
constexpr int kTagTreeMost = 999;

// A tag tree (B.10.2) over a grid of code-blocks.
class TagTree {
 public:
  TagTree(uint32_t across, uint32_t down) {
    do {
      m_levels.push_back({across, down, std::vector<Node>(size_t(across) * down)});
      across = (across + 1) / 2;
      down = (down + 1) / 2;
    } while (m_levels.back().across > 1 || m_levels.back().down > 1);
  }
  // Whether the leaf's value is below threshold: 1 yes, 0 no, -1 when the
  // bits end.
  int below(uint32_t x, uint32_t y, int threshold, HeaderBits& bits) {
    int low = 0;
    Node* node = nullptr;
    for (size_t k = m_levels.size(); k-- > 0;) {
      Level& level = m_levels[k];
      node = &level.nodes[size_t(y >> k) * level.across + (x >> k)];
      if (low > node->low)
        node->low = low;
      else
        low = node->low;
      while (low < threshold && low < node->value) {
        const int b = bits.bit();
        if (b < 0) return -1;
        if (b)
          node->value = low;
        else
          ++low;
      }
      node->low = low;
    }
    return node->value < threshold ? 1 : 0;
  }
  // The level nearest the root whose node over the leaf is known, without
  // reading a bit, to be at least threshold: no leaf below it is included
  // yet, nor now, and none reads a bit. -1 when there is none.
  int settledLevel(uint32_t x, uint32_t y, int threshold) const {
    int low = 0;
    for (size_t k = m_levels.size(); k-- > 0;) {
      const Level& level = m_levels[k];
      low = std::max(low, level.nodes[size_t(y >> k) * level.across + (x >> k)].low);
      if (low >= threshold) return int(k);
    }
    return -1;
  }

 private:
  // A node no bit has given a value counts as 999, as in the decoder,
  // whose trees hold no larger value: from layer 999 on it includes every
  // code-block its tree has not, without reading a bit, and climbs each
  // one's zero bit-planes to 999 one walk of the tree at a time. The walk
  // must read headers as the decoder does (so that such a header is found
  // bad here, and left out of what the decoder is handed).
  struct Node {
    int value = kTagTreeMost;
    int low = 0;
  };
  struct Level {
    uint32_t across, down;
    std::vector<Node> nodes;
  };
  std::vector<Level> m_levels;
};

// Coding passes of an included code-block (Table B.4); 0 when the bits end.
uint32_t codingPasses(HeaderBits& bits) {
  uint32_t v = 0;
  int b = bits.bit();
  if (b <= 0) return b == 0 ? 1 : 0;
  if ((b = bits.bit()) <= 0) return b == 0 ? 2 : 0;
  if (!bits.bits(2, v)) return 0;
  if (v != 3) return 3 + v;
  if (!bits.bits(5, v)) return 0;
  if (v != 31) return 6 + v;
  if (!bits.bits(7, v)) return 0;
  return 37 + v;
}

// Passes the next codeword segment of a block holds at most: one with
// termination on every pass; with the bypass, ten for the first (the
// arithmetic-coded planes before it starts), then two raw and one
// arithmetic-coded pass in turn.
uint32_t segmentPasses(uint8_t style, bool first, uint32_t previous) {
  if (style & kTermAll) return 1;
  if (style & kBypass) {
    if (first) return 10;
    return previous == 1 || previous == 10 ? 2 : 1;
  }
  return kUnboundedSegment;
}

// One marker segment of a header: its marker, and its body after the length.
struct Segment {
  uint16_t marker = 0;
  const uint8_t* body = nullptr;
  size_t length = 0;  // of the body
};

// Calls visit(segment) for the segments of h[pos, size) up to (not
// including) a marker without a length (SOT, SOD, EOC) or the end, until
// it returns false. Comments are stepped over: nothing here reads them, and
// nothing is held for any segment, so that a header of millions of small
// ones costs its bytes and no more. False when a segment does not fit or
// visit refused one; end is where the walk stopped.
template <typename Visit>
bool forEachSegment(const uint8_t* h, size_t size, size_t pos, size_t* end, Visit visit) {
  if (pos > size) return false;
  while (size - pos >= 2) {
    const uint16_t marker = be16(h + pos);
    if (marker == kSOT || marker == kSOD || marker == kEOC) break;
    if (size - pos < 4) return false;
    const size_t length = be16(h + pos + 2);
    if (length < 2 || size - pos - 2 < length) return false;
    if (marker != kCOM && !visit(Segment{marker, h + pos + 4, length - 2})) return false;
    pos += 2 + length;
  }
  if (end != nullptr) *end = pos;
  return true;
}

// The segments of a tile-part's header, as forEachSegment walks them.
bool readSegments(const uint8_t* h, size_t size, size_t pos, std::vector<Segment>& out, size_t* end) {
  return forEachSegment(h, size, pos, end, [&out](const Segment& g) {
    out.push_back(g);
    return true;
  });
}

// Segments of a main header that no decode reads: comments, and the
// tile-part and packet lengths of the whole codestream, which hold for no
// window of it nor any completion.
bool unreadInMainHeader(uint16_t marker) { return marker == kCOM || marker == kTLM || marker == kPLM; }

// The coding styles, quantisations and regions of interest of a tile are
// in its first tile-part's header or nowhere in it: the decoder would apply
// one in a later tile-part to the packets of the earlier ones too, which a
// tile rebuilt from the first tile-part's header would not.
bool onlyInFirstTilePart(uint16_t marker) {
  return marker == kCOD || marker == kCOC || marker == kQCD || marker == kQCC || marker == kRGN;
}

void appendSegment(const Segment& s, std::vector<uint8_t>& out) {
  const size_t length = s.length + 2;
  out.insert(out.end(), {uint8_t(s.marker >> 8), uint8_t(s.marker), uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), s.body, s.body + s.length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

bool J2KCodestreamLayout::applyStyle(const uint8_t* b, size_t n, uint16_t marker, J2KTileStyle& s) const {
  size_t at = 0;
  uint32_t component = 0;
  bool partitioned = false;
  if (marker == kCOD) {
    if (n < 10) return false;
    partitioned = (b[0] & 1) != 0;
    s.sop = (b[0] & 2) != 0;
    s.eph = (b[0] & 4) != 0;
    s.progression = b[1];
    s.layers = be16(b + 2);
    s.mct = b[4];
    if (s.progression > 4 || s.layers == 0) return false;
    at = 5;
  } else {
    const size_t idBytes = components() < 257 ? 1 : 2;
    if (n < idBytes + 6) return false;
    component = idBytes == 1 ? b[0] : be16(b);
    if (component >= components()) return false;
    partitioned = (b[idBytes] & 1) != 0;
    at = idBytes + 1;
  }
  J2KComponentStyle style;
  style.levels = b[at];
  style.xcb = uint8_t(b[at + 1] + 2);
  style.ycb = uint8_t(b[at + 2] + 2);
  style.blockStyle = b[at + 3];
  style.transform = b[at + 4];
  if (style.levels > kMaxLevels || style.xcb > 10 || style.ycb > 10 || style.xcb + style.ycb > 12 ||
      (style.blockStyle & kHighThroughput) != 0)
    return false;
  at += 5;
  if (partitioned && n < at + style.levels + 1) return false;
  for (uint32_t r = 0; r <= style.levels; ++r) {
    const uint8_t pp = partitioned ? b[at + r] : 0xFF;
    style.ppx[r] = partitioned ? pp & 0x0F : 15;
    style.ppy[r] = partitioned ? pp >> 4 : 15;
    if (r > 0 && (style.ppx[r] == 0 || style.ppy[r] == 0)) return false;
  }
  if (marker == kCOD) {
    for (auto& c : s.components) c = style;
  } else {
    s.components[component] = style;
  }
  return true;
}

bool J2KCodestreamLayout::parse(const uint8_t* h, size_t size) { return parseSegments(h, size, true); }

bool J2KCodestreamLayout::parseHeader(const uint8_t* h, size_t size) { return parseSegments(h, size, false); }

bool J2KCodestreamLayout::parseSegments(const uint8_t* h, size_t size, bool sotAfter) {
  *this = J2KCodestreamLayout();
  if (h == nullptr || size < 4 + 38 || be16(h) != kSOC || be16(h + 2) != kSIZ) return false;
  const uint8_t* s = h + 4;
  const size_t lsiz = be16(s);
  const uint32_t count = be16(s + 36);
  if (count == 0 || count > kMaxComponents || lsiz != 38 + 3 * size_t(count) || 4 + lsiz > size) return false;
  m_x1 = be32(s + 4), m_y1 = be32(s + 8), m_x0 = be32(s + 12), m_y0 = be32(s + 16);
  m_tw = be32(s + 20), m_th = be32(s + 24), m_tx0 = be32(s + 28), m_ty0 = be32(s + 32);
  if (m_x0 >= m_x1 || m_y0 >= m_y1 || m_tw == 0 || m_th == 0 || m_tx0 > m_x0 || m_ty0 > m_y0 ||
      m_tx0 + m_tw <= m_x0 || m_ty0 + m_th <= m_y0)
    return false;
  const int64_t across = ceilDiv(m_x1 - m_tx0, m_tw), down = ceilDiv(m_y1 - m_ty0, m_th);
  if (across * down > kMaxTiles) return false;
  m_across = uint32_t(across);
  m_tiles = uint32_t(across * down);
  for (uint32_t c = 0; c < count; ++c) {
    const uint8_t dx = s[38 + 3 * c + 1], dy = s[38 + 3 * c + 2];
    if (dx == 0 || dy == 0) return false;
    m_dx.push_back(dx);
    m_dy.push_back(dy);
  }
  m_main.components.resize(count);
  size_t end = 0;
  bool haveCod = false;
  // Two walks, as a COC holds for its component whatever the order of the
  // two: the COD and what the header holds first.
  const bool read = forEachSegment(h, size, 4 + lsiz, &end, [&](const Segment& g) {
    if (g.marker == kCOD) {
      if (!applyStyle(g.body, g.length, kCOD, m_main)) return false;
      haveCod = true;
    }
    m_poc = m_poc || g.marker == kPOC;
    m_ppm = m_ppm || g.marker == kPPM;
    return true;
  });
  if (!read || !haveCod) return false;
  // Only the whole header: it ends at the first tile-part.
  if (sotAfter ? (size - end < 2 || be16(h + end) != kSOT) : end != size) return false;
  return forEachSegment(h, end, 4 + lsiz, nullptr, [&](const Segment& g) {
    if (g.marker == kCOC && !applyStyle(g.body, g.length, kCOC, m_main)) return false;
    return g.marker != kPOC || readProgressionChanges(g.body, g.length, m_changes);
  });
}

bool J2KCodestreamLayout::readProgressionChanges(const uint8_t* b, size_t n,
                                                 std::vector<J2KProgressionChange>& out) const {
  // RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc; the components in two bytes
  // when there are more than 256.
  const size_t idBytes = components() < 257 ? 1 : 2;
  const size_t entry = 5 + 2 * idBytes;
  if (n == 0 || n % entry != 0) return false;
  for (size_t at = 0; at < n; at += entry) {
    const uint8_t* e = b + at;
    J2KProgressionChange c;
    c.r0 = e[0];
    c.c0 = idBytes == 1 ? e[1] : be16(e + 1);
    c.layers = be16(e + 1 + idBytes);
    c.r1 = e[3 + idBytes];
    c.c1 = idBytes == 1 ? e[4 + idBytes] : be16(e + 4 + idBytes);
    c.order = e[4 + 2 * idBytes];
    // A CEpoc of 0 stands for 256 components (16384 with two bytes).
    if (c.c1 == 0) c.c1 = idBytes == 1 ? 256 : 16384;
    if (c.order > 4) return false;
    out.push_back(c);
  }
  return true;
}

uint64_t J2KCodestreamLayout::tilePositions(uint32_t tile, uint64_t dx, uint64_t dy) const {
  if (dx == 0 || dy == 0 || tile >= m_tiles) return 0;
  const Extent t = tileExtent(tile);
  if (t.x1 <= t.x0 || t.y1 <= t.y0) return 0;
  // The origin, then each multiple of the step after it.
  const uint64_t across = uint64_t((t.x1 - 1) / int64_t(dx) - t.x0 / int64_t(dx) + 1);
  const uint64_t down = uint64_t((t.y1 - 1) / int64_t(dy) - t.y0 / int64_t(dy) + 1);
  return across * down;
}

bool J2KCodestreamLayout::tileStyle(const uint8_t* h, size_t size, J2KTileStyle& out) const {
  out = m_main;
  std::vector<Segment> segments;
  if (!readSegments(h, size, 0, segments, nullptr)) return false;
  // A tile's COD overrides the main header's COC too; its COC overrides
  // both.
  for (const Segment& g : segments)
    if (g.marker == kCOD && !applyStyle(g.body, g.length, kCOD, out)) return false;
  for (const Segment& g : segments)
    if (g.marker == kCOC && !applyStyle(g.body, g.length, kCOC, out)) return false;
  return true;
}

bool J2KCodestreamLayout::declared(const uint8_t* h, size_t size, uint64_t& tiles, uint32_t& components) {
  if (h == nullptr || size < 4 + 38 || be16(h) != kSOC || be16(h + 2) != kSIZ) return false;
  const uint8_t* s = h + 4;
  const int64_t x1 = be32(s + 4), y1 = be32(s + 8), tw = be32(s + 20), th = be32(s + 24);
  const int64_t tx0 = be32(s + 28), ty0 = be32(s + 32);
  if (tw == 0 || th == 0 || tx0 >= x1 || ty0 >= y1) return false;
  tiles = uint64_t(ceilDiv(x1 - tx0, tw)) * uint64_t(ceilDiv(y1 - ty0, th));
  components = be16(s + 36);
  return true;
}

J2KCodestreamLayout::Extent J2KCodestreamLayout::tileExtent(uint32_t tile) const {
  const int64_t p = tile % m_across, q = tile / m_across;
  return {std::max(m_tx0 + p * m_tw, m_x0), std::max(m_ty0 + q * m_th, m_y0),
          std::min(m_tx0 + (p + 1) * m_tw, m_x1), std::min(m_ty0 + (q + 1) * m_th, m_y1)};
}

J2KCodestreamLayout::Extent J2KCodestreamLayout::tileComponent(uint32_t tile, uint32_t c) const {
  const Extent t = tileExtent(tile);
  return {ceilDiv(t.x0, m_dx[c]), ceilDiv(t.y0, m_dy[c]), ceilDiv(t.x1, m_dx[c]), ceilDiv(t.y1, m_dy[c])};
}

uint64_t J2KCodestreamLayout::precinctsAcross(const J2KTileStyle& s, uint32_t tile, uint32_t c,
                                              uint32_t r) const {
  if (tile >= m_tiles || c >= components() || c >= s.components.size()) return 0;
  const J2KComponentStyle& cs = s.components[c];
  if (r > cs.levels) return 0;
  const Extent e = tileComponent(tile, c);
  const uint32_t n = cs.levels - r;
  const int64_t x0 = ceilShift(e.x0, n), x1 = ceilShift(e.x1, n);
  if (x1 <= x0) return 0;
  return uint64_t(ceilShift(x1, cs.ppx[r]) - floorShift(x0, cs.ppx[r]));
}

uint64_t J2KCodestreamLayout::precincts(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const {
  const uint64_t across = precinctsAcross(s, tile, c, r);
  if (across == 0) return 0;
  const J2KComponentStyle& cs = s.components[c];
  const Extent e = tileComponent(tile, c);
  const uint32_t n = cs.levels - r;
  const int64_t y0 = ceilShift(e.y0, n), y1 = ceilShift(e.y1, n);
  if (y1 <= y0) return 0;
  return across * uint64_t(ceilShift(y1, cs.ppy[r]) - floorShift(y0, cs.ppy[r]));
}

void J2KCodestreamLayout::precinctOrigin(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                                         uint64_t precinct, int64_t& x, int64_t& y) const {
  const uint64_t across = precinctsAcross(s, tile, c, r);
  const J2KComponentStyle& cs = s.components[c];
  const Extent e = tileComponent(tile, c), t = tileExtent(tile);
  const uint32_t n = cs.levels - r;
  const int64_t px = (floorShift(ceilShift(e.x0, n), cs.ppx[r]) + int64_t(precinct % across)) << cs.ppx[r];
  const int64_t py = (floorShift(ceilShift(e.y0, n), cs.ppy[r]) + int64_t(precinct / across)) << cs.ppy[r];
  x = std::max(px * m_dx[c] * (int64_t{1} << n), t.x0);
  y = std::max(py * m_dy[c] * (int64_t{1} << n), t.y0);
}

std::vector<J2KBandGrid> J2KCodestreamLayout::codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c,
                                                         uint32_t r, uint64_t precinct) const {
  std::vector<J2KBandGrid> bands;
  if (precinct >= precincts(s, tile, c, r)) return bands;
  const uint64_t across = precinctsAcross(s, tile, c, r);
  const J2KComponentStyle& cs = s.components[c];
  const Extent e = tileComponent(tile, c);
  const uint32_t n = cs.levels - r;
  const int64_t rx0 = ceilShift(e.x0, n), ry0 = ceilShift(e.y0, n);
  const uint32_t ppx = cs.ppx[r], ppy = cs.ppy[r];
  // The precinct in resolution coordinates.
  const int64_t px0 = (floorShift(rx0, ppx) + int64_t(precinct % across)) << ppx;
  const int64_t py0 = (floorShift(ry0, ppy) + int64_t(precinct / across)) << ppy;
  const int64_t px1 = px0 + (int64_t{1} << ppx), py1 = py0 + (int64_t{1} << ppy);
  struct Band {
    int xob, yob;
  };
  static const Band kLL[] = {{0, 0}};
  static const Band kDetail[] = {{1, 0}, {0, 1}, {1, 1}};
  const uint32_t cbw = r == 0 ? std::min<uint32_t>(cs.xcb, ppx) : std::min<uint32_t>(cs.xcb, ppx - 1);
  const uint32_t cbh = r == 0 ? std::min<uint32_t>(cs.ycb, ppy) : std::min<uint32_t>(cs.ycb, ppy - 1);
  uint64_t total = 0;
  const Band* list = r == 0 ? kLL : kDetail;
  const int count = r == 0 ? 1 : 3;
  for (int k = 0; k < count; ++k) {
    const Band& b = list[k];
    // The sub-band in its own coordinates, and the precinct within it.
    int64_t bx0, by0, bx1, by1, qx0 = px0, qy0 = py0, qx1 = px1, qy1 = py1;
    if (r == 0) {
      bx0 = ceilShift(e.x0, n), by0 = ceilShift(e.y0, n), bx1 = ceilShift(e.x1, n), by1 = ceilShift(e.y1, n);
    } else {
      const int64_t ox = int64_t(b.xob) << n, oy = int64_t(b.yob) << n;
      bx0 = ceilShift(e.x0 - ox, n + 1), bx1 = ceilShift(e.x1 - ox, n + 1);
      by0 = ceilShift(e.y0 - oy, n + 1), by1 = ceilShift(e.y1 - oy, n + 1);
      qx0 >>= 1, qy0 >>= 1, qx1 >>= 1, qy1 >>= 1;
    }
    qx0 = std::max(qx0, bx0), qy0 = std::max(qy0, by0), qx1 = std::min(qx1, bx1), qy1 = std::min(qy1, by1);
    J2KBandGrid g;
    if (qx1 > qx0 && qy1 > qy0) {
      g.across = uint32_t(ceilShift(qx1, cbw) - floorShift(qx0, cbw));
      g.down = uint32_t(ceilShift(qy1, cbh) - floorShift(qy0, cbh));
    }
    total += uint64_t(g.across) * g.down;
    // No tile that is decoded holds more (the header came from a file or a
    // peer).
    if (total > J2KCompleter::kMaxTileBlocks) return {};
    bands.push_back(g);
  }
  return bands;
}

uint64_t J2KCodestreamLayout::resolutionBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c,
                                               uint32_t r) const {
  if (precinctsAcross(s, tile, c, r) == 0) return 0;
  const J2KComponentStyle& cs = s.components[c];
  const Extent e = tileComponent(tile, c);
  const uint32_t n = cs.levels - r;
  // Code-blocks never straddle a precinct (they are no larger and both
  // grids start at 0), so the precincts' blocks are the sub-bands' blocks.
  const uint32_t cbw =
      r == 0 ? std::min<uint32_t>(cs.xcb, cs.ppx[r]) : std::min<uint32_t>(cs.xcb, cs.ppx[r] - 1);
  const uint32_t cbh =
      r == 0 ? std::min<uint32_t>(cs.ycb, cs.ppy[r]) : std::min<uint32_t>(cs.ycb, cs.ppy[r] - 1);
  uint64_t total = 0;
  // The lowest resolution is the LL band alone; the others HL, LH and HH.
  for (int k = r == 0 ? 0 : 1; k < (r == 0 ? 1 : 4); ++k) {
    int64_t bx0, by0, bx1, by1;
    if (r == 0) {
      bx0 = ceilShift(e.x0, n), by0 = ceilShift(e.y0, n), bx1 = ceilShift(e.x1, n), by1 = ceilShift(e.y1, n);
    } else {
      const int64_t ox = int64_t(k & 1) << n, oy = int64_t(k >> 1) << n;
      bx0 = ceilShift(e.x0 - ox, n + 1), bx1 = ceilShift(e.x1 - ox, n + 1);
      by0 = ceilShift(e.y0 - oy, n + 1), by1 = ceilShift(e.y1 - oy, n + 1);
    }
    if (bx1 <= bx0 || by1 <= by0) continue;
    total += uint64_t(ceilShift(bx1, cbw) - floorShift(bx0, cbw)) *
             uint64_t(ceilShift(by1, cbh) - floorShift(by0, cbh));
  }
  return total;
}

// ---------------------------------------------------------------------------
// Packet headers

struct J2KPacketReader::State {
  struct Block {
    bool included = false;
    uint32_t lblock = 3;
    uint32_t segmentMax = 0;     // passes the current segment may hold
    uint32_t segmentPasses = 0;  // passes it holds so far
    bool started = false;
  };
  std::vector<J2KBandGrid> bands;
  uint8_t style = 0;
  std::vector<TagTree> inclusion, zeroPlanes;
  std::vector<std::vector<Block>> blocks;
  bool broken = false;
};

J2KPacketReader::J2KPacketReader(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle)
    : m_state(new State) {
  m_state->bands = bands;
  m_state->style = blockStyle;
}

J2KPacketReader::~J2KPacketReader() = default;

J2KPacketReader::Result J2KPacketReader::next(const uint8_t* data, size_t size, size_t& headerBytes,
                                              uint64_t& bodyBytes, J2KHeaderWork* work) {
  State& s = *m_state;
  headerBytes = 0;
  bodyBytes = 0;
  if (s.broken) return kBad;
  // Tag-tree and block states change as the header is read: a header that
  // is not whole leaves them part way, so the reader serves no more layers.
  s.broken = true;
  HeaderBits bits(data, size);
  uint64_t body = 0;
  const int present = bits.bit();
  if (present < 0) return kShort;
  if (present == 1 && work != nullptr && !work->charge(blockCount(s.bands))) return kOverBudget;
  // The trees and block states are made when a packet first holds data:
  // empty packets of a large precinct cost nothing.
  if (present == 1 && s.blocks.size() != s.bands.size()) {
    for (const auto& g : s.bands) {
      s.inclusion.emplace_back(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
      s.zeroPlanes.emplace_back(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
      s.blocks.emplace_back(size_t(g.across) * g.down);
    }
  }
  for (size_t b = 0; present == 1 && b < s.bands.size(); ++b) {
    const J2KBandGrid& g = s.bands[b];
    for (uint32_t y = 0; y < g.down; ++y) {
      for (uint32_t x = 0; x < g.across; ++x) {
        State::Block& block = s.blocks[b][size_t(y) * g.across + x];
        // A run of blocks that the tag tree already leaves out costs no
        // bits: it is stepped over, so that reading stays cheap however
        // many blocks the budget lets a header name.
        if (!block.included) {
          const int k = s.inclusion[b].settledLevel(x, y, int(m_layer) + 1);
          if (k > 0) {
            x = std::min(g.across, ((x >> k) + 1) << k) - 1;
            continue;
          }
        }
        const int in = block.included ? bits.bit() : s.inclusion[b].below(x, y, int(m_layer) + 1, bits);
        if (in < 0) return kShort;
        if (in == 0) continue;
        m_passesRead = true;
        if (!block.included) {
          // Zero bit-planes: the leaf's value, found by raising the bar.
          int found = 0;
          for (int threshold = 1; found == 0; ++threshold) {
            if (threshold > kMaxZeroPlanes) return kBad;
            found = s.zeroPlanes[b].below(x, y, threshold, bits);
            if (found < 0) return kShort;
          }
          block.included = true;
        }
        uint32_t passes = codingPasses(bits);
        if (passes == 0) return kShort;
        for (int more = bits.bit();; more = bits.bit()) {
          if (more < 0) return kShort;
          if (more == 0) break;
          if (++block.lblock > 32) return kBad;
        }
        // One length per codeword segment the new passes reach into.
        if (!block.started) {
          block.started = true;
          block.segmentMax = segmentPasses(s.style, true, 0);
          block.segmentPasses = 0;
        } else if (block.segmentPasses == block.segmentMax) {
          block.segmentMax = segmentPasses(s.style, false, block.segmentMax);
          block.segmentPasses = 0;
        }
        while (passes > 0) {
          const uint32_t take = std::min(passes, block.segmentMax - block.segmentPasses);
          const uint32_t width = block.lblock + floorLog2(take);
          uint32_t length = 0;
          if (width > 32) return kBad;
          if (!bits.bits(int(width), length)) return kShort;
          body += length;
          block.segmentPasses += take;
          passes -= take;
          if (passes > 0) {
            block.segmentMax = segmentPasses(s.style, false, block.segmentMax);
            block.segmentPasses = 0;
          }
        }
      }
    }
  }
  if (!bits.align()) return kShort;
  headerBytes = bits.used();
  bodyBytes = body;
  s.broken = false;
  ++m_layer;
  return kWhole;
}

uint64_t blockCount(const std::vector<J2KBandGrid>& bands) {
  uint64_t n = 0;
  for (const J2KBandGrid& g : bands) n += uint64_t(g.across) * g.down;
  return n;
}

std::vector<size_t> wholePacketLengths(const uint8_t* data, size_t size,
                                       const std::vector<J2KBandGrid>& bands, uint8_t blockStyle,
                                       uint32_t layers, bool eph, J2KHeaderWork* work) {
  std::vector<size_t> lengths;
  if (bands.empty()) return lengths;
  J2KPacketReader reader(bands, blockStyle);
  size_t pos = 0;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const size_t start = pos;
    if (size - pos >= 2 && be16(data + pos) == kSOP) {
      if (size - pos < 6) return lengths;
      pos += 6;
    }
    size_t header = 0;
    uint64_t body = 0;
    if (reader.next(data + pos, size - pos, header, body, work) != J2KPacketReader::kWhole) return lengths;
    pos += header;
    if (eph) {
      if (size - pos < 2) return lengths;
      if (be16(data + pos) == kEPH) pos += 2;
    }
    if (body > size - pos) return lengths;
    pos += size_t(body);
    lengths.push_back(pos - start);
  }
  return lengths;
}

// ---------------------------------------------------------------------------
// Absent tiles

bool J2KAbsentTile::prepare(const J2KCodestreamLayout& layout, const uint8_t* h, size_t size) {
  m_header.clear();
  if (size < 6) return false;
  bool haveCod = false;
  // Each COD or COC without SOP, EPH or precinct sizes, and with one layer;
  // the main header's COCs come after, as they must override the COD.
  for (const bool cod : {true, false}) {
    const bool read = forEachSegment(h, size, 4 + size_t(be16(h + 4)), nullptr, [&](const Segment& g) {
      if (g.marker != (cod ? kCOD : kCOC)) return true;
      const size_t id = cod ? 0 : (layout.components() < 257 ? 1 : 2);
      if (g.length < id + (cod ? 10 : 6)) return false;
      std::vector<uint8_t> body(g.body, g.body + id + (cod ? 10 : 6));
      body[id] = 0;  // Scod, Scoc
      if (cod) body[2] = 0, body[3] = 1;
      const size_t length = body.size() + 2;
      m_header.insert(m_header.end(),
                      {0xFF, uint8_t(cod ? 0x52 : 0x53), uint8_t(length >> 8), uint8_t(length)});
      m_header.insert(m_header.end(), body.begin(), body.end());
      haveCod = haveCod || cod;
      return true;
    });
    if (!read) return false;
  }
  return haveCod && layout.tileStyle(m_header.data(), m_header.size(), m_style);
}

bool J2KAbsentTile::append(const J2KCodestreamLayout& layout, uint32_t tile, std::vector<uint8_t>& out,
                           J2KHeaderWork& work) const {
  const size_t sot = out.size();
  const uint8_t sotBytes[kSOTSize] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(tile >> 8), uint8_t(tile), 0, 0,
                                      0,    0,    0,    1};
  out.insert(out.end(), sotBytes, sotBytes + kSOTSize);
  out.insert(out.end(), m_header.begin(), m_header.end());
  out.push_back(0xFF);
  out.push_back(0x93);
  for (uint32_t c = 0; c < m_style.components.size(); ++c)
    for (uint32_t r = 0; r <= m_style.components[c].levels; ++r) {
      const uint64_t n = layout.precincts(m_style, tile, c, r);
      if (!work.charge(n + 1) || out.size() + n > J2KCompleter::kMaxOutputBytes) return false;
      out.insert(out.end(), size_t(n), 0x00);
    }
  putBe32(&out[sot + 6], uint32_t(out.size() - sot));
  return true;
}

// ---------------------------------------------------------------------------
// Completion

namespace {

// Whether a packet header is an empty packet's: one byte whose first bit
// is 0. Until a precinct's packet holds data, its reader is not made: a
// tile of many precincts of empty packets sets none up.
bool emptyHeader(const uint8_t* data, size_t size) { return size > 0 && (data[0] & 0x80) == 0; }

// A precinct of a tile, and a packet: a layer of one.
struct PrecinctRef {
  uint32_t resolution, component;
  uint64_t precinct;  // within its resolution
};
// The precincts of a tile in the order of its progression, the layers
// aside: each packet is a layer of one of them. False past the caps: the
// precincts one tile may set up, the packets the output still has room
// for, and the work (one per tile-component-resolution) it may cost.
bool precinctOrder(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                   std::vector<PrecinctRef>& precincts, std::vector<uint32_t>& order, uint64_t outputRoom,
                   J2KHeaderWork& work) {
  precincts.clear();
  order.clear();
  uint64_t total = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      if (!work.charge(1)) return false;
      total += layout.precincts(s, tile, c, r);
      if (total > J2KCompleter::kMaxTilePrecincts || total > outputRoom / s.layers) return false;
    }
  // Sort keys of the precincts: the order's fields outside the layer, then
  // the precinct's index (component, resolution, raster order) so that
  // equal places keep that order.
  struct Keyed {
    int64_t k0, k1, k2, k3;
    uint32_t index;
    bool operator<(const Keyed& o) const {
      return std::tie(k0, k1, k2, k3, index) < std::tie(o.k0, o.k1, o.k2, o.k3, o.index);
    }
  };
  std::vector<Keyed> keys;
  precincts.reserve(size_t(total));
  keys.reserve(size_t(total));
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      const uint64_t n = layout.precincts(s, tile, c, r);
      for (uint64_t p = 0; p < n; ++p) {
        const uint32_t index = uint32_t(precincts.size());
        precincts.push_back({r, c, p});
        int64_t x = 0, y = 0;
        if (s.progression >= 2) layout.precinctOrigin(s, tile, c, r, p, x, y);
        switch (s.progression) {
          case 0:  // layer, resolution, component, position
          case 1:  // resolution, layer, component, position
            keys.push_back({int64_t(r), 0, 0, 0, index});
            break;
          case 2:  // resolution, position, component
            keys.push_back({int64_t(r), y, x, int64_t(c), index});
            break;
          case 3:  // position, component, resolution
            keys.push_back({y, x, int64_t(c), int64_t(r), index});
            break;
          default:  // component, position, resolution
            keys.push_back({int64_t(c), y, x, int64_t(r), index});
            break;
        }
      }
    }
  std::sort(keys.begin(), keys.end());
  order.reserve(keys.size());
  for (const Keyed& k : keys) order.push_back(k.index);
  return true;
}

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

// Bytes read where they lie.
struct ByteView {
  const uint8_t* p = nullptr;
  size_t n = 0;
  const uint8_t* data() const { return p; }
  size_t size() const { return n; }
  const uint8_t& operator[](size_t i) const { return p[i]; }
};

struct TilePart {
  uint32_t tile = 0, index = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;       // bytes held
  uint64_t psot = 0;     // its length, 0 to the end
  size_t headerEnd = 0;  // offset of SOD
  bool headerWhole = false;
};

// The tile-parts of data[0, size), the bytes after a main header, as far as
// they came.
void cutParts(const uint8_t* data, size_t size, std::vector<J2KTilePartBytes>& parts) {
  size_t pos = 0;
  while (size - pos >= kSOTSize && be16(data + pos) == kSOT) {
    const uint64_t psot = be32(data + pos + 6);
    size_t take = size - pos;
    if (psot == 0) {
      // To the end of the codestream.
      if (take >= 2 && be16(data + size - 2) == kEOC) take -= 2;
    } else {
      take = size_t(std::min<uint64_t>(psot, take));
    }
    parts.push_back({data + pos, take});
    if (psot == 0 || psot > size - pos) break;
    pos += size_t(psot);
  }
}

// The completion of a main header (read where it lies, never copied: it may
// be mostly comments) and tile-parts; headerBytes is what the header took
// in the codestream, which the work rule counts.
VXStatus completeParts(const uint8_t* header, size_t headerSize, uint64_t headerBytes,
                       const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out, uint64_t* spent,
                       uint64_t* allowed) {
  using C = J2KCompleter;
  out.clear();
  if (header == nullptr) return VX_ERR_J2K_FATAL;
  // The header alone; a codestream of no tile-parts leaves its EOC on it.
  size_t size = headerSize;
  if (size >= 2 && be16(header + size - 2) == kEOC) size -= 2;
  uint64_t declaredTiles = 0;
  uint32_t declaredComponents = 0;
  if (J2KCodestreamLayout::declared(header, size, declaredTiles, declaredComponents) &&
      declaredTiles * declaredComponents > C::kMaxTileComponents)
    return VX_ERR_J2K_TOO_COSTLY;
  J2KCodestreamLayout layout;
  if (!layout.parseHeader(header, size)) return VX_ERR_J2K_FATAL;
  if (layout.hasPOC()) return VX_ERR_J2K_LAYOUT;
  const size_t lsiz = be16(header + 4);

  // The tile-parts of each tile, in order, up to the first one cut short.
  std::vector<std::vector<TilePart>> tiles(layout.tiles());
  std::vector<bool> ended(layout.tiles(), false);
  for (const J2KTilePartBytes& b : parts) {
    if (b.data == nullptr || b.size < kSOTSize || be16(b.data) != kSOT || be16(b.data + 2) != 10) continue;
    TilePart tp;
    tp.tile = be16(b.data + 4);
    tp.psot = be32(b.data + 6);
    tp.index = b.data[10];
    tp.data = b.data;
    tp.size = b.size;
    if (tp.tile >= layout.tiles() || ended[tp.tile]) continue;
    if (tp.psot != 0 && tp.psot < kSOTSize + 2) {
      ended[tp.tile] = true;
      continue;
    }
    if (tp.psot != 0) tp.size = size_t(std::min<uint64_t>(tp.size, tp.psot));
    std::vector<TilePart>& list = tiles[tp.tile];
    if (tp.index != list.size()) {
      ended[tp.tile] = true;  // a part missing before this one
      continue;
    }
    std::vector<Segment> segments;
    size_t end = 0;
    tp.headerWhole = readSegments(tp.data, tp.size, kSOTSize, segments, &end) && tp.size - end >= 2 &&
                     be16(tp.data + end) == kSOD;
    tp.headerEnd = end;
    if (!tp.headerWhole) {
      ended[tp.tile] = true;
      continue;
    }
    for (const Segment& g : segments)
      if (g.marker == kPOC || (!list.empty() && onlyInFirstTilePart(g.marker))) return VX_ERR_J2K_LAYOUT;
    list.push_back(tp);
    if (tp.psot == 0 || tp.size < tp.psot) ended[tp.tile] = true;
  }

  // Packed packet headers of the main header, per tile-part in codestream
  // order.
  std::vector<std::vector<uint8_t>> packedByPart;
  if (layout.hasPPM()) {
    std::vector<uint8_t> all;
    const bool read = forEachSegment(header, size, 4 + lsiz, nullptr, [&all](const Segment& g) {
      if (g.marker == kPPM && g.length >= 1) all.insert(all.end(), g.body + 1, g.body + g.length);
      return true;
    });
    if (!read) return VX_ERR_J2K_FATAL;
    for (size_t pos = 0; all.size() - pos >= 4;) {
      const uint64_t n = be32(&all[pos]);
      pos += 4;
      const size_t take = size_t(std::min<uint64_t>(n, all.size() - pos));
      packedByPart.emplace_back(all.begin() + long(pos), all.begin() + long(pos + take));
      pos += take;
    }
  }
  // The index of each received tile-part in codestream order.
  std::vector<std::vector<size_t>> partOrder(layout.tiles());
  {
    size_t k = 0;
    for (const J2KTilePartBytes& b : parts) {
      if (b.data == nullptr || b.size < kSOTSize || be16(b.data) != kSOT) continue;
      const uint32_t t = be16(b.data + 4);
      if (t < layout.tiles()) partOrder[t].push_back(k);
      ++k;
    }
  }

  // The main header, without what no longer holds or nothing decodes.
  out.insert(out.end(), header, header + 4 + lsiz);
  const bool copied = forEachSegment(header, size, 4 + lsiz, nullptr, [&out](const Segment& g) {
    if (!unreadInMainHeader(g.marker) && g.marker != kPPM) appendSegment(g, out);
    return true;
  });
  if (!copied) return VX_ERR_J2K_FATAL;

  // What decoding may cost grows with the bytes that came (the work rule),
  // the header's comments too.
  uint64_t held = headerBytes, partBytes = 0;
  for (const J2KTilePartBytes& b : parts) partBytes += b.size;
  held += partBytes;
  // The completion is about as long as what it keeps: one allocation, not
  // a doubling that holds it twice for a moment.
  out.reserve(size_t(std::min<uint64_t>(out.size() + partBytes + 65536, C::kMaxOutputBytes)));
  J2KHeaderWork work(C::workBudget(held));
  std::vector<J2KTileStyle> styles(layout.tiles());
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = tiles[t];
    if (list.empty()) continue;
    styles[t] = layout.mainStyle();
    if (!layout.tileStyle(list[0].data + kSOTSize, list[0].headerEnd - kSOTSize, styles[t]))
      return VX_ERR_J2K_FATAL;
    if (C::tileBlocks(layout, styles[t], t) > C::kMaxTileBlocks) return VX_ERR_J2K_TOO_COSTLY;
  }
  const uint64_t budget = work.left;
  if (allowed != nullptr) *allowed = budget;
  // A failure past the work rule, or of the caps.
  auto refusal = [&work] { return work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL; };
  std::vector<PrecinctRef> precincts;
  std::vector<uint32_t> order;
  J2KAbsentTile absent;
  if (!absent.prepare(layout, header, size)) return VX_ERR_J2K_FATAL;
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = tiles[t];
    if (list.empty()) {
      if (!absent.append(layout, t, out, work)) return refusal();
      continue;
    }
    const J2KTileStyle& style = styles[t];
    std::vector<Segment> tileSegments;
    if (!readSegments(list[0].data, list[0].headerEnd, kSOTSize, tileSegments, nullptr))
      return VX_ERR_J2K_FATAL;
    // The packet bodies, and the packet headers when they are packed. The
    // bodies of a tile of one tile-part are read where they lie: a large
    // single-tile codestream is not copied once more.
    std::vector<uint8_t> joined, packed;
    bool isPacked = layout.hasPPM();
    for (size_t i = 0; i < list.size(); ++i) {
      const TilePart& tp = list[i];
      if (list.size() > 1) joined.insert(joined.end(), tp.data + tp.headerEnd + 2, tp.data + tp.size);
      std::vector<Segment> segments;
      if (!readSegments(tp.data, tp.headerEnd, kSOTSize, segments, nullptr)) return VX_ERR_J2K_FATAL;
      for (const Segment& g : segments)
        if (g.marker == kPPT && g.length >= 1) {
          isPacked = true;
          packed.insert(packed.end(), g.body + 1, g.body + g.length);
        }
      if (layout.hasPPM() && i < partOrder[t].size() && partOrder[t][i] < packedByPart.size()) {
        const auto& p = packedByPart[partOrder[t][i]];
        packed.insert(packed.end(), p.begin(), p.end());
      }
    }
    const TilePart& first = list[0];
    const ByteView body = list.size() > 1
                              ? ByteView{joined.data(), joined.size()}
                              : ByteView{first.data + first.headerEnd + 2, first.size - first.headerEnd - 2};
    // An empty packet is one byte, and its SOP and EPH when used.
    const uint64_t emptyPacket = 1 + (style.sop ? 6 : 0) + (style.eph ? 2 : 0);
    const uint64_t room = (C::kMaxOutputBytes - std::min(out.size(), C::kMaxOutputBytes)) / emptyPacket;
    if (!precinctOrder(layout, style, t, precincts, order, room, work)) return refusal();
    std::vector<std::unique_ptr<J2KPacketReader>> readers(precincts.size());
    std::vector<uint32_t> emptyLayers(precincts.size(), 0);
    // The state of the precincts' readers is held for the tile.
    uint64_t blockBudget = C::kMaxTileBlocks;

    const size_t sot = out.size();
    const uint8_t sotBytes[kSOTSize] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(t >> 8), uint8_t(t), 0, 0,
                                        0,    0,    0,    1};
    out.insert(out.end(), sotBytes, sotBytes + kSOTSize);
    for (const Segment& g : tileSegments)
      if (g.marker != kPLT && g.marker != kPPT) appendSegment(g, out);
    out.push_back(0xFF);
    out.push_back(0x93);

    size_t pos = 0, hpos = 0;
    bool stopped = false;
    uint32_t sequence = 0;
    VXStatus failed = VX_OK;
    forEachPacket(style, precincts, order, [&](uint32_t, uint32_t index) {
      if (out.size() > C::kMaxOutputBytes) {
        failed = VX_ERR_J2K_FATAL;
        return false;
      }
      const uint8_t* headerData = nullptr;
      size_t headerBytes = 0;
      uint64_t bodyBytes = 0;
      size_t bodyAt = 0;
      if (!stopped) {
        size_t at = pos;
        if (style.sop && body.size() - at >= 2 && be16(&body[at]) == kSOP) {
          if (body.size() - at < 6)
            stopped = true;
          else
            at += 6;
        }
        std::unique_ptr<J2KPacketReader>& reader = readers[index];
        const PrecinctRef& ref = precincts[index];
        const uint8_t* src = isPacked ? packed.data() + hpos : body.data() + at;
        const size_t avail = isPacked ? packed.size() - hpos : body.size() - at;
        if (!stopped && reader == nullptr && emptyHeader(src, avail)) {
          headerBytes = 1;
          ++emptyLayers[index];
        } else if (!stopped) {
          if (reader == nullptr) {
            const auto bands = layout.codeBlocks(style, t, ref.component, ref.resolution, ref.precinct);
            const uint64_t blocks = blockCount(bands);
            if (bands.empty() || blocks > blockBudget) {
              failed = VX_ERR_J2K_LAYOUT;
              return false;
            }
            blockBudget -= blocks;
            reader.reset(new J2KPacketReader(bands, style.components[ref.component].blockStyle));
            reader->passEmpty(emptyLayers[index]);
          }
          const J2KPacketReader::Result result = reader->next(src, avail, headerBytes, bodyBytes, &work);
          if (result == J2KPacketReader::kOverBudget) {
            failed = VX_ERR_J2K_TOO_COSTLY;
            return false;
          }
          stopped = result != J2KPacketReader::kWhole;
        }
        if (!stopped) {
          headerData = src;
          size_t afterHeader = headerBytes;
          if (style.eph) {
            if (avail - afterHeader < 2)
              stopped = true;
            else if (be16(src + afterHeader) == kEPH)
              afterHeader += 2;
          }
          if (!stopped) {
            if (isPacked) {
              hpos += afterHeader;
              bodyAt = at;
            } else {
              bodyAt = at + afterHeader;
            }
            if (bodyBytes > body.size() - bodyAt) stopped = true;
          }
        }
      }
      if (stopped) {
        // A packet that did not arrive stands in as an empty one, with its
        // SOP and EPH: writing it costs about what a unit of work does for
        // each byte, and a few bytes of headers may declare hundreds of
        // millions of them.
        if (!work.charge(emptyPacket)) {
          failed = VX_ERR_J2K_TOO_COSTLY;
          return false;
        }
      }
      if (style.sop) {
        out.insert(out.end(), {0xFF, 0x91, 0x00, 0x04, uint8_t(sequence >> 8), uint8_t(sequence)});
      }
      ++sequence;
      if (stopped) {
        out.push_back(0x00);
      } else {
        out.insert(out.end(), headerData, headerData + headerBytes);
      }
      if (style.eph) out.insert(out.end(), {0xFF, 0x92});
      if (!stopped) {
        out.insert(out.end(), body.data() + bodyAt, body.data() + bodyAt + bodyBytes);
        pos = bodyAt + size_t(bodyBytes);
      }
      return true;
    });
    if (failed != VX_OK) return failed;
    const bool data =
        std::any_of(readers.begin(), readers.end(), [](const auto& r) { return r && r->passesRead(); });
    // A tile with data is decoded: its code-blocks are set up and the
    // decoder's packet iterator walks it.
    if (data && (!work.charge(C::tileSetupWork(layout, C::tileBlocks(layout, style, t))) ||
                 !work.charge(C::iteratorWork(layout, style, t, {}))))
      return VX_ERR_J2K_TOO_COSTLY;
    const uint64_t psot = out.size() - sot;
    if (psot > UINT32_MAX || out.size() > C::kMaxOutputBytes) return VX_ERR_J2K_FATAL;
    putBe32(&out[sot + 6], uint32_t(psot));
  }
  if (spent != nullptr) *spent = budget - work.left;
  out.push_back(0xFF);
  out.push_back(0xD9);
  return VX_OK;
}

}  // namespace

VXStatus J2KCompleter::complete(const uint8_t* mainHeader, size_t headerSize,
                                const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out,
                                uint64_t* spent, uint64_t* allowed) {
  return completeParts(mainHeader, headerSize, headerSize, parts, out, spent, allowed);
}

VXStatus J2KCompleter::completeCut(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   uint64_t* spent, uint64_t* allowed) {
  out.clear();
  if (data == nullptr || size < 4 || be16(data) != kSOC) return VX_ERR_J2K_FATAL;
  size_t pos = 0;
  if (!forEachSegment(data, size, 2, &pos, [](const Segment&) { return true; }) || size - pos < 2 ||
      be16(data + pos) != kSOT)
    return VX_ERR_J2K_FATAL;
  std::vector<J2KTilePartBytes> parts;
  cutParts(data + pos, size - pos, parts);
  return completeParts(data, pos, pos, parts, out, spent, allowed);
}

VXStatus J2KCompleter::completeCut(const J2KMainHeader& header, const uint8_t* rest, size_t size,
                                   std::vector<uint8_t>& out, uint64_t* spent, uint64_t* allowed) {
  out.clear();
  if (header.kept == nullptr) return VX_ERR_J2K_FATAL;
  std::vector<J2KTilePartBytes> parts;
  if (rest != nullptr) cutParts(rest, size, parts);
  return completeParts(header.kept->data(), header.kept->size(), header.length, parts, out, spent, allowed);
}

bool J2KCompleter::isWhole(const uint8_t* data, size_t size) {
  auto read = [&](uint64_t at, uint8_t* to, size_t n) {
    if (at > size || size - at < n) return false;
    std::memcpy(to, data + at, n);
    return true;
  };
  return isWhole(read, size);
}

namespace {

// Walks the main header to the first SOT (pos), its segments stepped over
// by their lengths; what decodes read of it (see J2KMainHeader) is
// appended to kept when given, the rest never read. False when the bytes
// end first or what is kept is longer than any completion may be: the walk
// costs the header's bytes, what it holds only the segments it keeps.
bool walkMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& pos,
                    std::vector<uint8_t>* kept) {
  uint8_t b[4];
  if (!read(0, b, 2) || be16(b) != kSOC) return false;
  if (kept != nullptr) kept->assign(b, b + 2);
  uint64_t keptBytes = 2;
  pos = 2;
  for (;;) {
    // A codestream cut right after the header's SOT marker still has its
    // header whole.
    if (!read(pos, b, 4)) return read(pos, b, 2) && be16(b) == kSOT;
    const uint16_t marker = be16(b);
    if (marker == kSOT) return true;
    const uint16_t length = be16(b + 2);
    if (length < 2) return false;
    if (!unreadInMainHeader(marker)) {
      keptBytes += 2 + uint64_t(length);
      if (keptBytes > J2KCompleter::kMaxOutputBytes) return false;
      if (kept != nullptr) {
        // A segment's bytes are had before more than its 64 KiB is taken.
        const size_t at = kept->size();
        kept->resize(at + 2 + length);
        if (!read(pos, kept->data() + at, 2 + size_t(length))) return false;
      }
    }
    pos += 2 + uint64_t(length);
  }
}

// Whether the tile-parts from pos on all fit, ending in EOC.
bool tilePartsWhole(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                    uint64_t pos) {
  uint8_t b[kSOTSize];
  for (;;) {
    if (!read(pos, b, 2)) return false;
    if (be16(b) == kEOC) return true;
    if (be16(b) != kSOT || !read(pos, b, kSOTSize)) return false;
    const uint64_t psot = be32(b + 6);
    if (psot == 0) {
      // The last tile-part runs to an EOC at the end.
      return size >= pos + kSOTSize + 2 && read(size - 2, b, 2) && be16(b) == kEOC;
    }
    if (psot < kSOTSize + 2 || psot > size - pos) return false;
    pos += psot;
  }
}

}  // namespace

bool J2KCompleter::readMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                                  J2KMainHeader& out) {
  out = J2KMainHeader();
  auto kept = std::make_shared<std::vector<uint8_t>>();
  uint64_t length = 0;
  if (!walkMainHeader(read, length, kept.get())) return false;
  out.kept = std::move(kept);
  out.length = length;
  return true;
}

bool J2KCompleter::isWhole(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size) {
  uint64_t pos = 0;
  return walkMainHeader(read, pos, nullptr) && tilePartsWhole(read, size, pos);
}

bool J2KCompleter::isWhole(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                           const J2KMainHeader& header) {
  return header.kept != nullptr && tilePartsWhole(read, size, header.length);
}

uint64_t J2KCompleter::tileBlocks(const J2KCodestreamLayout& layout, const J2KTileStyle& style,
                                  uint32_t tile) {
  uint64_t n = 0;
  for (uint32_t c = 0; c < style.components.size() && c < layout.components(); ++c)
    for (uint32_t r = 0; r <= style.components[c].levels; ++r) {
      const uint64_t b = layout.resolutionBlocks(style, tile, c, r) + 1;
      n = b > UINT64_MAX - n ? UINT64_MAX : n + b;
    }
  return n;
}

uint64_t J2KCompleter::tileSetupWork(const J2KCodestreamLayout& layout, uint64_t blocks) {
  const uint64_t setup = blocks > UINT64_MAX / kSetupWork ? UINT64_MAX : blocks * kSetupWork;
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

uint64_t J2KCompleter::iteratorSteps(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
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

uint64_t J2KCompleter::iteratorWork(const J2KCodestreamLayout& layout, const J2KTileStyle& style,
                                    uint32_t tile, const std::vector<J2KProgressionChange>& changes) {
  const uint64_t steps = iteratorSteps(layout, style, tile, changes);
  return steps / kStepsPerWork + (steps % kStepsPerWork != 0 ? 1 : 0);
}

namespace {

// A packet that carries no data takes at most this many bytes: SOP, a
// header of a few bytes (its tag-tree bits) and EPH.
constexpr uint64_t kEmptyPacketMost = 16;
// A tile body larger than this is not read to see whether it is empty.
constexpr uint64_t kMaxReadBody = uint64_t{16} << 20;

// A tile-part found by its markers: where its SOT is, its length and
// where its body starts (after SOD).
struct PartPlace {
  uint64_t at = 0, psot = 0, body = 0;
};

// Whether a tile's packets, in its bodies, carry no code-block data at all
// (each header is empty, or present without a block included or with no
// bytes for the blocks it includes): then every coefficient is zero. The
// headers are read as the decoder reads them, at most work's worth.
bool packetsCarryNothing(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                         const std::vector<uint8_t>& body, J2KHeaderWork& work) {
  std::vector<PrecinctRef> precincts;
  std::vector<uint32_t> order;
  // The precincts are capped; the packets are not written anywhere.
  if (!precinctOrder(layout, style, tile, precincts, order, UINT64_MAX, work)) return false;
  std::vector<std::unique_ptr<J2KPacketReader>> readers(precincts.size());
  std::vector<uint32_t> emptyLayers(precincts.size(), 0);
  uint64_t blockBudget = J2KCompleter::kMaxTileBlocks;
  size_t pos = 0;
  bool nothing = true;
  forEachPacket(style, precincts, order, [&](uint32_t, uint32_t index) {
    // The decoder takes the packets after the end of a tile's bytes as
    // empty.
    if (pos == body.size()) return false;
    if (style.sop && body.size() - pos >= 6 && be16(&body[pos]) == kSOP) pos += 6;
    std::unique_ptr<J2KPacketReader>& reader = readers[index];
    if (reader == nullptr && emptyHeader(body.data() + pos, body.size() - pos)) {
      ++emptyLayers[index];
      ++pos;
      if (style.eph && body.size() - pos >= 2 && be16(&body[pos]) == kEPH) pos += 2;
      return true;
    }
    if (reader == nullptr) {
      const PrecinctRef& ref = precincts[index];
      const auto bands = layout.codeBlocks(style, tile, ref.component, ref.resolution, ref.precinct);
      const uint64_t blocks = blockCount(bands);
      if (bands.empty() || blocks > blockBudget) return nothing = false;
      blockBudget -= blocks;
      reader.reset(new J2KPacketReader(bands, style.components[ref.component].blockStyle));
      reader->passEmpty(emptyLayers[index]);
    }
    size_t header = 0;
    uint64_t bytes = 0;
    // A block with coding passes but no bytes still decodes to something.
    if (reader->next(body.data() + pos, body.size() - pos, header, bytes, &work) != J2KPacketReader::kWhole ||
        reader->passesRead())
      return nothing = false;
    pos += header;
    if (style.eph && body.size() - pos >= 2 && be16(&body[pos]) == kEPH) pos += 2;
    return true;
  });
  return nothing;
}

}  // namespace

VXStatus J2KCompleter::survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                              J2KSurvey& out) {
  J2KMainHeader header;
  if (!readMainHeader(read, header)) {
    out = J2KSurvey();
    return VX_ERR_J2K_FATAL;
  }
  return survey(read, size, header, out);
}

VXStatus J2KCompleter::survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                              const J2KMainHeader& header, J2KSurvey& out) {
  out = J2KSurvey();
  if (header.kept == nullptr) return VX_ERR_J2K_FATAL;
  const std::vector<uint8_t>& kept = *header.kept;
  uint8_t b[kSOTSize];
  const uint64_t headerSize = header.length;
  // Before any walk sets a structure up for each tile and component.
  uint64_t declaredTiles = 0;
  uint32_t declaredComponents = 0;
  if (J2KCodestreamLayout::declared(kept.data(), kept.size(), declaredTiles, declaredComponents) &&
      declaredTiles * declaredComponents > kMaxTileComponents)
    return VX_ERR_J2K_TOO_COSTLY;
  J2KCodestreamLayout& layout = out.layout;
  if (!layout.parseHeader(kept.data(), kept.size())) return VX_ERR_J2K_FATAL;
  out.decoded.assign(layout.tiles(), 0);
  out.tiles.resize(layout.tiles());

  // The tile-parts of each tile, by their markers; styles only in each
  // tile's first.
  std::vector<std::vector<PartPlace>> tiles(layout.tiles());
  // The progression changes of tiles that have their own (after the main
  // header's, which every tile has).
  std::vector<std::vector<J2KProgressionChange>> changes(layout.tiles());
  std::vector<uint8_t> segment;
  bool packed = layout.hasPPM();
  for (uint64_t at = headerSize;;) {
    if (!read(at, b, 2)) return VX_ERR_J2K_FATAL;
    if (be16(b) == kEOC) break;
    if (be16(b) != kSOT || !read(at, b, kSOTSize) || be16(b + 2) != kSOTSize - 2) return VX_ERR_J2K_FATAL;
    const uint32_t tile = be16(b + 4);
    uint64_t psot = be32(b + 6);
    if (psot == 0) psot = size >= at + 2 ? size - at - 2 : 0;
    if (tile >= layout.tiles() || psot < kSOTSize + 2 || psot > size - at) return VX_ERR_J2K_FATAL;
    uint64_t end = at + kSOTSize;
    for (;;) {
      if (end + 2 > at + psot || !read(end, b, 2)) return VX_ERR_J2K_FATAL;
      const uint16_t marker = be16(b);
      if (marker == kSOD) break;
      if (!tiles[tile].empty() && onlyInFirstTilePart(marker)) return VX_ERR_J2K_LAYOUT;
      packed = packed || marker == kPPT;
      if (end + 4 > at + psot || !read(end, b, 4)) return VX_ERR_J2K_FATAL;
      const uint16_t length = be16(b + 2);
      if (length < 2 || end + 2 + length > at + psot) return VX_ERR_J2K_FATAL;
      if (marker == kPOC) {
        segment.resize(length - 2);
        std::vector<J2KProgressionChange>& list = changes[tile];
        if (list.empty()) list = layout.progressionChanges();
        if (segment.empty() || !read(end + 4, segment.data(), segment.size()) ||
            !layout.readProgressionChanges(segment.data(), segment.size(), list))
          return VX_ERR_J2K_FATAL;
      }
      end += 2 + uint64_t(length);
    }
    tiles[tile].push_back({at, psot, end + 2});
    out.tiles[tile].parts.push_back({at, psot});
    at += psot;
  }
  out.mainHeader = header;
  out.windowed = !packed;

  const uint64_t packedMain = layout.hasPPM() ? headerSize : 0;
  // The headers read to tell tiles without data, within the rule for the
  // whole codestream: headers that include no code-block still visit their
  // precincts, and a header per tile of many tiles must not buy a fresh
  // budget each.
  J2KHeaderWork headersRead(workBudget(size));
  uint64_t certain = 0;
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<PartPlace>& parts = tiles[t];
    if (parts.empty()) {
      ++out.knownTiles;
      continue;
    }
    // The tile's style is its first tile-part's.
    J2KTileStyle style;
    uint64_t bytes = 0, bodyBytes = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      const PartPlace& p = parts[i];
      if (i == 0) {
        std::vector<uint8_t> h(size_t(p.body - 2 - p.at - kSOTSize));
        if (!h.empty() && !read(p.at + kSOTSize, h.data(), h.size())) return VX_ERR_J2K_FATAL;
        if (!layout.tileStyle(h.data(), h.size(), style)) return VX_ERR_J2K_FATAL;
      }
      bytes += p.psot;
      bodyBytes += p.at + p.psot - p.body;
    }
    const uint64_t blocks = tileBlocks(layout, style, t);
    J2KSurvey::Tile& tile = out.tiles[t];
    tile.blocks = blocks;
    tile.bytes = bytes;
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
    if (!packed) {
      // A tile whose packets carry no data is never decoded. Such packets
      // take a few bytes each (a header of a bit or a few, its SOP and EPH),
      // so only a body no longer than that is read.
      uint64_t precincts = 0;
      for (uint32_t c = 0; c < style.components.size(); ++c)
        for (uint32_t r = 0; r <= style.components[c].levels; ++r)
          precincts = saturatingAdd(precincts, layout.precincts(style, t, c, r));
      const uint64_t packets = saturatingMul(precincts, style.layers);
      if (bodyBytes <= std::min(saturatingMul(packets, kEmptyPacketMost), kMaxReadBody)) {
        std::vector<uint8_t> body;
        body.reserve(size_t(bodyBytes));
        for (const PartPlace& p : parts) {
          const size_t at = body.size();
          body.resize(at + size_t(p.at + p.psot - p.body));
          if (body.size() > at && !read(p.body, body.data() + at, body.size() - at)) return VX_ERR_J2K_FATAL;
        }
        const bool nothing = packetsCarryNothing(layout, style, t, body, headersRead);
        if (headersRead.exceeded) return VX_ERR_J2K_TOO_COSTLY;
        if (nothing) {
          ++out.knownTiles;
          continue;
        }
      }
    }
    if (blocks > kMaxTileBlocks) return VX_ERR_J2K_TOO_COSTLY;
    out.decoded[t] = 1;
    // What every decode of the tile costs whatever its packets hold: its
    // code-blocks set up and the packet iterator's walk. Past the rule, no
    // count of the headers can bring the codestream back within it.
    const uint64_t fixed = saturatingAdd(
        tileSetupWork(layout, blocks),
        iteratorWork(layout, style, t, changes[t].empty() ? layout.progressionChanges() : changes[t]));
    certain = saturatingAdd(certain, fixed);
    if (certain > workBudget(size)) return VX_ERR_J2K_TOO_COSTLY;
    // Each header that holds data takes a byte or more and visits its
    // precinct's blocks once a layer at most.
    const uint64_t visits = saturatingMul(std::min<uint64_t>(style.layers, bytes + packedMain), blocks);
    tile.work = saturatingAdd(fixed, visits);
    out.work = saturatingAdd(out.work, tile.work);
  }
  out.budget = workBudget(size);
  return VX_OK;
}

}  // namespace Vantrel
