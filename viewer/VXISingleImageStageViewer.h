#pragma once

#include <memory>
#include <mutex>

#include "viewer/VXIThreadedViewer.h"
#include "viewer/ViewerPipelineBuilder.h"

namespace Vantrel {

class VXIImagelet;

// The viewer of one image stage, shown through a display pipeline. Its
// reads go to the pipeline at a power of two near the asked magnification
// and are resampled to the exact one.
class VXISingleImageStageViewer : public VXIThreadedViewer {
 public:
  class Pipeline : public ViewerPipelineBuilder {
   public:
    ~Pipeline() override;
  };

  // log2(4/3): the pipeline is read at the power of two p with
  // 2p/3 < m <= 4p/3.
  static constexpr double kSnapOffset = 0.4150374992788438;
  // Never more than two screen pixels per image pixel.
  static constexpr double kMaxViewMagnification = 2.0;

  VXISingleImageStageViewer();
  ~VXISingleImageStageViewer() override;

  // Null clears. The imagelet is borrowed.
  VXStatus setImage(VXIImageStage* stage, VXIImagelet* imagelet);

  const VXIGeoCoord* getGeoCoord() override;
  const VXIPixel* getPixelProps() override;
  uint32_t getWidth() override;
  uint32_t getHeight() override;
  double getMinMagnification() override;
  double getMaxMagnification() override;
  VXStatus readScene(const VXIScene& scene, VXIResampler* resampler, VXISceneBuffer& buffer) override;
  VXStatus buildPipeline() override;
  VXStatus resetPipeline() override;
  const VXIPixel* getBackgroundPixel() override;

  // Borrowed; null without a built pipeline.
  VXIBandSelectFilter* getBandSelectFilter();
  VXIPixelCacheFilter* getTileCache();
  VXIImageStage* getTail();
  // Borrowed (null: none). Held by the decode job around each read of the
  // source, so a reader outside the pipeline (an export) can take turns
  // with it; applies from the next pipeline build.
  void setSourceReadLock(std::mutex* lock);

 private:
  std::unique_ptr<Pipeline> m_pipeline;
  std::mutex* m_sourceReadLock = nullptr;
};

}  // namespace Vantrel
