#pragma once

#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// Stored background and no-data pixels (owned copies, or none).
struct VXIOverrideBackgroundPixelData {
  std::unique_ptr<VXIPixel> m_backgroundPixel;
  std::unique_ptr<VXIPixel> m_noDataPixel;

  // A copy of pixel (which may be the stored one), or none for null.
  VXStatus setBackgroundPixel(const VXIPixel* pixel);
  VXStatus setNoDataPixel(const VXIPixel* pixel);
};

template <class Base>
class VXIOverrideBackgroundPixel : public Base, public VXIOverrideBackgroundPixelData {
 public:
  using Base::Base;
  const VXIPixel* getBackgroundPixel() const override { return m_backgroundPixel.get(); }
  const VXIPixel* getNoDataPixel() const override { return m_noDataPixel.get(); }
  VXStatus setBackgroundPixel(const VXIPixel* pixel) override {
    return VXIOverrideBackgroundPixelData::setBackgroundPixel(pixel);
  }
  VXStatus setNoDataPixel(const VXIPixel* pixel) override {
    return VXIOverrideBackgroundPixelData::setNoDataPixel(pixel);
  }
};

}  // namespace Vantrel
