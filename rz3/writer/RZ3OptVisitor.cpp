/*
 * Walks the target image's subblocks in the order given by orderKind, once per algorithm pass.
 * Each wanted subblock's plane records are read from the store client and handed to the algorithm,
 * and the progress counter ticks per subblock. The lossless variant writes records directly. For a
 * plain rectangular region in a single-pass, subband-by-subband walk, it visits only the subblocks
 * inside the rectangle and skips the rest in runs.
 */
#include "rz3/writer/RZ3OptVisitor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneStore.h"
#include "rz3/container/RZ3PlaneStoreClient.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptFlags.h"
#include "rz3/writer/RZ3ProgressCounter.h"

namespace Vantrel {

RZ3OptVisitor::RZ3OptVisitor(uint8_t orderKind, RZ3OptAlg* algorithm, RZ3PlaneStoreClient* client,
                             RZ3ProgressCounter* counter)
    : m_orderKind(orderKind), m_algorithm(algorithm), m_client(client), m_counter(counter) {
  if (m_counter != nullptr && m_algorithm != nullptr && m_algorithm->targetInfo() != nullptr) {
    const double n = static_cast<double>(m_algorithm->targetInfo()->totalSubblocks);
    const double p = m_algorithm->passCount();
    // One tick per subblock per pass; e.g. 100000 subblocks and 2 passes give step 1/200000 and
    // interval 2·floor(100000/16384) = 12, while zero subblocks give step 0.
    m_counter->setStep(n * p > 0 ? 1.0 / (n * p) : 0.0);
    m_counter->setInterval(static_cast<int32_t>(p * std::floor(n / 16384.0)));
  }
}

VXStatus RZ3OptVisitor::readSubblock(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records) {
  return m_client->readSubblock(desc.subband, desc.index, records);
}

VXStatus RZ3OptVisitor::run() {
  if (m_algorithm == nullptr || m_client == nullptr || m_algorithm->targetInfo() == nullptr)
    return VX_ERR_NOT_INITIALIZED;
  const int bandCount = m_client->bandSelection().getMemberCount();
  const size_t n = static_cast<size_t>(bandCount) * 32;
  // One buffer of bandCount×32 records is reused for every subblock of every pass.
  std::unique_ptr<RZ3SubblockPlane[]> records(new (std::nothrow) RZ3SubblockPlane[n]);
  if (!records) return RZ3_ERR_CREATE;
  std::unique_ptr<RZ3SubblockIter> iter = RZ3SubblockIter::create(m_orderKind);
  if (!iter) return RZ3_ERR_CREATE;
  if (!iter->init(*m_algorithm->targetInfo())) return RZ3_ERR_RANGE;
  for (int pass = 0; pass < m_algorithm->passCount(); ++pass) {
    for (iter->reset(); !iter->isDone(); iter->advance(1)) {
      VXStatus st = visit(iter->desc(), records.get(), bandCount);
      if (st == VX_OK && m_counter != nullptr) st = m_counter->tick();
      if (st != VX_OK) return st;
    }
  }
  return VX_OK;
}

VXStatus RZ3OptVisitor::visit(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount) {
  bool decode = false;
  // decode is asked only for wanted subblocks; unwanted ones still reach processSubblock, with
  // every record released and its top flags cleared, so the previous subblock's records are not
  // seen again.
  if (m_algorithm->wantsSubblock(desc)) {
    decode = m_algorithm->needsDecode(desc);
    const VXStatus st = readSubblock(desc, records);
    if (st != VX_OK) return st;
  } else {
    for (int i = 0; i < bandCount * 32; ++i) {
      records[i].release();
      records[i].clearTopFlags();
    }
  }
  return m_algorithm->processSubblock(desc, records, bandCount, decode);
}

VXStatus RZ3OptVisitorLossless::run() {
  const MSEAdjuster* adj = m_algorithm != nullptr ? m_algorithm->adjuster() : nullptr;
  // Any failed condition falls back to the generic walk over every subblock.
  const bool regionWalk = m_orderKind == RZ3SubblockIter::kOrderSubbandBySubband && adj != nullptr &&
                          dynamic_cast<const RZ3SubblockRectLocator*>(adj->locator()) != nullptr &&
                          !adj->weightedRegion() && !adj->decodeBoundary() && m_algorithm->passCount() == 1 &&
                          m_client != nullptr && m_algorithm->targetInfo() != nullptr;
  if (!regionWalk) return RZ3OptVisitor::run();
  const int bandCount = m_client->bandSelection().getMemberCount();
  std::unique_ptr<RZ3SubblockPlane[]> records(new (std::nothrow) RZ3SubblockPlane[size_t(bandCount) * 32]);
  if (!records) return RZ3_ERR_CREATE;
  return runRegion(records.get(), bandCount);
}

VXStatus RZ3OptVisitorLossless::runRegion(RZ3SubblockPlane* records, int bandCount) {
  const RZ3ImageInfo& info = *m_algorithm->targetInfo();
  const MSEAdjuster& adj = *m_algorithm->adjuster();
  const auto& locator = static_cast<const RZ3SubblockRectLocator&>(*adj.locator());
  const uint64_t perSubblock = uint64_t(bandCount) * 32;
  const int S = info.subblockSize;
  auto skip = [&](uint64_t subblocks) -> VXStatus {
    if (subblocks == 0) return VX_OK;
    // A run of skipped subblocks costs one skipPlanes call and one tick, whatever its length.
    VXStatus st = m_algorithm->skipPlanes(subblocks * perSubblock);
    if (st == VX_OK && m_counter != nullptr) st = m_counter->tick();
    return st;
  };
  for (int s = 0; s < info.subbandCount; ++s) {
    const RZ3SubbandInfo& sb = info.subbandTable[size_t(s)];
    const int64_t total = int64_t(sb.subblockRows) * sb.subblockCols;
    if (total == 0) continue;
    const RZ3IntRect r = locator.subbandRect(s);
    // A partial region with an empty rectangle or zero subblock size skips the whole subband,
    // which also keeps the divisions below from dividing by zero.
    if (!locator.inLevelRange(s) || (adj.regionPartial() && (r.isEmpty() || S == 0))) {
      VXStatus st = skip(uint64_t(total));
      if (st != VX_OK) return st;
      continue;
    }
    int64_t r0 = 0, r1 = sb.subblockRows - 1, c0 = 0, c1 = sb.subblockCols - 1;
    if (adj.regionPartial()) {
      // Pixel bounds divided by the subblock size give inclusive subblock rows and columns,
      // clamped to the subband.
      r0 = std::max<int64_t>(0, r.y0 / S);
      r1 = std::min<int64_t>(sb.subblockRows - 1, r.y1 / S);
      c0 = std::max<int64_t>(0, r.x0 / S);
      c1 = std::min<int64_t>(sb.subblockCols - 1, r.x1 / S);
    }
    // cursor is the index of the first subblock not yet visited or skipped; with 10 columns, rows
    // 0–1 and columns 2–4: skip 2, visit 2–4, skip 5–11, visit 12–14, then skip from 15 to the
    // end.
    int64_t cursor = 0;
    // An empty column range visits nothing, and the final skip then covers the whole subband.
    for (int64_t row = r0; row <= r1 && c0 <= c1; ++row) {
      const int64_t first = row * sb.subblockCols + c0;
      VXStatus st = skip(uint64_t(first - cursor));
      if (st != VX_OK) return st;
      for (int64_t col = c0; col <= c1; ++col) {
        RZ3PlaneDesc d;
        d.subband = uint8_t(s);
        d.index = int32_t(row * sb.subblockCols + col);
        d.band = 0;
        d.plane = 0;
        st = visit(d, records, bandCount);
        if (st == VX_OK && m_counter != nullptr) st = m_counter->tick();
        if (st != VX_OK) return st;
      }
      cursor = row * sb.subblockCols + c1 + 1;
    }
    VXStatus st = skip(uint64_t(total - cursor));
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3OptVisitorLossless::visit(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, int bandCount) {
  // An unwanted subblock becomes bandCount×32 skipped planes.
  if (!m_algorithm->wantsSubblock(desc))
    return m_algorithm->skipPlanes(static_cast<uint64_t>(bandCount) * 32);
  VXStatus st = readSubblock(desc, records);
  if (st != VX_OK) return st;
  // Request mode writes known records; write mode writes records whose data is present.
  uint8_t presentFlag = m_algorithm->requestMode() ? kRZ3PlaneKnown : kRZ3PlanePresent;
  if (m_algorithm->boostApplies(desc) || m_algorithm->needsDecode(desc)) {
    // Boost takes precedence when both apply.
    st = m_algorithm->boostApplies(desc) ? m_algorithm->applyLowBandBoost(desc, records)
                                         : m_algorithm->reencodeSubblock(desc, records, bandCount);
    if (st != VX_OK) return st;
    // A boosted or re-encoded subblock is written as rebuilt, whatever the mode.
    presentFlag = kRZ3PlaneKnownOrPresent;
  }
  RZ3PlaneDesc d = desc;
  for (int b = 0; b < bandCount; ++b) {
    d.band = static_cast<uint16_t>(b);
    for (int p = 0; p < 32; ++p) {
      d.plane = static_cast<uint8_t>(p);
      const RZ3SubblockPlane& r = records[b * 32 + p];
      // Every plane of every band is written or skipped, band by band, plane by plane.
      st = (r.flags & presentFlag) ? m_algorithm->writePlane(d, r) : m_algorithm->skipPlane();
      if (st != VX_OK) return st;
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
