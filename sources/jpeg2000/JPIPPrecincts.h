#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/JPIPDataBins.h"

namespace Vantrel {

// The precincts of a codestream as its main header gives them, and the
// precinct data-bin ids of ISO/IEC 15444-9 (A.3.2.1). The geometry is the
// codestream layout's; this adds the numbering of the bins.
class JPIPPrecinctLayout {
 public:
  using BandGrid = J2KBandGrid;

  // False for a header that is not whole or not read.
  bool parse(const std::vector<uint8_t>& mainHeader);

  uint32_t tiles() const { return m_layout.tiles(); }
  uint32_t components() const { return m_layout.components(); }
  uint32_t layers() const { return m_layout.mainStyle().layers; }
  // The most DWT levels of any component.
  uint32_t levels() const;
  bool usesEPH() const { return m_layout.mainStyle().eph; }
  uint8_t blockStyle(uint32_t component) const;

  // Precincts of one resolution of a tile-component, and of all of them.
  uint64_t precincts(uint32_t tile, uint32_t component, uint32_t resolution) const;
  uint64_t precinctsOfTileComponent(uint32_t tile, uint32_t component) const;
  // The data-bin id of precinct p (in raster order) of a resolution.
  uint64_t binId(uint32_t tile, uint32_t component, uint32_t resolution, uint64_t precinct) const;
  // Whether a peer's precinct bin id names a precinct of the codestream:
  // of its tile's own coding style once the cache holds that tile's whole
  // header, of the main header's until then.
  bool validBinId(uint64_t id, const JPIPDataBinCache* cache = nullptr) const;
  // A tile's coding style: its own once cache holds its whole header (the
  // main header's for a header bin that does not read).
  J2KTileStyle styleOf(uint32_t tile, const JPIPDataBinCache* cache) const;
  // The code-blocks of each sub-band of a precinct (LL, or HL, LH, HH);
  // empty when there are more than a precinct may sensibly hold.
  std::vector<BandGrid> codeBlocks(uint32_t tile, uint32_t component, uint32_t resolution,
                                   uint64_t precinct) const;

  const J2KCodestreamLayout& layout() const { return m_layout; }

 private:
  J2KCodestreamLayout m_layout;
  bool m_valid = false;
};

// The marker segments of tile's header bin, [begin, end) of it. Some
// servers send the bin as the tile-part's header stands in the codestream:
// the SOT segment's fields (Lsot, Isot, Psot, TPsot, TNsot, with or without
// the marker) before the segments and SOD after them; both are stepped
// over, the fields only where they name this tile. False unless the rest is
// whole marker segments of a tile-part header, none the decoder refuses
// there.
bool tileHeaderSegments(const std::vector<uint8_t>& bin, uint32_t tile, size_t& begin, size_t& end);

// A codestream OpenJPEG can read from what a JPP-stream brought so far:
// the main header (layer-resolution-component-position order, no TLM, PLM,
// POC or packed headers), then per tile one tile-part with the tile header
// bin and the packets in that order, each a whole packet of its precinct
// bin or an empty packet, with its Psot; then EOC. A tile whose header bin
// is not whole yet is left out. 50971 while the main header is not whole,
// 50907 when decoding would cost more than the work rule allows
// (J2KSurvey::kWorkCeiling), 50905 when the layout cannot be rebuilt. A
// tile whose header bin does not read (tileHeaderSegments) or of a precinct
// bin the server sent whole (its last byte came) that holds fewer packets
// than the tile's layers is damaged: it is put in damaged (in tile order)
// and stands as a tile without data, and its reads must fail; without a
// list, it fails the rebuild with 50905. Bins still arriving show their
// whole packets.
VXStatus rebuildPrecinctCodestream(const JPIPDataBinCache& cache, std::vector<uint8_t>& out,
                                   std::vector<uint32_t>* damaged = nullptr);

}  // namespace Vantrel
