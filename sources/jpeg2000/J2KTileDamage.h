#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

// What made a tile of a codestream damaged, by the reader's own rules: the
// reads that need it fail (50905) with words that say so, in place of the
// decoder's.
enum class J2KTileDamage : uint8_t {
  kNone,
  // Its tile-parts: one out of its order, missing, another tile's, or more
  // than it declares.
  kTileParts,
  // A tile-part whose length does not end where the next tile-part or the
  // codestream's end lies.
  kPartLength,
  // A tile-part header that holds a segment the decoder refuses there.
  kRefusedSegment,
  // Its packets end before its last (see J2KPacketWalk::kEnded).
  kEnded,
  // Its SOP numbers out of their order within a tile-part, or running back
  // between tile-parts (see J2KSopNumbers).
  kSopOutOfOrder,
  kSopRunBack,
  // Packed packet headers that are not its packets' data.
  kPackedHeaders,
  // Found by a walk that keeps no reason (a JPIP rebuild).
  kUnknown,
};

// The words after "tile N " that say what was found: "ends before its last
// packet", "is damaged: its SOP numbers run back", ...
inline const char* tileDamageText(J2KTileDamage why) {
  switch (why) {
    case J2KTileDamage::kNone:
      return "is whole";
    case J2KTileDamage::kTileParts:
      return "is damaged: its tile-parts are out of their order, missing, or another tile's";
    case J2KTileDamage::kPartLength:
      return "is damaged: a tile-part's length does not end where the next tile-part begins";
    case J2KTileDamage::kRefusedSegment:
      return "is damaged: a tile-part header holds a segment the decoder refuses there, or one it cannot "
             "read "
             "(a COD or COC whose length is not what its coding style takes)";
    case J2KTileDamage::kEnded:
      return "ends before its last packet";
    case J2KTileDamage::kSopOutOfOrder:
      return "is damaged: its SOP numbers are out of their order within a tile-part";
    case J2KTileDamage::kSopRunBack:
      return "is damaged: its SOP numbers run back";
    case J2KTileDamage::kPackedHeaders:
      return "is damaged: its packed packet headers (PPM, PPT) are not its packets'";
    case J2KTileDamage::kUnknown:
      break;
  }
  return "is damaged";
}

// What a person is told of damaged tile: "tile 3 of the codestream ends
// before its last packet".
inline std::string damagedTileWords(uint64_t tile, J2KTileDamage why) {
  return "tile " + std::to_string(tile) + " of the codestream " + tileDamageText(why);
}

// A damaged tile and what made it so.
struct J2KDamagedTile {
  uint32_t tile = 0;
  J2KTileDamage why = J2KTileDamage::kUnknown;
};

}  // namespace Vantrel
