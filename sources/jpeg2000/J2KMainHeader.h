#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vantrel {

// A codestream's main header as its decodes need it, read once and shared
// by the survey, the description and every window made from it: SOC and
// every segment up to the first SOT, in place and as they are, but
// comments and the tile-part and packet lengths of the whole codestream
// (TLM, PLM), which nothing decodes and no window or completion carries. A
// header padded with comments (up to the whole file) is walked past, not
// held.
struct J2KMainHeader {
  std::shared_ptr<const std::vector<uint8_t>> kept;  // null until read
  // From SOC up to the first SOT in the codestream, comments and all.
  uint64_t length = 0;
  // Reads the main header (SOC up to the first SOT) in one walk of its
  // markers, keeping what decodes need of it: the segments no decode reads
  // are stepped over by their lengths, never read. False when the bytes end
  // first or what is kept is longer than any completion may be.
  static bool read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out);
  // The same walk holding nothing: where the first SOT lies (the header's
  // length).
  static bool measure(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& length);
};

}  // namespace Vantrel
