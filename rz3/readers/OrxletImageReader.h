#pragma once

#include <cstdint>

#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrxletImageReaderInterface.h"

namespace Vantrel {

class OrxletImageStageManager;
class VXIServerConnection;

// The stage through which an Orxlet stream is opened: one streamed image, or
// the mosaic of all images of a container stream, with the streamed face
// passed to the image's reader or walked over the images of a scene. The
// interface's mutex guards the settings, the fetches and the mosaic walks.
class OrxletImageReader : public OrvexImageReader, public OrxletImageReaderInterface {
 public:
  static OrxletImageReader* create();

  // The connection must outlive every fetch. The Orxlet downloader passes 1
  // and 3, then sets the maximum request size to 768.
  VXStatus initialize(VXIServerConnection* connection, int32_t memoryUsageHint, int32_t streamUsageHint);

  bool isBestQuality(const VXIScene& scene) override;
  VXStatus fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection, bool& changed) override;
  VXStatus writeData(VXIOStreamInf& stream) override;
  VXStatus readData(VXIOStreamInf& stream) override;
  VXStatus setLumaWeight(float w) override;
  float getLumaWeight() const override;
  VXStatus setFourthBandWeight(float w) override;
  float getFourthBandWeight() const override;
  VXStatus setLevelWeight(float w) override;
  float getLevelWeight() const override;
  VXStatus setEstimateBlend(float b) override;
  float getEstimateBlend() const override;
  VXStatus setTargetSize(int32_t bytes) override;
  int64_t getTargetSize() const override;
  VXStatus setQualityThreshold(float t) override;
  float getQualityThreshold() const override;
  VXStatus setMaxRequestSize(uint32_t bytes) override;
  uint32_t getMaxRequestSize() const override;

 protected:
  OrxletImageReader() = default;
  ~OrxletImageReader() override = default;

 private:
  // The single image's streamed face, or null (mosaic, or not open).
  OrxletImageReaderInterface* singleFace() const;
  // The streamed face of the first RZ3/RZ4 image of the mosaic, or null.
  OrxletImageReaderInterface* firstStreamedFace() const;
  template <typename F>
  VXStatus forEachStreamedImage(F&& f);

  uint32_t m_maxRequestSize = 0xFFFFFFFFu;
};

}  // namespace Vantrel
