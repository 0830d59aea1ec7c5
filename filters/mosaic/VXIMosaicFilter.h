#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/mosaic/VXIRTree.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageStageManager.h"
#include "foundation/model/VXIOverrideFullStack.h"

namespace Vantrel {

class VXIEmbeddedImage;

// Presents the georeferenced images of a stage manager as one image: the
// union of their extents at one common resolution. Each image is brought to
// that resolution by a multi-resolution filter and placed by an embedded
// image; an R-tree of the extents tells which images a strip touches.
// Images open lazily, are read strip by strip with the mosaic and merged in
// ascending order (later over earlier, no-data and transparent pixels leaving
// what is there), and by default close as soon as their part of the read is
// done. An auxiliary image of the manager, when there is one, serves the
// magnifications at or below its own resolution.
//
// One thread at a time: the mosaic takes no lock.
class VXIMosaicFilter : public VXIOverrideFullStack<VXIImageStage> {
 public:
  // Called for every image of a scene by forEachImageStageInScene; a
  // non-zero status stops the walk. Pipeline and stage are borrowed.
  class InSceneCallback {
   public:
    virtual ~InSceneCallback() = default;
    virtual VXStatus call(const VXIScene& scene, int32_t imageIndex, VXIImageStage* pipeline,
                          VXIImageStage* stage) = 0;
  };

  // Appends the id of every hit whose clipped box has some width and height.
  class ListImageStagesInSceneCallback : public VXIRTree::SearchBBoxCallback {
   public:
    explicit ListImageStagesInSceneCallback(std::vector<int32_t>& list) : m_list(list) {}
    VXStatus call(int32_t id, const VXIRTree::Box& box, const VXIRTree::Box& clipped) override;

   private:
    std::vector<int32_t>& m_list;
  };

  static VXIMosaicFilter* create();

  // Builds the mosaic over every image of the manager. 50203 without images
  // or stages; 50206 / 50207 for x / y resolutions that differ in sign (or,
  // without finest resolution, in size), or that are zero or not finite;
  // 50115 when the canvas would not fit 31 bits; 50018 / 50017 / 50016 for
  // pixels that do not match image 0's.
  VXStatus initialize(VXIImageStageManager* manager, const VXIPixel* backgroundPixel,
                      bool useFinestResolution, bool summarizeMetadata, int32_t alphaMode);
  void setMergeMode(int32_t mode, double tolerance) {
    m_mergeMode = mode;
    m_mergeTolerance = tolerance;
  }
  // Stored only; called before initialize.
  void setCloseImagesAfterUse(bool close) { m_closeImagesAfterUse = close; }

  // Opens image index on first use; both stay the mosaic's (borrowed).
  VXStatus getImageStage(int32_t index, VXIImageStage** pipeline, VXIImageStage** stage);
  // Ends a finished read and, with close-after-use, releases the image.
  VXStatus releaseImageStage(int32_t index);
  // For every image meeting the scene, in search order: open, call, release.
  VXStatus forEachImageStageInScene(const VXIScene& scene, InSceneCallback& callback);

  int32_t getNumImages() const { return static_cast<int32_t>(m_stages.size()); }
  bool isImageOpen(int32_t index) const;
  bool hasAuxiliaryStage() const { return static_cast<bool>(m_auxiliary); }
  double getAuxiliaryLimit() const { return m_auxiliaryLimit; }

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  int64_t getEncodingCost(const VXIScene& scene) const override;
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override { return false; }
  VXIMaskSource* getMaskSource() const override { return nullptr; }
  bool supportsMagnificationMode(int mode) const override { return mode == kMagModeNonPowerOfTwo; }

 protected:
  VXIMosaicFilter() = default;
  ~VXIMosaicFilter() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  struct ImageInfo;

  VXStatus setUp(const VXIPixel* backgroundPixel, bool useFinestResolution, bool summarizeMetadata);
  VXStatus setUpAuxiliaryStage();
  VXStatus searchImages(const VXIScene& scene, std::vector<int32_t>& hits) const;
  int32_t alphaModeFor(const VXIImageStage& stage) const;
  void releaseImage(int32_t index);
  static void copySamples(VXIPixel& destination, const VXIPixel& source);

  VXICountedRef<VXIImageStageManager> m_manager;
  std::unique_ptr<VXIRTree> m_rtree;
  std::vector<VXICountedRef<VXIImageStage>> m_stages;
  std::vector<VXICountedRef<VXIEmbeddedImage>> m_pipelines;
  std::vector<int32_t> m_stripsLeft;
  std::vector<bool> m_readOpen;
  int32_t m_mergeMode = 0;
  double m_mergeTolerance = 16.0;
  int32_t m_alphaMode = 0;
  int32_t m_resamplerKind = 1;
  double m_roundingOffset = 0.4150374992788438;
  bool m_closeImagesAfterUse = true;
  std::vector<int32_t> m_hits;
  VXICountedRef<VXIImageStage> m_auxiliary;
  double m_auxiliaryLimit = 0.0;
  double m_readMagnification = -1.0;
};

}  // namespace Vantrel
