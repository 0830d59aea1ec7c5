/*
 * Reads a layout-0 planeset, where each plane record header is directly followed by its data. scan
 * walks the headers once from the data position and hands the store each header's position and
 * size; readPlanes later seeks to one such run and reads or skips each record in turn, filling the
 * caller's array for bands the band set selects.
 */
#include "rz3/container/RZ3InterleavedPlaneReader.h"

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

VXStatus RZ3InterleavedPlaneReader::scan(RZ3FilePlaneStore& store, int64_t dataPosition) {
  VXStatus st = openStream();
  if (st != VX_OK) return st;
  RZ3ReadBuffer& buf = m_buffers[0];
  buf.seek(dataPosition);
  // A position outside 0 to m_limit fails with RZ3_ERR_READ.
  if (dataPosition < 0 || dataPosition > m_limit) return RZ3_ERR_READ;
  bool complete = false;
  st = walkPlaneHeaders(
      buf, complete, [&](const RZ3PlaneDesc& desc, int64_t headerPos, const RZ3PlaneHeader& h) {
        const VXStatus added =
            store.addRun(desc, {static_cast<uint64_t>(headerPos), static_cast<uint64_t>(headerPos) + h.size});
        if (added != VX_OK) return added;
        return skipRecord(buf, h.value);
      });
  if (st != VX_OK) return st;
  // A walk that did not report completion fails even though every callback succeeded.
  return complete ? VX_OK : RZ3_ERR_READ;
}

VXStatus RZ3InterleavedPlaneReader::readPlanes(const RZ3RunPosition& run, const RZ3PlaneDesc& runStart,
                                               const RZ3BandSet& bands, RZ3SubblockPlane* records) {
  if (runStart.subband >= m_info.subbandTable.size()) return RZ3_ERR_RANGE;
  // With one buffer per subband the run is read through its own subband's buffer.
  RZ3ReadBuffer& buf = m_buffers.size() > 1 ? m_buffers[runStart.subband] : m_buffers[0];
  buf.seek(static_cast<int64_t>(run.headerPosition));
  // offset counts 32 planes per band, so band b plane p is 32b + p; the run ends after the last
  // band's last plane.
  const uint64_t end = uint64_t{32} * m_info.bandCount;
  uint64_t offset = uint64_t{runStart.plane} + 32ull * runStart.band;
  SlotCounter slots(bands);
  int slot = -1;
  uint32_t slotBand = 0x10000;
  while (offset < end) {
    RZ3PlaneHeader h;
    VXStatus st = readHeader(buf, h);
    if (st != VX_OK) return st;
    if (!h.isPlane) {
      // A non-plane header advances h.value positions, clamped at end so the sum cannot overflow.
      offset = (h.value >= end - offset) ? end : offset + h.value;
      continue;
    }
    const uint16_t band = static_cast<uint16_t>(offset / 32);
    // 0x10000 is above any 16-bit band, so the first plane always looks up its slot.
    if (band != slotBand) {
      slotBand = band;
      slot = slots.slotOf(band);
    }
    // Records of unselected bands (slot below 0) are skipped to keep the buffer at the next
    // header.
    if (slot >= 0)
      st = readRecord(buf, records[slot * 32 + offset % 32], h.value, h.raw);
    else
      st = skipRecord(buf, h.value);
    if (st != VX_OK) return st;
    ++offset;
  }
  return VX_OK;
}

}  // namespace Vantrel
