#include "sources/jpeg2000/J2KPackedHeaders.h"

#include <algorithm>

#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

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

}  // namespace Vantrel
