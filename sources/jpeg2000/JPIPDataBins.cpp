#include "sources/jpeg2000/JPIPDataBins.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "sources/jpeg2000/J2KCompleter.h"

namespace Vantrel {

namespace {

constexpr int kEORByte = 0x00;
constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kSOT = 0xFF90;
constexpr size_t kSOTSize = 12;  // marker, Lsot 10, Isot, Psot, TPsot, TNsot
constexpr uint16_t kLsot = 10;
// The shortest tile-part: SOT and SOD.
constexpr uint64_t kMinTilePartBytes = kSOTSize + 2;
// TPsot is 0 to 254: a tile has at most 255 tile-parts.
constexpr uint32_t kMaxTileParts = 255;

// A VBAS from data: bits 6..0 of each byte, bit 7 set on all but the last.
// firstBits is the number of value bits of the first byte.
JPIPMessageParser::Result readVbas(const uint8_t* data, size_t size, size_t& pos, int firstBits,
                                   uint64_t& value, uint8_t* firstByte = nullptr) {
  value = 0;
  for (int i = 0; i < JPIPMessageParser::kMaxVbasBytes; ++i) {
    if (pos >= size) return JPIPMessageParser::kNeedMore;
    const uint8_t b = data[pos++];
    if (i == 0 && firstByte != nullptr) *firstByte = b;
    const int bits = i == 0 ? firstBits : 7;
    value = value << bits | (b & ((1u << bits) - 1));
    if ((b & 0x80) == 0) return JPIPMessageParser::kMessage;
  }
  return JPIPMessageParser::kBad;  // longer than the standard's limit
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

JPIPMessageParser::Result JPIPMessageParser::header(const uint8_t* data, size_t size, JPIPMessage& m,
                                                    size_t& headerBytes) const {
  m = JPIPMessage();
  size_t pos = 0;
  if (size == 0) return kNeedMore;
  if (data[0] == kEORByte) {
    if (size < 2) return kNeedMore;
    pos = 2;
    const Result r = readVbas(data, size, pos, 7, m.length);
    if (r != kMessage) return r;
    m.isEOR = true;
    m.eorReason = data[1];
    headerBytes = pos;
    return kMessage;
  }
  uint8_t first = 0;
  uint64_t id = 0;
  Result r = readVbas(data, size, pos, 4, id, &first);
  if (r != kMessage) return r;
  const int indicator = (first >> 5) & 3;
  if (indicator == 0) return kBad;
  m.last = (first & 0x10) != 0;
  m.binId = id;
  uint64_t value = 0;
  m.binClass = m_class;
  m.codestream = m_codestream;
  if (indicator >= 2) {
    if ((r = readVbas(data, size, pos, 7, value)) != kMessage) return r;
    if (value > 255) return kBad;
    m.binClass = int(value);
  }
  if (indicator == 3) {
    if ((r = readVbas(data, size, pos, 7, value)) != kMessage) return r;
    m.codestream = value;
  }
  if ((r = readVbas(data, size, pos, 7, m.offset)) != kMessage) return r;
  if ((r = readVbas(data, size, pos, 7, m.length)) != kMessage) return r;
  if (m.binClass % 2 == 1 && (r = readVbas(data, size, pos, 7, m.aux)) != kMessage) return r;
  headerBytes = pos;
  return kMessage;
}

JPIPMessageParser::Result JPIPMessageParser::next(const uint8_t* data, size_t size, JPIPMessage& m,
                                                  size_t& used) {
  size_t pos = 0;
  const Result r = header(data, size, m, pos);
  if (r != kMessage) return r;
  if (m.length > size - pos) return kNeedMore;
  m.body = data + pos;
  used = pos + size_t(m.length);
  carryOver(m);
  return kMessage;
}

void JPIPMessageParser::carryOver(const JPIPMessage& m) {
  // Class and codestream carry over only once the message is whole.
  if (!m.isEOR) {
    m_class = m.binClass;
    m_codestream = m.codestream;
  }
}

namespace {

using Pieces = std::map<uint64_t, std::vector<uint8_t>>;

// Room for at least needed bytes. Growing by doubling keeps appends cheap,
// but takes no more of slack than it has (capacity is what the cache is
// charged for); what it takes is deducted.
void reserveFor(std::vector<uint8_t>& v, uint64_t needed, uint64_t& slack) {
  if (needed <= v.capacity()) return;
  v.reserve(
      size_t(std::max<uint64_t>(needed, std::min<uint64_t>(uint64_t(v.capacity()) * 2, needed + slack))));
  slack -= std::min<uint64_t>(slack, v.capacity() - needed);
}

// A stretch of a message that no piece holds yet. It extends the piece
// that ends where it starts, if any; the piece that starts where it ends
// joins it only when no larger than the stretch, so that the copy costs no
// more than receiving the stretch did (pieces sent back to front never
// cost a copy of all that came before), and otherwise stays beside it, in
// the same run.
struct Stretch {
  uint64_t from = 0, to = 0;
  bool joinsLeft = false, takesRight = false, touchesRight = false;
  // How the runs of pieces change when the stretch is held: one more for a
  // stretch that touches nothing, one fewer for one that joins two runs.
  int runsAdded() const { return !joinsLeft && !touchesRight ? 1 : joinsLeft && touchesRight ? -1 : 0; }
};
// The gaps between a bin's runs never exceed the bound (touching pieces
// make no stretch between them), so a message meets at most one stretch
// more than that.
using Stretches = std::array<Stretch, JPIPDataBinCache::kMaxPiecesPerBin + 1>;

// The stretches of [from, to) that no piece holds, in order, into out; the
// count.
size_t uncovered(const Pieces& pieces, uint64_t from, uint64_t to, Stretches& out) {
  size_t count = 0;
  auto it = pieces.upper_bound(from);
  uint64_t at = from;
  bool touches = false;
  if (it != pieces.begin()) {
    const auto left = std::prev(it);
    const uint64_t leftEnd = left->first + left->second.size();
    if (leftEnd >= to) return 0;
    if (leftEnd >= at) {
      at = leftEnd;
      touches = true;
    }
  }
  while (at < to && count < out.size()) {
    const uint64_t end = it == pieces.end() ? to : std::min(to, it->first);
    if (end > at) {
      const bool touchesRight = it != pieces.end() && it->first == end;
      const bool takes = touchesRight && it->second.size() <= end - at;
      out[count++] = Stretch{at, end, touches, takes, touchesRight};
    }
    if (it == pieces.end() || it->first >= to) break;
    at = it->first + it->second.size();
    touches = true;
    ++it;
  }
  return count;
}

}  // namespace

uint64_t JPIPDataBinCache::pieceCost(const std::vector<uint8_t>& piece) {
  // The charges cover a node's links, the allocator's header of each block
  // and the smallest block a byte of data takes, for this build's types.
  static_assert(sizeof(std::pair<const uint64_t, std::vector<uint8_t>>) + 96 <= kPieceOverheadBytes);
  return kPieceOverheadBytes + piece.capacity();
}

uint64_t JPIPDataBinCache::costOf(const Bin& bin) {
  static_assert(sizeof(std::pair<const std::pair<int, uint64_t>, Bin>) + 64 <= kBinOverheadBytes);
  return kBinOverheadBytes + bin.prefix.capacity() + bin.pendingCost;
}

uint64_t JPIPDataBinCache::dataBytes(const Bin& bin) { return bin.prefix.size() + bin.pendingBytes; }

void JPIPDataBinCache::dropPiece(Bin& bin, uint64_t offset, const std::vector<uint8_t>& piece,
                                 uint64_t endBefore) {
  if (endBefore != offset) --bin.runs;
  bin.pendingBytes -= piece.size();
  bin.pendingCost -= pieceCost(piece);
}

bool JPIPDataBinCache::growth(const Bin* bin, const JPIPMessage& m, uint64_t& bytes) const {
  const uint64_t end = m.offset + m.length;
  bytes = 0;
  if (bin == nullptr) {
    bytes = kBinOverheadBytes;
    if (m.length > 0) bytes += m.offset == 0 ? m.length : m.length + kPieceOverheadBytes;
    return true;
  }
  // Past the end the bin is known to have: that bin needs nothing more.
  if (bin->finalLength != UINT64_MAX && end > bin->finalLength) return false;
  // Only what the bin does not hold yet takes room: a repeat of what a new
  // channel sends again must not count as growth.
  if (m.offset <= bin->prefix.size()) {
    // Pieces the prefix then reaches are moved into it, freeing at least
    // what they add to it.
    if (end > bin->prefix.capacity()) bytes = end - bin->prefix.capacity();
    return true;
  }
  if (m.length == 0) return true;
  // Beyond a gap: the stretches not held yet, and a piece's book-keeping
  // for each that joins nothing.
  Stretches parts;
  const size_t count = uncovered(bin->pending, m.offset, end, parts);
  int64_t runs = int64_t(bin->runs);
  for (size_t i = 0; i < count; ++i) {
    const Stretch& part = parts[i];
    bytes += part.to - part.from;
    if (!part.joinsLeft && !part.takesRight) bytes += kPieceOverheadBytes;
    runs += part.runsAdded();
  }
  return runs <= int64_t(kMaxPiecesPerBin);
}

uint64_t JPIPDataBinCache::firstBadTileByte(uint64_t tile, const Bin* bin, const JPIPMessage* m,
                                            TileParts& parts) {
  static const std::vector<uint8_t> kNoPrefix;
  static const Pieces kNoPieces;
  const std::vector<uint8_t>& prefix = bin != nullptr ? bin->prefix : kNoPrefix;
  const Pieces& pieces = bin != nullptr ? bin->pending : kNoPieces;
  const bool withMessage = m != nullptr && m->body != nullptr && m->length > 0;
  const uint64_t from = withMessage ? m->offset : 0, to = withMessage ? m->offset + m->length : 0;
  // The bytes known from the start of the bin on, and where the last byte
  // held or arriving ends.
  uint64_t known = prefix.size();
  if (withMessage && from <= known) known = std::max(known, to);
  for (const auto& [at, piece] : pieces) {
    if (at > known) break;
    known = std::max<uint64_t>(known, at + piece.size());
  }
  uint64_t dataEnd = std::max(known, to);
  if (!pieces.empty())
    dataEnd = std::max<uint64_t>(dataEnd, pieces.rbegin()->first + pieces.rbegin()->second.size());
  auto byteAt = [&](uint64_t o) -> uint8_t {
    if (o < prefix.size()) return prefix[size_t(o)];
    if (withMessage && o >= from && o < to) return m->body[o - from];
    auto it = pieces.upper_bound(o);
    if (it == pieces.begin()) return 0;  // below known every byte is held
    --it;
    return o - it->first < it->second.size() ? it->second[size_t(o - it->first)] : 0;
  };
  for (;;) {
    if (parts.open) return UINT64_MAX;  // its last tile-part runs to the end, wherever that is
    if (parts.index >= kMaxTileParts)
      return dataEnd > parts.next ? parts.next : UINT64_MAX;  // nothing may follow the last one
    const uint64_t at = parts.next;
    // Marker, Lsot and Isot are known before the rest: a byte that differs
    // is refused as soon as it comes (zeros after the tile-parts, say).
    if (tile > 0xFFFF) return at < known ? at : UINT64_MAX;
    const uint8_t fixed[6] = {uint8_t(kSOT >> 8), uint8_t(kSOT),      0,
                              uint8_t(kLsot),     uint8_t(tile >> 8), uint8_t(tile)};
    for (uint64_t i = 0; i < sizeof(fixed) && at + i < known; ++i)
      if (byteAt(at + i) != fixed[i]) return at;
    if (known < at + kSOTSize) return UINT64_MAX;
    uint8_t sot[kSOTSize];
    for (size_t i = 0; i < kSOTSize; ++i) sot[i] = byteAt(at + i);
    // Where a tile-part ends is how the server cut the codestream into its
    // bins; its TPsot and TNsot are the codestream's own, and a lie in them
    // (parts exchanged, a count too low) is its tile's damage, which the
    // rebuild finds, not the server's fault.
    const uint64_t psot = be32(sot + 6);
    if (psot != 0 && psot < kMinTilePartBytes) return at;
    if (psot == 0) {
      parts.open = true;
      return UINT64_MAX;
    }
    parts.next = at + psot;
    ++parts.index;
  }
}

JPIPDataBinCache::Admission JPIPDataBinCache::admits(const JPIPMessage& m) const {
  if (m.isEOR) return kFits;
  uint64_t limit = m_cap;
  if (m.binClass == JPIPClass::kMainHeader) limit = std::min(limit, kMaxMainHeaderBytes);
  if (m.binClass == JPIPClass::kMetadata) limit = std::min(limit, kMaxMetadataBytes);
  // Offsets come from the peer: every bin stays within its limit.
  if (m.offset > limit || m.length > limit - m.offset) return kNever;
  const uint64_t need = growthOf(m);
  if (need == UINT64_MAX) return kNever;
  if (m.binClass == JPIPClass::kTile && m.body != nullptr && m.length > 0) {
    const auto it = m_bins.find({m.binClass, m.binId});
    const Bin* bin = it == m_bins.end() ? nullptr : &it->second;
    TileParts parts = bin != nullptr ? bin->parts : TileParts();
    if (firstBadTileByte(m.binId, bin, &m, parts) != UINT64_MAX) return kNever;
  }
  return need <= m_cap - std::min(m_held, m_cap) ? kFits : kNeedsRoom;
}

uint64_t JPIPDataBinCache::tileBytesWithin(const JPIPMessage& m) const {
  if (m.isEOR || m.binClass != JPIPClass::kTile || m.length == 0) return 0;
  const auto it = m_bins.find({m.binClass, m.binId});
  const Bin* bin = it == m_bins.end() ? nullptr : &it->second;
  if (m.body == nullptr) {
    // The header alone: what lies before the end the bin is known to have.
    if (bin == nullptr || bin->finalLength == UINT64_MAX || m.offset >= bin->finalLength) return 0;
    return std::min(m.length, bin->finalLength - m.offset);
  }
  TileParts parts = bin != nullptr ? bin->parts : TileParts();
  const uint64_t bad = firstBadTileByte(m.binId, bin, &m, parts);
  if (bad == UINT64_MAX) return m.length;
  // A bad byte beyond the message is another's (a piece it would join).
  return bad > m.offset && bad < m.offset + m.length ? bad - m.offset : 0;
}

uint64_t JPIPDataBinCache::growthOf(const JPIPMessage& m) const {
  if (m.isEOR) return 0;
  const auto it = m_bins.find({m.binClass, m.binId});
  uint64_t need = 0;
  return growth(it == m_bins.end() ? nullptr : &it->second, m, need) ? need : UINT64_MAX;
}

VXStatus JPIPDataBinCache::add(const JPIPMessage& m, std::vector<uint8_t>* body) {
  if (m.isEOR) return VX_OK;
  if (admits(m) != kFits) return VX_ERR_JPIP_NOT_READY;
  const std::pair<int, uint64_t> key{m.binClass, m.binId};
  auto it = m_bins.find(key);
  uint64_t need = 0;
  (void)growth(it == m_bins.end() ? nullptr : &it->second, m, need);  // admits() said it fits
  const uint64_t slack = m_cap - std::min(m_held, m_cap) - need;
  m_received += m.length;
  // A new bin takes a handed-over body as its prefix or its one piece; its
  // room must be the message's length, which growth() charged.
  const bool adopt = body != nullptr && it == m_bins.end() && m.length > 0 && body->size() == m.length &&
                     body->capacity() == m.length;
  Bin& bin = it == m_bins.end() ? m_bins[key] : it->second;
  const uint64_t costBefore = bin.cost, dataBefore = dataBytes(bin);
  bin.stamp = m_stamp;
  const uint64_t end = m.offset + m.length;
  if (m.last) bin.finalLength = std::min(bin.finalLength, end);
  if (adopt) {
    if (m.offset == 0) {
      bin.prefix = std::move(*body);
    } else {
      const std::vector<uint8_t>& piece = bin.pending.emplace(m.offset, std::move(*body)).first->second;
      bin.runs = 1;
      bin.pendingBytes = piece.size();
      bin.pendingCost = pieceCost(piece);
    }
    body->clear();
  } else if (m.offset <= bin.prefix.size()) {
    addToPrefix(bin, m, slack);
  } else if (m.length > 0) {
    addPiece(bin, m, slack);
  }
  if (key.first == JPIPClass::kTile) {
    // admits() read these bytes already; once a tile's last possible
    // tile-part is known the bin's end is too, as if the server had said
    // so (a TNsot is the codestream's word, which may be too low).
    (void)firstBadTileByte(m.binId, &bin, nullptr, bin.parts);
    const TileParts& parts = bin.parts;
    if (parts.index >= kMaxTileParts) bin.finalLength = std::min(bin.finalLength, parts.next);
  }
  cutAtEnd(bin);
  bin.complete = bin.prefix.size() == bin.finalLength;
  // A whole bin grows no more: what was reserved for growth goes back.
  if (bin.complete && bin.prefix.capacity() > bin.prefix.size()) bin.prefix.shrink_to_fit();
  bin.cost = costOf(bin);
  m_held = m_held - costBefore + bin.cost;
  const uint64_t dataAfter = dataBytes(bin);
  if (dataAfter > dataBefore) m_added += dataAfter - dataBefore;
  return VX_OK;
}

void JPIPDataBinCache::addToPrefix(Bin& bin, const JPIPMessage& m, uint64_t slack) {
  std::vector<uint8_t>& prefix = bin.prefix;
  const uint64_t end = m.offset + m.length;
  // Room once, for the message and the pieces it joins to the prefix.
  uint64_t target = std::max<uint64_t>(prefix.size(), end);
  for (auto p = bin.pending.begin(); p != bin.pending.end() && p->first <= target; ++p)
    target = std::max<uint64_t>(target, p->first + p->second.size());
  reserveFor(prefix, target, slack);
  if (end > prefix.size())
    prefix.insert(prefix.end(), m.body + (prefix.size() - m.offset), m.body + m.length);
  // The first piece begins a run; each after it that does not start where
  // the one before ended begins another.
  uint64_t endBefore = UINT64_MAX;
  while (!bin.pending.empty() && bin.pending.begin()->first <= prefix.size()) {
    const auto p = bin.pending.begin();
    const uint64_t skip = prefix.size() - p->first;
    if (skip < p->second.size()) prefix.insert(prefix.end(), p->second.begin() + long(skip), p->second.end());
    dropPiece(bin, p->first, p->second, endBefore);
    endBefore = p->first + p->second.size();
    bin.pending.erase(p);
  }
}

void JPIPDataBinCache::cutAtEnd(Bin& bin) {
  if (bin.finalLength == UINT64_MAX) return;
  if (bin.prefix.size() > bin.finalLength) bin.prefix.resize(size_t(bin.finalLength));
  // Only the pieces at or past the end: no message walks the others.
  auto p = bin.pending.lower_bound(bin.finalLength);
  uint64_t endBefore = UINT64_MAX;
  if (p != bin.pending.begin()) {
    auto& [at, piece] = *std::prev(p);
    if (at + piece.size() > bin.finalLength) {
      const size_t keep = size_t(bin.finalLength - at);
      bin.pendingBytes -= piece.size() - keep;
      piece.resize(keep);
    }
    endBefore = at + piece.size();
  }
  while (p != bin.pending.end()) {
    dropPiece(bin, p->first, p->second, endBefore);
    endBefore = p->first + p->second.size();
    p = bin.pending.erase(p);
  }
}

void JPIPDataBinCache::addPiece(Bin& bin, const JPIPMessage& m, uint64_t slack) {
  Stretches parts;
  const size_t count = uncovered(bin.pending, m.offset, m.offset + m.length, parts);
  for (size_t i = 0; i < count; ++i) {
    const Stretch& part = parts[i];
    const uint8_t* bytes = m.body + (part.from - m.offset);
    const size_t n = size_t(part.to - part.from);
    const auto right = part.takesRight ? bin.pending.find(part.to) : bin.pending.end();
    const size_t rightBytes = right == bin.pending.end() ? 0 : right->second.size();
    std::vector<uint8_t>* piece = nullptr;
    if (part.joinsLeft) {
      // The piece that ends where the stretch starts (it may be the one the
      // stretch before made).
      piece = &std::prev(bin.pending.upper_bound(part.from))->second;
      bin.pendingCost -= pieceCost(*piece);
      reserveFor(*piece, piece->size() + n + rightBytes, slack);
    } else {
      std::vector<uint8_t> fresh;
      fresh.reserve(n + rightBytes);
      piece = &bin.pending.emplace(part.from, std::move(fresh)).first->second;
    }
    piece->insert(piece->end(), bytes, bytes + n);
    bin.pendingBytes += n;
    if (right != bin.pending.end()) {
      piece->insert(piece->end(), right->second.begin(), right->second.end());
      bin.pendingCost -= pieceCost(right->second);
      bin.pending.erase(right);
    }
    bin.pendingCost += pieceCost(*piece);
    bin.runs = uint64_t(int64_t(bin.runs) + part.runsAdded());
  }
}

uint64_t JPIPDataBinCache::evictOlderBins() {
  uint64_t freed = 0;
  for (auto it = m_bins.begin(); it != m_bins.end();) {
    const Bin& bin = it->second;
    if (bin.stamp >= m_stamp || it->first.first == JPIPClass::kMainHeader) {
      ++it;
      continue;
    }
    m_held -= std::min(bin.cost, m_held);
    freed += bin.cost;
    it = m_bins.erase(it);
  }
  return freed;
}

uint64_t JPIPDataBinCache::erase(int binClass, uint64_t binId) {
  auto it = m_bins.find({binClass, binId});
  if (it == m_bins.end()) return 0;
  const uint64_t cost = it->second.cost;
  m_held -= std::min(cost, m_held);
  m_bins.erase(it);
  return cost;
}

void JPIPDataBinCache::clear() {
  m_bins.clear();
  m_held = 0;
}

const std::vector<uint8_t>* JPIPDataBinCache::prefix(int binClass, uint64_t binId, bool* complete) const {
  auto it = m_bins.find({binClass, binId});
  if (complete != nullptr) *complete = it != m_bins.end() && it->second.complete;
  return it == m_bins.end() ? nullptr : &it->second.prefix;
}

uint32_t tileCountOfMainHeader(const std::vector<uint8_t>& h) {
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz.
  if (h.size() < 4 + 38 || be16(&h[0]) != kSOC || be16(&h[2]) != kSIZ) return 0;
  const uint8_t* s = &h[4];
  const uint64_t xsiz = be32(s + 4), ysiz = be32(s + 8), xt = be32(s + 20), yt = be32(s + 24);
  const uint64_t xto = be32(s + 28), yto = be32(s + 32);
  if (xt == 0 || yt == 0 || xto >= xsiz || yto >= ysiz) return 0;
  const uint64_t across = (xsiz - xto + xt - 1) / xt, down = (ysiz - yto + yt - 1) / yt;
  const uint64_t count = across * down;
  // The standard allows 65535 tiles.
  return count == 0 || count > 65535 ? 0 : uint32_t(count);
}

VXStatus rebuildTileCodestream(const JPIPDataBinCache& cache, uint32_t tiles, std::vector<uint8_t>& out,
                               std::vector<uint32_t>* damaged, std::string* words) {
  out.clear();
  if (words != nullptr) words->clear();
  if (damaged != nullptr) damaged->clear();
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr || !complete) return VX_ERR_JPIP_NOT_CONNECTED;
  // Each tile bin is its tile-parts one after the other; the completer
  // keeps their whole packets and pads the rest. A bin the server sent
  // whole holds every tile-part of its tile, and so every packet: one that
  // ends before its last is the codestream's damage, not a window still
  // arriving. So is a whole bin that holds no tile-part of its tile, or
  // bytes past its tile-parts' lengths, or fewer than they declare.
  std::vector<J2KTilePartBytes> parts;
  std::vector<uint32_t> partless;
  for (uint32_t t = 0; t < tiles; ++t) {
    bool whole = false;
    const std::vector<uint8_t>* bin = cache.prefix(JPIPClass::kTile, t, &whole);
    const size_t first = parts.size();
    size_t pos = 0;
    bool spent = false;
    while (bin != nullptr && bin->size() - pos >= kSOTSize) {
      const uint8_t* sot = bin->data() + pos;
      if (be16(sot) != kSOT || be16(sot + 4) != t) break;
      const uint64_t psot = be32(sot + 6);
      const size_t available = bin->size() - pos;
      J2KTilePartBytes part;
      part.data = sot;
      part.size = size_t(psot == 0 ? available : std::min<uint64_t>(psot, available));
      part.tileWhole = whole;
      part.damaged = whole && psot > available;
      parts.push_back(part);
      spent = psot == 0 || psot >= available;
      if (spent) break;
      pos += size_t(psot);
    }
    if (!whole || bin == nullptr || spent) continue;
    if (parts.size() == first)
      partless.push_back(t);
    else
      parts.back().damaged = true;
  }
  const VXStatus st =
      J2KCompleter::complete(header->data(), header->size(), parts, out, nullptr, nullptr, damaged, words);
  if (st != VX_OK || partless.empty()) return st;
  // They stand in the completion as tiles of which nothing came.
  if (damaged == nullptr) {
    out.clear();
    return VX_ERR_J2K_FATAL;
  }
  damaged->insert(damaged->end(), partless.begin(), partless.end());
  std::sort(damaged->begin(), damaged->end());
  damaged->erase(std::unique(damaged->begin(), damaged->end()), damaged->end());
  return VX_OK;
}

}  // namespace Vantrel
