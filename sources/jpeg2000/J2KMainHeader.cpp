#include "sources/jpeg2000/J2KMainHeader.h"

#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

namespace {

// Walks the main header to the first SOT (pos), its segments stepped over
// by their lengths; what decodes read of it (see J2KMainHeader) is
// appended to kept when given, the rest never read. False when the bytes
// end first or what is kept is longer than any completion may be: the walk
// costs the header's bytes, what it holds only the segments it keeps.
bool walkMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& pos,
                    std::vector<uint8_t>* kept) {
  uint8_t b[4];
  if (!read(0, b, 2) || be16(b) != kSOC) return false;
  if (kept != nullptr) kept->assign(b, b + 2);
  uint64_t keptBytes = 2;
  pos = 2;
  for (;;) {
    // A codestream cut right after the header's SOT marker still has its
    // header whole.
    if (!read(pos, b, 4)) return read(pos, b, 2) && be16(b) == kSOT;
    const uint16_t marker = be16(b);
    if (marker == kSOT) return true;
    const uint16_t length = be16(b + 2);
    if (length < 2) return false;
    if (!unreadInMainHeader(marker)) {
      keptBytes += 2 + uint64_t(length);
      if (keptBytes > J2KCompleter::kMaxOutputBytes) return false;
      if (kept != nullptr) {
        // A segment's bytes are had before more than its 64 KiB is taken.
        const size_t at = kept->size();
        kept->resize(at + 2 + length);
        if (!read(pos, kept->data() + at, 2 + size_t(length))) return false;
      }
    }
    pos += 2 + uint64_t(length);
  }
}

}  // namespace

bool J2KMainHeader::read(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out) {
  out = J2KMainHeader();
  auto kept = std::make_shared<std::vector<uint8_t>>();
  uint64_t length = 0;
  if (!walkMainHeader(read, length, kept.get())) return false;
  out.kept = std::move(kept);
  out.length = length;
  return true;
}

bool J2KMainHeader::measure(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t& length) {
  return walkMainHeader(read, length, nullptr);
}

}  // namespace Vantrel
