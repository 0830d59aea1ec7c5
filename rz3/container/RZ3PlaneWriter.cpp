/*
 * Writes planeset bodies: the ordering and layout bytes, a fixed field block reserved in begin and
 * filled in by end, then, per stored plane, a varint header, an optional 16-bit field and the data
 * bytes. Runs of skipped planes are only counted, and are written as one skip header just before
 * the next stored plane or in end. The interleaved writer sends headers and data to one stream.
 * The data-first writer collects headers in a separate area and appends it after the data. Call
 * begin, then writes and skips in descriptor order, then end.
 */
#include "rz3/container/RZ3PlaneWriter.h"

#include <new>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/container/RZ3Varint.h"

namespace Vantrel {

namespace {
constexpr uint8_t kPrefixSkip = 0;
constexpr uint8_t kPrefixPlane = 2;
constexpr uint8_t kPrefixRawPlane = 3;
}  // namespace

VXStatus RZ3FilePlaneWriter::beginCommon() {
  m_pendingSkips = 0;
  m_planeCount = 0;
  if (!RZ3StreamIO::writeU8(*m_output, m_orderKind) || !RZ3StreamIO::writeU8(*m_output, m_layout))
    return RZ3_ERR_WRITE;
  // The fixed fields start right after the two bytes; end seeks back here to patch them.
  m_bodyStart = m_output->tell();
  return m_bodyStart < 0 ? RZ3_ERR_WRITE : VX_OK;
}

VXStatus RZ3FilePlaneWriter::flushSkips() {
  // With nothing pending, no record is written, so a skip record never carries zero.
  if (m_pendingSkips == 0) return VX_OK;
  RZ3Varint v;
  if (!encodeVarint(m_pendingSkips, 2, kPrefixSkip, v) || writeVarint(*m_headerSink, v) != VX_OK)
    return RZ3_ERR_WRITE;
  m_pendingSkips = 0;
  return VX_OK;
}

VXStatus RZ3FilePlaneWriter::writePlane(const RZ3PlaneDesc&, const RZ3SubblockPlane& plane) {
  VXStatus st = flushSkips();
  if (st != VX_OK) return st;
  // A negative length is written as 0 and no data bytes follow.
  const int32_t len = plane.length > 0 ? plane.length : 0;
  RZ3Varint v;
  if (!encodeVarint(static_cast<uint64_t>(len), 2, plane.isRaw() ? kPrefixRawPlane : kPrefixPlane, v) ||
      writeVarint(*m_headerSink, v) != VX_OK)
    return RZ3_ERR_WRITE;
  // In the data-first layout, the 16-bit field goes to the data stream ahead of the bytes, not
  // next to the header.
  if (m_has16BitField && !RZ3StreamIO::writeU16(*m_dataSink, plane.value16)) return RZ3_ERR_WRITE;
  if (len > 0 && (plane.data == nullptr ||
                  !RZ3StreamIO::writeBytes(*m_dataSink, plane.data, static_cast<uint64_t>(len))))
    return RZ3_ERR_WRITE;
  // Counts stored planes only; skipped planes are not included.
  ++m_planeCount;
  return VX_OK;
}

VXStatus RZ3FilePlaneWriter::skipPlane() {
  ++m_pendingSkips;
  return VX_OK;
}

VXStatus RZ3FilePlaneWriter::skipPlanes(uint64_t count) {
  m_pendingSkips += count;
  return VX_OK;
}

RZ3InterleavedPlaneWriter::RZ3InterleavedPlaneWriter(uint8_t orderKind, VXIOStreamInf* output,
                                                     bool has16BitField)
    : RZ3FilePlaneWriter(orderKind, 0, false, output, has16BitField) {
  m_headerSink = output;
  m_dataSink = output;
}

VXStatus RZ3InterleavedPlaneWriter::begin() {
  VXStatus st = beginCommon();
  if (st != VX_OK) return st;
  // Reserves the 8-byte plane count that end overwrites.
  return RZ3StreamIO::writeU64(*m_output, 0) ? VX_OK : RZ3_ERR_WRITE;
}

VXStatus RZ3InterleavedPlaneWriter::end() {
  VXStatus st = flushSkips();
  if (st != VX_OK) return st;
  const int64_t here = m_output->tell();
  if (here < 0 || m_output->seek(m_bodyStart, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_WRITE;
  // After patching, the stream returns to the body's end so that later writes follow the body.
  if (!RZ3StreamIO::writeU64(*m_output, m_planeCount)) return RZ3_ERR_WRITE;
  return m_output->seek(here, VX_SEEK_BEGIN) == VX_OK ? VX_OK : RZ3_ERR_WRITE;
}

RZ3DataFirstPlaneWriter::RZ3DataFirstPlaneWriter(uint8_t orderKind, VXIOStreamInf* output,
                                                 VXIOStreamInf* headerArea, bool has16BitField,
                                                 bool wideOffsets)
    : RZ3FilePlaneWriter(orderKind, 2, wideOffsets, output, has16BitField) {
  // With no caller stream, an owned memory stream collects the headers; if it cannot be made,
  // isReady is false and begin fails.
  if (headerArea == nullptr) {
    m_ownedArea = RZ3StreamIO::newMemoryStream();
    headerArea = m_ownedArea.get();
  }
  m_headerArea = headerArea;
  m_headerSink = headerArea;
  m_dataSink = output;
}

RZ3DataFirstPlaneWriter::~RZ3DataFirstPlaneWriter() = default;

VXStatus RZ3DataFirstPlaneWriter::begin() {
  if (m_headerArea == nullptr) return RZ3_ERR_CREATE;
  VXStatus st = beginCommon();
  if (st != VX_OK) return st;
  // Recorded so that end copies only the headers written from this point on.
  m_areaStart = m_headerArea->tell();
  if (m_areaStart < 0) return RZ3_ERR_WRITE;
  // Placeholder for the plane count and the header-area offset; always
  // overwritten by end().
  static const uint8_t kFill[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF,
                                    0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF};
  // 12 bytes hold the 8-byte count and a 4-byte offset, and 16 bytes hold an 8-byte offset.
  return RZ3StreamIO::writeBytes(*m_output, kFill, m_wideOffsets ? 16 : 12) ? VX_OK : RZ3_ERR_WRITE;
}

VXStatus RZ3DataFirstPlaneWriter::end() {
  VXStatus st = flushSkips();
  if (st != VX_OK) return st;
  const int64_t dataEnd = m_output->tell();
  if (dataEnd < 0) return RZ3_ERR_WRITE;
  // Offset of the header area from the body's first byte (the ordering
  // byte, two bytes before body start).
  const int64_t offset = dataEnd - m_bodyStart + 2;
  if (m_headerArea->seek(m_areaStart, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_WRITE;
  st = RZ3StreamIO::copyBytes(*m_output, *m_headerArea, -1);
  if (st != VX_OK) return st;
  // Leaves the header area positioned at its end after the copy.
  if (m_headerArea->seek(0, VX_SEEK_END) != VX_OK) return RZ3_ERR_WRITE;
  const int64_t end = m_output->tell();
  // end is taken after the copied headers, so the final seek lands past the whole body.
  if (end < 0 || m_output->seek(m_bodyStart, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeU64(*m_output, m_planeCount)) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeUN(*m_output, m_wideOffsets ? 8 : 4, static_cast<uint64_t>(offset)))
    return RZ3_ERR_WRITE;
  return m_output->seek(end, VX_SEEK_BEGIN) == VX_OK ? VX_OK : RZ3_ERR_WRITE;
}

std::unique_ptr<RZ3FilePlaneWriter> createFilePlaneWriter(uint8_t orderKind, uint8_t layout,
                                                          VXIOStreamInf* output, VXIOStreamInf* headerArea,
                                                          bool has16BitField, void*) {
  if (output == nullptr) return nullptr;
  try {
    // Layout 0 gives the interleaved writer and layout 2 the data-first writer with wide offsets;
    // any other layout, or a failed allocation, yields null. The trailing pointer is ignored.
    if (layout == 0) return std::make_unique<RZ3InterleavedPlaneWriter>(orderKind, output, has16BitField);
    if (layout == 2) {
      auto w = std::make_unique<RZ3DataFirstPlaneWriter>(orderKind, output, headerArea, has16BitField, true);
      if (!w->isReady()) return nullptr;
      return w;
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace Vantrel
