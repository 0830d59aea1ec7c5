/*
 * Opens an Orxlet stream from the server's schema reply, builds one record per image, and makes
 * the per-image readers the base stage manager asks for. A reply that reads as a message stream is
 * opened as a network container, and its image list gives the records. Any other reply becomes a
 * single RZ2 record with id 0. After open, postOpen replaces the memory hint with
 * kStreamMemoryHint, so every reader made afterwards uses it.
 */
#include "rz3/readers/OrxletImageStageManager.h"

#include <new>

#include "foundation/base/VXUtilException.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/net/VXIServerConnection.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"
#include "rz3/readers/RZ3letSingleImageReader.h"
#include "rz3/readers/RZ4letSingleImageReader.h"

namespace Vantrel {

OrxletImageStageManager* OrxletImageStageManager::create() {
  return new (std::nothrow) OrxletImageStageManager();
}

OrxletImageStageManager::OrxletImageStageManager() = default;

OrxletImageStageManager::~OrxletImageStageManager() = default;

VXStatus OrxletImageStageManager::open(VXIServerConnection* connection, int32_t memoryUsageHint,
                                       int32_t streamUsageHint) {
  if (connection == nullptr) return VX_ERR_NULL_ARG;
  VXStatus st = connection->getSchema(m_reply);
  if (st != VX_OK) return st;
  if (!m_reply) return RZ3_ERR_READ;
  // Rewound so the message-stream test and the container read the reply from its first byte.
  if ((st = m_reply->seek(0, VX_SEEK_BEGIN)) != VX_OK) return st;
  try {
    if (RZ3MessageReader::isMessageStream(*m_reply)) {
      m_netContainer.reset(new (std::nothrow) RZ3NetSimpleContainer(m_reply.get()));
      if (!m_netContainer) return VX_ERR_NO_MEMORY;
      st = m_netContainer->open();
      if (st != VX_OK) {
        // A container that failed to open is dropped, so later reader creation does not treat the
        // reply as a container.
        m_netContainer.reset();
        return st;
      }
    }
    m_memoryUsageHint = memoryUsageHint;
    m_streamUsageHint = streamUsageHint;
    // Cleared so records from an earlier open do not remain.
    m_records.clear();
    if (!m_netContainer) {
      m_records.push_back(ImageRecord{0, kRecordRZ2, 0});
    } else if (const RZ3List<RZ3ImageDesc>* images = m_netContainer->getImageList()) {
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
            // A single image of unknown kind fails the whole open, before setNumImages is called.
            return VX_ERR_WAVELET_FORMAT_KIND;
        }
        m_records.push_back(record);
      }
    }
  } catch (const VXUtilException& e) {
    // Exceptions from the container or the record list come back as statuses.
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  setNumImages(static_cast<int>(m_records.size()));
  return postOpen();
}

VXStatus OrxletImageStageManager::postOpen() {
  // Overrides the hint given to open; RZ3/RZ4 readers map hint 4 to the full memory model.
  m_memoryUsageHint = kStreamMemoryHint;
  return VX_OK;
}

VXStatus OrxletImageStageManager::createRZ2Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  *reader = nullptr;
  // Inside a container, the RZ2 header is the image's foreign header stream; a bare RZ2 stream
  // uses the reply itself.
  VXIOStreamInf* stream = m_netContainer ? m_netContainer->foreignHeaderStream(imageId) : m_reply.get();
  if (stream == nullptr) return VX_ERR_WAVELET_CREATE;
  // Rewound because open or an earlier reader may already have read from this stream.
  VXStatus st = stream->seek(0, VX_SEEK_BEGIN);
  if (st != VX_OK) return st;
  return OrvexRZ2ReaderFactory::createStreamReader(this, stream, nullptr, m_memoryUsageHint,
                                                   m_streamUsageHint, kRZ2CacheEntries, -1, reader);
}

template <typename Reader>
static VXStatus makeStreamedReader(OrxletImageStageManager* manager, RZ3NetSimpleContainer* container,
                                   uint32_t imageId, int32_t memoryHint, int32_t streamHint,
                                   OrvexSingleImageReaderBase** reader) {
  *reader = nullptr;
  // Only a streamed container carries RZ3/RZ4 images; a bare RZ2 stream has none.
  if (container == nullptr) return RZ3_ERR_MISSING;
  Reader* r = Reader::create();
  if (r == nullptr) return VX_ERR_NO_MEMORY;
  const VXStatus st =
      r->initialize(manager, container, imageId, nullptr, memoryHint, streamHint,
                    OrxletImageStageManager::kCacheEntries, OrxletImageStageManager::kHashBuckets);
  if (st != VX_OK) {
    // Releases the one reference from create, so a failed reader is freed; on success that
    // reference passes to the caller.
    r->release();
    return st;
  }
  *reader = r;
  return VX_OK;
}

VXStatus OrxletImageStageManager::createRZ3Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  return makeStreamedReader<RZ3letSingleImageReader>(this, m_netContainer.get(), imageId, m_memoryUsageHint,
                                                     m_streamUsageHint, reader);
}

VXStatus OrxletImageStageManager::createRZ4Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) {
  return makeStreamedReader<RZ4letSingleImageReader>(this, m_netContainer.get(), imageId, m_memoryUsageHint,
                                                     m_streamUsageHint, reader);
}

}  // namespace Vantrel
