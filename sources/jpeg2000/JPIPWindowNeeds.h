#pragma once

#include <cstdint>
#include <vector>

#include "sources/jpeg2000/JPIPDataBins.h"
#include "sources/jpeg2000/JPIPPrecincts.h"

namespace Vantrel {

// What a window of interest asks of a server, read off the main header:
// which data-bins serve it, and the most those bins can hold. The client
// judges a window by it (JPIPClient): bytes that go elsewhere are no
// progress toward the window, and a window that has received more than
// its bins can hold without being completed never will be.
//
// The bound. No codestream needs more than a few times its samples' raw
// size plus its headers, and the headers follow from the main header (and
// a tile's own header): per tile met by the region, kTileHeaderBytes and
// kComponentHeaderBytes for each component (SOT of up to 255 tile-parts,
// COD, COC, QCD, QCC); kSampleFactor times the raw bytes of the samples
// of those tiles at the window's resolution (every component at its depth
// rounded up to whole bytes); per precinct and layer kPacketBytes (an
// empty packet's byte, SOP, EPH and its packet length in a PLT or TLM);
// per code-block kBlockBytes (each coding pass terminated, with its
// length) and kBlockLayerBytes a layer (its inclusion, passes and
// length); and the main header as it came. For a JPT-stream the tiles are
// counted whole, since a tile bin holds every resolution of its tile; for
// a JPP-stream up to one resolution above the window's, since a server
// may round the frame size up. Code-blocks and precincts are counted with
// each tile's own coding style once its header is held, else the main
// header's, its layers at most the main header's or kRealLayers, whichever
// is more (the tile's header comes in the bins the window needs, from the
// server the bound holds to); a window of more than kMaxCountedResolutions
// tile-component-resolutions (not counted one by one, to keep the count
// short) counts
// every sample of its tiles at every resolution as a precinct and as a
// code-block, of the main header's layers or kRealLayers (the most
// encoders in use write), whichever is more. Meta-data bins (the
// file's boxes) count apart, against kMetadataAllowanceBytes, and each
// tile-header bin is held to its tile's share (tileHeaderBound). Real
// encoder output uses a small share of the bound: over 157 files of
// opj_compress and GDAL output (4 x 4 to 64 x 64 code-blocks, 1 to 100
// layers, 0 to 6 levels, lossless noise among them) a whole image at most
// 0.133 of it; the precincts of reduced windows, one resolution more
// included, at most 0.116 in the test's shapes of many small precincts
// and layers.
class JPIPWindowNeeds {
 public:
  static constexpr uint64_t kSampleFactor = 8;
  static constexpr uint64_t kRealLayers = 100;
  static constexpr uint64_t kPacketBytes = 16;
  static constexpr uint64_t kBlockBytes = 512;
  static constexpr uint64_t kBlockLayerBytes = 8;
  static constexpr uint64_t kTileHeaderBytes = 4096;
  static constexpr uint64_t kComponentHeaderBytes = 512;
  static constexpr uint64_t kMaxCountedResolutions = uint64_t{1} << 21;
  // The boxes a window may be sent, counted as the cache charges them (their
  // bytes and kBinOverheadBytes for each bin they open): as much as one
  // meta-data bin may hold, which is more than any file's boxes.
  static constexpr uint64_t kMetadataAllowanceBytes = JPIPDataBinCache::kMaxMetadataBytes;

  enum class Use { kNeeded, kOther, kMetadata };

  // The window as posted (frame size at its resolution, region in it), or
  // none, over the main header when it is whole (else null: the bins cannot
  // be told apart yet).
  void set(const std::vector<uint8_t>* mainHeader, bool haveWindow, uint32_t frameWidth, uint32_t frameHeight,
           uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  // What a message's bin is to the window: the main header and the tile,
  // tile-header and precinct bins of the tiles the region meets are needed;
  // until the main header is whole, every codestream bin may be; with a
  // main header that does not read, none but itself.
  Use use(int binClass, uint64_t binId) const;

  // The most the codestream bins of the window can hold (above), with the
  // tiles' own coding styles the cache holds; UINT64_MAX while the main
  // header is not whole.
  uint64_t bound(const JPIPDataBinCache& cache, bool precinctStream) const;

  // The most one tile-header bin of the window can hold: its tile's share
  // of the bound, kTileHeaderBytes and kComponentHeaderBytes for each
  // component (UINT64_MAX while the main header is not read). Its bytes
  // count toward the bound too, but the bound is mostly the precincts' and
  // tiles' data, many times a header: a bin that keeps growing past its
  // share is no header, however far off the bound is.
  uint64_t tileHeaderBound() const;

  // A server may call a window done that lacks precincts its region needs
  // (one that compares the region with the precincts of each lower
  // resolution without scaling it to them sends only those of the lower
  // resolutions that lie within the region's frame coordinates). The
  // reduction of the finest resolution at which a precinct bin the region
  // meets (on the precinct grid, without the filters' reach) has not come
  // at all, among the reductions not in tried (bit d: reduction d); -1 when
  // none lacks one, in a JPT-stream, or when the region meets more than
  // kMaxCheckedPrecincts precincts. The client then asks for the window at
  // that reduction (windowAt), whose own resolution such a server sends
  // right. A bin that came in part is the server's choice of layers.
  static constexpr uint64_t kMaxCheckedPrecincts = uint64_t{1} << 16;
  int missingReduction(const JPIPDataBinCache& cache, bool precinctStream, uint64_t tried) const;
  // Every reduction missingReduction finds lacking a bin (bit d: reduction
  // d); 0 when none lacks one, or where missingReduction does not look.
  uint64_t lackingReductions(const JPIPDataBinCache& cache, bool precinctStream) const;
  // The window at reduction d: the image's size there as its frame, the
  // region scaled to it (outward). False without a window, or for a
  // reduction past kMaxReduce.
  bool windowAt(int d, uint32_t& frameWidth, uint32_t& frameHeight, uint32_t& x, uint32_t& y, uint32_t& width,
                uint32_t& height) const;

  // The tiles the region meets (0 while unknown).
  uint64_t tilesMet() const { return m_sizRead ? uint64_t(m_col1 - m_col0) * (m_row1 - m_row0) : 0; }

 private:
  struct Component {
    uint32_t dx = 1, dy = 1, bytes = 1;
  };
  // A tile's coding style: its own once the cache holds its header.
  J2KTileStyle styleOf(uint32_t tile, const JPIPDataBinCache& cache, bool precinctStream) const;
  // Samples of a component over [from, to) of the reference grid at a
  // reduction.
  static int64_t span(int64_t from, int64_t to, uint32_t sub, uint32_t reduce);
  // The samples of a tile-component at a reduction.
  uint64_t samples(uint32_t col, uint32_t row, uint32_t c, uint32_t reduce) const;
  uint64_t countedBound(const JPIPDataBinCache& cache, bool precinctStream) const;
  uint64_t sampleBound() const;

  bool m_headerWhole = false;
  bool m_haveWindow = false;
  bool m_sizRead = false;
  bool m_layoutRead = false;
  JPIPPrecinctLayout m_layout;
  uint64_t m_headerBytes = 0;
  int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 1, m_th = 1;
  uint32_t m_across = 0;
  std::vector<Component> m_components;
  // The reduction of the window's frame, and the tiles its region meets:
  // columns [m_col0, m_col1), rows [m_row0, m_row1).
  uint32_t m_reduce = 0;
  uint32_t m_col0 = 0, m_col1 = 0, m_row0 = 0, m_row1 = 0;
  // The window as posted, and its region on the reference grid, not
  // widened: [m_ex0, m_ex1) x [m_ey0, m_ey1).
  uint32_t m_fx = 0, m_fy = 0, m_wx = 0, m_wy = 0, m_ww = 0, m_wh = 0;
  int64_t m_ex0 = 0, m_ey0 = 0, m_ex1 = 0, m_ey1 = 0;
};

}  // namespace Vantrel
