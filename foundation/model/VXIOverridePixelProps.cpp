/*
 * Keeps the pixel properties and the two dynamic-range pixels together. Setting the properties
 * copies them and then derives the range from their sample precisions, while setDynamicRange
 * overwrites the range with the given pixels. Either both range pixels are replaced or both are
 * dropped.
 */
#include "foundation/model/VXIOverridePixelProps.h"

#include "foundation/model/VXIOverrideSupport.h"

namespace Vantrel {

VXStatus VXIOverridePixelPropsData::setPixelProps(const VXIPixel& pixel) {
  // When the copy fails the function returns before the range is touched, so the old range pixels
  // stay.
  if (VXStatus st = replaceWithCopy(m_pixelProps, &pixel); st != VX_OK) return st;
  return resetDynamicRange();
}

VXStatus VXIOverridePixelPropsData::resetDynamicRange() {
  // With no properties stored there is nothing to derive from, so both range pixels are removed.
  if (m_pixelProps == nullptr) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return VX_OK;
  }
  return replaceDynamicRange(*m_pixelProps, *m_pixelProps, true);
}

VXStatus VXIOverridePixelPropsData::setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) {
  return replaceDynamicRange(minPixel, maxPixel, false);
}

VXStatus VXIOverridePixelPropsData::replaceDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel,
                                                        bool toPrecisionLimits) {
  const VXStatus st = statusOfCall([&] {
    // Both copies are made before either stored pixel goes, so passing the
    // stage's own range (or swapping its two pixels) loses nothing.
    auto lo = std::make_unique<VXIPixel>(minPixel);
    auto hi = std::make_unique<VXIPixel>(maxPixel);
    if (toPrecisionLimits) {
      lo->setSamplesToPrecisionMin();
      hi->setSamplesToPrecisionMax();
    }
    // The range is assigned only after both copies and any precision adjustment have succeeded.
    m_minDynamicRange = std::move(lo);
    m_maxDynamicRange = std::move(hi);
    return VX_OK;
  });
  // On failure both range pixels are dropped, so a half-replaced range is never left.
  if (st != VX_OK) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
  }
  return st;
}

VXStatus VXIOverridePixelPropsData::setPrecision(uint8_t bits) noexcept {
  // With bits 0 or no properties stored, nothing changes and the result is VX_OK.
  if (bits == 0 || m_pixelProps == nullptr) return VX_OK;
  for (uint16_t i = 0; i < m_pixelProps->getNumBands(); ++i) m_pixelProps->getSample(i)->setPrecision(bits);
  return VX_OK;
}

}  // namespace Vantrel
