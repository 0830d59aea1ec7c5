/*
 * Parses an eorx stream: a four-byte magic, a big-endian 32-bit length of the message area, then
 * messages. Each message has a version byte, a flag byte, a type byte, and the optional length and
 * id fields the flags announce. m_remaining counts down the announced area so that no header or
 * body can claim more than is left. m_hasMessage and m_bodyConsumed track the current message.
 * next() skips any body left alone, and readBody and skipBody both leave the stream at the body's
 * end.
 */
#include "rz3/net/RZ3MessageReader.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3Message.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {

namespace {
constexpr char kMagic[4] = {'e', 'o', 'r', 'x'};
}

bool RZ3MessageReader::isMessageStream(VXIOStreamInf& stream) {
  char buf[4] = {};
  const uint32_t got = stream.read(buf, 4);
  // A stream that cannot step back cannot be read as messages either.
  if (got > 0 && stream.seek(-static_cast<int64_t>(got), RZ3NetIO::kSeekCurrent) != VX_OK) return false;
  // Fewer than four bytes, including an empty stream, means the stream is not a message stream.
  return got == 4 && std::memcmp(buf, kMagic, 4) == 0;
}

VXStatus RZ3MessageReader::open() {
  if (m_stream == nullptr) return VX_ERR_NULL_ARG;
  // Cleared first so that a failed open leaves no current message.
  m_hasMessage = false;
  char magic[4];
  if (!RZ3NetIO::readExact(*m_stream, magic, 4)) return RZ3_ERR_READ;
  if (std::memcmp(magic, kMagic, 4) != 0) return RZ3_ERR_MALFORMED;
  uint32_t length = 0;
  if (!RZ3NetIO::readU32(*m_stream, length)) return RZ3_ERR_READ;
  // Until this assignment a new reader has m_remaining of -1, which next() treats as not opened.
  m_remaining = length;
  return next();
}

VXStatus RZ3MessageReader::next() {
  if (m_stream == nullptr || m_remaining < 0) return VX_ERR_NOT_INITIALIZED;
  // A body the caller left alone is passed over so that the walk stays in
  // step with the message boundaries.
  if (m_hasMessage && !m_bodyConsumed && !skipBody()) return RZ3_ERR_READ;
  if (m_remaining == 0) {
    m_hasMessage = false;
    return VX_OK;
  }
  // Cleared before the header is read, so any failure below leaves no current message and a
  // caller's hasMessage loop stops.
  m_hasMessage = false;
  uint8_t head[3];
  // Version 1, flags 0x60 and type 9 take 3 + 4 + 4 = 11 bytes before the body, and every step
  // checks m_remaining first.
  if (m_remaining < 3) return RZ3_ERR_MALFORMED;
  if (!RZ3NetIO::readU8(*m_stream, head[0])) return RZ3_ERR_READ;
  if (head[0] > kVersion) return RZ3_ERR_FORMAT;
  if (!RZ3NetIO::readU8(*m_stream, head[1])) return RZ3_ERR_READ;
  if ((head[1] & ~kFlagsAllowed) != 0) return RZ3_ERR_MALFORMED;
  if (!RZ3NetIO::readU8(*m_stream, head[2])) return RZ3_ERR_READ;
  m_remaining -= 3;
  type = head[2];
  // Absent fields read as 0, not as the header's all-ones defaults.
  bodyLength = 0;
  id = 0;
  if (head[1] & kFlagLength) {
    if (m_remaining < 4) return RZ3_ERR_MALFORMED;
    if (!RZ3NetIO::readU32(*m_stream, bodyLength)) return RZ3_ERR_READ;
    m_remaining -= 4;
  }
  if (head[1] & kFlagId) {
    if (m_remaining < 4) return RZ3_ERR_MALFORMED;
    if (!RZ3NetIO::readU32(*m_stream, id)) return RZ3_ERR_READ;
    m_remaining -= 4;
  }
  // m_remaining is not negative here, so comparing the unsigned length against it is a plain size
  // check.
  if (bodyLength > m_remaining) return RZ3_ERR_MALFORMED;
  m_hasMessage = true;
  m_bodyConsumed = false;
  return VX_OK;
}

VXStatus RZ3MessageReader::finishBody(int64_t bodyStart) {
  m_remaining -= bodyLength;
  m_bodyConsumed = true;
  // The seek is measured from bodyStart, so the position is right whatever the message read.
  if (m_stream->seek(bodyStart + bodyLength, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_READ;
  return VX_OK;
}

VXStatus RZ3MessageReader::readBody(RZ3Message& message) {
  if (!m_hasMessage || m_bodyConsumed) return VX_ERR_NOT_INITIALIZED;
  const int64_t bodyStart = m_stream->tell();
  if (bodyStart < 0) return RZ3_ERR_READ;
  // The id is set before readBody, so the message already has it while reading its body.
  message.id = id;
  const VXStatus st = message.readBody(*m_stream, bodyLength);
  const VXStatus fin = finishBody(bodyStart);
  // The message's own failure is reported ahead of a seek failure, and the body counts as consumed
  // either way.
  return st != VX_OK ? st : fin;
}

VXStatus RZ3MessageReader::readForeignBody(std::unique_ptr<VXIOStreamInf>& out, uint64_t maxOutput) {
  out.reset();
  std::unique_ptr<RZ3ForeignMessage> msg(new (std::nothrow) RZ3ForeignMessage(type));
  if (!msg) return RZ3_ERR_CREATE;
  msg->setInflateLimit(maxOutput);
  const VXStatus st = readBody(*msg);
  if (st != VX_OK) return st;
  // takeReceived moves the decoded body out, so it outlives msg.
  out = msg->takeReceived();
  return out ? VX_OK : RZ3_ERR_CREATE;
}

bool RZ3MessageReader::skipBody() {
  if (!m_hasMessage || m_bodyConsumed) return true;
  m_remaining -= bodyLength;
  m_bodyConsumed = true;
  // The skip is relative to the current position, so it relies on the stream standing at the
  // body's start, as it does right after next().
  return m_stream->seek(bodyLength, RZ3NetIO::kSeekCurrent) == VX_OK;
}

}  // namespace Vantrel
