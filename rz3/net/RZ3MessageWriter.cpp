/*
 * Writes an eorx stream in one pass over a seekable stream, leaving length fields as placeholders
 * and patching them once the data after them is known. begin() records where the stream length
 * goes. writeMessage() patches each body length after the body is written, and end() fills in the
 * stream length. The calls must therefore run in that order on one stream.
 */
#include "rz3/net/RZ3MessageWriter.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3Message.h"
#include "rz3/net/RZ3MessageHeader.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

VXStatus RZ3MessageWriter::begin() {
  if (m_stream == nullptr) return VX_ERR_NULL_ARG;
  if (!RZ3NetIO::writeExact(*m_stream, "eorx", 4)) return RZ3_ERR_WRITE;
  m_lengthPosition = m_stream->tell();
  if (m_lengthPosition < 0) return RZ3_ERR_SEEK;
  // A placeholder; if end() never runs, the stream keeps this all-ones length.
  if (!RZ3NetIO::writeU32(*m_stream, 0xFFFFFFFFu)) return RZ3_ERR_WRITE;
  return VX_OK;
}

VXStatus RZ3MessageWriter::writeMessage(RZ3Message& message) {
  if (m_stream == nullptr) return VX_ERR_NULL_ARG;
  VXIOStreamInf& s = *m_stream;
  // An id of 0 is not written at all, and the reader likewise reports 0 when the id flag is
  // absent.
  const uint8_t flags = message.id != 0 ? (RZ3MessageHeader::kFlagLength | RZ3MessageHeader::kFlagId)
                                        : RZ3MessageHeader::kFlagLength;
  if (!RZ3NetIO::writeU8(s, RZ3MessageHeader::kVersion) || !RZ3NetIO::writeU8(s, flags) ||
      !RZ3NetIO::writeU8(s, static_cast<uint8_t>(message.type)))
    return RZ3_ERR_WRITE;
  const int64_t h = s.tell();
  if (h < 0) return RZ3_ERR_SEEK;
  // Body length placeholder, patched with e - b once the body is written.
  if (!RZ3NetIO::writeU32(s, 0)) return RZ3_ERR_WRITE;
  if (message.id != 0 && !RZ3NetIO::writeU32(s, message.id)) return RZ3_ERR_WRITE;
  const int64_t b = s.tell();
  if (b < 0) return RZ3_ERR_SEEK;
  const VXStatus st = message.writeBody(s);
  if (st != VX_OK) return st;
  const int64_t e = s.tell();
  if (e < 0) return RZ3_ERR_SEEK;
  // A body longer than 0xFFFFFFFF bytes cannot fit in the 32-bit field and fails.
  if (e - b > 0xFFFFFFFFll) return RZ3_ERR_WRITE;
  if (s.seek(h, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  if (!RZ3NetIO::writeU32(s, static_cast<uint32_t>(e - b))) return RZ3_ERR_WRITE;
  // Returning to the end of the body makes the next message follow it.
  if (s.seek(e, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  return VX_OK;
}

VXStatus RZ3MessageWriter::writeForeign(uint32_t imageId, int32_t type, VXIOStreamInf& body) {
  // Wraps body without copying it; the message is left uncompressed, so the body goes out raw
  // behind a zero flag byte.
  RZ3ForeignMessage msg(type, imageId, &body);
  return writeMessage(msg);
}

VXStatus RZ3MessageWriter::end() {
  if (m_stream == nullptr || m_lengthPosition < 0) return VX_ERR_NOT_INITIALIZED;
  VXIOStreamInf& s = *m_stream;
  const int64_t p = s.tell();
  if (p < 0) return RZ3_ERR_SEEK;
  if (p - m_lengthPosition - 4 > 0xFFFFFFFFll) return RZ3_ERR_WRITE;
  if (s.seek(m_lengthPosition, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  // The length counts everything after its own four bytes: with begin() at 0 the field spans 4 to
  // 7, and a stream ending at 29 stores 29 - 4 - 4 = 21.
  if (!RZ3NetIO::writeU32(s, static_cast<uint32_t>(p - m_lengthPosition - 4))) return RZ3_ERR_WRITE;
  if (s.seek(p, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  return VX_OK;
}

}  // namespace Vantrel
