#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The coding style of one tile-component (COD, COC): what the packet
// headers of its precincts depend on.
struct J2KComponentStyle {
  uint32_t levels = 0;
  uint8_t xcb = 6, ycb = 6;            // code-block size exponents
  uint8_t blockStyle = 0;              // bypass 0x01, per-pass termination 0x04, ...
  uint8_t transform = 0;               // 0 the 9/7 wavelet, 1 the reversible 5/3
  uint8_t ppx[33] = {}, ppy[33] = {};  // precinct size exponents per resolution
};

// The coding style of one tile: the default COD's flags and the styles of
// each component.
struct J2KTileStyle {
  bool sop = false, eph = false;
  int progression = 0;  // 0 LRCP .. 4 CPRL
  uint32_t layers = 0;
  uint8_t mct = 0;  // the colour transform over the first three components (1), or none (0)
  std::vector<J2KComponentStyle> components;
};

// A change of progression (POC): the packets of layers [0, layers),
// resolutions [r0, r1) and components [c0, c1), in its order (0 LRCP ..
// 4 CPRL).
struct J2KProgressionChange {
  uint32_t r0 = 0, c0 = 0, layers = 0, r1 = 0, c1 = 0;
  int order = 0;
};

// What decoding a codestream may still cost, in units of one code-block
// visited by one packet header (see J2KCompleter::kWorkCeiling for the
// rule and what each thing the decoder does costs in them).
struct J2KHeaderWork {
  uint64_t left = 0;
  bool exceeded = false;
  explicit J2KHeaderWork(uint64_t budget) : left(budget) {}
  // False, for good, once the work would pass the budget.
  bool charge(uint64_t n) {
    if (exceeded || n > left) return !(exceeded = true);
    left -= n;
    return true;
  }
};

// Code-blocks of one sub-band within a precinct.
struct J2KBandGrid {
  uint32_t across = 0, down = 0;
};

// What a main header says about the tiles and their coding styles, and the
// geometry of tiles, tile-components, resolutions, precincts and their
// code-blocks (ISO/IEC 15444-1, B.3 to B.7).
class J2KCodestreamLayout {
 public:
  // Reads SOC, SIZ and the main header's segments up to the first SOT (or
  // the end of the bytes). False for a header that is not whole or not
  // read (no COD, sizes out of range, a style the rebuild cannot read).
  bool parse(const uint8_t* header, size_t size);
  // The same from the main header alone (a kept header, a JPIP bin): every
  // byte of it is a segment, and no SOT follows.
  bool parseHeader(const uint8_t* header, size_t size);

  // The style of a tile whose header segments are h[0, size) (from the
  // first segment after SOT up to SOD); false for a COD or COC there that
  // cannot be read.
  bool tileStyle(const uint8_t* h, size_t size, J2KTileStyle& out) const;
  const J2KTileStyle& mainStyle() const { return m_main; }

  uint32_t tiles() const { return m_tiles; }
  uint32_t tilesAcross() const { return m_across; }
  uint32_t components() const { return uint32_t(m_dx.size()); }
  // The image area and the tile grid on the reference grid (SIZ).
  int64_t x0() const { return m_x0; }
  int64_t y0() const { return m_y0; }
  int64_t x1() const { return m_x1; }
  int64_t y1() const { return m_y1; }
  int64_t tileX0() const { return m_tx0; }
  int64_t tileY0() const { return m_ty0; }
  int64_t tileWidth() const { return m_tw; }
  int64_t tileHeight() const { return m_th; }
  // The tiles and components SIZ declares, read before anything else of
  // the header (which may be larger than any completion); false when SIZ
  // cannot be read.
  static bool declared(const uint8_t* header, size_t size, uint64_t& tiles, uint32_t& components);
  // Whether the main header holds progression changes or packed packet
  // headers.
  bool hasPOC() const { return m_poc; }
  bool hasPPM() const { return m_ppm; }
  // The main header's progression changes, in order (every tile's).
  const std::vector<J2KProgressionChange>& progressionChanges() const { return m_changes; }
  // Appends the changes of a POC segment's body; false when it cannot be
  // read.
  bool readProgressionChanges(const uint8_t* body, size_t length,
                              std::vector<J2KProgressionChange>& out) const;
  // The places of a tile where a packet iterator stepping by dx across and
  // dy down stops: the tile's origin and every multiple of the step
  // within it.
  uint64_t tilePositions(uint32_t tile, uint64_t dx, uint64_t dy) const;
  // A component's sub-sampling across (or down).
  uint32_t sampling(uint32_t c, bool across) const { return across ? m_dx[c] : m_dy[c]; }

  // Precincts of resolution r of a tile-component (across x down).
  uint64_t precincts(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  uint64_t precinctsAcross(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  // The code-blocks of each sub-band of a precinct (LL, or HL, LH, HH);
  // empty when there are more than a precinct may sensibly hold.
  std::vector<J2KBandGrid> codeBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
                                      uint64_t precinct) const;
  // The code-blocks of all the precincts of a resolution of a
  // tile-component, without walking them.
  uint64_t resolutionBlocks(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r) const;
  // Where a precinct starts on the reference grid, clipped to its tile: the
  // place of its packets in the position-driven progressions.
  void precinctOrigin(const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r, uint64_t precinct,
                      int64_t& x, int64_t& y) const;

 private:
  struct Extent {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  Extent tileExtent(uint32_t tile) const;
  Extent tileComponent(uint32_t tile, uint32_t c) const;
  // Both parses: with sotAfter the segments end at a SOT, else at size.
  bool parseSegments(const uint8_t* header, size_t size, bool sotAfter);
  // A COD (all components) or COC (one) segment's body applied to s.
  bool applyStyle(const uint8_t* segment, size_t length, uint16_t marker, J2KTileStyle& s) const;

  uint32_t m_tiles = 0;
  int64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 0, m_th = 0;
  uint32_t m_across = 0;
  std::vector<uint8_t> m_dx, m_dy;  // component sub-sampling
  J2KTileStyle m_main;
  bool m_poc = false, m_ppm = false;
  std::vector<J2KProgressionChange> m_changes;
};

// Reads the packet headers of one precinct, layer after layer (ISO/IEC
// 15444-1, B.10: inclusion and zero bit-plane tag trees, coding passes,
// Lblock, and one length per codeword segment as the code-block style
// makes them).
class J2KPacketReader {
 public:
  enum Result { kWhole, kShort, kBad, kOverBudget };

  J2KPacketReader(const std::vector<J2KBandGrid>& bands, uint8_t blockStyle);
  ~J2KPacketReader();
  J2KPacketReader(const J2KPacketReader&) = delete;
  J2KPacketReader& operator=(const J2KPacketReader&) = delete;

  // The header of the next packet from data[0, size) (no SOP, no EPH): its
  // bytes and the bytes of the body it announces. kShort when the bytes
  // end first; the reader is then unusable for later layers. A header that
  // holds data is charged its precinct's code-blocks against work (when
  // given) before they are walked: kOverBudget past it.
  Result next(const uint8_t* data, size_t size, size_t& headerBytes, uint64_t& bodyBytes,
              J2KHeaderWork* work = nullptr);
  // Whether any header read so far gave a code-block coding passes.
  bool passesRead() const { return m_passesRead; }
  // Counts layers whose packets were empty (their headers one byte whose
  // first bit is 0) as read: such a header changes nothing else.
  void passEmpty(uint32_t layers) { m_layer += layers; }

 private:
  struct State;
  std::unique_ptr<State> m_state;
  uint32_t m_layer = 0;
  bool m_passesRead = false;
};

// The lengths of the whole packets at the start of a precinct's bytes
// (SOP and EPH markers included when present), at most layers; the
// headers read are charged to work when given.
std::vector<size_t> wholePacketLengths(const uint8_t* data, size_t size,
                                       const std::vector<J2KBandGrid>& bands, uint8_t blockStyle,
                                       uint32_t layers, bool eph, J2KHeaderWork* work = nullptr);

// The code-blocks of a precinct's sub-bands.
uint64_t blockCount(const std::vector<J2KBandGrid>& bands);

// The tile-part that stands for a tile of which nothing arrived: a tile
// header whose COD (and COC for each component the main header gives one)
// keeps the transform and levels but has one layer and one precinct per
// resolution, then its few empty packets. It decodes as empty packets of
// the main header's style do, at a cost that does not grow with the layers
// and precincts (the decoder refuses an area that meets no tile at all).
class J2KAbsentTile {
 public:
  // From the main header's segments after SIZ; false when it has no COD.
  bool prepare(const J2KCodestreamLayout& layout, const uint8_t* mainHeader, size_t size);
  // Appends tile's tile-part; false past the work (one per packet).
  bool append(const J2KCodestreamLayout& layout, uint32_t tile, std::vector<uint8_t>& out,
              J2KHeaderWork& work) const;

 private:
  std::vector<uint8_t> m_header;  // the tile header's segments
  J2KTileStyle m_style;
};

// One tile-part as far as its bytes came: from its SOT on; size may be less
// than its Psot.
struct J2KTilePartBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Where a tile-part lies in a codestream: its SOT, and its length.
struct J2KPartPlace {
  uint64_t at = 0, length = 0;
};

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

// Turns what arrived of a codestream into a whole one: every packet that
// arrived whole, in the codestream's progression order, and an empty packet
// for every other, one tile-part per tile with its length, ending in EOC.
// Packed packet headers go in-line, packet and tile-part length markers
// are dropped. A tile of which nothing arrived gets the few empty packets
// of J2KAbsentTile: the work stays with the tiles present.
class J2KCompleter {
 public:
  // Every packet written costs at least one byte, so this bounds the empty
  // packets too.
  static constexpr size_t kMaxOutputBytes = size_t{1} << 30;
  // Precincts of one tile set up at once (about 64 bytes each).
  static constexpr uint64_t kMaxTilePrecincts = uint64_t{1} << 22;

  // The work rule. Beyond its samples, decoding costs the decoder, in units
  // of one code-block visited by one packet header (some 20 ns here; each
  // header that holds data visits every code-block of its precinct, once a
  // layer at most): kSetupWork for each code-block of a tile it decodes
  // (it sets up every code-block of the tile, of every resolution, whatever
  // part and level of the tile is asked for: some 1.3 us and 400 bytes
  // each); kTileWork for each tile it decodes (its place in the main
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
  // known. A completion also charges a unit for each byte of the empty
  // packets it writes for packets that did not arrive (their SOP and EPH
  // included): writing them costs about that, and a few header bytes may
  // declare hundreds of millions of them.
  //
  // Weights measured with opj_decompress on shapes that differ in one
  // thing (the least processor time of 5 runs on a quiet machine): a visit
  // 20 ns, from 16 against 256 headers of 2^18 code-blocks; a code-block
  // set up 1.3 us (67 visits), from one tile of 2048 x 2048 in 4 x 4
  // against 64 x 64; a component 13 us with its code-block and resolution
  // (640 visits), from 1,000 against 16,000 components of a 16 x 16 tile;
  // an iterator step 4.6 ns (a quarter of a visit), from the same 512 x
  // 512 tile of 1,000 components in PCRL against LRCP. Under load the
  // set-up of code-blocks and components, which allocates, costs up to
  // twice as many visits. The worst files within the rule: a 512 x 512
  // tile of 770 components, one of them in precincts of 1 x 1, in PCRL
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
  // whole view; opj_decompress 1.1 s), 0.34 with 24 layers or fewer. Real
  // shapes past it: one tile of more than about a million code-blocks (an
  // untiled picture of 4096 x 4096 in 4 x 4 code-blocks, 8192 x 8192 in 8
  // x 8 ... 65536 x 65536 in 64 x 64, a quarter fewer pixels with levels:
  // opj_decompress takes 10 s and 1.6 GB for a 16 x 16 area of 8192 x 8192
  // in 4 x 4), and small files of small code-blocks in many layers.
  static constexpr uint64_t kSetupWork = 64;
  static constexpr uint64_t kTileWork = 1024;
  static constexpr uint64_t kTileComponentWork = 512;
  static constexpr uint64_t kWorkPerByte = 16;
  static constexpr uint64_t kWorkCeiling = uint64_t{1} << 26;
  // Ceilings that bytes do not raise: the decoder holds about 400 bytes for
  // every code-block of the tile it decodes, so a tile of more than
  // kMaxTileBlocks is refused (420 MB); tiles times components past
  // kMaxTileComponents (65,535 tiles of more than 16 components) are
  // refused before any walk sets a structure up for each of them.
  static constexpr uint64_t kMaxTileBlocks = uint64_t{1} << 20;
  static constexpr uint64_t kMaxTileComponents = uint64_t{1} << 20;
  // The packet iterator: steps of it for one unit of work, and the
  // progression changes of a tile it may walk (the decoder refuses a tile
  // of more).
  static constexpr uint64_t kStepsPerWork = 4;
  static constexpr size_t kMostProgressionChanges = 32;
  // What the bytes give.
  static uint64_t workBudget(uint64_t bytes) {
    return bytes > (UINT64_MAX - kWorkCeiling) / kWorkPerByte ? UINT64_MAX
                                                              : bytes * kWorkPerByte + kWorkCeiling;
  }
  // The code-blocks the decoder sets up for a tile (and one for each
  // resolution of each component).
  static uint64_t tileBlocks(const J2KCodestreamLayout& layout, const J2KTileStyle& style, uint32_t tile);
  // The work of decoding a tile beyond its header visits: its code-blocks
  // set up, and its place in the main header.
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

  // From a main header (SOC up to the first SOT) and the tile-parts in
  // codestream order. 0 done; 50905 a main header that is not whole or a
  // codestream larger than the caps; 50907 one past the work rule (from
  // the bytes given); 50920 a layout that cannot be rebuilt (progression
  // changes, a coding style or quantisation in a tile-part other than its
  // tile's first).
  // The work spent is put in work when given, and what the rule allows in
  // allowed.
  static VXStatus complete(const uint8_t* mainHeader, size_t headerSize,
                           const std::vector<J2KTilePartBytes>& parts, std::vector<uint8_t>& out,
                           uint64_t* work = nullptr, uint64_t* allowed = nullptr);
  // From the bytes of a codestream cut anywhere (a truncated file, a rate
  // limit): the same statuses.
  static VXStatus completeCut(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                              uint64_t* work = nullptr, uint64_t* allowed = nullptr);
  // The same from a main header read apart and the bytes that followed it
  // (its tile-parts, cut anywhere): the header's comments are neither held
  // nor written, yet the work rule counts every byte the header took.
  static VXStatus completeCut(const J2KMainHeader& header, const uint8_t* rest, size_t size,
                              std::vector<uint8_t>& out, uint64_t* work = nullptr,
                              uint64_t* allowed = nullptr);
  // Reads the main header (SOC up to the first SOT) in one walk of its
  // markers, keeping what decodes need of it: the segments no decode reads
  // are stepped over by their lengths, never read. False when the bytes end
  // first or what is kept is longer than any completion may be.
  static bool readMainHeader(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, J2KMainHeader& out);
  // Whether the bytes hold a codestream whose tile-parts all fit, ending in
  // EOC: such a codestream needs no completion.
  static bool isWhole(const uint8_t* data, size_t size);
  // The same over a reader of size bytes (read(offset, out, count) false
  // when those bytes cannot be had): only the markers are read.
  static bool isWhole(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size);
  // The same, the main header already read: its tile-parts alone are walked.
  static bool isWhole(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                      const J2KMainHeader& header);
  // What a whole codestream of size bytes will cost to decode, from its
  // markers and the bodies of tiles that may hold nothing but empty
  // packets. 0 surveyed (out.within() tells whether the bound it gives is
  // within the rule); 50907 past a ceiling that bytes do not raise; 50920
  // a coding style or quantisation in a tile-part other than its tile's
  // first (the standard allows them in the first only); 50905 markers
  // that cannot be read.
  static VXStatus survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                         J2KSurvey& out);
  // The same, the main header already read (the survey shares it).
  static VXStatus survey(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                         const J2KMainHeader& header, J2KSurvey& out);
};

}  // namespace Vantrel
