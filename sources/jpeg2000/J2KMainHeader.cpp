#include "sources/jpeg2000/J2KMainHeader.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// The transform segments of a main header that a decode is handed (see
// J2KMainHeader): per array and collection index, the copy as the last MCO
// read it and the copy since, each dropped as a later one of its index
// comes; an MCO makes the copies since it the ones it read.
class HeldTransforms {
 public:
  // The segment at offset at, of bytes (marker included), that does t.
  void offer(const Transform& t, uint64_t at, uint64_t bytes) {
    if (t.kind == Transform::kOrder) {
      drop(m_order);
      m_order = {at, bytes};
      m_bytes += bytes;
      read(m_arrays, m_arraysSince);
      read(m_collections, m_collectionsSince);
      return;
    }
    Copies& copies = t.kind == Transform::kArray ? m_arrays : m_collections;
    Copy& since = copies[t.index][kSince];
    if (since.bytes == 0)
      (t.kind == Transform::kArray ? m_arraysSince : m_collectionsSince).push_back(t.index);
    drop(since);
    since = {at, bytes};
    m_bytes += bytes;
  }
  // Drops the copies since the last MCO of an index it read: what is left
  // is what is handed over.
  void finish() {
    for (Copies* copies : {&m_arrays, &m_collections})
      for (auto& c : *copies)
        if (c[kRead].bytes != 0) drop(c[kSince]);
  }
  uint64_t bytes() const { return m_bytes; }
  uint64_t arrayBytes() const {
    uint64_t n = 0;
    for (const auto& c : m_arrays) n += c[kRead].bytes + c[kSince].bytes;
    return n;
  }
  bool ordered() const { return m_order.bytes != 0; }
  // Where the last segment handed over lies (0: none).
  uint64_t lastAt() const {
    uint64_t at = m_order.at;
    for (const Copies* copies : {&m_arrays, &m_collections})
      for (const auto& c : *copies) at = std::max({at, c[kRead].at, c[kSince].at});
    return at;
  }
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
    add(m_arrays, kSince);
    add(m_collections, kRead);
    if (m_order.bytes != 0) order.push_back(m_order);
    add(m_collections, kSince);
    for (const Copy& c : order)
      if (!visit(c.at, c.bytes)) return false;
    return true;
  }

 private:
  static constexpr int kRead = 0, kSince = 1;
  static constexpr size_t kIndices = 256;
  struct Copy {
    uint64_t at = 0, bytes = 0;  // bytes 0: none
  };
  using Copies = std::array<std::array<Copy, 2>, kIndices>;
  void drop(Copy& c) {
    m_bytes -= c.bytes;
    c = Copy();
  }
  void read(Copies& copies, std::vector<uint8_t>& since) {
    for (uint8_t i : since) {
      drop(copies[i][kRead]);
      copies[i][kRead] = copies[i][kSince];
      copies[i][kSince] = Copy();
    }
    since.clear();
  }

  Copies m_arrays{}, m_collections{};
  Copy m_order;
  std::vector<uint8_t> m_arraysSince, m_collectionsSince;  // indices with a copy since
  uint64_t m_bytes = 0;
};

// The segments of a main header that a decode is handed, chosen as the
// walk meets them: those no decode reads are left out, and a segment that
// replaces another (see replacingKey) drops the one before it; the
// transform segments are chosen apart. What it holds is a place per
// segment kept, and the places of segments dropped since it last swept
// them: a header of millions of repeats costs its walk, and no more than
// twice what it keeps.
class HeldSegments {
 public:
  // The segment at offset at, of marker and its length field's value, the
  // first bytes of whose body are given (those a key needs).
  void offer(uint16_t marker, uint64_t at, uint32_t length, const uint8_t* body, size_t bodyBytes) {
    if (marker == kSIZ && bodyBytes >= kSizComponentsAt + 2) {
      m_components = be16(body + kSizComponentsAt);
      m_idBytes = m_components < 257 ? 1 : 2;
    }
    if (!readByDecodes(marker)) return;
    const size_t look = std::min<size_t>(bodyBytes, length - 2);
    uint32_t key = 0;
    if (isTransform(marker)) {
      const Transform t = transformOf(marker, body, look);
      if (t.kind == Transform::kNone) return;
      if (t.kind != Transform::kMalformed) return m_transforms.offer(t, at, uint64_t(length) + 2);
      // The decoder refuses it, and the last of them stays for it to.
      key = uint32_t(marker) << 16;
    } else {
      key = replacingKey(marker, body, look, m_idBytes);
    }
    if (key != 0) {
      auto found = m_last.find(key);
      if (found != m_last.end()) {
        Place& earlier = m_places[found->second];
        m_bytes -= earlier.bytes;
        earlier.bytes = 0;
        ++m_dropped;
        found->second = m_places.size();
      } else {
        m_last.emplace(key, m_places.size());
      }
    }
    m_places.push_back({at, uint64_t(length) + 2, key});
    m_bytes += uint64_t(length) + 2;
    if (m_dropped > m_places.size() / 2 + 64) sweep();
  }
  void finish() { m_transforms.finish(); }
  uint64_t bytes() const { return m_bytes + m_transforms.bytes(); }
  // The places kept, in the order they are handed over: the header's, the
  // transform segments together where the last of them lies.
  template <typename Visit>
  bool forEach(Visit visit) const {
    const uint64_t transformsAt = m_transforms.lastAt();
    bool transformsDone = transformsAt == 0;
    for (const Place& p : m_places) {
      if (!transformsDone && p.at > transformsAt) {
        if (!m_transforms.forEach(visit)) return false;
        transformsDone = true;
      }
      if (p.bytes != 0 && !visit(p.at, p.bytes)) return false;
    }
    return transformsDone || m_transforms.forEach(visit);
  }
  void describe(J2KMainHeader& out) const {
    out.arrayBytes = m_transforms.arrayBytes();
    out.transformed = m_transforms.ordered();
    out.components = m_components;
  }

 private:
  // SIZ's component count from the start of its body (after Lsiz).
  static constexpr size_t kSizComponentsAt = 34;
  struct Place {
    uint64_t at = 0, bytes = 0;  // bytes 0: dropped
    uint32_t key = 0;
  };
  void sweep() {
    size_t to = 0;
    for (const Place& p : m_places)
      if (p.bytes != 0) {
        if (p.key != 0) m_last[p.key] = to;
        m_places[to++] = p;
      }
    m_places.resize(to);
    m_dropped = 0;
  }

  std::vector<Place> m_places;
  std::unordered_map<uint32_t, size_t> m_last;  // key -> its place
  HeldTransforms m_transforms;
  uint64_t m_bytes = 0;
  size_t m_dropped = 0;
  size_t m_idBytes = 1;
  uint32_t m_components = 0;
};

// The first body bytes a segment's key or the component count needs.
constexpr size_t kBodyLook = 36;

// Walks the main header to the first SOT (pos), its segments stepped over
// by their lengths; what decodes read of it (see J2KMainHeader) is chosen
// in held. False when the bytes end first or what is held is longer than
// any completion may be: the walk costs the header's bytes, what it holds
// only the places of the segments it keeps.
bool walkMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& pos,
                    HeldSegments& held) {
  uint8_t b[4 + kBodyLook];
  if (!read(0, b, 2) || be16(b) != kSOC) return false;
  pos = 2;
  for (;;) {
    // A codestream cut right after the header's SOT marker still has its
    // header whole.
    if (!read(pos, b, 4)) return read(pos, b, 2) && be16(b) == kSOT;
    const uint16_t marker = be16(b);
    if (marker == kSOT) return true;
    const uint16_t length = be16(b + 2);
    if (length < 2) return false;
    size_t look = 0;
    // Only the keys of a component's or an index's segments are read from
    // their bodies: a header of millions of the others costs a read each.
    if (marker == kSIZ || keyedByComponent(marker) || isTransform(marker)) {
      look = std::min<size_t>(kBodyLook, length - 2);
      if (!read(pos + 4, b + 4, look)) return false;
    }
    held.offer(marker, pos, length, b + 4, look);
    if (2 + held.bytes() > J2KLimits::kMaxOutputBytes) return false;
    pos += 2 + uint64_t(length);
  }
}

}  // namespace

bool J2KMainHeader::read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out) {
  out = J2KMainHeader();
  HeldSegments held;
  uint64_t length = 0;
  if (!walkMainHeader(read, length, held)) return false;
  held.finish();
  auto kept = std::make_shared<std::vector<uint8_t>>();
  kept->reserve(size_t(2 + held.bytes()));
  kept->assign({0xFF, 0x4F});
  // Each segment's bytes are had before more than its 64 KiB is taken.
  const bool copied = held.forEach([&](uint64_t at, uint64_t bytes) {
    out.longestSegment = std::max(out.longestSegment, bytes);
    const size_t to = kept->size();
    kept->resize(to + size_t(bytes));
    return read(at, kept->data() + to, size_t(bytes));
  });
  if (!copied) return false;
  out.kept = std::move(kept);
  out.length = length;
  held.describe(out);
  return true;
}

uint64_t J2KMainHeader::costBytes(uint64_t tiles) const {
  // The transform an MCO makes: a float for each pair of components, and an
  // offset for each, from arrays of two bytes an element at least.
  const uint64_t made =
      transformed ? std::min<uint64_t>(4 * (uint64_t(components) * components + components), 2 * arrayBytes)
                  : 0;
  return heldBytes() + longestSegment + (tiles + 1) * (arrayBytes + made);
}

bool J2KMainHeader::measure(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& length) {
  HeldSegments held;
  return walkMainHeader(read, length, held);
}

bool J2KMainHeader::heldRuns(const uint8_t* header, size_t size,
                             std::vector<std::pair<size_t, size_t>>& runs) {
  runs.clear();
  if (header == nullptr || size < 2 || be16(header) != kSOC) return false;
  HeldSegments held;
  size_t end = 0;
  const bool walked = forEachSegment(header, size, 2, &end, [&](const Segment& g) {
    held.offer(g.marker, uint64_t(g.body - 4 - header), uint32_t(g.length + 2), g.body,
               std::min(g.length, kBodyLook));
    return true;
  });
  if (!walked) return false;
  held.finish();
  held.forEach([&](uint64_t at, uint64_t bytes) {
    runs.emplace_back(size_t(at), size_t(bytes));
    return true;
  });
  return true;
}

}  // namespace Vantrel
