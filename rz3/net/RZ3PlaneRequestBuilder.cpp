#include "rz3/net/RZ3PlaneRequestBuilder.h"

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"
#include "rz3/net/RZ3PayloadVarint.h"

namespace Vantrel {

VXStatus RZ3PlaneRequestBuilder::begin(uint8_t orderKind, int32_t maxRequestSize) {
  m_runs = RZ3NetIO::newBodyStream();
  if (!m_runs) return RZ3_ERR_CREATE;
  m_orderKind = orderKind;
  if (maxRequestSize < 0) {
    m_budget = 0xFFFFFFFFu;
  } else if (maxRequestSize <= kRequestOverhead) {
    // The subtraction would wrap to no limit at all; a tiny limit leaves
    // room for nothing but the final run instead.
    m_budget = 1;
  } else {
    m_budget = static_cast<uint32_t>(maxRequestSize - kRequestOverhead);
  }
  m_pendingCount = 0;
  m_pendingWanted = false;
  m_nothingWanted = true;
  m_written = 0;
  m_wantedPlanes = 0;
  m_cut = false;
  return VX_OK;
}

// A request wants something only when a wanted run is written. A wanted run
// that the budget cuts becomes part of the final unwanted run, and a request
// whose only wanted run was cut asks for nothing: sending it would bring
// nothing back while its sender counts it as progress and asks again, for
// ever.
VXStatus RZ3PlaneRequestBuilder::writeRun(uint64_t count, bool wanted) {
  RZ3PayloadVarint v;
  if (!v.encode(count, 1, wanted ? 0x80 : 0x00)) return RZ3_ERR_WRITE;
  if (!RZ3NetIO::writeExact(*m_runs, v.bytes, v.size)) return RZ3_ERR_WRITE;
  m_written += v.size;
  if (wanted) {
    m_nothingWanted = false;
    m_wantedPlanes += count;
  }
  return VX_OK;
}

VXStatus RZ3PlaneRequestBuilder::addRun(uint64_t count, bool wanted) {
  if (!m_runs) return VX_ERR_NOT_INITIALIZED;
  if (count == 0) return VX_OK;
  if (m_cut) {
    // Past the byte budget every later plane joins the one final run.
    m_pendingCount += count;
    return VX_OK;
  }
  if (wanted == m_pendingWanted || m_pendingCount == 0) {
    if (m_pendingCount == 0) m_pendingWanted = wanted;
    m_pendingCount += count;
    return VX_OK;
  }
  const uint32_t size = RZ3PayloadVarint::byteCount(m_pendingCount, 1);
  if (static_cast<uint64_t>(m_written) + size < m_budget) {
    const VXStatus st = writeRun(m_pendingCount, m_pendingWanted);
    if (st != VX_OK) return st;
    m_pendingWanted = wanted;
    m_pendingCount = count;
  } else {
    m_cut = true;
    m_pendingWanted = false;
    m_pendingCount += count;
  }
  return VX_OK;
}

VXStatus RZ3PlaneRequestBuilder::finish() {
  if (!m_runs) return VX_ERR_NOT_INITIALIZED;
  if (m_pendingCount == 0) return VX_OK;
  const VXStatus st = writeRun(m_pendingCount, m_pendingWanted);
  m_pendingCount = 0;
  return st;
}

VXStatus RZ3PlaneRequestBuilder::writeTo(VXIOStreamInf& body) {
  if (!m_runs) return VX_ERR_NOT_INITIALIZED;
  if (!RZ3NetIO::writeExact(body, kMagic, 4) || !RZ3NetIO::writeU8(body, m_orderKind)) return RZ3_ERR_WRITE;
  const int64_t n = m_runs->tell();
  if (n < 0) return RZ3_ERR_SEEK;
  RZ3PayloadVarint v;
  if (!v.encode(static_cast<uint64_t>(n), 0, 0)) return RZ3_ERR_WRITE;
  if (!RZ3NetIO::writeExact(body, v.bytes, v.size)) return RZ3_ERR_WRITE;
  if (m_runs->seek(0, RZ3NetIO::kSeekBegin) != VX_OK) return RZ3_ERR_SEEK;
  const VXStatus st = RZ3NetIO::copyExact(body, *m_runs, static_cast<uint64_t>(n));
  // Later runs append: the run stream must be back at its end.
  const VXStatus back = m_runs->seek(n, RZ3NetIO::kSeekBegin);
  if (st != VX_OK) return RZ3_ERR_WRITE;
  return back == VX_OK ? VX_OK : RZ3_ERR_SEEK;
}

}  // namespace Vantrel
