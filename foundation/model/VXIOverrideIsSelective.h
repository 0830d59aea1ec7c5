#pragma once

namespace Vantrel {

// Stored is-selective flag (true: region access costs about the region).
struct VXIOverrideIsSelectiveData {
  bool m_isSelective = true;
  void setIsSelective(bool selective) noexcept { m_isSelective = selective; }
};

template <class Base>
class VXIOverrideIsSelective : public Base, public VXIOverrideIsSelectiveData {
 public:
  using Base::Base;
  bool isSelective() const override { return m_isSelective; }
};

}  // namespace Vantrel
