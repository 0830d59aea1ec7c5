/*
 * Reads and writes the compressible body: one flag byte, then either raw bytes or a zlib stream
 * filling the rest of the body. Reading always builds a fresh memory stream in m_received and
 * rewinds it, so received() starts at the body's first byte. Writing sends the whole of the
 * borrowed m_source from its start.
 */
#include "rz3/net/RZ3CompressedBodyMessage.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3MessageCodec.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

VXStatus RZ3CompressedBodyMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  m_received = RZ3NetIO::newBodyStream();
  if (!m_received) return RZ3_ERR_CREATE;
  uint8_t flag = 0;
  // The zero-length check comes before the subtraction below, so n cannot wrap round; a body needs
  // at least its flag byte.
  if (bodyLength == 0 || !RZ3NetIO::readU8(stream, flag)) return RZ3_ERR_READ;
  m_compressed = (flag & 1) != 0;
  const uint64_t n = bodyLength - 1u;
  // A raw body over the limit is refused like an over-long inflated one, so m_inflateLimit bounds
  // the stored size either way.
  VXStatus st = m_compressed
                    ? RZ3MessageCodec::inflateBody(*m_received, stream, n, m_inflateLimit)
                    : (n > m_inflateLimit ? RZ3_ERR_MALFORMED : RZ3NetIO::copyExact(*m_received, stream, n));
  // The rewind runs even after a failed transfer, but an earlier error keeps priority over a seek
  // error.
  if (m_received->seek(0, RZ3NetIO::kSeekBegin) != VX_OK && st == VX_OK) st = RZ3_ERR_SEEK;
  return st;
}

VXStatus RZ3CompressedBodyMessage::writeBody(VXIOStreamInf& stream) {
  if (!RZ3NetIO::writeU8(stream, m_compressed ? 1 : 0)) return RZ3_ERR_WRITE;
  // Without a source the body is only the flag byte.
  if (m_source == nullptr) return VX_OK;
  const int64_t size = RZ3NetIO::sizeOf(*m_source);
  if (size < 0) return RZ3_ERR_SEEK;
  if (m_source->seek(0, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  if (m_compressed) return RZ3MessageCodec::deflateBody(stream, *m_source, static_cast<uint64_t>(size));
  return RZ3NetIO::copyExact(stream, *m_source, static_cast<uint64_t>(size));
}

}  // namespace Vantrel
