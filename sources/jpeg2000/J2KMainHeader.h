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
// the segments up to the first SOT that a decode reads (j2k::readByDecodes),
// as they are and in their order, each that another later replaces left
// out (j2k::replacingKey: one COD and one QCD, one COC, QCC and RGN per
// component, the last of each, as the decoder applies them). Comments,
// lengths of the whole codestream, component registration and markers no
// decoder knows are walked past, not held, and so are repeats: a header
// padded with any of them (up to the whole file) costs its walk, and what
// it holds is what a decode is handed.
struct J2KMainHeader {
  std::shared_ptr<const std::vector<uint8_t>> kept;  // null until read
  // From SOC up to the first SOT in the codestream, comments and all.
  uint64_t length = 0;
  // What is held; and what a decode holds of it: the held copy it is
  // handed, and the decoder's own of what it reads (packed headers
  // included, which a completion puts in-line).
  uint64_t heldBytes() const { return kept != nullptr ? kept->size() : 0; }
  uint64_t costBytes() const { return 2 * heldBytes(); }
  // Reads the main header (SOC up to the first SOT) in one walk of its
  // markers, keeping what decodes need of it: the segments no decode reads
  // are stepped over by their lengths, never read. False when the bytes end
  // first or what is kept is longer than any completion may be.
  static bool read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out);
  // The same walk holding nothing: where the first SOT lies (the header's
  // length).
  static bool measure(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& length);
  // The same choice over a main header in memory (SOC on, up to its end or
  // the first SOT): the runs (offset, bytes) of header that a decode is
  // handed, in order. False for segments that do not fit.
  static bool heldRuns(const uint8_t* header, size_t size, std::vector<std::pair<size_t, size_t>>& runs);
};

}  // namespace Vantrel
