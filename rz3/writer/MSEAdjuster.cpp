/*
 * Weights a plane's distortion figure for the optimizer and, through a region locator, answers
 * which subblocks count and which straddle the region. initialize fixes the per-subband level
 * factors and the colour flags. setLocator and then setRegionWeight set the region state that
 * adjust, wantsSubblock and needsDecode read. setLocator clears the weighted-region flag, so the
 * order of those two calls matters.
 */
#include "rz3/writer/MSEAdjuster.h"

#include <cmath>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockLocator.h"

namespace Vantrel {

namespace {
constexpr uint32_t kColorYIQ = 8;
constexpr uint32_t kColorYIQK = 9;
constexpr uint32_t kColorCMYK = 11;
constexpr uint32_t kColorRGBK = 12;
}  // namespace

VXStatus MSEAdjuster::initialize(float levelWeight, float lumaWeight, float fourthBandWeight, float blend,
                                 const std::vector<float>* bandSubbandWeights) {
  m_levelWeight = levelWeight;
  m_lumaWeight = lumaWeight;
  m_fourthBandWeight = fourthBandWeight;
  m_blend = blend;
  m_yiq = m_info.colorCode == kColorYIQ || m_info.colorCode == kColorYIQK;
  m_fourthColorBand =
      m_info.colorCode == kColorYIQK || m_info.colorCode == kColorCMYK || m_info.colorCode == kColorRGBK;
  try {
    m_hasBandSubbandWeights = bandSubbandWeights != nullptr;
    if (bandSubbandWeights != nullptr) m_bandSubbandWeights = *bandSubbandWeights;
    // Without a stored count there are 4 subbands per level plus one: 3 levels give 13 subbands.
    const int subbands = m_info.subbandCount > 0 ? m_info.subbandCount : 4 * m_info.levelCount + 1;
    m_levelFactors.assign(static_cast<size_t>(subbands), 1.0f);
    // After subband 0, subbands come in groups of four per level: t is 0 for subbands 0 to 4 and 1
    // for 5 to 8, so with levelWeight 2 subband 6 gets factor 0.5.
    for (int s = 0; s < subbands; ++s) {
      const int t = (s - 1) / 4;  // truncated toward zero: subband 0 gets 0
      m_levelFactors[static_cast<size_t>(s)] = 1.0f / std::pow(levelWeight, static_cast<float>(t));
    }
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

void MSEAdjuster::setLocator(const RZ3SubblockLocator* locator, bool decodeBoundary,
                             const RZ3IntRect& locatorRect) {
  m_locator = locator;
  if (locator != nullptr) {
    const RZ3IntRect whole{0, 0, m_info.width - 1, m_info.height - 1};
    // Any rectangle other than the full-image one marks the region partial, and wantsSubblock then
    // tests intersection; the full rectangle lets every subblock in the level range through.
    m_regionPartial = !(locatorRect == whole);
    m_decodeBoundary = decodeBoundary;
    m_weightedRegion = false;
  } else {
    m_regionPartial = false;
    m_decodeBoundary = false;
    m_weightedRegion = false;
    m_regionWeight = 1.0f;
  }
}

void MSEAdjuster::setRegionWeight(float weight, bool decodeBoundary) {
  m_weightedRegion = false;
  if (weight > 0.0f && weight != 1.0f) {
    m_decodeBoundary = decodeBoundary;
    m_regionWeight = weight;
    // adjust applies the weight only when boundary subblocks are not decoded; otherwise adjust
    // ignores it and only regionWeight() exposes it.
    m_weightedRegion = !decodeBoundary;
  } else {
    m_regionWeight = 1.0f;
  }
}

float MSEAdjuster::adjust(float x, const RZ3PlaneDesc& desc) const {
  if (m_weightedRegion && m_locator != nullptr) {
    if (m_locator->intersects(desc)) x = static_cast<float>(m_locator->coverage(desc)) * m_regionWeight * x;
  } else if (m_decodeBoundary && m_locator != nullptr) {
    x = static_cast<float>(m_locator->coverage(desc)) * x;
  }
  if (m_blend != 0.0f) {
    // This is a smoothstep of the blend: blend 0.5 gives t = 0.5, and blend 1 gives t = 1, which
    // replaces x by the estimate.
    const float t = (3.0f - 2.0f * m_blend) * m_blend * m_blend;
    x = t * estimate(desc) + (1.0f - t) * x;
  }
  const uint16_t b = desc.band;
  if (m_yiq && b < 3) x = kYIQWeights[b] * kYIQWeights[b] * x;
  // A weight table replaces the luma, fourth-band and level factors, because the early return
  // skips them; an index past the table leaves x unchanged.
  if (m_hasBandSubbandWeights) {
    const size_t i = static_cast<size_t>(desc.subband) * m_info.bandCount + b;
    return i < m_bandSubbandWeights.size() ? m_bandSubbandWeights[i] * x : x;
  }
  if (m_yiq && b == 0) {
    x = m_lumaWeight * x;
  } else if (m_fourthColorBand && b == 3) {
    x = m_fourthBandWeight * x;
  }
  return desc.subband < m_levelFactors.size() ? m_levelFactors[desc.subband] * x : x;
}

float MSEAdjuster::estimate(const RZ3PlaneDesc& desc) const {
  int32_t w = 0;
  int32_t h = 0;
  m_info.subblockExtent(desc.subband, desc.index, w, h);
  volatile float a = static_cast<float>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
  a = a * 0.041666668f;
  const int s = desc.subband;
  int g = s;
  // Each full level past subband 4 quarters the area. Within a group of four, the first subband
  // keeps it, the next two quarter it and the fourth takes a sixteenth. For example, subband 6
  // ends at a sixteenth.
  if (s >= 5) {
    const int f = ((s - 5) / 4) + 1;
    for (int i = 0; i < f; ++i) a = a * 0.25f;
    g = s - 4 * f;
  }
  if (g > 3) {
    a = a * 0.0625f;
  } else if (g == 2 || g == 3) {
    a = a * 0.25f;
  }
  // Each plane below 31 multiplies the area by four, so plane 29 scales it by 16.
  for (int p = desc.plane; p < 31; ++p) a = a * 4.0f;
  return a;
}

bool MSEAdjuster::wantsSubblock(const RZ3PlaneDesc& desc) const {
  // Without a locator, or with the weighting applied in adjust, every subblock is kept.
  if (m_locator == nullptr || m_weightedRegion) return true;
  if (!m_locator->inLevelRange(desc.subband)) return false;
  return m_regionPartial ? m_locator->intersects(desc) : true;
}

bool MSEAdjuster::needsDecode(const RZ3PlaneDesc& desc) const {
  return m_decodeBoundary && m_locator != nullptr && m_locator->isPartial(desc);
}

}  // namespace Vantrel
