#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/base/VXIOStreamInf.h"
#include "rz3/container/RZ3IntRect.h"
#include "rz3/decode/RZ3DecoderTool.h"

namespace Vantrel {

class RZ3ClientPlaneStore;
class RZ3NetSimpleImageSource;
class RZ3NetSimplePlaneSource;
class RZ3OptimizerSettings;
class RZ3PlaneStoreClient;

// The decoder tool of a streamed RZ3/RZ4 image: it decodes from the client
// plane store like any decoder tool, and keeps the client side of the
// Orxlet exchange: distortion and data requests, reply absorption, scene
// completeness, saving what arrived as an RZ3 file and loading it back.
//
// Threads: a fetch may run on one worker while another decodes and the
// window thread changes settings. Decoding reads the store through its own
// client (the store locks per call). Requests, absorption, completeness and
// saves share one mutex with the settings; requests and saves read the
// store through a client of their own that always selects every band.
class RZ3NetSimpleDecoderTool : public RZ3DecoderTool {
 public:
  static RZ3NetSimpleDecoderTool* create();

  // Both sources are borrowed and must outlive the tool.
  VXStatus initialize(RZ3NetSimpleImageSource& imageSource, RZ3NetSimplePlaneSource& planeSource);

  bool setTargetSize(uint64_t size);
  uint64_t getTargetSize() const;
  bool setMaxRequestSize(int32_t size);
  int32_t getMaxRequestSize() const;
  bool setLumaWeight(float w);
  bool setFourthBandWeight(float w);
  bool setLevelWeight(float w);
  bool setEstimateBlend(float b);
  float getLumaWeight() const;
  float getFourthBandWeight() const;
  float getLevelWeight() const;
  float getEstimateBlend() const;

  // rect at level (level < 0: a magnification above 1). Each writes one
  // request stream (stream head and at most one message) into stream.
  VXStatus buildMSERequest(const RZ3IntRect& rect, int level, VXIOStreamInf& stream, bool& wanted);
  VXStatus buildDataRequest(const RZ3IntRect& rect, int level, VXIOStreamInf& stream, bool& wanted);
  VXStatus getSceneCompleteness(const RZ3IntRect& rect, int level, bool& allKnown, uint32_t& planesKnown,
                                uint32_t& planesPresent, uint32_t& bytesKnown, uint32_t& bytesPresent);
  VXStatus absorbReply(VXIOStreamInf& request, VXIOStreamInf& reply);

  // The quality test of a streamed reader: every component of the region is
  // known, something is known, and the part received reaches the threshold
  // (or is everything).
  bool isBestQuality(const RZ3IntRect& rect, int level, float threshold);
  // One fetch of a streamed reader for a region: a distortion exchange, then
  // a data exchange when the optimizer wants planes. changed says whether a
  // data reply was absorbed.
  VXStatus fetchDataForRegion(const RZ3IntRect& rect, int level, class VXIServerConnection& connection,
                              bool& changed);

  // Everything received, as an RZ3 file written into stream.
  VXStatus writeData(VXIOStreamInf& stream);
  // The same into a file, replaced whole (replaceFileWith): written beside
  // it under a temporary name made exclusively and renamed over it only when
  // complete, so a failed save keeps the old file; a link at the name is
  // refused.
  VXStatus writeDataToFile(const char* path);
  // Loads a file written by writeData into the store.
  VXStatus readData(VXIOStreamInf& stream);

  uint32_t imageId() const { return m_imageId; }
  RZ3ClientPlaneStore* store() const { return m_store; }

 protected:
  RZ3NetSimpleDecoderTool();
  ~RZ3NetSimpleDecoderTool() override;

 private:
  // Clips the rectangle to the image at its level, then maps a negative
  // level to level 0. False when nothing of the image is left.
  bool toLevelZero(RZ3IntRect& rect, int& level) const;
  VXStatus buildDataRequestLocked(const RZ3IntRect& rect, int level, VXIOStreamInf& stream, bool& wanted);
  // Writes one Message for the part of rect inside the image, whose planes
  // fill adds to the request builder; no message when none is wanted.
  template <class Message, class Fill>
  VXStatus buildRequestLocked(const RZ3IntRect& rect, int level, VXIOStreamInf& stream, bool& wanted,
                              Fill&& fill);
  VXStatus writeDataLocked(VXIOStreamInf& stream);
  VXStatus readDataLocked(VXIOStreamInf& stream);
  VXStatus absorbPair(class RZ3MessageReader& request, class RZ3MessageReader& reply);

  RZ3NetSimpleImageSource* m_imageSource = nullptr;
  RZ3NetSimplePlaneSource* m_planeSource = nullptr;
  RZ3ClientPlaneStore* m_store = nullptr;
  std::unique_ptr<RZ3PlaneStoreClient> m_requestClient;
  std::unique_ptr<RZ3OptimizerSettings> m_settings;
  const RZ3ImageInfo* m_info = nullptr;
  uint32_t m_imageId = 0;
  uint64_t m_targetSize = 0;
  bool m_targetSet = false;
  int32_t m_maxRequestSize = -1;
  mutable std::mutex m_mutex;
};

}  // namespace Vantrel
