#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// Stored pixel properties and dynamic range (owned copies).
struct VXIOverridePixelPropsData {
  std::unique_ptr<VXIPixel> m_pixelProps;
  std::unique_ptr<VXIPixel> m_minDynamicRange;
  std::unique_ptr<VXIPixel> m_maxDynamicRange;

  // A copy of pixel, then the dynamic range reset to the types' full range.
  VXStatus setPixelProps(const VXIPixel& pixel);
  // Minimum := properties at every type minimum, maximum := at every maximum.
  VXStatus resetDynamicRange();
  // Copies of both (either may be a stored pixel).
  VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel);
  // Precision of every property sample (1 .. bytes x 8); 0 changes nothing.
  // The dynamic-range pixels are left alone.
  VXStatus setPrecision(uint8_t bits) noexcept;

 private:
  // Copies of both, at their types' limits when toTypeLimits; on failure
  // neither range pixel is left.
  VXStatus replaceDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel, bool toTypeLimits);
};

template <class Base>
class VXIOverridePixelProps : public Base, public VXIOverridePixelPropsData {
 public:
  using Base::Base;
  const VXIPixel* getPixelProps() const override { return m_pixelProps.get(); }
  const VXIPixel* getMinDynamicRange() const override { return m_minDynamicRange.get(); }
  const VXIPixel* getMaxDynamicRange() const override { return m_maxDynamicRange.get(); }
  VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) override {
    return VXIOverridePixelPropsData::setDynamicRange(minPixel, maxPixel);
  }
  VXStatus setPrecision(uint8_t bits) override { return VXIOverridePixelPropsData::setPrecision(bits); }
};

}  // namespace Vantrel
