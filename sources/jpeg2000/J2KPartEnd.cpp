#include "sources/jpeg2000/J2KPartEnd.h"

#include <algorithm>
#include <cstring>

#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// The bytes of a body read at once while a SOT is looked for.
constexpr size_t kScanBytes = 4096;

}  // namespace

bool partOrEndAt(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t pos) {
  uint8_t b[4];
  if (pos > size || size - pos < 2 || !read(pos, b, 2)) return false;
  if (be16(b) == kEOC) return true;
  return be16(b) == kSOT && size - pos >= kSOTSize && read(pos, b, 4) && be16(b + 2) == kSOTSize - 2;
}

bool findPartBody(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                  uint64_t& body) {
  if (at > size) return false;
  J2KPieces pieces(read, size);
  uint64_t end = 0;
  bool sod = false;
  if (!walkPartHeader(pieces, at, size - at, end, sod, [](uint16_t, uint64_t, uint32_t) { return true; }) ||
      !sod)
    return false;
  body = at + end + 2;
  return true;
}

bool endsByLength(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                  uint64_t psot, uint64_t body) {
  return psot != 0 && at <= size && psot <= size - at && at + psot >= body &&
         partOrEndAt(read, size, at + psot);
}

bool findPartEnd(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                 uint64_t psot, uint64_t body, J2KPartEnd& out) {
  out = J2KPartEnd();
  if (at > size || body > size || body < at) return false;
  if (endsByLength(read, size, at, psot, body)) {
    out.end = at + psot;
    return true;
  }
  uint8_t piece[kScanBytes];
  bool afterFF = false;
  for (uint64_t pos = body; pos < size;) {
    const size_t n = size_t(std::min<uint64_t>(kScanBytes, size - pos));
    if (!read(pos, piece, n)) return false;
    // Only a 0xFF may start a marker: the bytes between are passed over
    // at the pace of memchr (a tile-part of length 0 is its tile's whole
    // body, read to find its end).
    for (size_t i = 0; i < n;) {
      if (afterFF && (piece[i] == 0x90 || piece[i] == 0xD9)) {
        const uint64_t marker = pos + i - 1;
        if (partOrEndAt(read, size, marker)) {
          out.end = marker;
          out.found = true;
          out.damaged = psot != 0;
          return true;
        }
      }
      if (piece[i] == 0xFF) {
        afterFF = true;
        ++i;
        continue;
      }
      afterFF = false;
      const void* ff = std::memchr(piece + i, 0xFF, n - i);
      i = ff != nullptr ? size_t(static_cast<const uint8_t*>(ff) - piece) : n;
    }
    pos += n;
  }
  // Cut short: what came of it.
  out.end = psot != 0 && psot <= size - at ? at + psot : size;
  return false;
}

const uint8_t* J2KPieces::fill(uint64_t pos, size_t n) {
  if (n > kPiece || pos > m_size || m_size - pos < n) return nullptr;
  m_next = m_have != 0 && pos >= m_at && pos - m_at <= m_have ? std::min(2 * m_next, kPiece) : kFirstPiece;
  const size_t want = size_t(std::min<uint64_t>(std::max(m_next, n), m_size - pos));
  if (m_piece.size() < want) m_piece.resize(std::max(want, std::min(2 * m_piece.size(), kPiece)));
  m_at = pos;
  m_have = 0;
  if (!m_read(pos, m_piece.data(), want)) {
    // The stream may end short of the codestream's size: the bytes asked
    // for alone.
    if (!m_read(pos, m_piece.data(), n)) return nullptr;
    m_have = n;
    return m_piece.data();
  }
  m_have = want;
  return m_piece.data();
}

bool J2KTilePartOrder::next(uint32_t tile, uint8_t index, uint8_t count) {
  if (tile >= m_tiles.size()) {
    ++m_breaks;
    return false;
  }
  Tile& t = m_tiles[tile];
  if (t.broken || index != t.found) {
    t.broken = t.damaged = true;
    ++m_breaks;
    return false;
  }
  // A break between two of its tile-parts: either may have taken another
  // tile's place.
  if (t.found > 0 && t.breaksBefore != m_breaks) t.damaged = true;
  t.breaksBefore = m_breaks;
  if (count != 0) {
    t.count = count;
    t.least = t.least == 0 ? count : std::min(t.least, count);
  }
  // One too few is taken (see above): TPsot may equal the count.
  if (t.least != 0 && index > t.least) t.damaged = true;
  ++t.found;
  return true;
}

void J2KTilePartOrder::damage(uint32_t tile) {
  if (tile < m_tiles.size()) m_tiles[tile].damaged = true;
}

void J2KTilePartOrder::whole() {
  for (uint32_t t = 0; t < m_tiles.size(); ++t) whole(t);
}

void J2KTilePartOrder::whole(uint32_t tile) {
  if (tile >= m_tiles.size()) return;
  Tile& t = m_tiles[tile];
  if (t.found == 0 || (t.count != 0 && t.found < t.count)) t.damaged = true;
}

}  // namespace Vantrel
