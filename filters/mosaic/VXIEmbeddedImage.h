#pragma once

#include <cstdint>
#include <memory>

#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideBackgroundPixel.h"
#include "foundation/model/VXIOverrideDimensions.h"
#include "foundation/model/VXIOverrideGeoCoord.h"
#include "foundation/model/VXIOverridePixelProps.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

// Places its source at a pixel offset inside a larger canvas: the source's
// pixels where it lies, the background elsewhere, optionally an alpha band
// telling where it lies. Where the source has alpha, a mask or a no-data
// pixel its pixels are merged into the canvas, so transparent and no-data
// pixels leave what is already there. The mosaic reads one per image into
// the same strip.
class VXIEmbeddedImage
    : public VXIOverrideDimensions<
          VXIOverridePixelProps<VXIOverrideBackgroundPixel<VXIOverrideGeoCoord<VXIImageFilter>>>> {
 public:
  // Alpha modes: none, add an alpha band, add one and make it opaque where
  // the source lies.
  static constexpr int32_t kAlphaNone = 0;
  static constexpr int32_t kAlphaAdd = 1;
  static constexpr int32_t kAlphaOpaque = 2;

  static VXIEmbeddedImage* create();

  // Offsets: the source's upper-left pixel in canvas pixels at
  // magnification 1. Given background / no-data pixels must fit the source
  // (50018, 50017, 50016).
  VXStatus initialize(VXIImageStage* source, uint32_t canvasWidth, uint32_t canvasHeight, double xOffset,
                      double yOffset, const VXIPixel* backgroundPixel, const VXIPixel* noDataPixel,
                      int32_t alphaMode);
  VXStatus setMergeMode(int32_t mode, double tolerance) {
    m_mergeMode = mode;
    m_mergeTolerance = tolerance;
    return VX_OK;
  }
  VXStatus setFillBackground(bool fill) {
    m_fillBackground = fill;
    return VX_OK;
  }

  // The offsets in pixels at a magnification: floor(offset * mag + 0.5).
  int32_t getXOffsetAtMag(double mag) const;
  int32_t getYOffsetAtMag(double mag) const;
  int32_t getAlphaMode() const { return m_alphaMode; }

  // The part of a canvas scene that the source covers, in source pixels;
  // overlaps false when it covers none. A failure to size the canvas or the
  // source at the scene's magnification is returned.
  VXStatus mapToSource(const VXIScene& scene, VXIScene& window, bool& overlaps) const;
  // As above for questions about a scene: a failure counts as no overlap.
  bool mapToSource(const VXIScene& scene, VXIScene& window) const;

  // A copy of pixel with one alpha band (value 0) added when it has none.
  static VXIPixel pixelWithAlpha(const VXIPixel& pixel);

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  int64_t getEncodingCost(const VXIScene& scene) const override;
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override;
  // None: its pieces are placed and resampled into the mosaic's grid.
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override {
    return VXIImageStage::getTileGrid(scene, columns, rows);
  }

 protected:
  VXIEmbeddedImage() = default;
  ~VXIEmbeddedImage() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus placeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);

  double m_xOffset = 0.0;
  double m_yOffset = 0.0;
  VXIScene m_requestedScene;
  VXIScene m_sourceWindow;
  bool m_overlap = false;
  int32_t m_stripsBefore = 0;
  int32_t m_stripsToEnd = 0;
  bool m_fillBackground = false;
  int32_t m_mergeMode = 0;
  double m_mergeTolerance = 16.0;
  int32_t m_alphaMode = kAlphaNone;
  std::unique_ptr<VXIPixel> m_readPixel;
  // A source read is open (from the first overlapping strip to the last).
  bool m_sourceReading = false;
};

}  // namespace Vantrel
