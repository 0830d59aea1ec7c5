#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KCodestreamLayout.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMainHeader.h"
#include "sources/jpeg2000/J2KTileDamage.h"

namespace Vantrel {

struct J2KPacketScratch;

// Where a tile-part lies in a codestream: its SOT, its length, and where
// its body (its packets) starts, after SOD. When its header holds segments
// no decode reads, or repeats that a later one replaces (see
// J2KHeldSegments: the main header's rule), what a decode is handed of the
// part is kept: the runs (offset, bytes) of the segments held of its
// header, then its SOD and packets; else the part is handed whole.
struct J2KPartPlace {
  uint64_t at = 0, length = 0, body = 0;
  std::vector<std::pair<uint64_t, uint64_t>> kept;
};

// What the decoder will do with a whole codestream, tile by tile, and the
// work rule that judges it.
struct J2KSurvey {
  // The work rule. Beyond its samples, decoding costs the decoder, in units
  // of one code-block visited by one packet header (some 20 ns here; each
  // header that holds data visits every code-block of its precinct, once a
  // layer at most): for each code-block of a tile it decodes (it sets up
  // every code-block of the tile, of every resolution, whatever part and
  // level of the tile is asked for, some 400 bytes each),
  // kCachedSetupWork for each of the tile's first kCachedBlocks (some 0.3
  // us: their 26 MB stay in the processor's caches while the decoder sets
  // them up and its packet headers and block decoder go over them) and
  // kSetupWork for each block past them (some 1.3 us: each pass over them
  // reaches memory); kTileWork for each tile it decodes (its place in the main
  // header), and kTileComponentWork for each component of it (some 10 us:
  // the main header's styles of every component read and set up in the
  // tile, whether the component is asked for or not); and one for every
  // kStepsPerWork steps of its packet iterator (some 5 ns each), which
  // looks at every packet once a layer, and in the position-driven
  // progressions (RPCL, PCRL, CPRL) steps over every place of the tile at
  // the smallest precinct step of any component (in CPRL, of each
  // component in turn), times the components and resolutions, whether a
  // precinct starts there or not, and again for each progression change:
  // a 512 x 512 tile of 8,000 components, one in precincts of 1 x 1, is 2
  // billion steps in PCRL (opj_decompress -c 0: 12 s), 32 times as many
  // with a POC of 31 changes that each walk it again. Such changes are
  // counted, not refused: a change costs what it walks, however the
  // changes overlap, so the few an encoder writes cost little. The work of
  // decoding every tile that holds data once (a view of the whole image
  // reads each tile once) may be kWorkPerByte for each byte of the
  // codestream, and kWorkCeiling more: work its bytes pay for grows with
  // them (a gigapixel codestream of many layers is large), while what a
  // small codestream buys by declaring tiles, components, code-blocks,
  // layers and progressions stops at about 2 s. A tile without data
  // (absent, or all of its packets empty) is never decoded: its picture is
  // known. Coding passes beyond what the bytes pay are charged too (see
  // kPassWorkPerByte). A completion also charges a unit for each byte of the empty
  // packets it writes for packets that did not arrive (their SOP and EPH
  // included): writing them costs about that, and a few header bytes may
  // declare hundreds of millions of them.
  //
  // Weights measured with opj_decompress on shapes that differ in one
  // thing (the least processor time of 5 runs on a quiet machine): a visit
  // 20 ns, from 16 against 256 headers of 2^18 code-blocks; a code-block
  // set up 1.3 us (67 visits), from one tile of 2048 x 2048 in 4 x 4
  // against 64 x 64, and 0.3 us (16 visits) in tiles of 2^16 blocks or
  // fewer, from 4096 x 4096 pictures, gray and colour, in tiles of 256 x
  // 256 to 1024 x 1024 of 4 x 4 against 64 x 64 (with more blocks a
  // tile, a block costs 0.7 us at 2^18 and 2.5 us at 2^20 on a busy
  // machine, for 1,250 to 1,750 instructions at every size); a component
  // 13 us with its code-block and resolution (640 visits), from 1,000
  // against 16,000 components of a 16 x 16 tile; an iterator step 4.6 ns
  // (a quarter of a visit), from the same 512 x 512 tile of 1,000
  // components in PCRL against LRCP. Under load the set-up of code-blocks
  // and components, which allocates, costs up to twice as many visits.
  // The worst files within the rule: 64 tiles of 1024 x 960 in 4 x 4
  // code-blocks that each hold data (1,554 bytes: a whole view in 1.8 s
  // and 316 MB, opj_decompress 1.8-1.9 s), a 512 x 512 tile of 770
  // components, one of them in precincts of 1 x 1, in PCRL
  // (265,317 bytes: a whole view in 2.1 s and 210 MB, opj_decompress -c 0
  // 1.7 s), and one 4064 x 4064 tile of 4 x 4 code-blocks that holds data
  // (89 bytes: 2.1 s and 500 MB, opj_decompress 1.8 s). The 8,000
  // components of that tile in LRCP are within it (a view of one band 2.0
  // s and 440 MB, opj_decompress -c 0 1.7 s).
  //
  // Measured on 157 files of opj_compress and GDAL output (4 x 4 to 64 x 64
  // code-blocks, 1 to 100 layers, 0 to 6 levels, sparse, flat and natural
  // pictures, one tile and many): at most 0.64 of the rule, by a sparse
  // 2048 x 2048 picture of 4 x 4 code-blocks in 100 layers (1.0 s for a
  // whole view; opj_decompress 1.1 s), 0.34 with 24 layers or fewer; a
  // real 4096 x 4096 colour picture in tiles of 512 x 512 and 4 x 4
  // code-blocks (7.8 MB, 3.1 million code-blocks) 0.34, in tiles of 2048 x
  // 2048 0.95 (9.2 MB; opj_decompress 4.2 s, and a smaller file of it is
  // refused). Real shapes past it: one tile of more than about a million
  // code-blocks (an untiled picture of 4096 x 4096 in 4 x 4 code-blocks,
  // 8192 x 8192 in 8 x 8 ... 65536 x 65536 in 64 x 64, a quarter fewer
  // pixels with levels:
  // opj_decompress takes 10 s and 1.6 GB for a 16 x 16 area of 8192 x 8192
  // in 4 x 4), and small files of small code-blocks in many layers.
  static constexpr uint64_t kSetupWork = 64;
  static constexpr uint64_t kCachedSetupWork = 16;
  static constexpr uint64_t kCachedBlocks = uint64_t{1} << 16;
  static constexpr uint64_t kTileWork = 1024;
  static constexpr uint64_t kTileComponentWork = 512;
  static constexpr uint64_t kWorkPerByte = 16;
  static constexpr uint64_t kWorkCeiling = uint64_t{1} << 26;
  // Ceilings that bytes do not raise are J2KLimits' kMaxTileBlocks and
  // kMaxTileComponents.
  // The packet iterator: steps of it for one unit of work, and the
  // progression changes of a tile it may walk (the decoder refuses a tile
  // of more).
  static constexpr uint64_t kStepsPerWork = 4;
  static constexpr size_t kMostProgressionChanges = 32;
  // The survey's own work, beyond the headers it reads: each tile's
  // resolutions of each component are looked at several times (their
  // precincts counted, to tell a tile without data and for the caps on
  // them; their code-blocks, for a tile that is decoded), at
  // kResolutionWalkWork each, charged before the tile is walked; and the
  // precincts whose packets a tile's body may hold are found at
  // kPrecinctPlaceWork each (in the position-driven orders, its place from
  // the layout and its turn in a merge of the tile's resolutions, the
  // first precinct of each resolution among them), charged before they are
  // looked for. Measured on 64 tiles of 16,384 components of 16
  // resolutions, each tile one byte of empty packets (50 KB), under load:
  // some 0.09 to 0.13 us a resolution in LRCP and RLCP, 0.22 to 0.39 us in
  // RPCL, PCRL and CPRL, where the charge is 0.34 us and 0.66 us: it is
  // refused in 0.35 to 0.8 s. Before, at 0.02 and 0.1 us, the file opened
  // after 3 s of the survey's walks (LRCP), or was refused after 27 s
  // (PCRL).
  static constexpr uint64_t kResolutionWalkWork = 16;
  static constexpr uint64_t kPrecinctPlaceWork = 16;
  // Coding passes: the decoder runs every pass a packet header gives a
  // code-block over every sample of the block, however few bytes it has
  // (some 3 to 4 ns a sample; 30 bit-planes of 64 x 64 blocks of one byte
  // each, 88 passes, are 5 bytes a block, some 72,000 samples of a pass a
  // byte). Of what a tile's passes cost, kPassSamplesPerWork samples of a
  // pass a unit, its bytes pay kPassWorkPerByte each: only the rest is
  // charged, to the codestream's work and not to the tile's (a decode of
  // part of the tile runs the passes of that part). What a byte pays is
  // set by the densest real output, a picture of one value without levels,
  // whose every code-block holds every bit-plane in a dozen bytes: at most
  // 14,985 samples of a pass a byte (opj_compress -n 1 -b 4,1024 of a
  // 16384 x 16384 16-bit picture of zeros, 824 KB; 13,900 in 64 x 64
  // code-blocks, 7,840 at 8 bits, 13,500 to 14,900 in colour, tiled, in
  // layers, irreversible or lossy, and GDAL's), so that a byte pays for
  // 32,768, twice that and more. Natural pictures give a byte at most 250.
  // Where a tile's samples in kMostPasses passes cost no more than its
  // bytes pay (at least some 0.02 bits a sample), its headers are not read
  // for them.
  static constexpr uint64_t kPassSamplesPerWork = 4;
  static constexpr uint64_t kPassWorkPerByte = 8192;
  static uint64_t passWork(uint64_t passSamples, uint64_t bytes) {
    const uint64_t work =
        passSamples / kPassSamplesPerWork + (passSamples % kPassSamplesPerWork != 0 ? 1 : 0);
    const uint64_t paid = bytes > UINT64_MAX / kPassWorkPerByte ? UINT64_MAX : bytes * kPassWorkPerByte;
    return work > paid ? work - paid : 0;
  }
  // What the bytes give.
  static uint64_t workBudget(uint64_t bytes) {
    return bytes > (UINT64_MAX - kWorkCeiling) / kWorkPerByte ? UINT64_MAX
                                                              : bytes * kWorkPerByte + kWorkCeiling;
  }
  // The code-blocks the decoder sets up for a tile (and one for each
  // resolution of each component).
  static uint64_t tileBlocks(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile);
  // The work of decoding a tile beyond its header visits: its code-blocks
  // set up (the first kCachedBlocks at kCachedSetupWork, the rest at
  // kSetupWork), and its place in the main header.
  static uint64_t tileSetupWork(const J2KCodestreamLayout& layout, uint64_t blocks);
  // The steps the decoder's packet iterator takes over a tile, for each
  // of its progression changes (none: the style's progression over the
  // whole tile): every packet it may emit, once a layer, and in the
  // position-driven progressions every place of the tile at the smallest
  // precinct step (of all components; of its own in CPRL) times the
  // components and resolutions, whether a precinct starts there or not.
  static uint64_t iteratorSteps(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                                const std::vector<J2KProgressionChange>& changes);
  // The same in units of work.
  static uint64_t iteratorWork(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile,
                               const std::vector<J2KProgressionChange>& changes);

  // What a whole codestream of size bytes will cost to decode, from its
  // markers and the bodies of tiles that may hold nothing but empty
  // packets (or whose headers are read for their coding passes). A tile
  // found to hold fewer packets than it declares (see tilePackets: the
  // bytes end, or a header cannot be read, before its last), or packets
  // whose SOP markers are out of sequence, is damaged. 0 surveyed
  // (out.within() tells whether the bound it gives is within the rule);
  // 50907 past a ceiling that bytes do not raise; 50920 a coding style or
  // quantisation in a tile-part other than its tile's first (the standard
  // allows them in the first only); 50905 markers that cannot be read, or a
  // codestream that is not whole (it does not reach its EOC): the survey's
  // one walk of its tile-parts tells.
  static VXStatus survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                         J2KSurvey& out);
  // The same, the main header already read (the survey shares it).
  static VXStatus survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                         const J2KMainHeader& header, J2KSurvey& out);

  // Whether tile t of the codestream surveyed holds every packet it
  // declares, each whole within its bytes, and numbered in its order where
  // they carry SOP markers: its packets walked (see J2KPacketWalker; by
  // their SOP markers where they carry them, J2KPacketWalker::tally), its
  // bytes read through read, at most its work. In
  // a whole codestream the decoder would take the packets a tile lacks as
  // empty, and draw it short. 0 they are, or the walk cannot tell (the
  // tile is decoded as it is); 50905 they are not: the tile is damaged.
  // Only for a windowed survey (the headers in-line); a tile the survey
  // walked already (packetsWhole) is not walked again.
  // What was found is put in why when given. A caller that checks many
  // tiles may keep the walk's scratch from one to the next (see
  // J2KPacketScratch::trim).
  VXStatus checkPackets(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint32_t t,
                        J2KTileDamage* why = nullptr, J2KPacketScratch* scratch = nullptr) const;

 private:
  static VXStatus judge(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                        const J2KMainHeader& header, J2KSurvey& out);

 public:
  // Per tile (in raster order): whether it holds data and the decoder must
  // decode it; a tile without (absent, or every packet empty) decodes to its
  // components' mid value (zero when signed).
  std::vector<uint8_t> decoded;
  uint32_t knownTiles = 0;  // tiles without data
  // The work of decoding each tile with data once (a bound from its
  // code-blocks, layers and bytes; see kWorkCeiling), and
  // what the rule allows for the codestream's bytes.
  uint64_t work = 0, budget = 0;
  bool within() const { return work <= budget; }
  // What refused the codestream, where the survey returned 50907 (the work
  // rule, unless a ceiling), and the tiles times components SIZ declares
  // (held against kMaxTileComponents). A tile refused for its code-blocks
  // has them in its blocks; one refused by the rule leaves work a part of
  // what was counted and budget what the bytes allow.
  J2KLimit refusedBy = J2KLimit::kNone;
  uint64_t tileComponents = 0;
  // Where the survey refused a layout the reader does not read (50920):
  // what it found, in words for a person ("tile-part 1 of tile 0 repeats
  // its tile's COD segment: ..."); empty otherwise.
  std::string refusal;

  // What a decode of a part of the image needs: the main header (what
  // decodes read of it), and for each tile its tile-parts in order, the
  // work its decode costs beyond its samples (0 for a tile without data),
  // the code-blocks the decoder sets up for it, the bytes it is handed of
  // its tile-parts and what the decoder holds of their headers beside them
  // (see J2KHeldSegments), and the exponents of its smallest code-block and
  // its fewest levels (the grid of what a decode of part of it reads).
  // windowed: each decode may be handed the tiles it meets alone (the
  // packet headers are in the tile-parts).
  J2KMainHeader mainHeader;
  J2KCodestreamLayout layout;
  struct Tile {
    std::vector<J2KPartPlace> parts;
    uint64_t work = 0, blocks = 0, bytes = 0, headerBytes = 0;
    uint8_t blockX = 10, blockY = 10;  // exponents
    uint32_t levels = 32;              // the fewest of its components
    // Its colour transform: none, the reversible one (on three components
    // of the 5/3 wavelet), or another.
    enum Colour : uint8_t { kNoColour, kReversibleColour, kOtherColour };
    Colour colour = kNoColour;
    // Damage in its tile-parts (see J2KPartEnd): one whose length did not
    // end at a tile-part or the EOC, found by the next SOT (the bytes its
    // packets were read from are not all its own), one out of its order
    // (another tile's, whose Isot names it), not all of them (none, where
    // one's Isot names another tile), or a header that holds a segment the
    // decoder refuses there. Its reads fail; it is never decoded. What was
    // found first is its why.
    bool damaged = false;
    J2KTileDamage why = J2KTileDamage::kNone;
    void damage(J2KTileDamage found) {
      if (!damaged) why = found;
      damaged = true;
    }
    // What a walk of its packets needs beside its tile-parts: where its
    // first tile-part's coding styles lie (COD, COC), and its progression
    // changes when it has its own (the main header's, then its POC).
    std::vector<std::pair<uint64_t, uint64_t>> styles;
    std::vector<J2KProgressionChange> changes;
    // The survey walked every packet of it and found them whole.
    bool packetsWhole = false;
  };
  std::vector<Tile> tiles;
  bool windowed = false;
  // The progression changes of tile t.
  const std::vector<J2KProgressionChange>& changesOf(uint32_t t) const {
    return tiles[t].changes.empty() ? layout.progressionChanges() : tiles[t].changes;
  }
};

}  // namespace Vantrel
