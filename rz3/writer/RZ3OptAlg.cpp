/*
 * Provides the machinery shared by the optimizer algorithms. processSubblock may first rewrite a
 * subblock's plane records, with the low-band boost taking precedence over region re-encoding. It
 * then wraps each band that has a plane in a candidate and hands every band, candidate or null, to
 * the derived class's processCandidate. initialize must run first: it sets the image info, the
 * writer, the budget and a unit count of one unit per band of every subblock. The adjuster
 * supplies distortion weights and region decisions; the writer receives the planes and the skips.
 */
#include "rz3/writer/RZ3OptAlg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3PlaneRecords.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptFlags.h"

namespace Vantrel {

// The first byte holds five value bits and each further byte seven: 31 takes 1 byte, 32 takes 2
// and 4096 takes 3.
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
  // A zero or negative budget means no limit.
  m_budget = budget <= 0 ? kUnlimitedBudget : budget;
  m_unitCount = info.totalSubblocks * info.bandCount;
  m_unitCounter = 0;
}

void RZ3OptAlg::setAdjuster(MSEAdjuster* adjuster, bool owned) {
  // The old adjuster is freed only when it was owned and is being replaced by a different one;
  // passing the same pointer just updates the ownership flag.
  if (m_ownsAdjuster && m_adjuster != adjuster) delete m_adjuster;
  m_adjuster = adjuster;
  m_ownsAdjuster = owned;
}

void RZ3OptAlg::consumeBudget(uint64_t bytes) {
  if (!m_budgetActive || m_budget == kUnlimitedBudget) return;
  const int64_t b = static_cast<int64_t>(bytes);
  // The remaining budget never drops below 1: 100 minus 150 leaves 1, and a byte count too large
  // for int64_t does the same.
  m_budget = (b < 0 || m_budget - b <= 0) ? 1 : m_budget - b;
}

bool RZ3OptAlg::wantsSubblock(const RZ3PlaneDesc& desc) const {
  return m_adjuster == nullptr || m_adjuster->wantsSubblock(desc);
}

bool RZ3OptAlg::needsDecode(const RZ3PlaneDesc& desc) const {
  return m_adjuster != nullptr && m_adjuster->needsDecode(desc);
}

float RZ3OptAlg::weightedDistortion(uint16_t value16, const RZ3PlaneDesc& desc) const {
  // The 16 bits become the high half of an IEEE float whose low half is zero, so 0x3F80 reads as
  // 1.0.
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

VXStatus RZ3OptAlg::reencodeSubblock(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount) {
  namespace BC = RZ3BitplaneCoder;
  if (m_info == nullptr) return VX_ERR_NOT_INITIALIZED;
  int32_t w = 0, h = 0;
  m_info->subblockExtent(desc.subband, desc.index, w, h);
  if (w <= 0 || h <= 0) return RZ3_ERR_RANGE;
  // Decoding always covers the whole subblock; only the encode is narrowed to the window.
  BC::Window whole{0, w - 1, 0, h - 1};
  BC::Window window = whole;
  const auto* locator =
      m_adjuster != nullptr ? dynamic_cast<const RZ3SubblockRectLocator*>(m_adjuster->locator()) : nullptr;
  if (locator != nullptr) {
    const RZ3IntRect sb = m_info->subblockRect(desc.subband, desc.index);
    const RZ3IntRect r = locator->subbandRect(desc.subband);
    // The window is the region's rectangle in this subband, clipped to the subblock and shifted to
    // subblock coordinates. A subblock over columns 64 to 127 and a region over 100 to 200 give
    // columns 36 to 63.
    window = BC::Window{std::max(r.x0, sb.x0) - sb.x0, std::min(r.x1, sb.x1) - sb.x0,
                        std::max(r.y0, sb.y0) - sb.y0, std::min(r.y1, sb.y1) - sb.y0};
  }
  std::vector<uint32_t> state;
  std::vector<std::vector<int32_t>> bands;
  std::vector<int> lastPlane(size_t(bandCount), -1);
  try {
    state.assign(BC::stateWords(uint32_t(w), uint32_t(h)), 0);
    bands.assign(size_t(bandCount), std::vector<int32_t>(size_t(w) * size_t(h), 0));
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  bool allZero = true;
  for (int b = 0; b < bandCount; ++b) {
    // Records are band-major, with kPlaneCount per band. Each band's decodeBand result is handed
    // back to encodeBand as that band's last plane.
    lastPlane[size_t(b)] =
        RZ3PlaneRecords::decodeBand(records + b * BC::kPlaneCount, desc.subband, uint32_t(w), uint32_t(h),
                                    whole, state.data(), bands[size_t(b)].data(), w, false);
    // The zero test looks only inside the window and spans all bands. Once a nonzero coefficient
    // is found, the remaining bands are still decoded but no longer scanned.
    for (int32_t y = window.y0; y <= window.y1 && allZero; ++y)
      for (int32_t x = window.x0; x <= window.x1; ++x)
        if (bands[size_t(b)][size_t(y) * size_t(w) + size_t(x)] != 0) {
          allZero = false;
          break;
        }
  }
  for (int b = 0; b < bandCount; ++b) {
    // An all-zero region, or no region at all, loses every plane.
    const int last = allZero || window.empty() ? -1 : lastPlane[size_t(b)];
    const VXStatus st =
        RZ3PlaneRecords::encodeBand(bands[size_t(b)].data(), w, uint32_t(w), uint32_t(h), window,
                                    desc.subband, last, records + b * BC::kPlaneCount);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3OptAlg::setLowBandBoost(int32_t value, const VXIRowSpanMask* mask) {
  m_boost = value;
  m_boostMask.reset();
  if (mask == nullptr) return VX_OK;
  // The mask is copied into storage this object owns. If the copy fails, the boost is turned off
  // as well.
  auto copy = std::unique_ptr<VXIRowSpanMask>(new (std::nothrow) VXIRowSpanMask);
  if (copy == nullptr || copy->copyFrom(*mask) != VX_OK) {
    m_boost = 0;
    return VX_ERR_NO_MEMORY;
  }
  m_boostMask = std::move(copy);
  return VX_OK;
}

VXStatus RZ3OptAlg::applyLowBandBoost(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records) {
  namespace BC = RZ3BitplaneCoder;
  if (m_info == nullptr) return VX_ERR_NOT_INITIALIZED;
  int32_t w = 0, h = 0;
  m_info->subblockExtent(desc.subband, desc.index, w, h);
  if (w <= 0 || h <= 0) return RZ3_ERR_RANGE;
  const BC::Window whole{0, w - 1, 0, h - 1};
  std::vector<int32_t> coeffs;
  std::vector<uint32_t> state;
  try {
    coeffs.assign(size_t(w) * size_t(h), 0);
    state.assign(BC::stateWords(uint32_t(w), uint32_t(h)), 0);
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  // Only the records at the start of the array, the first band's, are decoded and coded again.
  const int last = RZ3PlaneRecords::decodeBand(records, desc.subband, uint32_t(w), uint32_t(h), whole,
                                               state.data(), coeffs.data(), w, false);
  if (m_boostMask == nullptr) {
    for (int32_t& c : coeffs) c += m_boost;
  } else {
    // The mask speaks in the subband's own rows and columns.
    const RZ3IntRect at = m_info->subblockRect(desc.subband, desc.index);
    for (int32_t j = 0; j < h; ++j) {
      const VXIRowSpanList* row = m_boostMask->getRow(at.y0 + j);
      if (row == nullptr) continue;
      int32_t* line = coeffs.data() + size_t(j) * size_t(w);
      for (const VXIRowSpan& run : *row) {
        const int32_t from = std::max(run.start - at.x0, 0);
        // Spans are inclusive and clipped to the subblock. With the subblock at column 64 and 64
        // wide, a run from 60 to 70 changes columns 0 to 6.
        const int32_t to = std::min(run.end - at.x0, w - 1);
        for (int32_t i = from; i <= to; ++i) line[i] += m_boost;
      }
    }
  }
  // A band without planes gains them down to the last plane a coefficient can have.
  return RZ3PlaneRecords::encodeBand(coeffs.data(), w, uint32_t(w), uint32_t(h), whole, desc.subband,
                                     last < 0 ? 31 : last, records);
}

VXStatus RZ3OptAlg::processSubblock(RZ3PlaneDesc desc, RZ3SubblockPlane* records, int bandCount,
                                    bool decode) {
  // A boosted subblock is not re-encoded for the region, even when decode is set.
  if (boostApplies(desc)) {
    const VXStatus st = applyLowBandBoost(desc, records);
    if (st != VX_OK) return st;
  } else if (decode) {
    const VXStatus st = reencodeSubblock(desc, records, bandCount);
    if (st != VX_OK) return st;
  }
  for (int b = 0; b < bandCount; ++b) {
    desc.band = static_cast<uint16_t>(b);
    // Each band holds 32 plane records. A band becomes a candidate only if one of its planes is
    // flagged known or present.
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
    // processCandidate is called once per band, with null for an empty band, so derived classes
    // can count one unit per band.
    const VXStatus st = processCandidate(c);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

}  // namespace Vantrel
