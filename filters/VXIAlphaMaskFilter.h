#pragma once

#include <memory>

#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// Turns an image with an alpha band into one without: drops the alpha band
// (the source's last) and replaces every sample of a pixel whose alpha is
// below the type's threshold by the substitute (the filter's no-data sample,
// else 0). Over a source without alpha it is inactive and passes reads
// through.
class VXIAlphaMaskFilter : public VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIImageFilter>> {
 public:
  // New filter with one reference (inactive, threshold 1.0), or null.
  static VXIAlphaMaskFilter* create();

  // A given pixel becomes both the background and the no-data pixel (its
  // first bands); without one the source's are used.
  VXStatus initialize(VXIImageStage* source, const VXIPixel* backgroundPixel);

  // The background the view shows an image with alpha over: the colour
  // samples of source (every band but the alpha) each at its type's
  // maximum, white. Raises VXUtilException (8) when memory runs out.
  static VXIPixel whiteBackground(const VXIPixel& source);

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
};

}  // namespace Vantrel
