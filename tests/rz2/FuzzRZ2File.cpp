// Opens arbitrary bytes as an RZ2 file and, when that succeeds, decodes
// small scenes at the coarsest level, at full resolution (corner and
// middle) and magnified. Every outcome must be a status: no crash, hang or
// unbounded allocation.

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2ImageReader.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VXIODynamicMemStream stream;
  if (stream.open() != VX_OK) return 0;
  if (size > 0 && stream.write(data, uint32_t(size)) != size) return 0;
  (void)stream.seek(0, VX_SEEK_BEGIN);  // a failed seek shows as a failed open below
  RZ2ImageReader* reader = RZ2ImageReader::create();
  if (reader == nullptr) return 0;
  // The hints alternate with the data so that both database forms run.
  const bool cache = size % 2 == 0;
  if (reader->initialize(nullptr, &stream, false, nullptr, cache ? 4 : 1, cache ? 2 : 3) == VX_OK) {
    (void)reader->setStripHeight(int(size % 5) + 1);
    const VXIPixel* pixel = reader->getPixelProps();
    try {
      for (double mag : {reader->getMinMagnification(), 1.0, 2.0}) {
        uint32_t w = 0, h = 0;
        if (pixel == nullptr || reader->getDimsAtMag(mag, w, h) != VX_OK) continue;
        const int cols = int(w < 24 ? w : 24), rows = int(h < 24 ? h : 24);
        if (cols < 1 || rows < 1) continue;
        VXISceneBuffer buffer(*pixel, cols, rows);
        (void)reader->read(VXIScene(0, 0, cols, rows, mag), buffer);
        (void)reader->read(
            VXIScene(double((w - uint32_t(cols)) / 2), double((h - uint32_t(rows)) / 2), cols, rows, mag),
            buffer);
      }
    } catch (...) {
    }
  }
  reader->release();
  return 0;
}
