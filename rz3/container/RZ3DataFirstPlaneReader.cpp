/*
 * Reads planesets laid out as an offset field, the data area, then a header area of varint
 * headers, one per plane or skip. scan walks every header once and records each run's header and
 * data position in the store; readPlanes and seekForward later start from such a run. Buffer 0
 * always serves headers; data come through dataBuffer, one buffer per subband when more than two
 * buffers exist.
 */
#include "rz3/container/RZ3DataFirstPlaneReader.h"

#include <algorithm>
#include <new>

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

VXStatus RZ3DataFirstPlaneReader::scan(RZ3FilePlaneStore& store, int64_t dataPosition) {
  VXStatus st = openStream();
  if (st != VX_OK) return st;
  int64_t headerEnd = 0;
  return scanBlock(store, dataPosition, headerEnd);
}

VXStatus RZ3DataFirstPlaneReader::scanBlock(RZ3FilePlaneStore& store, int64_t blockPosition,
                                            int64_t& headerEnd) {
  RZ3ReadBuffer& hb = m_buffers[0];
  hb.setCapacity(kHeaderCapacity);
  if (blockPosition < 0 || blockPosition > m_limit) return RZ3_ERR_READ;
  hb.seek(blockPosition);
  // The offset field is 8 bytes unless the packet uses the four-byte form, and is read big-endian.
  const bool wide = !m_fourByteForm;
  const int fieldSize = wide ? 8 : 4;
  uint8_t raw[8];
  VXStatus st = hb.read(raw, static_cast<uint64_t>(fieldSize));
  if (st != VX_OK) return st;
  uint64_t v = 0;
  for (int i = 0; i < fieldSize; ++i) v = (v << 8) | raw[i];
  // A 64-bit offset counts from the body start, a 32-bit one from the start
  // of the packet's header.
  int64_t area;
  const int64_t base = blockPosition - RZ3PlanesetPacket::kPrefixSize;
  if (v > static_cast<uint64_t>(m_limit)) return RZ3_ERR_READ;
  if (wide)
    area = base + static_cast<int64_t>(v);
  else
    area = base + static_cast<int64_t>(v) - static_cast<int64_t>(m_packet.packetHeader().encodedSize());
  int64_t dataPos = blockPosition + fieldSize;
  // The header area must follow the data area and lie inside the planeset.
  if (area < dataPos || area > m_limit) return RZ3_ERR_READ;
  hb.seek(area);

  bool complete = false;
  st = walkPlaneHeaders(
      hb, complete, [&](const RZ3PlaneDesc& desc, int64_t headerPos, const RZ3PlaneHeader& h) {
        // Plane data lie back to back from the data area's start, each taking its length plus the
        // optional 16-bit field; a plane's data must fit in the data area.
        const uint64_t size = h.value + m_fieldBytes;
        if (h.value > static_cast<uint64_t>(area - dataPos) || size > static_cast<uint64_t>(area - dataPos))
          return RZ3_ERR_READ;
        const VXStatus added =
            store.addRun(desc, {static_cast<uint64_t>(headerPos), static_cast<uint64_t>(dataPos)});
        if (added != VX_OK) return added;
        dataPos += static_cast<int64_t>(size);
        return VX_OK;
      });
  if (st != VX_OK) return st;
  // sync moves the shared stream to where the header buffer has logically got to and drops its
  // window.
  headerEnd = hb.position();
  st = hb.sync();
  if (st != VX_OK) return st;
  return complete ? VX_OK : RZ3_ERR_READ;
}

VXStatus RZ3DataFirstPlaneReader::readPlanes(const RZ3RunPosition& run, const RZ3PlaneDesc& runStart,
                                             const RZ3BandSet& bands, RZ3SubblockPlane* records) {
  if (runStart.subband >= m_info.subbandTable.size()) return RZ3_ERR_RANGE;
  // Descriptors of one subblock are band-major with 32 planes per band, so offset o stands for
  // band o / 32, plane o % 32.
  const size_t end = size_t{32} * m_info.bandCount;
  // The arrays are made once and only the entries a read marked are
  // cleared again, so a subblock read costs what its headers say.
  if (m_present.size() != end) {
    try {
      m_lengths.assign(end, 0);
      m_present.assign(end, 0);
      m_raw.assign(end, 0);
    } catch (const std::bad_alloc&) {
      return RZ3_ERR_CREATE;
    }
  }
  struct Clear {
    std::vector<uint8_t>& present;
    size_t from = 0, to = 0;
    // Clears this call's marks on every return, leaving m_present all zero for the next call;
    // m_lengths and m_raw count only where m_present is set.
    ~Clear() {
      for (size_t o = from; o < to; ++o) present[o] = 0;
    }
  } clear{m_present};
  RZ3ReadBuffer& hb = m_buffers[0];
  hb.seek(static_cast<int64_t>(run.headerPosition));
  const size_t first = size_t{runStart.plane} + 32u * runStart.band;
  size_t offset = first;
  size_t last = first;
  bool any = false;
  // A plane header fills the next offset; a skip jumps over its count, clamped to the subblock
  // end, e.g. a skip of 3 at offset 5 continues at 8. readHeader refuses a zero skip, so each step
  // advances.
  while (offset < end) {
    RZ3PlaneHeader h;
    VXStatus st = readHeader(hb, h);
    if (st != VX_OK) return st;
    if (!h.isPlane) {
      offset = (h.value >= end - offset) ? end : offset + static_cast<size_t>(h.value);
      continue;
    }
    m_lengths[offset] = h.value;
    if (!any) clear.from = offset;
    clear.to = offset + 1;
    m_present[offset] = 1;
    m_raw[offset] = h.raw ? 1 : 0;
    last = offset;
    any = true;
    ++offset;
  }
  if (!any) return VX_OK;
  RZ3ReadBuffer& db = dataBuffer(runStart.subband);
  db.seek(static_cast<int64_t>(run.dataPosition));
  SlotCounter slots(bands);
  int slot = -1;
  size_t slotBand = SIZE_MAX;
  // Data follow in header order: planes of bands in the set go to records[slot * 32 + plane], the
  // rest are skipped; with bands {1, 3}, band 3 fills slot 1.
  for (size_t o = first; o <= last; ++o) {
    if (!m_present[o]) continue;
    const size_t band = o / 32;
    if (band != slotBand) {
      slotBand = band;
      slot = slots.slotOf(static_cast<uint16_t>(band));
    }
    VXStatus st = slot >= 0 ? readRecord(db, records[slot * 32 + o % 32], m_lengths[o], m_raw[o] != 0)
                            : skipRecord(db, m_lengths[o]);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3DataFirstPlaneReader::seekForward(const RZ3PlaneDesc& start, const RZ3RunPosition& run,
                                              int32_t targetIndex, bool& found, RZ3PlaneDesc& outDesc,
                                              RZ3RunPosition& outRun) {
  found = false;
  if (start.subband >= m_info.subbandTable.size()) return RZ3_ERR_RANGE;
  const RZ3SubbandInfo& sb = m_info.subbandTable[start.subband];
  const uint64_t cols = sb.subblockCols;
  if (cols == 0) return VX_OK;
  const uint64_t perSubblock = uint64_t{32} * m_info.bandCount;
  // With 4 subblock columns and 3 bands, perSubblock is 96, and index 6, band 1, plane 2 lies in
  // row 1 at lin 2 * 96 + 32 + 2 = 226.
  const uint64_t row = static_cast<uint64_t>(start.index) / cols;
  // Descriptor as a linear offset inside the subblock row.
  uint64_t lin =
      (static_cast<uint64_t>(start.index) % cols) * perSubblock + uint64_t{32} * start.band + start.plane;
  const uint64_t rowEnd = cols * perSubblock;
  const uint64_t target = static_cast<uint64_t>(targetIndex);
  RZ3ReadBuffer& hb = m_buffers[0];
  uint64_t headerPos = run.headerPosition;
  uint64_t dataPos = run.dataPosition;
  hb.seek(static_cast<int64_t>(headerPos));
  // The walk stays inside the starting subblock row, so a target in a later row, or one the walk
  // has passed, leaves found false.
  while (lin < rowEnd) {
    const uint64_t index = row * cols + lin / perSubblock;
    if (index == target) {
      found = true;
      outDesc = start;
      outDesc.index = static_cast<int32_t>(index);
      outDesc.band = static_cast<uint16_t>((lin % perSubblock) / 32);
      outDesc.plane = static_cast<uint8_t>(lin % 32);
      outRun = {headerPos, dataPos};
      return VX_OK;
    }
    if (index > target) return VX_OK;
    RZ3PlaneHeader h;
    VXStatus st = readHeader(hb, h);
    if (st != VX_OK) return st;
    headerPos += h.size;
    if (h.isPlane) {
      ++lin;
      dataPos += h.value + m_fieldBytes;
    } else {
      // A skip may cross subblock boundaries and is clamped to the row end.
      lin = (h.value >= rowEnd - lin) ? rowEnd : lin + h.value;
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
