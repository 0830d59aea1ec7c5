/*
 * Reading a body replaces any earlier received payload with a new reader; writing hands the stream
 * to the builder given at construction.
 */
#include "rz3/net/RZ3PlaneRequestMessage.h"

#include <new>

#include "rz3/container/RZ3Status.h"

namespace Vantrel {

VXStatus RZ3PlaneRequestMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  m_received.reset(new (std::nothrow) RZ3PlaneRequestReader());
  if (!m_received) return RZ3_ERR_CREATE;
  return m_received->read(stream, bodyLength);
}

VXStatus RZ3PlaneRequestMessage::writeBody(VXIOStreamInf& stream) {
  // Messages made for receiving carry no builder, so they cannot be written.
  if (m_payloadToSend == nullptr) return VX_ERR_NOT_INITIALIZED;
  return m_payloadToSend->writeTo(stream);
}

}  // namespace Vantrel
