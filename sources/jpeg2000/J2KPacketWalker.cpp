#include "sources/jpeg2000/J2KPacketWalker.h"

#include <cstring>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// The bytes a header is looked for in at once, beside those a precinct's
// header may take for each of its code-blocks: a header that does not fit
// them is not walked (a window of a stream; bytes in memory are whole).
constexpr uint64_t kHeaderWindow = uint64_t{1} << 20;
constexpr uint64_t kHeaderBytesPerBlock = 16;
// An SOP marker segment: marker, Lsop (4), Nsop.
constexpr uint64_t kSOPBytes = 6;
constexpr uint64_t kEPHBytes = 2;

}  // namespace

J2KStreamedBytes::J2KStreamedBytes(const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                                   const std::vector<J2KBodyRun>& bodies, std::vector<uint8_t>& window)
    : m_read(read), m_bodies(bodies), m_window(window) {
  for (const J2KBodyRun& b : bodies) m_size += b.bytes;
}

bool J2KStreamedBytes::view(uint64_t pos, uint64_t want, const uint8_t*& data, uint64_t& count) {
  const uint64_t need = std::min(m_size - pos, want);
  if (pos < m_windowAt || pos - m_windowAt > m_held || m_held - (pos - m_windowAt) < need) {
    const uint64_t end = want > (m_size - pos) / 2 ? m_size : pos + 2 * want;
    // The window only grows: the bytes read are all it holds (a tile after
    // tile of the same size fills no fresh memory in). What it held goes
    // before it grows, as none of it is read again: the old and the new
    // are never held at once.
    if (m_window.size() < end - pos) {
      std::vector<uint8_t>().swap(m_window);
      m_window.resize(size_t(end - pos));
    }
    m_held = 0;
    m_windowAt = pos;
    uint64_t from = 0;
    for (const J2KBodyRun& b : m_bodies) {
      const uint64_t lo = std::max(pos, from), hi = std::min(end, from + b.bytes);
      if (lo < hi && !m_read(b.at + (lo - from), m_window.data() + (lo - pos), size_t(hi - lo))) return false;
      from += b.bytes;
    }
    m_held = end - pos;
  }
  data = m_window.data() + (pos - m_windowAt);
  count = m_held - (pos - m_windowAt);
  return true;
}

uint64_t J2KPacketScratch::heldBytes() const {
  uint64_t held =
      bytes.capacity() + precincts.capacity() * sizeof(j2k::PrecinctRef) +
      (order.capacity() + kept.capacity() + given.capacity() + emptyLayers.capacity() +
       firstGrid.capacity()) *
          sizeof(uint32_t) +
      readers.capacity() * sizeof(readers[0]) + live.capacity() + gridMade.capacity() +
      (blocks.capacity() + sops.capacity()) * sizeof(uint64_t) + bands.capacity() * sizeof(J2KBandGrid) +
      grids.capacity() * sizeof(J2KCodestreamLayout::ResolutionGrid) +
      merge.heads.capacity() * sizeof(j2k::PrecinctMerge::Head) + merge.runs.capacity() * sizeof(uint64_t) +
      (merge.keys.capacity() + merge.spare.capacity()) * sizeof(j2k::PrecinctKey);
  for (const auto& r : readers)
    if (r != nullptr) held += r->heldBytes();
  return held;
}

void J2KPacketScratch::trim() {
  walkedBytes = heldBytes();
  uint64_t held = readers.size();
  for (const auto& r : readers)
    if (r != nullptr) held += r->blocks();
  if (held > kKeptBlocks) std::vector<std::unique_ptr<J2KPacketReader>>().swap(readers);
  if (bytes.capacity() > kKeptBytes) std::vector<uint8_t>().swap(bytes);
}

J2KPacketWalker::J2KPacketWalker(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                                 const std::vector<J2KProgressionChange>& changes, J2KPacketScratch& scratch,
                                 J2KHeaderWork& work)
    : m_layout(layout), m_style(style), m_tile(tile), m_changes(changes), m_scratch(scratch), m_work(work) {}

bool J2KPacketWalker::begin(uint64_t outputRoom, uint64_t most) {
  std::vector<PrecinctRef>& precincts = m_scratch.precincts;
  if (!precinctOrder(m_layout, m_style, m_tile, precincts, m_scratch.order, outputRoom, m_work, most,
                     &m_scratch.merge))
    return false;
  m_limited = most != UINT64_MAX && precincts.size() == most;
  m_declared = tilePackets(m_layout, m_style, m_tile, m_changes);
  reset();
  return true;
}

void J2KPacketWalker::reset() {
  // The readers of earlier tiles are kept, to be made afresh.
  const size_t n = m_scratch.precincts.size();
  if (m_scratch.readers.size() < n) m_scratch.readers.resize(n);
  m_scratch.live.assign(n, 0);
  m_scratch.emptyLayers.assign(n, 0);
  m_scratch.blocks.assign(n, 0);
  std::vector<uint32_t>& first = m_scratch.firstGrid;
  first.clear();
  uint32_t grids = 0;
  for (const J2KComponentStyle& cs : m_style.components) {
    first.push_back(grids);
    grids += cs.levels + 1;
  }
  if (m_scratch.grids.size() < grids) m_scratch.grids.resize(grids);
  m_scratch.gridMade.assign(grids, 0);
  m_blockBudget = J2KLimits::kMaxTileBlocks;
}

bool J2KPacketWalker::everyPartHasBody(const J2KPacketLane& lane) {
  if (lane.partEnds.empty()) return lane.bytes->size() > 0;
  uint64_t from = 0;
  for (const uint64_t end : lane.partEnds) {
    if (end <= from) return false;
    from = end;
  }
  return true;
}

J2KPacketReader* J2KPacketWalker::readerOf(uint32_t index) {
  std::unique_ptr<J2KPacketReader>& reader = m_scratch.readers[index];
  if (m_scratch.live[index] != 0) return reader.get();
  const PrecinctRef& ref = m_scratch.precincts[index];
  std::vector<J2KBandGrid>& bands = m_scratch.bands;
  const uint32_t grid = m_scratch.firstGrid[ref.component] + ref.resolution;
  J2KCodestreamLayout::ResolutionGrid& g = m_scratch.grids[grid];
  if (m_scratch.gridMade[grid] == 0) {
    m_layout.resolutionGrid(m_style, m_tile, ref.component, ref.resolution, g);
    m_scratch.gridMade[grid] = 1;
  }
  J2KCodestreamLayout::codeBlocks(g, ref.precinct, bands);
  const uint64_t blocks = blockCount(bands);
  if (bands.empty() || blocks > m_blockBudget) {
    m_out.result = J2KPacketWalk::kTooManyBlocks;
    return nullptr;
  }
  m_blockBudget -= blocks;
  m_scratch.blocks[index] = blocks;
  const uint8_t style = m_style.components[ref.component].blockStyle;
  if (reader == nullptr)
    reader.reset(new J2KPacketReader(bands, style));
  else
    reader->reset(bands, style);
  m_scratch.live[index] = 1;
  reader->passEmpty(m_scratch.emptyLayers[index]);
  return reader.get();
}

J2KPacketWalker::Step J2KPacketWalker::ran(J2KPacketLane& lane, bool mayEnd, bool atPacketEnd) {
  // A lane cut short: the packets from here on did not arrive, and the
  // decoder takes them as empty. So do a tile's in-line packets that end
  // where a packet ends, where encoders leave such a tail out (see
  // tailMayBeLeftOut).
  if (mayEnd || (atPacketEnd && lane.tail && tailMayBeLeftOut(m_style, everyPartHasBody(lane)))) {
    lane.ended = true;
    return Step::kNext;
  }
  // Packed in the main header, a tile-part's headers and body that end
  // apart are not its packets'.
  if (!lane.packedEnds.empty() && lane.part + 1 < lane.packedEnds.size())
    return fail(J2KPacketWalk::kPackedDamaged);
  // A walk of a tile's first precincts only: the tile may hold no more
  // packets than it read. (Any other walk visits the packets the tile
  // declares, one by one: the one the bytes ended before is one of them.)
  if (m_single && m_out.packets >= m_declared) return Step::kDone;
  return fail(J2KPacketWalk::kEnded);
}

J2KPacketWalker::Step J2KPacketWalker::step(J2KPacketLane& lane, uint32_t index, uint32_t layer,
                                            J2KPacket& packet) {
  packet.precinct = index;
  packet.layer = layer;
  if (lane.ended) return Step::kNext;
  J2KPacketBytes& bytes = *lane.bytes;
  J2KPacketBytes* packed = lane.packed;
  const bool byPart = !lane.packedEnds.empty();
  // Packed in the main header: a tile-part's packets are those its own
  // headers give, and they read its body to its end.
  if (byPart)
    while (lane.part + 1 < lane.packedEnds.size() && lane.hpos == lane.packedEnds[lane.part]) {
      if (lane.pos != lane.partEnds[lane.part]) return fail(J2KPacketWalk::kPackedDamaged);
      ++lane.part;
    }
  const uint64_t bodyEnd = byPart ? lane.partEnds[lane.part] : bytes.size();
  const uint64_t headerEnd = byPart ? lane.packedEnds[lane.part] : packed != nullptr ? packed->size() : 0;
  // Bytes that end early: cut short where the lane may be (and, packed in
  // the main header, in its last tile-part), else damage.
  const bool mayEnd = !lane.whole && (!byPart || lane.part + 1 == lane.packedEnds.size());
  if (packed != nullptr && lane.hpos == headerEnd) {
    if (lane.zerosUnheld) return fail(J2KPacketWalk::kNeedsAll);
    // No header left: cut short where the body was read to its end; body
    // bytes left without a header are not the packets'.
    if (mayEnd && lane.pos != bodyEnd) return fail(J2KPacketWalk::kPackedDamaged);
    return ran(lane, mayEnd);
  }
  const uint64_t at = lane.pos;
  if (packed == nullptr && at == bodyEnd) return ran(lane, mayEnd, true);
  const uint64_t want = kHeaderWindow + kHeaderBytesPerBlock * m_scratch.blocks[index];
  const uint8_t* b = nullptr;
  uint64_t n = 0;
  if (!bytes.view(at, packed != nullptr ? kSOPBytes : want, b, n)) return fail(J2KPacketWalk::kUntold);
  n = std::min(n, bodyEnd - at);
  // Its SOP marker, whose number must follow the packet before it.
  const bool sop = m_style.sop && n >= 2 && be16(b) == kSOP;
  if (sop && n < kSOPBytes) return ran(lane, mayEnd);
  if (lane.numbered) {
    bool startsPart = false;
    while (lane.numberedPart + 1 < lane.partEnds.size() && at >= lane.partEnds[lane.numberedPart])
      startsPart = ++lane.numberedPart > 0;
    switch (lane.numbers.next(sop ? b : nullptr, startsPart)) {
      case J2KSopNumbers::kInOrder:
        break;
      case J2KSopNumbers::kOutOfOrder:
        return fail(J2KPacketWalk::kOutOfOrder);
      case J2KSopNumbers::kRunBack:
        return fail(J2KPacketWalk::kRunBack);
    }
  }
  const uint64_t sopBytes = sop ? kSOPBytes : 0;
  // Its header, in-line after the SOP or packed.
  const uint8_t* h = b + sopBytes;
  uint64_t hn = n - sopBytes;
  uint64_t hAt = at + sopBytes, hEnd = bodyEnd;
  if (packed != nullptr) {
    hAt = lane.hpos;
    hEnd = headerEnd;
    if (!packed->view(hAt, want, h, hn)) return fail(J2KPacketWalk::kUntold);
    hn = std::min(hn, hEnd - hAt);
  }
  J2KPacketBytes& headers = packed != nullptr ? *packed : bytes;
  size_t headerBytes = 0;
  uint64_t bodyBytes = 0;
  J2KPacketReader* reader = m_scratch.live[index] != 0 ? m_scratch.readers[index].get() : nullptr;
  if (reader == nullptr && emptyHeader(h, size_t(hn))) {
    headerBytes = 1;
    ++m_scratch.emptyLayers[index];
  } else {
    if (reader == nullptr) {
      if ((reader = readerOf(index)) == nullptr) return Step::kDone;
      // The header of a precinct of many code-blocks may be long.
      const uint64_t more = kHeaderWindow + kHeaderBytesPerBlock * m_scratch.blocks[index];
      if (!headers.view(hAt, more, h, hn)) return fail(J2KPacketWalk::kUntold);
      hn = std::min(hn, hEnd - hAt);
    }
    const J2KPacketReader::Result r = reader->next(h, size_t(hn), headerBytes, bodyBytes, &m_work);
    if (r == J2KPacketReader::kOverBudget) return fail(J2KPacketWalk::kOverBudget);
    if (r != J2KPacketReader::kWhole) {
      // A header cut by the window, not by the bytes, is not known.
      if (r == J2KPacketReader::kShort && hn < hEnd - hAt) return fail(J2KPacketWalk::kUntold);
      if (r == J2KPacketReader::kShort && packed != nullptr && lane.zerosUnheld)
        return fail(J2KPacketWalk::kNeedsAll);
      // Packed headers are data: one that does not parse is damage. In-line,
      // the decoder goes no further than a header it cannot read.
      if (packed != nullptr) return fail(J2KPacketWalk::kPackedDamaged);
      return ran(lane, mayEnd);
    }
    packet.data = reader->lastGavePasses();
    m_out.data = m_out.data || packet.data;
  }
  // Its EPH: packed, where the coding style promises it, it must be there;
  // in-line the decoder wants room for it.
  uint64_t afterHeader = headerBytes;
  if (m_style.eph) {
    const bool eph = hn - headerBytes >= kEPHBytes && be16(h + headerBytes) == kEPH;
    if (packed != nullptr && !eph) return fail(J2KPacketWalk::kPackedDamaged);
    if (packed == nullptr && hn - headerBytes < kEPHBytes) {
      if (hn < hEnd - hAt) return fail(J2KPacketWalk::kUntold);
      return ran(lane, mayEnd);
    }
    if (eph) afterHeader += kEPHBytes;
  }
  packet.header = h;
  packet.headerBytes = headerBytes;
  packet.start = at;
  if (packed != nullptr) {
    lane.hpos += afterHeader;
    packet.bodyAt = at + sopBytes;
  } else {
    packet.bodyAt = hAt + afterHeader;
  }
  packet.bodyBytes = bodyBytes;
  // A body past the bytes is not whole: the decoder takes what there is of
  // it, or refuses it.
  if (bodyBytes > bodyEnd - packet.bodyAt) return ran(lane, mayEnd);
  packet.end = packet.bodyAt + bodyBytes;
  packet.arrived = true;
  lane.pos = packet.end;
  ++m_out.packets;
  return Step::kNext;
}

bool J2KPacketWalker::leftOver(J2KPacketLane& lane) {
  if (lane.packed == nullptr || lane.ended) return false;
  // Body bytes no packet read, and header bytes a tile-part's Nppm gives
  // beyond its packets'. A tile's PPT may run on past its packets in zeros
  // (empty packet headers: padding, which the decoder steps over), and no
  // further.
  if (lane.pos != lane.bytes->size()) return true;
  const uint64_t end = lane.packed->size();
  if (!lane.packedEnds.empty()) return lane.hpos != end;
  for (uint64_t pos = lane.hpos; pos < end;) {
    const uint8_t* d = nullptr;
    uint64_t n = 0;
    if (!lane.packed->view(pos, end - pos, d, n) || n == 0) return true;
    n = std::min(n, end - pos);
    for (uint64_t i = 0; i < n; ++i)
      if (d[i] != 0) return true;
    pos += n;
  }
  return false;
}

J2KPacketWalk J2KPacketWalker::finish(std::vector<J2KPacketLane>& lanes, bool stopped) {
  for (size_t i = 0; i < m_scratch.live.size(); ++i)
    if (m_scratch.live[i] != 0) m_out.passSamples += m_scratch.readers[i]->passSamples();
  if (m_out.result != J2KPacketWalk::kWhole) return m_out;
  if (stopped) {
    m_out.result = J2KPacketWalk::kStopped;
    return m_out;
  }
  for (J2KPacketLane& lane : lanes) {
    if (leftOver(lane)) {
      m_out.result = J2KPacketWalk::kPackedDamaged;
      return m_out;
    }
    if (lane.ended) m_out.result = J2KPacketWalk::kCut;
  }
  return m_out;
}

J2KPacketWalk J2KPacketWalker::tally(J2KPacketLane& lane) {
  m_out = J2KPacketWalk();
  m_out.result = J2KPacketWalk::kWhole;
  const J2KPacketLane fresh = lane;
  auto walkAll = [&]() {
    lane = fresh;
    reset();
    std::vector<J2KPacketLane> lanes{lane};
    J2KPacketWalk w = walk(lanes, [](const J2KPacket&) { return true; });
    lane = lanes[0];
    return w;
  };
  J2KPacketBytes& bytes = *lane.bytes;
  const uint64_t total = bytes.size();
  if (!m_style.sop || lane.packed != nullptr || m_limited || m_declared == 0 ||
      m_declared > total / kSOPBytes)
    return walkAll();
  // The SOP markers: 0xFF91 stands nowhere else in packets (a byte after
  // 0xFF in a header or a codeword segment is below 0x90).
  std::vector<uint64_t>& sops = m_scratch.sops;
  sops.clear();
  J2KSopNumbers numbers;
  size_t part = 0;
  for (uint64_t pos = 0; pos + 1 < total;) {
    const uint8_t* d = nullptr;
    uint64_t n = 0;
    if (!bytes.view(pos, kHeaderWindow, d, n)) return walkAll();
    n = std::min(n, total - pos);
    // A marker whose second byte lies in the window; the next window
    // starts at the last byte of this one (past the last marker's number),
    // or at a marker whose number lies past it.
    uint64_t next = pos + n - 1;
    const uint8_t* const stop = d + n - 1;
    for (const uint8_t* p = d;
         p < stop && (p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(stop - p))));) {
      if (p[1] != 0x91) {
        ++p;
        continue;
      }
      const uint64_t at = pos + uint64_t(p - d);
      if (sops.size() == m_declared || total - at < kSOPBytes) return walkAll();
      if (uint64_t(stop + 1 - p) < kSOPBytes) {
        next = at;
        break;
      }
      bool startsPart = false;
      while (part + 1 < lane.partEnds.size() && at >= lane.partEnds[part]) startsPart = ++part > 0;
      if (numbers.next(p, startsPart) != J2KSopNumbers::kInOrder) return walkAll();
      sops.push_back(at);
      // Past its length and number: a number whose low byte is 0xFF and a
      // header whose first byte is 0x91 make a marker's bytes.
      p += kSOPBytes;
      next = std::max(next, at + kSOPBytes);
    }
    pos = next;
  }
  if (sops.size() != m_declared || sops[0] != 0) return walkAll();
  // The last packet's precinct, and each of its packets: their headers
  // read in order, for where the last ends.
  uint64_t k = 0;
  uint32_t lastIndex = 0;
  forEach([&](uint32_t, uint32_t index) {
    if (++k == m_declared) lastIndex = index;
    return k < m_declared;
  });
  if (m_out.result != J2KPacketWalk::kWhole || k != m_declared) return walkAll();
  J2KPacketReader* reader = readerOf(lastIndex);
  if (reader == nullptr) return walkAll();
  k = 0;
  bool whole = true;
  forEach([&](uint32_t, uint32_t index) {
    const uint64_t at = sops[size_t(k)], end = ++k < m_declared ? sops[size_t(k)] : total;
    if (index != lastIndex) return true;
    const uint8_t* h = nullptr;
    uint64_t hn = 0;
    size_t headerBytes = 0;
    uint64_t bodyBytes = 0;
    if (!bytes.view(at + kSOPBytes, end - at - kSOPBytes, h, hn) ||
        reader->next(h, size_t(std::min(hn, end - at - kSOPBytes)), headerBytes, bodyBytes, &m_work) !=
            J2KPacketReader::kWhole)
      return whole = false;
    uint64_t bodyAt = at + kSOPBytes + headerBytes;
    if (m_style.eph) {
      if (end - bodyAt < kEPHBytes) return whole = false;
      if (be16(h + headerBytes) == kEPH) bodyAt += kEPHBytes;
    }
    // The packets before the last are bounded by the next SOP marker.
    return whole = bodyBytes <= end - bodyAt;
  });
  if (!whole || m_work.exceeded) return walkAll();
  m_out.packets = m_declared;
  return m_out;
}

}  // namespace Vantrel
