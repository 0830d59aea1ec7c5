#include "sources/jpeg2000/J2KCompleter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "sources/jpeg2000/J2KHeldSegments.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPackedHeaders.h"
#include "sources/jpeg2000/J2KPartEnd.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KTilePackets.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Bytes read where they lie.
using ByteView = J2KByteRun;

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

// The place of each tile-part in codestream order (those that begin with
// an SOT), by where its bytes are, and how many there are: the chain of
// a main header's packed headers (Nppm) gives them in that order.
size_t partsInOrder(const std::vector<J2KTilePartBytes>& parts,
                    std::unordered_map<const uint8_t*, size_t>& order) {
  size_t k = 0;
  for (const J2KTilePartBytes& b : parts) {
    if (b.data == nullptr || b.size < kSOTSize || be16(b.data) != kSOT) continue;
    order.emplace(b.data, k++);
  }
  return k;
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

  // The packet bodies of the tile's parts, and their packed headers: the
  // main header's that belong to each part (by its place in codestream
  // order; from the place broken on the chain gives none), or the PPT
  // segments of the tile's headers in the order of their indices. whole:
  // the codestream is whole, so that its packed headers must account for
  // every packet and byte of its tile-parts.
  VXStatus gather(const std::vector<TilePart>& list, bool packedInMain,
                  const std::vector<std::vector<ByteView>>& packedByPart,
                  const std::unordered_map<const uint8_t*, size_t>& partOrder, size_t broken, bool whole);
  // Writes the tile-part; 50905 past the output's caps, 50907 past the
  // work rule, 50920 for a precinct of more code-blocks than the tile may
  // set up.
  VXStatus write(const TilePart& first);
  // Packed headers that are not data of the tile's packets (see
  // gather and read): the tile is damaged, and what write wrote of it is
  // to be taken back.
  bool damaged() const { return m_damaged; }

 private:
  // What one packet came as.
  struct Packet {
    const uint8_t* header = nullptr;
    size_t headerBytes = 0;
    uint64_t bodyBytes = 0;
    size_t bodyAt = 0;
  };
  // Reads the next packet of precinct index where the bytes are; sets
  // m_stopped once one did not arrive whole, m_damaged (and m_stopped)
  // once packed headers are found damaged.
  VXStatus read(uint32_t index, Packet& packet);
  // Packed in the main header: moves on to the next tile-part once the
  // headers of this one are read; false (damaged) when its packets left
  // bytes of its body unread.
  bool nextPart();
  void damage() { m_damaged = m_stopped = true; }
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
  // Packed in the main header, each part's headers are its own: where the
  // headers and bodies of each part end (in m_packedBytes and m_body), and
  // the part read.
  bool m_byPart = false, m_whole = false, m_damaged = false;
  std::vector<size_t> m_headerEnds, m_bodyEnds;
  size_t m_part = 0;
  // The bytes of the tile's parts.
  uint64_t m_bytes = 0;
};

VXStatus TileCompletion::gather(const std::vector<TilePart>& list, bool packedInMain,
                                const std::vector<std::vector<ByteView>>& packedByPart,
                                const std::unordered_map<const uint8_t*, size_t>& partOrder, size_t broken,
                                bool whole) {
  m_isPacked = m_byPart = packedInMain;
  m_whole = whole;
  for (const TilePart& tp : list) m_bytes += tp.size;
  // The packed headers, read where they lie when they are one run (a tile
  // of one tile-part whose headers lie in one PPM or PPT segment), else
  // joined.
  std::vector<ByteView> runs;
  std::vector<std::pair<uint8_t, ByteView>> ppt;
  size_t partsPacked = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const TilePart& tp = list[i];
    if (list.size() > 1) m_joined.insert(m_joined.end(), tp.data + tp.headerEnd + 2, tp.data + tp.size);
    m_bodyEnds.push_back((m_bodyEnds.empty() ? 0 : m_bodyEnds.back()) + (tp.size - tp.headerEnd - 2));
    bool indexed = true, here = false;
    const bool read = forEachSegment(tp.data, tp.headerEnd, kSOTSize, nullptr, [&](const Segment& g) {
      if (g.marker != kPPT) return true;
      here = true;
      if (g.length < 1) return indexed = false;
      ppt.push_back({g.body[0], {g.body + 1, g.length - 1}});
      return true;
    });
    if (!read) return VX_ERR_J2K_FATAL;
    if (!indexed) m_damaged = true;
    partsPacked += here ? 1 : 0;
    if (packedInMain) {
      const auto k = partOrder.find(tp.data);
      if (k == partOrder.end() || k->second >= broken || k->second >= packedByPart.size()) {
        m_damaged = true;
        continue;
      }
      const auto& p = packedByPart[k->second];
      runs.insert(runs.end(), p.begin(), p.end());
      size_t bytes = 0;
      for (const ByteView& r : p) bytes += r.size();
      m_headerEnds.push_back((m_headerEnds.empty() ? 0 : m_headerEnds.back()) + bytes);
    }
  }
  // A tile's PPT segments are one sequence across its tile-part headers,
  // each index once; the decoder takes them in the order of their indices.
  // Packed headers in some of a tile's tile-parts and in-line in others
  // cannot be told apart from damage.
  if (partsPacked > 0) {
    m_isPacked = true;
    if (partsPacked != list.size() || !orderPackedSegments(ppt)) m_damaged = true;
    for (const auto& [index, run] : ppt) runs.push_back(run);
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

bool TileCompletion::nextPart() {
  while (m_part + 1 < m_headerEnds.size() && m_hpos == m_headerEnds[m_part]) {
    if (m_pos != m_bodyEnds[m_part]) return false;
    ++m_part;
  }
  return true;
}

VXStatus TileCompletion::read(uint32_t index, Packet& packet) {
  // Packed headers are data: a header that does not parse from them, the
  // EPH the coding style promises absent there, body bytes without a
  // header, or a header whose body runs past its tile-part (in a whole
  // codestream) are damage. Packed in the main header, a tile-part's
  // packets are those its own headers give. In a whole codestream every
  // packet of a tile is there, its headers packed or in-line: bytes or
  // headers that end before its last are damage too. An SOP marker whose
  // number is not the packet's place in the tile is damage, whole or cut.
  if (m_byPart && !nextPart()) {
    damage();
    return VX_OK;
  }
  const size_t bodyEnd = m_byPart ? m_bodyEnds[m_part] : m_body.size();
  const size_t headerEnd = m_byPart ? m_headerEnds[m_part] : m_packedBytes.size();
  // Bytes that end early: cut short, or, where the codestream is whole
  // (or more of the tile-part's packets follow), damage.
  const bool cut = !m_whole && (!m_byPart || m_part + 1 == m_bodyEnds.size());
  auto early = [&]() {
    if (!cut)
      damage();
    else
      m_stopped = true;
    return VX_OK;
  };
  if (m_isPacked && m_hpos == headerEnd) {
    // No header left: cut short, the packets after it are empty, once the
    // body has been read.
    if (m_pos != bodyEnd || !cut)
      damage();
    else
      m_stopped = true;
    return VX_OK;
  }
  size_t at = m_pos;
  if (m_style.sop && bodyEnd - at >= 2 && be16(&m_body[at]) == kSOP) {
    if (bodyEnd - at < 6) return early();
    if (!sopInSequence(&m_body[at], m_sequence)) {
      damage();
      return VX_OK;
    }
    at += 6;
  }
  std::unique_ptr<J2KPacketReader>& reader = m_readers[index];
  const PrecinctRef& ref = m_precincts[index];
  const uint8_t* src = m_isPacked ? m_packedBytes.data() + m_hpos : m_body.data() + at;
  const size_t avail = m_isPacked ? headerEnd - m_hpos : m_body.size() - at;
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
      if (m_isPacked || m_whole)
        damage();
      else
        m_stopped = true;
      return VX_OK;
    }
  }
  packet.header = src;
  size_t afterHeader = packet.headerBytes;
  if (m_style.eph) {
    const bool eph = avail - afterHeader >= 2 && be16(src + afterHeader) == kEPH;
    if (m_isPacked && !eph) {
      damage();
      return VX_OK;
    }
    if (avail - afterHeader < 2) return early();
    if (eph) afterHeader += 2;
  }
  if (m_isPacked) {
    m_hpos += afterHeader;
    packet.bodyAt = at;
  } else {
    packet.bodyAt = at + afterHeader;
  }
  if (packet.bodyBytes > bodyEnd - packet.bodyAt) return early();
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
  // Every packet read: body bytes that no packet read are no data of the
  // tile's packets, nor are header bytes a tile-part's Nppm gives beyond
  // its packets'. A tile's PPT may run on past its packets in zeros (as
  // empty packet headers: padding, which OpenJPEG steps over), and no
  // further.
  if (m_isPacked && !m_stopped) {
    bool left = m_pos != m_body.size() || (m_byPart && m_hpos != m_packedBytes.size());
    for (size_t i = m_hpos; i < m_packedBytes.size() && !left; ++i) left = m_packedBytes[i] != 0;
    m_damaged = m_damaged || left;
  }
  if (m_damaged) return VX_OK;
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

  std::vector<std::vector<TilePart>> tiles;
  if (VXStatus st = gatherTileParts(layout, parts, whole, tiles, damaged); st != VX_OK) return st;
  std::unordered_map<const uint8_t*, size_t> partOrder;
  const size_t partCount = partsInOrder(parts, partOrder);
  std::vector<std::vector<ByteView>> packedByPart;
  size_t broken = partCount;
  if (layout.hasPPM())
    if (VXStatus st = packedHeadersByPart(header, size, partCount, packedByPart, broken); st != VX_OK)
      return st;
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
    const size_t at = out.size();
    if (VXStatus st = tile.gather(list, layout.hasPPM(), packedByPart, partOrder, broken, whole); st != VX_OK)
      return st;
    if (!tile.damaged())
      if (VXStatus st = tile.write(list[0]); st != VX_OK) return st;
    if (tile.damaged()) {
      // Its packed headers are not its packets': it stands as a tile
      // without data, and its reads fail. Where no list of damaged tiles is
      // kept, it must not be drawn.
      if (damaged == nullptr) return VX_ERR_J2K_FATAL;
      damaged->push_back(t);
      out.resize(at);
      if (!absent.append(layout, t, out, work))
        return work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL;
    }
  }
  if (damaged != nullptr) {
    std::sort(damaged->begin(), damaged->end());
    damaged->erase(std::unique(damaged->begin(), damaged->end()), damaged->end());
  }
  if (spent != nullptr) *spent = budget - work.left;
  out.push_back(0xFF);
  out.push_back(0xD9);
  return VX_OK;
}

}  // namespace

VXStatus J2KCompleter::complete(const uint8_t* mainHeader, size_t headerSize,
                                const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out,
                                uint64_t* spent, uint64_t* allowed, std::vector<uint32_t>* damaged) {
  // Without a list, a tile found damaged must not stand as a tile without
  // data that its reads would draw.
  std::vector<uint32_t> own;
  const VXStatus st = completeParts(mainHeader, headerSize, headerSize, parts, false, out, spent, allowed,
                                    damaged != nullptr ? damaged : &own);
  if (st == VX_OK && !own.empty()) {
    out.clear();
    return VX_ERR_J2K_FATAL;
  }
  return st;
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
