/*
 * Mix-in that answers the base's width and height from two stored values, which the owner fills
 * through setDimensions; both read 0 until then.
 */
#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Stored full-resolution size.
struct VXIOverrideDimensionsData {
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  // Both values are taken as given, zero included, and the result is always VX_OK.
  VXStatus setDimensions(uint32_t width, uint32_t height) noexcept {
    m_width = width;
    m_height = height;
    return VX_OK;
  }
};

template <class Base>
class VXIOverrideDimensions : public Base, public VXIOverrideDimensionsData {
 public:
  using Base::Base;
  uint32_t getWidth() const override { return m_width; }
  uint32_t getHeight() const override { return m_height; }
};

}  // namespace Vantrel
