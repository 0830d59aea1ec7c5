#pragma once

#include "sources/formats/VXIGeoFileImageWriter.h"

namespace Vantrel {

class VXIImageStage;

// Writes a scene as a single-image GIF with one global table of 256
// colours: the whole scene is read first, reduced by giflib's median-cut
// quantiser, and only then is the file opened and written.
class GIFImageWriter : public VXIGeoFileImageWriter {
 public:
  GIFImageWriter();

  // 7 null source; 50403 not uint8; 50402 not gray or RGB, or with alpha.
  VXStatus initialize(VXIImageStage* source);

  // 50463 for a side over 65535 (the format's 16-bit fields), before
  // anything is read; the source's read status; 8 for memory and the
  // quantiser; 50462 a write failure; 50463 other giflib failures.
  VXStatus write(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer&, const VXIScene&) override { return VX_OK; }

  static constexpr uint32_t kMaxSide = 65535;

 protected:
  VXStatus writeFailureStatus(VXStatus) const override { return VX_ERR_GIFW_WRITE; }

 private:
  VXStatus writeGif(const VXIScene& scene);
};

}  // namespace Vantrel
