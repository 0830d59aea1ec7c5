#include "sources/jpeg2000/J2KPackedHeaders.h"

#include <algorithm>
#include <unordered_map>

#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPartEnd.h"

namespace Vantrel {

using namespace j2k;

bool orderPackedSegments(std::vector<std::pair<uint8_t, J2KByteRun>>& segments) {
  J2KPackedIndices indices;
  for (const auto& s : segments)
    if (!indices.offer(s.first)) return false;
  if (!indices.unbroken()) return false;
  std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

namespace {

// A cursor over the PPM data: the bodies of the segments one after the
// other.
class Chain {
 public:
  explicit Chain(const std::vector<std::pair<uint8_t, J2KByteRun>>& bodies) : m_bodies(bodies) {
    for (const auto& b : bodies) m_left += b.second.size();
  }
  uint64_t left() const { return m_left; }
  // The next n bytes (at most left()), as runs appended to runs when given.
  void take(uint64_t n, std::vector<J2KByteRun>* runs) {
    m_left -= n;
    while (n > 0) {
      const J2KByteRun& b = m_bodies[m_segment].second;
      const size_t here = size_t(std::min<uint64_t>(n, b.size() - m_offset));
      if (runs != nullptr && here > 0) runs->push_back({b.data() + m_offset, here});
      m_offset += here;
      n -= here;
      if (m_offset == b.size()) ++m_segment, m_offset = 0;
    }
  }
  // The next Nppm field (left() at least 4).
  uint32_t length() {
    uint8_t n[4];
    for (uint8_t& byte : n) {
      while (m_offset == m_bodies[m_segment].second.size()) ++m_segment, m_offset = 0;
      byte = m_bodies[m_segment].second[m_offset];
      take(1, nullptr);
    }
    return be32(n);
  }

 private:
  const std::vector<std::pair<uint8_t, J2KByteRun>>& m_bodies;
  uint64_t m_left = 0;
  size_t m_segment = 0, m_offset = 0;
};

}  // namespace

VXStatus packedHeadersByPart(const uint8_t* header, size_t size, size_t parts,
                             std::vector<std::vector<J2KByteRun>>& out, size_t& broken) {
  out.clear();
  broken = parts;
  if (header == nullptr || size < 6) return VX_ERR_J2K_FATAL;
  std::vector<std::pair<uint8_t, J2KByteRun>> bodies;
  bool indexed = true;
  const bool read =
      forEachSegment(header, size, 4 + size_t(be16(header + 4)), nullptr, [&](const Segment& g) {
        if (g.marker != kPPM) return true;
        if (g.length < 1) return indexed = false;
        bodies.push_back({g.body[0], {g.body + 1, g.length - 1}});
        return true;
      });
  if (!indexed) return VX_ERR_J2K_PACKED_HEADERS;
  if (!read) return VX_ERR_J2K_FATAL;
  if (!orderPackedSegments(bodies)) return VX_ERR_J2K_PACKED_HEADERS;
  Chain chain(bodies);
  // Held for the tile-parts that exist, and no more: what else the chain
  // holds (zeros read as entries of 0) is stepped over.
  out.reserve(parts);
  for (size_t k = 0; k < parts; ++k) {
    uint32_t n = 0;
    if (chain.left() < 4 || (n = chain.length()) > chain.left()) {
      broken = k;
      out.resize(k);
      return VX_OK;
    }
    out.emplace_back();
    chain.take(n, &out.back());
  }
  while (chain.left() >= 4) {
    const uint32_t n = chain.length();
    if (n > chain.left()) return VX_ERR_J2K_PACKED_HEADERS;
    chain.take(n, nullptr);
  }
  return chain.left() == 0 ? VX_OK : VX_ERR_J2K_PACKED_HEADERS;
}

namespace {

// Whether the header of the tile-part whose SOT is at at (its body from
// body on) repeats a PPT index of its tile; the index in repeated.
bool repeatsPackedIndex(J2KPieces& pieces, uint64_t at, uint64_t body, J2KPackedIndices& indices,
                        uint8_t& repeated) {
  for (uint64_t pos = at + kSOTSize; pos + 2 < body;) {
    const uint8_t* m = pieces.at(pos, 4);
    if (m == nullptr || be16(m) == kSOD) return false;
    const uint16_t length = be16(m + 2);
    if (be16(m) == kPPT && length > 2) {
      const uint8_t* index = pieces.at(pos + 4, 1);
      if (index == nullptr) return false;
      if (!indices.offer(*index)) {
        repeated = *index;
        return true;
      }
    }
    pos += 2 + uint64_t(length);
  }
  return false;
}

VXStatus heldParts(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t pos,
                   uint64_t most, std::vector<uint8_t>& out) {
  J2KPieces pieces(read, size);
  std::unordered_map<uint32_t, J2KPackedIndices> indices;
  // Appends [from, to) of the codestream, within most.
  auto hold = [&](uint64_t from, uint64_t to) {
    if (to - from > most || out.size() > most - (to - from)) return false;
    const size_t at = out.size();
    out.resize(at + size_t(to - from));
    return to == from || read(from, out.data() + at, size_t(to - from));
  };
  uint8_t sot[kSOTSize];
  bool asTheyAre = false;
  while (size - pos >= kSOTSize && read(pos, sot, kSOTSize) && be16(sot) == kSOT) {
    uint64_t body = 0;
    J2KPartEnd found;
    if (!findPartBody(read, size, pos, body) || !findPartEnd(read, size, pos, be32(sot + 6), body, found))
      return hold(pos, size) ? VX_OK : VX_ERR_J2K_FATAL;
    uint8_t index = 0;
    // A part found by the next one's marker is found again so in what is
    // held only where the parts after it keep their places: none is made
    // smaller after it.
    asTheyAre = asTheyAre || found.found;
    if (!asTheyAre && repeatsPackedIndex(pieces, pos, body, indices[be16(sot + 4)], index)) {
      const uint8_t repeat[] = {0xFF, 0x61, 0x00, 0x03, index, 0xFF, 0x61, 0x00, 0x03, index, 0xFF, 0x93};
      if (out.size() + sizeof sot + sizeof repeat > most) return VX_ERR_J2K_FATAL;
      putBe32(sot + 6, uint32_t(sizeof sot + sizeof repeat));
      out.insert(out.end(), sot, sot + sizeof sot);
      out.insert(out.end(), repeat, repeat + sizeof repeat);
    } else if (!hold(pos, found.end)) {
      return VX_ERR_J2K_FATAL;
    }
    pos = found.end;
  }
  uint8_t eoc[2];
  if (size - pos >= 2 && read(pos, eoc, 2) && be16(eoc) == kEOC)
    out.insert(out.end(), eoc, eoc + 2);
  else if (pos < size)
    return hold(pos, size) ? VX_OK : VX_ERR_J2K_FATAL;
  return VX_OK;
}

}  // namespace

VXStatus readHeldParts(const std::function<bool(uint64_t, uint8_t*, size_t)>& source, uint64_t size,
                       uint64_t pos, uint64_t most, std::vector<uint8_t>& out) {
  // Every read lies within size, so one that fails is the stream's failure,
  // not the codestream's damage: it is told apart from a part past most.
  bool unread = false;
  const std::function<bool(uint64_t, uint8_t*, size_t)> read = [&](uint64_t at, uint8_t* to, size_t n) {
    if (source(at, to, n)) return true;
    unread = true;
    return false;
  };
  const VXStatus held = heldParts(read, size, pos, most, out);
  return unread ? VX_ERR_J2K_FILE_READ : held;
}

}  // namespace Vantrel
