#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3BandSet.h"

namespace Vantrel {

class RZ3ImageInfo;
class RZ3PlaneStore;
class RZ3SubblockPlane;

// A decoder's view of a plane store: which subblocks have stored planes, and
// the planes of one subblock for the selected bands (selected bands x 32
// records, band-major).
class RZ3PlaneStoreClient {
 public:
  RZ3PlaneStoreClient(RZ3PlaneStore& store, const RZ3ImageInfo& info);
  virtual ~RZ3PlaneStoreClient() = default;

  virtual bool hasSubblock(int subband, int32_t index) = 0;
  virtual bool hasAnyInRange(int subband, int32_t first, int32_t last) = 0;
  virtual uint32_t countInRange(int subband, int32_t first, int32_t last) = 0;
  virtual bool hasChanged() = 0;
  virtual VXStatus readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) = 0;

  VXStatus readSubblock(int subband, int32_t index, RZ3SubblockPlane* records) {
    return readPlanes(subband, index, records);
  }
  RZ3BandSet& bandSelection() { return m_bands; }
  const RZ3ImageInfo& imageInfo() const { return m_info; }

 protected:
  RZ3PlaneStore& m_store;
  const RZ3ImageInfo& m_info;
  RZ3BandSet m_bands;
};

}  // namespace Vantrel
