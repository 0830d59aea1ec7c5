#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

class VXISceneBuffer;

// Maps every sample linearly from a source range to a destination range,
// clamps it to the destination range, and can change the data type on the
// way (16- or 12-bit imagery to 8-bit display samples, range stretches).
// When ranges and type change nothing, reads pass straight through.
//
// Source types: uint8, int8, uint16, int16, float32; destination types the
// same five.
class VXIDynamicRangeFilter : public VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIImageFilter>> {
 public:
  // New filter with one reference, or null when memory runs out.
  static VXIDynamicRangeFilter* create();

  // Destination range: the whole range of destinationType (0: the source's
  // type) for every band. Null source pixels mean the source's own dynamic
  // range.
  VXStatus initialize(VXIImageStage* source, const VXIPixel* sourceMin, const VXIPixel* sourceMax,
                      VXIDataType destinationType);
  // The general form. 50217 when a destination maximum is not above its
  // minimum; 50201 for a source type outside the five; 50204 when a range
  // pixel cannot be mapped; 50018 / 50016 when a range pixel does not have
  // the source's bands or the destination pixels disagree.
  VXStatus setRanges(VXIImageStage* source, const VXIPixel* sourceMin, const VXIPixel* sourceMax,
                     const VXIPixel& destinationMin, const VXIPixel& destinationMax);

  // 0x200 when a band's type changes, 0x400 when a band's range changes; 0
  // means reads pass through.
  uint32_t getFlags() const { return m_flags; }

  // Maps every band of dst from the same band of src over dst's window.
  VXStatus remapBuffer(VXISceneBuffer& dst, const VXISceneBuffer& src) const;
  // Maps one pixel of the source layout into result (destination layout).
  static VXStatus remapPixel(const VXIPixel& sourceMin, const VXIPixel& sourceMax, const VXIPixel& pixel,
                             const VXIPixel& destinationMin, const VXIPixel& destinationMax,
                             VXIPixel& result);

  uint32_t getModifications(const VXIScene& scene) const override;
  int64_t getEncodingCost(const VXIScene& scene) const override;

 protected:
  VXIDynamicRangeFilter() = default;
  ~VXIDynamicRangeFilter() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  static VXStatus remap(VXISceneBuffer& dst, const VXISceneBuffer& src, const VXIPixel& sMin,
                        const VXIPixel& sMax, const VXIPixel& dMin, const VXIPixel& dMax,
                        std::vector<std::shared_ptr<void>>* tables);
  void updateFlags();

  uint32_t m_flags = 0;
  std::vector<uint16_t> m_bandIndexes;
  bool m_reading = false;
  VXIPixel m_sourceMin;
  VXIPixel m_sourceMax;
  VXIPixel m_destinationMin;
  VXIPixel m_destinationMax;
  // Per band index, the mapping of every value of an 8- or 16-bit source
  // type, built on first use (reads of one stage never overlap).
  mutable std::vector<std::shared_ptr<void>> m_tables;
};

}  // namespace Vantrel
