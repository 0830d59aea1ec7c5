/*
 * Fills a bytes packet's buffer from a stream, sizing it first and emptying it again when the read
 * comes up short.
 */
#include "rz3/container/RZ3BytesPacket.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

VXStatus RZ3BytesPacket::readData(VXIOStreamInf& s, size_t count) {
  try {
    m_data.resize(count);
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  if (!RZ3StreamIO::readBytes(s, m_data.data(), m_data.size())) {
    m_data.clear();
    return RZ3_ERR_READ;
  }
  return VX_OK;
}

}  // namespace Vantrel
