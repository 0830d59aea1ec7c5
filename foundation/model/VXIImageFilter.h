#pragma once

#include "foundation/model/VXIImageStage.h"

namespace Vantrel {

// A stage computed from one other stage, its previous stage. Every property,
// setter, delegate slot and read is answered by the previous stage unless
// the subclass (or a mix-in stacked on it) answers it, so a subclass writes
// only what it changes. The filter holds one reference to its previous stage
// for its whole life: releasing the head of a chain frees the chain.
class VXIImageFilter : public VXIImageStage {
 public:
  VXIImageFilter();

  // Retains and stores previous (when not null); 0. Called once, right after
  // construction (a second call does not give the first stage back).
  VXStatus init(VXIImageStage* previous);
  void releasePreviousStage();
  // Borrowed.
  VXIImageStage* getPreviousStage() const noexcept { return m_previous; }

  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  const VXIPixel* getPixelProps() const override;
  const VXIPixel* getBackgroundPixel() const override;
  const VXIPixel* getNoDataPixel() const override;
  const VXIPixelLookupTable* getPixelLookupTable() const override;
  const VXIPixel* getMinDynamicRange() const override;
  const VXIPixel* getMaxDynamicRange() const override;
  const VXIGeoCoord* getGeoCoord() const override;
  bool isGeoCoordImplicit() const override;
  const VXIMetadataDatabase* getMetadata() const override;
  double getMinMagnification() const override;
  double getMaxMagnification() const override;
  bool isSelective() const override;
  // The previous stage's flags with 0x1 (filtered) added.
  uint32_t getModifications(const VXIScene& scene) const override;

  void setProgressDelegate(VXIProgressDelegate* delegate) override;
  VXIProgressDelegate* getProgressDelegate() const override;
  void setInterruptDelegate(VXIInterruptDelegate* delegate) override;
  VXIInterruptDelegate* getInterruptDelegate() const override;

  int getStripHeight() const override;
  VXStatus setStripHeight(int rows) override;
  int64_t getEncodingCost(const VXIScene& scene) const override;
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override;
  // The previous stage's, unchanged: a filter that moves or scales what it
  // reads answers for itself.
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override;
  VXStatus setBackgroundPixel(const VXIPixel* pixel) override;
  VXStatus setNoDataPixel(const VXIPixel* pixel) override;
  VXStatus setGeoCoord(const VXIGeoCoord& geoCoord) override;
  VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) override;
  VXStatus setPrecision(uint8_t bits) override;
  VXStatus setPixelLookupTable(const VXIPixelLookupTable* table) override;
  VXStatus setMetadata(const VXIMetadataDatabase* metadata) override;
  VXIMaskSource* getMaskSource() const override;
  bool supportsMagnificationMode(int mode) const override;

 protected:
  ~VXIImageFilter() override;

  // The previous stage's read protocol with the same pixel, scene and strips.
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXIImageStage* m_previous = nullptr;
};

}  // namespace Vantrel
