/*
 * Reads a JPEG 2000 main header (SOC, SIZ, COD, COC, POC, and whether PPM appears) into a tile
 * grid, per-component sub-sampling and per-component coding styles, then works out from these the
 * extents of tiles and tile-components and the counts and positions of precincts and code-blocks.
 * parse or parseHeader resets the object and must succeed before any geometry method. tileStyle
 * lays a tile header's COD and COC over the main style. resolutionGrid works out a resolution once
 * so that the static codeBlocks can walk its precincts cheaply, and resolutionBlocks counts
 * code-blocks without walking precincts.
 */
#include "sources/jpeg2000/J2KCodestreamLayout.h"

#include <algorithm>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KRounding.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Limits checked in parseSegments on the SIZ component count and the tile count.
constexpr uint32_t kMaxComponents = 16384;
constexpr uint32_t kMaxTiles = 65535;

}  // namespace

// A COD body is Scod, progression, two-byte layer count and mct, then the shared style bytes. A
// COC body is a component index of one byte, or two when there are more than 256 components, Scoc,
// then the same style bytes. Bit 0 of Scod or Scoc says whether precinct sizes follow.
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
  // Stored exponents are offset by 2: a byte of 4 means 2^6 = 64 samples.
  style.xcb = uint8_t(b[at + 1] + 2);
  style.ycb = uint8_t(b[at + 2] + 2);
  style.blockStyle = b[at + 3];
  style.transform = b[at + 4];
  if (style.levels > kMaxLevels || style.xcb > 10 || style.ycb > 10 || style.xcb + style.ycb > 12 ||
      (style.blockStyle & kHighThroughput) != 0)
    return false;
  at += 5;
  // When partitioned, one precinct byte per resolution follows: levels + 1 bytes.
  if (partitioned && n < at + style.levels + 1) return false;
  for (uint32_t r = 0; r <= style.levels; ++r) {
    const uint8_t pp = partitioned ? b[at + r] : 0xFF;
    // Low nibble across, high nibble down; without partitioning both are 15.
    style.ppx[r] = partitioned ? pp & 0x0F : 15;
    style.ppy[r] = partitioned ? pp >> 4 : 15;
    // Resolutions above 0 size their code-blocks from the exponent minus 1, so 0 is refused there.
    if (r > 0 && (style.ppx[r] == 0 || style.ppy[r] == 0)) return false;
  }
  // A COD overwrites every component's style, COCs included, so the callers apply COCs only after
  // the COD.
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
  // The object was reset above, so a failed parse leaves an empty layout. The 42 bytes are the SOC
  // and SIZ markers plus the fixed part of SIZ.
  if (h == nullptr || size < 4 + 38 || be16(h) != kSOC || be16(h + 2) != kSIZ) return false;
  const uint8_t* s = h + 4;
  const size_t lsiz = be16(s);
  const uint32_t count = be16(s + 36);
  // Lsiz must equal 38 bytes plus 3 (Ssiz, XRsiz, YRsiz) per component.
  if (count == 0 || count > kMaxComponents || lsiz != 38 + 3 * size_t(count) || 4 + lsiz > size) return false;
  m_x1 = be32(s + 4), m_y1 = be32(s + 8), m_x0 = be32(s + 12), m_y0 = be32(s + 16);
  m_tw = be32(s + 20), m_th = be32(s + 24), m_tx0 = be32(s + 28), m_ty0 = be32(s + 32);
  // The tile grid must start at or before the image origin, and its first tile must reach into the
  // image.
  if (m_x0 >= m_x1 || m_y0 >= m_y1 || m_tw == 0 || m_th == 0 || m_tx0 > m_x0 || m_ty0 > m_y0 ||
      m_tx0 + m_tw <= m_x0 || m_ty0 + m_th <= m_y0)
    return false;
  // Example: x1 1000, tx0 0, tw 256 gives 4 tiles across.
  const int64_t across = ceilDiv(m_x1 - m_tx0, m_tw), down = ceilDiv(m_y1 - m_ty0, m_th);
  if (across * down > kMaxTiles) return false;
  m_across = uint32_t(across);
  m_tiles = uint32_t(across * down);
  for (uint32_t c = 0; c < count; ++c) {
    // Offsets 1 and 2 skip the precision byte.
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
  // The second walk covers only the header that was checked, and it applies each COC over the COD
  // now in place and appends each POC's changes.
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
  // 7-byte entries, or 9 with two-byte component indexes: with 3 components a 14-byte body gives
  // two changes.
  const size_t entry = 5 + 2 * idBytes;
  // An empty body or one with a partial entry is refused. On a bad order, entries read before it
  // stay in out.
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
  // Starts from the main header's style, so a tile without COD or COC keeps it.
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
  // Reads SIZ alone, without the Lsiz and extent checks of parse, so it gives the declared counts
  // of a header that parse would refuse.
  if (h == nullptr || size < 4 + 38 || be16(h) != kSOC || be16(h + 2) != kSIZ) return false;
  const uint8_t* s = h + 4;
  const int64_t x1 = be32(s + 4), y1 = be32(s + 8), tw = be32(s + 20), th = be32(s + 24);
  const int64_t tx0 = be32(s + 28), ty0 = be32(s + 32);
  if (tw == 0 || th == 0 || tx0 >= x1 || ty0 >= y1) return false;
  // Both factors fit in 32 bits, so the 64-bit product does not overflow.
  tiles = uint64_t(ceilDiv(x1 - tx0, tw)) * uint64_t(ceilDiv(y1 - ty0, th));
  components = be16(s + 36);
  return true;
}

J2KCodestreamLayout::Extent J2KCodestreamLayout::tileExtent(uint32_t tile) const {
  // Tiles are numbered row by row. Example: tx0 0, tw 256, image x from 10 to 1000, tile 3 of a
  // row of 4: x from 768 to 1000, clipped by x1.
  const int64_t p = tile % m_across, q = tile / m_across;
  return {std::max(m_tx0 + p * m_tw, m_x0), std::max(m_ty0 + q * m_th, m_y0),
          std::min(m_tx0 + (p + 1) * m_tw, m_x1), std::min(m_ty0 + (q + 1) * m_th, m_y1)};
}

J2KCodestreamLayout::Extent J2KCodestreamLayout::tileComponent(uint32_t tile, uint32_t c) const {
  const Extent t = tileExtent(tile);
  // Example: dx 2 turns x from 768 to 1000 into 384 to 500.
  return {ceilDiv(t.x0, m_dx[c]), ceilDiv(t.y0, m_dy[c]), ceilDiv(t.x1, m_dx[c]), ceilDiv(t.y1, m_dy[c])};
}

uint64_t J2KCodestreamLayout::tileSamples(uint32_t tile, uint32_t c) const {
  if (tile >= m_tiles || c >= components()) return 0;
  const Extent e = tileComponent(tile, c);
  return e.x1 > e.x0 && e.y1 > e.y0 ? uint64_t(e.x1 - e.x0) * uint64_t(e.y1 - e.y0) : 0;
}

uint64_t J2KCodestreamLayout::precinctsAcross(const J2KTileStyle& s, uint32_t tile, uint32_t c,
                                              uint32_t r) const {
  if (tile >= m_tiles || c >= components() || c >= s.components.size()) return 0;
  const J2KComponentStyle& cs = s.components[c];
  if (r > cs.levels) return 0;
  const Extent e = tileComponent(tile, c);
  // n is the number of halvings from full resolution down to r. Example: x from 0 to 500, n 0, ppx
  // 7: ceil(500/128) - 0 = 4 precincts across.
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
  // The precinct index runs row by row from the first precinct, which may start before the tile.
  // Its origin is scaled back by the sub-sampling and 2^n, then clipped to the tile's origin.
  const int64_t px = (floorShift(ceilShift(e.x0, n), cs.ppx[r]) + int64_t(precinct % across)) << cs.ppx[r];
  const int64_t py = (floorShift(ceilShift(e.y0, n), cs.ppy[r]) + int64_t(precinct / across)) << cs.ppy[r];
  x = std::max(px * m_dx[c] * (int64_t{1} << n), t.x0);
  y = std::max(py * m_dy[c] * (int64_t{1} << n), t.y0);
}

std::vector<J2KBandGrid> J2KCodestreamLayout::codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c,
                                                         uint32_t r, uint64_t precinct) const {
  std::vector<J2KBandGrid> bands;
  codeBlocks(s, tile, c, r, precinct, bands);
  return bands;
}

void J2KCodestreamLayout::codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                                     uint64_t precinct, std::vector<J2KBandGrid>& bands) const {
  ResolutionGrid g;
  resolutionGrid(s, tile, c, r, g);
  codeBlocks(g, precinct, bands);
}

void J2KCodestreamLayout::resolutionGrid(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                                         ResolutionGrid& out) const {
  out = ResolutionGrid();
  out.precincts = precincts(s, tile, c, r);
  // With no precincts the grid stays empty, bands included, so codeBlocks yields nothing.
  if (out.precincts == 0) return;
  out.across = precinctsAcross(s, tile, c, r);
  const J2KComponentStyle& cs = s.components[c];
  const Extent e = tileComponent(tile, c);
  const uint32_t n = cs.levels - r;
  const int64_t rx0 = ceilShift(e.x0, n), ry0 = ceilShift(e.y0, n);
  out.r = r;
  out.ppx = cs.ppx[r], out.ppy = cs.ppy[r];
  out.px0 = floorShift(rx0, out.ppx) << out.ppx;
  out.py0 = floorShift(ry0, out.ppy) << out.ppy;
  // Above resolution 0 a precinct covers half as many samples of each sub-band, hence the exponent
  // minus 1.
  out.cbw = r == 0 ? std::min<uint32_t>(cs.xcb, out.ppx) : std::min<uint32_t>(cs.xcb, out.ppx - 1);
  out.cbh = r == 0 ? std::min<uint32_t>(cs.ycb, out.ppy) : std::min<uint32_t>(cs.ycb, out.ppy - 1);
  // The sub-bands in their own coordinates: LL, or HL, LH, HH.
  if (r == 0) {
    out.bands = 1;
    out.bx0[0] = ceilShift(e.x0, n), out.by0[0] = ceilShift(e.y0, n);
    out.bx1[0] = ceilShift(e.x1, n), out.by1[0] = ceilShift(e.y1, n);
    return;
  }
  out.bands = 3;
  static const int kOffsets[3][2] = {{1, 0}, {0, 1}, {1, 1}};
  // Sub-band extents shift by 2^n for the high-pass halves: HL across, LH down, HH both.
  for (int k = 0; k < 3; ++k) {
    const int64_t ox = int64_t(kOffsets[k][0]) << n, oy = int64_t(kOffsets[k][1]) << n;
    out.bx0[k] = ceilShift(e.x0 - ox, n + 1), out.bx1[k] = ceilShift(e.x1 - ox, n + 1);
    out.by0[k] = ceilShift(e.y0 - oy, n + 1), out.by1[k] = ceilShift(e.y1 - oy, n + 1);
  }
}

void J2KCodestreamLayout::codeBlocks(const ResolutionGrid& g, uint64_t precinct,
                                     std::vector<J2KBandGrid>& bands) {
  bands.clear();
  if (precinct >= g.precincts) return;
  // The precinct in resolution coordinates.
  const int64_t px0 = g.px0 + (int64_t(precinct % g.across) << g.ppx);
  const int64_t py0 = g.py0 + (int64_t(precinct / g.across) << g.ppy);
  const int64_t px1 = px0 + (int64_t{1} << g.ppx), py1 = py0 + (int64_t{1} << g.ppy);
  const uint32_t cbw = g.cbw, cbh = g.cbh;
  uint64_t total = 0;
  for (int k = 0; k < g.bands; ++k) {
    // The precinct within the sub-band.
    int64_t qx0 = px0, qy0 = py0, qx1 = px1, qy1 = py1;
    // Above resolution 0 the precinct is halved into sub-band coordinates.
    if (g.r != 0) qx0 >>= 1, qy0 >>= 1, qx1 >>= 1, qy1 >>= 1;
    qx0 = std::max(qx0, g.bx0[k]), qy0 = std::max(qy0, g.by0[k]);
    qx1 = std::min(qx1, g.bx1[k]), qy1 = std::min(qy1, g.by1[k]);
    J2KBandGrid b;
    // A band the precinct misses is still pushed with zero blocks, so index k keeps naming HL, LH
    // or HH.
    if (qx1 > qx0 && qy1 > qy0) {
      // Example: a part from 40 to 200 with cbw 6: ceil(200/64) - floor(40/64) = 4 blocks across.
      b.across = uint32_t(ceilShift(qx1, cbw) - floorShift(qx0, cbw));
      b.down = uint32_t(ceilShift(qy1, cbh) - floorShift(qy0, cbh));
      b.xcb = uint8_t(cbw), b.ycb = uint8_t(cbh);
      b.x0 = qx0, b.y0 = qy0, b.x1 = qx1, b.y1 = qy1;
    }
    total += uint64_t(b.across) * b.down;
    // No tile that is decoded holds more (the header came from a file or a
    // peer).
    if (total > J2KLimits::kMaxTileBlocks) {
      bands.clear();
      return;
    }
    bands.push_back(b);
  }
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
    // Empty sub-bands add nothing. Unlike codeBlocks, this total is not capped by kMaxTileBlocks.
    if (bx1 <= bx0 || by1 <= by0) continue;
    total += uint64_t(ceilShift(bx1, cbw) - floorShift(bx0, cbw)) *
             uint64_t(ceilShift(by1, cbh) - floorShift(by0, cbh));
  }
  return total;
}

}  // namespace Vantrel
