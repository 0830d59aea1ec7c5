/*
 * Mix-in that answers the base's magnification range from two stored doubles, which read [1, 1]
 * until the owner calls setMagnification.
 */
#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Stored magnification range, [1, 1] unless set.
struct VXIOverrideMagnificationData {
  double m_minMagnification = 1.0;
  double m_maxMagnification = 1.0;
  // Both bounds are stored exactly as given, without being compared, and the result is always
  // VX_OK.
  VXStatus setMagnification(double minimum, double maximum) noexcept {
    m_minMagnification = minimum;
    m_maxMagnification = maximum;
    return VX_OK;
  }
};

template <class Base>
class VXIOverrideMagnification : public Base, public VXIOverrideMagnificationData {
 public:
  using Base::Base;
  double getMinMagnification() const override { return m_minMagnification; }
  double getMaxMagnification() const override { return m_maxMagnification; }
};

}  // namespace Vantrel
