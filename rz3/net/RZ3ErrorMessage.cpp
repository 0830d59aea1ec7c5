/*
 * Codes the error message body as exactly one big-endian 32-bit value.
 */
#include "rz3/net/RZ3ErrorMessage.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

VXStatus RZ3ErrorMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  // Any other length is malformed rather than partly read.
  if (bodyLength != 4) return RZ3_ERR_MALFORMED;
  uint32_t v = 0;
  if (!RZ3NetIO::readU32(stream, v)) return RZ3_ERR_READ;
  // The unsigned wire value is reinterpreted as signed, so a negative code survives a round trip
  // through writeBody.
  errorCode = static_cast<int32_t>(v);
  return VX_OK;
}

VXStatus RZ3ErrorMessage::writeBody(VXIOStreamInf& stream) {
  return RZ3NetIO::writeU32(stream, static_cast<uint32_t>(errorCode)) ? VX_OK : RZ3_ERR_WRITE;
}

}  // namespace Vantrel
