#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Stored strip height (rows per strip of the next read).
struct VXIOverrideStripHeightData {
  int32_t m_stripHeight = 16;
};

template <class Base>
class VXIOverrideStripHeight : public Base, public VXIOverrideStripHeightData {
 public:
  using Base::Base;
  int getStripHeight() const override { return m_stripHeight; }
  // Below one row is refused: the strip count divides by it.
  VXStatus setStripHeight(int rows) override {
    if (rows < 1) return VX_ERR_BAD_PARAM;
    m_stripHeight = rows;
    return VX_OK;
  }
};

}  // namespace Vantrel
