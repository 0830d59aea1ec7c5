#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIOStreamInf;
class VXIScene;
class VXIServerConnection;

// The streamed face of readers of an image-server stream: quality test,
// data fetch, cache save and load, and the settings of the request
// optimizer. The tuning slots answer "not implemented" (4, getters -1) until
// a reader implements them.
class OrxletImageReaderInterface {
 public:
  // Answer of a tuning setter that the reader does not implement.
  static constexpr VXStatus kNotImplemented = VX_ERR_NOT_INITIALIZED;

  OrxletImageReaderInterface();
  virtual ~OrxletImageReaderInterface();
  OrxletImageReaderInterface(const OrxletImageReaderInterface&) = delete;
  OrxletImageReaderInterface& operator=(const OrxletImageReaderInterface&) = delete;

  // The data present for the scene reaches the quality threshold.
  virtual bool isBestQuality(const VXIScene& scene) = 0;
  // changed: something new arrived.
  virtual VXStatus fetchDataForScene(const VXIScene& scene, VXIServerConnection* connection,
                                     bool& changed) = 0;
  virtual VXStatus writeData(VXIOStreamInf& stream) = 0;
  virtual VXStatus readData(VXIOStreamInf& stream) = 0;

  virtual VXStatus setLumaWeight(float) { return kNotImplemented; }
  virtual float getLumaWeight() const { return -1.0f; }
  virtual VXStatus setFourthBandWeight(float) { return kNotImplemented; }
  virtual float getFourthBandWeight() const { return -1.0f; }
  virtual VXStatus setLevelWeight(float) { return kNotImplemented; }
  virtual float getLevelWeight() const { return -1.0f; }
  virtual VXStatus setEstimateBlend(float) { return kNotImplemented; }
  virtual float getEstimateBlend() const { return -1.0f; }
  // Implementations widen the byte count to 64 bits with its sign.
  virtual VXStatus setTargetSize(int32_t) { return kNotImplemented; }
  virtual int64_t getTargetSize() const { return -1; }
  virtual VXStatus setQualityThreshold(float) { return kNotImplemented; }
  virtual float getQualityThreshold() const { return -1.0f; }
  virtual VXStatus setMaxRequestSize(uint32_t bytes) = 0;
  virtual uint32_t getMaxRequestSize() const = 0;

  // Owned by the interface for its implementations; nothing here takes it.
  // Null when it could not be made.
  VXKernelMutex* getMutex() const noexcept { return m_mutex.get(); }

 private:
  std::unique_ptr<VXKernelMutex> m_mutex;
};

}  // namespace Vantrel
