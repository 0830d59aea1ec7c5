/*
 * Holds the settings of one optimizer run and turns them into an algorithm object.
 * setRegionOfInterest records the region shifted by the valid origin and keeps a subblock locator
 * only when the region or level differs from the whole image. createAlgorithm then builds an MSE
 * adjuster from the weights and that locator, narrows the target image info to the region, and
 * makes the algorithm for a code that chooseAlgorithm derives. createOptimizer returns that single
 * algorithm or, given outside settings, joins two inner algorithms, each with its own ROI plane
 * writer, under a region-of-interest algorithm. A region set after createAlgorithm does not reach
 * an algorithm already made.
 */
#include "rz3/writer/RZ3OptimizerSettings.h"

#include <memory>
#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptAlgLossless.h"
#include "rz3/writer/RZ3OptAlgOnePass.h"
#include "rz3/writer/RZ3OptAlgROI.h"
#include "rz3/writer/RZ3OptAlgTwoPass.h"

namespace Vantrel {

// With no region of interest set, the region is the image's valid rectangle at its own level
// offset, so both differ flags stay false and no locator is kept.
RZ3OptimizerSettings::RZ3OptimizerSettings(const RZ3ImageInfo& info)
    : m_info(info),
      m_targetInfo(info),
      m_region{info.validX0, info.validY0, info.validX1, info.validY1},
      m_regionLevel(info.levelOffset) {}

RZ3OptimizerSettings::~RZ3OptimizerSettings() = default;

void RZ3OptimizerSettings::setBandGroups(std::vector<uint16_t> groups, std::vector<uint64_t> targets) {
  m_bandGroups = std::move(groups);
  m_groupTargets = std::move(targets);
  // The group count is taken from the targets, not from the group numbers; empty targets leave it
  // 0, and chooseAlgorithm then ignores band groups.
  m_bandGroupCount = static_cast<uint16_t>(m_groupTargets.size());
}

VXStatus RZ3OptimizerSettings::setRegionOfInterest(const RZ3IntRect& rect, int level, int lastLevel,
                                                   bool decodeBoundary) {
  // Every failure below returns before any member is touched, which is how the previous region
  // survives a failed call.
  std::unique_ptr<RZ3SubblockRectLocator> locator(new (std::nothrow) RZ3SubblockRectLocator(m_info));
  if (!locator) return RZ3_ERR_CREATE;
  VXStatus st = locator->setRect(rect, level, lastLevel);
  if (st != VX_OK) return st;
  // The locator shifts the rectangle by the valid origin at its level; the
  // region is kept in the same terms.
  RZ3IntRect valid;
  st = m_info.mapImageRect(level, true, true, valid);
  if (st != VX_OK) return st;
  // Example: rect (10,20)-(50,60) with a valid origin of (4,8) at that level gives the region
  // (14,28)-(54,68).
  m_region = RZ3IntRect{rect.x0 + valid.x0, rect.y0 + valid.y0, rect.x1 + valid.x0, rect.y1 + valid.y0};
  m_regionLevel = m_info.levelOffset + level;
  // A region equal to the whole valid rectangle at the image's own level clears both flags, so the
  // locator is dropped and the adjuster later receives null.
  m_regionDiffers = !(m_region.x0 == m_info.validX0 && m_region.y0 == m_info.validY0 &&
                      m_region.x1 == m_info.validX1 && m_region.y1 == m_info.validY1);
  m_levelDiffers = m_regionLevel != m_info.levelOffset;
  m_decodeBoundary = decodeBoundary;
  m_locatorRect = m_region;
  if (m_regionDiffers || m_levelDiffers) {
    m_locator = std::move(locator);
  } else {
    m_locator.reset();
  }
  return VX_OK;
}

int RZ3OptimizerSettings::chooseAlgorithm() const {
  // Band groups take precedence over a target size; with neither set, the run is lossless.
  if (m_bandGroupCount != 0) return kTwoPassPerBand;
  if (m_targetSize != 0) return m_twoPass ? kTwoPass : kOnePass;
  return kLossless;
}

RZ3OptAlg* RZ3OptimizerSettings::createAlgorithm(int code, RZ3PlaneWriter* writer,
                                                 RZ3PlaneStoreClient* client) {
  std::unique_ptr<MSEAdjuster> adjuster(new (std::nothrow) MSEAdjuster(m_info));
  if (!adjuster) return nullptr;
  // The band-subband weight table is passed only while its flag is set, otherwise null.
  if (adjuster->initialize(m_levelWeight, m_lumaWeight, m_fourthBandWeight, m_estimateBlend,
                           m_hasBandSubbandWeights ? &m_bandSubbandWeights : nullptr) != VX_OK)
    return nullptr;
  adjuster->setLocator(m_locator.get(), m_decodeBoundary, m_locatorRect);
  adjuster->setRegionWeight(m_regionWeight, m_decodeBoundary);
  // Only m_targetInfo is narrowed; m_info stays the full image, and both are handed to the
  // algorithm.
  if (m_levelDiffers || m_regionDiffers) {
    m_targetInfo.setValidRect(m_region.x0, m_region.y0, m_region.x1, m_region.y1);
    m_targetInfo.setLevelOffset(static_cast<uint8_t>(m_regionLevel));
  }
  // Target sizes above kUnlimitedBudget are clamped to it, so the unsigned-to-signed conversion
  // cannot turn negative.
  const int64_t budget = m_targetSize > static_cast<uint64_t>(RZ3OptAlg::kUnlimitedBudget)
                             ? RZ3OptAlg::kUnlimitedBudget
                             : static_cast<int64_t>(m_targetSize);
  RZ3OptAlg* alg = nullptr;
  switch (code) {
    case kOnePass: {
      auto* a = new (std::nothrow) RZ3OptAlgOnePass();
      if (a != nullptr) a->initialize(m_info, m_targetInfo, writer, client, budget);
      alg = a;
      break;
    }
    case kLossless: {
      auto* a = new (std::nothrow) RZ3OptAlgLossless();
      // The lossless algorithm gets neither the budget nor the client.
      if (a != nullptr) a->initialize(m_info, m_targetInfo, writer, 0);
      alg = a;
      break;
    }
    case kTwoPass:
    case kTwoPassPerBand:
      // Both hold their bucket tables inline; a table that cannot be had
      // yields no algorithm.
      try {
        if (code == kTwoPass) {
          auto a = std::make_unique<RZ3OptAlgTwoPass>();
          a->initialize(m_info, m_targetInfo, writer, budget);
          // The unique_ptr lets go only after initialize, so an allocation failure inside it frees
          // the object.
          alg = a.release();
        } else {
          auto a = std::make_unique<RZ3OptAlgTwoPassPerBand>();
          if (a->initialize(m_info, m_targetInfo, writer, m_bandGroups, m_groupTargets) != VX_OK)
            return nullptr;
          alg = a.release();
        }
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      break;
    default:
      return nullptr;
  }
  if (alg == nullptr) return nullptr;
  // The adjuster leaves its unique_ptr only here, once an algorithm exists; every earlier null
  // return frees it.
  alg->setAdjuster(adjuster.release(), true);
  return alg;
}

RZ3OptAlg* createOptimizer(RZ3OptimizerSettings& settings, RZ3OptimizerSettings* outside,
                           RZ3PlaneWriter* writer, RZ3PlaneStoreClient* client) {
  // Without outside settings, the single algorithm writes straight to the given writer.
  if (outside == nullptr) return settings.createAlgorithm(settings.chooseAlgorithm(), writer, client);
  // The inner algorithms decide subblock by subblock, so the one-pass
  // algorithm (which decides at the end) becomes the two-pass one.
  auto innerCode = [](int code) {
    return code == RZ3OptimizerSettings::kOnePass ? int(RZ3OptimizerSettings::kTwoPass) : code;
  };
  const int regionCode = innerCode(settings.chooseAlgorithm());
  const int outsideCode = innerCode(outside->chooseAlgorithm());
  try {
    // Each ROI plane writer is sized at 32 records per band, e.g. 96 for three bands.
    const size_t records = size_t(settings.imageInfo().bandCount) * 32;
    auto regionWriter = std::make_unique<RZ3OptAlgROI::ROIPlaneWriter>(records);
    auto outsideWriter = std::make_unique<RZ3OptAlgROI::ROIPlaneWriter>(records);
    // The inner algorithms write into their ROI writers, not into the final writer; if either
    // fails, the unique_ptrs free everything made so far.
    std::unique_ptr<RZ3OptAlg> region(settings.createAlgorithm(regionCode, regionWriter.get(), client));
    std::unique_ptr<RZ3OptAlg> other(outside->createAlgorithm(outsideCode, outsideWriter.get(), client));
    if (!region || !other) return nullptr;
    auto roi = std::make_unique<RZ3OptAlgROI>();
    // The lossless flags tell the region-of-interest algorithm which side was chosen as lossless.
    if (roi->initialize(settings.imageInfo(), settings.targetInfo(), writer, std::move(region),
                        std::move(regionWriter), std::move(other), std::move(outsideWriter),
                        regionCode == RZ3OptimizerSettings::kLossless,
                        outsideCode == RZ3OptimizerSettings::kLossless) != VX_OK)
      return nullptr;
    return roi.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Vantrel
