#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Vantrel {

// A codestream's main header as its decodes need it, read once and shared
// by the survey, the description and every window made from it: SOC and
// the segments up to the first SOT that a decode reads, as J2KHeldSegments
// holds them by the table of kinds (j2k::SegmentKind): as they are and in
// their order, each that another later replaces left out (one COD, QCD,
// CAP, CPF and CBD, one COC, QCC and RGN per component, the last of each,
// as the decoder applies them). Of the transform segments
// (j2k::transformOf), one MCT per array index and
// one MCC per collection index, as the last MCO reads them (or the last
// of an index none reads), and that MCO, together where the last of them
// lies: arrays, the collections it may read, the MCO, the other
// collections. Comments, lengths of the whole codestream, component
// registration, markers no decoder knows and segments the decoder skips
// are walked past, not held, and so are repeats: a header padded with any
// of them (up to the whole file) costs its walk, and what it holds is no
// more than one of each kind (per component or index).
struct J2KMainHeader {
  std::shared_ptr<const std::vector<uint8_t>> kept;  // null until read
  // From SOC up to the first SOT in the codestream, comments and all.
  uint64_t length = 0;
  // Of what is kept: the longest segment (marker and length included), and
  // the MCT segments, all told.
  uint64_t longestSegment = 0, arrayBytes = 0;
  // Whether an MCO is kept, and SIZ's component count.
  bool transformed = false;
  uint32_t components = 0;
  // The walk stopped at packed packet headers (PPM) whose indices repeat
  // or skip one (see J2KPackedIndices): the main header is damaged, and
  // nothing of the codestream can be read.
  bool packedDamaged = false;
  uint64_t heldBytes() const { return kept != nullptr ? kept->size() : 0; }
  // Whether what is kept declares High-Throughput code-blocks (ISO/IEC
  // 15444-15): SIZ's capabilities, a CAP segment, or a coding style
  // (COD, COC) that uses them. The walks of the packet headers do not read
  // them.
  bool highThroughput() const;
  // What a decode of the given number of tiles holds of the header, beside
  // what it holds for every tile: the held copy, which each decode is
  // handed where it lies, and the decoder's own: its reading buffer (as
  // long as the longest segment), and the arrays of the MCT segments with
  // the transform an MCO makes of them, for the main header and again for
  // each tile.
  uint64_t costBytes(uint64_t tiles) const;
  // Reads the main header (SOC up to the first SOT) in one walk of its
  // markers, keeping what decodes need of it: the segments no decode reads
  // are stepped over by their lengths, never read. False when the bytes end
  // first, what is kept is longer than any completion may be, or the
  // header is damaged (packedDamaged).
  static bool read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out);
  // The same choice over a main header in memory (SOC on, up to its end or
  // the first SOT): the runs (offset, bytes) of header that a decode is
  // handed, in order. False for segments that do not fit.
  static bool heldRuns(const uint8_t* header, size_t size, std::vector<std::pair<size_t, size_t>>& runs);
};

}  // namespace Vantrel
