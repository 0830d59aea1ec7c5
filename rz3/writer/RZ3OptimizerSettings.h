#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3IntRect.h"

namespace Vantrel {

class RZ3OptAlg;
class RZ3PlaneWriter;
class RZ3PlaneStoreClient;
class RZ3SubblockRectLocator;

// Configures one optimizer run: budget, weights and region of interest.
class RZ3OptimizerSettings {
 public:
  enum AlgorithmCode : int { kOnePass = 1, kTwoPass = 2, kLossless = 3, kTwoPassPerBand = 4 };

  explicit RZ3OptimizerSettings(const RZ3ImageInfo& info);
  ~RZ3OptimizerSettings();
  RZ3OptimizerSettings(const RZ3OptimizerSettings&) = delete;
  RZ3OptimizerSettings& operator=(const RZ3OptimizerSettings&) = delete;

  void setTargetSize(uint64_t size) { m_targetSize = size; }
  void setLumaWeight(float w) { m_lumaWeight = w; }
  void setFourthBandWeight(float w) { m_fourthBandWeight = w; }
  void setLevelWeight(float w) { m_levelWeight = w; }
  void setEstimateBlend(float b) { m_estimateBlend = b; }
  void setTwoPass(bool twoPass) { m_twoPass = twoPass; }
  // groups: one group number per band; targets: one budget per group.
  void setBandGroups(std::vector<uint16_t> groups, std::vector<uint64_t> targets);

  uint64_t targetSize() const { return m_targetSize; }
  float lumaWeight() const { return m_lumaWeight; }
  float fourthBandWeight() const { return m_fourthBandWeight; }
  float levelWeight() const { return m_levelWeight; }
  float estimateBlend() const { return m_estimateBlend; }

  // rect at level (image levels, counted from the image's own finest level);
  // lastLevel as for the locator. On failure the previous region stays.
  VXStatus setRegionOfInterest(const RZ3IntRect& rect, int level, int lastLevel, bool decodeBoundary);

  int chooseAlgorithm() const;
  // Null for an unknown code or when memory runs out.
  RZ3OptAlg* createAlgorithm(int code, RZ3PlaneWriter* writer, RZ3PlaneStoreClient* client);

  const RZ3ImageInfo& imageInfo() const { return m_info; }
  const RZ3ImageInfo& targetInfo() const { return m_targetInfo; }
  const RZ3IntRect& region() const { return m_region; }
  int regionLevel() const { return m_regionLevel; }
  bool regionDiffers() const { return m_regionDiffers; }
  bool levelDiffers() const { return m_levelDiffers; }
  bool decodeBoundary() const { return m_decodeBoundary; }
  const RZ3SubblockRectLocator* locator() const { return m_locator.get(); }
  float regionWeight() const { return m_regionWeight; }
  void setRegionWeight(float w) { m_regionWeight = w; }

 private:
  const RZ3ImageInfo& m_info;
  RZ3ImageInfo m_targetInfo;
  uint64_t m_targetSize = 0;
  uint16_t m_bandGroupCount = 0;
  std::vector<uint16_t> m_bandGroups;
  std::vector<uint64_t> m_groupTargets;
  float m_lumaWeight = 2.0f;
  float m_fourthBandWeight = -1.0f;
  float m_levelWeight = 2.0f;
  std::vector<float> m_bandSubbandWeights;
  bool m_hasBandSubbandWeights = false;
  float m_estimateBlend = 0.0f;
  bool m_twoPass = false;
  RZ3IntRect m_region;
  bool m_regionDiffers = false;
  bool m_decodeBoundary = false;
  int m_regionLevel = 0;
  bool m_levelDiffers = false;
  float m_regionWeight = 1.0f;
  std::unique_ptr<RZ3SubblockRectLocator> m_locator;
  RZ3IntRect m_locatorRect;
};

// The algorithm for the settings; with outside settings, the region-of-
// interest algorithm over both. Null when none can be made.
RZ3OptAlg* createOptimizer(RZ3OptimizerSettings& settings, RZ3OptimizerSettings* outside,
                           RZ3PlaneWriter* writer, RZ3PlaneStoreClient* client);

}  // namespace Vantrel
