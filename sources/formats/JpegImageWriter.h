#pragma once

#include <memory>
#include <vector>

#include "sources/formats/VXIGeoFileImageWriter.h"

namespace Vantrel {

class VXIImageStage;
class Jpeg12Encoder;
struct JpegCompressState;

// Writes a scene as a baseline JFIF file: 8-bit samples through libjpeg
// strip by strip, 16-bit samples as 12-bit JPEG through GDAL's coder (held
// whole until the end, since that coder takes an image, not rows).
class JpegImageWriter : public VXIGeoFileImageWriter {
 public:
  JpegImageWriter();
  ~JpegImageWriter() override;

  // 7 null source; 50403 not uint8 or uint16; 50402 not gray or RGB, or
  // with an alpha band. quality and smoothing 1..100 are used, anything else
  // keeps libjpeg's defaults (75 and 0).
  VXStatus initialize(VXIImageStage* source, int quality = 0, int smoothing = 0);

  VXStatus writeBegin(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus writeEnd() override;
  VXStatus abort() override;

  // Bytes the destination manager hands the stream at once.
  static constexpr uint32_t kOutputBlock = 4096;
  // The longest side libjpeg compresses (its JPEG_MAX_DIMENSION, a little
  // under the format's 65535): a wider or taller scene fails its start.
  static constexpr uint32_t kMaxSide = 65500;

 protected:
  // 50460, as libjpeg's own write failure.
  VXStatus writeFailureStatus(VXStatus) const override { return VX_ERR_WRITER_LONGJMP; }

 private:
  void releaseCompressor();

  int m_quality = 0;
  int m_smoothing = 0;
  bool m_eightBit = true;
  std::unique_ptr<JpegCompressState> m_state;
  std::unique_ptr<Jpeg12Encoder> m_encoder12;
  int m_nextRow = 0;
};

}  // namespace Vantrel
