/*
 * Counts the bytes of the marker segments a main or tile-part header holds, letting superseded
 * ones go. offer classifies each segment by heldIn: refused ones fail, keyed ones empty the
 * earlier place with the same key, side-by-side unkeyed segments of one marker in a tile-part
 * merge, and transform segments go to a Transforms made on first need. Transforms keeps, per array
 * or collection index, a copy that the last order segment read and one offered since; each order
 * segment promotes the since copies. look tells a caller how many body bytes offer needs to
 * classify a segment, and finish settles the transforms once the header ends.
 */
#include "sources/jpeg2000/J2KHeldSegments.h"

namespace Vantrel {

using namespace j2k;

// An order segment replaces the previous one and turns every copy offered since into the read copy
// of its index, handing the copy it replaces to drop.
void J2KHeldSegments::Transforms::offer(const Transform& t, uint64_t at, uint64_t bytes, uint16_t marker) {
  if (t.kind == Transform::kOrder) {
    drop(m_order);
    m_order = {at, bytes, marker};
    m_bytes += bytes;
    read(m_arrays, m_arraysSince);
    read(m_collections, m_collectionsSince);
    return;
  }
  Copies& copies = t.kind == Transform::kArray ? m_arrays : m_collections;
  Copy& since = copies[t.index][kSince];
  // An index enters the since list only while its slot is empty, so read visits each index once.
  if (since.bytes == 0) (t.kind == Transform::kArray ? m_arraysSince : m_collectionsSince).push_back(t.index);
  drop(since);
  since = {at, bytes, marker};
  m_bytes += bytes;
}

void J2KHeldSegments::Transforms::finish() {
  // In a main header, an index that has a read copy gives up the since copy that followed it; a
  // tile-part keeps both.
  if (m_tilePart) return;
  for (Copies* copies : {&m_arrays, &m_collections})
    for (auto& c : *copies)
      if (c[kRead].bytes != 0) drop(c[kSince]);
}

uint64_t J2KHeldSegments::Transforms::arrayBytes() const {
  uint64_t n = 0;
  for (const auto& c : m_arrays) n += c[kRead].bytes + c[kSince].bytes;
  return n;
}

// The furthest offset of any held transform copy or of the order segment.
uint64_t J2KHeldSegments::Transforms::lastAt() const {
  uint64_t at = m_order.at;
  for (const Copies* copies : {&m_arrays, &m_collections})
    for (const auto& c : *copies) at = std::max({at, c[kRead].at, c[kSince].at});
  return at;
}

void J2KHeldSegments::Transforms::read(Copies& copies, std::vector<uint8_t>& since) {
  for (uint8_t i : since) {
    drop(copies[i][kRead]);
    copies[i][kRead] = copies[i][kSince];
    copies[i][kSince] = Copy();
  }
  since.clear();
}

// Component ids take one byte for up to 256 components and two above that; a main header's SIZ
// resets both in offer.
J2KHeldSegments::J2KHeldSegments(bool tilePart, uint32_t components)
    : m_tilePart(tilePart), m_idBytes(components < 257 ? 1 : 2), m_components(components) {}

J2KHeldSegments::~J2KHeldSegments() = default;

size_t J2KHeldSegments::look(uint16_t marker) const {
  // A main header's SIZ needs its body up to and through its two-byte component count.
  if (!m_tilePart && marker == kSIZ) return kSizComponentsAt + 2;
  const Held held = heldIn(m_tilePart, marker);
  // Zmct, Imct, Ymct; Zmcc, Imcc, Ymcc, Qmcc; Nmco: at most 7.
  if (held == Held::kTransform) return 7;
  if (m_tilePart && (marker == kCOD || marker == kCOC)) return styleLengthLook(marker, m_idBytes);
  return held == Held::kLastOfComponent ? m_idBytes : 0;
}

bool J2KHeldSegments::offer(uint16_t marker, uint64_t at, uint32_t length, const uint8_t* body,
                            size_t bodyBytes) {
  if (!m_tilePart && marker == kSIZ && bodyBytes >= kSizComponentsAt + 2) {
    m_components = be16(body + kSizComponentsAt);
    m_idBytes = m_components < 257 ? 1 : 2;
  }
  const Held held = heldIn(m_tilePart, marker);
  if (held == Held::kRefused) return false;
  if (held == Held::kNot) return true;
  // Only the bytes that were both given and lie within the segment's own length are classified.
  const size_t look = std::min<size_t>(bodyBytes, length - 2);
  // One the decoder cannot read fails its tile (the main header's, the
  // open: the decoder's words tell it).
  if (m_tilePart && (marker == kCOD || marker == kCOC) &&
      !styleLengthFits(marker, body, look, length, m_idBytes))
    return false;
  // The length excludes the two marker bytes, so each place counts length + 2.
  m_longest = std::max<uint64_t>(m_longest, uint64_t(length) + 2);
  uint32_t key = 0;
  if (held == Held::kTransform) {
    const Transform t = transformOf(marker, body, look);
    if (t.kind == Transform::kNone) return true;
    if (t.kind != Transform::kMalformed) {
      if (m_transforms == nullptr) m_transforms = std::make_unique<Transforms>(m_tilePart);
      m_transforms->offer(t, at, uint64_t(length) + 2, marker);
      return true;
    }
    // The decoder refuses it: a main header keeps the last of them for it
    // to.
    if (m_tilePart) return false;
    // Keying a malformed transform by its marker alone keeps only the last such segment of each
    // marker.
    key = uint32_t(marker) << 16;
  } else {
    // One too short for its component is refused.
    if (m_tilePart && held == Held::kLastOfComponent && look < m_idBytes) return false;
    key = heldKey(held, marker, body, look, m_idBytes);
  }
  if (key != 0) {
    auto found = m_last.find(key);
    if (found != m_last.end()) {
      // A repeated key empties the earlier place rather than erasing it, so the indices in m_last
      // stay valid until sweep.
      Place& earlier = m_places[found->second];
      m_bytes -= earlier.bytes;
      earlier.bytes = 0;
      ++m_dropped;
      found->second = m_places.size();
    } else {
      m_last.emplace(key, m_places.size());
    }
  } else if (m_tilePart && !m_places.empty() && m_places.back().key == 0 &&
             m_places.back().marker == marker && m_places.back().bytes != 0 &&
             m_places.back().at + m_places.back().bytes == at) {
    // Segments of data side by side (a tile-part's packed headers) are one
    // place.
    m_places.back().bytes += uint64_t(length) + 2;
    m_bytes += uint64_t(length) + 2;
    return true;
  }
  m_places.push_back({at, uint64_t(length) + 2, key, marker});
  m_bytes += uint64_t(length) + 2;
  // Compaction runs once the emptied places outnumber half the list plus 64: with 200 places, at
  // 165 dropped.
  if (m_dropped > m_places.size() / 2 + 64) sweep();
  return true;
}

void J2KHeldSegments::finish() {
  if (m_transforms != nullptr) m_transforms->finish();
}

uint64_t J2KHeldSegments::bytes() const {
  return m_bytes + (m_transforms != nullptr ? m_transforms->bytes() : 0);
}

uint64_t J2KHeldSegments::arrayBytes() const {
  return m_transforms != nullptr ? m_transforms->arrayBytes() : 0;
}

bool J2KHeldSegments::ordered() const { return m_transforms != nullptr && m_transforms->ordered(); }

void J2KHeldSegments::sweep() {
  size_t to = 0;
  for (const Place& p : m_places)
    if (p.bytes != 0) {
      // Each kept keyed place points its m_last entry at its new index, so later replacements
      // still find it.
      if (p.key != 0) m_last[p.key] = to;
      m_places[to++] = p;
    }
  m_places.resize(to);
  m_dropped = 0;
}

}  // namespace Vantrel
