#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KMainHeader.h"

namespace Vantrel {

// Where a tile-part lies in a codestream: its SOT, and its length. When
// its header holds segments no decode reads, or repeats that a later one
// replaces (see J2KMainHeader), what a decode is handed of the part is
// kept: the runs (offset, bytes) of its header's other segments, then its
// SOD and packets; else the part is handed whole.
struct J2KPartPlace {
  uint64_t at = 0, length = 0;
  std::vector<std::pair<uint64_t, uint64_t>> kept;
};

// What the decoder will do with a whole codestream, tile by tile.
struct J2KSurvey {
  // Per tile (in raster order): whether it holds data and the decoder must
  // decode it; a tile without (absent, or every packet empty) decodes to its
  // components' mid value (zero when signed).
  std::vector<uint8_t> decoded;
  uint32_t knownTiles = 0;  // tiles without data
  // The work of decoding each tile with data once (a bound from its
  // code-blocks, layers and bytes; see J2KCompleter::kWorkCeiling), and
  // what the rule allows for the codestream's bytes.
  uint64_t work = 0, budget = 0;
  bool within() const { return work <= budget; }

  // What a decode of a part of the image needs: the main header (what
  // decodes read of it), and for each tile its tile-parts in order, the
  // work its decode costs beyond its samples (0 for a tile without data),
  // the code-blocks the decoder sets up for it, its bytes, and the
  // exponents of its smallest code-block and its fewest levels (the grid of
  // what a decode of part of it reads).
  // windowed: each decode may be handed the tiles it meets alone (the
  // packet headers are in the tile-parts).
  J2KMainHeader mainHeader;
  J2KCodestreamLayout layout;
  struct Tile {
    std::vector<J2KPartPlace> parts;
    uint64_t work = 0, blocks = 0, bytes = 0;
    uint8_t blockX = 10, blockY = 10;  // exponents
    uint32_t levels = 32;              // the fewest of its components
    // Its colour transform: none, the reversible one (on three components
    // of the 5/3 wavelet), or another.
    enum Colour : uint8_t { kNoColour, kReversibleColour, kOtherColour };
    Colour colour = kNoColour;
  };
  std::vector<Tile> tiles;
  bool windowed = false;
};

}  // namespace Vantrel
