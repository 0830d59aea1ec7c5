/*
 * Tells a wavelet source's generation from its 8-byte lead, opens it, lists its images and makes
 * one reader per image on request. A whole RZ2 file is one image read straight from the stream.
 * RZ3 and RZ4 sources go through an RZ3FileSimpleContainer, whose image list gives the records,
 * with the contents image kept apart as the auxiliary record. After listing, postOpen opens the
 * container's stream once to size the images' plane tables, which can change the memory hint that
 * every later reader gets. openPath or openStream must succeed before createImageStage is called;
 * a failed open clears the container, the records and the stream it set.
 */
#include "rz3/readers/OrvexImageStageManager.h"

#include <cstring>
#include <new>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXUtilException.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3Packet.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"
#include "rz3/readers/RZ3SingleImageReader.h"
#include "rz3/readers/RZ4SingleImageReader.h"

namespace Vantrel {

namespace {

// Every lead must start with these four bytes; the next four are the version, which is kept in
// m_version.
constexpr uint8_t kMagic[4] = {'v', 'o', 'r', 'x'};
constexpr int kLead = 8;

// The 8 lead bytes at the start of the stream, the stream left at 0.
VXStatus readLead(VXIOStreamInf& stream, uint8_t lead[kLead]) {
  // Seeks to 0 first, so the lead is read wherever the stream was left.
  VXStatus st = stream.seek(0, VX_SEEK_BEGIN);
  if (st != VX_OK) return st;
  const uint32_t got = stream.read(lead, kLead);
  if (got < uint32_t(kLead)) {
    // A short read at the end of the stream means the source is too short to hold a lead and is
    // reported as not readable. Otherwise the stream's own error code is returned when it has one.
    const int error = stream.atEnd() ? 0 : stream.lastError();
    return error != 0 ? VXStatus(error) : VX_ERR_WAVELET_NOT_READABLE;
  }
  // Rewound again, so the container or RZ2 reader that reads next starts at the lead.
  return stream.seek(0, VX_SEEK_BEGIN);
}

}  // namespace

VXStatus OrvexImageStageManager::getGenerationFromLead(const uint8_t lead[8], int& generation,
                                                       bool& isRaster) {
  if (lead == nullptr || std::memcmp(lead, kMagic, 4) != 0) return VX_ERR_WAVELET_NOT_READABLE;
  // lead[4] is the major version and lead[5] the minor. Major 1 or 2 gives RZ2. Major 3 with minor
  // 2 gives RZ3, and with minor 4 gives RZ4. Major 4 gives RZ4 that is not raster, which
  // openStreamContents refuses.
  switch (lead[4]) {
    case 1:
    case 2:
      generation = kSniffRZ2;
      isRaster = true;
      return VX_OK;
    case 3:
      generation = lead[5] < 4 ? kSniffRZ3 : kSniffRZ4;
      isRaster = true;
      return VX_OK;
    case 4:
      generation = kSniffRZ4;
      isRaster = false;
      return VX_OK;
    default:
      return VX_ERR_WAVELET_VERSION;
  }
}

VXStatus OrvexImageStageManager::getGenerationOfFile(VXIOStreamInf& stream, int& generation, bool& isRaster) {
  uint8_t lead[kLead];
  VXStatus st = readLead(stream, lead);
  if (st != VX_OK) return st;
  return getGenerationFromLead(lead, generation, isRaster);
}

VXStatus OrvexImageStageManager::getGenerationOfFile(const VXFilePath& path, int& generation,
                                                     bool& isRaster) {
  // A folder opens for reading on Linux but never reads; it is simply not a
  // file that can be opened, as on the platforms where the open itself fails.
  if (isDirectory(path)) return VX_ERR_WAVELET_NOT_READABLE;
  // The stream lives only for the sniff and is closed before returning, whatever the result.
  VXIOFileStream stream;
  if (stream.init(path, "rb") != VX_OK || stream.open() != VX_OK) return VX_ERR_WAVELET_NOT_READABLE;
  const VXStatus st = getGenerationOfFile(stream, generation, isRaster);
  (void)stream.close();  // read only: the detection result is the answer
  return st;
}

int32_t OrvexImageStageManager::adjustMemoryHint(int32_t hint, int64_t fullMemoryEstimate) noexcept {
  // Example: automatic hint 1 with an estimate of 0x10000001 bytes gives partial hint 2. An
  // estimate equal to the budget, or any hint other than automatic, comes back unchanged.
  return hint == kMemoryHintAutomatic && fullMemoryEstimate > kFullMemoryBudget ? kMemoryHintPartial : hint;
}

OrvexImageStageManager::OrvexImageStageManager() = default;

OrvexImageStageManager* OrvexImageStageManager::create() {
  return new (std::nothrow) OrvexImageStageManager();
}

// Readers hold the manager, so none is left when it goes; the container
// reads through the stream and goes first.
OrvexImageStageManager::~OrvexImageStageManager() {
  m_container.reset();
  dropStream();
}

void OrvexImageStageManager::dropStream() {
  // Only a stream the manager opened itself is closed and deleted; a caller's stream is only
  // forgotten.
  if (m_ownsStream && m_stream != nullptr) {
    if (m_stream->isOpen()) (void)m_stream->close();  // dropped: no one to tell
    delete m_stream;
  }
  m_stream = nullptr;
  m_ownsStream = false;
}

VXStatus OrvexImageStageManager::openPath(const VXFilePath& path, int32_t memoryUsageHint,
                                          int32_t streamUsageHint) {
  // A folder is refused before any open is tried.
  if (isDirectory(path)) return VX_ERR_WAVELET_OPEN_PATH;
  auto* stream = new (std::nothrow) VXIOFileStream();
  if (stream == nullptr) return VX_ERR_NO_MEMORY;
  if (stream->init(path, "rb") != VX_OK || stream->open() != VX_OK) {
    delete stream;
    return VX_ERR_WAVELET_OPEN_PATH;
  }
  // m_ownsStream is still false here, so when openStream fails this function deletes the stream
  // itself; openStream has already forgotten it.
  const VXStatus st = openStream(stream, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) {
    if (stream->isOpen()) (void)stream->close();  // the open failure is reported
    delete stream;
    return st;
  }
  // Set only after success, so the destructor deletes the stream only on the path that did not
  // delete it here.
  m_ownsStream = true;
  return VX_OK;
}

// A failed open leaves nothing behind, as for a path: no container reading
// through the caller's stream and no images listed from it.
VXStatus OrvexImageStageManager::openStream(VXIOStreamInf* stream, int32_t memoryUsageHint,
                                            int32_t streamUsageHint) {
  // Stale text from an earlier open is cleared first; text set during this open survives the reset
  // below.
  m_openFailureText.clear();
  const VXStatus st = openStreamContents(stream, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) {
    // The container is dropped before the stream is forgotten, since it reads through that stream.
    m_container.reset();
    m_records.clear();
    m_auxiliary.reset();
    setNumImages(0);
    // Forgotten only when this open set it, so a different stream from an earlier open stays in
    // place.
    if (m_stream == stream) m_stream = nullptr;
  }
  return st;
}

VXStatus OrvexImageStageManager::openStreamContents(VXIOStreamInf* stream, int32_t memoryUsageHint,
                                                    int32_t streamUsageHint) {
  if (stream == nullptr) return VX_ERR_BAD_PARAM;
  // A closed stream is opened here; an open one is used from wherever readLead rewinds it.
  if (!stream->isOpen()) {
    const VXStatus st = stream->open();
    if (st != VX_OK) return st;
  }
  uint8_t lead[kLead];
  VXStatus st = readLead(*stream, lead);
  if (st != VX_OK) return st;
  // The magic is checked before the version bytes are copied, so m_version never takes bytes from
  // a lead without it.
  if (std::memcmp(lead, kMagic, 4) != 0) return VX_ERR_WAVELET_NOT_READABLE;
  std::memcpy(m_version, lead + 4, 4);
  int generation = 0;
  bool isRaster = false;
  st = getGenerationFromLead(lead, generation, isRaster);
  if (st != VX_OK) return st;
  // RZ4 that is not raster (major 4) is refused with its own status.
  if (generation == kSniffRZ4 && !isRaster) return VX_ERR_WAVELET_STREAM_V4;

  // Set before the container, so a whole RZ2 file's reader, made later by createRZ2Reader, reads
  // this stream.
  m_stream = stream;
  // A whole RZ2 file has no container and counts as one image.
  int count = 1;
  if (generation != kSniffRZ2) {
    auto* container =
        new (std::nothrow) RZ3FileSimpleContainer(stream, streamUsageHint == kStreamHintKeepOpen);
    if (container == nullptr) return VX_ERR_NO_MEMORY;
    m_container.reset(container);
    try {
      // Exceptions from the container's open become statuses, so openStream can still clear up.
      st = container->open();
    } catch (const VXUtilException& e) {
      st = e.getCode();
    } catch (const std::bad_alloc&) {
      st = VX_ERR_NO_MEMORY;
    }
    if (st != VX_OK) {
      // Kept past the container, which a failed open does not keep.
      if (const RZ3PacketDB* db = container->getPacketDB()) {
        try {
          m_openFailureText = db->describeWalkStop();
        } catch (const std::bad_alloc&) {
          m_openFailureText.clear();  // the status alone still tells the failure
        }
      }
      return st;
    }
    const RZ3List<RZ3ImageDesc>* images = container->getImageList();
    // Used only to reserve room; listImages reads the image list again to build the records.
    count = images != nullptr ? int(images->size()) : 0;
  }
  st = listImages(count, memoryUsageHint, streamUsageHint);
  // A container that lists no image fails only when its image is asked
  // for, with a status that tells nothing of why: said here while the
  // packets are known.
  if (st == VX_OK && m_container && m_records.empty()) describeMissingPart("any image's header packet");
  return st;
}

void OrvexImageStageManager::describeMissingPart(const std::string& what) {
  const RZ3PacketDB* db = m_container ? m_container->getPacketDB() : nullptr;
  if (db == nullptr) return;
  try {
    m_openFailureText = db->describeMissingPart(what);
  } catch (const std::bad_alloc&) {
    m_openFailureText.clear();  // the status alone still tells the failure
  }
}

VXStatus OrvexImageStageManager::listImages(int count, int32_t memoryUsageHint, int32_t streamUsageHint) {
  // Stored before postOpen, which reads m_memoryUsageHint and may replace it.
  m_memoryUsageHint = memoryUsageHint;
  m_streamUsageHint = streamUsageHint;
  // Cleared so a second open lists none of the first open's images.
  m_records.clear();
  m_auxiliary.reset();
  try {
    m_records.reserve(size_t(count > 0 ? count : 0));
    if (!m_container) {
      // The whole RZ2 file has image id 0, and its numLevels is filled when its reader is made.
      m_records.push_back(ImageRecord{0, kRecordRZ2, 0});
    } else {
      const RZ3List<RZ3ImageDesc>* images = m_container->getImageList();
      if (images != nullptr) {
        const int32_t contentsId = m_container->getContentsImageId();
        for (const RZ3ImageDesc& desc : *images) {
          ImageRecord record{desc.imageId, 0, 0};
          switch (desc.kind) {
            case kKindRZ3:
              record.generation = kRecordRZ3;
              break;
            case kKindEmbeddedRZ2:
              record.generation = kRecordRZ2;
              break;
            case kKindRZ4:
              record.generation = kRecordRZ4;
              break;
            default:
              // An unknown kind fails the whole open; openStream then clears the records pushed so
              // far.
              return VX_ERR_WAVELET_FORMAT_KIND;
          }
          // The contents image becomes the auxiliary record, not a listed image, and a negative
          // contents id matches no image. Example: ids 1, 2, 3 with contents id 3 give two
          // records, two images and an auxiliary record with id 3.
          if (contentsId >= 0 && desc.imageId == uint32_t(contentsId)) {
            if (!m_auxiliary) m_auxiliary = std::make_unique<ImageRecord>();
            *m_auxiliary = record;
          } else {
            m_records.push_back(record);
          }
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  // The image count leaves out the auxiliary record.
  setNumImages(int(m_records.size()));
  return postOpen();
}

VXStatus OrvexImageStageManager::postOpen() {
  // A whole RZ2 file has no plane tables to estimate, and its hint stays as given.
  if (!m_container) return VX_OK;
  // Opened here for any hint, not only the automatic one, and closed at the end; a failure of
  // either fails the open.
  VXStatus st = m_container->openStream();
  if (st != VX_OK) return st;
  int32_t hint = m_memoryUsageHint;
  if (hint == kMemoryHintAutomatic) {
    int64_t total = 0;
    const RZ3List<RZ3ImageDesc>* images = m_container->getImageList();
    if (images != nullptr) {
      for (const RZ3ImageDesc& desc : *images) {
        // Embedded RZ2 images add nothing to the estimate.
        if (desc.kind == kKindEmbeddedRZ2) continue;
        if (desc.kind != kKindRZ3 && desc.kind != kKindRZ4) {
          (void)m_container->closeStream();  // the estimate's failure is reported
          return VX_ERR_WAVELET_FORMAT_KIND;
        }
        RZ3Packet* header = nullptr;
        RZ3Packet* planeset = nullptr;
        // Each image's header and planeset packets are looked up by type and image id, and
        // together they give its full-memory estimate.
        st = m_container->findFirst(RZ3PacketType::query(kRZ3PacketHeader, desc.imageId), header);
        if (st == VX_OK)
          st = m_container->findFirst(RZ3PacketType::query(kRZ3PacketPlaneset, desc.imageId), planeset);
        auto* hp = dynamic_cast<RZ3HeaderPacket*>(header);
        auto* pp = dynamic_cast<RZ3PlanesetPacket*>(planeset);
        // A found packet of the wrong class, or a header without info, counts as missing.
        if (st == VX_OK && (hp == nullptr || hp->info() == nullptr || pp == nullptr)) st = RZ3_ERR_MISSING;
        // When the header was found but no planeset was, the packets' own words name that part for
        // getOpenFailureText.
        if (st == RZ3_ERR_MISSING && header != nullptr && planeset == nullptr)
          describeMissingPart("the planeset packet of image " + std::to_string(desc.imageId));
        if (st != VX_OK) {
          (void)m_container->closeStream();  // the estimate's failure is reported
          return st;
        }
        // Example of the sum below: a total of INT64_MAX - 10 with an estimate of 20 leaves room
        // 10, so the total becomes INT64_MAX instead of wrapping.
        const uint64_t estimate = RZ3FileSimplePlaneSource::estimateFullMemory(*hp->info(), *pp);
        // Saturates: one huge image is already over the budget.
        const uint64_t room = uint64_t(INT64_MAX) - uint64_t(total);
        total = estimate > room ? INT64_MAX : total + int64_t(estimate);
      }
    }
    hint = adjustMemoryHint(hint, total);
  }
  // The adjusted hint is stored only after the container's stream closes cleanly, and readers made
  // afterwards receive it.
  st = m_container->closeStream();
  if (st != VX_OK) return st;
  m_memoryUsageHint = hint;
  return VX_OK;
}

const OrvexImageStageManager::ImageRecord* OrvexImageStageManager::getImageRecord(int index) const {
  // The auxiliary record is not reachable by index; getAuxiliaryRecord returns it.
  if (index < 0 || size_t(index) >= m_records.size()) return nullptr;
  return &m_records[size_t(index)];
}

VXStatus OrvexImageStageManager::getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision,
                                            uint8_t& build) const {
  // The four bytes after the magic, in lead order; all zeros before any lead was read.
  major = m_version[0];
  minor = m_version[1];
  revision = m_version[2];
  build = m_version[3];
  return VX_OK;
}

void OrvexImageStageManager::getLead(uint8_t lead[8]) const noexcept {
  // Rebuilt from the magic and the stored version, not kept from the stream.
  std::memcpy(lead, kMagic, 4);
  std::memcpy(lead + 4, m_version, 4);
}

void OrvexImageStageManager::finishStage(ImageRecord& record, OrvexSingleImageReaderBase* reader,
                                         VXIImageStage** stage) {
  // Overwritten each time a reader is made for this record.
  record.numLevels = reader->getNumLevels();
  reader->setNumThreads(m_numThreads);
  *stage = reader;
}

VXStatus OrvexImageStageManager::createImageStage(int index, VXIImageStage** stage) {
  // *stage is cleared right after this check, so a caller sees null on every failure.
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  if (index < 0 || size_t(index) >= m_records.size()) return VX_ERR_BAD_PARAM;
  ImageRecord& record = m_records[size_t(index)];
  OrvexSingleImageReaderBase* reader = nullptr;
  VXStatus st;
  // The record's generation picks the maker, and each maker gets the record's image id.
  switch (record.generation) {
    case kRecordRZ4:
      st = createRZ4Reader(record.imageId, &reader);
      break;
    case kRecordRZ3:
      st = createRZ3Reader(record.imageId, &reader);
      break;
    case kRecordRZ2:
      st = createRZ2Reader(record.imageId, &reader);
      break;
    default:
      return VX_ERR_WAVELET_FORMAT_KIND;
  }
  if (st != VX_OK) return st;
  // A maker that reports success without giving a reader is still a failure.
  if (reader == nullptr) return VX_ERR_FAILURE;
  finishStage(record, reader, stage);
  return VX_OK;
}

VXStatus OrvexImageStageManager::createAuxiliaryImageStage(VXIImageStage** stage) {
  if (stage == nullptr) return VX_ERR_NULL_ARG;
  *stage = nullptr;
  // With no contents image, the call succeeds with a null stage.
  if (!m_auxiliary) return VX_OK;
  OrvexSingleImageReaderBase* reader = nullptr;
  // The auxiliary image is always opened with the RZ4 reader.
  const VXStatus st = createRZ4Reader(m_auxiliary->imageId, &reader);
  if (st != VX_OK) return st;
  if (reader == nullptr) return VX_ERR_FAILURE;
  finishStage(*m_auxiliary, reader, stage);
  return VX_OK;
}

VXStatus OrvexImageStageManager::createRZ2Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  *reader = nullptr;
  // Inside a container, the embedded RZ2 image arrives as its own sub-stream, which the unique_ptr
  // gives up to the factory with true. A whole file passes the manager's stream with false.
  if (m_container) {
    std::unique_ptr<VXIOStreamInf> sub;
    const VXStatus st = m_container->openEmbeddedRZ2(imageId, sub);
    if (st != VX_OK) return st;
    return OrvexRZ2ReaderFactory::createFileReader(this, sub.release(), true, nullptr, m_memoryUsageHint,
                                                   m_streamUsageHint, reader);
  }
  return OrvexRZ2ReaderFactory::createFileReader(this, m_stream, false, nullptr, m_memoryUsageHint,
                                                 m_streamUsageHint, reader);
}

namespace {

template <class Reader>
VXStatus openWaveletReader(OrvexImageStageManager* manager, RZ3FileSimpleContainer* container,
                           uint32_t imageId, int32_t memoryHint, int32_t streamHint,
                           OrvexSingleImageReaderBase** out) {
  *out = nullptr;
  // create gives one reference. A failed initialize releases it, so *out is set only on success
  // and nothing is left behind.
  Reader* reader = Reader::create();
  if (reader == nullptr) return VX_ERR_NO_MEMORY;
  const VXStatus st = reader->initialize(manager, container, imageId, nullptr, memoryHint, streamHint);
  if (st != VX_OK) {
    reader->release();
    return st;
  }
  *out = reader;
  return VX_OK;
}

}  // namespace

VXStatus OrvexImageStageManager::createRZ3Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  return openWaveletReader<RZ3SingleImageReader>(this, m_container.get(), imageId, m_memoryUsageHint,
                                                 m_streamUsageHint, reader);
}

VXStatus OrvexImageStageManager::createRZ4Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  return openWaveletReader<RZ4SingleImageReader>(this, m_container.get(), imageId, m_memoryUsageHint,
                                                 m_streamUsageHint, reader);
}

}  // namespace Vantrel
