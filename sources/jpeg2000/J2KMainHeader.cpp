#include "sources/jpeg2000/J2KMainHeader.h"

#include <algorithm>
#include <unordered_map>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// The segments of a main header that a decode is handed, chosen as the
// walk meets them: those no decode reads are left out, and a segment that
// replaces another (see replacingKey) drops the one before it. What it
// holds is a place per segment kept, and the places of segments dropped
// since it last swept them: a header of millions of repeats costs its
// walk, and no more than twice what it keeps.
class HeldSegments {
 public:
  // The segment at offset at, of marker and its length field's value, the
  // first bytes of whose body are given (those a key needs).
  void offer(uint16_t marker, uint64_t at, uint32_t length, const uint8_t* body, size_t bodyBytes) {
    if (marker == kSIZ && bodyBytes >= kSizComponentsAt + 2)
      m_idBytes = be16(body + kSizComponentsAt) < 257 ? 1 : 2;
    if (!readByDecodes(marker)) return;
    const uint32_t key = replacingKey(marker, body, std::min<size_t>(bodyBytes, length - 2), m_idBytes);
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
  uint64_t bytes() const { return m_bytes; }
  // The places kept, in the header's order.
  template <typename Visit>
  bool forEach(Visit visit) const {
    for (const Place& p : m_places)
      if (p.bytes != 0 && !visit(p.at, p.bytes)) return false;
    return true;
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
  uint64_t m_bytes = 0;
  size_t m_dropped = 0;
  size_t m_idBytes = 1;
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
    if (marker == kSIZ || replaces(marker)) {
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
  auto kept = std::make_shared<std::vector<uint8_t>>();
  kept->reserve(size_t(2 + held.bytes()));
  kept->assign({0xFF, 0x4F});
  // Each segment's bytes are had before more than its 64 KiB is taken.
  const bool copied = held.forEach([&](uint64_t at, uint64_t bytes) {
    const size_t to = kept->size();
    kept->resize(to + size_t(bytes));
    return read(at, kept->data() + to, size_t(bytes));
  });
  if (!copied) return false;
  out.kept = std::move(kept);
  out.length = length;
  return true;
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
  held.forEach([&](uint64_t at, uint64_t bytes) {
    runs.emplace_back(size_t(at), size_t(bytes));
    return true;
  });
  return true;
}

}  // namespace Vantrel
