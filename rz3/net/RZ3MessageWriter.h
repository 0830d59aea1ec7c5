#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

class RZ3Message;

// Builds an "eorx" message stream: begin, messages, end (which patches the
// stream length).
class RZ3MessageWriter {
 public:
  explicit RZ3MessageWriter(VXIOStreamInf* stream) : m_stream(stream) {}

  VXStatus begin();
  VXStatus writeMessage(RZ3Message& message);
  // A foreign message of the type and id whose body is the whole of body
  // (never compressed).
  VXStatus writeForeign(uint32_t imageId, int32_t type, VXIOStreamInf& body);
  VXStatus end();

 private:
  VXIOStreamInf* m_stream;
  int64_t m_lengthPosition = -1;
};

}  // namespace Vantrel
