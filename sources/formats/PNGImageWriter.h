#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sources/formats/VXIGeoFileImageWriter.h"

namespace Vantrel {

class VXIImageStage;
struct PngWriteState;

// Writes a scene as a non-interlaced PNG through libpng, row by row as the
// strips arrive: gray or RGB, 8 or 16 bits, with alpha when the source has
// an alpha band, and a bKGD chunk when it has a background pixel.
class PNGImageWriter : public VXIGeoFileImageWriter {
 public:
  PNGImageWriter();
  ~PNGImageWriter() override;

  // 7 null source; 50403 not uint8 or uint16; 50402 not gray or RGB
  // (alpha aside).
  VXStatus initialize(VXIImageStage* source);

  VXStatus writeBegin(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus writeEnd() override;
  VXStatus abort() override;

  // The longest side libpng writes: its default user limits, which hold
  // for writing too (the format itself takes 2^31 - 1).
  static constexpr uint32_t kMaxSide = 1000000;

  // libpng's last error message of this writer (never shown; kept for
  // diagnosis).
  const std::string& lastError() const;

 protected:
  // 50465, as libpng's "Write Error".
  VXStatus writeFailureStatus(VXStatus) const override { return VX_ERR_PNGW_LIBRARY; }

 private:
  void release();
  std::unique_ptr<PngWriteState> m_state;
};

}  // namespace Vantrel
