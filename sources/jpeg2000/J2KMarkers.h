#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The markers of a codestream and the walk of a header's marker segments,
// shared by the layout, the survey, the completion and the windows.
namespace Vantrel::j2k {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kCOC = 0xFF53, kTLM = 0xFF55, kPLM = 0xFF57,
                   kPLT = 0xFF58, kQCD = 0xFF5C, kQCC = 0xFF5D, kRGN = 0xFF5E, kPOC = 0xFF5F, kPPM = 0xFF60,
                   kPPT = 0xFF61, kCOM = 0xFF64, kSOT = 0xFF90, kSOP = 0xFF91, kEPH = 0xFF92, kSOD = 0xFF93,
                   kEOC = 0xFFD9;
constexpr size_t kSOTSize = 12;  // marker, Lsot 10, Isot, Psot, TPsot, TNsot
// Decomposition levels a coding style may give (COD, COC).
constexpr uint32_t kMaxLevels = 32;
// Code-block style bits: the arithmetic coder bypassed, termination on
// every pass, the high-throughput block coder.
constexpr uint8_t kBypass = 0x01, kTermAll = 0x04, kHighThroughput = 0x40;

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// One marker segment of a header: its marker, and its body after the length.
struct Segment {
  uint16_t marker = 0;
  const uint8_t* body = nullptr;
  size_t length = 0;  // of the body
};

// ISO/IEC 15444-2's multiple component transforms and component bit
// depths, and the capabilities and corresponding profiles that codestreams
// of ISO/IEC 15444-15 declare, which a decoder that knows them reads; CRG,
// which only places components for display, is not among them.
constexpr uint16_t kCAP = 0xFF50, kCPF = 0xFF59, kMCT = 0xFF74, kMCC = 0xFF75, kMCO = 0xFF77, kCBD = 0xFF78;
// Component registration: where components lie for display.
constexpr uint16_t kCRG = 0xFF63;

// How a header holds the segments of each kind: what a decode is handed
// of it, as the decoder applies it, and what the decoder refuses there.
// One table for the main header and the tile-part headers alike.
enum class Held : uint8_t {
  // Stepped over by its length, never held nor handed to a decode:
  // comments, the tile-part and packet lengths of the whole codestream
  // (which hold for no window of it nor any completion), component
  // registration, and in the main header markers the decoder does not
  // know.
  kNot,
  // The last of a header replaces the others wholly: the decoder applies
  // them in the order they come (a second QCD or COD decodes as if the
  // first were not there; a QCD after a QCC still overrides the QCC; the
  // last CBD gives the components' depths; the decoder reads CAP and CPF
  // and leaves them be).
  kLast,
  // The same for each component, named by the body's first byte (two
  // bytes past 256 components).
  kLastOfComponent,
  // By the transforms' own rule: see transformOf.
  kTransform,
  // Every one, in its order: packed packet headers are data, the decoder
  // appends progression changes, and refuses a second SIZ.
  kEvery,
  // The decoder refuses the header that holds it: never held. In a
  // tile-part header, that tile's reads fail.
  kRefused,
};
struct SegmentKind {
  uint16_t marker = 0;
  Held mainHeader = Held::kNot, tilePart = Held::kRefused;
};
inline constexpr SegmentKind kSegmentKinds[] = {
    {kSIZ, Held::kEvery, Held::kRefused},
    {kCOD, Held::kLast, Held::kLast},
    {kCOC, Held::kLastOfComponent, Held::kLastOfComponent},
    {kQCD, Held::kLast, Held::kLast},
    {kQCC, Held::kLastOfComponent, Held::kLastOfComponent},
    {kRGN, Held::kLastOfComponent, Held::kLastOfComponent},
    {kPOC, Held::kEvery, Held::kEvery},
    {kPPM, Held::kEvery, Held::kRefused},
    {kPPT, Held::kEvery, Held::kEvery},
    {kCAP, Held::kLast, Held::kRefused},
    {kCPF, Held::kLast, Held::kRefused},
    {kCBD, Held::kLast, Held::kRefused},
    {kMCT, Held::kTransform, Held::kTransform},
    {kMCC, Held::kTransform, Held::kTransform},
    {kMCO, Held::kTransform, Held::kTransform},
    {kTLM, Held::kNot, Held::kRefused},
    {kPLM, Held::kNot, Held::kRefused},
    {kPLT, Held::kNot, Held::kNot},
    {kCRG, Held::kNot, Held::kRefused},
    {kCOM, Held::kNot, Held::kNot},
    {kSOP, Held::kNot, Held::kRefused},
};
// A marker the table does not name: the decoder steps over it in the main
// header, and refuses it in a tile-part header; so it does two bytes that
// are no marker (below 0xFF00) there.
inline constexpr SegmentKind kUnknownSegment{0, Held::kNot, Held::kRefused};
// The table by the marker's second byte, as a walk of millions of segments
// looks each up.
struct SegmentKindsByCode {
  SegmentKind kinds[256];
};
constexpr SegmentKindsByCode segmentKindsByCode() {
  SegmentKindsByCode t{};
  for (SegmentKind& k : t.kinds) k = kUnknownSegment;
  for (const SegmentKind& k : kSegmentKinds) t.kinds[k.marker & 0xFF] = k;
  return t;
}
inline constexpr SegmentKindsByCode kSegmentKindsByCode = segmentKindsByCode();
constexpr const SegmentKind& segmentKind(uint16_t marker) {
  return (marker >> 8) == 0xFF ? kSegmentKindsByCode.kinds[marker & 0xFF] : kUnknownSegment;
}
constexpr Held heldIn(bool tilePart, uint16_t marker) {
  return tilePart ? segmentKind(marker).tilePart : segmentKind(marker).mainHeader;
}
// Whether a decode reads a segment of the main header.
constexpr bool readByDecodes(uint16_t marker) {
  const Held h = segmentKind(marker).mainHeader;
  return h != Held::kNot && h != Held::kRefused;
}
// The key under which a segment held as kLast or kLastOfComponent
// replaces the one before it; 0 for one of another kind, or too short for
// its component (kept as it is: the decoder refuses it). idBytes is 1 for
// fewer than 257 components, else 2.
inline uint32_t heldKey(Held held, uint16_t marker, const uint8_t* body, size_t length, size_t idBytes) {
  if (held == Held::kLast) return uint32_t(marker) << 16;
  if (held != Held::kLastOfComponent || length < idBytes) return 0;
  const uint32_t component = idBytes == 1 ? body[0] : uint32_t(be16(body));
  return uint32_t(marker & 0xFF) << 16 | component | 0x01000000;
}

// What a transform segment (MCT, MCC, MCO) of ISO/IEC 15444-2 does to the
// decoder's records, as the decoder applies them:
// - an MCT sets the array of its index (the low byte of Imct, whatever its
//   type), in place: a collection read earlier reads the array as it is
//   when an MCO reads the collection. One of a later Zmct is skipped.
// - an MCC of one collection sets the collection of its index (Imcc), its
//   arrays found by their indices as it is read (the decoder refuses one
//   whose array is not there yet); one of a later Zmcc or Ymcc, or of any
//   other number of collections, leaves the records as they were.
// - an MCO of no stage or one makes the transform of the collection its
//   stage names, from its arrays as they then are (none, for a collection
//   not there): the last such MCO is the one that holds. One of more stages
//   changes nothing.
// The decoder refuses a segment too short for these fields (kMalformed).
struct Transform {
  enum Kind { kNone, kArray, kCollection, kOrder, kMalformed };
  Kind kind = kNone;
  uint8_t index = 0;  // of an array or a collection
};
// From the segment's body's first length bytes (at most 7 are read).
inline Transform transformOf(uint16_t marker, const uint8_t* body, size_t length) {
  // The fields up to the data: Zmct, Imct, Ymct; Zmcc, Imcc, Ymcc, Qmcc;
  // Nmco.
  constexpr size_t kMctFields = 6, kMccFields = 7, kMcoFields = 1;
  switch (marker) {
    case kMCT:
      if (length < kMctFields) return {Transform::kMalformed};
      if (be16(body) != 0) return {};
      return {Transform::kArray, body[3]};
    case kMCC:
      if (length < kMccFields) return {Transform::kMalformed};
      if (be16(body) != 0 || be16(body + 3) != 0 || be16(body + 5) != 1) return {};
      return {Transform::kCollection, body[2]};
    case kMCO:
      if (length < kMcoFields) return {Transform::kMalformed};
      if (body[0] > 1) return {};
      return {Transform::kOrder};
    default:
      return {};
  }
}

// The coding styles, quantisations and regions of interest of a tile are
// in its first tile-part's header or nowhere in it: the decoder would apply
// one in a later tile-part to the packets of the earlier ones too, which a
// tile rebuilt from the first tile-part's header would not.
inline bool onlyInFirstTilePart(uint16_t marker) {
  return marker == kCOD || marker == kCOC || marker == kQCD || marker == kQCC || marker == kRGN;
}

// The bytes of a coding style segment (COD, COC) that tell its length:
// up to its decomposition levels.
inline size_t styleLengthLook(uint16_t marker, size_t idBytes) { return marker == kCOD ? 6 : idBytes + 2; }
// Whether a coding style segment of length (Lcod, Lcoc) is as long as its
// fields take, from its body's first look bytes (styleLengthLook): the
// decoder reads such a segment whole and refuses one of any other length
// ("Error reading COC marker"), a tile-part's with its tile.
inline bool styleLengthFits(uint16_t marker, const uint8_t* body, size_t look, uint32_t length,
                            size_t idBytes) {
  const size_t scodAt = marker == kCOD ? 0 : idBytes;
  if (look < styleLengthLook(marker, idBytes)) return false;
  const bool partitioned = (body[scodAt] & 1) != 0;
  const uint32_t levels = body[scodAt + 1 + (marker == kCOD ? 4 : 0)];
  // Lcod: itself, Scod, SGcod (4), SPcod (5); Lcoc: itself, Ccoc, Scoc,
  // SPcoc (5); and a precinct size for each resolution where partitioned.
  const uint32_t fields = marker == kCOD ? 2 + 1 + 4 + 5 : 2 + uint32_t(idBytes) + 1 + 5;
  return length == fields + (partitioned ? levels + 1 : 0);
}

// The name of a marker of a tile-part header, for words that tell what a
// header holds ("POC"); "a segment" for one not named here.
inline const char* headerMarkerName(uint16_t marker) {
  switch (marker) {
    case kCOD:
      return "COD";
    case kCOC:
      return "COC";
    case kQCD:
      return "QCD";
    case kQCC:
      return "QCC";
    case kRGN:
      return "RGN";
    case kPOC:
      return "POC";
    case kPPT:
      return "PPT";
    case kPLT:
      return "PLT";
    default:
      return "a segment";
  }
}

// Why a tile-part other than its tile's first may not hold marker (one of
// onlyInFirstTilePart): the words of the refusal (50920) that names it.
inline std::string laterTilePartRefusal(uint32_t tile, uint32_t index, uint16_t marker) {
  return "tile-part " + std::to_string(index) + " of tile " + std::to_string(tile) + " holds a " +
         headerMarkerName(marker) +
         " segment: coding styles, quantisation and regions of interest (COD, COC, QCD, QCC, RGN) are "
         "read only from a tile's first tile-part";
}

// Markers 0xFF30 to 0xFF3F are reserved for markers of no segment: two
// bytes without a length, stepped over (the decoder reads on from the
// next marker). Conformance files carry them.
inline bool bareMarker(uint16_t marker) { return (marker & 0xFFF0) == 0xFF30; }

// Calls visit(segment) for the segments of h[pos, size) up to (not
// including) a marker without a length (SOT, SOD, EOC) or the end, until
// it returns false. Comments are stepped over: nothing here reads them, and
// nothing is held for any segment, so that a header of millions of small
// ones costs its bytes and no more. False when a segment does not fit or
// visit refused one; end is where the walk stopped.
template <typename Visit>
bool forEachSegment(const uint8_t* h, size_t size, size_t pos, size_t* end, Visit visit) {
  if (pos > size) return false;
  while (size - pos >= 2) {
    const uint16_t marker = be16(h + pos);
    if (marker == kSOT || marker == kSOD || marker == kEOC) break;
    if (bareMarker(marker)) {
      pos += 2;
      continue;
    }
    if (size - pos < 4) return false;
    const size_t length = be16(h + pos + 2);
    if (length < 2 || size - pos - 2 < length) return false;
    if (marker != kCOM && !visit(Segment{marker, h + pos + 4, length - 2})) return false;
    pos += 2 + length;
  }
  if (end != nullptr) *end = pos;
  return true;
}

// The segments of a tile-part's header, as forEachSegment walks them.
inline bool readSegments(const uint8_t* h, size_t size, size_t pos, std::vector<Segment>& out, size_t* end) {
  return forEachSegment(h, size, pos, end, [&out](const Segment& g) {
    out.push_back(g);
    return true;
  });
}

inline void appendSegment(const Segment& s, std::vector<uint8_t>& out) {
  const size_t length = s.length + 2;
  out.insert(out.end(), {uint8_t(s.marker >> 8), uint8_t(s.marker), uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), s.body, s.body + s.length);
}

}  // namespace Vantrel::j2k
