#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel {

// The coding style of one tile-component (COD, COC): what the packet
// headers of its precincts depend on.
struct J2KComponentStyle {
  uint32_t levels = 0;
  uint8_t xcb = 6, ycb = 6;            // code-block size exponents
  uint8_t blockStyle = 0;              // bypass 0x01, per-pass termination 0x04, ...
  uint8_t transform = 0;               // 0 the 9/7 wavelet, 1 the reversible 5/3
  uint8_t ppx[33] = {}, ppy[33] = {};  // precinct size exponents per resolution
};

// The coding style of one tile: the default COD's flags and the styles of
// each component.
struct J2KTileStyle {
  bool sop = false, eph = false;
  int progression = 0;  // 0 LRCP .. 4 CPRL
  uint32_t layers = 0;
  uint8_t mct = 0;  // the colour transform over the first three components (1), or none (0)
  std::vector<J2KComponentStyle> components;
};

// A change of progression (POC): the packets of layers [0, layers),
// resolutions [r0, r1) and components [c0, c1), in its order (0 LRCP ..
// 4 CPRL).
struct J2KProgressionChange {
  uint32_t r0 = 0, c0 = 0, layers = 0, r1 = 0, c1 = 0;
  int order = 0;
};

// Code-blocks of one sub-band within a precinct: across x down of them on
// the grid of 2^xcb x 2^ycb, which the precinct's part of the sub-band,
// [x0, x1) x [y0, y1) in the sub-band's coordinates, cuts at its edges.
struct J2KBandGrid {
  uint32_t across = 0, down = 0;
  uint8_t xcb = 0, ycb = 0;
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The samples of code-block (x, y) of the grid.
  uint64_t blockSamples(uint32_t x, uint32_t y) const {
    const int64_t bx0 = ((x0 >> xcb) + x) << xcb, by0 = ((y0 >> ycb) + y) << ycb;
    const int64_t w = std::min(x1, bx0 + (int64_t{1} << xcb)) - std::max(x0, bx0);
    const int64_t h = std::min(y1, by0 + (int64_t{1} << ycb)) - std::max(y0, by0);
    return w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) : 0;
  }
};

// What a main header says about the tiles and their coding styles, and the
// geometry of tiles, tile-components, resolutions, precincts and their
// code-blocks (ISO/IEC 15444-1, B.3 to B.7).
class J2KCodestreamLayout {
 public:
  // Reads SOC, SIZ and the main header's segments up to the first SOT (or
  // the end of the bytes). False for a header that is not whole or not
  // read (no COD, sizes out of range, a style the rebuild cannot read).
  bool parse(const uint8_t* header, size_t size);
  // The same from the main header alone (a kept header, a JPIP bin): every
  // byte of it is a segment, and no SOT follows.
  bool parseHeader(const uint8_t* header, size_t size);

  // The style of a tile whose header segments are h[0, size) (from the
  // first segment after SOT up to SOD); false for a COD or COC there that
  // cannot be read.
  bool tileStyle(const uint8_t* h, size_t size, J2KTileStyle& out) const;
  const J2KTileStyle& mainStyle() const { return m_main; }

  uint32_t tiles() const { return m_tiles; }
  uint32_t tilesAcross() const { return m_across; }
  uint32_t components() const { return uint32_t(m_dx.size()); }
  // The image area and the tile grid on the reference grid (SIZ).
  int64_t x0() const { return m_x0; }
  int64_t y0() const { return m_y0; }
  int64_t x1() const { return m_x1; }
  int64_t y1() const { return m_y1; }
  int64_t tileX0() const { return m_tx0; }
  int64_t tileY0() const { return m_ty0; }
  int64_t tileWidth() const { return m_tw; }
  int64_t tileHeight() const { return m_th; }
  // The tiles and components SIZ declares, read before anything else of
  // the header (which may be larger than any completion); false when SIZ
  // cannot be read.
  static bool declared(const uint8_t* header, size_t size, uint64_t& tiles, uint32_t& components);
  // Whether the main header holds progression changes or packed packet
  // headers.
  bool hasPOC() const { return m_poc; }
  bool hasPPM() const { return m_ppm; }
  // The main header's progression changes, in order (every tile's).
  const std::vector<J2KProgressionChange>& progressionChanges() const { return m_changes; }
  // Appends the changes of a POC segment's body; false when it cannot be
  // read.
  bool readProgressionChanges(const uint8_t* body, size_t length,
                              std::vector<J2KProgressionChange>& out) const;
  // The places of a tile where a packet iterator stepping by dx across and
  // dy down stops: the tile's origin and every multiple of the step
  // within it.
  uint64_t tilePositions(uint32_t tile, uint64_t dx, uint64_t dy) const;
  // The samples of a tile-component.
  uint64_t tileSamples(uint32_t tile, uint32_t c) const;
  // A component's sub-sampling across (or down).
  uint32_t sampling(uint32_t c, bool across) const { return across ? m_dx[c] : m_dy[c]; }

  // Precincts of resolution r of a tile-component (across x down).
  uint64_t precincts(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  uint64_t precinctsAcross(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  // The code-blocks of each sub-band of a precinct (LL, or HL, LH, HH);
  // empty when there are more than a precinct may sensibly hold.
  std::vector<J2KBandGrid> codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                                      uint64_t precinct) const;
  // The same into bands (a walk of many precincts takes no fresh memory for
  // each).
  void codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r, uint64_t precinct,
                  std::vector<J2KBandGrid>& bands) const;
  // What codeBlocks works out once for all the precincts of a resolution
  // of a tile-component: a walk of many of them looks at the tile once.
  struct ResolutionGrid {
    uint64_t precincts = 0, across = 0;
    int64_t px0 = 0, py0 = 0;  // the first precinct's origin, in the resolution
    uint32_t r = 0, ppx = 0, ppy = 0, cbw = 0, cbh = 0;
    int bands = 0;
    int64_t bx0[3] = {}, by0[3] = {}, bx1[3] = {}, by1[3] = {};  // each sub-band
  };
  void resolutionGrid(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                      ResolutionGrid& out) const;
  // codeBlocks of a precinct of a resolution so worked out.
  static void codeBlocks(const ResolutionGrid& g, uint64_t precinct, std::vector<J2KBandGrid>& bands);
  // The code-blocks of all the precincts of a resolution of a
  // tile-component, without walking them.
  uint64_t resolutionBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  // Where a precinct starts on the reference grid, clipped to its tile: the
  // place of its packets in the position-driven progressions.
  void precinctOrigin(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r, uint64_t precinct,
                      int64_t& x, int64_t& y) const;

 private:
  struct Extent {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  Extent tileExtent(uint32_t tile) const;
  Extent tileComponent(uint32_t tile, uint32_t c) const;
  // Both parses: with sotAfter the segments end at a SOT, else at size.
  bool parseSegments(const uint8_t* header, size_t size, bool sotAfter);
  // A COD (all components) or COC (one) segment's body applied to s.
  bool applyStyle(const uint8_t* segment, size_t length, uint16_t marker, J2KTileStyle& s) const;

  uint32_t m_tiles = 0;
  int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 0, m_th = 0;
  uint32_t m_across = 0;
  std::vector<uint8_t> m_dx, m_dy;  // component sub-sampling
  J2KTileStyle m_main;
  bool m_poc = false, m_ppm = false;
  std::vector<J2KProgressionChange> m_changes;
};

}  // namespace Vantrel
