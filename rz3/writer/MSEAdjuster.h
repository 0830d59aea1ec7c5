#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3ImageInfo;
class RZ3SubblockLocator;

// Turns a plane's 16-bit distortion figure into the weighted distortion the
// optimizer compares: per-level factor, YIQ and luma weights, fourth-band
// weight, region weighting and an optional blend with a model estimate.
class MSEAdjuster {
 public:
  static constexpr float kYIQWeights[3] = {1.0f, 0.509117f, 0.509117f};

  explicit MSEAdjuster(const RZ3ImageInfo& info) : m_info(info) {}
  virtual ~MSEAdjuster() = default;

  // bandSubbandWeights: null, or subbandCount * bandCount weights indexed
  // subband * bandCount + band.
  VXStatus initialize(float levelWeight, float lumaWeight, float fourthBandWeight, float blend,
                      const std::vector<float>* bandSubbandWeights);
  // locatorRect: the rectangle the locator was set with (in the locator's
  // own level, valid origin added); a locator over the whole image at full
  // resolution is not partial.
  void setLocator(const RZ3SubblockLocator* locator, bool decodeBoundary, const RZ3IntRect& locatorRect);
  void setRegionWeight(float weight, bool decodeBoundary);

  float adjust(float x, const RZ3PlaneDesc& desc) const;
  float estimate(const RZ3PlaneDesc& desc) const;
  bool wantsSubblock(const RZ3PlaneDesc& desc) const;
  bool needsDecode(const RZ3PlaneDesc& desc) const;

  const RZ3SubblockLocator* locator() const { return m_locator; }
  bool regionPartial() const { return m_regionPartial; }
  bool weightedRegion() const { return m_weightedRegion; }
  bool decodeBoundary() const { return m_decodeBoundary; }

  float levelFactor(int subband) const { return m_levelFactors[static_cast<size_t>(subband)]; }
  float regionWeight() const { return m_regionWeight; }

 private:
  const RZ3ImageInfo& m_info;
  float m_levelWeight = 2.0f;
  float m_lumaWeight = 2.0f;
  float m_fourthBandWeight = -1.0f;
  float m_blend = 0.0f;
  std::vector<float> m_bandSubbandWeights;
  bool m_hasBandSubbandWeights = false;
  bool m_yiq = false;
  bool m_fourthColorBand = false;
  std::vector<float> m_levelFactors;
  const RZ3SubblockLocator* m_locator = nullptr;
  bool m_regionPartial = false;
  bool m_decodeBoundary = false;
  bool m_weightedRegion = false;
  float m_regionWeight = 1.0f;
};

}  // namespace Vantrel
