#include "sources/jpeg2000/J2KInlinePackets.h"

#include <algorithm>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KSurvey.h"

namespace Vantrel {

using namespace j2k;

namespace {

// The bytes read at once to find a packet header, beside those a
// precinct's header may take for each of its code-blocks: a header that
// does not fit them is not walked.
constexpr uint64_t kHeaderWindow = uint64_t{1} << 20;
constexpr uint64_t kHeaderBytesPerBlock = 16;

}  // namespace

J2KPacketWalk walkInlinePackets(const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                                const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t t,
                                const std::vector<J2KProgressionChange>& changes,
                                const std::vector<J2KBodyRun>& bodies, J2KPacketScratch& scratch,
                                J2KHeaderWork& work) {
  J2KPacketWalk out;
  std::vector<PrecinctRef>& precincts = scratch.precincts;
  if (!precinctOrder(layout, style, t, precincts, scratch.order, UINT64_MAX, work)) return out;
  std::vector<std::unique_ptr<J2KPacketReader>>& readers = scratch.readers;
  std::vector<uint32_t>& emptyLayers = scratch.emptyLayers;
  readers.clear();
  readers.resize(precincts.size());
  emptyLayers.assign(precincts.size(), 0);
  std::vector<uint64_t> blocksOf(precincts.size(), 0);
  // The tile's bodies, one after the other, read a window at a time.
  struct Piece {
    uint64_t from, at, bytes;
  };
  std::vector<Piece> pieces;
  uint64_t total = 0;
  bool everyPartHasBody = true;
  for (const J2KBodyRun& b : bodies) {
    pieces.push_back({total, b.at, b.bytes});
    total += b.bytes;
    everyPartHasBody = everyPartHasBody && b.bytes > 0;
  }
  std::vector<uint8_t>& window = scratch.bytes;
  uint64_t windowAt = 0;
  window.clear();
  bool readFailed = false;
  // [pos, pos + want) of the bodies, or as much of it as there is; read
  // twice as far, so that the packets after it are read in the same piece.
  auto fill = [&](uint64_t pos, uint64_t want) {
    if (pos >= windowAt && pos <= windowAt + window.size() &&
        std::min(total - pos, want) <= windowAt + window.size() - pos)
      return true;
    const uint64_t end = 2 * want > total - pos ? total : pos + 2 * want;
    window.resize(size_t(end - pos));
    windowAt = pos;
    for (const Piece& p : pieces) {
      const uint64_t from = std::max(pos, p.from), to = std::min(end, p.from + p.bytes);
      if (from < to && !read(p.at + (from - p.from), window.data() + (from - pos), size_t(to - from)))
        return !(readFailed = true);
    }
    return true;
  };
  uint64_t blockBudget = J2KLimits::kMaxTileBlocks;
  uint64_t pos = 0;
  bool walked = true, inSequence = true;
  // The next packet, of precinct index; false once the walk ends.
  auto packet = [&](uint32_t index) {
    // The decoder takes the packets after the end of a tile's bytes as
    // empty.
    if (pos >= total) return false;
    std::unique_ptr<J2KPacketReader>& reader = readers[index];
    const uint64_t want = kHeaderWindow + kHeaderBytesPerBlock * blocksOf[index];
    if (!fill(pos, want)) return walked = false;
    const uint8_t* data = window.data() + (pos - windowAt);
    size_t size = size_t(windowAt + window.size() - pos), at = 0;
    if (style.sop && size >= 6 && be16(data) == kSOP) {
      if (!sopInSequence(data, out.packets)) return inSequence = false;
      at = 6;
    }
    if (reader == nullptr && emptyHeader(data + at, size - at)) {
      ++emptyLayers[index];
      pos += at + 1;
      if (style.eph && size - at - 1 >= 2 && be16(data + at + 1) == kEPH) pos += 2;
      ++out.packets;
      return true;
    }
    if (reader == nullptr) {
      const PrecinctRef& ref = precincts[index];
      const auto bands = layout.codeBlocks(style, t, ref.component, ref.resolution, ref.precinct);
      const uint64_t blocks = blockCount(bands);
      if (bands.empty() || blocks > blockBudget) return walked = false;
      blockBudget -= blocks;
      blocksOf[index] = blocks;
      reader.reset(new J2KPacketReader(bands, style.components[ref.component].blockStyle));
      reader->passEmpty(emptyLayers[index]);
      if (!fill(pos, kHeaderWindow + kHeaderBytesPerBlock * blocks)) return walked = false;
      data = window.data() + (pos - windowAt);
      size = size_t(windowAt + window.size() - pos);
    }
    size_t header = 0;
    uint64_t body = 0;
    const J2KPacketReader::Result result = reader->next(data + at, size - at, header, body, &work);
    if (result == J2KPacketReader::kOverBudget) return walked = false;
    // A header cut by the window, not by the bytes, is not known.
    if (result == J2KPacketReader::kShort && windowAt + window.size() < total) return walked = false;
    // The decoder goes no further than a header it cannot read.
    if (result != J2KPacketReader::kWhole) return false;
    pos += at + header;
    if (style.eph && size - at - header >= 2 && be16(data + at + header) == kEPH) pos += 2;
    // A body past the bytes is not whole: the decoder takes what there is
    // of it, or refuses it.
    if (body > total - pos) return false;
    pos += body;
    ++out.packets;
    return true;
  };
  if (changes.empty()) {
    forEachPacket(style, precincts, scratch.order, [&](uint32_t, uint32_t index) { return packet(index); });
  } else {
    // Each precinct's packets come in the order of their layers: those a
    // change gave are the first so many.
    std::vector<uint32_t> given(precincts.size(), 0);
    std::vector<uint32_t> kept;
    bool going = true;
    // Past the end of the bytes the packets are empty.
    for (size_t i = 0; i < changes.size() && i < J2KSurvey::kMostProgressionChanges && going && pos < total;
         ++i) {
      const J2KProgressionChange& ch = changes[i];
      J2KTileStyle in = style;
      in.progression = ch.order;
      // The same precincts, in the same places of the list, in its order.
      if (!precinctOrder(layout, in, t, precincts, scratch.order, UINT64_MAX, work) ||
          precincts.size() != given.size())
        return out;
      kept.clear();
      for (uint32_t index : scratch.order) {
        const PrecinctRef& ref = precincts[index];
        if (ref.resolution >= ch.r0 && ref.resolution < ch.r1 && ref.component >= ch.c0 &&
            ref.component < ch.c1)
          kept.push_back(index);
      }
      in.layers = std::min(ch.layers, style.layers);
      forEachPacket(in, precincts, kept, [&](uint32_t layer, uint32_t index) {
        if (layer != given[index]) return true;
        ++given[index];
        return going = packet(index);
      });
    }
  }
  for (const auto& r : readers)
    if (r != nullptr) out.passSamples += r->passSamples();
  if (!walked || readFailed) {
    out.result = J2KPacketWalk::kUntold;
  } else if (!inSequence) {
    out.result = J2KPacketWalk::kOutOfSequence;
  } else {
    // Bytes that end where a packet ends may leave the tile's last packets
    // out (see tailMayBeLeftOut).
    const bool fewer = out.packets < tilePackets(layout, style, t, changes);
    out.result = fewer && !(pos == total && tailMayBeLeftOut(style, everyPartHasBody))
                     ? J2KPacketWalk::kEnded
                     : J2KPacketWalk::kWhole;
  }
  return out;
}

}  // namespace Vantrel
