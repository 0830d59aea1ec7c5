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

// Converts its source's pixels into another colour space while the image is
// read: gray to RGB; RGB to gray, YIQ or CMYK; YIQ to RGB; CMYK to RGB, RGBK
// or YIQK; YIQK to CMYK; for uint8, uint16 and float32 samples. Bands after
// the colour bands (alpha and extra bands) travel unchanged: extra band k of
// the source becomes extra band k of the output, whether either side calls it
// alpha or not. Same colour space and band count: reads pass through.
//
// Integer results are rounded as floor(x + 0.5) and saturated to the type's
// range. Float32 samples are normalised (maximum 1.0) and are not rounded.
class VXIColorTransformer : public VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIImageFilter>> {
 public:
  static VXIColorTransformer* create();

  // 50202 unless canTransform(source pixel, destination).
  VXStatus initialize(VXIImageStage* source, const VXIPixel& destination);

  // Colour spaces (without alpha) equal or one of the supported pairs, one
  // common type of uint8, uint16 or float32, and as many extra bands.
  static bool canTransform(const VXIPixel& source, const VXIPixel& destination);

  // Converts every pixel of dst's window from src: colour bands by the pair's
  // formula, then extra bands copied by position. 50201 for a type other
  // than uint8, uint16, float32; 50202 for a pair outside the table.
  static VXStatus transformBuffer(VXISceneBuffer& dst, const VXISceneBuffer& src);
  static VXStatus transformPixel(VXIPixel& destination, const VXIPixel& source);

  bool isPassThrough() const { return m_passThrough; }

  uint32_t getModifications(const VXIScene& scene) const override;

 protected:
  VXIColorTransformer() = default;
  ~VXIColorTransformer() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  bool m_passThrough = false;
  bool m_colorNeeded = false;
  // Of a converting read: the own layout (all colour bands when colour is
  // needed, then the requested extra bands) and, per own band, the position
  // of the strip band it lands in (-1: scratch).
  std::unique_ptr<VXIPixel> m_ownReadPixel;
  std::unique_ptr<VXIPixel> m_sourceReadPixel;
  std::vector<int32_t> m_ownToStrip;
};

}  // namespace Vantrel
