/*
 * Provides readSceneBytes, which reads one scene from any image stage and flattens it to planar
 * bytes: every row of band 0, then every row of band 1, and so on. Each row is cut to the scene's
 * width, so buffer row padding never reaches the output.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

// Every band of a scene read from a stage, band after band, row after row.
inline VXStatus readSceneBytes(VXIImageStage& stage, const VXIScene& scene, std::vector<uint8_t>& out) {
  const VXIPixel pixel = *stage.getPixelProps();
  VXISceneBuffer buf(pixel, scene.getNumCols(), scene.getNumRows());
  const VXStatus status = stage.read(scene, buf);
  if (status != VX_OK) return status;
  // `out` is cleared only after a successful read, so on failure it keeps its old contents.
  out.clear();
  // For 1-byte samples and a 64-column scene, this copies 64 bytes per row even if getRowBytes is
  // larger.
  const int rowBytes = scene.getNumCols() * pixel.getMaxBytesPerSample();
  for (int b = 0; b < pixel.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r) {
      const uint8_t* p = static_cast<const uint8_t*>(buf.getBandData(b)) + r * buf.getRowBytes(b);
      out.insert(out.end(), p, p + rowBytes);
    }
  return VX_OK;
}

}  // namespace Vantrel
