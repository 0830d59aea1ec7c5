#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXSectionLock.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"
#include "rz3/container/RZ3PlaneStore.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/net/VXDataCache.h"

namespace Vantrel {

class RZ3BandSet;
class RZ3ImageInfo;
class RZ3PlaneRequestBuilder;
class RZ3PlaneRequestReader;
class RZ3PlaneStoreClient;

// Key of one band of one subblock.
struct RZ3ComponentDesc {
  uint32_t block = 0xFFFFFFFFu;
  uint16_t band = 0xFFFF;
  uint8_t subband = 0xFF;

  bool isValid() const { return block != 0xFFFFFFFFu && band != 0xFFFF && subband != 0xFF; }
};

// What the server sent of one component: its 32 plane records and how far
// the distortion and data questions have been answered.
struct RZ3ComponentData {
  RZ3SubblockPlane planes[32];
  int8_t highestPresent = -1;
  int8_t highestKnown = -1;
  uint64_t bytes = 0;  // data bytes held, for the store's byte budget

  ~RZ3ComponentData() {
    for (auto& p : planes) p.release();
  }
};

// Every plane a streamed image has received, in a bounded LRU cache keyed by
// component. Serves the decoder through its clients, absorbs replies along
// the run list of the request they answer, builds distortion requests and
// counts what is known of a region. One section lock guards the cache; no
// operation holds it while decoding.
class RZ3ClientPlaneStore : public RZ3PlaneStore {
 public:
  struct ComponentDescOps {
    static uint64_t hash(const RZ3ComponentDesc& k) {
      return (uint64_t{k.subband} << 56) + (uint64_t{k.block} << 24) + (uint64_t{k.band} << 8);
    }
    static bool equal(const RZ3ComponentDesc& a, const RZ3ComponentDesc& b) {
      return a.isValid() && b.isValid() && a.block == b.block && a.band == b.band && a.subband == b.subband;
    }
    static RZ3ComponentDesc invalid() { return RZ3ComponentDesc{}; }
  };
  struct ComponentDataOps {
    static RZ3ComponentData* empty() { return nullptr; }
    static void destroy(RZ3ComponentData* d);
  };
  using Cache =
      VXDataCache<RZ3ComponentDesc, uint32_t, RZ3ComponentData*, uint8_t, ComponentDescOps, ComponentDataOps>;

  // The server said the component has no planes.
  static RZ3ComponentData* absentMarker() { return reinterpret_cast<RZ3ComponentData*>(~uintptr_t(0)); }
  static bool isReal(const RZ3ComponentData* d) { return d != nullptr && d != absentMarker(); }

  static constexpr uint32_t kDefaultBuckets = 9973;
  static constexpr uint32_t kDefaultCapacity = 50000;
  static constexpr uint64_t kDefaultByteLimit = 512ull << 20;

  explicit RZ3ClientPlaneStore(const RZ3ImageInfo& info);
  ~RZ3ClientPlaneStore() override;

  // byteLimit bounds the plane bytes held; beyond it the least recently used
  // components are dropped.
  VXStatus initialize(uint32_t bucketCount, uint32_t capacity, uint64_t byteLimit = kDefaultByteLimit);

  // Band-major records, 32 per band of the mask; each a copy of what is held.
  VXStatus copyPlanes(int subband, int32_t block, const RZ3BandSet& mask, RZ3SubblockPlane* out);
  bool hasComponent(int subband, int32_t block);
  VXStatus getSceneCompleteness(const RZ3IntRect& rect, int level, bool& allKnown, uint32_t& planesKnown,
                                uint32_t& planesPresent, uint32_t& bytesKnown, uint32_t& bytesPresent);
  VXStatus buildMSERequest(const RZ3IntRect& rect, int level, RZ3PlaneRequestBuilder& builder);
  VXStatus absorb(RZ3PlaneRequestReader& request, VXIOStreamInf& reply, bool pin);
  VXStatus loadFrom(RZ3PlaneStoreClient& fileClient);

  uint32_t updateCount() const { return m_updateCount.load(std::memory_order_acquire); }
  uint64_t bytesHeld() const { return m_bytesHeld; }
  const RZ3ImageInfo& imageInfo() const { return m_info; }

  // Reads one serialized plane record into rec (flags merged). The length
  // is bounded before anything is allocated: 2005 beyond what a plane of a
  // subblock of `coefficients` coefficients can hold (raw or MQ, as the
  // record says), 2001 when the stream (of `streamSize` bytes; negative:
  // unknown) ends before the data would.
  static VXStatus readRecord(VXIOStreamInf& s, RZ3SubblockPlane& rec, uint64_t coefficients,
                             int64_t streamSize);

 private:
  RZ3ComponentData* lookup(const RZ3ComponentDesc& key) { return m_cache.lookup(key); }
  bool store(const RZ3ComponentDesc& key, RZ3ComponentData* value);
  void release(RZ3ComponentData* d);
  void enforceByteLimit(const RZ3ComponentDesc& keep);
  // Coefficients of one subblock (the bound of its plane lengths).
  uint64_t coefficientsOf(unsigned subband, int32_t index) const;

  const RZ3ImageInfo& m_info;
  Cache m_cache;
  VXSectionLock m_lock;
  std::atomic<uint32_t> m_updateCount{0};
  uint64_t m_byteLimit = kDefaultByteLimit;
  uint64_t m_bytesHeld = 0;
};

}  // namespace Vantrel
