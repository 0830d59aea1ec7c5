#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model/VXIImageReader.h"
#include "foundation/model/VXIIntRect.h"
#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

class DecodeBase;
class PipelinedWaveletDecoder;
class RZ3ImageSource;
class RZ3PlaneSource;
class RZ3PlaneStoreClient;
class RZ3SubblockCache;
class VXIPixel;

// Turns the compressed bit-planes of one RZ3/RZ4 image into pixels through
// the ordinary read protocol: it maps each scene to a resolution level and a
// rectangle of the coded image and drives DecodeBase and the synthesis.
class RZ3DecoderTool : public VXIImageReader {
 public:
  // What the tool takes from the image's plane and image sources.
  struct SourceInfo {
    const RZ3ImageInfo* info = nullptr;  // completed with the planeset's order and layout; borrowed
    uint8_t numLevels = 0;               // levels of the (possibly cropped) image
    bool hasGeo = false;
    double geoX = 0, geoY = 0, geoXRes = 1, geoYRes = 1;
    const VXIPixel* noData = nullptr;      // borrowed, copied
    const VXIPixel* background = nullptr;  // borrowed, copied
    std::string sourceName;
  };

  // A new tool with one reference, or null when memory runs out.
  static RZ3DecoderTool* create();

  // client: the plane-store client the tool decodes from (borrowed unless
  // adoptClient; its band set is replaced before every scene).
  VXStatus initialize(const SourceInfo& source, RZ3PlaneStoreClient* client, bool adoptClient = false);
  // The same from the plane source and its image source (borrowed,
  // outliving the tool).
  VXStatus initialize(const RZ3PlaneSource& planeSource, RZ3PlaneStoreClient* client,
                      bool adoptClient = false);
  // The same from the image's sources (both borrowed, outliving the tool).
  VXStatus initialize(const RZ3ImageSource& imageSource, const RZ3PlaneSource& planeSource,
                      RZ3PlaneStoreClient* client, bool adoptClient = false);

  // Bytes of decoded subblocks kept between reads (0 switches the cache off).
  void setCacheBytes(size_t bytes);

  // Below 1: the task scheduler's default.
  void setNumThreads(int threads) { m_threads = threads; }
  int getNumThreads() const;

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  const char* getSourceName() const override;

  // Process-wide default thread count (the scheduler's), cached on first use.
  static int defaultThreadCount();

 protected:
  RZ3DecoderTool();
  ~RZ3DecoderTool() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;
  // Lets the background decoding between strips finish (the plane-store
  // client is not used again until the next strip).
  void finishWorkAhead();

 private:
  VXStatus beginImpl(const VXIPixel& pixel, const VXIScene& scene);
  VXStatus stripImpl(VXISceneBuffer& buffer, const VXIScene& stripScene);
  void dropDecoder();

  RZ3PlaneStoreClient* m_client = nullptr;
  std::unique_ptr<RZ3PlaneStoreClient> m_ownedClient;
  RZ3ImageInfo m_info;
  std::string m_sourceName;
  uint8_t m_levelCount = 0;
  // Declared before what borrows it, so that it is destroyed after: the
  // base's destructor waits for its work ahead, which uses the cache.
  std::unique_ptr<RZ3SubblockCache> m_cache;
  std::unique_ptr<DecodeBase> m_base;
  std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
  VXIIntRect m_decodeRect{0, 1, -1, 0};
  VXIIntRect m_sceneRect{0, 1, -1, 0};
  VXIIntRect m_offsetRect{0, 1, -1, 0};
  VXIIntRect m_outputRect{0, 1, -1, 0};
  int8_t m_sceneLevel = 0;
  int8_t m_decodeLevel = 0;
  int m_sceneFirstRow = 0;
  std::vector<uint16_t> m_bandOf;
  int m_threads = 0;
};

}  // namespace Vantrel
