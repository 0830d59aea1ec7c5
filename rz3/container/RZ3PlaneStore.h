#pragma once

#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

// Where the compressed bit-planes of one image come from.
class RZ3PlaneStore {
 public:
  // The image info is borrowed and must outlive the store.
  explicit RZ3PlaneStore(const RZ3ImageInfo& info) : m_info(info) {}
  virtual ~RZ3PlaneStore() = default;
  const RZ3ImageInfo& imageInfo() const { return m_info; }

 protected:
  const RZ3ImageInfo& m_info;
};

}  // namespace Vantrel
