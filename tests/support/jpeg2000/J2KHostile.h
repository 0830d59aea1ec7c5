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
// bomb's own bytes: the resolution's first visit, then 2^18 visits for
// each header (none includes a code-block, so the tile is never decoded)
// and one for each layer without one (the completion writes it, a byte),
// within kWorkPerByte a byte and kWorkCeiling. With one header more it is
// past the rule.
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
// The same grid, whole, whose tiles each hold `headers` one-byte headers of
// a layers bomb (65,535 layers; each header walks the 2^18 code-blocks of
// its tile's one precinct and includes none, so no tile holds data).
Bytes bombTiles(uint32_t tilesAcross, uint32_t tilesDown, size_t headers);
// A gray image of tilesAcross x tilesDown tiles of 2048 x 2048, one layer,
// no levels, code-blocks of 4 x 4 in precincts of 1 x 1 (2^22 precincts a
// tile, a packet each) in the given progression (0 LRCP ... 4 CPRL), whose
// tiles each hold one tile-part of `packets` empty packets (0x00), no body
// at all when 0: the decoder takes the packets past a tile's bytes as
// empty, so no tile holds data. 8 x 8 tiles without bodies: 964 bytes
// (opj_decompress works on it for more than a minute).
Bytes emptyBodyTiles(uint32_t tilesAcross, uint32_t tilesDown, size_t packets, uint8_t progression);

// 8-bit images of tiles that hold data: every tile one tile-part of
// LRCP packets (one precinct a resolution) whose first packet includes
// code-block (0, 0) of the lowest resolution with one coding pass of one
// byte, every other packet empty. The packet headers are written by a tag
// tree coder of their own, independent of the reader. What such a tile
// costs a decoder is its code-blocks set up, however few bytes it has.
struct DataTiles {
  uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
  uint8_t levels = 0, blockExponent = 6;  // code-blocks 2^e x 2^e
  uint16_t layers = 1;
  uint8_t progression = 0;  // LRCP
  // Components of 8 bits (the first packet's code-block is component 0's),
  // with the reversible colour transform over the first three when set.
  uint16_t components = 1;
  bool colourTransform = false;
  // The irreversible wavelet (and so, with colourTransform, the
  // irreversible colour transform), its sub-bands quantised.
  bool irreversible = false;
  // A second tile-part for tile 0 whose header holds a COD of code-blocks
  // of 2^lateBlockExponent (the standard allows coding styles in a tile's
  // first tile-part only), 0 for none.
  uint8_t lateBlockExponent = 0;
  // A tile whose first packet's byte of data is left out of its tile-part
  // (the tile-part's length agrees): with one packet a tile (one layer,
  // component and resolution) the decoder refuses that tile ("segment too
  // long"); -1 for none.
  int64_t damagedTile = -1;
  // Whole (every tile, then EOC), or cut (the last tile-part promises
  // 1,000 bytes more than follow).
  Bytes codestream(bool whole) const;
};
// The main header of an image of so many tiles of 16 x 16 and components,
// then the start of tile 0's tile-part: its SIZ declares what the decoder
// sets up per tile and component.
Bytes manyTileComponents(uint32_t tiles, uint16_t components);

// One 512 x 512 tile of `components` 8-bit components without levels, in
// one layer of code-blocks of 64 x 64, whose component 0 has precincts of
// 1 x 1 (a packet for each of its 2^18 samples, each an empty one-byte
// packet) and every other one precinct; component 1's packet includes a
// code-block, so the tile holds data and is decoded. In a position-driven
// progression (2 RPCL, 3 PCRL) the decoder's packet iterator steps over
// every place of the tile, one sample apart, times every component: 2^18
// x 8,000 steps (opj_decompress -c 0: 12 s), and again for each change of
// a POC of `changes` (each over every layer, resolution and component in
// the same order; the first emits every packet, the others walk the tile
// again for nothing). In LRCP (0) it walks the packets once. 294,237
// bytes with 8,000 components (294,520 with 31 changes). Cut, the
// tile-part promises 1,000 bytes more than follow.
// side: of the tile, a multiple of 64.
Bytes iteratorTile(int progression, uint16_t components, uint32_t changes, bool whole, uint32_t side = 512);
// An image of tilesAcross x tilesAcross tiles of 16 x 16 gray, no levels,
// `parts` layers, each tile in `parts` tile-parts of one packet: the first
// includes the one code-block with a byte of data (every tile is
// decoded), the others are empty. 64 x 64 tiles of 255 tile-parts: 1,044,480
// tile-parts in 15,671,363 bytes (opj_decompress: 1.7 s).
Bytes manyTileParts(uint32_t tilesAcross, uint32_t parts);

// A gray image of tiles of tileSide x tileSide, no levels, one layer,
// code-blocks of 64 x 64 each its own precinct, whose quantisation gives
// every code-block 30 bit-planes (guard bits 7, exponent 24): each tile's
// packets include their one code-block with `passes` coding passes (at
// most 88: 30 bit-planes) and one byte of data, five bytes a packet. The
// decoder runs every pass over the block's 4,096 samples however few
// bytes it has: one 8192 x 8192 tile is 82 KB (opj_decompress takes some
// 20 s), 256 tiles of 1024 x 1024 331 KB.
Bytes manyPassTiles(uint32_t width, uint32_t height, uint32_t tileSide, uint32_t passes = 88);

// The first packet of DataTiles' tiles whose lowest resolution is w x h
// in code-blocks of 2^blockExponent: block (0, 0) included with one pass
// of one byte, its byte of data last.
Bytes dataTilesFirstPacket(uint32_t w, uint32_t h, uint8_t blockExponent);

// An image of tilesAcross x tilesDown tiles of 2^levels x 2^levels (so
// that every resolution of a tile is one precinct, wherever the tile
// lies), of `components` components of `levels` levels, in the progression
// given (0 LRCP ... 4 CPRL), each tile one byte, an empty packet: no tile
// holds data, and a survey looks at every resolution of every component of
// every tile to tell so. 64 tiles of 16,384 components of 15 levels are
// 50 KB.
Bytes emptyTilesOfManyComponents(uint32_t tilesAcross, uint32_t tilesDown, uint16_t components,
                                 uint8_t levels, uint8_t progression);

// A codestream as the JPT reply that serves it: the main header bin, then
// each tile's tile-parts as that tile's bin, complete when its last
// tile-part is all there; no EOR (append jpipEOR for a window done). For
// the client's startReply(false, ...) and absorbReply.
Bytes jptReply(const Bytes& codestream);

// The hostile inputs by name, as codestreams and as JPT replies: the
// layers bombs of 16 headers (at the budget's floor; 95 bytes cut, 97
// whole), of 65,535 bytes and of 1 MiB (as many headers as their budget
// pays for: 79 and 1,040), at the work rule's edge (255 headers), and the
// empty
// tiles of 1,024 and 16,384 tiles, each cut and whole. Those above
// 100 KB only with large. And tiles that hold data (DataTiles): one 8192 x
// 8192 tile of 4 x 4 code-blocks in 100 layers (2^22 code-blocks), four
// such tiles, 16 tiles of 4096 x 3968 in 4 x 4 and 2 levels (2^20 less 32,765
// code-blocks each), a 16384 x 16384 tile of 64 x 64 whose second
// tile-part asks for 4 x 4 (2^24), 65,535 tiles of 24 components, a row
// of 64 tiles of 4096 x 4096 in 64 x 64 without levels, and a 512 x 4096
// tile (2048 x 16384 with large) of 8 x 8 without levels in 8 layers;
// three tiles of 2048 x 2046 in 4 x 4 without levels in a row (a row of
// whole-tile cost), and one 256 x 256 tile of 16,384 components with the
// colour transform (a view of one band). With large: the iterator tiles of
// 8,000 components in PCRL, in PCRL with a POC of 31 changes, and in LRCP,
// and 4,096 tiles of 255 tile-parts; always 16 tiles of 64 tile-parts.
struct Input {
  // layers-bomb-{16,65kb,1mb,edge}-{cut,whole}, empty-tiles-{1024,16384}-{cut,whole},
  // big-tile-{cut,whole}, four-big-tiles-{cut,whole}, ceiling-tiles-{cut,whole},
  // late-cod-{cut,whole}, tile-components-cut, row-of-tiles-{cut,whole},
  // tall-tile-512x4096-{cut,whole} (and 2048x16384 with large),
  // three-wide-tiles-{cut,whole}, colour-components-{cut,whole},
  // iterator-{pcrl,pcrl-poc31,lrcp}-8000-{cut,whole} (large),
  // tile-parts-16x64 and tile-parts-4096x255 (large), and the same with
  // "jpt-" in front.
  std::string name;
  std::string description;
  bool jpt = false;
  Bytes bytes;
};
std::vector<Input> inputs(bool large);

}  // namespace j2khostile
}  // namespace vxtest
