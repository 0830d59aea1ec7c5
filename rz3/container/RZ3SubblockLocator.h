#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3ImageInfo;

// Relates an image rectangle at a level to the subblocks that hold it.
class RZ3SubblockLocator {
 public:
  explicit RZ3SubblockLocator(const RZ3ImageInfo& info);
  virtual ~RZ3SubblockLocator() = default;

  virtual bool intersects(const RZ3PlaneDesc& desc) const = 0;
  virtual bool isPartial(const RZ3PlaneDesc& desc) const = 0;
  virtual double coverage(const RZ3PlaneDesc& desc) const = 0;
  virtual int reserved() const { return 0; }
  virtual void copyWindow(const RZ3PlaneDesc& desc, int32_t* const* dst, const int32_t* const* src,
                          int32_t x0, int32_t x1, int32_t y0, int32_t y1, int bandCount) const = 0;

  bool inLevelRange(int subband) const;

 protected:
  const RZ3ImageInfo& m_info;
  RZ3IntRect m_rect;
  int m_firstLevel;
  int m_lastLevel;
};

class RZ3SubblockRectLocator final : public RZ3SubblockLocator {
 public:
  explicit RZ3SubblockRectLocator(const RZ3ImageInfo& info) : RZ3SubblockLocator(info) {}

  // rect is at level firstLevel in image levels; both levels are in image
  // levels (the level offset of a cropped image is added here).
  VXStatus setRect(const RZ3IntRect& rect, int firstLevel, int lastLevel);
  const RZ3IntRect& subbandRect(int subband) const { return m_subbandRects[subband]; }

  bool intersects(const RZ3PlaneDesc& desc) const override;
  bool isPartial(const RZ3PlaneDesc& desc) const override;
  double coverage(const RZ3PlaneDesc& desc) const override;
  void copyWindow(const RZ3PlaneDesc& desc, int32_t* const* dst, const int32_t* const* src, int32_t x0,
                  int32_t x1, int32_t y0, int32_t y1, int bandCount) const override;

 private:
  bool overlap(const RZ3PlaneDesc& desc, RZ3IntRect& block, RZ3IntRect& inter) const;
  std::vector<RZ3IntRect> m_subbandRects;
};

}  // namespace Vantrel
