/*
 * Connects RZ2 files to the image-reader framework. The factory hook builds a reader, and
 * initialize reads the lead bytes, the optional metadata block and the file size, then closes the
 * stream. It then records size and name metadata, chooses dithering and loads an RZ2FileDBInfo
 * over the same stream. initCommon derives the dimensions, colour space, geo coordinates and
 * magnification range from that database. Decoding goes decodeBegin, then decodeStrip for each
 * strip, then decodeEnd. The decoder is created once and reads through the database that this
 * reader owns.
 */
#include "rz2/RZ2ImageReader.h"

#include <cmath>
#include <new>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataClassicalReader.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXIScene.h"
#include "rz2/RZ2FileDBInfo.h"
#include "rz2/RZ2FileFormat.h"
#include "rz2/RZ2letImageReader.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"

namespace Vantrel {

namespace {

constexpr const char* kNoDitherName = "IMAGE::NO_DITHER";
// initialize compares both hints for equality; any other value leaves the option off.
constexpr int32_t kStreamHintKeepOpen = 2;
constexpr int32_t kMemoryHintCacheGroups = 4;
// Scene levels go down to the largest magnification.
constexpr int64_t kMinLevel = -20;

// If create fails, no reader exists to take ownership, so an owned stream is deleted here. If
// initialize fails, the reader already holds the stream and its ownership flag, so the stream is
// not deleted here.
VXStatus makeFileReader(VXIImageStageManager* manager, VXIOStreamInf* stream, bool ownsStream,
                        VXIOStreamInf* worldFile, int32_t memoryUsageHint, int32_t streamUsageHint,
                        OrvexSingleImageReaderBase** reader) {
  RZ2ImageReader* r = RZ2ImageReader::create();
  if (r == nullptr) {
    if (ownsStream) delete stream;
    return VX_ERR_NO_MEMORY;
  }
  const VXStatus st = r->initialize(manager, stream, ownsStream, worldFile, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) {
    r->release();
    return st;
  }
  *reader = r;
  return VX_OK;
}

}  // namespace

// Registers the file reader maker first and then the stream reader.
void installRZ2Readers() {
  OrvexRZ2ReaderFactory::setFileReaderMaker(&makeFileReader);
  installRZ2StreamReader();
}

RZ2ImageReader* RZ2ImageReader::create() { return new (std::nothrow) RZ2ImageReader(); }

RZ2ImageReader::RZ2ImageReader() : OrvexSingleImageReaderBase(false) {
  (void)setStripHeight(kStripHeight);  // a fixed, valid height
}

RZ2ImageReader::~RZ2ImageReader() {
  // Teardown order matters. The decoder was built over m_db, so it goes first. The database
  // borrows m_stream, so it is deleted before the stream.
  m_decoder.reset();
  delete m_db;
  m_db = nullptr;
  if (m_ownsStream && m_stream != nullptr) {
    if (m_stream->isOpen()) (void)m_stream->close();  // nothing to report from a destructor
    delete m_stream;
  }
}

VXStatus RZ2ImageReader::initialize(VXIImageStageManager* manager, VXIOStreamInf* stream, bool ownsStream,
                                    VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                    int32_t streamUsageHint) {
  // Stored before any check, so an owned stream is still freed by the destructor when initialize
  // fails early.
  m_stream = stream;
  m_ownsStream = ownsStream;
  if (stream == nullptr) return VX_ERR_NULL_ARG;
  if (VXStatus st = init(false); st != VX_OK) return st;
  if (!stream->isOpen()) {
    if (VXStatus st = stream->open(); st != VX_OK) return st;
  }
  if (VXStatus st = stream->seek(0, VX_SEEK_BEGIN); st != VX_OK) return st;
  uint8_t lead[kLeadSize];
  // A short read at end of file means the file is smaller than the lead; any other short read
  // reports the stream's own error.
  if (stream->read(lead, kLeadSize) != uint32_t(kLeadSize))
    return stream->atEnd() ? VX_ERR_WAVELET_NOT_READABLE : VXStatus(stream->lastError());
  if (VXStatus st = readMetadataBlock(); st != VX_OK) return st;
  if (stream->seek(0, VX_SEEK_END) != VX_OK) return stream->lastError();
  // The size is taken from the end position reached by the seek just above.
  const int64_t size = stream->tell();
  if (size < 0) return stream->lastError();
  if (VXStatus st = stream->close(); st != VX_OK) return st;

  VXStatus st = statusOfCall([&]() -> VXStatus {
    VXIMetadataDatabase* metadata = getOwnMetadata();
    if (!metadata->hasTag(VXI_TAG_INPUT_FILE_SIZE)) {
      const double bytes = double(size);
      if (VXStatus s = metadata->add(VXIMetadataRecord(VXI_TAG_INPUT_FILE_SIZE, VXI_MD_FLOAT64, &bytes));
          s != VX_OK)
        return s;
    }
    const char* name = stream->idText();
    if (!metadata->hasTag(VXI_TAG_INPUT_NAME) && name != nullptr && name[0] != '\0') {
      const char* text = name;
      if (VXStatus s = metadata->add(VXIMetadataRecord(VXI_TAG_INPUT_NAME, VXI_MD_ASCII, &text)); s != VX_OK)
        return s;
    }
    // Dithering is on unless the metadata carry the no-dither name.
    m_dither = !metadata->hasName(kNoDitherName);
    return VX_OK;
  });
  if (st != VX_OK) return st;

  // The database is built over the same stream; it does not own that stream.
  auto* db = new (std::nothrow) RZ2FileDBInfo(stream, m_dither, streamUsageHint == kStreamHintKeepOpen,
                                              memoryUsageHint == kMemoryHintCacheGroups);
  if (db == nullptr) return VX_ERR_NO_MEMORY;
  try {
    st = db->load();
  } catch (const VXUtilException& e) {
    st = e.getCode();
  } catch (...) {
    st = VX_ERR_WAVELET_CREATE;
  }
  // m_db is set only after a successful load, so a half-loaded database is never kept.
  if (st != VX_OK) {
    delete db;
    return st;
  }
  m_db = db;
  return initCommon(manager, worldFile, memoryUsageHint, streamUsageHint, lead);
}

VXStatus RZ2ImageReader::readMetadataBlock() {
  VXIOStreamInf& s = *m_stream;
  if (s.seek(0, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_WAVELET_STREAM_SETUP;
  RZ2FileHeader header;
  if (VXStatus st = header.read(s); st != VX_OK) return st;
  if (header.metadataOffset == 0) return VX_OK;
  // The block and its marker lie past the file's end: the file is cut short
  // (the metadata come last), which is no failure to set a stream up.
  if (s.seek(0, VX_SEEK_END) != VX_OK) return VX_ERR_WAVELET_STREAM_SETUP;
  const int64_t size = s.tell();
  if (size < 0) return VX_ERR_WAVELET_STREAM_SETUP;
  // The two marker bytes must fit inside the file: with size 1000, offset 998 passes and 999 is
  // refused.
  if (int64_t{header.metadataOffset} > size - 2) return VX_ERR_RZ2_READ;
  if (s.seek(header.metadataOffset, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_WAVELET_STREAM_SETUP;
  uint8_t m[2];
  if (s.read(m, 2) != 2) return VX_ERR_WAVELET_STREAM_SETUP;
  // A wrong marker at the metadata offset is no error; the image simply opens without a metadata
  // block.
  if (m[0] != RZ2Format::kMarker || m[1] != RZ2Format::kMetadataMarker) return VX_OK;
  VXIMetadataClassicalReader reader(getOwnMetadata(), &s);
  // A damaged block keeps the records read before the damage; the image
  // still opens.
  (void)statusOfCall([&] { return reader.read(); });
  return VX_OK;
}

VXStatus RZ2ImageReader::initCommon(VXIImageStageManager* manager, VXIOStreamInf* worldFile,
                                    int32_t memoryUsageHint, int32_t streamUsageHint,
                                    const uint8_t lead[kLeadSize]) {
  if (m_db == nullptr) return VX_ERR_NULL_ARG;
  if (VXStatus st = OrvexImageReaderInterface::initialize(memoryUsageHint, streamUsageHint, lead);
      st != VX_OK) {
    return st;
  }
  setStageManager(manager);
  return statusOfCall([&]() -> VXStatus {
    const RZ2Rect& region = m_db->region();
    // The image size is that of the database's region, not the full size given in the header.
    if (VXStatus st = setDimensions(uint32_t(region.width()), uint32_t(region.height())); st != VX_OK)
      return st;
    VXIColorSpace cs = VXI_CS_GRAY;
    // Only 1, 3 or 4 bands map to a colour space, matching the band counts the header reader
    // accepts.
    switch (m_db->bands()) {
      case 1:
        cs = VXI_CS_GRAY;
        break;
      case 3:
        cs = VXI_CS_RGB;
        break;
      case 4:
        cs = VXI_CS_CMYK;
        break;
      default:
        return VX_ERR_WAVELET_COLOR_SPACE;
    }
    VXIPixel pixel(cs, uint16_t(m_db->bands()), VXI_DT_UINT8, nullptr);
    VXIGeoCoord geo;
    bool found = false;
    if (VXStatus st = readGeoCoordFromMetadata(getMetadata(), geo, found); st != VX_OK) return st;
    if (VXStatus st = setDefaultGeoCoord(*this); st != VX_OK) return st;
    // The defaults are set first, so geo coordinates found in metadata replace them.
    if (VXStatus st = found ? adoptGeoCoord(geo, "metadata records") : VX_OK; st != VX_OK) return st;
    if (VXStatus st = initFromMetadata(getOwnMetadata(), pixel, true, false); st != VX_OK) return st;
    // The smallest magnification is 2^-levels: 5 levels give 1/32.
    if (VXStatus st = setMagnification(std::ldexp(1.0, -int(getNumLevels())), kMaxMagnification); st != VX_OK)
      return st;
    // Reading a world file is optional; a null stream skips it.
    if (worldFile != nullptr) {
      bool applied = false;
      if (VXStatus st = readWorldFileStream(*worldFile, applied, false); st != VX_OK) return st;
    }
    return VX_OK;
  });
}

uint8_t RZ2ImageReader::getNumLevels() const {
  // Levels below the level offset are not counted; the result is 0 before the database is loaded.
  return m_db != nullptr ? uint8_t(m_db->levels() - m_db->levelOffset()) : 0;
}

const char* RZ2ImageReader::getSourceName() const {
  return m_stream != nullptr ? m_stream->idText() : nullptr;
}

VXStatus RZ2ImageReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (m_db == nullptr || !(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
    return VX_ERR_MAGNIFICATION;
  const int64_t level = levelFromMagnification(magnification);
  // Levels run from -20 (largest magnification) up to the level count, where the image is
  // smallest.
  if (level < kMinLevel || level > getNumLevels()) return VX_ERR_MAGNIFICATION;
  int64_t w = 0, h = 0;
  m_db->dimsAtLevel(level, w, h);
  // The size at a large magnification may leave what the image model can
  // describe.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return VX_ERR_MAGNIFICATION;
  width = uint32_t(w);
  height = uint32_t(h);
  return VX_OK;
}

VXStatus RZ2ImageReader::mapSceneToLevelRegion(const VXIScene& scene, RZ2Rect& rect, int64_t& level) const {
  if (m_db == nullptr) return VX_ERR_NULL_ARG;
  const int64_t a = levelFromMagnification(scene.getMagnification());
  if (a < kMinLevel || a > getNumLevels()) return VX_ERR_MAGNIFICATION;
  const RZ2Rect request(scene.getFirstCol(), scene.getFirstRow(), scene.getLastCol(), scene.getLastRow());
  return m_db->mapRegionAtLevel(request, a, rect, level);
}

VXStatus RZ2ImageReader::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  if (m_db == nullptr) return VX_ERR_NULL_ARG;
  // Created on the first scene and reused for later scenes, which gives each scene a fresh
  // beginScene.
  if (!m_decoder) {
    m_decoder.reset(new (std::nothrow) RZ2Decoder(m_db, getInterruptDelegate()));
    if (!m_decoder) return VX_ERR_NO_MEMORY;
  }
  // The delegate as it is now: the tile cache swaps delegates per read and
  // may free the old one.
  m_decoder->setInterruptDelegate(getInterruptDelegate());
  RZ2Rect rect;
  int64_t level = 0;
  if (VXStatus st = mapSceneToLevelRegion(scene, rect, level); st != VX_OK) return st;
  // The strip height is fixed in the constructor, so every scene is cut into strips of the same
  // height.
  return m_decoder->beginScene(rect, level, getStripHeight());
}

VXStatus RZ2ImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // A strip requested before any decodeBegin has no decoder and fails.
  if (!m_decoder) return VX_ERR_RZ2_CATCH_ALL;
  return m_decoder->decodeStrip(buffer);
}

// With no decoder, nothing was begun, so there is nothing to end.
VXStatus RZ2ImageReader::decodeEnd() { return m_decoder ? m_decoder->endScene() : VX_OK; }

}  // namespace Vantrel
