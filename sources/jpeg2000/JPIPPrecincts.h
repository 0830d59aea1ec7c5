#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/jpeg2000/JPIPDataBins.h"

namespace Vantrel {

// The precinct structure of a codestream as its main header (SIZ, COD)
// gives it (ISO/IEC 15444-1, B.3 to B.7): tiles, tile-components,
// resolutions, precincts and the code-blocks of each precinct, and the
// precinct data-bin ids of ISO/IEC 15444-9 (A.3.2.1).
class JPIPPrecinctLayout {
 public:
  // Code-blocks of one sub-band within a precinct.
  struct BandGrid {
    uint32_t across = 0, down = 0;
  };

  // False for a header that is not whole, not read or uses what the layout
  // does not cover (COC, a code-block style with per-pass lengths).
  bool parse(const std::vector<uint8_t>& mainHeader);

  uint32_t tiles() const { return m_tiles; }
  uint32_t components() const { return m_components; }
  uint32_t layers() const { return m_layers; }
  uint32_t levels() const { return m_levels; }
  bool usesEPH() const { return m_eph; }

  // Precincts of one resolution of a tile-component, and of all of them.
  uint64_t precincts(uint32_t tile, uint32_t component, uint32_t resolution) const;
  uint64_t precinctsOfTileComponent(uint32_t tile, uint32_t component) const;
  // The data-bin id of precinct p (in raster order) of a resolution.
  uint64_t binId(uint32_t tile, uint32_t component, uint32_t resolution, uint64_t precinct) const;
  // Whether a peer's precinct bin id names a precinct of the codestream.
  bool validBinId(uint64_t id) const;
  // The code-blocks of each sub-band of a precinct (LL, or HL, LH, HH);
  // empty when there are more than a precinct may sensibly hold.
  std::vector<BandGrid> codeBlocks(uint32_t tile, uint32_t component, uint32_t resolution,
                                   uint64_t precinct) const;

 private:
  struct Extent {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  Extent tileComponent(uint32_t tile, uint32_t component) const;

  uint32_t m_tiles = 0, m_components = 0, m_layers = 0, m_levels = 0;
  int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 0, m_th = 0;
  uint32_t m_across = 0;
  std::vector<uint8_t> m_dx, m_dy;    // component sub-sampling
  uint8_t m_xcb = 0, m_ycb = 0;       // code-block size exponents
  std::vector<uint8_t> m_ppx, m_ppy;  // per resolution
  bool m_eph = false;
};

// The lengths of the whole packets at the start of a precinct data-bin,
// read from their headers (ISO/IEC 15444-1, B.10: inclusion and zero
// bit-plane tag trees, coding passes, Lblock and the code-block lengths).
// Stops at the first packet not whole in the bytes given, at most layers.
std::vector<size_t> wholePacketLengths(const uint8_t* data, size_t size,
                                       const std::vector<JPIPPrecinctLayout::BandGrid>& bands,
                                       uint32_t layers, bool eph);

// A codestream OpenJPEG can read from what a JPP-stream brought so far:
// the main header (layer-resolution-component-position order, no TLM, PLM
// or POC), then per tile one tile-part with the tile header bin and the
// packets in that order, each a whole packet of its precinct bin or an
// empty packet, with its Psot; then EOC. False while the main header is not
// whole or the layout is not covered (also when a tile header holds COD or
// COC).
bool rebuildPrecinctCodestream(const JPIPDataBinCache& cache, std::vector<uint8_t>& out);

}  // namespace Vantrel
