#include "sources/jpeg2000/JPIPDataBins.h"

#include <algorithm>

#include "sources/jpeg2000/J2KCompleter.h"

namespace Vantrel {

namespace {

constexpr int kEORByte = 0x00;
constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kSOT = 0xFF90;
constexpr size_t kSOTSize = 12;  // marker, Lsot 10, Isot, Psot, TPsot, TNsot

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
  // Class and codestream carry over only once the message is whole.
  if (!m.isEOR) {
    m_class = m.binClass;
    m_codestream = m.codestream;
  }
  return kMessage;
}

JPIPDataBinCache::Admission JPIPDataBinCache::admits(const JPIPMessage& m) const {
  if (m.isEOR) return kFits;
  uint64_t limit = m_cap;
  if (m.binClass == JPIPClass::kMainHeader) limit = std::min(limit, kMaxMainHeaderBytes);
  if (m.binClass == JPIPClass::kMetadata) limit = std::min(limit, kMaxMetadataBytes);
  // Offsets come from the peer: every bin stays within its limit.
  if (m.offset > limit || m.length > limit - m.offset) return kNever;
  uint64_t end = m.offset + m.length;
  const uint64_t overhead = uint64_t(m_bins.size()) * kBinOverheadBytes;
  const uint64_t used = m_held + overhead;
  const uint64_t room = m_cap - std::min(used, m_cap);
  auto it = m_bins.find({m.binClass, m.binId});
  if (it == m_bins.end()) return m.length + kBinOverheadBytes <= room ? kFits : kNeedsRoom;
  const Bin& bin = it->second;
  // Past the end the bin is known to have: that bin needs nothing more.
  if (bin.finalLength != UINT64_MAX && end > bin.finalLength) return kNever;
  // Only what the bin does not hold yet takes room: a repeat of what a new
  // channel sends again must not count as growth.
  uint64_t need = 0;
  const uint64_t have = bin.prefix.size();
  if (m.offset <= have) {
    need = end > have ? end - have : 0;
  } else if (bin.pending.find(m.offset) == bin.pending.end()) {
    need = m.length;
  }
  return need <= room ? kFits : kNeedsRoom;
}

VXStatus JPIPDataBinCache::add(const JPIPMessage& m) {
  if (m.isEOR) return VX_OK;
  if (admits(m) != kFits) return VX_ERR_JPIP_NOT_READY;
  m_received += m.length;
  const uint64_t before = m_held;
  Bin& bin = m_bins[{m.binClass, m.binId}];
  bin.stamp = m_stamp;
  if (m.last) bin.finalLength = std::min(bin.finalLength, m.offset + m.length);
  const uint64_t have = bin.prefix.size();
  if (m.offset <= have) {
    const uint64_t skip = have - m.offset;
    if (skip < m.length) {
      bin.prefix.insert(bin.prefix.end(), m.body + skip, m.body + m.length);
      m_held += m.length - skip;
    }
  } else if (m.length > 0 && bin.pending.find(m.offset) == bin.pending.end()) {
    bin.pending.emplace(m.offset, std::vector<uint8_t>(m.body, m.body + m.length));
    m_held += m.length;
  }
  absorbPending(bin);
  if (bin.prefix.size() > bin.finalLength) {
    m_held -= bin.prefix.size() - bin.finalLength;
    bin.prefix.resize(size_t(bin.finalLength));
  }
  bin.complete = bin.prefix.size() == bin.finalLength;
  if (m_held > before) m_added += m_held - before;
  return VX_OK;
}

uint64_t JPIPDataBinCache::evictOlderBins() {
  uint64_t freed = 0;
  for (auto it = m_bins.begin(); it != m_bins.end();) {
    const Bin& bin = it->second;
    if (bin.stamp >= m_stamp || it->first.first == JPIPClass::kMainHeader) {
      ++it;
      continue;
    }
    uint64_t bytes = bin.prefix.size();
    for (const auto& [offset, piece] : bin.pending) bytes += piece.size();
    m_held -= std::min(bytes, m_held);
    freed += bytes + kBinOverheadBytes;
    it = m_bins.erase(it);
  }
  return freed;
}

void JPIPDataBinCache::absorbPending(Bin& bin) {
  while (!bin.pending.empty()) {
    auto it = bin.pending.begin();
    if (it->first > bin.prefix.size()) break;
    const uint64_t skip = bin.prefix.size() - it->first;
    const std::vector<uint8_t>& piece = it->second;
    if (skip < piece.size()) bin.prefix.insert(bin.prefix.end(), piece.begin() + long(skip), piece.end());
    // The overlap was counted twice.
    m_held -= std::min<uint64_t>(skip, piece.size());
    bin.pending.erase(it);
  }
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

bool rebuildTileCodestream(const JPIPDataBinCache& cache, uint32_t tiles, std::vector<uint8_t>& out) {
  out.clear();
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr || !complete) return false;
  // Each tile bin is its tile-parts one after the other; the completer
  // keeps their whole packets and pads the rest.
  std::vector<J2KTilePartBytes> parts;
  for (uint32_t t = 0; t < tiles; ++t) {
    const std::vector<uint8_t>* bin = cache.prefix(JPIPClass::kTile, t, nullptr);
    size_t pos = 0;
    while (bin != nullptr && bin->size() - pos >= kSOTSize) {
      const uint8_t* sot = bin->data() + pos;
      if (be16(sot) != kSOT || be16(sot + 4) != t) break;
      const uint64_t psot = be32(sot + 6);
      const size_t available = bin->size() - pos;
      parts.push_back({sot, size_t(psot == 0 ? available : std::min<uint64_t>(psot, available))});
      if (psot == 0 || psot > available) break;
      pos += size_t(psot);
    }
  }
  return J2KCompleter::complete(header->data(), header->size(), parts, out) == VX_OK;
}

}  // namespace Vantrel
