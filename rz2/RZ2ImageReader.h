#pragma once

#include <cstdint>
#include <memory>

#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2Decoder.h"
#include "rz3/readers/OrvexSingleImageReaderBase.h"

namespace Vantrel {

class VXIOStreamInf;

// The image stage of one RZ2 image read from a stream: an RZ2 file of its
// own, or the body of an RZ2 packet of an RZ3/RZ4 container. Opening reads
// the lead, the metadata block and the block database; each scene is
// mapped onto the database's levels and decoded by an RZ2Decoder.
class RZ2ImageReader : public OrvexSingleImageReaderBase {
 public:
  static RZ2ImageReader* create();

  // stream is the caller's unless ownsStream (then deleted with the reader,
  // also when initialize fails). worldFile is only read here.
  VXStatus initialize(VXIImageStageManager* manager, VXIOStreamInf* stream, bool ownsStream,
                      VXIOStreamInf* worldFile, int32_t memoryUsageHint, int32_t streamUsageHint);
  // The part shared with the streamed reader, once the database is set.
  VXStatus initCommon(VXIImageStageManager* manager, VXIOStreamInf* worldFile, int32_t memoryUsageHint,
                      int32_t streamUsageHint, const uint8_t lead[kLeadSize]);
  // The scene's rectangle and level in database terms; 8117 outside the
  // window, 50015 for a magnification whose level the image cannot have.
  VXStatus mapSceneToLevelRegion(const VXIScene& scene, RZ2Rect& rect, int64_t& level) const;

  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  const char* getSourceName() const override;
  VXIOStreamInf* getSourceStream() const override { return m_stream; }
  uint8_t getNumLevels() const override;
  void setNumThreads(int32_t threads) override {}
  int32_t getNumThreads() const override { return 1; }

  // Borrowed; null before open / before the first read.
  RZ2DBInfo* getDatabase() const { return m_db; }
  RZ2Decoder* getDecoder() const { return m_decoder.get(); }
  bool getDitherFlag() const { return m_dither; }

  static constexpr int kStripHeight = 64;
  static constexpr double kMaxMagnification = 1048576.0;  // 2^20

 protected:
  RZ2ImageReader();
  ~RZ2ImageReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

  // Owned; a streamed subclass may put its own database here.
  RZ2DBInfo* m_db = nullptr;

 private:
  VXStatus readMetadataBlock();

  bool m_dither = true;
  std::unique_ptr<RZ2Decoder> m_decoder;
  VXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
};

// Puts the RZ2 file and stream readers into the wavelet stage managers' factory. Called
// once at start-up by every program that opens wavelet files; a static
// initialiser would be dropped by the linker with the rest of this library.
void installRZ2Readers();

}  // namespace Vantrel
