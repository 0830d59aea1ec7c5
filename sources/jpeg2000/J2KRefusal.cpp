/*
 * Turns the figures of a refused codestream into a sentence for the reader. A refusal text already
 * set is returned as it stands. Otherwise the limit that refused the codestream picks a message
 * naming the figure that broke it, the bound it broke and what an encoder could change. Every
 * count is written with thousands separators by groupedCount.
 */
#include "sources/jpeg2000/J2KRefusal.h"

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JPCReader.h"

namespace Vantrel {

// Writes n in decimal with a comma before each digit that has a multiple of three digits from it
// to the end, the first excepted: 1234567 gives commas before the 2 (six left) and the 5 (three
// left), "1,234,567"; 0 gives "0".
std::string groupedCount(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string describeRefusal(const J2KOpenFigures& f) {
  // A refusal text already set takes precedence over the limit's message.
  if (!f.refusal.empty()) return f.refusal;
  const auto& g = groupedCount;
  switch (f.refusedBy) {
    case J2KLimit::kTileBlocks:
      return "tile " + std::to_string(f.mostBlocksTile) + " has " + g(f.mostBlocks) +
             " code-blocks, more than the " + g(J2KLimits::kMaxTileBlocks) +
             " a tile may have; an encoder makes fewer with larger code-blocks (opj_compress -b 64,64, its "
             "default), smaller tiles (-t 1024,1024) or fewer levels (-n)";
    case J2KLimit::kTileComponents:
      return "it declares " + g(f.tileComponents) + " tiles times components, more than the " +
             g(J2KLimits::kMaxTileComponents) +
             " a codestream may have; an encoder makes fewer with larger tiles (opj_compress -t) or fewer "
             "components";
    case J2KLimit::kWork:
      return "decoding it would cost more than the " + g(f.allowed) + " units of work its codestream's " +
             g(f.bytes) + " bytes allow (the work rule: 16 a byte and " + g(J2KSurvey::kWorkCeiling) +
             " more); an encoder makes it cheaper with larger code-blocks (opj_compress -b 64,64, its "
             "default), fewer layers, smaller tiles (-t 1024,1024), or more bytes (a lower compression "
             "ratio)";
    case J2KLimit::kViewWork:
      return "a whole view would cost " + g(f.viewWork) + " in " + g(f.viewDecodes) +
             " decodes, more than the " + g(f.viewAllowed) + " a view may cost (" +
             g(JPCReader::kBandedViewShare) +
             " times the rule's); an encoder makes tiles that decode whole with smaller tiles (opj_compress "
             "-t 1024,1024)";
    case J2KLimit::kViewMemory:
      return "not one band of rows of a tile fits the reader's memory bound; an encoder makes smaller "
             "tiles (opj_compress -t 1024,1024)";
    // No limit refused: the result is an empty string.
    case J2KLimit::kNone:
      break;
  }
  return {};
}

}  // namespace Vantrel
