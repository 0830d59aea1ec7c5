/*
 * Parses a plane-request payload: the magic is checked, the order kind read, and a varint-sized
 * run list copied into a memory stream that nextRun then decodes one run at a time. read must
 * succeed first; nextRun and countWanted share one read position, and countWanted leaves it at the
 * start.
 */
#include "rz3/net/RZ3PlaneRequestReader.h"

#include <cstring>

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"
#include "rz3/net/RZ3PayloadVarint.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"

namespace Vantrel {

VXStatus RZ3PlaneRequestReader::read(VXIOStreamInf& body, uint64_t bodyLength) {
  m_runs = RZ3NetIO::newBodyStream();
  if (!m_runs) return RZ3_ERR_CREATE;
  m_length = 0;
  uint8_t magic[4];
  if (!RZ3NetIO::readExact(body, magic, 4)) return RZ3_ERR_READ;
  if (std::memcmp(magic, RZ3PlaneRequestBuilder::kMagic, 4) != 0) return RZ3_ERR_FORMAT;
  if (!RZ3NetIO::readU8(body, m_orderKind)) return RZ3_ERR_READ;
  uint64_t n = 0;
  uint32_t used = 0;
  // Plain 7-bit varint, low group first: bytes 0x96 0x01 give 0x16 plus 1 shifted by 7, that is
  // 150.
  for (uint32_t shift = 0;; shift += 7) {
    if (used == RZ3PayloadVarint::kMaxBytes) return RZ3_ERR_MISSING;  // over-long varint
    uint8_t b = 0;
    if (!RZ3NetIO::readU8(body, b)) return RZ3_ERR_READ;
    ++used;
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  // Magic, order kind and the length's own bytes come first, and the run list must fit in the
  // rest: bodyLength 20 with a one-byte length allows n up to 14.
  if (bodyLength < 5u + used || n > bodyLength - 5u - used) return RZ3_ERR_MALFORMED;
  const VXStatus st = RZ3NetIO::copyExact(*m_runs, body, n);
  if (st != VX_OK) return st;
  m_length = n;
  rewind();
  return VX_OK;
}

void RZ3PlaneRequestReader::rewind() {
  // A memory stream of the runs: seeking to its start cannot fail.
  if (m_runs) (void)m_runs->seek(0, RZ3NetIO::kSeekBegin);
}

bool RZ3PlaneRequestReader::atEnd() const {
  return !m_runs || static_cast<uint64_t>(m_runs->tell()) >= m_length;
}

VXStatus RZ3PlaneRequestReader::nextRun(uint64_t& count, bool& wanted) {
  if (!m_runs) return VX_ERR_NOT_INITIALIZED;
  if (atEnd()) return RZ3_ERR_READ;
  uint8_t b = 0;
  if (!RZ3NetIO::readU8(*m_runs, b)) return RZ3_ERR_READ;
  wanted = (b & 0x80) != 0;
  // The first byte holds the wanted flag in bit 7, a continuation flag in bit 6 and six count
  // bits; each later byte adds seven bits.
  count = b & 0x3F;
  bool more = (b & 0x40) != 0;
  uint32_t shift = 6;
  uint32_t used = 1;
  while (more) {
    if (used == RZ3PayloadVarint::kMaxBytes) return RZ3_ERR_MISSING;
    if (atEnd() || !RZ3NetIO::readU8(*m_runs, b)) return RZ3_ERR_READ;
    ++used;
    count |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
    more = (b & 0x80) != 0;
  }
  return VX_OK;
}

VXStatus RZ3PlaneRequestReader::countWanted(uint64_t& wanted) {
  wanted = 0;
  rewind();
  while (!atEnd()) {
    uint64_t c = 0;
    bool w = false;
    const VXStatus st = nextRun(c, w);
    if (st != VX_OK) {
      rewind();
      return st;
    }
    if (w) wanted = (wanted + c < wanted) ? ~uint64_t(0) : wanted + c;
  }
  rewind();
  return VX_OK;
}

}  // namespace Vantrel
