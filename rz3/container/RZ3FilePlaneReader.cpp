/*
 * Provides what the file plane readers share: RZ3ReadBuffer windows over one stream, header and
 * record decoding, and a factory choosing a reader by planeset layout. All buffers of a reader
 * share one cached stream position, so a real seek happens only when it differs. setUp must come
 * before openStream, which gives the buffers their limit; until then a buffer's limit is 0 and it
 * reads nothing.
 */
#include "rz3/container/RZ3FilePlaneReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3DataFirstPlaneReader.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3InterleavedPlaneReader.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3RasterBlockPlaneReader.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/container/RZ3Varint.h"

namespace Vantrel {

// ---- RZ3ReadBuffer ----

VXStatus RZ3ReadBuffer::streamSeek(int64_t position) {
  // A cached value of -1 means unknown and forces a real seek, as after a failed seek or a short
  // read.
  if (*m_streamPos == position) return VX_OK;
  VXStatus st = m_stream->seek(position, VX_SEEK_BEGIN);
  *m_streamPos = st == VX_OK ? position : -1;
  return st == VX_OK ? VX_OK : RZ3_ERR_READ;
}

void RZ3ReadBuffer::seek(int64_t position) {
  // A position inside or just past the window only moves the cursor; any other drops the window
  // without reading, so the next fill loads from there.
  if (position >= m_start && position <= m_start + static_cast<int64_t>(m_valid)) {
    m_cursor = static_cast<size_t>(position - m_start);
    return;
  }
  m_start = position;
  m_valid = 0;
  m_cursor = 0;
}

// Returns the unread bytes available, which may be fewer than n near the limit or after a short
// read; status reports only failures.
size_t RZ3ReadBuffer::fill(size_t n, VXStatus& status) {
  status = VX_OK;
  size_t have = m_valid - m_cursor;
  if (have >= n) return have;
  // Move the unread bytes to the front and read behind them.
  if (m_cursor > 0) {
    std::memmove(m_data.data(), m_data.data() + m_cursor, have);
    m_start += static_cast<int64_t>(m_cursor);
    m_valid = have;
    m_cursor = 0;
  }
  const size_t cap = std::max(m_capacity, n);
  if (m_data.size() < cap) {
    try {
      m_data.resize(cap);
    } catch (const std::bad_alloc&) {
      status = VX_ERR_NO_MEMORY;
      return have;
    }
  }
  const int64_t from = m_start + static_cast<int64_t>(m_valid);
  if (from < 0 || from >= m_limit) return have;
  const size_t want =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(cap - m_valid), m_limit - from));
  if (want == 0) return have;
  if (streamSeek(from) != VX_OK) {
    status = RZ3_ERR_READ;
    return have;
  }
  uint32_t got = m_stream->read(m_data.data() + m_valid, static_cast<uint32_t>(want));
  *m_streamPos = got == want ? from + got : -1;
  m_valid += got;
  return m_valid - m_cursor;
}

VXStatus RZ3ReadBuffer::read(void* dst, uint64_t n) {
  const int64_t pos = position();
  if (n > static_cast<uint64_t>(std::max<int64_t>(m_limit - pos, 0))) return RZ3_ERR_READ;
  auto* out = static_cast<uint8_t*>(dst);
  size_t have = m_valid - m_cursor;
  size_t take = static_cast<size_t>(std::min<uint64_t>(have, n));
  if (take > 0) std::memcpy(out, m_data.data() + m_cursor, take);
  m_cursor += take;
  n -= take;
  if (n == 0) return VX_OK;
  out += take;
  // Reads under half the capacity refill the window; larger ones take the direct path and leave
  // the window empty at the new position.
  if (n < m_capacity / 2) {
    VXStatus st;
    if (fill(static_cast<size_t>(n), st) < n) return st != VX_OK ? st : RZ3_ERR_READ;
    std::memcpy(out, m_data.data() + m_cursor, static_cast<size_t>(n));
    m_cursor += static_cast<size_t>(n);
    return VX_OK;
  }
  // Large plane data go straight from the stream into the record.
  const int64_t from = position();
  if (streamSeek(from) != VX_OK) return RZ3_ERR_READ;
  if (!RZ3StreamIO::readBytes(*m_stream, out, n)) {
    *m_streamPos = -1;
    return RZ3_ERR_READ;
  }
  *m_streamPos = from + static_cast<int64_t>(n);
  m_start = *m_streamPos;
  m_valid = 0;
  m_cursor = 0;
  return VX_OK;
}

// Skipping only moves the logical position; the stream is not touched until the next fill or read.
VXStatus RZ3ReadBuffer::skip(uint64_t n) {
  const int64_t pos = position();
  if (n > static_cast<uint64_t>(std::max<int64_t>(m_limit - pos, 0))) return RZ3_ERR_READ;
  seek(pos + static_cast<int64_t>(n));
  return VX_OK;
}

VXStatus RZ3ReadBuffer::sync() {
  const int64_t pos = position();
  m_start = pos;
  m_valid = 0;
  m_cursor = 0;
  return streamSeek(pos);
}

// ---- RZ3FilePlaneReader ----

RZ3FilePlaneReader::RZ3FilePlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet,
                                       VXIOStreamInf* stream, bool ownsStream, bool keepOpen, bool useBuffers)
    : m_info(info),
      m_packet(packet),
      m_has16BitField(info.has16BitField),
      m_fieldBytes(info.has16BitField ? 2 : 0),
      m_stream(stream),
      m_ownsStream(ownsStream),
      m_keepOpen(keepOpen),
      m_useBuffers(useBuffers),
      m_fourByteForm(packet.formatB() == 0) {}

RZ3FilePlaneReader::~RZ3FilePlaneReader() {
  if (m_ownsStream && m_stream != nullptr) {
    (void)m_stream->close();  // destructor of a read-only stream
    delete m_stream;
  }
}

VXStatus RZ3FilePlaneReader::setUp(size_t bufferCount) {
  try {
    // At least one buffer is made even for a count of 0.
    m_buffers.resize(std::max<size_t>(bufferCount, 1));
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  // Without stream buffers a read still goes through a small window so that
  // the header decoder sees whole varints.
  for (RZ3ReadBuffer& b : m_buffers) {
    b.attach(m_stream, &m_streamPos, 0);
    b.setCapacity(m_useBuffers ? 4096 : 64);
  }
  return VX_OK;
}

VXStatus RZ3FilePlaneReader::openStream() {
  if (m_stream == nullptr) return RZ3_ERR_MISSING;
  if (!m_stream->isOpen()) {
    VXStatus st = m_stream->open();
    if (st != VX_OK) return st;
    m_streamPos = -1;
  }
  // Computed once per reader: the stream size, cut to the planeset body's end when the packet
  // records a body length ending inside the stream.
  if (m_limit == 0) {
    const int64_t size = RZ3StreamIO::streamSize(*m_stream);
    if (size < 0) return RZ3_ERR_READ;
    int64_t limit = size;
    // The planeset body ends where its packet says, when it says.
    if (m_packet.bodyLength >= 0) {
      const int64_t bodyEnd = m_packet.dataPosition - RZ3PlanesetPacket::kPrefixSize + m_packet.bodyLength;
      if (bodyEnd >= 0 && bodyEnd < limit) limit = bodyEnd;
    }
    m_limit = limit;
    m_streamPos = -1;
    for (RZ3ReadBuffer& b : m_buffers) b.attach(m_stream, &m_streamPos, m_limit);
  }
  return VX_OK;
}

VXStatus RZ3FilePlaneReader::closeStream() {
  if (m_keepOpen || m_stream == nullptr || !m_stream->isOpen()) return VX_OK;
  m_streamPos = -1;
  // Moving every buffer to -1 discards its window, so nothing read before closing is reused after
  // reopening.
  for (RZ3ReadBuffer& b : m_buffers) b.seek(-1);
  return m_stream->close();
}

// Readers that do not override this cannot seek within a run.
VXStatus RZ3FilePlaneReader::seekForward(const RZ3PlaneDesc&, const RZ3RunPosition&, int32_t, bool& found,
                                         RZ3PlaneDesc&, RZ3RunPosition&) {
  found = false;
  return RZ3_ERR_TABLE_KIND;
}

VXStatus RZ3FilePlaneReader::readHeader(RZ3ReadBuffer& buffer, RZ3PlaneHeader& header) {
  VXStatus st;
  // Asks for a varint's maximum length so the decoder sees a whole header; fewer bytes arrive only
  // near the limit.
  size_t avail = buffer.fill(RZ3Varint::kMaxBytes, st);
  if (st != VX_OK) return st;
  if (avail == 0) return RZ3_ERR_MALFORMED;
  uint8_t flags = 0;
  size_t used = 0;
  st = decodeVarint(buffer.cur(), avail, 2, m_fourByteForm, flags, header.value, used);
  if (st != VX_OK) return st;
  // The higher flag bit marks a plane header whose value is its data length, the lower a raw
  // plane; without the plane bit the value counts descriptors to skip.
  header.isPlane = (flags & 2) != 0;
  header.raw = (flags & 1) != 0;
  header.size = static_cast<uint32_t>(used);
  buffer.advance(used);
  // A zero skip is refused so that every header walk advances.
  if (!header.isPlane && header.value == 0) return RZ3_ERR_READ;
  return VX_OK;
}

VXStatus RZ3FilePlaneReader::readRecord(RZ3ReadBuffer& buffer, RZ3SubblockPlane& record, uint64_t length,
                                        bool raw) {
  record.release();
  record.clearTopFlags();
  // A length beyond what the planeset still holds is refused before any
  // memory is taken for it.
  const int64_t left = buffer.limit() - buffer.position();
  // The 0x7FFFFFFF cap keeps the length within the record's int32 length.
  if (left < 0 || length + m_fieldBytes > static_cast<uint64_t>(left) || length > 0x7FFFFFFFu)
    return RZ3_ERR_READ;
  if (m_has16BitField) {
    uint8_t v[2];
    VXStatus st = buffer.read(v, 2);
    if (st != VX_OK) return st;
    // The optional 16-bit field precedes the plane data, big-endian.
    record.value16 = static_cast<uint16_t>((v[0] << 8) | v[1]);
    record.flags |= RZ3SubblockPlane::kFlagDistortionKnown;
  }
  uint8_t* data = nullptr;
  // A zero-length plane is still marked present, with null data and no ownership flag.
  if (length > 0) {
    data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (data == nullptr) return RZ3_ERR_CREATE;
    VXStatus st = buffer.read(data, length);
    if (st != VX_OK) {
      delete[] data;
      return st;
    }
  }
  record.data = data;
  record.length = static_cast<int32_t>(length);
  record.flags |= RZ3SubblockPlane::kFlagPresent;
  if (data != nullptr) record.flags |= RZ3SubblockPlane::kFlagOwnsData;
  if (raw)
    record.flags |= RZ3SubblockPlane::kFlagRaw;
  else
    record.flags &= static_cast<uint8_t>(~RZ3SubblockPlane::kFlagRaw);
  return VX_OK;
}

VXStatus RZ3FilePlaneReader::skipRecord(RZ3ReadBuffer& buffer, uint64_t length) {
  if (length > UINT64_MAX - m_fieldBytes) return RZ3_ERR_READ;
  return buffer.skip(length + m_fieldBytes);
}

uint64_t RZ3FilePlaneReader::descriptorTotal() const {
  return uint64_t{RZ3ImageInfo::kPlaneCount} * m_info.bandCount * m_info.totalSubblocks;
}

// Slots number the set's bands in ascending order, and counting only moves forward, so bands must
// come non-decreasing; with bands {0, 2, 5}, band 5 gets slot 2 and band 3 gets -1.
int RZ3FilePlaneReader::SlotCounter::slotOf(uint16_t band) {
  while (m_next < band) {
    if (m_bands.contains(static_cast<uint16_t>(m_next))) ++m_count;
    ++m_next;
  }
  return m_bands.contains(band) ? m_count : -1;
}

std::unique_ptr<RZ3PlaneReader> createPlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet,
                                                  VXIOStreamInf* stream, bool ownsStream, bool keepOpen,
                                                  bool useStreamBuffers) {
  std::unique_ptr<RZ3FilePlaneReader> r;
  // Buffers per layout: interleaved takes one per subband with stream buffers, data-first a header
  // buffer plus one per subband (two without), raster blocks always subbands + 1.
  size_t buffers = 1;
  const size_t subbands = info.subbandTable.size();
  try {
    switch (packet.layout) {
      case RZ3PlanesetPacket::kLayoutInterleaved:
        r = std::make_unique<RZ3InterleavedPlaneReader>(info, packet, stream, ownsStream, keepOpen,
                                                        useStreamBuffers);
        buffers = useStreamBuffers ? subbands : 1;
        break;
      case RZ3PlanesetPacket::kLayoutDataFirst:
        r = std::make_unique<RZ3DataFirstPlaneReader>(info, packet, stream, ownsStream, keepOpen,
                                                      useStreamBuffers);
        buffers = useStreamBuffers ? subbands + 1 : 2;
        break;
      case RZ3PlanesetPacket::kLayoutRasterBlocks:
        r = std::make_unique<RZ3RasterBlockPlaneReader>(info, packet, stream, ownsStream, keepOpen);
        buffers = subbands + 1;
        break;
      default:
        // When no reader is made, an owned stream is deleted here.
        if (ownsStream) delete stream;
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    if (ownsStream) delete stream;
    return nullptr;
  }
  // On a setUp failure the reader is destroyed, and its destructor closes and deletes an owned
  // stream.
  if (r->setUp(buffers) != VX_OK) return nullptr;
  return r;
}

}  // namespace Vantrel
