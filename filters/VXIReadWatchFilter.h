#pragma once

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImageFilter.h"

namespace Vantrel {

// Passes every read to its source unchanged and keeps the first read that
// failed, so that a failed export (vx-scene's output, Save As) can tell the
// image that could not be read from the file that could not be written:
// put it right under the writer.
class VXIReadWatchFilter : public VXIImageFilter {
 public:
  // Over source (retained); null when out of memory.
  static VXIReadWatchFilter* create(VXIImageStage* source);
  // The first failed read's status, 0 while none failed.
  VXStatus readStatus() const { return m_readStatus; }

 protected:
  ~VXIReadWatchFilter() override = default;
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;

 private:
  VXIReadWatchFilter() = default;
  VXStatus keep(VXStatus status) {
    if (status != VX_OK && m_readStatus == VX_OK) m_readStatus = status;
    return status;
  }
  VXStatus m_readStatus = VX_OK;
};

}  // namespace Vantrel
