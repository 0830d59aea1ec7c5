/*
 * Builds a table of where each stored subblock's run starts by letting a plane reader scan the
 * planeset, then serves subblock reads by looking up that run start and handing it back to the
 * reader. init must succeed before readSubblock is useful: until then the table is null and reads
 * return RZ3_ERR_MISSING. The reader's stream is opened only for the scan and closed afterwards.
 */
#include "rz3/container/RZ3FilePlaneStore.h"

#include <new>

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3FullMSPTable.h"
#include "rz3/container/RZ3PartialMSPTable.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

RZ3FilePlaneStore::RZ3FilePlaneStore(const RZ3ImageInfo& info, int memoryModel)
    : RZ3PlaneStore(info), m_memoryModel(memoryModel) {}

VXStatus RZ3FilePlaneStore::init(RZ3PlaneReader& reader, int64_t dataPosition) {
  try {
    // The table kind follows the memory model, and any other value, kModelAutomatic included,
    // fails with RZ3_ERR_TABLE_KIND before the stream is touched.
    if (m_memoryModel == kModelFull)
      m_table = std::make_unique<RZ3FullMSPTable>(m_info);
    else if (m_memoryModel == kModelPartial)
      m_table = std::make_unique<RZ3PartialMSPTable>(m_info);
    else
      return RZ3_ERR_TABLE_KIND;
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  VXStatus st = reader.openStream();
  if (st != VX_OK) return st;
  st = reader.scan(*this, dataPosition);
  // The stream is closed even when the scan failed, and the scan's error takes precedence over the
  // close error.
  VXStatus closed = reader.closeStream();
  return st != VX_OK ? st : closed;
}

VXStatus RZ3FilePlaneStore::addRun(const RZ3PlaneDesc& desc, const RZ3RunPosition& run) {
  // When the last recorded descriptor names the same subblock, the call is dropped, so a row of
  // consecutive planes of one subblock records only the first.
  if (m_lastValid && m_lastRun.sameSubblock(desc)) return VX_OK;
  m_lastRun = desc;
  m_lastValid = true;
  return m_table->add(desc, run);
}

VXStatus RZ3FilePlaneStore::readSubblock(const RZ3PlaneDesc& desc, const RZ3BandSet& bands,
                                         RZ3PlaneReader& reader, bool& found, RZ3SubblockPlane* records) {
  found = false;
  // Each band gets 32 record slots, one per plane, so 3 selected bands clear 96 records. The
  // caller's array must hold that many. They are cleared before any lookup, so a missing table or
  // subblock still leaves them empty.
  const size_t count = size_t{32} * bands.getMemberCount();
  for (size_t i = 0; i < count; ++i) {
    records[i].release();
    records[i].clearTopFlags();
  }
  if (!m_table) return RZ3_ERR_MISSING;
  RZ3PlaneDesc runStart;
  RZ3RunPosition run;
  RZ3PlaneDesc query = desc;
  // A whole-subblock read asks from the last plane of the last band, so that
  // any run start of the subblock is at or before it.
  if (query.band == RZ3PlaneDesc::kNoBand) query.band = static_cast<uint16_t>(m_info.bandCount - 1);
  if (query.plane == RZ3PlaneDesc::kNoPlane) query.plane = 31;
  // A table miss returns VX_OK with found false and the records left released.
  VXStatus st = m_table->find(query, reader, found, runStart, run);
  if (st != VX_OK || !found) return st;
  return reader.readPlanes(run, runStart, bands, records);
}

}  // namespace Vantrel
