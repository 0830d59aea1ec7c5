#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageStageManager.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KSpillFile.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JP2Colour.h"

namespace Vantrel {

class Jpeg2000ReaderSource;
class J2KBytesStream;
class VXIMetadataDatabase;

// The image reader of one codestream of a JPEG 2000 source. A scene at
// magnification 2^-r is decoded with r resolution levels discarded and the
// decoder restricted to the scene's region, so no resolution above the one
// asked for is ever reconstructed.
//
// The plan. The decoder reads every packet header of a tile and sets up
// every code-block of it whenever it decodes any part of the tile (the
// survey's work of the tile). A tile is cut into bands of rows where its
// whole decode does not fit the memory bound: bands as tall as the bound
// holds beside the set-up, on a grid of rows of the level that is a
// multiple of the code-blocks' grid or a part of it, so that every band
// meets whole code-blocks; they are sized by the dearest band, one inside
// the tile whose synthesis filters reach both ways and, for bands shorter
// than a row of code-blocks, one that ends such a row. Each band is decoded
// at most once for a view.
// - A tile whose set-up is small beside its samples is decoded by area:
//   the part a read lacks (exactly the first time, then on the grid of the
//   code-blocks it needs), or, where the tile is cut into bands, the bands
//   the part meets, whole in their rows.
// - A tile whose set-up is not small (no levels, many layers, small
//   code-blocks, a low level) is a tile of whole-tile cost: decoded whole,
//   or in its bands, whatever the read asks.
// What a decode yields serves every later read at that level: kept in
// memory, and, once memory is wanted for something else, written to an
// unnamed temporary file (J2KSpillFile, with its own bound on the disc)
// from which later reads copy it, if it is of a tile of whole-tile cost or
// the strips of the read under way have yet to reach it; anything else is
// decoded again when needed. What the file cannot take (no folder, a full
// disc) is let go, and never fails a read that can deliver: only a read
// that would decode a tile of whole-tile cost again without the file is
// refused, before its first decode (50909, 50908).
//
// The open charges the plan of a whole view at full resolution of every
// component (the dearest view: colour and opacity, a writer reading every
// band) to the codestream's work rule: every band of every tile, each band
// setting its tile up again. A view in bands may cost kBandedViewShare
// times what the rule allows one decode of each tile. It refuses (50907) a
// codestream with a tile of which not one band fits the bound, or whose
// plan costs more than that. A view the open admits is not refused
// halfway; a read is refused at run time only where the plan no longer
// holds: a bound lowered since the open (not even a band of one row
// fits), or decodes past the view's share of the rule (a band written out
// that the file's bound let go, decoded again).
//
// A read decodes what a strip lacks for the rows of the read below it as
// far as the bound holds them beside what the read still needs. Samples
// are kept in the image's own data type; once a read ends, what stays in
// memory goes down to a fifth of the bound, oldest first, the rest written
// out (what the file cannot take stays as far as the bound holds it beside
// the dearest decode). What is kept and the decode under way, the
// decoder's own state and the main header it is handed counted, stay
// within the bound at every moment. The reader changes no setting of the
// process's allocator (a plug-in lives in a browser's process): how much of
// what the decoder frees stays with the process for its next decode is the
// program's choice, made in its main. What large decodes freed goes back
// to the system once no read has come, on any thread, for about a second
// (malloc_trim, which sets nothing), or at once when a read comes on
// another thread than the one that freed it, each thread having a pool of
// its own; a read begun and never ended holds nothing back. Each
// decode is handed the tiles it meets alone, and only the components the
// read asks for (with the colour transform, the three it joins,
// transformed here). Tiles without data are never handed to the decoder:
// their picture is known. Damage fails only the reads that need its tile:
// a decode of several tiles that fails on their data is done again tile by
// tile, and a read fails (50905) only where a tile fails alone. A tile
// whose decode alone fails on its data (not for want of memory) fails
// every later read that needs it at that level at once, whatever its cost
// and whichever part of it the read asks for, without being decoded
// again: its tiles are the pieces a reader of what fails tells apart
// (getTileGrid). So does, at every level, a tile the survey found damaged
// (see J2KSurvey::Tile::damaged: a tile-part whose length did not end at
// the next, one out of its tile's order or missing, a header the decoder
// refuses): its packets would be read from other bytes, or another tile's,
// and the picture would show them as if they were its own.
class JPCReader : public VXIGeoImageReader {
 public:
  // The memory bound: samples kept, and the decode under way with the
  // decoder's own state. It holds the whole decode of a tile of the most
  // code-blocks admitted and its samples (an untiled 8192 x 8184 picture in
  // 8 x 8 code-blocks: some 700 MB while it decodes).
  static constexpr uint64_t kKeepBytes = J2KLimits::kMemoryBound;
  // A decode that costs at most this beyond its samples (in the survey's
  // units, some 45 ms) decodes only what a read lacks; a larger cost grows
  // the part decoded until its samples cost about as much.
  static constexpr uint64_t kSmallDecodeWork = uint64_t{1} << 20;
  // A decode or the evictions of a strip past this have what was freed
  // given back to the system once no read has come for a second (the C
  // library keeps freed memory of a process otherwise, and a viewer
  // decodes many such areas).
  static constexpr uint64_t kGiveBackBytes = uint64_t{16} << 20;
  // The rule allows a view the work of decoding each tile once. A tile
  // whose decode the memory bound cannot hold is set up again for each of
  // its bands: a view may cost this many times what the rule allows (a real
  // 6300 x 6300 RGBA picture in one tile of 16 x 16 code-blocks takes four
  // bands at 2.2 times; a declared tile whose samples need more bands than
  // that is refused).
  static constexpr uint64_t kBandedViewShare = 4;
  // Smallest side the lowest magnification keeps.
  static constexpr uint32_t kMinSide = 16;
  // Decodes of fewer samples than this run on the calling thread alone:
  // starting the decoder's threads costs more than they save (a region
  // decode meets the code-blocks of every level around it, far more than its
  // samples: a 16-row strip across 32768 columns, 60 ms on eight threads, 260
  // alone, as OpenJPEG's own region decode). So do those of
  // code-blocks smaller than kThreadedBlock samples: the decoder hands its
  // threads one job per code-block, and for small blocks the hand-over
  // costs more than the block (2048 x 2048 in 4 x 4 blocks: 1.2 s alone,
  // 2.1 s on eight threads).
  static constexpr uint64_t kThreadedSamples = uint64_t{1} << 16;
  static constexpr uint32_t kThreadedBlock = 32 * 32;

  static JPCReader* create();

  // rate: bits per pixel limiting the bytes read (-1: no limit). 50902 more
  // than 65535 components, 50903 more than 16 bits, 50926 components that
  // differ, 50920 an unknown progression order, 50905 a decoder error,
  // 50907 a whole view past the work rule or the memory bound.
  VXStatus initialize(VXIImageStageManager* manager, Jpeg2000ReaderSource* source, int index, bool persistent,
                      double rate, const VXIMetadataDatabase* metadata);

  // 50015 outside the magnification range.
  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  const char* getSourceName() const override;
  VXIOStreamInf* getSourceStream() const override;
  // The codestream's tiles at the scene's level, cut as a read maps them
  // there: each tile's first column and row on the canvas divided by the
  // level's step and rounded up, less the image origin's likewise.
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override;

  // How the decoder's warnings and errors are taken (J2KErrorHandler modes);
  // the manager's are silent warnings and errors raised as 50905.
  void setMessageModes(int warningMode, int errorMode) {
    m_warningMode = warningMode;
    m_errorMode = errorMode;
  }

  // The memory bound (kKeepBytes unless set): what is kept and the decode
  // under way; a fifth of it stays kept between reads.
  // A bound set below the one the open planned with may make later reads
  // decode more than it charged.
  // What the source holds of the file's metadata counts toward it.
  void setMemoryBound(uint64_t bytes) {
    m_boundSet = std::max<uint64_t>(bytes, 1);
    m_bound = std::max<uint64_t>(m_boundSet - std::min(m_boundSet, m_heldElsewhere), 1);
  }
  uint64_t getMemoryBound() const { return m_boundSet; }
  // Where the temporary file of decoded samples goes (empty: $TMPDIR, else
  // /tmp) and the most disc it takes; set before the first read.
  void setSpill(const std::string& folder, uint64_t bound) {
    m_spillFolder = folder;
    m_spillBound = bound;
  }
  // The folder of the temporary file: the one the last file was made in,
  // or, before any, the one the next would be made in.
  std::string getSpillFolder() const;
  // What the reader's own rules found in the tile the last failed read
  // needed (50905: "tile 1 of the codestream ends before its last
  // packet"), or in the codestream where no whole one could be made of
  // it ("its main header cannot be read: ..."), or, where the decoder
  // refused the tile itself, its words quoted ("tile 0 of the codestream
  // cannot be decoded: the decoder says "..."", for a decode of that tile
  // alone); empty when no read failed so, or the last that failed said
  // nothing.
  std::string getFailureWords() const;
  // The decodes a whole view at full resolution of every component takes
  // under the current bound, and the work of the tiles they set up; false
  // when not one band of a tile fits the bound. Not while a read is under
  // way.
  bool planWholeView(uint64_t& decodes, uint64_t& work);

  // A georeference of the reference grid's image area (the pixels a
  // JP2's boxes and world file describe) on the image's grid, component
  // 0's: scaled by its sub-sampling.
  VXIGeoCoord onImageGrid(const VXIGeoCoord& referenceGrid) const;

  // The decoder's own threads for a large decode (0: one per core, 1: none).
  void setDecodeThreads(int threads) { m_threads = threads; }
  int getDecodeThreads() const { return m_threads; }

  // The limit the rate gave (0 for none).
  uint64_t getByteLimit() const { return m_byteLimit; }
  int getCodestreamIndex() const { return m_index; }
  // How many times the decoder was run, the samples it delivered in all
  // (every component it decoded counted), the samples kept now, and the
  // most that was held at once (kept, and the decode under way, as the
  // reader reckons it).
  uint64_t getDecodeCount() const { return m_decodeCount; }
  uint64_t getSamplesDecoded() const { return m_samplesDecoded; }
  uint64_t getKeptBytes() const { return m_keptBytes; }
  uint64_t getPeakBytes() const { return m_peakBytes; }
  // Samples written to the temporary file in all, and read back from it.
  uint64_t getSpilledBytes() const { return m_spilledBytes; }
  uint64_t getUnspilledBytes() const { return m_unspilledBytes; }

 protected:
  JPCReader();
  ~JPCReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus readCodestreamParams(double rate);
  VXStatus initImageProps(const VXIMetadataDatabase* metadata);
  // 50927 when a JP2's image header disagrees with the codestream.
  VXStatus checkImageHeader() const;
  uint32_t componentOf(uint32_t band) const { return m_colour.componentOf(band); }
  // Y, Cb and Cr of sYCC to red, green and blue in the decoded image.
  VXStatus convertSYCC(opj_image* image, const std::vector<uint32_t>& decoded) const;
  // A rectangle [x0, x1) x [y0, y1) in canvas coordinates at a level.
  struct Rect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    Rect meet(const Rect& o) const {
      return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    uint64_t area() const { return empty() ? 0 : uint64_t(x1 - x0) * uint64_t(y1 - y0); }
  };
  // Samples of one rectangle at one level, as one decode delivered them:
  // one plane a component, rows of rect's width, in the image's data type.
  struct Area {
    int level = 0;
    std::vector<uint32_t> components;  // ascending
    Rect rect;
    std::vector<std::unique_ptr<uint8_t[]>> planes;
    uint64_t bytes = 0;
    uint64_t lastUse = 0;
    bool whole = false;      // of a tile of whole-tile cost: written out, not dropped
    bool unwritten = false;  // the file could not take it (within one keepWithin)
  };
  // An area written to the temporary file: its planes one after the other
  // from offset.
  struct Spilled {
    int level = 0;
    std::vector<uint32_t> components;
    Rect rect;
    uint64_t offset = 0, bytes = 0, lastUse = 0;
  };
  // How a decode hands the decoder the components: those asked for; those
  // and the three of the colour transform, which is done here; or every
  // component, the decoder doing the transform.
  enum class Components { kAsked, kOwnColour, kAll };
  // One decode: an area (at the current level) within the tiles [p0, p1] x
  // [q0, q1], the most held while it runs (the decoder's state, its
  // samples and those kept from them), what it leaves kept, and, for
  // tiles of whole-tile cost (whole: the tiles or a band of them), the
  // work of its tiles.
  struct Unit {
    Rect rect;
    int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    Components components = Components::kAsked;
    bool whole = false;
    uint64_t memory = 0, kept = 0, work = 0;
  };
  // The decodes that cover what lacking lacks: the bands of the tiles of
  // whole-tile cost it meets, the parts lacking of the others.
  void planDecodes(const std::vector<Rect>& lacking, std::vector<Unit>& units) const;
  // The decodes of tile (p, q), rectangle t at the level, for want, the
  // part of it lacking: of a tile of whole-tile cost, the bands it meets;
  // of one decoded by area, the pieces of areaUnit it meets.
  void planWholeCost(int64_t p, int64_t q, const Rect& t, const Rect& want, Components components,
                     std::vector<Unit>& parts) const;
  void planByArea(int64_t p, int64_t q, const Rect& t, const Rect& want, Components components,
                  std::vector<Unit>& parts) const;
  // What of a tile decoded by area a decode for want covers.
  Rect areaUnit(int64_t p, int64_t q, const Rect& t, const Rect& want, Components components) const;
  // Units side by side (sideways) or one above the other as one decode,
  // while it holds at most a quarter of the bound.
  void joinUnits(std::vector<Unit>& list, bool sideways) const;
  // What lacks of the read's rows [y0, y1), and its decodes.
  void planBand(int64_t y0, int64_t y1, std::vector<Unit>& units) const;
  // The rows of the bands a tile is cut into (its height when its whole
  // decode fits the bound; 0 when not one row fits).
  int64_t bandRows(int64_t p, int64_t q, Components components) const;
  // Band k of tile rectangle t in bands of rows: the rows [k', k' + 1) x
  // rows of the level that meet it, counted from the first that does (t
  // itself when rows reaches its height); the band holding row y; how many.
  static Rect bandOf(const Rect& t, int64_t rows, int64_t k);
  static int64_t bandIndex(const Rect& t, int64_t rows, int64_t y);
  static int64_t bandCount(const Rect& t, int64_t rows);
  // The grid of rows (or columns) on which a decode of part of a tile meets
  // whole code-blocks at the level.
  int64_t gridOf(const J2KSurvey::Tile* st, bool across) const;
  // What of r is neither kept nor written out, in rectangles.
  std::vector<Rect> notHeld(const Rect& r) const;
  // Whether the decodes fit beside pinned bytes, one after the other.
  bool fits(uint64_t pinned, const std::vector<Unit>& units) const;
  // Fills in what the decoder holds to decode the unit, and what it keeps.
  void measure(Unit& unit) const;
  // The decoder's own threads for a decode (0: none).
  int threadsFor(const Rect& area, uint64_t planes) const;
  // How the unit's tiles take their components.
  Components componentsFor(int64_t p0, int64_t q0, int64_t p1, int64_t q1) const;
  // The components handed to the decoder for a unit (empty: all of them).
  std::vector<uint32_t> decodedComponents(Components how) const;
  uint64_t decodedPlanes(Components how) const;
  // The survey's tile, null when unknown.
  const J2KSurvey::Tile* surveyTile(int64_t index) const {
    return m_survey != nullptr && size_t(index) < m_survey->tiles.size() ? &m_survey->tiles[size_t(index)]
                                                                         : nullptr;
  }
  // Whether tile index holds no data (its picture is known).
  bool knownTile(int64_t index) const {
    return m_survey != nullptr && m_survey->knownTiles > 0 && size_t(index) < m_survey->decoded.size() &&
           m_survey->decoded[size_t(index)] == 0;
  }
  // The tiles (first and last, both ways) that a rectangle meets.
  void tilesMeeting(const Rect& r, int64_t& p0, int64_t& q0, int64_t& p1, int64_t& q1) const;
  VXStatus decodeArea(const Unit& unit);
  // Turns a decoded image into an area kept.
  VXStatus keepDecoded(const Unit& unit, opj_image* image);
  // Whether the read still needs an area (it meets rows from y on).
  bool neededFrom(const Area& a, int64_t y) const;
  // Whether the strips of the read under way have yet to reach an area.
  bool stillNeeded(const Area& a) const;
  // The bytes of the areas the read still needs from row y on.
  uint64_t pinnedFrom(int64_t y) const;
  // Drops area index from memory, writing it out first when it is of
  // whole-tile cost or the read still needs it, and the file's bound holds
  // it. What the file cannot take is let go, or, with keepUnwritten, kept
  // and marked unwritten.
  void evict(size_t index, bool keepUnwritten);
  // Copies what a record of the file holds of the strip.
  VXStatus copySpilled(const Spilled& s, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                       int64_t firstRow);
  bool usable(int level, const std::vector<uint32_t>& components) const;
  // The work a whole view may cost.
  static uint64_t viewBudget(const J2KSurvey& survey) {
    return survey.budget > UINT64_MAX / kBandedViewShare ? UINT64_MAX : survey.budget * kBandedViewShare;
  }
  // What the read's large decodes or evictions freed goes back to the
  // system once no read has come for about a second.
  void noteFreed();
  // Drops what was used longest ago until at most bytes are kept, what the
  // read no longer needs first: areas of whole-tile cost, and what the
  // read still needs, go to the temporary file; others are decoded again
  // when needed. What the file cannot take is let go, or, with
  // keepUnwritten, stays.
  void keepWithin(uint64_t bytes, bool keepUnwritten = false);
  void drop(size_t index);
  // Copies what area a holds of the strip.
  VXStatus copyArea(const Area& a, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                    int64_t firstRow);
  void dropAreas();
  bool usable(const Area& a) const;
  // The step on the reference grid of a sample of the image (component 0)
  // at level r: its sub-sampling times 2^r; and where a place x (y) of the
  // reference grid falls on the image's grid at level r, ceil(x / step).
  int64_t stepX(int r) const { return int64_t(m_stepX) << r; }
  int64_t stepY(int r) const { return int64_t(m_stepY) << r; }
  int64_t levelX(int64_t x, int r) const;
  int64_t levelY(int64_t y, int r) const;
  // The tile grid at the current level, and tile (p, q)'s rectangle there.
  Rect tileRect(int64_t p, int64_t q) const;
  Rect levelImage() const;
  // The known value of component c of a tile without data.
  int32_t knownValue(uint32_t component) const;
  VXStatus copyStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);
  // n values of a buffer band into its row, skip samples in, from its
  // component's samples kept in the image's components' type.
  void copySamples(VXISceneBuffer& buffer, uint16_t band, size_t row, size_t skip, const uint8_t* in,
                   int64_t n) const;
  // The known value of a component, in a plane of the image's data type.
  void knownRow(uint32_t component, int64_t n, std::vector<uint8_t>& out) const;
  // Makes the temporary file when the read cannot do without it (it would
  // decode a tile of whole-tile cost again), and checks its folder and the
  // disc's room for what it must write (50909, 50908); the survey of the
  // codestream decoded known. stripRows: the strips' height.
  VXStatus prepareSpill(int64_t stripRows);
  // Makes the temporary file, in the folder set or $TMPDIR's as it is now.
  void makeSpill();
  // Where the codestream being decoded is, and what it costs.
  VXStatus codestreamRange(VXIOStreamInf*& stream, uint64_t& begin, uint64_t& end);
  Jpeg2000ReaderSource* m_source = nullptr;
  int m_index = 0;
  VXICountedRef<VXIImageStageManager> m_manager;
  bool m_persistent = false;
  // The image's origin on component 0's grid, and that grid's step on the
  // reference grid (its sub-sampling, the same for every component).
  int32_t m_x0 = 0, m_y0 = 0;
  uint32_t m_stepX = 1, m_stepY = 1;
  J2KCodestreamInfo m_info;
  int m_layers = 0;
  int m_decodes = 0;
  uint64_t m_byteLimit = 0;
  int m_warningMode = J2KErrorHandler::kSilent;
  int m_errorMode = J2KErrorHandler::kRaise;

  // The scene being read: level, region at that level [rx0, rx1) x [ry0,
  // ry1) in canvas coordinates, and the components decoded.
  int m_reduce = 0;
  int64_t m_rx0 = 0, m_ry0 = 0, m_rx1 = 0, m_ry1 = 0;
  int32_t m_x0r = 0, m_y0r = 0;
  std::vector<uint32_t> m_wanted;  // ascending, distinct
  bool m_active = false;
  int m_threads = 0;
  uint64_t m_bound = kKeepBytes;
  uint64_t m_boundSet = kKeepBytes;
  uint64_t m_heldElsewhere = 0;
  // The image's bands: which component each takes, and how its samples
  // become the band's values.
  JP2Colour m_colour;
  // The image's data type: bytes and range of a sample kept.
  VXIDataType m_pixelType = VXI_DT_UINT8;
  uint32_t m_sampleBytes = 1;
  int32_t m_sampleMin = 0, m_sampleMax = 255;
  // The work of the decodes of the read under way, and whether they freed
  // much since the last strip (given back to the system when idle).
  uint64_t m_readWork = 0;
  bool m_giveBack = false;
  // Whether the read's first strip checked what it may write out.
  bool m_spillChecked = false;
  // The first row of the strip under way: the read needs what is kept
  // from there on.
  int64_t m_stripRow = 0;

  // The samples kept, and what they were decoded from.
  std::vector<std::unique_ptr<Area>> m_areas;
  std::vector<Spilled> m_spilled;
  std::unique_ptr<J2KSpillFile> m_spill;
  std::string m_spillFolder;
  std::string m_spillMadeIn;  // the folder the last file was made in
  uint64_t m_spillBound = J2KSpillFile::kDefaultBound;
  uint64_t m_spilledBytes = 0, m_unspilledBytes = 0;
  uint64_t m_keptBytes = 0;
  uint64_t m_clock = 0;
  uint64_t m_decodeCount = 0;
  uint64_t m_samplesDecoded = 0;
  uint64_t m_peakBytes = 0;
  // The most a decode of this reader held: what a later read needs room
  // for beside what is kept.
  uint64_t m_dearestDecode = 0;
  // Per tile, the levels (bit r) at which a part of it was decoded; at
  // which a decode of it alone failed on its data (every later read that
  // needs it there fails at once: a decode of it would read the damage
  // again); and at which a decode joined with other tiles failed (it is
  // decoded alone there from then on, so that the damaged tile is found
  // and good ones beside it are not blamed). And, at every level, whether
  // its packets were walked before its first decode, and found fewer than
  // it holds or out of sequence (see J2KSurvey::checkPackets).
  struct TileLevels {
    uint32_t decoded = 0, failed = 0, alone = 0;
    bool packetsChecked = false, lacksPackets = false;
    J2KTileDamage why = J2KTileDamage::kNone;  // what its packets lack
  };
  std::vector<TileLevels> m_tileLevels;
  TileLevels* tileLevels(int64_t p, int64_t q);
  const TileLevels* tileLevels(int64_t p, int64_t q) const;
  uint32_t levelBit() const { return uint32_t{1} << std::min(m_reduce, 31); }
  // Whether a decode of tile index (with these components) costs more
  // beyond its samples than they do: it is decoded whole.
  bool wholeCost(int64_t index, const Rect& tile, Components components) const;
  // What a failed decode of a unit tells of its tiles (charged: its work
  // was charged to the read; lackedMemory: the decoder said it lacked
  // memory).
  void noteFailure(const Unit& unit, bool charged = false, bool lackedMemory = false);
  // Whether tile (p, q) of the codestream being decoded (stream at begin,
  // end) lacks packets or holds them out of sequence: a tile of a whole
  // codestream whose headers lie in-line, walked once. A completion (a
  // J2KBytesStream) writes every packet of its tiles.
  bool lacksPackets(int64_t p, int64_t q, VXIOStreamInf* stream, uint64_t begin, uint64_t end);
  // A read failed on tile index, damaged by the reader's rules: its words.
  void noteDamage(int64_t index, J2KTileDamage why);
  // A read failed on what was found in the codestream, told in words
  // (empty: it said nothing, and no earlier words stand for it).
  void noteWords(std::string words);
  // How many times words were noted: a read that fails and noted none
  // clears them.
  uint64_t wordsTold() const;
  // A decode of the unit failed on what the decoder said (its first
  // error message): where the unit is one tile, those words are kept for
  // it and told for this read and every later one that fails on it.
  void noteDecoderWords(const Unit& unit, const std::string& said);
  // Or a read fails at once on tile index, which failed so before.
  void noteKnownFailure(int64_t index);
  mutable std::mutex m_wordsMutex;
  std::string m_words;
  uint64_t m_wordsTold = 0;
  std::unordered_map<int64_t, std::string> m_decoderWords;
  // The walk of a tile's packets before its first decode, kept from tile
  // to tile of a read (trimmed after each: see J2KPacketScratch::trim) and
  // let go when the read ends.
  std::unique_ptr<J2KPacketScratch> m_walkScratch;
  // Whether a unit of several tiles failed on their data (its tiles are
  // then decoded one at a time), and the decodes of its tiles alone.
  bool failedTogether(const Unit& unit, VXStatus status) const;
  std::vector<Unit> oneByOne(const Unit& unit) const;
  uint64_t m_version = UINT64_MAX;
  // The completion of what the rate's limit keeps, made once per version of
  // the codestream, and its survey.
  std::shared_ptr<J2KBytesStream> m_limited;
  J2KSurvey m_limitedSurvey;
  bool m_limitedSurveyed = false;
  // The survey of the codestream decoded (borrowed), null when unknown.
  const J2KSurvey* m_survey = nullptr;
};

}  // namespace Vantrel
