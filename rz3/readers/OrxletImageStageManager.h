#pragma once

#include <cstdint>
#include <memory>

#include "rz3/readers/OrvexImageStageManager.h"

namespace Vantrel {

class RZ3NetSimpleContainer;
class VXIServerConnection;

// The stage manager of an Orxlet stream: the server's first reply is either
// an "eorx" message stream describing an RZ3/RZ4 container of one or more
// images (a streamed container), or the header of one RZ2 image. It makes
// the streamed per-image readers.
class OrxletImageStageManager : public OrvexImageStageManager {
 public:
  static constexpr uint32_t kCacheEntries = 50000;
  static constexpr uint32_t kHashBuckets = 9973;
  static constexpr int32_t kRZ2CacheEntries = 10000;
  // Streamed images are always read with the full memory model, which also
  // keeps a mosaic's images open.
  static constexpr int32_t kStreamMemoryHint = 4;

  static OrxletImageStageManager* create();

  VXStatus open(VXIServerConnection* connection, int32_t memoryUsageHint, int32_t streamUsageHint);
  // Borrowed; null for a single RZ2 stream.
  RZ3NetSimpleContainer* getNetContainer() const noexcept { return m_netContainer.get(); }

 protected:
  OrxletImageStageManager();
  ~OrxletImageStageManager() override;
  VXStatus postOpen() override;
  VXStatus createRZ2Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) override;
  VXStatus createRZ3Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) override;
  VXStatus createRZ4Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader) override;

 private:
  std::unique_ptr<VXIOStreamInf> m_reply;
  std::unique_ptr<RZ3NetSimpleContainer> m_netContainer;
};

}  // namespace Vantrel
