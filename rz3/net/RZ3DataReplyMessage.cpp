/*
 * Moves a data reply body unchanged: reading copies exactly bodyLength bytes into a fresh memory
 * stream and rewinds it, and writing copies the whole of the borrowed source from its start.
 */
#include "rz3/net/RZ3DataReplyMessage.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

VXStatus RZ3DataReplyMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  m_received = RZ3NetIO::newBodyStream();
  if (!m_received) return RZ3_ERR_CREATE;
  VXStatus st = RZ3NetIO::copyExact(*m_received, stream, bodyLength);
  if (m_received->seek(0, RZ3NetIO::kSeekBegin) != VX_OK && st == VX_OK) st = RZ3_ERR_SEEK;
  return st;
}

VXStatus RZ3DataReplyMessage::writeBody(VXIOStreamInf& stream) {
  // A reply without a source gets an empty body.
  if (m_source == nullptr) return VX_OK;
  const int64_t size = RZ3NetIO::sizeOf(*m_source);
  if (size < 0) return RZ3_ERR_SEEK;
  if (m_source->seek(0, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  // Any copy failure, whether read or write, is reported as the one generic failure.
  return RZ3NetIO::copyExact(stream, *m_source, static_cast<uint64_t>(size)) == VX_OK ? VX_OK
                                                                                      : VX_ERR_FAILURE;
}

}  // namespace Vantrel
