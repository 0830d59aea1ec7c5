#include "foundation/model/VXIOverridePixelProps.h"

#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

VXStatus VXIOverridePixelPropsData::setPixelProps(const VXIPixel& pixel) {
  try {
    auto copy = std::make_unique<VXIPixel>(pixel);
    m_pixelProps = std::move(copy);
  } catch (const VXUtilException& e) {
    m_pixelProps.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_pixelProps.reset();
    return VX_ERR_NO_MEMORY;
  }
  return resetDynamicRange();
}

VXStatus VXIOverridePixelPropsData::resetDynamicRange() {
  if (m_pixelProps == nullptr) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return VX_OK;
  }
  try {
    auto lo = std::make_unique<VXIPixel>(*m_pixelProps);
    auto hi = std::make_unique<VXIPixel>(*m_pixelProps);
    lo->setSamplesToMin();
    hi->setSamplesToMax();
    m_minDynamicRange = std::move(lo);
    m_maxDynamicRange = std::move(hi);
    return VX_OK;
  } catch (const VXUtilException& e) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return VX_ERR_NO_MEMORY;
  }
}

VXStatus VXIOverridePixelPropsData::setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) {
  try {
    // Both copies are made before either stored pixel goes, so passing the
    // stage's own range (or swapping its two pixels) loses nothing.
    auto lo = std::make_unique<VXIPixel>(minPixel);
    auto hi = std::make_unique<VXIPixel>(maxPixel);
    m_minDynamicRange = std::move(lo);
    m_maxDynamicRange = std::move(hi);
    return VX_OK;
  } catch (const VXUtilException& e) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return e.getCode();
  } catch (const std::bad_alloc&) {
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
    return VX_ERR_NO_MEMORY;
  }
}

VXStatus VXIOverridePixelPropsData::setPrecision(uint8_t bits) noexcept {
  if (bits == 0 || m_pixelProps == nullptr) return VX_OK;
  for (uint16_t i = 0; i < m_pixelProps->getNumBands(); ++i) m_pixelProps->getSample(i)->setPrecision(bits);
  return VX_OK;
}

}  // namespace Vantrel
