#pragma once

#include <cstdint>
#include <memory>

#include "rz3/container/RZ3SubblockIter.h"

namespace Vantrel {

class RZ3ImageInfo;

// Walks plane descriptors: per subblock of the order, bands 0 .. count-1,
// within a band planes 0 .. 31.
class RZ3PlaneDescIter {
 public:
  bool init(const RZ3ImageInfo& info, int orderKind);
  void reset();
  bool isDone() const { return !m_iter || m_iter->isDone(); }
  void next();
  void skip(uint64_t count);
  const RZ3PlaneDesc& desc() const { return m_iter->desc(); }

 private:
  std::unique_ptr<RZ3SubblockIter> m_iter;
  uint16_t m_bandCount = 0;
};

}  // namespace Vantrel
