/*
 * Runs two inner optimizers over the same subblocks, one for the region and one for the outside,
 * and merges their outputs. Each inner algorithm writes to an ROIPlaneWriter that captures one
 * subblock's records. In the first pass, the inner algorithms that choose planes see every
 * subblock. Once the unit count is reached, the second pass restarts both capture writers for each
 * subblock and reruns both algorithms, and merge writes the combined planes to the real writer.
 * The region's adjuster is borrowed, never owned.
 */
#include "rz3/writer/RZ3OptAlgROI.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3PlaneRecords.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptFlags.h"
#include "rz3/writer/RZ3OptVisitor.h"

namespace Vantrel {

namespace {

// The window an inner algorithm coded when it rebuilt a straddling subblock
// (reencodeSubblock): the part inside its own region. Its planes only decode
// correctly over that same window.
RZ3BitplaneCoder::Window codedWindow(const RZ3OptAlg& alg, const RZ3ImageInfo& info, const RZ3PlaneDesc& desc,
                                     int32_t w, int32_t h) {
  // Mirrors the window that reencodeSubblock computes, using the given algorithm's own adjuster;
  // without a rectangle locator the window is the whole subblock.
  const MSEAdjuster* adjuster = alg.adjuster();
  const auto* locator =
      adjuster != nullptr ? dynamic_cast<const RZ3SubblockRectLocator*>(adjuster->locator()) : nullptr;
  if (locator == nullptr) return RZ3BitplaneCoder::Window{0, w - 1, 0, h - 1};
  const RZ3IntRect sb = info.subblockRect(desc.subband, desc.index);
  const RZ3IntRect r = locator->subbandRect(desc.subband);
  return RZ3BitplaneCoder::Window{std::max(r.x0, sb.x0) - sb.x0, std::min(r.x1, sb.x1) - sb.x0,
                                  std::max(r.y0, sb.y0) - sb.y0, std::min(r.y1, sb.y1) - sb.y0};
}

}  // namespace

VXStatus RZ3OptAlgROI::ROIPlaneWriter::writePlane(const RZ3PlaneDesc&, const RZ3SubblockPlane& plane) {
  // Planes past the record array are not stored but still advance the index.
  if (m_next < m_count) {
    try {
      m_records[m_next].copyFrom(plane);
    } catch (const std::bad_alloc&) {
      return RZ3_ERR_CREATE;
    }
    m_written = true;
  }
  ++m_next;
  return VX_OK;
}

VXStatus RZ3OptAlgROI::ROIPlaneWriter::skipPlane() {
  ++m_next;
  return VX_OK;
}

VXStatus RZ3OptAlgROI::ROIPlaneWriter::skipPlanes(uint64_t count) {
  // Skipping more than the capacity parks the index past the end, so no later write is stored.
  m_next = count > m_count ? m_count + 1 : m_next + size_t(count);
  return VX_OK;
}

void RZ3OptAlgROI::ROIPlaneWriter::restart() {
  // Releasing each slot and clearing its flags makes it read as absent, so merge skips any plane
  // the inner algorithm never wrote.
  for (size_t i = 0; i < m_count; ++i) {
    m_records[i].release();
    m_records[i].flags = 0;
  }
  m_next = 0;
  m_written = false;
}

RZ3OptAlgROI::RZ3OptAlgROI() { m_passCount = 2; }

RZ3OptAlgROI::~RZ3OptAlgROI() {
  // The adjuster is the region algorithm's; it goes with it.
  setAdjuster(nullptr, false);
}

VXStatus RZ3OptAlgROI::initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo,
                                  RZ3PlaneWriter* writer, std::unique_ptr<RZ3OptAlg> region,
                                  std::unique_ptr<ROIPlaneWriter> regionWriter,
                                  std::unique_ptr<RZ3OptAlg> outside,
                                  std::unique_ptr<ROIPlaneWriter> outsideWriter, bool regionLossless,
                                  bool outsideLossless) {
  // Only one side may be lossless, and a lossless side is not run in the first pass.
  if (regionLossless && outsideLossless) return RZ3_ERR_UNSUPPORTED;
  if (!region || !outside || !regionWriter || !outsideWriter) return RZ3_ERR_CREATE;
  // Budget 0 makes this outer budget unlimited. The inner algorithms keep their own budgets and
  // receive the consumeBudget calls.
  RZ3OptAlg::initialize(info, targetInfo, writer, 0);
  m_region = std::move(region);
  m_outside = std::move(outside);
  m_regionWriter = std::move(regionWriter);
  m_outsideWriter = std::move(outsideWriter);
  m_regionLossless = regionLossless;
  m_outsideLossless = outsideLossless;
  // Borrowing the region's adjuster lets the base wantsSubblock and needsDecode follow the
  // region's locator. Passing false keeps the destructor from freeing it.
  setAdjuster(m_region->adjuster(), false);
  // Holds one subblock's records for all bands: the outside algorithm's input copy and, in merge,
  // the re-encoded result.
  m_copy.reset(new (std::nothrow) RZ3SubblockPlane[size_t(info.bandCount) * 32]);
  if (!m_copy) return RZ3_ERR_CREATE;
  return VX_OK;
}

RZ3OptVisitor* RZ3OptAlgROI::createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                                           RZ3ProgressCounter* counter) {
  return new (std::nothrow) RZ3OptVisitor(orderKind, this, client, counter);
}

VXStatus RZ3OptAlgROI::processCandidate(RZ3OptCandidate* candidate) {
  delete candidate;  // the inner algorithms see the planes, not this one
  return VX_OK;
}

// Spending is forwarded to both inner budgets; this object's own budget is never charged.
void RZ3OptAlgROI::consumeBudget(uint64_t bytes) {
  m_region->consumeBudget(bytes);
  m_outside->consumeBudget(bytes);
}

void RZ3OptAlgROI::setBudgetActive(bool active) {
  m_region->setBudgetActive(active);
  m_outside->setBudgetActive(active);
}

void RZ3OptAlgROI::setRequestMode(bool requestMode) {
  RZ3OptAlg::setRequestMode(requestMode);
  m_region->setRequestMode(requestMode);
  m_outside->setRequestMode(requestMode);
}

VXStatus RZ3OptAlgROI::processSubblock(RZ3PlaneDesc desc, RZ3SubblockPlane* records, int bandCount,
                                       bool decode) {
  // decode2 asks the outside algorithm to rebuild only those subblocks it keeps that also straddle
  // its region.
  const bool wanted = m_outside->wantsSubblock(desc);
  const bool decode2 = wanted && m_outside->needsDecode(desc);
  const size_t n = size_t(bandCount) * 32;
  auto copyRecords = [&]() -> VXStatus {
    try {
      for (size_t i = 0; i < n; ++i) m_copy[i].copyFrom(records[i]);
    } catch (const std::bad_alloc&) {
      return RZ3_ERR_CREATE;
    }
    return VX_OK;
  };
  VXStatus st = VX_OK;
  if (!m_secondPass) {
    if (!m_regionLossless && !m_outsideLossless) {
      // The copy is taken before the region algorithm runs because that algorithm may rewrite the
      // records in place; the outside algorithm gets the untouched planes.
      if ((st = copyRecords()) != VX_OK) return st;
      st = m_region->processSubblock(desc, records, bandCount, decode);
      if (st == VX_OK) st = m_outside->processSubblock(desc, m_copy.get(), bandCount, decode2);
    } else if (m_regionLossless) {
      st = m_outside->processSubblock(desc, records, bandCount, decode2);
    } else {
      st = m_region->processSubblock(desc, records, bandCount, decode);
    }
    if (st != VX_OK) return st;
    // Units count bands. With 10 subblocks of 3 bands, the count reaches 30 on the tenth call,
    // which starts the second pass.
    m_unitCounter += uint64_t(bandCount);
    if (m_unitCounter >= m_unitCount) {
      m_secondPass = true;
      m_unitCounter = 0;
    }
    return VX_OK;
  }
  // Restarting the writers for each subblock leaves each capture holding only this subblock's
  // planes.
  m_regionWriter->restart();
  m_outsideWriter->restart();
  if ((st = copyRecords()) != VX_OK) return st;
  st = m_region->processSubblock(desc, records, bandCount, decode);
  if (st == VX_OK) st = m_outside->processSubblock(desc, m_copy.get(), bandCount, decode2);
  if (st == VX_OK) st = merge(desc, bandCount, wanted, decode, decode2);
  m_unitCounter += uint64_t(bandCount);
  return st;
}

VXStatus RZ3OptAlgROI::merge(const RZ3PlaneDesc& desc, int bandCount, bool wanted, bool decode,
                             bool decode2) {
  namespace BC = RZ3BitplaneCoder;
  // When neither capture reports a write, the whole subblock becomes skips.
  if (!m_regionWriter->wroteSomething() && !m_outsideWriter->wroteSomething())
    return skipPlanes(uint64_t(bandCount) * 32);
  // A subblock the outside algorithm keeps takes the outside's planes; otherwise it takes the
  // region's.
  RZ3SubblockPlane* src = wanted ? m_outsideWriter->records() : m_regionWriter->records();
  if (decode2) {
    // Paste the region's window of the region result into the outside
    // result and code the subblock again.
    const auto* locator =
        m_adjuster != nullptr ? dynamic_cast<const RZ3SubblockRectLocator*>(m_adjuster->locator()) : nullptr;
    // Pasting needs a rectangle locator; without one the merge fails.
    if (locator == nullptr) return RZ3_ERR_MISSING;
    int32_t w = 0, h = 0;
    m_info->subblockExtent(desc.subband, desc.index, w, h);
    const BC::Window whole{0, w - 1, 0, h - 1};
    std::vector<std::vector<int32_t>> inner(size_t(bandCount), std::vector<int32_t>(size_t(w) * size_t(h)));
    std::vector<std::vector<int32_t>> outer(size_t(bandCount), std::vector<int32_t>(size_t(w) * size_t(h)));
    std::vector<uint32_t> state(BC::stateWords(uint32_t(w), uint32_t(h)));
    std::vector<int> last(size_t(bandCount), -1);
    // An inner algorithm that rebuilt the subblock itself coded only its own
    // region's window; the boost (which wins over that) codes all of it.
    const BC::Window regionWindow =
        decode && !m_region->boostApplies(desc) ? codedWindow(*m_region, *m_info, desc, w, h) : whole;
    // The outside records are read over the window the outside algorithm coded. That window is the
    // whole subblock if the subblock was boosted or the outside has no rectangle locator.
    const BC::Window outsideWindow =
        !m_outside->boostApplies(desc) ? codedWindow(*m_outside, *m_info, desc, w, h) : whole;
    auto decodeInto = [&](RZ3SubblockPlane* recs, int b, const BC::Window& window,
                          std::vector<int32_t>& out) {
      const int l = RZ3PlaneRecords::decodeBand(recs + b * 32, desc.subband, uint32_t(w), uint32_t(h), window,
                                                state.data(), out.data(), w, false);
      // encodeBand gets the larger of the two last-plane values for each band.
      last[size_t(b)] = std::max(last[size_t(b)], l);
    };
    std::vector<int32_t*> dst(static_cast<size_t>(bandCount), nullptr);
    std::vector<const int32_t*> from(static_cast<size_t>(bandCount), nullptr);
    for (int b = 0; b < bandCount; ++b) {
      decodeInto(m_regionWriter->records(), b, regionWindow, inner[size_t(b)]);
      decodeInto(m_outsideWriter->records(), b, outsideWindow, outer[size_t(b)]);
      dst[size_t(b)] = outer[size_t(b)].data();
      from[size_t(b)] = inner[size_t(b)].data();
    }
    const RZ3IntRect sb = m_info->subblockRect(desc.subband, desc.index);
    const RZ3IntRect r = locator->subbandRect(desc.subband);
    // The region's clipped rectangle, in subblock coordinates, is copied from the region result
    // into the outside result for every band.
    locator->copyWindow(desc, dst.data(), from.data(), std::max(r.x0, sb.x0) - sb.x0,
                        std::min(r.x1, sb.x1) - sb.x0, std::max(r.y0, sb.y0) - sb.y0,
                        std::min(r.y1, sb.y1) - sb.y0, bandCount);
    // The re-encoded planes go to m_copy, which then becomes the source.
    RZ3SubblockPlane* scratch = m_copy.get();
    for (int b = 0; b < bandCount; ++b) {
      const VXStatus st = RZ3PlaneRecords::encodeBand(outer[size_t(b)].data(), w, uint32_t(w), uint32_t(h),
                                                      whole, desc.subband, last[size_t(b)], scratch + b * 32);
      if (st != VX_OK) return st;
    }
    src = scratch;
  }
  // Without an outside adjuster the weight is 1, so the values stay as they are.
  const float weight = m_outside->adjuster() != nullptr ? m_outside->adjuster()->regionWeight() : 1.0f;
  RZ3PlaneDesc d = desc;
  for (int b = 0; b < bandCount; ++b) {
    d.band = uint16_t(b);
    for (int p = 0; p < 32; ++p) {
      d.plane = uint8_t(p);
      RZ3SubblockPlane& rec = src[b * 32 + p];
      VXStatus st;
      if (rec.flags & kRZ3PlaneKnownOrPresent) {
        if (wanted) {
          // Scales the 16-bit figure as the high half of a float, then keeps only the high half
          // again: 0x4000 (2.0) with weight 0.5 becomes 0x3F80 (1.0).
          uint32_t bits = uint32_t(rec.value16) << 16;
          float f;
          std::memcpy(&f, &bits, sizeof f);
          f *= weight;
          std::memcpy(&bits, &f, sizeof bits);
          rec.value16 = uint16_t(bits >> 16);
        }
        st = writePlane(d, rec);
      } else {
        // A plane not flagged known or present is written as a skip, so a merged subblock always
        // sends bandCount times 32 entries to the writer.
        st = skipPlane();
      }
      if (st != VX_OK) return st;
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
