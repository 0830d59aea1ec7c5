#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KStreamAdapters.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JP2Colour.h"
#include "sources/jpeg2000/JPXBox.h"

namespace Vantrel {

class JP2InputBox;
class VXFilePath;

// A read-only stream over bytes it owns: the completion of a codestream,
// handed over without a copy.
class J2KBytesStream : public J2KReadOnlyStream {
 public:
  explicit J2KBytesStream(std::vector<uint8_t> bytes)
      : m_bytes(std::make_shared<std::vector<uint8_t>>(std::move(bytes))) {}
  uint32_t read(void* buffer, uint32_t count) override;
  VXStatus seek(int64_t offset, int origin) override;
  // A second reader of the same bytes.
  VXIOStreamInf* clone() override;
  const char* idText() override { return "vx_j2kbytes:"; }
  uint64_t length() const { return m_bytes->size(); }
  // The tiles a completion found damaged (see J2KCompleter::completeCut),
  // or a JPIP rebuild (see JPIPClient::snapshot), which its survey cannot
  // tell: their tile-parts were rewritten whole.
  // What was found in each, where the list says (beside it).
  const std::vector<uint32_t>& damagedTiles() const { return m_damaged; }
  const std::vector<J2KTileDamage>& damagedWhy() const { return m_why; }
  // What a person is told of the first of them (empty: none).
  std::string firstDamageWords() const {
    if (m_damaged.empty()) return {};
    return damagedTileWords(m_damaged[0], m_why.empty() ? J2KTileDamage::kUnknown : m_why[0]);
  }
  void setDamagedTiles(std::vector<uint32_t> tiles, std::vector<J2KTileDamage> why = {}) {
    m_damaged = std::move(tiles);
    m_why = std::move(why);
  }
  // Marks them in a survey of the completion: one that stands in it as a
  // tile without data is not one.
  void markDamaged(J2KSurvey& survey) const {
    for (size_t i = 0; i < m_damaged.size(); ++i)
      if (const uint32_t t = m_damaged[i]; t < survey.tiles.size() && t < survey.decoded.size()) {
        survey.tiles[t].damage(i < m_why.size() ? m_why[i] : J2KTileDamage::kUnknown);
        if (survey.decoded[t] == 0 && survey.knownTiles > 0) --survey.knownTiles;
        survey.decoded[t] = 1;
      }
  }
  // stream as a J2KBytesStream (borrowed), null for bytes that carry no
  // list of damaged tiles (a file's, read where they lie).
  static const J2KBytesStream* of(const VXIOStreamInf* stream) {
    return dynamic_cast<const J2KBytesStream*>(stream);
  }

 private:
  J2KBytesStream() = default;
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
  std::vector<uint32_t> m_damaged;
  std::vector<J2KTileDamage> m_why;
};

// What decoding the whole codestream in [begin, end) of stream costs, tile
// by tile (its markers are read, and the bodies of tiles that may hold
// only empty packets): the statuses of J2KSurvey::survey.
VXStatus surveyCodestream(VXIOStreamInf* stream, uint64_t begin, uint64_t end, J2KSurvey& out);
// The completion of the codestream cut short in [begin, end) of stream, in
// memory: the completer's status when it cannot be made. Its main header
// is read apart (what decodes need of it: see J2KMainHeader), or given
// when already read; the tile-parts after it are read from the stream a
// tile at a time while it is made, within the memory bound (see
// J2KCompleter::completeCut).
// The tiles stream carries as damaged (a completion cut again, a JPIP
// rebuild: see J2KBytesStream::of) stay damaged in it.
// The work the completion counted and what the rule allowed are put in
// work and allowed when given (see J2KCompleter::completeCut), and the
// words of a refusal in words.
VXStatus completeCodestream(VXIOStreamInf* stream, uint64_t begin, uint64_t end,
                            std::shared_ptr<J2KBytesStream>& out, const J2KMainHeader* header = nullptr,
                            uint64_t* work = nullptr, uint64_t* allowed = nullptr,
                            std::string* words = nullptr);

// The figures the open of a codestream judged it by, against the limits
// it is held to (J2KLimits' ceilings, the work rule of J2KSurvey, and the
// plan of a whole view in JPCReader), and the limit that refused it:
// kept whether the open succeeded or not, so that a person can be told
// how near a file is to each limit, or which one refused it.
struct J2KOpenFigures {
  J2KLimit refusedBy = J2KLimit::kNone;
  // What the headers were read to: SIZ's tiles times components; the
  // tile of the most code-blocks the decoder sets up, among those the
  // survey reached (0 when it reached none).
  uint64_t tileComponents = 0, mostBlocks = 0;
  uint32_t mostBlocksTile = 0;
  // The work rule: the codestream's bytes, what the rule allows them, and
  // the work counted; counted tells whether that is what the packet
  // headers declare (read as the codestream was completed), else the
  // survey's bound from code-blocks, layers, coding passes and bytes. Past
  // the rule, work is 0: the count stopped where it passed what is
  // allowed.
  uint64_t bytes = 0, allowed = 0, work = 0;
  bool counted = false;
  // The plan of a whole view at full resolution (JPCReader): its decodes,
  // its work, and what a view may cost; 0 decodes before a reader planned
  // it.
  uint64_t viewDecodes = 0, viewWork = 0, viewAllowed = 0;
  // A codestream cut short: its bytes end before its EOC, so it is drawn
  // from the packets it holds whole (see noteCutShort). wholeTiles: the
  // tiles of which every tile-part lies within the bytes, counted when its
  // tile-parts' lengths lead from one to the next up to the cut
  // (wholeTilesKnown).
  bool cutShort = false, wholeTilesKnown = false;
  uint32_t wholeTiles = 0;
  // Why the open refused the codestream where no limit did, in words for
  // a person (what the reader does not read: components that differ,
  // High-Throughput code-blocks); empty otherwise.
  std::string refusal;
};

// Whether the codestream of size bytes that read reads, its main header
// header.length bytes long, ends before its EOC, and which tiles came
// whole: its tile-parts are followed by their lengths (Psot) from the end
// of its main header, a tile whole once every tile-part its TNsot
// declares came within the bytes (one that declares no count: when no
// part of it was cut). Into cutShort, wholeTiles and wholeTilesKnown of
// figures; a walk that meets no tile-part where a length leads leaves the
// count unknown.
void noteCutShort(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                  const J2KMainHeader& header, J2KOpenFigures& figures);

// Everything needed to reach the codestreams of one JPEG 2000 image: the
// bytes, the adapters, the codestream locations and the top-level metadata
// boxes. A source is used by one thread at a time.
class Jpeg2000ReaderSource {
 public:
  static constexpr size_t kUUIDSize = 16;

  virtual ~Jpeg2000ReaderSource();

  // Identification of the source (borrowed; may be null).
  virtual const char* getName() = 0;
  virtual int64_t getSize() { return 0; }
  virtual VXIOStreamInf* getWorldFileStream() { return m_worldFile; }
  // 50954 for an index not below the count; 0 when already open.
  virtual VXStatus openCodestream(int index) = 0;
  virtual void closeCodestream(int index);
  // Called before each decode; 50954 for a bad index.
  virtual VXStatus prepareCodestream(int index);

  int getCodestreamCount() const { return m_codestreamCount; }
  // The main header of an open codestream (borrowed), null when not open.
  const J2KCodestreamInfo* getCodestreamInfo(int index) const;
  // Where the bytes of codestream index are: [begin, end) of stream. A
  // codestream cut short is decoded from its completion (every packet it
  // holds whole); one that cannot be completed answers the completer's
  // status.
  VXStatus getCodestreamRange(int index, VXIOStreamInf*& stream, uint64_t& begin, uint64_t& end) const;
  // The stream the boxes and codestreams are read from (borrowed), null
  // when none is open.
  VXIOStreamInf* getByteStream() const { return byteStream(); }
  // What decoding that range costs, tile by tile (borrowed), null when it
  // could not be surveyed: every tile is then decoded.
  const J2KSurvey* getSurvey(int index) const;
  // What its open judged codestream index by (see J2KOpenFigures), null
  // for an index that does not exist; filled as far as the open came.
  const J2KOpenFigures* getOpenFigures(int index) const {
    return index >= 0 && size_t(index) < m_codestreams.size() ? &m_codestreams[size_t(index)].figures
                                                              : nullptr;
  }
  // The plan of a whole view that a reader of codestream index made, and
  // the limit of the plan that refused it (kNone when none did).
  void notePlan(int index, uint64_t decodes, uint64_t work, uint64_t allowed, J2KLimit refusedBy) {
    if (index < 0 || size_t(index) >= m_codestreams.size()) return;
    J2KOpenFigures& f = m_codestreams[size_t(index)].figures;
    f.viewDecodes = decodes, f.viewWork = work, f.viewAllowed = allowed;
    if (refusedBy != J2KLimit::kNone) f.refusedBy = refusedBy;
  }
  // Why the open of codestream index was refused, in words (see
  // J2KOpenFigures::refusal).
  void noteRefusal(int index, std::string words) {
    if (index >= 0 && size_t(index) < m_codestreams.size())
      m_codestreams[size_t(index)].figures.refusal = std::move(words);
  }
  // Why no whole codestream could be made of codestream index, which its
  // reads fail with (getCodestreamRange): what was found, in words; empty
  // when nothing was said.
  std::string getCompletionWords(int index) const {
    return index >= 0 && size_t(index) < m_codestreams.size() ? m_codestreams[size_t(index)].completionWords
                                                              : std::string();
  }
  // Changes whenever the bytes of the codestream change (new JPIP data).
  virtual uint64_t getCodestreamVersion(int index) const {
    (void)index;
    return 0;
  }

  Jpeg2000CompressedSourceControlBase* getControl() const { return m_control.get(); }
  // Whether the source is a JP2-family file (the JPX reader of the kit).
  bool hasJPXReader() const { return m_isFamily; }
  // Where the image's colours come from: a JP2 family's header boxes (its
  // file's, or those a JPIP server sent), a raw codestream's components,
  // or, over JPIP, nothing known.
  J2KColourOrigin getColourOrigin() const { return m_colourOrigin; }
  // Compositing layer 0 (borrowed), null unless header boxes describe it.
  const J2KLayerDescription* getLayerDescription() const {
    return m_colourOrigin == J2KColourOrigin::kHeaderBoxes ? &m_layer : nullptr;
  }

  // The most metadata held at once: the xml, uuid, lbl, nlst and asoc
  // boxes together (a real file's are a few kilobytes; GDAL reads none past
  // 100 MB). A box that would pass it is skipped, its metadata lost.
  static constexpr uint64_t kMaxMetadataBytes = uint64_t{16} << 20;

  // The top-level metadata boxes: those within the cap that could be read.
  // A damaged one (nested too deep, a sub-box past its parent) is left out.
  const JPXBox* getBox(size_t i) const { return i < m_boxes.size() ? m_boxes[i].get() : nullptr; }
  size_t getBoxCount() const { return m_boxes.size(); }
  VXStatus readTopLevelBoxes();
  // The bytes the boxes held take (their payloads), which count toward a
  // reader's memory bound.
  uint64_t getHeldMetadataBytes() const { return m_heldBoxBytes; }
  // The bytes the completion of codestream index holds (its packed headers
  // in-line, what of a codestream cut short it keeps), which count toward
  // a reader's memory bound as the metadata does.
  uint64_t getHeldCodestreamBytes(int index) const {
    return index >= 0 && size_t(index) < m_codestreams.size() && m_codestreams[size_t(index)].completed
               ? m_codestreams[size_t(index)].completed->length()
               : 0;
  }
  // The first top-level uuid box held with this identifier (borrowed),
  // null when there is none.
  const JPXBoxUUID* findHeldUUID(const uint8_t id[kUUIDSize]) const;
  static bool isMetadataBox(uint32_t type);

  // The payload (after the identifier) of the first top-level uuid box
  // with this identifier within the cap, read from the file: 50911 when
  // there is none, 50910 when a box cannot be read.
  VXStatus readUUIDBox(const uint8_t id[kUUIDSize], std::vector<uint8_t>& data);
  VXStatus readUUIDBoxToStream(const uint8_t id[kUUIDSize], VXIOStreamInf* out);

  static VXStatus findUUIDBox(VXIOStreamInf* stream, uint64_t streamSize, const uint8_t id[kUUIDSize],
                              std::vector<uint8_t>& data);
  // 50911 when the open box is not a uuid box of this identifier; 50910
  // when its identifier cannot be read (the box is closed then).
  static VXStatus matchUUIDBox(JP2InputBox& box, const uint8_t id[kUUIDSize]);
  static VXStatus readBoxPayload(JP2InputBox& box, std::vector<uint8_t>& data);
  // The factory of the metadata boxes (see readJPXBox).
  static VXStatus readBox(JP2InputBox& box, std::unique_ptr<JPXBox>& out) { return readJPXBox(box, out); }

 protected:
  Jpeg2000ReaderSource() = default;

  // The parts of the structure a source fills in.
  struct Codestream {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool open = false;
    // Whether the header was read (and the codestream surveyed or
    // completed): a reopen of a stream source's codestream reads nothing
    // again, as its bytes do not change.
    bool headerRead = false;
    J2KCodestreamInfo info;
    // The whole codestream made from one cut short, and why none could be.
    std::shared_ptr<J2KBytesStream> completed;
    VXStatus completion = VX_OK;
    std::string completionWords;
    // What decoding the range costs (valid when surveyed).
    J2KSurvey survey;
    bool surveyed = false;
    J2KOpenFigures figures;
  };
  // Reads the main header of codestream index from its range, and completes
  // the codestream when it is not whole. 50907 when decoding it would cost
  // more than the work rule allows, 50920 a layout the reader does not
  // take (see J2KSurvey::survey).
  VXStatus readCodestreamHeader(int index);
  // Surveys the range getCodestreamRange gives, one the completion (or a
  // JPIP rebuild) made: those have had their packet headers counted
  // against the work rule already, so the survey only tells the tiles and
  // the ceilings that bytes do not raise; past one, the range answers its
  // status.
  void surveyRange(int index);
  // The main header's description, read by the decoder from the header as
  // the reader keeps it (null when the reader could not read it: the
  // decoder then reads the codestream's own).
  VXStatus readHeaderInfo(int index, const J2KMainHeader* header, J2KCodestreamInfo& info);
  // The stream the boxes and codestreams are read from, and its size.
  virtual VXIOStreamInf* byteStream() const = 0;
  virtual uint64_t byteStreamSize() const = 0;

  std::vector<std::unique_ptr<JPXBox>> m_boxes;
  uint64_t m_heldBoxBytes = 0;
  VXIOStreamInf* m_worldFile = nullptr;
  std::unique_ptr<Jpeg2000CompressedSourceControlBase> m_control;
  bool m_isFamily = false;
  J2KColourOrigin m_colourOrigin = J2KColourOrigin::kComponents;
  J2KLayerDescription m_layer;
  std::vector<Codestream> m_codestreams;
  int m_codestreamCount = 0;
};

// A source over a file or any stream holding a raw codestream or a JP2/JPX
// file.
class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
 public:
  Jpeg2000ReaderStreamSource() = default;
  ~Jpeg2000ReaderStreamSource() override;

  // 50950 the file does not exist; 50951 it cannot be opened; then as
  // openStream.
  VXStatus openFile(const VXFilePath& path, bool useWorldFile);
  // stream is borrowed (owned after openFile). 50951 it cannot be read
  // while sniffing, 50952 not JPEG 2000 (or a JPX layout that is not
  // read, such as fragment tables), 1 a JPX file without codestreams.
  VXStatus openStream(VXIOStreamInf* stream, VXIOStreamInf* worldFile);
  // The world file next to path (not opened), null when not asked or absent.
  static std::unique_ptr<VXIOStreamInf> openWorldFile(const VXFilePath& path, bool use);

  const char* getName() override { return m_stream != nullptr ? m_stream->idText() : nullptr; }
  int64_t getSize() override { return m_size; }
  VXStatus openCodestream(int index) override;

  // Kind: 0 none, 1 raw codestream, 2 JP2 family.
  static VXStatus sniffJpeg2000Stream(VXIOStreamInf* stream, int& kind);
  static VXStatus hasJP2Signature(VXIOStreamInf* stream, bool& found);

 protected:
  VXIOStreamInf* byteStream() const override { return m_stream; }
  uint64_t byteStreamSize() const override {
    return m_boxesEnd != UINT64_MAX ? m_boxesEnd : uint64_t(m_size);
  }

 private:
  VXStatus readStructure();
  VXStatus readFamilyStructure();

  VXIOStreamInf* m_stream = nullptr;
  std::unique_ptr<VXIOStreamInf> m_ownedStream;
  std::unique_ptr<VXIOStreamInf> m_ownWorldFile;
  int64_t m_size = 0;
  // Where a damaged tail after the codestreams starts (walks of the boxes
  // end there), UINT64_MAX when every box is sound.
  uint64_t m_boxesEnd = UINT64_MAX;
};

}  // namespace Vantrel
