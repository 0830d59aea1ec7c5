#include "sources/jpeg2000/J2KCompleter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "sources/jpeg2000/J2KHeldSegments.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPackedHeaders.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KPartEnd.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/J2KTilePackets.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Bytes read where they lie.
using ByteView = J2KByteRun;
using ReadFn = std::function<bool(uint64_t, uint8_t*, size_t)>;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
uint64_t saturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// What the completion holds at once, counted before it is allocated: a
// buffer that grows is counted twice while the new one replaces the old.
class Footprint {
 public:
  explicit Footprint(uint64_t bound) : m_bound(bound) {}
  bool charge(uint64_t n) {
    if (n > m_bound - std::min(m_held, m_bound)) return false;
    m_held += n;
    m_peak = std::max(m_peak, m_held);
    return true;
  }
  void release(uint64_t n) { m_held -= std::min(n, m_held); }
  uint64_t peak() const { return m_peak; }
  uint64_t bound() const { return m_bound; }
  // A completion that stops for want of room (50905) says so: where the
  // bound refuses a room made in advance, the completion goes on.
  VXStatus refused() {
    m_refused = true;
    return VX_ERR_J2K_FATAL;
  }
  bool wasRefused() const { return m_refused; }

  // Makes room in v for n more elements, the growth charged before it is
  // made (half as much again as it holds, or what the room needs).
  template <typename T>
  bool room(std::vector<T>& v, uint64_t n) {
    const uint64_t size = v.size(), capacity = v.capacity();
    if (n <= capacity - size) return true;
    if (n > SIZE_MAX / sizeof(T) - size) return false;
    const uint64_t needed = size + n;
    uint64_t grown = std::max<uint64_t>({needed, capacity + capacity / 2, 16});
    // Where half as much again does not fit, what is needed may.
    if (grown > needed && !fits((grown + capacity) * sizeof(T))) grown = needed;
    return reserve(v, grown);
  }
  // v's capacity made exactly n elements (at least its size), charged.
  template <typename T>
  bool reserve(std::vector<T>& v, uint64_t n) {
    n = std::max<uint64_t>(n, v.size());
    const uint64_t before = v.capacity();
    if (n == before) return true;
    if (!charge(n * sizeof(T))) return false;
    if (n > before) {
      v.reserve(size_t(n));
    } else {
      std::vector<T> fitted;
      fitted.reserve(size_t(n));
      fitted.insert(fitted.end(), v.begin(), v.end());
      v.swap(fitted);
    }
    release(before * sizeof(T));
    return true;
  }
  // Lets v go, and what it held.
  template <typename T>
  void free(std::vector<T>& v) {
    release(v.capacity() * sizeof(T));
    std::vector<T>().swap(v);
  }

 private:
  bool fits(uint64_t n) const { return n <= m_bound - std::min(m_held, m_bound); }

  const uint64_t m_bound;
  uint64_t m_held = 0, m_peak = 0;
  bool m_refused = false;
};

// What refuses a completion, first found, in words for a person: where in
// the codestream, and what is wrong. A completion refused by its footprint
// says so from the footprint (see refusalWords).
class Finding {
 public:
  VXStatus say(VXStatus st, std::string words) {
    if (m_words.empty()) m_words = std::move(words);
    return st;
  }
  const std::string& words() const { return m_words; }

 private:
  std::string m_words;
};

std::string mainHeaderUnread() {
  return "its main header cannot be read: its SIZ, COD or QCD segment is missing, or declares sizes or a "
         "coding style the reader does not take";
}

std::string tileHeaderUnread(uint32_t tile) {
  return "tile " + std::to_string(tile) +
         " of the codestream is damaged: the coding style or quantisation of its first tile-part's header "
         "cannot be read";
}

std::string progressionChange(const std::string& where) {
  return where +
         " holds a POC segment: progression changes are not rebuilt in a codestream cut short or damaged";
}

std::string pastOutputCap() {
  return "rebuilt from its whole packets, the codestream would be longer than the " +
         std::to_string(J2KLimits::kMaxOutputBytes >> 20) + " MiB a rebuilt codestream may be";
}

std::string pastPrecinctCaps(uint32_t tile) {
  return "tile " + std::to_string(tile) + " has more precincts than the " +
         std::to_string(J2KLimits::kMaxTilePrecincts) +
         " a tile may set up, or more packets than a rebuilt codestream may hold";
}

// The words of a refused completion: what was found, or the footprint's
// bound it would pass.
std::string refusalWords(VXStatus st, const Finding& found, const Footprint& footprint) {
  if (st == VX_OK || st == VX_ERR_J2K_FILE_READ) return {};
  if (!found.words().empty()) return found.words();
  if (st == VX_ERR_J2K_FATAL && footprint.wasRefused()) {
    const uint64_t bound = footprint.bound();
    const std::string size = bound % (uint64_t{1} << 20) == 0 ? std::to_string(bound >> 20) + " MiB"
                                                              : std::to_string(bound) + " bytes";
    return "rebuilding the codestream from what came of it would hold more than the reader's memory bound "
           "of " +
           size + " at once";
  }
  return {};
}

// Where the tile-parts' bytes are read from: a range of a stream, or bytes
// in memory (the codestream's, or each tile-part's apart), which are
// taken where they lie. Every read lies within its size, so that one that
// fails is the stream's failure, not damage in the codestream.
class PartSource {
 public:
  PartSource(const ReadFn& read, uint64_t size) : m_outer(&read), m_size(size) { made(); }
  PartSource() { made(); }
  PartSource(const PartSource&) = delete;
  PartSource& operator=(const PartSource&) = delete;

  // Bytes in memory laid after those before.
  void add(const uint8_t* data, size_t size) {
    m_spans.push_back({m_size, data, size});
    m_size += size;
  }
  uint64_t size() const { return m_size; }
  const ReadFn& read() const { return m_read; }
  bool failed() const { return m_failed; }
  // The n bytes at at where they lie, or null when they are not in memory.
  const uint8_t* view(uint64_t at, uint64_t n) const {
    const Span* s = spanOf(at);
    return s != nullptr && s->size - (at - s->at) >= n ? s->data + (at - s->at) : nullptr;
  }

 private:
  struct Span {
    uint64_t at = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  void made() {
    m_read = [this](uint64_t at, uint8_t* to, size_t n) { return readAt(at, to, n); };
  }
  const Span* spanOf(uint64_t at) const {
    auto s = std::upper_bound(m_spans.begin(), m_spans.end(), at,
                              [](uint64_t a, const Span& x) { return a < x.at; });
    if (s == m_spans.begin()) return nullptr;
    --s;
    return at - s->at < s->size ? &*s : nullptr;
  }
  bool readAt(uint64_t at, uint8_t* to, size_t n) {
    if (at > m_size || m_size - at < n) return false;
    if (m_outer != nullptr) {
      if ((*m_outer)(at, to, n)) return true;
      m_failed = true;
      return false;
    }
    while (n > 0) {
      const Span* s = spanOf(at);
      if (s == nullptr) return false;
      const size_t here = size_t(std::min<uint64_t>(n, s->size - (at - s->at)));
      std::memcpy(to, s->data + (at - s->at), here);
      to += here, at += here, n -= here;
    }
    return true;
  }

  const ReadFn* m_outer = nullptr;
  std::vector<Span> m_spans;
  uint64_t m_size = 0;
  bool m_failed = false;
  ReadFn m_read;
};

// The data of a PPT segment (after its index), where it lies.
struct PackedPlace {
  uint64_t at = 0;
  uint32_t bytes = 0;
  uint8_t index = 0;
};

struct TilePart {
  uint32_t tile = 0, index = 0;
  size_t order = 0;                  // its place among the tile-parts in codestream order
  uint64_t at = 0;                   // its SOT in the source
  uint64_t size = 0;                 // bytes that came
  uint64_t psot = 0;                 // its length, 0 to the end
  uint64_t body = 0, bodyBytes = 0;  // after SOD
  // The first tile-part of a tile: its header's segments that a decode
  // reads, where they are held.
  size_t header = 0, headerBytes = 0;
  // Its PPT segments: how many, and those held (with an index) in the list.
  size_t packed = 0, packedHeld = 0, pptSegments = 0;
  bool pptUnindexed = false;
};

// What the walk of the tile-parts holds for the completion: each tile's
// tile-parts, the headers of their first ones (the segments a decode reads,
// as J2KHeldSegments chooses them: no packet lengths, no packed headers,
// nothing another replaces), and where their PPT segments' data lie, which
// is read tile by tile. How many tile-parts begin with an SOT (the chain
// of a main header's packed headers gives them in that order). The tiles
// whose tile-parts were given whole (see J2KTilePartBytes::tileWhole).
struct HeldParts {
  std::vector<std::vector<TilePart>> tiles;
  std::vector<bool> whole;
  std::vector<uint8_t> headers;
  std::vector<PackedPlace> packed;
  size_t parts = 0;
};

using C = J2KSurvey;

// Whether n bytes are all zero (the padding of packed headers may be most
// of a codestream).
bool allZero(const uint8_t* p, size_t n) {
  static const uint8_t kZeros[4096] = {};
  for (; n >= sizeof kZeros; p += sizeof kZeros, n -= sizeof kZeros)
    if (std::memcmp(p, kZeros, sizeof kZeros) != 0) return false;
  return n == 0 || std::memcmp(p, kZeros, n) == 0;
}

// What a tile's completion reads of it (its bodies joined, its packed
// headers in the order of their indices), kept from tile to tile at the
// largest any took: counted once, and not set up again for each tile.
struct TileScratch {
  std::vector<uint8_t> bodies, packed, piece;
};
// The zeros that end a tile's packed headers are checked this many bytes
// at a time; as many as kZerosHeld of them are held (the headers of empty
// packets, one byte each), the others only counted.
constexpr uint64_t kZeroPiece = uint64_t{256} << 10;
constexpr uint64_t kZerosHeld = uint64_t{1} << 20;

// The tile-parts of each tile, in order, up to the first one cut short or
// damaged, as the one walk of the tile-parts (walkTileParts) meets them:
// those given, or those of the source from pos on as far as they came,
// each ending where J2KPartEnd finds (where neither a tile-part nor
// the EOC follows one, it was cut short and runs to the end; whole tells
// whether the walk reached the EOC). Each header is walked once, for its
// end and for what is held of it. A tile whose tile-parts are out of
// order, or (in a whole codestream, or given whole) did not all come, or
// one whose header holds a segment the decoder refuses there, or repeats a
// PPT index of its tile (its segments are held no further: a tile-part
// padded with PPT segments past the 256 indices costs its walk), is put in
// damaged (see J2KTilePartOrder). bytes is what the tile-parts took. 50920
// for a progression change in a tile-part, or a coding style, quantisation
// or region of interest in one other than its tile's first; 50905 past
// the footprint.
VXStatus holdTileParts(const J2KCodestreamLayout& layout, const PartSource& source, uint64_t pos,
                       const std::vector<J2KGivenPart>* given, bool& whole, HeldParts& held, uint64_t& bytes,
                       std::vector<J2KDamagedTile>* damaged, Footprint& footprint, Finding& found) {
  std::vector<std::vector<TilePart>>& tiles = held.tiles;
  if (!footprint.charge(uint64_t(layout.tiles()) * (sizeof(std::vector<TilePart>) + 3)))
    return footprint.refused();
  tiles.assign(layout.tiles(), {});
  held.whole.assign(layout.tiles(), false);
  std::vector<bool> ended(layout.tiles(), false);
  // What damaged a tile in its tile-parts' headers or lengths.
  std::vector<J2KTileDamage> refused(layout.tiles(), J2KTileDamage::kNone);
  auto refuse = [&](uint32_t t, J2KTileDamage why) {
    if (refused[t] == J2KTileDamage::kNone) refused[t] = why;
  };
  std::unordered_map<uint32_t, J2KPackedIndices> indices;
  J2KTilePartOrder order(layout.tiles());
  const ReadFn& read = source.read();
  const uint64_t size = source.size();
  J2KPieces pieces(read, size);
  const uint8_t none = 0;
  whole = false;
  bytes = 0;
  // Every part given counts what it took, whether it came or not.
  if (given != nullptr)
    for (const J2KGivenPart& b : *given) bytes += b.took;
  VXStatus status = VX_OK;
  auto stop = [&](VXStatus st) {
    status = st;
    return J2KTilePartStep::kStop;
  };
  // The tile-part met: its tile's next and not after one that ended its
  // tile (a candidate), and what is held of its header.
  TilePart tp;
  bool candidate = false;
  std::optional<J2KHeldSegments> segments;
  bool layoutRefused = false, segmentRefused = false, repeated = false, roomless = false;
  uint16_t refusedMarker = 0;
  auto met = [&](const J2KTilePartMet& p) {
    tp = TilePart();
    tp.order = held.parts++;
    tp.tile = p.tile;
    tp.psot = p.psot;
    tp.index = p.index;
    tp.at = p.at;
    if (given != nullptr && (*given)[p.given].tileWhole && p.tile < layout.tiles()) held.whole[p.tile] = true;
    candidate = p.ours && !ended[p.tile];
    // A part given that is not its tile's next is not walked: its end is
    // known.
    if (given != nullptr && !candidate) return J2KTilePartStep::kPass;
    segments.emplace(true, layout.components());
    layoutRefused = segmentRefused = repeated = roomless = false;
    tp.packed = held.packed.size();
    return J2KTilePartStep::kOn;
  };
  // Its header, walked as far as the codestream goes: the segments of a
  // candidate are looked at.
  auto visit = [&](const J2KTilePartMet&, uint16_t marker, uint64_t at, uint32_t length) {
    if (!candidate || marker == kCOM) return true;
    if (!layoutRefused && (marker == kPOC || (!tiles[tp.tile].empty() && onlyInFirstTilePart(marker)))) {
      layoutRefused = true;
      refusedMarker = marker;
    }
    if (marker == kPPT) {
      ++tp.pptSegments;
      if (layout.hasPPM()) {
        segmentRefused = true;
        return true;
      }
      if (length < 3) {
        tp.pptUnindexed = true;
        return true;
      }
      if (repeated) return true;
      const uint8_t* index = pieces.at(at + 4, 1);
      if (index == nullptr) return false;
      if (!indices[tp.tile].offer(*index)) {
        repeated = true;
        return true;
      }
      if (!footprint.room(held.packed, 1)) return !(roomless = true);
      held.packed.push_back({at + 5, length - 3, *index});
      return true;
    }
    const size_t look = std::min<size_t>(length - 2, segments->look(marker));
    const uint8_t* body = look > 0 ? pieces.at(at + 4, look) : &none;
    if (body == nullptr) return false;
    segmentRefused = segmentRefused || !segments->offer(marker, at, length, body, look);
    return true;
  };
  auto walked = [&](const J2KTilePartMet&) {
    return roomless ? stop(footprint.refused()) : J2KTilePartStep::kOn;
  };
  // What came of the part (up to its end, found or given; a part cut
  // short, what came of it, and nothing after it). A part found by the
  // next one's marker: its length is what was found. After a damaged one,
  // what follows of its tile is not read (the decode of a damaged tile
  // fails).
  auto handed = [&](const J2KTilePartMet& p) {
    const uint64_t end = p.header;
    const bool headed = p.walked && p.sod;
    if (given == nullptr) bytes += p.end.end - p.at;
    tp.size = p.end.end - p.at;
    // A part not held lets its packed headers go.
    auto pass = [&]() {
      held.packed.resize(tp.packed);
      return J2KTilePartStep::kOn;
    };
    if (!candidate) return pass();
    if (p.end.found) tp.psot = tp.size;
    if (p.end.damaged) refuse(tp.tile, J2KTileDamage::kPartLength);
    if (tp.psot != 0 && tp.psot < kSOTSize + 2) {
      ended[tp.tile] = true;
      return pass();
    }
    if (tp.psot != 0) tp.size = std::min(tp.size, tp.psot);
    if (!headed || end > tp.size || tp.size - end < 2) {
      ended[tp.tile] = true;
      return pass();
    }
    if (layoutRefused) {
      const std::string part =
          "tile-part " + std::to_string(tp.index) + " of tile " + std::to_string(tp.tile);
      return stop(found.say(VX_ERR_J2K_LAYOUT, refusedMarker == kPOC
                                                   ? progressionChange(part)
                                                   : laterTilePartRefusal(tp.tile, tp.index, refusedMarker)));
    }
    if (segmentRefused || repeated) {
      refuse(tp.tile, segmentRefused ? J2KTileDamage::kRefusedSegment : J2KTileDamage::kPackedHeaders);
      ended[tp.tile] = true;
      return pass();
    }
    std::vector<TilePart>& list = tiles[tp.tile];
    tp.packedHeld = held.packed.size() - tp.packed;
    tp.body = tp.at + end + 2;
    tp.bodyBytes = tp.size - end - 2;
    if (list.empty()) {
      // The first tile-part's header is the tile's: what a decode reads of
      // it is held.
      tp.header = held.headers.size();
      if (!footprint.room(held.headers, segments->bytes())) return stop(footprint.refused());
      const bool copied = segments->forEach([&](uint64_t at, uint64_t n, uint16_t) {
        const size_t to = held.headers.size();
        held.headers.resize(to + size_t(n));
        return read(at, held.headers.data() + to, size_t(n));
      });
      if (!copied) return stop(VX_ERR_J2K_FILE_READ);
      tp.headerBytes = held.headers.size() - tp.header;
    }
    if (!footprint.room(list, 1)) return stop(footprint.refused());
    list.push_back(tp);
    if (tp.psot == 0 || tp.size < tp.psot || p.end.damaged) ended[tp.tile] = true;
    return J2KTilePartStep::kOn;
  };
  const J2KTilePartsEnd reached =
      walkTileParts(read, size, pieces, pos, given, order, met, visit, walked, handed);
  if (reached == J2KTilePartsEnd::kStopped) return status;
  whole = reached == J2KTilePartsEnd::kEOC;
  if (whole) order.whole();
  for (uint32_t t = 0; t < layout.tiles(); ++t)
    if (held.whole[t]) order.whole(t);
  if (damaged != nullptr)
    for (uint32_t t = 0; t < layout.tiles(); ++t)
      if (refused[t] != J2KTileDamage::kNone || order.damaged(t))
        damaged->push_back({t, refused[t] != J2KTileDamage::kNone ? refused[t] : J2KTileDamage::kTileParts});
  return VX_OK;
}

// SOC and the main header's segments that a decode reads (as
// J2KMainHeader holds them), but packed headers: they go in-line. Room is
// made for what it writes alone: the header may be mostly comments.
VXStatus appendMainHeader(const uint8_t* header, size_t size, std::vector<uint8_t>& out,
                          Footprint& footprint) {
  std::vector<std::pair<size_t, size_t>> runs;
  if (!J2KMainHeader::heldRuns(header, size, runs)) return VX_ERR_J2K_FATAL;
  uint64_t bytes = 2;
  for (const auto& [at, n] : runs)
    if (be16(header + at) != kPPM) bytes += n;
  if (!footprint.room(out, bytes)) return footprint.refused();
  out.insert(out.end(), header, header + 2);
  for (const auto& [at, n] : runs)
    if (be16(header + at) != kPPM) out.insert(out.end(), header + at, header + at + n);
  return VX_OK;
}

// The style of each tile that arrived, from its first tile-part's header:
// 50905 for one that cannot be read, 50907 for a tile of more code-blocks
// than the decoder may set up.
VXStatus tileStyles(const J2KCodestreamLayout& layout, const HeldParts& held,
                    std::vector<J2KTileStyle>& styles, Footprint& footprint, Finding& found) {
  // Every tile's style is held at once: a style, and one for each
  // component of the tiles that arrived.
  uint64_t arrived = 0;
  for (const std::vector<TilePart>& list : held.tiles) arrived += list.empty() ? 0 : 1;
  if (!footprint.charge(uint64_t(layout.tiles()) * sizeof(J2KTileStyle) +
                        arrived * layout.components() * sizeof(J2KComponentStyle)))
    return footprint.refused();
  styles.assign(layout.tiles(), J2KTileStyle());
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = held.tiles[t];
    if (list.empty()) continue;
    styles[t] = layout.mainStyle();
    if (!layout.tileStyle(held.headers.data() + list[0].header, list[0].headerBytes, styles[t]))
      return found.say(VX_ERR_J2K_FATAL, tileHeaderUnread(t));
    if (C::tileBlocks(layout, styles[t], t) > J2KLimits::kMaxTileBlocks) return VX_ERR_J2K_TOO_COSTLY;
  }
  return VX_OK;
}

// One tile that arrived, written as one tile-part: its first tile-part's
// header (less packet lengths and packed headers), then every packet of
// its progression, those that did not arrive whole as empty ones. What it
// reads of the tile to write it (its bodies and packed headers, in the
// scratch, and its precincts) is counted in the footprint, and so is every
// growth of the output.
class TileCompletion {
 public:
  TileCompletion(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                 J2KHeaderWork& work, std::vector<uint8_t>& out, Footprint& footprint, TileScratch& scratch,
                 bool holdAll, Finding& found)
      : m_layout(layout),
        m_style(style),
        m_tile(tile),
        m_work(work),
        m_out(out),
        m_footprint(footprint),
        m_scratch(scratch),
        m_holdAll(holdAll),
        m_found(found) {}
  ~TileCompletion() { m_footprint.release(m_charged); }
  TileCompletion(const TileCompletion&) = delete;
  TileCompletion& operator=(const TileCompletion&) = delete;

  // The packet bodies of the tile's parts, and their packed headers: the
  // main header's that belong to each part (by its place in codestream
  // order; from the place broken on the chain gives none), or the PPT
  // segments of the tile's headers in the order of their indices. whole:
  // the codestream is whole, or every tile-part of the tile came, so that
  // its tile-parts hold all its packets, and its packed headers must
  // account for every packet and byte of them. They are read only for a
  // tile found whole so far. 50951 when the source fails a read, 50905
  // past the footprint.
  VXStatus gather(const std::vector<TilePart>& list, const HeldParts& held, const PartSource& source,
                  bool packedInMain, const std::vector<std::vector<ByteView>>& packedByPart, size_t broken,
                  bool whole);
  // Writes the tile-part; 50905 past the output's caps or the footprint,
  // 50907 past the work rule, 50920 for a precinct of more code-blocks
  // than the tile may set up.
  VXStatus write(const TilePart& first, const HeldParts& held);
  // Packed headers that are not data of the tile's packets, or packets
  // that end before its last or are out of their order where its
  // tile-parts hold them all (see gather and J2KPacketWalker): the tile is
  // damaged, and what write wrote of it is to be taken back.
  bool damaged() const { return m_damaged; }
  J2KTileDamage why() const { return m_why; }
  // Its packets read more of the zeros that end its PPT data than were
  // held: it is to be written again, holding all of them (holdAll).
  bool needsAll() const { return m_needsAll; }

 private:
  // Writes the packet, or an empty one where it did not arrive.
  VXStatus put(const J2KPacket& packet);
  // The packed headers of PPT segments (in the order of their indices)
  // read into the scratch: see gather.
  VXStatus readPacked(const std::vector<std::pair<uint8_t, size_t>>& ppt, const HeldParts& held,
                      const PartSource& source);
  // Room for n bytes in scratch (it only grows, each growth counted).
  bool take(std::vector<uint8_t>& scratch, uint64_t n) {
    if (n <= scratch.size()) return true;
    if (!m_footprint.room(scratch, n - scratch.size())) return false;
    scratch.resize(size_t(n));
    return true;
  }

  const J2KCodestreamLayout& m_layout;
  const J2KTileStyle& m_style;
  const uint32_t m_tile;
  J2KHeaderWork& m_work;
  std::vector<uint8_t>& m_out;
  Footprint& m_footprint;
  TileScratch& m_scratch;
  const bool m_holdAll;
  Finding& m_found;
  uint64_t m_charged = 0;
  // The zeros that end the PPT data past those held, and whether the
  // packets read further.
  uint64_t m_zerosUnheld = 0;
  bool m_needsAll = false;
  // The packets visited, and whether room was made for the empty ones
  // that stand for those that did not arrive.
  uint64_t m_visited = 0, m_packets = 0;
  bool m_stopsPlaced = false;
  // The packet bodies, and the packet headers when they are packed, in the
  // scratch. Bytes in memory in one piece are read where they lie: a large
  // single-tile codestream is not copied once more.
  ByteView m_body, m_packedBytes;
  bool m_isPacked = false;
  // The walk of its packets: its precincts, their readers and counts.
  J2KPacketScratch m_walk;
  // The SOP numbers written.
  uint32_t m_sequence = 0;
  // An empty packet is one byte, and its SOP and EPH when used.
  uint64_t m_emptyPacket = 1;
  // Where each part's body ends (in m_body), and packed in the main
  // header, where its headers end (in m_packedBytes): each part's headers
  // are its own.
  bool m_byPart = false, m_whole = false, m_damaged = false;
  J2KTileDamage m_why = J2KTileDamage::kPackedHeaders;
  std::vector<uint64_t> m_headerEnds, m_bodyEnds;
  // The bytes of the tile's parts.
  uint64_t m_bytes = 0;
};

VXStatus TileCompletion::gather(const std::vector<TilePart>& list, const HeldParts& held,
                                const PartSource& source, bool packedInMain,
                                const std::vector<std::vector<ByteView>>& packedByPart, size_t broken,
                                bool whole) {
  m_isPacked = m_byPart = packedInMain;
  m_whole = whole;
  uint64_t bodies = 0;
  for (const TilePart& tp : list) {
    m_bytes += tp.size;
    bodies += tp.bodyBytes;
    m_bodyEnds.push_back(size_t(bodies));
  }
  std::vector<ByteView> runs;
  // Each PPT segment's index and its place in the list.
  std::vector<std::pair<uint8_t, size_t>> ppt;
  size_t partsPacked = 0;
  for (const TilePart& tp : list) {
    // A PPT segment without an index is not the tile's packet headers.
    if (tp.pptUnindexed) m_damaged = true;
    partsPacked += tp.pptSegments > 0 ? 1 : 0;
    for (size_t i = tp.packed; i < tp.packed + tp.packedHeld; ++i) ppt.emplace_back(held.packed[i].index, i);
    if (packedInMain) {
      if (tp.order >= broken || tp.order >= packedByPart.size()) {
        m_damaged = true;
        continue;
      }
      const auto& p = packedByPart[tp.order];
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
    // Where the tile-parts without packed headers have no body either,
    // what they lack is packets: the tile ends before its last.
    bool bare = partsPacked != list.size();
    for (const TilePart& tp : list) bare = bare && (tp.pptSegments > 0 || tp.bodyBytes == 0);
    if (bare && orderPackedSegments(ppt)) m_why = J2KTileDamage::kEnded;
  }
  // A damaged tile is not written: nothing more of it is read.
  if (m_damaged) return VX_OK;
  const TilePart& first = list[0];
  const uint8_t* lies = list.size() == 1 ? source.view(first.body, first.bodyBytes) : nullptr;
  if (lies != nullptr) {
    m_body = {lies, size_t(first.bodyBytes)};
  } else {
    std::vector<uint8_t>& joined = m_scratch.bodies;
    if (!take(joined, bodies)) return m_footprint.refused();
    size_t at = 0;
    for (const TilePart& tp : list) {
      if (!source.read()(tp.body, joined.data() + at, size_t(tp.bodyBytes))) return VX_ERR_J2K_FILE_READ;
      at += size_t(tp.bodyBytes);
    }
    m_body = {joined.data(), size_t(bodies)};
  }
  if (!ppt.empty()) {
    if (VXStatus st = readPacked(ppt, held, source); st != VX_OK) return st;
  } else if (runs.size() == 1) {
    m_packedBytes = runs[0];
  } else if (!runs.empty()) {
    uint64_t bytes = 0;
    for (const ByteView& r : runs) bytes += r.size();
    std::vector<uint8_t>& packed = m_scratch.packed;
    if (!take(packed, bytes)) return m_footprint.refused();
    size_t at = 0;
    for (const ByteView& r : runs) {
      if (r.size() > 0) std::memcpy(packed.data() + at, r.data(), r.size());
      at += r.size();
    }
    m_packedBytes = {packed.data(), size_t(bytes)};
  }
  return VX_OK;
}

VXStatus TileCompletion::readPacked(const std::vector<std::pair<uint8_t, size_t>>& ppt, const HeldParts& held,
                                    const PartSource& source) {
  auto place = [&](size_t k) -> const PackedPlace& { return held.packed[ppt[k].second]; };
  const PackedPlace& one = place(0);
  const uint8_t* where = ppt.size() == 1 ? source.view(one.at, one.bytes) : nullptr;
  if (where != nullptr) {
    m_packedBytes = {where, one.bytes};
    return VX_OK;
  }
  // The zeros that end the data, in the segments from its last back to
  // the last that holds another byte, are read a piece at a time and
  // counted, not held: they are padding, or the headers of empty packets.
  size_t heldSegments = ppt.size();
  uint64_t zeros = 0;
  if (!m_holdAll) {
    std::vector<uint8_t>& piece = m_scratch.piece;
    if (!take(piece, kZeroPiece)) return m_footprint.refused();
    bool found = false;
    for (size_t i = ppt.size(); i > 0 && !found;) {
      // Segments side by side in the file (each after the marker, length
      // and index of the next) are read at once; one segment fits a piece.
      size_t j = i - 1;
      const uint64_t end = place(j).at + place(j).bytes;
      while (j > 0 && place(j - 1).at + place(j - 1).bytes + 5 == place(j).at &&
             end - place(j - 1).at <= kZeroPiece)
        --j;
      const uint64_t from = place(j).at;
      if (!source.read()(from, piece.data(), size_t(end - from))) return VX_ERR_J2K_FILE_READ;
      for (size_t k = i; k > j && !found;) {
        --k;
        found = !allZero(piece.data() + (place(k).at - from), place(k).bytes);
        if (found)
          heldSegments = k + 1;
        else
          zeros += place(k).bytes;
      }
      i = j;
    }
    if (!found) heldSegments = 0;
  }
  // The segments up to the last that holds more than zeros, and of the
  // zeros after them as many as the headers of the tile's packets may well
  // read: where they read more, the tile is read again with all of them
  // held (see read).
  uint64_t bytes = 0;
  for (size_t k = 0; k < heldSegments; ++k) bytes += place(k).bytes;
  const uint64_t zerosHeld = std::min(zeros, kZerosHeld);
  m_zerosUnheld = zeros - zerosHeld;
  std::vector<uint8_t>& packed = m_scratch.packed;
  if (!take(packed, bytes + zerosHeld)) return m_footprint.refused();
  size_t at = 0;
  for (size_t k = 0; k < heldSegments; ++k) {
    const PackedPlace& p = place(k);
    if (!source.read()(p.at, packed.data() + at, p.bytes)) return VX_ERR_J2K_FILE_READ;
    at += p.bytes;
  }
  std::memset(packed.data() + at, 0, size_t(zerosHeld));
  m_packedBytes = {packed.data(), size_t(bytes + zerosHeld)};
  return VX_OK;
}

VXStatus TileCompletion::put(const J2KPacket& packet) {
  // A packet that did not arrive stands in as an empty one, with its SOP
  // and EPH: writing it costs about what a unit of work does for each
  // byte, and a few bytes of headers may declare hundreds of millions of
  // them.
  const bool empty = !packet.arrived;
  if (empty && !m_work.charge(m_emptyPacket)) return VX_ERR_J2K_TOO_COSTLY;
  if (empty && !m_stopsPlaced) {
    // The packets left are all empty ones: room for as many as the work
    // rule lets be written, made at once rather than grown into.
    m_stopsPlaced = true;
    const uint64_t left = saturatingMul(m_packets - std::min(m_visited, m_packets), m_emptyPacket);
    const uint64_t want =
        std::min(saturatingAdd(left, m_emptyPacket), saturatingAdd(m_work.left, m_emptyPacket));
    const bool roomShort = want > m_out.capacity() - m_out.size() && want <= J2KLimits::kMaxOutputBytes;
    // Where the room does not fit the bound, each packet's is counted as
    // it is written.
    if (roomShort) (void)m_footprint.reserve(m_out, m_out.size() + want);
  }
  const uint64_t bytes =
      empty ? m_emptyPacket
            : (m_style.sop ? 6 : 0) + packet.headerBytes + (m_style.eph ? 2 : 0) + packet.bodyBytes;
  if (!m_footprint.room(m_out, bytes)) return m_footprint.refused();
  if (m_style.sop) {
    m_out.insert(m_out.end(), {0xFF, 0x91, 0x00, 0x04, uint8_t(m_sequence >> 8), uint8_t(m_sequence)});
  }
  ++m_sequence;
  if (empty) {
    m_out.push_back(0x00);
  } else {
    m_out.insert(m_out.end(), packet.header, packet.header + packet.headerBytes);
  }
  if (m_style.eph) m_out.insert(m_out.end(), {0xFF, 0x92});
  if (!empty)
    m_out.insert(m_out.end(), m_body.data() + packet.bodyAt,
                 m_body.data() + packet.bodyAt + packet.bodyBytes);
  return VX_OK;
}

VXStatus TileCompletion::write(const TilePart& first, const HeldParts& held) {
  m_emptyPacket = 1 + (m_style.sop ? 6 : 0) + (m_style.eph ? 2 : 0);
  const uint64_t room =
      (J2KLimits::kMaxOutputBytes - std::min(m_out.size(), J2KLimits::kMaxOutputBytes)) / m_emptyPacket;
  // The precincts' list, their order, readers and counts, and the keys
  // that order them, held while the tile is written (no more than the
  // precincts a tile may set up).
  uint64_t precincts = 0;
  for (uint32_t c = 0; c < m_style.components.size(); ++c)
    for (uint32_t r = 0; r <= m_style.components[c].levels; ++r)
      precincts = saturatingAdd(precincts, m_layout.precincts(m_style, m_tile, c, r));
  const uint64_t precinctBytes =
      saturatingMul(std::min(precincts, J2KLimits::kMaxTilePrecincts),
                    sizeof(PrecinctRef) + sizeof(uint32_t) + sizeof(std::unique_ptr<J2KPacketReader>) +
                        sizeof(uint32_t) + sizeof(uint64_t) + sizeof(PrecinctKey));
  if (!m_footprint.charge(precinctBytes)) return m_footprint.refused();
  m_charged += precinctBytes;
  // The completion rebuilds no progression changes: the layout refuses
  // them.
  static const std::vector<J2KProgressionChange> kNoChanges;
  J2KPacketWalker walker(m_layout, m_style, m_tile, kNoChanges, m_walk, m_work);
  if (!walker.begin(room))
    return m_work.exceeded ? VX_ERR_J2K_TOO_COSTLY : m_found.say(VX_ERR_J2K_FATAL, pastPrecinctCaps(m_tile));
  m_packets = saturatingMul(walker.precincts().size(), m_style.layers);

  const size_t sot = m_out.size();
  if (!m_footprint.room(m_out, kSOTSize + first.headerBytes + 2)) return m_footprint.refused();
  const uint8_t sotBytes[kSOTSize] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(m_tile >> 8), uint8_t(m_tile), 0, 0,
                                      0,    0,    0,    1};
  m_out.insert(m_out.end(), sotBytes, sotBytes + kSOTSize);
  m_out.insert(m_out.end(), held.headers.begin() + long(first.header),
               held.headers.begin() + long(first.header + first.headerBytes));
  m_out.push_back(0xFF);
  m_out.push_back(0x93);
  // Its packets where they lie: in-line in its bodies, or packed beside
  // them. Where the codestream is whole, or every tile-part of the tile
  // came, all of them are there; else the bytes may be cut short, and the
  // packets after the cut are written empty.
  J2KHeldBytes bodies(m_body.data(), m_body.size()), packed(m_packedBytes.data(), m_packedBytes.size());
  std::vector<J2KPacketLane> lanes(1);
  J2KPacketLane& lane = lanes[0];
  lane.bytes = &bodies;
  lane.packed = m_isPacked ? &packed : nullptr;
  lane.whole = m_whole;
  lane.partEnds = m_bodyEnds;
  if (m_byPart) lane.packedEnds = m_headerEnds;
  lane.zerosUnheld = m_zerosUnheld > 0;
  VXStatus failed = VX_OK;
  const J2KPacketWalk walk = walker.walk(lanes, [&](const J2KPacket& packet) {
    if (m_out.size() > J2KLimits::kMaxOutputBytes) {
      failed = m_found.say(VX_ERR_J2K_FATAL, pastOutputCap());
      return false;
    }
    ++m_visited;
    failed = put(packet);
    return failed == VX_OK;
  });
  if (failed != VX_OK) return failed;
  switch (walk.result) {
    case J2KPacketWalk::kWhole:
    case J2KPacketWalk::kCut:
      break;
    case J2KPacketWalk::kNeedsAll:
      m_needsAll = true;
      return VX_OK;
    case J2KPacketWalk::kOverBudget:
      return VX_ERR_J2K_TOO_COSTLY;
    case J2KPacketWalk::kTooManyBlocks:
      return VX_ERR_J2K_LAYOUT;
    default:
      if (!walk.damaged()) return VX_ERR_J2K_FATAL;
      // The packets from the damage on are charged as the empty ones that
      // stand in for packets that did not arrive: a tile of a whole
      // codestream costs no less for being found damaged than the same
      // bytes cut short do.
      if (!m_work.charge(saturatingMul(m_packets - std::min(m_visited, m_packets), m_emptyPacket)))
        return VX_ERR_J2K_TOO_COSTLY;
      m_damaged = true;
      m_why = walk.damage();
      return VX_OK;
  }
  // A tile with data is decoded: its code-blocks are set up, the
  // decoder's packet iterator walks it, and it runs the coding passes
  // over the code-blocks' samples.
  if (walk.data && (!m_work.charge(C::tileSetupWork(m_layout, C::tileBlocks(m_layout, m_style, m_tile))) ||
                    !m_work.charge(C::iteratorWork(m_layout, m_style, m_tile, {})) ||
                    !m_work.charge(C::passWork(walk.passSamples, m_bytes))))
    return VX_ERR_J2K_TOO_COSTLY;
  const uint64_t psot = m_out.size() - sot;
  if (psot > UINT32_MAX || m_out.size() > J2KLimits::kMaxOutputBytes)
    return m_found.say(VX_ERR_J2K_FATAL, pastOutputCap());
  putBe32(&m_out[sot + 6], uint32_t(psot));
  return VX_OK;
}

// The completion of a main header (read where it lies, never copied: it may
// be mostly comments) and the tile-parts of source, those given or those
// from pos on (see holdTileParts); headerBytes is what the header took in
// the codestream, which the work rule counts.
VXStatus completeParts(const uint8_t* header, size_t headerSize, uint64_t headerBytes,
                       const PartSource& source, uint64_t pos, const std::vector<J2KGivenPart>* given,
                       std::vector<uint8_t>& out, uint64_t* spent, uint64_t* allowed,
                       std::vector<J2KDamagedTile>* damaged, Footprint& footprint, Finding& found) {
  // The output's every byte is counted: it starts from nothing.
  std::vector<uint8_t>().swap(out);
  if (damaged != nullptr) damaged->clear();
  if (header == nullptr) return found.say(VX_ERR_J2K_FATAL, mainHeaderUnread());
  // The header alone; a codestream of no tile-parts leaves its EOC on it.
  size_t size = headerSize;
  if (size >= 2 && be16(header + size - 2) == kEOC) size -= 2;
  uint64_t declaredTiles = 0;
  uint32_t declaredComponents = 0;
  if (J2KCodestreamLayout::declared(header, size, declaredTiles, declaredComponents) &&
      declaredTiles * declaredComponents > J2KLimits::kMaxTileComponents)
    return VX_ERR_J2K_TOO_COSTLY;
  J2KCodestreamLayout layout;
  if (!layout.parseHeader(header, size)) return found.say(VX_ERR_J2K_FATAL, mainHeaderUnread());
  if (layout.hasPOC()) return found.say(VX_ERR_J2K_LAYOUT, progressionChange("its main header"));

  HeldParts held;
  bool whole = false;
  uint64_t partBytes = 0;
  const VXStatus walked =
      holdTileParts(layout, source, pos, given, whole, held, partBytes, damaged, footprint, found);
  if (source.failed()) return VX_ERR_J2K_FILE_READ;
  if (walked != VX_OK) return walked;
  std::vector<std::vector<ByteView>> packedByPart;
  size_t broken = held.parts;
  if (layout.hasPPM()) {
    // Each tile-part's runs, and one more for each of the 256 segments a
    // run may cross into.
    if (!footprint.charge(uint64_t(held.parts) * (sizeof(std::vector<ByteView>) + sizeof(ByteView)) +
                          256 * sizeof(ByteView)))
      return footprint.refused();
    if (VXStatus st = packedHeadersByPart(header, size, held.parts, packedByPart, broken); st != VX_OK)
      return st;
  }
  if (VXStatus st = appendMainHeader(header, size, out, footprint); st != VX_OK)
    return footprint.wasRefused() ? st : found.say(st, mainHeaderUnread());

  // What decoding may cost grows with the bytes that came (the work rule),
  // the header's comments too.
  const uint64_t workBytes = headerBytes + partBytes;
  // The completion is about as long as what it keeps, its bodies and the
  // headers their packets read (no more of the packed headers than there
  // are bodies: beyond, they are padding or the headers of empty packets,
  // which grow it as they are written): one allocation where that holds,
  // not a doubling that holds it twice for a moment.
  uint64_t bodies = 0, packed = 0;
  for (const std::vector<TilePart>& list : held.tiles)
    for (const TilePart& tp : list) bodies += tp.bodyBytes + kSOTSize + tp.headerBytes + 2;
  for (const PackedPlace& p : held.packed) packed += p.bytes;
  if (layout.hasPPM()) packed += size;
  const uint64_t expected = out.size() + bodies + std::min(packed, bodies) + 65536;
  // Where it does not fit, the growth that the bytes need is counted as it
  // comes.
  (void)footprint.reserve(out, std::min<uint64_t>(expected, J2KLimits::kMaxOutputBytes));
  J2KHeaderWork work(C::workBudget(workBytes));
  std::vector<J2KTileStyle> styles;
  if (VXStatus st = tileStyles(layout, held, styles, footprint, found); st != VX_OK) return st;
  const uint64_t budget = work.left;
  if (allowed != nullptr) *allowed = budget;
  J2KAbsentTile absent;
  if (!absent.prepare(layout, header, size)) return VX_ERR_J2K_FATAL;
  TileScratch scratch;
  auto standIn = [&](uint32_t t) {
    // A failure past the work rule, or of the caps.
    if (!footprint.room(out, absent.bytes(layout, t))) return footprint.refused();
    if (!absent.append(layout, t, out, work)) return work.exceeded ? VX_ERR_J2K_TOO_COSTLY : VX_ERR_J2K_FATAL;
    return VX_OK;
  };
  for (uint32_t t = 0; t < layout.tiles(); ++t) {
    const std::vector<TilePart>& list = held.tiles[t];
    if (list.empty()) {
      if (VXStatus st = standIn(t); st != VX_OK) return st;
      continue;
    }
    const J2KHeaderWork before = work;
    for (const bool holdAll : {false, true}) {
      TileCompletion tile(layout, styles[t], t, work, out, footprint, scratch, holdAll, found);
      const size_t at = out.size();
      if (VXStatus st =
              tile.gather(list, held, source, layout.hasPPM(), packedByPart, broken, whole || held.whole[t]);
          st != VX_OK)
        return st;
      if (!tile.damaged())
        if (VXStatus st = tile.write(list[0], held); st != VX_OK) return st;
      if (tile.needsAll()) {
        out.resize(at);
        work = before;
        continue;
      }
      if (tile.damaged()) {
        // Its packed headers are not its packets': it stands as a tile
        // without data, and its reads fail. Where no list of damaged tiles
        // is kept, it must not be drawn.
        if (damaged == nullptr) return found.say(VX_ERR_J2K_FATAL, damagedTileWords(t, tile.why()));
        damaged->push_back({t, tile.why()});
        out.resize(at);
        if (VXStatus st = standIn(t); st != VX_OK) return st;
      }
      break;
    }
  }
  if (damaged != nullptr) {
    // A tile once, with what was found first.
    std::stable_sort(damaged->begin(), damaged->end(),
                     [](const J2KDamagedTile& a, const J2KDamagedTile& b) { return a.tile < b.tile; });
    damaged->erase(
        std::unique(damaged->begin(), damaged->end(),
                    [](const J2KDamagedTile& a, const J2KDamagedTile& b) { return a.tile == b.tile; }),
        damaged->end());
  }
  if (spent != nullptr) *spent = budget - work.left;
  if (!footprint.room(out, 2)) return footprint.refused();
  out.push_back(0xFF);
  out.push_back(0xD9);
  // What the completion holds from now on is its bytes: room it did not
  // take is given back, once what it read of the tiles is.
  footprint.free(scratch.bodies);
  footprint.free(scratch.packed);
  footprint.free(scratch.piece);
  // (Where the copy does not fit the bound, the room stays.)
  if (out.capacity() - out.size() > out.size() / 8 + 65536) (void)footprint.reserve(out, out.size());
  return VX_OK;
}

// The tiles of a list of damaged ones, and what was found in each.
void putDamaged(const std::vector<J2KDamagedTile>& found, std::vector<uint32_t>* tiles,
                std::vector<J2KTileDamage>* why) {
  if (tiles != nullptr) tiles->clear();
  if (why != nullptr) why->clear();
  for (const J2KDamagedTile& d : found) {
    if (tiles != nullptr) tiles->push_back(d.tile);
    if (why != nullptr) why->push_back(d.why);
  }
}

}  // namespace

VXStatus J2KCompleter::complete(const uint8_t* mainHeader, size_t headerSize,
                                const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out,
                                uint64_t* spent, uint64_t* allowed, std::vector<uint32_t>* damaged,
                                std::string* words) {
  out.clear();
  if (words != nullptr) words->clear();
  Footprint footprint(J2KLimits::kMemoryBound);
  Finding said;
  PartSource source;
  std::vector<J2KGivenPart> given;
  auto refused = [&](VXStatus st) {
    if (words != nullptr) *words = refusalWords(st, said, footprint);
    return st;
  };
  if (!footprint.room(given, parts.size())) return refused(footprint.refused());
  for (const J2KTilePartBytes& b : parts) {
    const size_t bytes = b.data != nullptr ? b.size : 0;
    given.push_back({source.size(), bytes, b.size, b.damaged, b.found, b.tileWhole});
    if (bytes > 0) source.add(b.data, bytes);
  }
  // Without a list, a tile found damaged must not stand as a tile without
  // data that its reads would draw.
  std::vector<J2KDamagedTile> found;
  const VXStatus st = completeParts(mainHeader, headerSize, headerSize, source, 0, &given, out, spent,
                                    allowed, &found, footprint, said);
  putDamaged(found, damaged, nullptr);
  if (st == VX_OK && damaged == nullptr && !found.empty()) {
    out.clear();
    return refused(said.say(VX_ERR_J2K_FATAL, damagedTileWords(found[0].tile, found[0].why)));
  }
  return refused(st);
}

VXStatus J2KCompleter::completeCut(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   uint64_t* spent, uint64_t* allowed, std::vector<uint32_t>* damaged) {
  out.clear();
  if (data == nullptr || size < 4 || be16(data) != kSOC) return VX_ERR_J2K_FATAL;
  size_t pos = 0;
  if (!forEachSegment(data, size, 2, &pos, [](const Segment&) { return true; }) || size - pos < 2 ||
      be16(data + pos) != kSOT)
    return VX_ERR_J2K_FATAL;
  Footprint footprint(J2KLimits::kMemoryBound);
  PartSource source;
  source.add(data, size);
  std::vector<J2KDamagedTile> found;
  Finding said;
  const VXStatus st = completeParts(data, pos, pos, source, pos, nullptr, out, spent, allowed,
                                    damaged != nullptr ? &found : nullptr, footprint, said);
  putDamaged(found, damaged, nullptr);
  return st;
}

VXStatus J2KCompleter::completeCut(const J2KMainHeader& header, const ReadFn& read, uint64_t size,
                                   std::vector<uint8_t>& out, uint64_t* spent, uint64_t* allowed,
                                   std::vector<uint32_t>* damaged, uint64_t bound, uint64_t* peak,
                                   std::vector<J2KTileDamage>* why, std::string* words) {
  out.clear();
  if (peak != nullptr) *peak = 0;
  if (words != nullptr) words->clear();
  if (header.kept == nullptr || header.length > size) {
    if (words != nullptr) *words = mainHeaderUnread();
    return VX_ERR_J2K_FATAL;
  }
  Footprint footprint(bound);
  Finding said;
  PartSource source(read, size);
  // The main header is held beside it.
  std::vector<J2KDamagedTile> found;
  VXStatus st = footprint.charge(header.kept->size())
                    ? completeParts(header.kept->data(), header.kept->size(), header.length, source,
                                    header.length, nullptr, out, spent, allowed,
                                    damaged != nullptr ? &found : nullptr, footprint, said)
                    : footprint.refused();
  putDamaged(found, damaged, why);
  if (source.failed()) st = VX_ERR_J2K_FILE_READ;
  if (words != nullptr) *words = refusalWords(st, said, footprint);
  if (peak != nullptr) *peak = footprint.peak();
  if (st != VX_OK) std::vector<uint8_t>().swap(out);
  return st;
}

}  // namespace Vantrel
