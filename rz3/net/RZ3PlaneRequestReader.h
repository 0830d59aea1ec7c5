#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Reads a plane-request payload back: order kind and run list.
class RZ3PlaneRequestReader {
 public:
  // bodyLength bounds what the payload may claim (its run list must fit).
  VXStatus read(VXIOStreamInf& body, uint64_t bodyLength);
  void rewind();
  bool atEnd() const;
  VXStatus nextRun(uint64_t& count, bool& wanted);

  uint8_t orderKind() const { return m_orderKind; }
  uint64_t runListLength() const { return m_length; }
  // Planes the runs mark as wanted, saturating; reads the list from the start
  // and leaves it rewound.
  VXStatus countWanted(uint64_t& wanted);

 private:
  std::unique_ptr<VXIODynamicMemStream> m_runs;
  uint8_t m_orderKind = 0;
  uint64_t m_length = 0;
};

}  // namespace Vantrel
