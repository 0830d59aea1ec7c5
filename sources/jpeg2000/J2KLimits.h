#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantrel {

// Ceilings that the codestream's readers, the survey, the completion and
// the precinct rebuild share; they depend on nothing above them.
struct J2KLimits {
  // Every packet written costs at least one byte, so this bounds the empty
  // packets too. It bounds the held main header and a rebuild from JPIP
  // precinct bins; a completion's bytes count against kMemoryBound, which
  // refuses it first.
  static constexpr size_t kMaxOutputBytes = size_t{1} << 30;
  // The memory bound of a reader: what it keeps and the decode under way,
  // and beside them what a completion holds. A completion is held within
  // it while it is made too: its bytes as they grow (the old buffer and
  // the new together while one replaces the other), what it reads of a
  // tile to make them, and its lists of the tile-parts, each counted
  // before it is allocated.
  static constexpr uint64_t kMemoryBound = uint64_t{768} << 20;
  // Precincts of one tile set up at once (about 64 bytes each).
  static constexpr uint64_t kMaxTilePrecincts = uint64_t{1} << 22;
  // Ceilings that bytes do not raise (see J2KSurvey for the work rule):
  // the decoder holds about 400 bytes for every code-block of the tile it
  // decodes, so a tile of more than kMaxTileBlocks is refused (420 MB);
  // tiles times components past kMaxTileComponents (65,535 tiles of more
  // than 16 components) are refused before any walk sets a structure up
  // for each of them.
  static constexpr uint64_t kMaxTileBlocks = uint64_t{1} << 20;
  static constexpr uint64_t kMaxTileComponents = uint64_t{1} << 20;
};

// The limit that refused a codestream at its open (50907), so that what
// refused it can be told with what an encoder can change: the ceilings
// above, the work rule (J2KSurvey), or the plan of a whole view (JPCReader:
// its work beyond what the rule allows a view, or a tile of which not one
// band fits the memory bound).
enum class J2KLimit : uint8_t { kNone, kTileComponents, kTileBlocks, kWork, kViewWork, kViewMemory };

}  // namespace Vantrel
