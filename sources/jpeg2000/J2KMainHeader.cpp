#include "sources/jpeg2000/J2KMainHeader.h"

#include <algorithm>
#include <array>

#include "sources/jpeg2000/J2KHeldSegments.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KPackedHeaders.h"
#include "sources/jpeg2000/J2KPartEnd.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Walks the main header to the first SOT (pos), its segments stepped over
// by their lengths; what decodes read of it (see J2KMainHeader) is chosen
// in held. False when the bytes end first, what is held is longer than
// any completion may be, or the indices of its packed headers (PPM) repeat
// or skip one (packedDamaged): the walk costs the header's bytes, what it
// holds only the places of the segments it keeps.
bool walkMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& pos,
                    J2KHeldSegments& held, bool& packedDamaged) {
  packedDamaged = false;
  // Packed packet headers are taken in the order of their indices, each
  // once: a repeat ends the walk, so that padding of PPM segments past
  // the 256 indices costs nothing more.
  J2KPackedIndices packed;
  uint8_t b[2];
  if (!read(0, b, 2) || be16(b) != kSOC) return false;
  // The header's size is not known before its walk ends: pieces are read
  // as far as the stream has them.
  J2KPieces pieces(read, UINT64_MAX);
  pos = 2;
  for (;;) {
    // A codestream cut right after the header's SOT marker still has its
    // header whole.
    const uint8_t* m = pieces.at(pos, 4);
    // A gap in the packed headers' indices shows once every one is seen.
    if (m == nullptr || be16(m) == kSOT) {
      if (m == nullptr && !(read(pos, b, 2) && be16(b) == kSOT)) return false;
      return !(packedDamaged = !packed.unbroken());
    }
    const uint16_t marker = be16(m);
    if (bareMarker(marker)) {
      pos += 2;
      continue;
    }
    const uint16_t length = be16(m + 2);
    if (length < 2) return false;
    // Only the keys of a component's or an index's segments are read from
    // their bodies: a header of millions of the others costs its walk.
    const size_t look = std::min<size_t>(held.look(marker), length - 2);
    const uint8_t* body = look > 0 ? pieces.at(pos + 4, look) : m + 4;
    if (body == nullptr) return false;
    if (marker == kPPM) {
      const uint8_t* index = length > 2 ? pieces.at(pos + 4, 1) : nullptr;
      if (index == nullptr || !packed.offer(*index)) return !(packedDamaged = true);
    }
    // The main header holds nothing the decoder refuses there.
    (void)held.offer(marker, pos, length, body, look);
    if (2 + held.bytes() > J2KLimits::kMaxOutputBytes) return false;
    pos += 2 + uint64_t(length);
  }
}

}  // namespace

bool J2KMainHeader::read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out) {
  out = J2KMainHeader();
  J2KHeldSegments held(false);
  uint64_t length = 0;
  bool packedDamaged = false;
  const bool walked = walkMainHeader(read, length, held, packedDamaged);
  out.packedDamaged = packedDamaged;
  if (!walked) return false;
  held.finish();
  auto kept = std::make_shared<std::vector<uint8_t>>();
  kept->reserve(size_t(2 + held.bytes()));
  kept->assign({0xFF, 0x4F});
  // Each segment's bytes are had before more than its 64 KiB is taken.
  const bool copied = held.forEach([&](uint64_t at, uint64_t bytes, uint16_t) {
    out.longestSegment = std::max(out.longestSegment, bytes);
    const size_t to = kept->size();
    kept->resize(to + size_t(bytes));
    return read(at, kept->data() + to, size_t(bytes));
  });
  if (!copied) return false;
  out.kept = std::move(kept);
  out.length = length;
  out.arrayBytes = held.arrayBytes();
  out.transformed = held.ordered();
  out.components = held.components();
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

bool J2KMainHeader::highThroughput() const {
  if (kept == nullptr || kept->size() < 4) return false;
  // Rsiz's bit of High-Throughput codestreams, CAP's (Pcap) of their
  // part, and the code-block style's.
  constexpr uint16_t kRsizHighThroughput = 0x4000;
  constexpr uint32_t kPcapHighThroughput = uint32_t{1} << (32 - 15);
  const size_t idBytes = components < 257 ? 1 : 2;
  bool found = false;
  // The walk stops at the first sign; where it stops short, what it saw
  // tells.
  (void)forEachSegment(kept->data(), kept->size(), 2, nullptr, [&](const Segment& g) {
    if (g.marker == kSIZ && g.length >= 2) found = found || (be16(g.body) & kRsizHighThroughput) != 0;
    if (g.marker == kCAP && g.length >= 4) found = found || (be32(g.body) & kPcapHighThroughput) != 0;
    // The style follows Scod and SGcod (5 bytes), or Ccoc and Scoc, then
    // the levels and the code-block size.
    const size_t style = g.marker == kCOD ? 5 + 3 : g.marker == kCOC ? idBytes + 1 + 3 : SIZE_MAX;
    if (style < g.length) found = found || (g.body[style] & kHighThroughput) != 0;
    return !found;
  });
  return found;
}

bool J2KMainHeader::heldRuns(const uint8_t* header, size_t size,
                             std::vector<std::pair<size_t, size_t>>& runs) {
  runs.clear();
  if (header == nullptr || size < 2 || be16(header) != kSOC) return false;
  J2KHeldSegments held(false);
  size_t end = 0;
  const bool walked = forEachSegment(header, size, 2, &end, [&](const Segment& g) {
    // The main header holds nothing the decoder refuses there.
    (void)held.offer(g.marker, uint64_t(g.body - 4 - header), uint32_t(g.length + 2), g.body,
                     std::min(g.length, held.look(g.marker)));
    return true;
  });
  if (!walked) return false;
  held.finish();
  held.forEach([&](uint64_t at, uint64_t bytes, uint16_t) {
    runs.emplace_back(size_t(at), size_t(bytes));
    return true;
  });
  return true;
}

}  // namespace Vantrel
