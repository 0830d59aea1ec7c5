#pragma once

#include <memory>

#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// Turns an image with an alpha band into one without: drops the alpha band
// (the source's last) and replaces every sample of a pixel whose alpha is
// below the type's threshold by the substitute (the masked pixel when one is
// set, else the filter's no-data sample, else 0). Over a source without
// alpha it is inactive and passes reads through.
class VXIAlphaMaskFilter : public VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIImageFilter>> {
 public:
  // New filter with one reference (inactive, threshold 1.0), or null.
  static VXIAlphaMaskFilter* create();

  // A given pixel becomes both the background and the no-data pixel (its
  // first bands); without one the source's are used.
  VXStatus initialize(VXIImageStage* source, const VXIPixel* backgroundPixel);

  // What a masked pixel becomes, its first bands, in place of the no-data
  // value or 0; the image's background and no-data pixels stay as they
  // are. 8 when memory runs out.
  VXStatus setMaskedPixel(const VXIPixel& pixel);

  // The background the view shows an image with alpha over: the colour
  // samples of source (every band but the alpha) white, each at its type's
  // maximum, or at its minimum in a subtractive colour space (CMY, CMYK: no
  // ink). Raises VXUtilException (8) when memory runs out.
  static VXIPixel whiteBackground(const VXIPixel& source);
  // The same, black: each at its minimum, or in a subtractive colour space
  // every ink at its maximum (only C, M, Y and K all at their most convert
  // to black).
  static VXIPixel blackBackground(const VXIPixel& source);

  bool isActive() const { return m_active; }
  double getThreshold() const { return m_threshold; }

  uint32_t getModifications(const VXIScene& scene) const override;

 protected:
  VXIAlphaMaskFilter() = default;
  ~VXIAlphaMaskFilter() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;

 private:
  bool m_active = false;
  double m_threshold = 1.0;
  std::unique_ptr<VXIPixel> m_readPixel;
  std::unique_ptr<VXIPixel> m_maskedPixel;
};

}  // namespace Vantrel
