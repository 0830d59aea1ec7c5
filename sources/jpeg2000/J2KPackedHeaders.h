#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Bytes read where they lie.
struct J2KByteRun {
  const uint8_t* p = nullptr;
  size_t n = 0;
  const uint8_t* data() const { return p; }
  size_t size() const { return n; }
  const uint8_t& operator[](size_t i) const { return p[i]; }
};

// Packed packet headers (ISO/IEC 15444-1, A.7.4 and A.7.5) are data: the
// segments that hold them, PPM in the main header and PPT in a tile's
// tile-part headers, are read in the order of their index (Zppm, Zppt),
// as OpenJPEG reads them (Zppt counts across all of a tile's tile-part
// headers). An index repeated, or missing before one that follows, is
// damage. Since an index is a byte, a main header holds at most 256 PPM
// segments and a tile at most 256 PPT segments: some 16.7 MB of each,
// whatever padding follows.
class J2KPackedIndices {
 public:
  // False when the index came before: the segments are damaged, and what
  // follows them need not be read.
  bool offer(uint8_t index) {
    if (m_seen.test(index)) return false;
    m_seen.set(index);
    return true;
  }
  bool any() const { return m_seen.any(); }
  // Whether the indices offered run from 0 without a gap.
  bool unbroken() const {
    const size_t n = m_seen.count();
    for (size_t i = 0; i < n; ++i)
      if (!m_seen.test(i)) return false;
    return true;
  }

 private:
  std::bitset<256> m_seen;
};

// Packed-header segments (their bodies after the index, or their places),
// given with their indices in file order, put in the order of their
// indices. False when an index repeats or one is missing before one that
// follows.
template <typename Segment>
bool orderPackedSegments(std::vector<std::pair<uint8_t, Segment>>& segments) {
  J2KPackedIndices indices;
  for (const auto& s : segments)
    if (!indices.offer(s.first)) return false;
  if (!indices.unbroken()) return false;
  std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

// The packed headers of a main header (SOC on, its segments up to the
// first SOT), split among the first `parts` tile-parts in codestream order
// by the chain of Nppm entries: out gets the runs of each (those of a
// tile-part may run on from one segment into the next). Entries are read
// only for tile-parts that exist; past them the chain is only stepped
// over, holding nothing, and it must end where the PPM data ends. broken
// is the first tile-part whose entry the chain does not give (its entry
// missing or running past the data): it and those after it cannot be
// read. VX_ERR_J2K_PACKED_HEADERS when the main header itself is damaged:
// its PPM indices repeat or skip one, a segment has no index, or the chain
// of the tile-parts that exist ends short of the data's end, or runs past
// it after them. 50905 when the header's segments cannot be walked.
VXStatus packedHeadersByPart(const uint8_t* header, size_t size, size_t parts,
                             std::vector<std::vector<J2KByteRun>>& out, size_t& broken);

}  // namespace Vantrel
