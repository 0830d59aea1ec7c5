#include "sources/jpeg2000/J2KCompleter.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sources/jpeg2000/J2KHeldSegments.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPartEnd.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KTilePackets.h"

namespace Vantrel {

using namespace j2k;

namespace {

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
// they came, each ending where J2KPartEnd finds; where neither a tile-part
// nor the EOC follows one, it was cut short and runs to the end. Whether
// the walk reached the EOC.
bool cutParts(const uint8_t* data, size_t size, std::vector<J2KTilePartBytes>& parts) {
  auto read = [&](uint64_t at, uint8_t* to, size_t n) {
    if (at > size || size - at < n) return false;
    std::memcpy(to, data + at, n);
    return true;
  };
  size_t pos = 0;
  while (size - pos >= kSOTSize && be16(data + pos) == kSOT) {
    const uint64_t psot = be32(data + pos + 6);
    uint64_t body = 0;
    J2KPartEnd found;
    if (findPartBody(read, size, pos, body) && findPartEnd(read, size, pos, psot, body, found)) {
      parts.push_back({data + pos, size_t(found.end - pos), found.damaged, found.found});
      pos = size_t(found.end);
      continue;
    }
    parts.push_back({data + pos, size_t(std::min<uint64_t>(psot != 0 ? psot : size - pos, size - pos))});
    return false;
  }
  return size - pos >= 2 && be16(data + pos) == kEOC;
}

using C = J2KSurvey;

// The tile-parts of each tile, in order, up to the first one cut short or
// damaged. A tile whose tile-parts are out of order, or (in a whole
// codestream) did not all come, or one whose header holds a segment the
// decoder refuses there, is put in damaged (see J2KTilePartOrder). 50920
// for a progression change in a tile-part, or a coding style,
// quantisation or region of interest in one other than its tile's first.
VXStatus gatherTileParts(const J2KCodestreamLayout& layout, const std::vector<J2KTilePartBytes>& parts,
                         bool whole, std::vector<std::vector<TilePart>>& tiles,
                         std::vector<uint32_t>* damaged) {
  tiles.assign(layout.tiles(), {});
  std::vector<bool> ended(layout.tiles(), false), refused(layout.tiles(), false);
  J2KTilePartOrder order(layout.tiles());
  for (const J2KTilePartBytes& b : parts) {
    if (b.data == nullptr || b.size < kSOTSize || be16(b.data) != kSOT || be16(b.data + 2) != 10) continue;
    TilePart tp;
    tp.tile = be16(b.data + 4);
    tp.psot = be32(b.data + 6);
    tp.index = b.data[10];
    tp.data = b.data;
    tp.size = b.size;
    if (!order.next(tp.tile, tp.index, b.data[11])) continue;
    // A part found by the next one's marker: its length is what was found.
    // After a damaged one, what follows of its tile is not read (the decode
    // of a damaged tile fails).
    if (b.found) tp.psot = tp.size;
    if (b.damaged) refused[tp.tile] = true;
    if (ended[tp.tile]) continue;
    if (tp.psot != 0 && tp.psot < kSOTSize + 2) {
      ended[tp.tile] = true;
      continue;
    }
    if (tp.psot != 0) tp.size = size_t(std::min<uint64_t>(tp.size, tp.psot));
    std::vector<TilePart>& list = tiles[tp.tile];
    J2KHeldSegments held(true, layout.components());
    bool layoutRefused = false, segmentRefused = false;
    size_t end = 0;
    tp.headerWhole = forEachSegment(tp.data, tp.size, kSOTSize, &end,
                                    [&](const Segment& g) {
                                      layoutRefused = layoutRefused || g.marker == kPOC ||
                                                      (!list.empty() && onlyInFirstTilePart(g.marker));
                                      segmentRefused = segmentRefused ||
                                                       (g.marker == kPPT && layout.hasPPM()) ||
                                                       !held.offer(g.marker, uint64_t(g.body - 4 - tp.data),
                                                                   uint32_t(g.length + 2), g.body,
                                                                   std::min(g.length, held.look(g.marker)));
                                      return true;
                                    }) &&
                     tp.size - end >= 2 && be16(tp.data + end) == kSOD;
    tp.headerEnd = end;
    if (!tp.headerWhole) {
      ended[tp.tile] = true;
      continue;
    }
    if (layoutRefused) return VX_ERR_J2K_LAYOUT;
    if (segmentRefused) {
      refused[tp.tile] = true;
      ended[tp.tile] = true;
      continue;
    }
    list.push_back(tp);
    if (tp.psot == 0 || tp.size < tp.psot || b.damaged) ended[tp.tile] = true;
  }
  if (whole) order.whole();
  if (damaged != nullptr)
    for (uint32_t t = 0; t < layout.tiles(); ++t)
      if (refused[t] || order.damaged(t)) damaged->push_back(t);
  return VX_OK;
}

// The packed packet headers of the main header, per tile-part in
// codestream order: runs of the PPM segments' bodies where they lie (those
// of a tile-part may run on from one segment into the next).
bool packedHeadersByPart(const uint8_t* header, size_t size, size_t lsiz,
                         std::vector<std::vector<ByteView>>& packedByPart) {
  std::vector<ByteView> bodies;
  uint64_t left = 0;
  const bool read = forEachSegment(header, size, 4 + lsiz, nullptr, [&](const Segment& g) {
    if (g.marker == kPPM && g.length > 1) {
      bodies.push_back({g.body + 1, g.length - 1});
      left += g.length - 1;
    }
    return true;
  });
  if (!read) return false;
  size_t segment = 0, offset = 0;
  // Up to n bytes from the cursor on, as runs appended to runs (when given).
  auto take = [&](uint64_t n, std::vector<ByteView>* runs) {
    left -= n;
    while (n > 0) {
      const ByteView& b = bodies[segment];
      const size_t here = size_t(std::min<uint64_t>(n, b.size() - offset));
      if (runs != nullptr) runs->push_back({b.data() + offset, here});
      offset += here;
      n -= here;
      if (offset == b.size()) ++segment, offset = 0;
    }
  };
  while (left >= 4) {
    std::vector<ByteView> length;
    take(4, &length);
    uint8_t n[4];
    size_t at = 0;
    for (const ByteView& v : length)
      for (size_t i = 0; i < v.size(); ++i) n[at++] = v[i];
    packedByPart.emplace_back();
    take(std::min<uint64_t>(be32(n), left), &packedByPart.back());
  }
  return true;
}

// The index of each received tile-part of each tile in codestream order.
std::vector<std::vector<size_t>> partsInOrder(const J2KCodestreamLayout& layout,
                                              const std::vector<J2KTilePartBytes>& parts) {
  std::vector<std::vector<size_t>> partOrder(layout.tiles());
  size_t k = 0;
  for (const J2KTilePartBytes& b : parts) {
    if (b.data == nullptr || b.size < kSOTSize || be16(b.data) != kSOT) continue;
    const uint32_t t = be16(b.data + 4);
    if (t < layout.tiles()) partOrder[t].push_back(k);
    ++k;
  }
  return partOrder;
}

// SOC and the main header's segments that a decode reads (as
// J2KMainHeader holds them), but packed headers: they go in-line.
bool appendMainHeader(const uint8_t* header, size_t size, std::vector<uint8_t>& out) {
  std::vector<std::pair<size_t, size_t>> runs;
  if (!J2KMainHeader::heldRuns(header, size, runs)) return false;
  out.insert(out.end(), header, header + 2);
  for (const auto& [at, bytes] : runs)
    if (be16(header + at) != kPPM) out.insert(out.end(), header + at, header + at + bytes);
  return true;
}

// The segments of a tile-part's header (from its SOT to its SOD at
// headerEnd) that its completion carries: those a decode reads, as
// J2KHeldSegments holds them, without the packed headers, which go in-line.
void appendTileHeader(const uint8_t* part, size_t headerEnd, uint32_t components, std::vector<uint8_t>& out) {
  J2KHeldSegments held(true, components);
  // Read whole by gatherTileParts, which took none the decoder refuses.
  (void)forEachSegment(part, headerEnd, kSOTSize, nullptr, [&](const Segment& g) {
    (void)held.offer(g.marker, uint64_t(g.body - 4 - part), uint32_t(g.length + 2), g.body,
                     std::min(g.length, held.look(g.marker)));
    return true;
  });
  held.forEach([&](uint64_t at, uint64_t bytes, uint16_t marker) {
    if (marker != kPPT) out.insert(out.end(), part + at, part + at + bytes);
    return true;
  });
}

// The style of each tile that arrived, from its first tile-part's header:
// 50905 for one that cannot be read, 50907 for a tile of more code-blocks
// than the decoder may set up.
VXStatus tileStyles(const J2KCodestreamLayout& layout, const std::vector<std::vector<TilePart>>& tiles,
                    std::vector<J2KTileStyle>& styles) {
  styles.assign(layout.tiles(), J2KTileStyle());
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = tiles[t];
    if (list.empty()) continue;
    styles[t] = layout.mainStyle();
    if (!layout.tileStyle(list[0].data + kSOTSize, list[0].headerEnd - kSOTSize, styles[t]))
      return VX_ERR_J2K_FATAL;
    if (C::tileBlocks(layout, styles[t], t) > J2KLimits::kMaxTileBlocks) return VX_ERR_J2K_TOO_COSTLY;
  }
  return VX_OK;
}

// One tile that arrived, written as one tile-part: its first tile-part's
// header (less packet lengths and packed headers), then every packet of
// its progression, those that did not arrive whole as empty ones.
class TileCompletion {
 public:
  TileCompletion(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                 J2KHeaderWork& work, std::vector<uint8_t>& out)
      : m_layout(layout), m_style(style), m_tile(tile), m_work(work), m_out(out) {}

  // The packet bodies of the tile's parts, and their packed headers (those
  // of the main header's that belong to each part given).
  VXStatus gather(const std::vector<TilePart>& list, bool packedInMain,
                  const std::vector<std::vector<ByteView>>& packedByPart,
                  const std::vector<size_t>& partOrder);
  // Writes the tile-part; 50905 past the output's caps, 50907 past the
  // work rule, 50920 for a precinct of more code-blocks than the tile may
  // set up.
  VXStatus write(const TilePart& first);

 private:
  // What one packet came as.
  struct Packet {
    const uint8_t* header = nullptr;
    size_t headerBytes = 0;
    uint64_t bodyBytes = 0;
    size_t bodyAt = 0;
  };
  // Reads the next packet of precinct index where the bytes are; sets
  // m_stopped once one did not arrive whole.
  VXStatus read(uint32_t index, Packet& packet);
  // Writes the packet, or an empty one once the bytes stopped.
  VXStatus put(const Packet& packet);
  void writeHeader(const TilePart& first);

  const J2KCodestreamLayout& m_layout;
  const J2KTileStyle& m_style;
  const uint32_t m_tile;
  J2KHeaderWork& m_work;
  std::vector<uint8_t>& m_out;
  // The packet bodies, and the packet headers when they are packed. The
  // bodies of a tile of one tile-part are read where they lie: a large
  // single-tile codestream is not copied once more.
  std::vector<uint8_t> m_joined, m_packed;
  ByteView m_body, m_packedBytes;
  bool m_isPacked = false;
  std::vector<PrecinctRef> m_precincts;
  std::vector<uint32_t> m_order;
  std::vector<std::unique_ptr<J2KPacketReader>> m_readers;
  std::vector<uint32_t> m_emptyLayers;
  // The state of the precincts' readers is held for the tile.
  uint64_t m_blockBudget = J2KLimits::kMaxTileBlocks;
  size_t m_pos = 0, m_hpos = 0;
  bool m_stopped = false;
  uint32_t m_sequence = 0;
  // An empty packet is one byte, and its SOP and EPH when used.
  uint64_t m_emptyPacket = 1;
  // The bytes of the tile's parts.
  uint64_t m_bytes = 0;
};

VXStatus TileCompletion::gather(const std::vector<TilePart>& list, bool packedInMain,
                                const std::vector<std::vector<ByteView>>& packedByPart,
                                const std::vector<size_t>& partOrder) {
  m_isPacked = packedInMain;
  for (const TilePart& tp : list) m_bytes += tp.size;
  // The packed headers, read where they lie when they are one run (a tile
  // of one tile-part whose headers lie in one PPM or PPT segment), else
  // joined.
  std::vector<ByteView> runs;
  for (size_t i = 0; i < list.size(); ++i) {
    const TilePart& tp = list[i];
    if (list.size() > 1) m_joined.insert(m_joined.end(), tp.data + tp.headerEnd + 2, tp.data + tp.size);
    const bool read = forEachSegment(tp.data, tp.headerEnd, kSOTSize, nullptr, [&](const Segment& g) {
      if (g.marker == kPPT && g.length >= 1) {
        m_isPacked = true;
        runs.push_back({g.body + 1, g.length - 1});
      }
      return true;
    });
    if (!read) return VX_ERR_J2K_FATAL;
    if (packedInMain && i < partOrder.size() && partOrder[i] < packedByPart.size()) {
      const auto& p = packedByPart[partOrder[i]];
      runs.insert(runs.end(), p.begin(), p.end());
    }
  }
  if (runs.size() == 1) {
    m_packedBytes = runs[0];
  } else {
    for (const ByteView& r : runs) m_packed.insert(m_packed.end(), r.data(), r.data() + r.size());
    m_packedBytes = {m_packed.data(), m_packed.size()};
  }
  const TilePart& first = list[0];
  m_body = list.size() > 1 ? ByteView{m_joined.data(), m_joined.size()}
                           : ByteView{first.data + first.headerEnd + 2, first.size - first.headerEnd - 2};
  return VX_OK;
}

void TileCompletion::writeHeader(const TilePart& first) {
  const uint8_t sotBytes[kSOTSize] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(m_tile >> 8), uint8_t(m_tile), 0, 0,
                                      0,    0,    0,    1};
  m_out.insert(m_out.end(), sotBytes, sotBytes + kSOTSize);
  appendTileHeader(first.data, first.headerEnd, m_layout.components(), m_out);
  m_out.push_back(0xFF);
  m_out.push_back(0x93);
}

VXStatus TileCompletion::read(uint32_t index, Packet& packet) {
  size_t at = m_pos;
  if (m_style.sop && m_body.size() - at >= 2 && be16(&m_body[at]) == kSOP) {
    if (m_body.size() - at < 6) {
      m_stopped = true;
      return VX_OK;
    }
    at += 6;
  }
  std::unique_ptr<J2KPacketReader>& reader = m_readers[index];
  const PrecinctRef& ref = m_precincts[index];
  const uint8_t* src = m_isPacked ? m_packedBytes.data() + m_hpos : m_body.data() + at;
  const size_t avail = m_isPacked ? m_packedBytes.size() - m_hpos : m_body.size() - at;
  if (reader == nullptr && emptyHeader(src, avail)) {
    packet.headerBytes = 1;
    ++m_emptyLayers[index];
  } else {
    if (reader == nullptr) {
      const auto bands = m_layout.codeBlocks(m_style, m_tile, ref.component, ref.resolution, ref.precinct);
      const uint64_t blocks = blockCount(bands);
      if (bands.empty() || blocks > m_blockBudget) return VX_ERR_J2K_LAYOUT;
      m_blockBudget -= blocks;
      reader.reset(new J2KPacketReader(bands, m_style.components[ref.component].blockStyle));
      reader->passEmpty(m_emptyLayers[index]);
    }
    const J2KPacketReader::Result result =
        reader->next(src, avail, packet.headerBytes, packet.bodyBytes, &m_work);
    if (result == J2KPacketReader::kOverBudget) return VX_ERR_J2K_TOO_COSTLY;
    if (result != J2KPacketReader::kWhole) {
      m_stopped = true;
      return VX_OK;
    }
  }
  packet.header = src;
  size_t afterHeader = packet.headerBytes;
  if (m_style.eph) {
    if (avail - afterHeader < 2) {
      m_stopped = true;
      return VX_OK;
    }
    if (be16(src + afterHeader) == kEPH) afterHeader += 2;
  }
  if (m_isPacked) {
    m_hpos += afterHeader;
    packet.bodyAt = at;
  } else {
    packet.bodyAt = at + afterHeader;
  }
  if (packet.bodyBytes > m_body.size() - packet.bodyAt) m_stopped = true;
  return VX_OK;
}

VXStatus TileCompletion::put(const Packet& packet) {
  // A packet that did not arrive stands in as an empty one, with its SOP
  // and EPH: writing it costs about what a unit of work does for each
  // byte, and a few bytes of headers may declare hundreds of millions of
  // them.
  if (m_stopped && !m_work.charge(m_emptyPacket)) return VX_ERR_J2K_TOO_COSTLY;
  if (m_style.sop) {
    m_out.insert(m_out.end(), {0xFF, 0x91, 0x00, 0x04, uint8_t(m_sequence >> 8), uint8_t(m_sequence)});
  }
  ++m_sequence;
  if (m_stopped) {
    m_out.push_back(0x00);
  } else {
    m_out.insert(m_out.end(), packet.header, packet.header + packet.headerBytes);
  }
  if (m_style.eph) m_out.insert(m_out.end(), {0xFF, 0x92});
  if (!m_stopped) {
    m_out.insert(m_out.end(), m_body.data() + packet.bodyAt,
                 m_body.data() + packet.bodyAt + packet.bodyBytes);
    m_pos = packet.bodyAt + size_t(packet.bodyBytes);
  }
  return VX_OK;
}

VXStatus TileCompletion::write(const TilePart& first) {
  m_emptyPacket = 1 + (m_style.sop ? 6 : 0) + (m_style.eph ? 2 : 0);
  const uint64_t room =
      (J2KLimits::kMaxOutputBytes - std::min(m_out.size(), J2KLimits::kMaxOutputBytes)) / m_emptyPacket;
  if (!precinctOrder(m_layout, m_style, m_tile, m_precincts, m_order, room, m_work))
    return m_work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL;
  m_readers.resize(m_precincts.size());
  m_emptyLayers.assign(m_precincts.size(), 0);

  const size_t sot = m_out.size();
  writeHeader(first);
  VXStatus failed = VX_OK;
  forEachPacket(m_style, m_precincts, m_order, [&](uint32_t, uint32_t index) {
    if (m_out.size() > J2KLimits::kMaxOutputBytes) {
      failed = VX_ERR_J2K_FATAL;
      return false;
    }
    Packet packet;
    if (!m_stopped) failed = read(index, packet);
    if (failed == VX_OK) failed = put(packet);
    return failed == VX_OK;
  });
  if (failed != VX_OK) return failed;
  const bool data =
      std::any_of(m_readers.begin(), m_readers.end(), [](const auto& r) { return r && r->passesRead(); });
  uint64_t passSamples = 0;
  for (const auto& r : m_readers)
    if (r != nullptr) passSamples += r->passSamples();
  // A tile with data is decoded: its code-blocks are set up, the
  // decoder's packet iterator walks it, and it runs the coding passes
  // over the code-blocks' samples.
  if (data && (!m_work.charge(C::tileSetupWork(m_layout, C::tileBlocks(m_layout, m_style, m_tile))) ||
               !m_work.charge(C::iteratorWork(m_layout, m_style, m_tile, {})) ||
               !m_work.charge(C::passWork(passSamples, m_bytes))))
    return VX_ERR_J2K_TOO_COSTLY;
  const uint64_t psot = m_out.size() - sot;
  if (psot > UINT32_MAX || m_out.size() > J2KLimits::kMaxOutputBytes) return VX_ERR_J2K_FATAL;
  putBe32(&m_out[sot + 6], uint32_t(psot));
  return VX_OK;
}

// The completion of a main header (read where it lies, never copied: it may
// be mostly comments) and tile-parts; headerBytes is what the header took
// in the codestream, which the work rule counts.
VXStatus completeParts(const uint8_t* header, size_t headerSize, uint64_t headerBytes,
                       const std::vector<J2KTilePartBytes>& parts, bool whole, std::vector<uint8_t>& out,
                       uint64_t* spent, uint64_t* allowed, std::vector<uint32_t>* damaged) {
  out.clear();
  if (damaged != nullptr) damaged->clear();
  if (header == nullptr) return VX_ERR_J2K_FATAL;
  // The header alone; a codestream of no tile-parts leaves its EOC on it.
  size_t size = headerSize;
  if (size >= 2 && be16(header + size - 2) == kEOC) size -= 2;
  uint64_t declaredTiles = 0;
  uint32_t declaredComponents = 0;
  if (J2KCodestreamLayout::declared(header, size, declaredTiles, declaredComponents) &&
      declaredTiles * declaredComponents > J2KLimits::kMaxTileComponents)
    return VX_ERR_J2K_TOO_COSTLY;
  J2KCodestreamLayout layout;
  if (!layout.parseHeader(header, size)) return VX_ERR_J2K_FATAL;
  if (layout.hasPOC()) return VX_ERR_J2K_LAYOUT;
  const size_t lsiz = be16(header + 4);

  std::vector<std::vector<TilePart>> tiles;
  if (VXStatus st = gatherTileParts(layout, parts, whole, tiles, damaged); st != VX_OK) return st;
  std::vector<std::vector<ByteView>> packedByPart;
  if (layout.hasPPM() && !packedHeadersByPart(header, size, lsiz, packedByPart)) return VX_ERR_J2K_FATAL;
  const std::vector<std::vector<size_t>> partOrder = partsInOrder(layout, parts);
  if (!appendMainHeader(header, size, out)) return VX_ERR_J2K_FATAL;

  // What decoding may cost grows with the bytes that came (the work rule),
  // the header's comments too.
  uint64_t held = headerBytes, partBytes = 0;
  for (const J2KTilePartBytes& b : parts) partBytes += b.size;
  held += partBytes;
  // The completion is about as long as what it keeps: one allocation, not
  // a doubling that holds it twice for a moment.
  out.reserve(size_t(std::min<uint64_t>(out.size() + partBytes + 65536, J2KLimits::kMaxOutputBytes)));
  J2KHeaderWork work(C::workBudget(held));
  std::vector<J2KTileStyle> styles;
  if (VXStatus st = tileStyles(layout, tiles, styles); st != VX_OK) return st;
  const uint64_t budget = work.left;
  if (allowed != nullptr) *allowed = budget;
  J2KAbsentTile absent;
  if (!absent.prepare(layout, header, size)) return VX_ERR_J2K_FATAL;
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = tiles[t];
    if (list.empty()) {
      // A failure past the work rule, or of the caps.
      if (!absent.append(layout, t, out, work))
        return work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL;
      continue;
    }
    TileCompletion tile(layout, styles[t], t, work, out);
    if (VXStatus st = tile.gather(list, layout.hasPPM(), packedByPart, partOrder[t]); st != VX_OK) return st;
    if (VXStatus st = tile.write(list[0]); st != VX_OK) return st;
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
  return completeParts(mainHeader, headerSize, headerSize, parts, false, out, spent, allowed, nullptr);
}

VXStatus J2KCompleter::completeCut(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   uint64_t* spent, uint64_t* allowed, std::vector<uint32_t>* damaged) {
  out.clear();
  if (data == nullptr || size < 4 || be16(data) != kSOC) return VX_ERR_J2K_FATAL;
  size_t pos = 0;
  if (!forEachSegment(data, size, 2, &pos, [](const Segment&) { return true; }) || size - pos < 2 ||
      be16(data + pos) != kSOT)
    return VX_ERR_J2K_FATAL;
  std::vector<J2KTilePartBytes> parts;
  const bool whole = cutParts(data + pos, size - pos, parts);
  return completeParts(data, pos, pos, parts, whole, out, spent, allowed, damaged);
}

VXStatus J2KCompleter::completeCut(const J2KMainHeader& header, const uint8_t* rest, size_t size,
                                   std::vector<uint8_t>& out, uint64_t* spent, uint64_t* allowed,
                                   std::vector<uint32_t>* damaged) {
  out.clear();
  if (header.kept == nullptr) return VX_ERR_J2K_FATAL;
  std::vector<J2KTilePartBytes> parts;
  const bool whole = rest != nullptr && cutParts(rest, size, parts);
  return completeParts(header.kept->data(), header.kept->size(), header.length, parts, whole, out, spent,
                       allowed, damaged);
}

}  // namespace Vantrel
