#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

// The segments of one header (the main header, or a tile-part's) that a
// decode is handed, chosen as a walk of the header meets them, by the one
// table of j2k::SegmentKind: those no decode reads are left out, a segment
// that replaces another drops the one before it, the transform segments
// are chosen by their own rule, and one the decoder refuses there is never
// held. What it holds is a place (offset, bytes) per segment kept, and the
// places of segments dropped since it last swept them: a header of
// millions of repeats costs its walk, and no more than twice what it keeps.
class J2KHeldSegments {
 public:
  // A tile-part header's segments, of a codestream of the given number of
  // components; the main header's read the count from its SIZ.
  explicit J2KHeldSegments(bool tilePart, uint32_t components = 0);
  ~J2KHeldSegments();
  J2KHeldSegments(const J2KHeldSegments&) = delete;
  J2KHeldSegments& operator=(const J2KHeldSegments&) = delete;

  // How many of a segment's first body bytes offer needs (its component, a
  // transform's fields, a tile-part's coding style up to its levels, SIZ's
  // component count): at most kMostLook.
  static constexpr size_t kMostLook = 36;
  size_t look(uint16_t marker) const;
  // The segment at offset at, of marker and its length field's value, the
  // first bytes of whose body are given (look(marker) of them, fewer when
  // the body is shorter). False when the decoder refuses it in this
  // header: it is not held.
  bool offer(uint16_t marker, uint64_t at, uint32_t length, const uint8_t* body, size_t bodyBytes);
  // The walk is over: of the transform segments of a main header, drops
  // what no decode reads.
  void finish();

  // The bytes held, markers and lengths included.
  uint64_t bytes() const;
  // Of the MCT segments held, all told; whether an MCO is held.
  uint64_t arrayBytes() const;
  bool ordered() const;
  uint32_t components() const { return m_components; }
  // The longest segment offered that a decode reads (marker and length
  // included): the decoder reads each into a buffer of its length.
  uint64_t longest() const { return m_longest; }
  // Calls visit(at, bytes, marker) for the places held, in the order a
  // decode is handed them: the header's, the transform segments together
  // where the last of them lies. False when visit refused one.
  template <typename Visit>
  bool forEach(Visit visit) const;

 private:
  // SIZ's component count from the start of its body (after Lsiz).
  static constexpr size_t kSizComponentsAt = 34;
  class Transforms;
  struct Place {
    uint64_t at = 0, bytes = 0;  // bytes 0: dropped
    uint32_t key = 0;
    uint16_t marker = 0;
  };
  void sweep();

  bool m_tilePart = false;
  std::vector<Place> m_places;
  std::unordered_map<uint32_t, size_t> m_last;  // key -> its place
  // Made with the first transform segment: most headers have none.
  std::unique_ptr<Transforms> m_transforms;
  uint64_t m_bytes = 0, m_longest = 0;
  size_t m_dropped = 0;
  size_t m_idBytes = 1;
  uint32_t m_components = 0;
};

// The transform segments held (see j2k::transformOf): per array and
// collection index, the copy as the last MCO read it and the copy since,
// each dropped as a later one of its index comes; an MCO makes the copies
// since it the ones it read. A main header's copies since its last MCO
// that it read an earlier copy of are dropped at its end: nothing reads
// them. A tile-part header keeps them, and hands them after its MCO, as
// they came: the tile's records live on into its next tile-part, whose MCO
// may read them.
class J2KHeldSegments::Transforms {
 public:
  explicit Transforms(bool tilePart) : m_tilePart(tilePart) {}
  // The segment at offset at, of bytes (marker included), that does t.
  void offer(const j2k::Transform& t, uint64_t at, uint64_t bytes, uint16_t marker);
  void finish();
  uint64_t bytes() const { return m_bytes; }
  uint64_t arrayBytes() const;
  bool ordered() const { return m_order.bytes != 0; }
  // Where the last segment handed over lies (0: none).
  uint64_t lastAt() const;
  // The places handed over, in the order the decoder reads them: every
  // array before the collections that find them, the collections the MCO
  // reads before it, the others after it.
  template <typename Visit>
  bool forEach(Visit visit) const {
    std::vector<Copy> order;
    auto add = [&order](const Copies& copies, int which) {
      const size_t from = order.size();
      for (const auto& c : copies)
        if (c[which].bytes != 0) order.push_back(c[which]);
      std::sort(order.begin() + long(from), order.end(),
                [](const Copy& a, const Copy& b) { return a.at < b.at; });
    };
    add(m_arrays, kRead);
    if (!m_tilePart) add(m_arrays, kSince);
    add(m_collections, kRead);
    if (m_order.bytes != 0) order.push_back(m_order);
    if (m_tilePart) add(m_arrays, kSince);
    add(m_collections, kSince);
    for (const Copy& c : order)
      if (!visit(c.at, c.bytes, c.marker)) return false;
    return true;
  }

 private:
  static constexpr int kRead = 0, kSince = 1;
  static constexpr size_t kIndices = 256;
  struct Copy {
    uint64_t at = 0, bytes = 0;  // bytes 0: none
    uint16_t marker = 0;
  };
  using Copies = std::array<std::array<Copy, 2>, kIndices>;
  void drop(Copy& c) {
    m_bytes -= c.bytes;
    c = Copy();
  }
  void read(Copies& copies, std::vector<uint8_t>& since);

  bool m_tilePart = false;
  Copies m_arrays{}, m_collections{};
  Copy m_order;
  std::vector<uint8_t> m_arraysSince, m_collectionsSince;  // indices with a copy since
  uint64_t m_bytes = 0;
};

template <typename Visit>
bool J2KHeldSegments::forEach(Visit visit) const {
  const uint64_t transformsAt = m_transforms != nullptr ? m_transforms->lastAt() : 0;
  bool transformsDone = transformsAt == 0;
  for (const Place& p : m_places) {
    if (!transformsDone && p.at > transformsAt) {
      if (!m_transforms->forEach(visit)) return false;
      transformsDone = true;
    }
    if (p.bytes != 0 && !visit(p.at, p.bytes, p.marker)) return false;
  }
  return transformsDone || m_transforms->forEach(visit);
}

}  // namespace Vantrel
