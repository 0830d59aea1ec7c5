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

  // A copy of pixel, then the dynamic range reset to what its samples' precision holds.
  VXStatus setPixelProps(const VXIPixel& pixel);
  // Minimum := properties with every sample at the least value of its
  // precision, maximum := at the greatest: the type's full range when the
  // precision is the type's width, 0 .. 4095 for 12 bits in 16. This is the
  // one place an image's range is decided when it declares none, so that a
  // reader that knows how many bits are significant is shown and exported in
  // that range, not stretched from the type's (12-bit samples would come out
  // 16 times too dark); a declared range is set over it afterwards.
  VXStatus resetDynamicRange();
  // Copies of both (either may be a stored pixel).
  VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel);
  // Precision of every property sample (1 .. bytes x 8); 0 changes nothing.
  // The dynamic-range pixels are left alone.
  VXStatus setPrecision(uint8_t bits) noexcept;

 private:
  // Copies of both, at their precisions' limits when toPrecisionLimits; on
  // failure neither range pixel is left.
  VXStatus replaceDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel, bool toPrecisionLimits);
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
