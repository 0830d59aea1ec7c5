#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rz2/RZ2ImageReader.h"
#include "rz3/readers/OrxletImageReaderInterface.h"

namespace Vantrel {

class RZ2BlockCache;
class RZ2Msg;
class RZ2OrxletDBInfo;
class VXIODynamicMemStream;
class VXIServerConnection;

// One RZ2 image streamed from the image server: an RZ2ImageReader over the
// streamed database, fetching what a scene lacks through a server
// connection and saving and loading what it holds.
//
// The tile cache decodes and tests quality on one worker thread and
// fetches on another, and the plug-in saves from the window thread: every
// use of the cache (request building, absorption, decodes, saves) runs
// under the database's lock, never held across an exchange with the
// server.
class RZ2letImageReader : public RZ2ImageReader, public OrxletImageReaderInterface {
 public:
  static constexpr int32_t kDefaultCacheEntries = 10000;
  static constexpr uint32_t kNoRequestLimit = 0xFFFFFFFFu;

  static RZ2letImageReader* create();

  // Reads the first message from reply (at its position); cacheByteLimit -1
  // means none. 50608 for a first message that cannot be read or is refused,
  // 8105 for a version above 1.1, 3 for a capacity out of range.
  VXStatus initialize(VXIImageStageManager* manager, VXIOStreamInf& reply, VXIOStreamInf* worldFile,
                      int32_t memoryUsageHint, int32_t streamUsageHint, int32_t cacheEntries,
                      int64_t cacheByteLimit);

  bool isBestQuality(const VXIScene& scene) override;
  VXStatus fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection, bool& changed) override;
  // Nothing while the cache is invalid (before the first fetch or load, or
  // after a failed load).
  VXStatus writeData(VXIOStreamInf& stream) override;
  // 32001, with the cache emptied and marked invalid, for a file that
  // cannot be read or describes another image.
  VXStatus readData(VXIOStreamInf& stream) override;
  VXStatus setMaxRequestSize(uint32_t bytes) override {
    m_maxRequest.store(bytes);
    return VX_OK;
  }
  uint32_t getMaxRequestSize() const override { return m_maxRequest.load(); }

  // Borrowed; null before initialisation.
  RZ2BlockCache* getCache() const { return m_cache.get(); }
  RZ2OrxletDBInfo* getStreamedDatabase() const;
  bool isCacheInvalid() const { return m_invalid.load(); }

 protected:
  RZ2letImageReader();
  ~RZ2letImageReader() override;

 private:
  // The request for the scene at its own level into a new stream.
  VXStatus buildRequest(const VXIScene& scene, std::unique_ptr<VXIODynamicMemStream>& request);
  // Sends the request and absorbs the reply.
  VXStatus exchange(RZ2OrxletDBInfo& db, VXIODynamicMemStream& request, VXIServerConnection& connection,
                    bool& changed);
  // The encoded ImgProps, Metadata and Subband sections of a message.
  static std::vector<uint8_t> identityOf(const RZ2Msg& message);

  std::unique_ptr<RZ2BlockCache> m_cache;
  std::atomic<bool> m_invalid{true};
  std::atomic<uint32_t> m_maxRequest{kNoRequestLimit};
  // The image's description as the first message gave it; written ahead of
  // a saved cache and compared when one is loaded.
  std::vector<uint8_t> m_identity;
};

// Puts the streamed reader into the wavelet stage managers' factory
// (installRZ2Readers does it too).
void installRZ2StreamReader();

}  // namespace Vantrel
