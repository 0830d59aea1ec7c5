#include "rz3/writer/RZ3OptAlg.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptFlags.h"

namespace Vantrel {

uint32_t rz3HeaderVarintBytes(uint64_t value) {
  uint32_t n = 1;
  uint64_t rest = value >> 5;
  while (rest != 0 && n < 9) {
    ++n;
    rest >>= 7;
  }
  return n;
}

RZ3OptAlg::RZ3OptAlg() = default;

RZ3OptAlg::~RZ3OptAlg() {
  if (m_ownsAdjuster) delete m_adjuster;
}

void RZ3OptAlg::initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo, RZ3PlaneWriter* writer,
                           int64_t budget) {
  m_info = &info;
  m_targetInfo = &targetInfo;
  m_writer = writer;
  m_budget = budget <= 0 ? kUnlimitedBudget : budget;
  m_unitCount = info.totalSubblocks * info.bandCount;
  m_unitCounter = 0;
}

void RZ3OptAlg::setAdjuster(MSEAdjuster* adjuster, bool owned) {
  if (m_ownsAdjuster && m_adjuster != adjuster) delete m_adjuster;
  m_adjuster = adjuster;
  m_ownsAdjuster = owned;
}

void RZ3OptAlg::consumeBudget(uint64_t bytes) {
  if (!m_budgetActive || m_budget == kUnlimitedBudget) return;
  const int64_t b = static_cast<int64_t>(bytes);
  m_budget = (b < 0 || m_budget - b <= 0) ? 1 : m_budget - b;
}

bool RZ3OptAlg::wantsSubblock(const RZ3PlaneDesc& desc) const {
  return m_adjuster == nullptr || m_adjuster->wantsSubblock(desc);
}

bool RZ3OptAlg::needsDecode(const RZ3PlaneDesc& desc) const {
  return m_adjuster != nullptr && m_adjuster->needsDecode(desc);
}

float RZ3OptAlg::weightedDistortion(uint16_t value16, const RZ3PlaneDesc& desc) const {
  const uint32_t bits = static_cast<uint32_t>(value16) << 16;
  float x;
  std::memcpy(&x, &bits, sizeof(x));
  return m_adjuster != nullptr ? m_adjuster->adjust(x, desc) : x;
}

uint8_t RZ3OptAlg::recordOverhead() const { return m_info != nullptr && m_info->has16BitField ? 2 : 0; }

VXStatus RZ3OptAlg::writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& record) {
  return m_writer->writePlane(desc, record);
}

VXStatus RZ3OptAlg::skipPlane() { return m_writer->skipPlane(); }

VXStatus RZ3OptAlg::skipPlanes(uint64_t n) { return n == 0 ? VX_OK : m_writer->skipPlanes(n); }

VXStatus RZ3OptAlg::processSubblock(RZ3PlaneDesc desc, RZ3SubblockPlane* records, int bandCount, bool decode) {
  // Re-encoding straddling subblocks needs the region's decode boundary,
  // which no settings of this system turn on.
  if (decode) return RZ3_ERR_UNSUPPORTED;
  for (int b = 0; b < bandCount; ++b) {
    desc.band = static_cast<uint16_t>(b);
    RZ3SubblockPlane* band = records + 32 * b;
    bool any = false;
    for (int p = 0; p < 32 && !any; ++p) any = (band[p].flags & kRZ3PlaneKnownOrPresent) != 0;
    RZ3OptCandidate* c = nullptr;
    if (any) {
      try {
        c = new RZ3OptCandidate(desc, band, *this);
      } catch (const std::bad_alloc&) {
        return RZ3_ERR_CREATE;
      }
    }
    const VXStatus st = processCandidate(c);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

}  // namespace Vantrel
