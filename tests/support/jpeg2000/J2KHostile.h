#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/jpeg2000/J2KBoxAssembler.h"

namespace vxtest {

// Codestreams of few bytes that cost a reader much work: each names far
// more code-blocks, packets or tiles than its bytes pay for. Built by hand,
// independent of the reader, and valid where they claim to be: opj_dump
// reads every main header, and opj_decompress decodes the whole ones.
namespace j2khostile {

// The header-work budget the layers bombs are sized against: code-blocks
// visited by packet headers, 256 a byte above a floor of 2^22.
inline constexpr uint64_t kBudgetPerByte = 256;
inline constexpr uint64_t kBudgetFloor = uint64_t{1} << 22;
// Code-blocks each header of a layers bomb walks: 2048 x 2048 in 4 x 4.
inline constexpr uint64_t kBombBlocks = uint64_t{1} << 18;
inline constexpr size_t kBombMaxHeaders = 65535;

// A 2048 x 2048 gray codestream of one tile and one resolution whose one
// precinct holds 2^18 code-blocks of 4 x 4, with 65535 layers (LRCP), and
// packet headers of one byte 0x80 (the packet holds data; the inclusion tag
// tree leaves every block out): each header walks every block. Padding is
// COM segments in the main header: bytes that buy budget and cost nothing.
// Cut, the tile-part promises a megabyte more than follows; whole, it ends
// in EOC.
// What they cost opj_decompress -d 0,0,16,16 (load 12 on 8 cores): whole,
// 1.5 s for 16 headers, 1.8 s for the 65,535 bytes (79 headers), 12 s
// for the MiB (1,040), 110 MB each; cut, it refuses them at once ("Tile
// part length size inconsistent").
struct LayersBomb {
  Bytes main;        // SOC to the end of the main header
  Bytes tileHeader;  // between SOT and SOD: nothing
  Bytes packets;
  Bytes codestream(bool whole) const;
};
// padding: 0 or at least 6 bytes (one COM segment's marker and fields).
LayersBomb layersBomb(size_t headers, size_t padding = 0);
// Whole or cut, exactly `bytes` long, holding as many headers as the
// budget of those bytes pays for (kBudgetPerByte x bytes + kBudgetFloor,
// less the one visit that sets up the tile's one resolution), at most
// kBombMaxHeaders; the rest is padding.
LayersBomb layersBombOfSize(size_t bytes, bool whole);
// Whole or cut, as many headers as the reader's work rule allows for the
// bomb's own bytes: the tile's code-blocks set up (one more for its one
// resolution) and the resolution's first visit, then 2^18 visits for each
// header, within kWorkPerByte a byte, kWorkFloor and kRealLayers + 1 times
// the tile's code-blocks. With one header more it is past the rule.
LayersBomb layersBombAtTheRule(bool whole);

// A gray image of tilesAcross x tilesDown tiles of 2048 x 2048, one layer,
// no levels, code-blocks of 4 x 4 (2^18 in each tile's one precinct),
// whose tiles each hold one tile-part of one empty packet (0x00). Cut, the
// bytes hold the main header and tile 0 and then end, so that the reader
// stands in for every other tile; whole, every tile is there, then EOC.
// 32 x 32 tiles: 80 bytes cut, 15,427 whole; 128 x 128: 80 and 245,827.
// What they cost the OpenJPEG tools (load 12 on 8 cores): opj_dump 0.2 s
// and 2.1 s (1,024 and 16,384 tiles); opj_decompress -d 0,0,16,16 decodes
// the whole ones to 128 everywhere in 0.65 s and 1.8 s, 120 and 270 MB,
// and gives up on the cut ones ("Stream too short") after 2.0 s and
// 1.7 s, as much memory.
Bytes emptyTiles(uint32_t tilesAcross, uint32_t tilesDown, bool whole);

// A codestream as the JPT reply that serves it: the main header bin, then
// each tile's tile-parts as that tile's bin, complete when its last
// tile-part is all there; no EOR (append jpipEOR for a window done). For
// the client's startReply(false, ...) and absorbReply.
Bytes jptReply(const Bytes& codestream);

// The hostile inputs by name, as codestreams and as JPT replies: the
// layers bombs of 16 headers (at the budget's floor; 95 bytes cut, 97
// whole), of 65,535 bytes and of 1 MiB (as many headers as their budget
// pays for: 79 and 1,040), at the work rule's edge (116 headers), and the
// empty
// tiles of 1,024 and 16,384 tiles, each cut and whole. Those above
// 100 KB only with large.
struct Input {
  // layers-bomb-{16,65kb,1mb,edge}-{cut,whole}, empty-tiles-{1024,16384}-{cut,whole},
  // and the same with "jpt-" in front.
  std::string name;
  std::string description;
  bool jpt = false;
  Bytes bytes;
};
std::vector<Input> inputs(bool large);

}  // namespace j2khostile
}  // namespace vxtest
