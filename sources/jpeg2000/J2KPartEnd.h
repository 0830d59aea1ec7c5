#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Vantrel {

// Where a tile-part ends, for every walk of a codestream's tile-parts (the
// survey, the test of a whole codestream, the completion). Its length
// (Psot) ends it where a tile-part's SOT or the codestream's EOC lies.
// Otherwise its length is damaged, and the codestream is parsed
// resiliently: the next tile-part is found by its SOT marker, looked for
// from the part's body on. Neither code-block data nor packet headers hold
// 0xFF followed by a byte above 0x8F, and the only markers between packets
// are SOP and EPH: the first SOT there (or EOC) is the next tile-part's
// (or the codestream's end). The bytes are read once, in pieces of a
// fixed size, whatever the lengths declare.
struct J2KPartEnd {
  uint64_t end = 0;    // where the next tile-part, or the EOC, starts
  bool found = false;  // found by its marker: the part's length was damaged
};

// The tile-part whose SOT is at at, of length psot (not 0), its body (after
// SOD) from body on, in a codestream of size bytes that read(offset, out,
// count) reads. False when neither a SOT nor the EOC follows it (a
// codestream cut short) or its bytes cannot be read.
bool findPartEnd(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                 uint64_t psot, uint64_t body, J2KPartEnd& out);
// Whether a tile-part's SOT (with its Lsot) or the EOC lies at pos.
bool partOrEndAt(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t pos);
// Where the body of the tile-part whose SOT is at at starts: after the SOD
// that ends its header, the header's segments walked within the codestream
// (its length may be the damaged part). False when they do not fit.
bool findPartBody(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size, uint64_t at,
                  uint64_t& body);

}  // namespace Vantrel
