#include "sources/jpeg2000/JPIPPrecincts.h"

#include <algorithm>

#include "sources/jpeg2000/J2KAbsentTile.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KSurvey.h"

namespace Vantrel {

namespace {

constexpr uint16_t kSIZ = 0xFF51, kCOD = 0xFF52, kPOC = 0xFF5F, kPPM = 0xFF60, kPPT = 0xFF61, kSOT = 0xFF90,
                   kSOD = 0xFF93, kEOC = 0xFFD9;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Marker segments of a header from pos on, up to SOT, SOD or EOC, with
// what a rebuilt codestream must not carry removed: packet lengths and
// tile-part lengths no longer match, packed headers are not used, the
// packets go in layer-resolution-component-position order, and comments
// are nothing the decoder needs.
bool copyHeaderSegments(const std::vector<uint8_t>& h, size_t pos, std::vector<uint8_t>& out) {
  while (pos + 2 <= h.size()) {
    const uint16_t marker = be16(&h[pos]);
    if (marker == kSOT || marker == kSOD || marker == kEOC) return true;
    if (pos + 4 > h.size()) return false;
    const size_t length = be16(&h[pos + 2]);
    if (length < 2 || pos + 2 + length > h.size()) return false;
    if (j2k::readByDecodes(marker) && marker != kPOC && marker != kPPM && marker != kPPT) {
      const size_t at = out.size();
      out.insert(out.end(), h.begin() + long(pos), h.begin() + long(pos + 2 + length));
      if (marker == kCOD && length >= 7) out[at + 5] = 0;  // LRCP
    }
    pos += 2 + length;
  }
  return true;
}

// The fields of an SOT segment after its marker: Lsot (10), Isot, Psot,
// TPsot, TNsot.
constexpr size_t kSOTFieldBytes = 10;

// The main header bin, read where the cache holds it (less the EOC of a
// codestream of no tile-parts).
bool parseMainHeader(const std::vector<uint8_t>& h, J2KCodestreamLayout& layout) {
  size_t size = h.size();
  if (size >= 2 && be16(&h[size - 2]) == kEOC) size -= 2;
  return layout.parseHeader(h.data(), size);
}

}  // namespace

bool tileHeaderSegments(const std::vector<uint8_t>& bin, uint32_t tile, size_t& begin, size_t& end) {
  begin = 0;
  end = bin.size();
  // Lsot is 10 and no marker starts with a zero byte; Psot, TPsot and TNsot
  // are the codestream's tile-part's, not the rebuilt one's.
  const size_t marker = end >= 2 && be16(bin.data()) == kSOT ? 2 : 0;
  if (end - marker >= kSOTFieldBytes && be16(&bin[marker]) == kSOTFieldBytes) {
    if (be16(&bin[marker + 2]) != tile) return false;
    begin = marker + kSOTFieldBytes;
  } else if (marker != 0) {
    return false;
  }
  if (end - begin >= 2 && be16(&bin[end - 2]) == kSOD) end -= 2;
  size_t stop = 0;
  const bool read = j2k::forEachSegment(bin.data(), end, begin, &stop, [](const j2k::Segment& g) {
    return j2k::heldIn(true, g.marker) != j2k::Held::kRefused;
  });
  return read && stop == end;
}

bool JPIPPrecinctLayout::parse(const std::vector<uint8_t>& h) {
  m_valid = parseMainHeader(h, m_layout);
  return m_valid;
}

uint32_t JPIPPrecinctLayout::levels() const {
  uint32_t n = 0;
  for (const auto& c : m_layout.mainStyle().components) n = std::max(n, c.levels);
  return n;
}

uint8_t JPIPPrecinctLayout::blockStyle(uint32_t component) const {
  const auto& cs = m_layout.mainStyle().components;
  return component < cs.size() ? cs[component].blockStyle : 0;
}

J2KTileStyle JPIPPrecinctLayout::styleOf(uint32_t tile, const JPIPDataBinCache* cache) const {
  J2KTileStyle style = m_layout.mainStyle();
  bool whole = false;
  const std::vector<uint8_t>* h =
      cache != nullptr ? cache->prefix(JPIPClass::kTileHeader, tile, &whole) : nullptr;
  // A tile header that does not read leaves the main header's style: the
  // rebuild refuses such a tile anyway.
  size_t begin = 0, end = 0;
  if (h != nullptr && whole &&
      !(tileHeaderSegments(*h, tile, begin, end) &&
        m_layout.tileStyle(h->data() + begin, end - begin, style)))
    style = m_layout.mainStyle();
  return style;
}

uint64_t JPIPPrecinctLayout::precincts(uint32_t tile, uint32_t c, uint32_t r) const {
  return m_valid ? m_layout.precincts(m_layout.mainStyle(), tile, c, r) : 0;
}

uint64_t JPIPPrecinctLayout::precinctsOfTileComponent(uint32_t tile, uint32_t c) const {
  uint64_t n = 0;
  if (!m_valid || c >= components()) return 0;
  for (uint32_t r = 0; r <= m_layout.mainStyle().components[c].levels; ++r) n += precincts(tile, c, r);
  return n;
}

uint64_t JPIPPrecinctLayout::binId(uint32_t tile, uint32_t c, uint32_t r, uint64_t precinct) const {
  uint64_t s = precinct;
  for (uint32_t k = 0; k < r; ++k) s += precincts(tile, c, k);
  return tile + (c + s * components()) * tiles();
}

bool JPIPPrecinctLayout::validBinId(uint64_t id, const JPIPDataBinCache* cache) const {
  if (!m_valid || tiles() == 0 || components() == 0) return false;
  const uint32_t tile = uint32_t(id % tiles()), c = uint32_t(id / tiles() % components());
  const uint64_t index = id / tiles() / components();
  // The tile's own COD and COC may give it other precincts than the main
  // header's.
  const J2KTileStyle style = styleOf(tile, cache);
  uint64_t n = 0;
  for (uint32_t r = 0; r <= style.components[c].levels && n <= index; ++r)
    n += m_layout.precincts(style, tile, c, r);
  return index < n;
}

std::vector<JPIPPrecinctLayout::BandGrid> JPIPPrecinctLayout::codeBlocks(uint32_t tile, uint32_t c,
                                                                         uint32_t r,
                                                                         uint64_t precinct) const {
  if (!m_valid) return {};
  return m_layout.codeBlocks(m_layout.mainStyle(), tile, c, r, precinct);
}

namespace {

// The rebuild; past the work rule, work is left exceeded. The damaged
// tiles go in damaged (without a list, one fails the rebuild).
bool rebuildPrecincts(const JPIPDataBinCache& cache, std::vector<uint8_t>& out, J2KHeaderWork& work,
                      std::vector<uint32_t>* damaged) {
  out.clear();
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr || !complete) return false;
  J2KCodestreamLayout layout;
  if (!parseMainHeader(*header, layout)) return false;
  if (header->size() < 4 || be16(&(*header)[2]) != kSIZ) return false;

  out.assign(header->begin(), header->begin() + 4 + be16(&(*header)[4]));  // SOC, SIZ
  if (!copyHeaderSegments(*header, out.size(), out)) return false;

  struct Precinct {
    const uint8_t* data = nullptr;
    std::vector<size_t> lengths;
    std::vector<size_t> offsets;
  };
  // Decoding may cost what the work rule allows for the bytes held; the
  // empty packets written, what the output may hold.
  work = J2KHeaderWork(J2KSurvey::workBudget(cache.bytesHeld()));
  std::vector<J2KTileStyle> styles(layout.tiles());
  std::vector<const std::vector<uint8_t>*> tileHeaders(layout.tiles(), nullptr);
  // Where each tile's marker segments start in its header bin; a bin that
  // does not read damages its tile alone.
  std::vector<size_t> segmentsAt(layout.tiles(), 0);
  std::vector<bool> badHeader(layout.tiles(), false);
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    bool useTile = false;
    const std::vector<uint8_t>* tileHeader = cache.prefix(JPIPClass::kTileHeader, t, &useTile);
    if (tileHeader == nullptr || !useTile) continue;
    styles[t] = layout.mainStyle();
    size_t end = 0;
    if (!tileHeaderSegments(*tileHeader, t, segmentsAt[t], end) ||
        !layout.tileStyle(tileHeader->data() + segmentsAt[t], end - segmentsAt[t], styles[t])) {
      badHeader[t] = true;
      continue;
    }
    if (J2KSurvey::tileBlocks(layout, styles[t], t) > J2KLimits::kMaxTileBlocks) {
      work.exceeded = true;
      return false;
    }
    tileHeaders[t] = tileHeader;
  }
  // Until its header came whole, a tile's precincts cannot be read: it
  // stands as a tile of which nothing arrived. The walk's scratch, and a
  // tile's bins, are kept from tile to tile.
  static const std::vector<J2KProgressionChange> kNoChanges;
  J2KPacketScratch scratch;
  std::vector<J2KHeldBytes> bins;
  std::vector<J2KPacketLane> lanes;
  J2KAbsentTile absent;
  if (!absent.prepare(layout, out.data(), out.size())) return false;
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<uint8_t>* tileHeader = tileHeaders[t];
    if (badHeader[t]) {
      // It stands as a tile without data, and its reads fail.
      if (damaged == nullptr) return false;
      damaged->push_back(t);
      if (!absent.append(layout, t, out, work)) return false;
      continue;
    }
    if (tileHeader == nullptr) {
      if (!absent.append(layout, t, out, work)) return false;
      continue;
    }
    const J2KTileStyle& style = styles[t];
    // Its packets in layer, resolution, component, position order, each
    // from its precinct's bin: a whole packet of the bin, or an empty one.
    J2KTileStyle lrcp = style;
    lrcp.progression = 0;
    J2KPacketWalker walker(layout, lrcp, t, kNoChanges, scratch, work);
    const uint64_t emptyPacket = style.eph ? 3 : 1;
    const uint64_t room =
        (J2KLimits::kMaxOutputBytes - std::min(out.size(), J2KLimits::kMaxOutputBytes)) / emptyPacket;
    if (!walker.begin(room)) return false;
    // A lane for each precinct, its bin: one the server sent whole holds a
    // packet for each of the tile's layers, and one that holds fewer is the
    // codestream's damage (its tile ended early), not a window still
    // arriving. Bin ids count the precincts of the lower resolutions first.
    const std::vector<j2k::PrecinctRef>& precincts = walker.precincts();
    std::vector<std::vector<uint64_t>> before(layout.components());
    for (uint32_t c = 0; c < layout.components(); ++c) {
      before[c].assign(style.components[c].levels + 1, 0);
      for (uint32_t r = 1; r <= style.components[c].levels; ++r)
        before[c][r] = before[c][r - 1] + layout.precincts(style, t, c, r - 1);
    }
    bins.assign(precincts.size(), J2KHeldBytes());
    lanes.assign(precincts.size(), J2KPacketLane());
    // A tile with data is decoded: the decoder sets up every code-block of
    // it.
    bool data = false;
    for (size_t i = 0; i < precincts.size(); ++i) {
      const j2k::PrecinctRef& ref = precincts[i];
      const uint64_t id =
          t + (ref.component + (before[ref.component][ref.resolution] + ref.precinct) * layout.components()) *
                  uint64_t(layout.tiles());
      bool whole = false;
      const std::vector<uint8_t>* bin = cache.prefix(JPIPClass::kPrecinct, id, &whole);
      if (bin != nullptr) bins[i] = J2KHeldBytes(bin->data(), bin->size());
      data = data || (bin != nullptr && !bin->empty());
      lanes[i].bytes = &bins[i];
      lanes[i].whole = bin != nullptr && whole;
      lanes[i].numbered = lanes[i].tail = false;
    }
    const uint8_t empty[3] = {0x00, 0xFF, 0x92};
    const size_t sot = out.size();
    const uint8_t sotBytes[12] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(t >> 8), uint8_t(t), 0, 0,
                                  0,    0,    0x00, 0x01};
    out.insert(out.end(), sotBytes, sotBytes + 12);
    {
      const size_t before = out.size();
      if (!copyHeaderSegments(*tileHeader, segmentsAt[t], out)) out.resize(before);
    }
    out.push_back(0xFF);
    out.push_back(0x93);
    const J2KPacketWalk walk = walker.walk(
        lanes,
        [&](const J2KPacket& p) {
          const uint8_t* bin = nullptr;
          uint64_t n = 0;
          if (p.arrived && bins[p.precinct].view(p.start, p.end - p.start, bin, n))
            out.insert(out.end(), bin, bin + (p.end - p.start));
          else
            out.insert(out.end(), empty, empty + emptyPacket);
          return true;
        },
        [](uint32_t index) { return index; });
    if (walk.damaged()) {
      // It stands as a tile without data, and its reads fail.
      if (damaged == nullptr) return false;
      damaged->push_back(t);
      out.resize(sot);
      if (!absent.append(layout, t, out, work)) return false;
      continue;
    }
    if (walk.result != J2KPacketWalk::kWhole && walk.result != J2KPacketWalk::kCut) return false;
    if (data && !work.charge(J2KSurvey::tileSetupWork(layout, J2KSurvey::tileBlocks(layout, style, t))))
      return false;
    const uint64_t psot = out.size() - sot;
    if (psot > UINT32_MAX || out.size() > J2KLimits::kMaxOutputBytes) return false;
    out[sot + 6] = uint8_t(psot >> 24), out[sot + 7] = uint8_t(psot >> 16), out[sot + 8] = uint8_t(psot >> 8),
              out[sot + 9] = uint8_t(psot);
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return true;
}

}  // namespace

VXStatus rebuildPrecinctCodestream(const JPIPDataBinCache& cache, std::vector<uint8_t>& out,
                                   std::vector<uint32_t>* damaged) {
  if (damaged != nullptr) damaged->clear();
  J2KHeaderWork work(0);
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr || !complete) {
    out.clear();
    return VX_ERR_JPIP_NOT_CONNECTED;
  }
  if (rebuildPrecincts(cache, out, work, damaged)) return VX_OK;
  if (damaged != nullptr) damaged->clear();
  return work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL;
}

}  // namespace Vantrel
