#include "sources/jpeg2000/JPIPWindowNeeds.h"

#include <algorithm>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KRounding.h"

namespace Vantrel {

using j2k::ceilDiv;
using j2k::ceilShift;
using j2k::floorShift;

namespace {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kSOT = 0xFF90, kSOD = 0xFF93;
// SOT's segment, marker included.
constexpr size_t kSOTBytes = 12;
// The most tiles and components SIZ may declare, and the deepest sample.
constexpr uint64_t kMaxTiles = 65535;
constexpr uint32_t kMaxComponents = 16384;
constexpr uint32_t kMaxDepth = 38;
// The deepest reduction a frame size can ask for, and the resolutions of a
// tile-component at most (32 levels).
constexpr uint32_t kMaxReduce = 32;
constexpr uint64_t kMaxResolutions = 33;
// Frame samples by which the region is widened on each side before the
// tiles it meets are found: a server maps it to its own resolution, which
// may round otherwise than ours.
constexpr int64_t kRegionMargin = 2;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// at * to / from, rounded down or up, at most to: in whole numbers, since
// frame samples times reference samples pass 64 bits.
int64_t rescale(int64_t at, int64_t to, uint64_t from, bool up) {
  const unsigned __int128 n = (unsigned __int128)uint64_t(std::max<int64_t>(at, 0)) * uint64_t(to);
  const unsigned __int128 q = (n + (up ? from - 1 : 0)) / from;
  return q > (unsigned __int128)to ? to : int64_t(q);
}
uint64_t satAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
uint64_t satMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

}  // namespace

void JPIPWindowNeeds::set(const std::vector<uint8_t>* h, bool haveWindow, uint32_t fx, uint32_t fy,
                          uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  *this = JPIPWindowNeeds();
  if (h == nullptr) return;
  m_headerWhole = true;
  m_headerBytes = h->size();
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz
  // YTOsiz Csiz, and Ssiz XRsiz YRsiz for each component.
  if (h->size() < 4 + 38 || be16(h->data()) != kSOC || be16(h->data() + 2) != kSIZ) return;
  const uint8_t* s = h->data() + 4;
  const uint32_t components = be16(s + 36);
  if (components == 0 || components > kMaxComponents || be16(s) != 38 + 3 * components ||
      h->size() < 4 + 2 + size_t(be16(s)))
    return;
  m_x1 = be32(s + 4), m_y1 = be32(s + 8), m_x0 = be32(s + 12), m_y0 = be32(s + 16);
  m_tw = be32(s + 20), m_th = be32(s + 24), m_tx0 = be32(s + 28), m_ty0 = be32(s + 32);
  if (m_x1 <= m_x0 || m_y1 <= m_y0 || m_tw == 0 || m_th == 0 || m_tx0 > m_x0 || m_ty0 > m_y0 ||
      m_tx0 + m_tw <= m_x0 || m_ty0 + m_th <= m_y0)
    return;
  const uint64_t across = uint64_t(ceilDiv(m_x1 - m_tx0, m_tw)), down = uint64_t(ceilDiv(m_y1 - m_ty0, m_th));
  if (across * down > kMaxTiles) return;
  m_across = uint32_t(across);
  for (uint32_t c = 0; c < components; ++c) {
    const uint8_t* p = s + 38 + 3 * c;
    const uint32_t depth = (p[0] & 0x7Fu) + 1;
    if (depth > kMaxDepth || p[1] == 0 || p[2] == 0) return;
    m_components.push_back({p[1], p[2], (depth + 7) / 8});
  }
  m_sizRead = true;
  m_layoutRead = m_layout.parse(*h);

  // The reduction whose image is at least the frame, as a server that
  // rounds the frame size down to a resolution picks it; then the region,
  // widened a little, on the reference grid.
  const int64_t fullW = m_x1 - m_x0, fullH = m_y1 - m_y0;
  int64_t rx0 = m_x0, ry0 = m_y0, rx1 = m_x1, ry1 = m_y1;
  if (haveWindow && fx > 0 && fy > 0) {
    while (m_reduce < kMaxReduce &&
           ceilShift(m_x1, m_reduce + 1) - ceilShift(m_x0, m_reduce + 1) >= int64_t(fx) &&
           ceilShift(m_y1, m_reduce + 1) - ceilShift(m_y0, m_reduce + 1) >= int64_t(fy))
      ++m_reduce;
    rx0 = m_x0 + rescale(int64_t(x) - kRegionMargin, fullW, fx, false);
    ry0 = m_y0 + rescale(int64_t(y) - kRegionMargin, fullH, fy, false);
    rx1 = m_x0 + rescale(int64_t(x) + width + kRegionMargin, fullW, fx, true);
    ry1 = m_y0 + rescale(int64_t(y) + height + kRegionMargin, fullH, fy, true);
    rx1 = std::max(rx1, rx0 + 1), ry1 = std::max(ry1, ry0 + 1);
    m_fx = fx, m_fy = fy, m_wx = x, m_wy = y, m_ww = width, m_wh = height;
    m_ex0 = m_x0 + rescale(x, fullW, fx, false), m_ey0 = m_y0 + rescale(y, fullH, fy, false);
    m_ex1 = m_x0 + rescale(int64_t(x) + width, fullW, fx, true);
    m_ey1 = m_y0 + rescale(int64_t(y) + height, fullH, fy, true);
  }
  m_haveWindow = haveWindow;
  m_col0 = uint32_t(std::min<int64_t>((rx0 - m_tx0) / m_tw, int64_t(across)));
  m_col1 = uint32_t(std::min<int64_t>((rx1 - 1 - m_tx0) / m_tw + 1, int64_t(across)));
  m_row0 = uint32_t(std::min<int64_t>((ry0 - m_ty0) / m_th, int64_t(down)));
  m_row1 = uint32_t(std::min<int64_t>((ry1 - 1 - m_ty0) / m_th + 1, int64_t(down)));
}

JPIPWindowNeeds::Use JPIPWindowNeeds::use(int binClass, uint64_t binId) const {
  if (binClass == JPIPClass::kMetadata) return Use::kMetadata;
  if (binClass == JPIPClass::kMainHeader || !m_headerWhole) return Use::kNeeded;
  if (!m_sizRead || !m_haveWindow) return Use::kOther;
  const uint64_t tiles = uint64_t(m_across) * uint64_t(ceilDiv(m_y1 - m_ty0, m_th));
  uint64_t tile = 0;
  switch (binClass) {
    case JPIPClass::kPrecinct:
    case JPIPClass::kExtendedPrecinct:
      tile = binId % tiles;
      break;
    case JPIPClass::kTile:
    case JPIPClass::kExtendedTile:
    case JPIPClass::kTileHeader:
      tile = binId;
      break;
    default:
      return Use::kOther;
  }
  const uint64_t col = tile % m_across, row = tile / m_across;
  return col >= m_col0 && col < m_col1 && row >= m_row0 && row < m_row1 ? Use::kNeeded : Use::kOther;
}

J2KTileStyle JPIPWindowNeeds::styleOf(uint32_t tile, const JPIPDataBinCache& cache,
                                      bool precinctStream) const {
  if (precinctStream) return m_layout.styleOf(tile, &cache);
  // A tile bin starts with its first tile-part's header, the only one that
  // may carry COD and COC.
  J2KTileStyle style = m_layout.layout().mainStyle();
  const std::vector<uint8_t>* bin = cache.prefix(JPIPClass::kTile, tile, nullptr);
  if (bin == nullptr || bin->size() < kSOTBytes || be16(bin->data()) != kSOT) return style;
  size_t pos = kSOTBytes;
  while (pos + 2 <= bin->size() && be16(bin->data() + pos) != kSOD) {
    if (pos + 4 > bin->size()) return style;
    pos += 2 + size_t(be16(bin->data() + pos + 2));
  }
  if (pos + 2 > bin->size()) return style;  // the header is not whole yet
  J2KTileStyle own = style;
  return m_layout.layout().tileStyle(bin->data() + kSOTBytes, pos - kSOTBytes, own) ? own : style;
}

int64_t JPIPWindowNeeds::span(int64_t from, int64_t to, uint32_t sub, uint32_t reduce) {
  const int64_t n = ceilShift(ceilDiv(to, sub), reduce) - ceilShift(ceilDiv(from, sub), reduce);
  return std::max<int64_t>(n, 0);
}

uint64_t JPIPWindowNeeds::samples(uint32_t col, uint32_t row, uint32_t c, uint32_t reduce) const {
  const Component& k = m_components[c];
  const int64_t tx0 = m_tx0 + int64_t(col) * m_tw, ty0 = m_ty0 + int64_t(row) * m_th;
  const int64_t w = span(std::max(tx0, m_x0), std::min(tx0 + m_tw, m_x1), k.dx, reduce);
  const int64_t h = span(std::max(ty0, m_y0), std::min(ty0 + m_th, m_y1), k.dy, reduce);
  return uint64_t(w) * uint64_t(h);
}

uint64_t JPIPWindowNeeds::bound(const JPIPDataBinCache& cache, bool precinctStream) const {
  if (!m_headerWhole) return UINT64_MAX;
  if (!m_sizRead) return m_headerBytes;  // nothing of such a codestream can be shown
  const uint64_t tiles = tilesMet(), components = m_components.size();
  uint64_t total = satAdd(m_headerBytes, satMul(tiles, tileHeaderBound()));
  const bool counted = m_layoutRead && tiles * components * kMaxResolutions <= kMaxCountedResolutions;
  return satAdd(total, counted ? countedBound(cache, precinctStream) : sampleBound());
}

int JPIPWindowNeeds::missingReduction(const JPIPDataBinCache& cache, bool precinctStream,
                                      uint64_t tried) const {
  if (!precinctStream || !m_layoutRead || !m_haveWindow || m_fx == 0 || m_fy == 0) return -1;
  const J2KCodestreamLayout& layout = m_layout.layout();
  const uint64_t tiles = layout.tiles(), components = m_components.size();
  int found = -1;  // the least reduction that lacks a precinct
  uint64_t checked = 0;
  for (uint32_t row = m_row0; row < m_row1; ++row)
    for (uint32_t col = m_col0; col < m_col1; ++col) {
      const uint32_t tile = row * m_across + col;
      // The region within the tile, on the reference grid.
      const int64_t x0 = std::max({m_tx0 + int64_t(col) * m_tw, m_x0, m_ex0});
      const int64_t x1 = std::min({m_tx0 + int64_t(col + 1) * m_tw, m_x1, m_ex1});
      const int64_t y0 = std::max({m_ty0 + int64_t(row) * m_th, m_y0, m_ey0});
      const int64_t y1 = std::min({m_ty0 + int64_t(row + 1) * m_th, m_y1, m_ey1});
      if (x1 <= x0 || y1 <= y0) continue;
      const J2KTileStyle style = styleOf(tile, cache, true);
      const int64_t tx0 = std::max(m_tx0 + int64_t(col) * m_tw, m_x0);
      const int64_t ty0 = std::max(m_ty0 + int64_t(row) * m_th, m_y0);
      for (uint32_t c = 0; c < components && c < style.components.size(); ++c) {
        const J2KComponentStyle& cs = style.components[c];
        const Component& k = m_components[c];
        const uint32_t lowest = cs.levels - std::min(m_reduce, cs.levels);
        uint64_t before = 0;  // precincts of the lower resolutions: bin ids count them first
        for (uint32_t r = 0; r <= lowest; before += layout.precincts(style, tile, c, r), ++r) {
          const uint32_t n = cs.levels - r;
          if (n >= 64 || (tried >> n & 1) != 0 || (found >= 0 && int(n) >= found)) continue;
          const uint64_t across = layout.precinctsAcross(style, tile, c, r);
          const uint64_t count = layout.precincts(style, tile, c, r);
          if (across == 0 || count == 0) continue;
          // The precinct grid starts at the resolution's first sample.
          const int64_t gx = floorShift(ceilShift(ceilDiv(tx0, k.dx), n), cs.ppx[r]);
          const int64_t gy = floorShift(ceilShift(ceilDiv(ty0, k.dy), n), cs.ppy[r]);
          const int64_t ax0 = floorShift(floorShift(ceilDiv(x0, k.dx), n), cs.ppx[r]) - gx;
          const int64_t ay0 = floorShift(floorShift(ceilDiv(y0, k.dy), n), cs.ppy[r]) - gy;
          const int64_t ax1 = ceilShift(ceilShift(ceilDiv(x1, k.dx), n), cs.ppx[r]) - gx;
          const int64_t ay1 = ceilShift(ceilShift(ceilDiv(y1, k.dy), n), cs.ppy[r]) - gy;
          const uint64_t i0 = uint64_t(std::max<int64_t>(ax0, 0)), j0 = uint64_t(std::max<int64_t>(ay0, 0));
          const uint64_t i1 = std::min<uint64_t>(uint64_t(std::max<int64_t>(ax1, 0)), across);
          const uint64_t j1 = std::min<uint64_t>(uint64_t(std::max<int64_t>(ay1, 0)), count / across);
          bool lacks = false;
          for (uint64_t j = j0; j < j1 && !lacks; ++j)
            for (uint64_t i = i0; i < i1 && !lacks; ++i) {
              if (++checked > kMaxCheckedPrecincts) return -1;
              const uint64_t id = tile + (c + (before + j * across + i) * components) * tiles;
              lacks = cache.prefix(JPIPClass::kPrecinct, id, nullptr) == nullptr;
            }
          if (lacks) found = int(n);
        }
      }
    }
  return found;
}

uint64_t JPIPWindowNeeds::lackingReductions(const JPIPDataBinCache& cache, bool precinctStream) const {
  uint64_t lacking = 0;
  for (int d = missingReduction(cache, precinctStream, 0); d >= 0;
       d = missingReduction(cache, precinctStream, lacking))
    lacking |= uint64_t{1} << d;
  return lacking;
}

bool JPIPWindowNeeds::windowAt(int d, uint32_t& fx, uint32_t& fy, uint32_t& x, uint32_t& y, uint32_t& width,
                               uint32_t& height) const {
  if (!m_sizRead || m_fx == 0 || m_fy == 0 || d < 0 || uint32_t(d) > kMaxReduce) return false;
  const int64_t w = ceilShift(m_x1, uint32_t(d)) - ceilShift(m_x0, uint32_t(d));
  const int64_t h = ceilShift(m_y1, uint32_t(d)) - ceilShift(m_y0, uint32_t(d));
  if (w <= 0 || h <= 0 || w > int64_t(UINT32_MAX) || h > int64_t(UINT32_MAX)) return false;
  fx = uint32_t(w), fy = uint32_t(h);
  x = uint32_t(rescale(m_wx, w, m_fx, false)), y = uint32_t(rescale(m_wy, h, m_fy, false));
  const int64_t x1 = rescale(int64_t(m_wx) + m_ww, w, m_fx, true);
  const int64_t y1 = rescale(int64_t(m_wy) + m_wh, h, m_fy, true);
  width = uint32_t(std::max<int64_t>(x1 - x, 1)), height = uint32_t(std::max<int64_t>(y1 - y, 1));
  return true;
}

uint64_t JPIPWindowNeeds::tileHeaderBound() const {
  if (!m_sizRead) return UINT64_MAX;
  return kTileHeaderBytes + m_components.size() * kComponentHeaderBytes;
}

uint64_t JPIPWindowNeeds::countedBound(const JPIPDataBinCache& cache, bool precinctStream) const {
  const J2KCodestreamLayout& layout = m_layout.layout();
  // One resolution above the window's in a JPP-stream; every one of a tile.
  const uint32_t reduce = precinctStream ? std::max<uint32_t>(m_reduce, 1) - 1 : 0;
  // A tile's own header comes in the bins the window needs: the layers it
  // declares beyond the main header's and what encoders write would let
  // the server that sends it put the window's end as far off as it likes.
  const uint64_t mostLayers = std::max<uint64_t>(layout.mainStyle().layers, kRealLayers);
  uint64_t raw = 0, headers = 0;
  for (uint32_t row = m_row0; row < m_row1; ++row)
    for (uint32_t col = m_col0; col < m_col1; ++col) {
      const uint32_t tile = row * m_across + col;
      const J2KTileStyle style = styleOf(tile, cache, precinctStream);
      const uint64_t layers = std::min<uint64_t>(style.layers, mostLayers);
      const uint64_t perBlock = kBlockBytes + layers * kBlockLayerBytes;
      const uint64_t perPrecinct = layers * kPacketBytes;
      for (uint32_t c = 0; c < m_components.size() && c < style.components.size(); ++c) {
        const uint32_t levels = style.components[c].levels;
        const uint32_t n = std::min(reduce, levels);
        raw = satAdd(raw, satMul(samples(col, row, c, n), m_components[c].bytes));
        for (uint32_t r = 0; r + n <= levels; ++r) {
          headers = satAdd(headers, satMul(layout.precincts(style, tile, c, r), perPrecinct));
          headers = satAdd(headers, satMul(layout.resolutionBlocks(style, tile, c, r), perBlock));
        }
      }
    }
  return satAdd(satMul(raw, kSampleFactor), headers);
}

uint64_t JPIPWindowNeeds::sampleBound() const {
  // Every precinct and code-block of a resolution holds a sample of it. A
  // tile-component of w x h samples has at most 4/3 wh + 2 (w + h) + 33
  // samples in all its resolutions, whatever its levels: each is at most a
  // row and a column more than a quarter of the one above. Summed over the
  // tiles met, whose extents on a component abut: w depends on the column
  // alone and h on the row, so the sums are spans of the whole region.
  const uint64_t layers = std::max<uint64_t>(m_layoutRead ? m_layout.layers() : 0, kRealLayers);
  const uint64_t perSample = kBlockBytes + layers * (kBlockLayerBytes + kPacketBytes);
  const uint64_t cols = m_col1 - m_col0, rows = m_row1 - m_row0;
  const int64_t left = std::max(m_tx0 + int64_t(m_col0) * m_tw, m_x0);
  const int64_t right = std::min(m_tx0 + int64_t(m_col1) * m_tw, m_x1);
  const int64_t top = std::max(m_ty0 + int64_t(m_row0) * m_th, m_y0);
  const int64_t bottom = std::min(m_ty0 + int64_t(m_row1) * m_th, m_y1);
  uint64_t raw = 0, counted = 0;
  for (const Component& k : m_components) {
    const uint64_t w = uint64_t(span(left, right, k.dx, 0)), h = uint64_t(span(top, bottom, k.dy, 0));
    const uint64_t area = w * h;
    raw = satAdd(raw, satMul(area, k.bytes));
    counted = satAdd(counted, area + area / 3 + 1);
    counted = satAdd(counted, 2 * (rows * w + cols * h) + kMaxResolutions * rows * cols);
  }
  return satAdd(satMul(raw, kSampleFactor), satMul(counted, perSample));
}

}  // namespace Vantrel
