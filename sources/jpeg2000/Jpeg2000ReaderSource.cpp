#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXIGeoCoord.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"
#include "sources/jpeg2000/J2KWindow.h"
#include "sources/jpeg2000/JP2Box.h"

namespace Vantrel {

namespace {

constexpr uint8_t kJP2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                       0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads up to count bytes; the count moved.
uint32_t readSome(VXIOStreamInf* stream, uint8_t* out, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    const uint32_t n = stream->read(out + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

// A short read that is not the end of the data is a failure of the stream.
VXStatus shortReadStatus(VXIOStreamInf* stream) {
  if (stream->atEnd()) return VX_OK;
  const int e = stream->lastError();
  return e != 0 ? VXStatus(e) : VX_ERR_J2K_FILE_READ;
}

}  // namespace

void noteCutShort(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t size,
                  const J2KMainHeader& header, J2KOpenFigures& figures) {
  uint8_t end[2] = {};
  figures.cutShort = size >= 2 && read(size - 2, end, 2) && j2k::be16(end) != j2k::kEOC;
  if (!figures.cutShort) return;
  // Per tile: the tile-parts that came whole, the count its parts declare
  // (0: none declared), and whether one of them was cut.
  struct Came {
    uint32_t parts = 0, count = 0;
    bool cut = false;
  };
  std::vector<Came> tiles;
  constexpr uint32_t kMostTiles = 65535;  // Isot is 16 bits
  uint64_t at = header.length;
  for (;;) {
    uint8_t sot[j2k::kSOTSize];
    if (at + j2k::kSOTSize > size || !read(at, sot, sizeof sot)) break;  // cut in a tile-part's header
    if (j2k::be16(sot) != j2k::kSOT) return;                             // no tile-part where one leads
    const uint32_t tile = j2k::be16(sot + 4), psot = j2k::be32(sot + 6), count = sot[11];
    if (tile >= kMostTiles) return;
    if (tiles.size() <= tile) tiles.resize(size_t(tile) + 1);
    Came& c = tiles[tile];
    if (count != 0) c.count = count;
    // A length of 0 runs to the EOC, which a cut codestream lacks.
    if (psot == 0 || at + psot > size) {
      c.cut = true;
      break;
    }
    ++c.parts;
    at += psot;
  }
  figures.wholeTilesKnown = true;
  figures.wholeTiles = 0;
  for (const Came& c : tiles)
    if (!c.cut && c.parts > 0 && (c.count == 0 || c.parts >= c.count)) ++figures.wholeTiles;
}

Jpeg2000ReaderSource::~Jpeg2000ReaderSource() = default;

void Jpeg2000ReaderSource::closeCodestream(int index) {
  // What the header told is kept for the next open.
  if (index >= 0 && size_t(index) < m_codestreams.size()) m_codestreams[size_t(index)].open = false;
}

VXStatus Jpeg2000ReaderSource::prepareCodestream(int index) {
  return index >= 0 && index < m_codestreamCount ? VX_OK : VX_ERR_J2K_COMPONENT_INDEX;
}

const J2KCodestreamInfo* Jpeg2000ReaderSource::getCodestreamInfo(int index) const {
  if (index < 0 || size_t(index) >= m_codestreams.size() || !m_codestreams[size_t(index)].open)
    return nullptr;
  return &m_codestreams[size_t(index)].info;
}

VXStatus Jpeg2000ReaderSource::getCodestreamRange(int index, VXIOStreamInf*& stream, uint64_t& begin,
                                                  uint64_t& end) const {
  if (index < 0 || size_t(index) >= m_codestreams.size()) return VX_ERR_J2K_COMPONENT_INDEX;
  const Codestream& cs = m_codestreams[size_t(index)];
  if (cs.completion != VX_OK) return cs.completion;
  if (cs.completed != nullptr) {
    stream = cs.completed.get();
    begin = 0;
    end = cs.completed->length();
    return VX_OK;
  }
  stream = byteStream();
  begin = cs.begin;
  end = cs.end;
  return stream != nullptr ? VX_OK : VX_ERR_J2K_FILE_READ;
}

namespace {

// Reads of [begin, end) of a stream as the completer's walks of markers
// want them: a few bytes at a time, mostly forward, over the whole
// codestream (a walk of a million tile-parts).
std::function<bool(uint64_t, uint8_t*, size_t)> rangeReader(VXIOStreamInf* stream, uint64_t begin,
                                                            uint64_t end) {
  auto reader = std::make_shared<J2KReadAhead>(stream, begin, end - begin);
  return [reader](uint64_t at, uint8_t* out, size_t n) { return reader->read(at, out, n); };
}

// A main header whose segments cannot be walked to its first tile-part.
constexpr const char* kMainHeaderUnwalked =
    "its main header cannot be read: the codestream ends before its first tile-part, or the header holds "
    "more than a rebuilt codestream may";

// What a survey judged, into the figures of the open: the ceilings, and
// the limit that refused it.
void noteSurvey(const J2KSurvey& survey, J2KOpenFigures& figures) {
  if (survey.tileComponents != 0) figures.tileComponents = survey.tileComponents;
  for (uint32_t t = 0; t < survey.tiles.size(); ++t)
    if (survey.tiles[t].blocks > figures.mostBlocks) {
      figures.mostBlocks = survey.tiles[t].blocks;
      figures.mostBlocksTile = t;
    }
  if (survey.refusedBy != J2KLimit::kNone) figures.refusedBy = survey.refusedBy;
  if (survey.refusedBy == J2KLimit::kWork) figures.allowed = survey.budget;
  if (figures.refusal.empty()) figures.refusal = survey.refusal;
}

}  // namespace

VXStatus Jpeg2000ReaderSource::readCodestreamHeader(int index) {
  Codestream& cs = m_codestreams[size_t(index)];
  cs.headerRead = false;
  cs.completed.reset();
  cs.completion = VX_OK;
  cs.completionWords.clear();
  cs.surveyed = false;
  J2KOpenFigures& figures = cs.figures;
  figures = J2KOpenFigures();
  // The survey comes first: what the headers declare is weighed before the
  // decoder sets anything up for it. A whole codestream whose survey shows
  // it within the work rule is decoded where it lies; any other (cut
  // short, of packed packet headers, or one whose bound from its layers
  // and bytes is past the rule) goes through the completion, which reads
  // and counts its packet headers.
  // The main header is read once, in one walk of its markers, and held
  // once: what decodes need of it (its comments, which may be most of the
  // file, are stepped over) serves the survey, the description and every
  // window.
  VXIOStreamInf* stream = byteStream();
  const bool inRange = stream != nullptr && cs.end >= cs.begin;
  const uint64_t size = inRange ? cs.end - cs.begin : 0;
  std::function<bool(uint64_t, uint8_t*, size_t)> read;
  if (inRange) read = rangeReader(stream, cs.begin, cs.end);
  J2KMainHeader header;
  const bool headerRead = inRange && J2KMainHeader::read(read, header);
  // Packed headers whose indices repeat or skip one: the main header is
  // damaged, and no tile can be read.
  if (header.packedDamaged) return VX_ERR_J2K_PACKED_HEADERS;
  // No read could deliver what the walks of the packets cannot read.
  if (headerRead && header.highThroughput()) {
    figures.refusal = "High-Throughput JPEG 2000 (Part 15) code-blocks are not read";
    return VX_ERR_J2K_LAYOUT;
  }
  // The survey's one walk of the tile-parts tells whether the codestream
  // is whole: one that is not fails it.
  const VXStatus surveyed = headerRead ? J2KSurvey::survey(read, size, header, cs.survey) : VX_ERR_J2K_FATAL;
  figures.bytes = size;
  if (headerRead) noteSurvey(cs.survey, figures);
  if (surveyed == VX_ERR_J2K_TOO_COSTLY || surveyed == VX_ERR_J2K_LAYOUT) return surveyed;
  if (surveyed == VX_OK && cs.survey.within() && cs.survey.windowed) {
    cs.surveyed = true;
    figures.work = cs.survey.work;
    figures.allowed = cs.survey.budget;
    // Bytes rebuilt whole (over JPIP) may hold damaged tiles as tiles
    // without data.
    if (const J2KBytesStream* carried = J2KBytesStream::of(stream)) carried->markDamaged(cs.survey);
  } else {
    // A codestream cut short is told so (vx-scene --info, a warning with an
    // export): it is drawn from its whole packets, and nothing of the rest.
    if (headerRead) noteCutShort(read, size, header, figures);
    cs.survey = J2KSurvey();
    uint64_t work = 0, allowed = 0;
    cs.completion = completeCodestream(stream, cs.begin, cs.end, cs.completed, headerRead ? &header : nullptr,
                                       &work, &allowed, &cs.completionWords);
    if (cs.completion == VX_OK) {
      figures.work = work;
      figures.allowed = allowed;
      figures.counted = true;
    } else if (cs.completion == VX_ERR_J2K_TOO_COSTLY) {
      // The completer weighs the ceilings before it sets out what the rule
      // allows, and then counts against it.
      figures.allowed = allowed;
      figures.refusedBy = allowed != 0                                             ? J2KLimit::kWork
                          : figures.tileComponents > J2KLimits::kMaxTileComponents ? J2KLimit::kTileComponents
                                                                                   : J2KLimit::kTileBlocks;
    }
    // What the headers show to be past the rule, or a layout the reader
    // does not take, is refused now; other failures of the completion show
    // when the codestream is decoded.
    if (cs.completion == VX_ERR_J2K_LAYOUT && figures.refusal.empty()) figures.refusal = cs.completionWords;
    if (cs.completion == VX_ERR_J2K_TOO_COSTLY || cs.completion == VX_ERR_J2K_LAYOUT ||
        cs.completion == VX_ERR_J2K_PACKED_HEADERS)
      return cs.completion;
    if (cs.completion == VX_OK) {
      surveyRange(index);
      noteSurvey(cs.survey, figures);
      if (cs.completion == VX_ERR_J2K_TOO_COSTLY || cs.completion == VX_ERR_J2K_LAYOUT) return cs.completion;
    }
  }
  J2KCodestreamInfo info;
  if (VXStatus st = readHeaderInfo(index, headerRead ? &header : nullptr, info); st != VX_OK) return st;
  cs.info = std::move(info);
  cs.open = true;
  cs.headerRead = true;
  return VX_OK;
}

VXStatus Jpeg2000ReaderSource::readHeaderInfo(int index, const J2KMainHeader* header,
                                              J2KCodestreamInfo& info) {
  const Codestream& cs = m_codestreams[size_t(index)];
  J2KCodec codec(J2KErrorHandler::kSilent, J2KErrorHandler::kRaise);
  // The decoder sets up every tile of SIZ's grid, and each tile's
  // components, as it reads the main header: it reads the main header
  // narrowed to the first tile, and the image's geometry comes from the
  // header as it is. A main header the reader cannot read itself is the
  // decoder's to read, when what it would set up is small.
  constexpr uint64_t kMostHeaderBytes = uint64_t{64} << 20;
  J2KCodestreamLayout layout;
  std::unique_ptr<J2KWindowStream> window, whole;
  if (header != nullptr && header->kept != nullptr) {
    window = J2KWindowStream::ofHeader(*header);
    if (window != nullptr && !layout.parseHeader(header->kept->data(), header->kept->size())) window.reset();
  }
  if (window != nullptr) {
    if (VXStatus st = codec.start(window.get(), 0, window->length(), 0, 0); st != VX_OK) return st;
  } else {
    if (byteStream() == nullptr || cs.end < cs.begin) return VX_ERR_J2K_FILE_READ;
    auto read = rangeReader(byteStream(), cs.begin, cs.end);
    std::vector<uint8_t> head(4 + 38);
    uint64_t tiles = 0;
    uint32_t components = 0;
    if (read(0, head.data(), head.size()) &&
        J2KCodestreamLayout::declared(head.data(), head.size(), tiles, components) &&
        tiles * (J2KCodec::kTileBytes + J2KCodec::kTileComponentBytes * components) > kMostHeaderBytes)
      return VX_ERR_J2K_TOO_COSTLY;
    // Spared the header's comments when the reader could walk it.
    if (header != nullptr && header->kept != nullptr)
      whole = J2KWindowStream::ofCodestream(*header, byteStream(), cs.begin, cs.end);
    const VXStatus st = whole != nullptr ? codec.start(whole.get(), 0, whole->length(), 0, 0)
                                         : codec.start(byteStream(), cs.begin, cs.end, 0, 0);
    if (st != VX_OK) return st;
  }
  const VXStatus st = codec.readHeader(&info);
  std::string& refusal = m_codestreams[size_t(index)].figures.refusal;
  // An unknown progression order is a complaint of the decoder that the
  // reader reports as a layout it does not read.
  if (st != VX_OK && !(st == VX_ERR_J2K_FATAL && !info.components.empty() && info.progression < 0)) {
    // The reader's own walk found nothing in the main header: the
    // decoder's words are the only cause known.
    if (st == VX_ERR_J2K_FATAL && !codec.streamFailed() && !codec.decoderWords().empty())
      refusal = "the decoder refuses its main header: \"" + codec.decoderWords() + "\"";
    return st;
  }
  if (window != nullptr) {
    if (info.components.size() != layout.components()) {
      refusal = "the decoder reads " + std::to_string(info.components.size()) +
                " components where its SIZ segment declares " + std::to_string(layout.components());
      return VX_ERR_J2K_FATAL;
    }
    info.x0 = uint32_t(layout.x0()), info.y0 = uint32_t(layout.y0());
    info.x1 = uint32_t(layout.x1()), info.y1 = uint32_t(layout.y1());
    for (J2KComponentInfo& c : info.components) {
      const int64_t dx = std::max<int64_t>(c.dx, 1), dy = std::max<int64_t>(c.dy, 1);
      c.x0 = uint32_t((layout.x0() + dx - 1) / dx);
      c.y0 = uint32_t((layout.y0() + dy - 1) / dy);
      c.w = uint32_t((layout.x1() + dx - 1) / dx - c.x0);
      c.h = uint32_t((layout.y1() + dy - 1) / dy - c.y0);
    }
    info.tilesX = layout.tilesAcross();
    info.tilesY = layout.tiles() / std::max<uint32_t>(layout.tilesAcross(), 1);
    info.tileX0 = uint32_t(layout.tileX0()), info.tileY0 = uint32_t(layout.tileY0());
    info.tileWidth = uint32_t(layout.tileWidth()), info.tileHeight = uint32_t(layout.tileHeight());
  }
  return VX_OK;
}

void Jpeg2000ReaderSource::surveyRange(int index) {
  Codestream& cs = m_codestreams[size_t(index)];
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  cs.surveyed = false;
  if (getCodestreamRange(index, stream, begin, end) != VX_OK) return;
  const VXStatus st = surveyCodestream(stream, begin, end, cs.survey);
  if (st == VX_ERR_J2K_TOO_COSTLY || st == VX_ERR_J2K_LAYOUT) {
    cs.completion = st;
    cs.completed.reset();
    return;
  }
  cs.surveyed = st == VX_OK;
  const J2KBytesStream* carried = J2KBytesStream::of(stream);
  if (carried == nullptr) return;
  if (cs.surveyed) {
    carried->markDamaged(cs.survey);
  } else if (!carried->damagedTiles().empty()) {
    // Unsurveyed, every tile is decoded: a damaged one, standing as a tile
    // without data, would be drawn.
    cs.completion = VX_ERR_J2K_FATAL;
    cs.completionWords = carried->firstDamageWords();
    cs.completed.reset();
  }
}

const J2KSurvey* Jpeg2000ReaderSource::getSurvey(int index) const {
  if (index < 0 || size_t(index) >= m_codestreams.size() || !m_codestreams[size_t(index)].surveyed)
    return nullptr;
  return &m_codestreams[size_t(index)].survey;
}

VXStatus surveyCodestream(VXIOStreamInf* stream, uint64_t begin, uint64_t end, J2KSurvey& out) {
  if (stream == nullptr || end < begin) return VX_ERR_J2K_FILE_READ;
  return J2KSurvey::survey(rangeReader(stream, begin, end), end - begin, out);
}

VXStatus completeCodestream(VXIOStreamInf* stream, uint64_t begin, uint64_t end,
                            std::shared_ptr<J2KBytesStream>& out, const J2KMainHeader* header, uint64_t* work,
                            uint64_t* allowed, std::string* words) {
  out.reset();
  if (words != nullptr) words->clear();
  if (stream == nullptr || end < begin || begin > uint64_t(INT64_MAX)) return VX_ERR_J2K_FILE_READ;
  // A stream that cannot be read is told from a header that is not whole.
  if (stream->seek(int64_t(begin), VX_SEEK_BEGIN) != VX_OK) return VX_ERR_J2K_FILE_READ;
  J2KMainHeader own;
  if (header == nullptr || header->kept == nullptr) {
    if (!J2KMainHeader::read(rangeReader(stream, begin, end), own)) {
      if (own.packedDamaged) return VX_ERR_J2K_PACKED_HEADERS;
      if (words != nullptr) *words = kMainHeaderUnwalked;
      return VX_ERR_J2K_FATAL;
    }
    header = &own;
  }
  if (header->length > end - begin || begin + header->length > uint64_t(INT64_MAX)) {
    if (words != nullptr) *words = kMainHeaderUnwalked;
    return VX_ERR_J2K_FATAL;
  }
  // The completion is made from the stream, a tile at a time, and holds
  // what decodes read (see J2KCompleter::completeCut): it, and all it
  // holds while it is made, is counted within the memory bound.
  std::vector<uint8_t> whole;
  std::vector<uint32_t> damaged;
  std::vector<J2KTileDamage> why;
  if (VXStatus st =
          J2KCompleter::completeCut(*header, rangeReader(stream, begin, end), end - begin, whole, work,
                                    allowed, &damaged, J2KLimits::kMemoryBound, nullptr, &why, words);
      st != VX_OK)
    return st;
  if (const J2KBytesStream* given = J2KBytesStream::of(stream); given != nullptr) {
    // Its damaged tiles stand in it as tiles without data, whole to the
    // completer: they keep what was found in them.
    std::vector<std::pair<uint32_t, J2KTileDamage>> all;
    for (size_t i = 0; i < damaged.size(); ++i) all.emplace_back(damaged[i], why[i]);
    const std::vector<uint32_t>& carried = given->damagedTiles();
    for (size_t i = 0; i < carried.size(); ++i)
      all.emplace_back(carried[i],
                       i < given->damagedWhy().size() ? given->damagedWhy()[i] : J2KTileDamage::kUnknown);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    damaged.clear();
    why.clear();
    for (const auto& [t, w] : all)
      if (damaged.empty() || damaged.back() != t) damaged.push_back(t), why.push_back(w);
  }
  auto made = std::shared_ptr<J2KBytesStream>(new (std::nothrow) J2KBytesStream(std::move(whole)));
  if (made == nullptr) return VX_ERR_NO_MEMORY;
  made->setDamagedTiles(std::move(damaged), std::move(why));
  out = std::move(made);
  return VX_OK;
}

uint32_t J2KBytesStream::read(void* buffer, uint32_t count) {
  const uint64_t left = m_bytes->size() - std::min<uint64_t>(m_pos, m_bytes->size());
  const uint32_t n = uint32_t(std::min<uint64_t>(count, left));
  if (n > 0) std::memcpy(buffer, m_bytes->data() + m_pos, n);
  m_pos += n;
  m_atEnd = n < count;
  return n;
}

VXStatus J2KBytesStream::seek(int64_t offset, int origin) {
  if (origin != VX_SEEK_BEGIN && origin != VX_SEEK_CURRENT && origin != VX_SEEK_END)
    return VX_ERR_J2K_FILE_READ;
  const int64_t base = origin == VX_SEEK_BEGIN     ? 0
                       : origin == VX_SEEK_CURRENT ? int64_t(m_pos)
                                                   : int64_t(m_bytes->size());
  const int64_t to = base + offset;
  if (to < 0 || uint64_t(to) > m_bytes->size()) return VX_ERR_J2K_FILE_READ;
  m_pos = uint64_t(to);
  m_atEnd = false;
  return VX_OK;
}

VXIOStreamInf* J2KBytesStream::clone() {
  auto* copy = new (std::nothrow) J2KBytesStream();
  if (copy != nullptr) {
    copy->m_bytes = m_bytes;
    copy->m_damaged = m_damaged;
    copy->m_why = m_why;
  }
  return copy;
}

VXStatus Jpeg2000ReaderSource::readTopLevelBoxes() {
  m_boxes.clear();
  m_heldBoxBytes = 0;
  if (!m_isFamily) return VX_OK;
  J2KResumeScope scope(m_control.get());
  if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
  JP2InputBox box;
  // The first box is the signature.
  VXStatus st = box.openAt(byteStream(), 0, byteStreamSize());
  if (st != VX_OK) return st == VX_SIG_BOX_ABSENT ? VX_ERR_J2K_BOX_READ : st;
  while ((st = box.openNext()) == VX_OK) {
    if (!isMetadataBox(box.type())) continue;
    // A box past what is left of the cap is skipped, and so is one that
    // cannot be read (nested too deep, a sub-box past its parent): each
    // costs only its own metadata. Its own length was checked, so the walk
    // goes on after it.
    if (box.contentLength() > kMaxMetadataBytes - m_heldBoxBytes) continue;
    std::unique_ptr<JPXBox> made;
    const VXStatus read = readBox(box, made);
    if (read == VX_ERR_NO_MEMORY) return read;
    if (read != VX_OK || made == nullptr) continue;
    m_heldBoxBytes += box.contentLength();
    m_boxes.push_back(std::move(made));
  }
  if (st != VX_SIG_BOX_ABSENT) return st;
  return scope.suspend();
}

bool Jpeg2000ReaderSource::isMetadataBox(uint32_t type) {
  return type == JP2Type::kXML || type == JP2Type::kUUID || type == JP2Type::kLabel ||
         type == JP2Type::kNumberList || type == JP2Type::kAssociation;
}

const JPXBoxUUID* Jpeg2000ReaderSource::findHeldUUID(const uint8_t id[kUUIDSize]) const {
  for (const auto& box : m_boxes) {
    if (box->getType() != JPXBox::kUUID) continue;
    const auto* uuid = static_cast<const JPXBoxUUID*>(box.get());
    if (std::memcmp(uuid->id(), id, kUUIDSize) == 0) return uuid;
  }
  return nullptr;
}

VXStatus Jpeg2000ReaderSource::matchUUIDBox(JP2InputBox& box, const uint8_t id[kUUIDSize]) {
  if (box.type() != JP2Type::kUUID) return VX_SIG_BOX_ABSENT;
  uint8_t got[kUUIDSize];
  if (!box.readExact(got, kUUIDSize)) {
    box.close();
    return VX_ERR_J2K_BOX_READ;
  }
  return std::memcmp(got, id, kUUIDSize) == 0 ? VX_OK : VX_SIG_BOX_ABSENT;
}

VXStatus Jpeg2000ReaderSource::readBoxPayload(JP2InputBox& box, std::vector<uint8_t>& data) {
  if (!box.readRest(data)) {
    box.close();
    return VX_ERR_J2K_BOX_READ;
  }
  return VX_OK;
}

VXStatus Jpeg2000ReaderSource::findUUIDBox(VXIOStreamInf* stream, uint64_t streamSize,
                                           const uint8_t id[kUUIDSize], std::vector<uint8_t>& data) {
  JP2InputBox box;
  VXStatus st = box.openAt(stream, 0, streamSize);
  while (st == VX_OK) {
    // A payload past the cap is not read, as the box walk holds none.
    if (box.contentLength() <= kMaxMetadataBytes) {
      const VXStatus match = matchUUIDBox(box, id);
      if (match == VX_OK) return readBoxPayload(box, data);
      if (match != VX_SIG_BOX_ABSENT) return match;
    }
    st = box.openNext();
  }
  return st;
}

VXStatus Jpeg2000ReaderSource::readUUIDBox(const uint8_t id[kUUIDSize], std::vector<uint8_t>& data) {
  data.clear();
  if (!m_isFamily) return VX_SIG_BOX_ABSENT;
  J2KResumeScope scope(m_control.get());
  if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
  VXStatus st = findUUIDBox(byteStream(), byteStreamSize(), id, data);
  const VXStatus suspended = scope.suspend();
  if (st != VX_OK) {
    data.clear();
    if (suspended != VX_OK) st = suspended;
    return st;
  }
  return suspended;
}

VXStatus Jpeg2000ReaderSource::readUUIDBoxToStream(const uint8_t id[kUUIDSize], VXIOStreamInf* out) {
  std::vector<uint8_t> data;
  if (VXStatus st = readUUIDBox(id, data); st != VX_OK) return st;
  if (out == nullptr) return VX_ERR_NULL_ARG;
  size_t done = 0;
  while (done < data.size()) {
    const uint32_t piece = uint32_t(std::min<size_t>(data.size() - done, 1u << 30));
    if (out->write(data.data() + done, piece) != piece) return out->lastError();
    done += piece;
  }
  return VX_OK;
}

Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource() {
  m_codestreams.clear();
  m_boxes.clear();
  m_control.reset();
  // Closing is best effort at destruction; the data were only read.
  if (m_stream != nullptr && m_stream->isOpen()) (void)m_stream->close();
  if (m_ownWorldFile != nullptr && m_ownWorldFile->isOpen()) (void)m_ownWorldFile->close();
}

std::unique_ptr<VXIOStreamInf> Jpeg2000ReaderStreamSource::openWorldFile(const VXFilePath& path, bool use) {
  if (!use) return nullptr;
  char ext[8] = {};
  if (VXIGeoCoord::getWorldFileExtension(path, ext) != VX_OK) return nullptr;
  const VXFilePath world = path.replaceExtension(ext);
  if (!pathExists(world)) return nullptr;
  std::unique_ptr<VXIOFileStream> stream(new (std::nothrow) VXIOFileStream());
  if (stream == nullptr || stream->init(world, "rb") != VX_OK) return nullptr;
  return stream;
}

VXStatus Jpeg2000ReaderStreamSource::openFile(const VXFilePath& path, bool useWorldFile) {
  if (!pathExists(path)) return VX_ERR_J2K_FILE_MISSING;
  std::unique_ptr<VXIOFileStream> file(new (std::nothrow) VXIOFileStream());
  if (file == nullptr) return VX_ERR_NO_MEMORY;
  if (file->init(path, "rb") != VX_OK || file->open() != VX_OK) return VX_ERR_J2K_FILE_READ;
  m_ownedStream = std::move(file);
  m_ownWorldFile = openWorldFile(path, useWorldFile);
  return openStream(m_ownedStream.get(), m_ownWorldFile.get());
}

VXStatus Jpeg2000ReaderStreamSource::hasJP2Signature(VXIOStreamInf* stream, bool& found) {
  found = false;
  uint8_t head[sizeof kJP2Signature];
  const uint32_t got = readSome(stream, head, sizeof head);
  if (got < sizeof head) return shortReadStatus(stream);
  if (stream->seek(-int64_t(sizeof head), VX_SEEK_CURRENT) != VX_OK) return stream->lastError();
  found = std::memcmp(head, kJP2Signature, sizeof head) == 0;
  return VX_OK;
}

VXStatus Jpeg2000ReaderStreamSource::sniffJpeg2000Stream(VXIOStreamInf* stream, int& kind) {
  kind = 0;
  if (stream == nullptr) return VX_ERR_NULL_ARG;
  const int64_t start = stream->tell();
  bool jp2 = false;
  if (VXStatus st = hasJP2Signature(stream, jp2); st != VX_OK) return st;
  if (jp2) {
    kind = 2;
    return VX_OK;
  }
  // Fewer bytes than the signature box leave the stream moved: neither kind.
  if (stream->tell() != start) return VX_OK;
  uint8_t head[sizeof kCodestreamStart];
  if (readSome(stream, head, sizeof head) < sizeof head) return shortReadStatus(stream);
  if (stream->seek(-int64_t(sizeof head), VX_SEEK_CURRENT) != VX_OK) return stream->lastError();
  kind = std::memcmp(head, kCodestreamStart, sizeof head) == 0 ? 1 : 0;
  return VX_OK;
}

VXStatus Jpeg2000ReaderStreamSource::openStream(VXIOStreamInf* stream, VXIOStreamInf* worldFile) {
  if (stream == nullptr) return VX_ERR_NULL_ARG;
  m_stream = stream;
  m_worldFile = worldFile;
  auto* control = new (std::nothrow) Jpeg2000CompressedSourceControl(stream, false);
  m_control.reset(control);
  if (control == nullptr) return VX_ERR_NO_MEMORY;
  m_size = control->getSize();
  if (m_size < 0) return VX_ERR_J2K_FILE_READ;
  int kind = 0;
  {
    J2KResumeScope scope(control);
    if (scope.resumeStatus() != VX_OK) return VX_ERR_J2K_FILE_READ;
    if (stream->seek(0, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_J2K_FILE_READ;
    if (sniffJpeg2000Stream(stream, kind) != VX_OK) return VX_ERR_J2K_FILE_READ;
    if (VXStatus st = scope.suspend(); st != VX_OK) return st;
  }
  if (kind == 0) return VX_ERR_J2K_NO_STREAM;
  m_isFamily = kind == 2;
  return readStructure();
}

VXStatus Jpeg2000ReaderStreamSource::readStructure() {
  m_codestreams.clear();
  m_codestreamCount = 0;
  if (!m_isFamily) {
    m_codestreams.resize(1);
    m_codestreams[0].begin = 0;
    m_codestreams[0].end = uint64_t(m_size);
    m_codestreamCount = 1;
    return VX_OK;
  }
  if (VXStatus st = readFamilyStructure(); st != VX_OK) return st;
  if (m_codestreams.empty()) return VX_ERR_FAILURE;
  m_codestreamCount = int(m_codestreams.size());
  return readTopLevelBoxes();
}

VXStatus Jpeg2000ReaderStreamSource::readFamilyStructure() {
  J2KResumeScope scope(m_control.get());
  if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
  JP2InputBox box;
  VXStatus st = box.openAt(m_stream, 0, uint64_t(m_size));
  if (st != VX_OK || box.type() != JP2Type::kSignature) return VX_ERR_J2K_NO_STREAM;
  bool sawFileType = false;
  JP2HeaderReader headerBoxes;
  uint64_t at = box.contentEnd();
  for (; (st = box.openNext()) == VX_OK; at = box.contentEnd()) {
    // A box of length 0 runs to the end of the file: one before the
    // codestream that is not the codestream leaves none to read.
    if (box.runsToEnd() && box.type() != JP2Type::kCodestream && m_codestreams.empty())
      return VX_ERR_J2K_BOX_READ;
    switch (box.type()) {
      case JP2Type::kFileType:
        sawFileType = true;
        break;
      case JP2Type::kHeader:
      case JP2Type::kLayerHeader:
      case JP2Type::kCodestreamHeader:
        if (VXStatus h = headerBoxes.take(box, !m_codestreams.empty()); h != VX_OK) return h;
        break;
      case JP2Type::kCodestream: {
        Codestream cs;
        cs.begin = box.contentStart();
        cs.end = box.contentEnd();
        m_codestreams.push_back(cs);
        break;
      }
      // Codestreams in fragments are not read.
      case JP2Type::kFragmentTable:
        return VX_ERR_J2K_NO_STREAM;
      default:
        break;
    }
  }
  if (st != VX_SIG_BOX_ABSENT) {
    // A codestream box cut short by the end of the file holds a codestream
    // cut short: it runs to the end, whether its length is in LBox or XLBox.
    uint8_t head[16];
    if (st == VX_ERR_J2K_BOX_READ && at <= uint64_t(m_size) && uint64_t(m_size) - at > 8 &&
        m_stream->seek(int64_t(at), VX_SEEK_BEGIN) == VX_OK && readSome(m_stream, head, 8) == 8 &&
        be32(head + 4) == JP2Type::kCodestream) {
      const uint64_t header = be32(head) == 1 ? 16 : 8;
      if (uint64_t(m_size) - at > header) {
        Codestream cs;
        cs.begin = at + header;
        cs.end = uint64_t(m_size);
        m_codestreams.push_back(cs);
      }
    }
    // A damaged box after the codestreams still leaves them readable; the
    // walks of the top-level boxes end before it.
    if (m_codestreams.empty())
      return headerBoxes.codestreamInHeader() ? VX_ERR_J2K_BOX_READ : VX_ERR_J2K_NO_STREAM;
    m_boxesEnd = at;
  }
  if (!sawFileType) return VX_ERR_J2K_NO_STREAM;
  // A codestream inside a header box, where the format has none, and none
  // where it belongs: the file's boxes are out of place.
  if (m_codestreams.empty() && headerBoxes.codestreamInHeader()) return VX_ERR_J2K_BOX_READ;
  m_layer = headerBoxes.finish();
  m_colourOrigin = J2KColourOrigin::kHeaderBoxes;
  return scope.suspend();
}

VXStatus Jpeg2000ReaderStreamSource::openCodestream(int index) {
  if (index < 0 || index >= m_codestreamCount) return VX_ERR_J2K_COMPONENT_INDEX;
  Codestream& cs = m_codestreams[size_t(index)];
  if (cs.open) return VX_OK;
  // The manager's table of stages opens each codestream once before the
  // stages it then makes open it again.
  if (cs.headerRead) {
    cs.open = true;
    return VX_OK;
  }
  J2KResumeScope scope(m_control.get());
  if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
  if (VXStatus st = readCodestreamHeader(index); st != VX_OK) return st;
  return scope.suspend();
}

}  // namespace Vantrel
