#include "sources/jpeg2000/JPIPPrecincts.h"

#include <algorithm>
#include <climits>

namespace Vantrel {

namespace {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kCOC = 0xFF53, kTLM = 0xFF55, kPLM = 0xFF57,
                   kPLT = 0xFF58, kPOC = 0xFF5F, kSOT = 0xFF90, kSOP = 0xFF91, kEPH = 0xFF92, kSOD = 0xFF93,
                   kEOC = 0xFFD9;
constexpr uint32_t kMaxLevels = 32;
// More code-blocks than this in one precinct is no codestream worth
// parsing: the header came from the peer.
constexpr uint64_t kMaxBlocksPerPrecinct = 1 << 16;
// Packets a rebuild writes at most (empty ones included).
constexpr uint64_t kMaxPackets = uint64_t{1} << 24;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t ceilShift(int64_t a, uint32_t s) { return ceilDiv(a, int64_t{1} << s); }
int64_t floorShift(int64_t a, uint32_t s) { return a >> s; }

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

 private:
  struct Node {
    int value = INT_MAX;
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

uint32_t floorLog2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// Marker segments of a header from pos on, up to SOT, SOD or EOC, with
// what a rebuilt codestream must not carry removed: packet lengths and
// tile-part lengths no longer match, and the packets go in layer-resolution-component-position order.
bool copyHeaderSegments(const std::vector<uint8_t>& h, size_t pos, std::vector<uint8_t>& out) {
  while (pos + 2 <= h.size()) {
    const uint16_t marker = be16(&h[pos]);
    if (marker == kSOT || marker == kSOD || marker == kEOC) return true;
    if (pos + 4 > h.size()) return false;
    const size_t length = be16(&h[pos + 2]);
    if (length < 2 || pos + 2 + length > h.size()) return false;
    if (marker != kTLM && marker != kPLM && marker != kPLT && marker != kPOC) {
      const size_t at = out.size();
      out.insert(out.end(), h.begin() + long(pos), h.begin() + long(pos + 2 + length));
      if (marker == kCOD && length >= 7) out[at + 5] = 0;  // LRCP
    }
    pos += 2 + length;
  }
  return true;
}

// Whether a tile header changes the coding style the layout was read from.
bool changesCodingStyle(const std::vector<uint8_t>& h) {
  for (size_t pos = 0; pos + 4 <= h.size();) {
    const uint16_t marker = be16(&h[pos]);
    if (marker == kCOD || marker == kCOC) return true;
    const size_t length = be16(&h[pos + 2]);
    if (length < 2) return false;
    pos += 2 + length;
  }
  return false;
}

}  // namespace

bool JPIPPrecinctLayout::parse(const std::vector<uint8_t>& h) {
  *this = JPIPPrecinctLayout();
  if (h.size() < 4 + 38 || be16(&h[0]) != kSOC || be16(&h[2]) != kSIZ) return false;
  const uint8_t* s = &h[4];
  const size_t lsiz = be16(s);
  m_components = be16(s + 36);
  if (m_components == 0 || lsiz != 38 + 3 * size_t(m_components) || 2 + 2 + lsiz > h.size()) return false;
  m_x1 = be32(s + 4), m_y1 = be32(s + 8), m_x0 = be32(s + 12), m_y0 = be32(s + 16);
  m_tw = be32(s + 20), m_th = be32(s + 24), m_tx0 = be32(s + 28), m_ty0 = be32(s + 32);
  m_tiles = tileCountOfMainHeader(h);
  if (m_tiles == 0 || m_x0 >= m_x1 || m_y0 >= m_y1) return false;
  m_across = uint32_t(ceilDiv(m_x1 - m_tx0, m_tw));
  for (uint32_t c = 0; c < m_components; ++c) {
    const uint8_t dx = s[38 + 3 * c + 1], dy = s[38 + 3 * c + 2];
    if (dx == 0 || dy == 0) return false;
    m_dx.push_back(dx);
    m_dy.push_back(dy);
  }
  bool haveCod = false;
  for (size_t pos = 4 + lsiz; pos + 4 <= h.size();) {
    const uint16_t marker = be16(&h[pos]);
    const size_t length = be16(&h[pos + 2]);
    if (marker == kSOT || marker == kEOC || length < 2 || pos + 2 + length > h.size()) break;
    if (marker == kCOC) return false;
    if (marker == kCOD) {
      if (length < 12) return false;
      const uint8_t* cod = &h[pos + 4];
      const bool partitioned = (cod[0] & 1) != 0;
      m_eph = (cod[0] & 4) != 0;
      m_layers = be16(cod + 2);
      m_levels = cod[5];
      m_xcb = uint8_t(cod[6] + 2);
      m_ycb = uint8_t(cod[7] + 2);
      // Bypass and per-pass termination code lengths differently.
      if (m_layers == 0 || m_levels > kMaxLevels || m_xcb > 10 || m_ycb > 10 || m_xcb + m_ycb > 12 ||
          (cod[8] & 0x05) != 0)
        return false;
      if (partitioned && length < 12 + m_levels + 1) return false;
      for (uint32_t r = 0; r <= m_levels; ++r) {
        const uint8_t pp = partitioned ? cod[10 + r] : 0xFF;
        const uint8_t ppx = partitioned ? pp & 0x0F : 15, ppy = partitioned ? pp >> 4 : 15;
        if (r > 0 && (ppx == 0 || ppy == 0)) return false;
        m_ppx.push_back(ppx);
        m_ppy.push_back(ppy);
      }
      haveCod = true;
    }
    pos += 2 + length;
  }
  return haveCod;
}

JPIPPrecinctLayout::Extent JPIPPrecinctLayout::tileComponent(uint32_t tile, uint32_t c) const {
  const int64_t p = tile % m_across, q = tile / m_across;
  const int64_t tx0 = std::max(m_tx0 + p * m_tw, m_x0), tx1 = std::min(m_tx0 + (p + 1) * m_tw, m_x1);
  const int64_t ty0 = std::max(m_ty0 + q * m_th, m_y0), ty1 = std::min(m_ty0 + (q + 1) * m_th, m_y1);
  return {ceilDiv(tx0, m_dx[c]), ceilDiv(ty0, m_dy[c]), ceilDiv(tx1, m_dx[c]), ceilDiv(ty1, m_dy[c])};
}

uint64_t JPIPPrecinctLayout::precincts(uint32_t tile, uint32_t c, uint32_t r) const {
  if (tile >= m_tiles || c >= m_components || r > m_levels) return 0;
  const Extent e = tileComponent(tile, c);
  const uint32_t n = m_levels - r;
  const int64_t x0 = ceilShift(e.x0, n), x1 = ceilShift(e.x1, n), y0 = ceilShift(e.y0, n),
                y1 = ceilShift(e.y1, n);
  if (x1 <= x0 || y1 <= y0) return 0;
  const uint64_t across = uint64_t(ceilShift(x1, m_ppx[r]) - floorShift(x0, m_ppx[r]));
  const uint64_t down = uint64_t(ceilShift(y1, m_ppy[r]) - floorShift(y0, m_ppy[r]));
  return across * down;
}

uint64_t JPIPPrecinctLayout::precinctsOfTileComponent(uint32_t tile, uint32_t c) const {
  uint64_t n = 0;
  for (uint32_t r = 0; r <= m_levels; ++r) n += precincts(tile, c, r);
  return n;
}

uint64_t JPIPPrecinctLayout::binId(uint32_t tile, uint32_t c, uint32_t r, uint64_t precinct) const {
  uint64_t s = precinct;
  for (uint32_t k = 0; k < r; ++k) s += precincts(tile, c, k);
  return tile + (c + s * m_components) * m_tiles;
}

bool JPIPPrecinctLayout::validBinId(uint64_t id) const {
  if (m_tiles == 0 || m_components == 0) return false;
  const uint64_t tile = id % m_tiles, rest = id / m_tiles;
  return rest / m_components < precinctsOfTileComponent(uint32_t(tile), uint32_t(rest % m_components));
}

std::vector<JPIPPrecinctLayout::BandGrid> JPIPPrecinctLayout::codeBlocks(uint32_t tile, uint32_t c,
                                                                         uint32_t r,
                                                                         uint64_t precinct) const {
  std::vector<BandGrid> bands;
  const uint64_t count = precincts(tile, c, r);
  if (precinct >= count) return bands;
  const Extent e = tileComponent(tile, c);
  const uint32_t n = m_levels - r;
  const int64_t rx0 = ceilShift(e.x0, n), ry0 = ceilShift(e.y0, n);
  const uint32_t ppx = m_ppx[r], ppy = m_ppy[r];
  const uint64_t across = uint64_t(ceilShift(ceilShift(e.x1, n), ppx) - floorShift(rx0, ppx));
  // The precinct in resolution coordinates.
  const int64_t px0 = (floorShift(rx0, ppx) + int64_t(precinct % across)) << ppx;
  const int64_t py0 = (floorShift(ry0, ppy) + int64_t(precinct / across)) << ppy;
  const int64_t px1 = px0 + (int64_t{1} << ppx), py1 = py0 + (int64_t{1} << ppy);
  struct Band {
    int xob, yob;
  };
  static const Band kLL[] = {{0, 0}};
  static const Band kDetail[] = {{1, 0}, {0, 1}, {1, 1}};
  const uint32_t cbw = r == 0 ? std::min<uint32_t>(m_xcb, ppx) : std::min<uint32_t>(m_xcb, ppx - 1);
  const uint32_t cbh = r == 0 ? std::min<uint32_t>(m_ycb, ppy) : std::min<uint32_t>(m_ycb, ppy - 1);
  uint64_t total = 0;
  for (const Band& b : r == 0 ? std::vector<Band>(kLL, kLL + 1) : std::vector<Band>(kDetail, kDetail + 3)) {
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
    BandGrid g;
    if (qx1 > qx0 && qy1 > qy0) {
      g.across = uint32_t(ceilShift(qx1, cbw) - floorShift(qx0, cbw));
      g.down = uint32_t(ceilShift(qy1, cbh) - floorShift(qy0, cbh));
    }
    total += uint64_t(g.across) * g.down;
    if (total > kMaxBlocksPerPrecinct) return {};
    bands.push_back(g);
  }
  return bands;
}

std::vector<size_t> wholePacketLengths(const uint8_t* data, size_t size,
                                       const std::vector<JPIPPrecinctLayout::BandGrid>& bands,
                                       uint32_t layers, bool eph) {
  std::vector<size_t> lengths;
  if (bands.empty()) return lengths;
  struct Block {
    bool included = false;
    uint32_t lblock = 3;
  };
  std::vector<TagTree> inclusion, zeroPlanes;
  std::vector<std::vector<Block>> blocks;
  for (const auto& g : bands) {
    inclusion.emplace_back(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
    zeroPlanes.emplace_back(std::max<uint32_t>(g.across, 1), std::max<uint32_t>(g.down, 1));
    blocks.emplace_back(size_t(g.across) * g.down);
  }
  size_t pos = 0;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const size_t start = pos;
    if (size - pos >= 2 && be16(data + pos) == kSOP) {
      if (size - pos < 6) return lengths;
      pos += 6;
    }
    HeaderBits bits(data + pos, size - pos);
    uint64_t body = 0;
    const int present = bits.bit();
    if (present < 0) return lengths;
    for (size_t b = 0; present == 1 && b < bands.size(); ++b) {
      for (uint32_t y = 0; y < bands[b].down; ++y) {
        for (uint32_t x = 0; x < bands[b].across; ++x) {
          Block& block = blocks[b][size_t(y) * bands[b].across + x];
          int in = block.included ? bits.bit() : inclusion[b].below(x, y, int(layer) + 1, bits);
          if (in < 0) return lengths;
          if (in == 0) continue;
          if (!block.included) {
            // Zero bit-planes: the leaf's value, found by raising the bar.
            int found = 0;
            for (int threshold = 1; found == 0; ++threshold) {
              if (threshold > 76) return lengths;  // more planes than any sample has
              found = zeroPlanes[b].below(x, y, threshold, bits);
              if (found < 0) return lengths;
            }
            block.included = true;
          }
          const uint32_t passes = codingPasses(bits);
          if (passes == 0) return lengths;
          for (int more = bits.bit();; more = bits.bit()) {
            if (more < 0) return lengths;
            if (more == 0) break;
            if (++block.lblock > 32) return lengths;
          }
          const uint32_t width = block.lblock + floorLog2(passes);
          uint32_t length = 0;
          if (width > 32 || !bits.bits(int(width), length)) return lengths;
          body += length;
        }
      }
    }
    if (!bits.align()) return lengths;
    pos += bits.used();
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

bool rebuildPrecinctCodestream(const JPIPDataBinCache& cache, std::vector<uint8_t>& out) {
  out.clear();
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr || !complete) return false;
  JPIPPrecinctLayout layout;
  if (!layout.parse(*header)) return false;
  // The walk below visits every tile-component-resolution: bounded before
  // the counts themselves are summed.
  if (uint64_t(layout.tiles()) * layout.components() * (layout.levels() + 1) > kMaxPackets) return false;
  uint64_t packets = 0;
  for (uint32_t t = 0; t < layout.tiles(); ++t)
    for (uint32_t c = 0; c < layout.components(); ++c) packets += layout.precinctsOfTileComponent(t, c);
  if (packets > kMaxPackets / layout.layers()) return false;

  out.assign(header->begin(), header->begin() + 4 + be16(&(*header)[4]));  // SOC, SIZ
  if (!copyHeaderSegments(*header, out.size(), out)) return false;
  std::vector<uint8_t> empty = {0x00};
  if (layout.usesEPH()) empty.insert(empty.end(), {0xFF, 0x92});

  struct Precinct {
    const uint8_t* data = nullptr;
    std::vector<size_t> lengths;
    std::vector<size_t> offsets;
  };
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    bool tileHeaderWhole = false;
    const std::vector<uint8_t>* tileHeader = cache.prefix(JPIPClass::kTileHeader, t, &tileHeaderWhole);
    if (tileHeader != nullptr && changesCodingStyle(*tileHeader)) return false;
    // Every precinct of the tile in resolution, component, position order.
    std::vector<std::vector<std::vector<Precinct>>> precincts(layout.levels() + 1);
    for (uint32_t r = 0; r <= layout.levels(); ++r) {
      precincts[r].resize(layout.components());
      for (uint32_t c = 0; c < layout.components(); ++c) {
        const uint64_t count = layout.precincts(t, c, r);
        precincts[r][c].resize(size_t(count));
        for (uint64_t p = 0; p < count; ++p) {
          bool whole = false;
          const std::vector<uint8_t>* bin =
              cache.prefix(JPIPClass::kPrecinct, layout.binId(t, c, r, p), &whole);
          if (bin == nullptr || bin->empty()) continue;
          Precinct& pr = precincts[r][c][size_t(p)];
          pr.data = bin->data();
          pr.lengths = wholePacketLengths(bin->data(), bin->size(), layout.codeBlocks(t, c, r, p),
                                          layout.layers(), layout.usesEPH());
          size_t at = 0;
          for (size_t n : pr.lengths) pr.offsets.push_back(at), at += n;
        }
      }
    }
    const size_t sot = out.size();
    const uint8_t sotBytes[12] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(t >> 8), uint8_t(t), 0, 0,
                                  0,    0,    0x00, 0x01};
    out.insert(out.end(), sotBytes, sotBytes + 12);
    if (tileHeader != nullptr && tileHeaderWhole) {
      const size_t before = out.size();
      if (!copyHeaderSegments(*tileHeader, 0, out)) out.resize(before);
    }
    out.push_back(0xFF);
    out.push_back(0x93);
    for (uint32_t l = 0; l < layout.layers(); ++l)
      for (auto& resolution : precincts)
        for (auto& component : resolution)
          for (const Precinct& pr : component) {
            if (l < pr.lengths.size())
              out.insert(out.end(), pr.data + pr.offsets[l], pr.data + pr.offsets[l] + pr.lengths[l]);
            else
              out.insert(out.end(), empty.begin(), empty.end());
          }
    const uint64_t psot = out.size() - sot;
    if (psot > UINT32_MAX) return false;
    out[sot + 6] = uint8_t(psot >> 24), out[sot + 7] = uint8_t(psot >> 16), out[sot + 8] = uint8_t(psot >> 8),
              out[sot + 9] = uint8_t(psot);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return true;
}

}  // namespace Vantrel
