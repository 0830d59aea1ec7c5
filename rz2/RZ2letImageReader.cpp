/*
 * A streamed RZ2 image reader whose blocks come from a server and are kept in a block cache,
 * described by a database built from the server's first reply. initialize reads that reply,
 * creates the cache and database, and records identity bytes for the image. buildRequest and
 * fetchDataForScene turn a scene into a block request kept under a size limit, and exchange sends
 * it and absorbs the reply into the database and cache. writeData and readData save and restore
 * the database as one message, and readData accepts only a message whose identity bytes match. The
 * database lock is held only around steps that touch the database, and m_invalid marks a cache
 * emptied by a failed restore.
 */
#include "rz2/RZ2letImageReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIScene.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2BlockRequests.h"
#include "rz2/RZ2FileFormat.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2MsgBuilder.h"
#include "rz2/RZ2OrxletDBInfo.h"
#include "rz3/net/VXIServerConnection.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"

namespace Vantrel {

namespace {

// Starting size and growth factor of the in-memory streams used for requests and identity bytes.
constexpr uint32_t kScratchSize = 4096;
constexpr float kScratchGrowth = 2.0f;
// The first four lead bytes passed to initCommon; the database version supplies the next three.
constexpr char kLeadMagic[4] = {'v', 'o', 'r', 'x'};

// Factory hook for the server's first reply. The reader is handed out only if initialize succeeds;
// otherwise it is released and *reader is left untouched.
VXStatus makeStreamReader(VXIImageStageManager* manager, VXIOStreamInf* reply, VXIOStreamInf* worldFile,
                          int32_t memoryUsageHint, int32_t streamUsageHint, int32_t cacheEntries,
                          int64_t cacheByteLimit, OrvexSingleImageReaderBase** reader) {
  if (reply == nullptr) return VX_ERR_WAVELET_CREATE;
  RZ2letImageReader* r = RZ2letImageReader::create();
  if (r == nullptr) return VX_ERR_NO_MEMORY;
  const VXStatus st = r->initialize(manager, *reply, worldFile, memoryUsageHint, streamUsageHint,
                                    cacheEntries, cacheByteLimit);
  if (st != VX_OK) {
    r->release();
    return st;
  }
  *reader = r;
  return VX_OK;
}

// Holds the database's lock for one step; never across an exchange.
class DBLock {
 public:
  explicit DBLock(RZ2DBInfo& db) : m_db(db), m_status(db.lock()) {}
  // Unlocks only a lock that was actually taken, so a failed lock is never unlocked.
  ~DBLock() {
    if (m_status == VX_OK) (void)m_db.unlock();  // a failed unlock of a held lock has no remedy here
  }
  VXStatus status() const { return m_status; }

 private:
  RZ2DBInfo& m_db;
  VXStatus m_status;
};

// Returns an open, growing memory stream, or null with st holding the status of whichever step
// failed: allocation, init or open.
std::unique_ptr<VXIODynamicMemStream> scratchStream(VXStatus& st) {
  std::unique_ptr<VXIODynamicMemStream> s(new (std::nothrow) VXIODynamicMemStream());
  if (!s) {
    st = VX_ERR_NO_MEMORY;
    return nullptr;
  }
  st = s->initWithGrowth(kScratchSize, kScratchGrowth);
  if (st == VX_OK) st = s->open();
  if (st != VX_OK) s.reset();
  return s;
}

}  // namespace

void installRZ2StreamReader() { OrvexRZ2ReaderFactory::setStreamReaderMaker(&makeStreamReader); }

RZ2letImageReader* RZ2letImageReader::create() { return new (std::nothrow) RZ2letImageReader(); }

RZ2letImageReader::RZ2letImageReader() = default;

RZ2letImageReader::~RZ2letImageReader() {
  // The database refers to the cache: it goes first.
  delete m_db;
  m_db = nullptr;
  if (m_cache) m_cache->reset();
}

RZ2OrxletDBInfo* RZ2letImageReader::getStreamedDatabase() const {
  return static_cast<RZ2OrxletDBInfo*>(m_db);
}

// Writes only the image-properties, metadata and subband sections, in message order, and the
// resulting bytes serve as the image's identity. Any setup or write failure gives an empty vector,
// which initialize refuses and which never equals a stored identity.
std::vector<uint8_t> RZ2letImageReader::identityOf(const RZ2Msg& message) {
  std::vector<uint8_t> out;
  VXIODynamicMemStream s;
  if (s.initWithGrowth(kScratchSize, kScratchGrowth) != VX_OK || s.open() != VX_OK) return out;
  for (const auto& sec : message.sections()) {
    const uint8_t t = sec->type();
    if (t != RZ2MsgSec::kImgProps && t != RZ2MsgSec::kMetadata && t != RZ2MsgSec::kSubband) continue;
    if (!sec->write(s)) return {};
  }
  out.assign(s.data(), s.data() + s.length());
  return out;
}

VXStatus RZ2letImageReader::initialize(VXIImageStageManager* manager, VXIOStreamInf& reply,
                                       VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                                       int32_t streamUsageHint, int32_t cacheEntries,
                                       int64_t cacheByteLimit) {
  // The base init runs first; if it fails, the function returns before the reply is read.
  if (VXStatus st = init(false); st != VX_OK) return st;
  // A negative or oversized byte limit becomes UINT32_MAX; for example, -1 and 2^33 both give
  // 4294967295. Other values pass through unchanged.
  const uint32_t limit =
      cacheByteLimit < 0 || cacheByteLimit > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(cacheByteLimit);
  VXStatus st = VX_OK;
  try {
    RZ2Msg first;
    // The whole first message, bodies included, must be read before any cache or database is
    // created.
    if (!first.read(reply) || !first.allBodiesRead()) return VX_ERR_WAVELET_CREATE;
    m_cache.reset(new RZ2BlockCache(cacheEntries, limit));
    std::unique_ptr<RZ2OrxletDBInfo> db(new (std::nothrow) RZ2OrxletDBInfo(*m_cache, *getOwnMetadata()));
    if (!db) return VX_ERR_NO_MEMORY;
    if ((st = db->buildFromMessage(first)) != VX_OK) return st;
    m_identity = identityOf(first);
    if (m_identity.empty()) return VX_ERR_WAVELET_CREATE;
    // The old database is replaced only after the new one is built and its identity is known, so
    // any failure above leaves m_db as it was.
    delete m_db;
    m_db = db.release();
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  } catch (...) {
    return VX_ERR_WAVELET_CREATE;
  }
  // The lead is the magic, then three version bytes from the database, with zeros filling the rest
  // of kLeadSize.
  uint8_t lead[kLeadSize] = {};
  std::memcpy(lead, kLeadMagic, sizeof(kLeadMagic));
  std::memcpy(lead + sizeof(kLeadMagic), m_db->version(), 3);
  return initCommon(manager, worldFile, memoryUsageHint, streamUsageHint, lead);
}

VXStatus RZ2letImageReader::buildRequest(const VXIScene& scene,
                                         std::unique_ptr<VXIODynamicMemStream>& request) {
  RZ2OrxletDBInfo* db = getStreamedDatabase();
  if (db == nullptr || !m_cache) return VX_ERR_NOT_INITIALIZED;
  RZ2Rect rect;
  int64_t level = 0;
  // The scene selects a level and the rectangle on it before anything is allocated.
  if (VXStatus st = mapSceneToLevelRegion(scene, rect, level); st != VX_OK) return st;
  VXStatus st = VX_OK;
  request = scratchStream(st);
  if (!request) return st;
  // The lock covers only building the request, which reads the database and cache; it is released
  // when the function returns.
  DBLock lock(*db);
  if (lock.status() != VX_OK) return lock.status();
  return requestBlocksForRegion(*request, *db, *m_cache, rect, level, m_maxRequest.load());
}

bool RZ2letImageReader::isBestQuality(const VXIScene& scene) {
  std::unique_ptr<VXIODynamicMemStream> request;
  const VXStatus st = buildRequest(scene, request);
  // VX_SIG_NOTHING_TO_REQUEST counts as best quality, as does an empty request; any other failure
  // does not.
  if (st != VX_OK) return st == VX_SIG_NOTHING_TO_REQUEST;
  return request->length() == 0;
}

VXStatus RZ2letImageReader::fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection,
                                              bool& changed) {
  changed = false;
  RZ2OrxletDBInfo* db = getStreamedDatabase();
  if (db == nullptr || !m_cache) return VX_ERR_NOT_INITIALIZED;
  if (connection == nullptr) return VX_ERR_NULL_ARG;
  VXIScene s = scene;
  const uint32_t limit = m_maxRequest.load();
  // One attempt for each level from the scene's level to the coarsest; for example, 6 levels and a
  // scene at level 2 give 6 - 2 + 1 = 5 attempts.
  const int64_t tries = int64_t(getNumLevels()) - levelFromMagnification(scene.getMagnification()) + 1;
  // The first request that reached the limit: when every coarser level
  // turns out complete, sending it is the only way forward.
  std::unique_ptr<VXIODynamicMemStream> atLimit;
  for (int64_t attempt = 0; attempt < tries; ++attempt) {
    std::unique_ptr<VXIODynamicMemStream> request;
    VXStatus st = buildRequest(s, request);
    // Nothing is missing at this level. With no saved request there is nothing to fetch; otherwise
    // the saved request is sent instead.
    if (st == VX_SIG_NOTHING_TO_REQUEST) {
      if (!atLimit) return VX_OK;
      request = std::move(atLimit);
    } else if (st != VX_OK) {
      return st;
    } else if (request->length() >= limit) {
      // The same area one level coarser.
      if (!atLimit) atLimit = std::move(request);
      // Halving the position, size and magnification gives the same area one level coarser; only
      // the first request that reached the limit is kept.
      s = VXIScene(s.getX() * 0.5, s.getY() * 0.5, s.getWidth() * 0.5, s.getHeight() * 0.5,
                   s.getMagnification() * 0.5);
      continue;
    }
    // A saved request exactly at the limit can still be sent; one beyond the limit is refused.
    if (request->length() > limit) return VX_ERR_FAILURE;  // never sent beyond the limit
    return exchange(*db, *request, *connection, changed);
  }
  // Every level tried produced a request at or above the limit, so nothing is sent.
  return VX_ERR_FAILURE;
}

VXStatus RZ2letImageReader::exchange(RZ2OrxletDBInfo& db, VXIODynamicMemStream& request,
                                     VXIServerConnection& connection, bool& changed) {
  // The request stream was just written, so it is rewound before sending.
  VXStatus st = request.seek(0, VX_SEEK_BEGIN);
  if (st != VX_OK) return st;
  std::unique_ptr<VXIOStreamInf> reply;
  // sendMessage runs with no lock held; the lock is taken only while the reply is absorbed.
  if ((st = connection.sendMessage(request, reply)) != VX_OK) return st;
  // Success without a reply stream is not data.
  if (!reply) return VX_ERR_RZ2S_CATCH_ALL_DATA;
  if ((st = reply->seek(0, VX_SEEK_BEGIN)) != VX_OK) return st;
  {
    DBLock lock(db);
    if (lock.status() != VX_OK) return lock.status();
    st = absorbReplyMessage(*reply, db, *m_cache);
  }
  if (st != VX_OK) return st;
  changed = true;
  // After a reply is absorbed, the reader is no longer marked invalid, so writeData may save
  // again.
  m_invalid.store(false);
  return VX_OK;
}

VXStatus RZ2letImageReader::writeData(VXIOStreamInf& stream) {
  // After a failed readData the cache was emptied: the stream is left unchanged and OK is
  // returned.
  if (m_invalid.load()) return VX_OK;
  RZ2OrxletDBInfo* db = getStreamedDatabase();
  if (db == nullptr) return VX_ERR_NOT_INITIALIZED;
  try {
    RZ2MsgBuilder builder(*db);
    if (VXStatus st = builder.lock(); st != VX_OK) return st;
    // statusOfCall turns exceptions from build into VX_ERR_RZ2S_CATCH_ALL_DATA, so unlock always
    // runs after a successful lock. A build failure takes precedence over an unlock failure.
    const VXStatus built =
        statusOfCall([&] { return builder.build(stream, m_identity); }, VX_ERR_RZ2S_CATCH_ALL_DATA);
    const VXStatus unlocked = builder.unlock();
    return built != VX_OK ? built : unlocked;
  } catch (...) {
    return VX_ERR_RZ2S_CATCH_ALL_DATA;
  }
}

VXStatus RZ2letImageReader::readData(VXIOStreamInf& stream) {
  RZ2OrxletDBInfo* db = getStreamedDatabase();
  if (db == nullptr || !m_cache) return VX_ERR_NOT_INITIALIZED;
  VXStatus st = VX_OK;
  try {
    // The message is read using the database's band count.
    RZ2Msg message(uint32_t(db->bands()));
    // A file of another image, or one damaged anywhere, gives nothing.
    if (!message.read(stream) || !message.allBodiesRead() || identityOf(message) != m_identity) {
      st = VX_ERR_RZ2S_CATCH_ALL_DATA;
    } else {
      DBLock lock(*db);
      st = lock.status() != VX_OK ? lock.status() : absorbMessage(message, *db, *m_cache);
    }
  } catch (...) {
    st = VX_ERR_RZ2S_CATCH_ALL_DATA;
  }
  // On any failure the cache is emptied under the lock and the reader is marked invalid, so
  // writeData writes nothing until a later readData or exchange succeeds.
  if (st != VX_OK) {
    DBLock lock(*db);
    m_cache->reset();
    m_invalid.store(true);
    return st;
  }
  m_invalid.store(false);
  return VX_OK;
}

}  // namespace Vantrel
