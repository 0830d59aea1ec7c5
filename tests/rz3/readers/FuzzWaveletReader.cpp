// Opens arbitrary bytes as a wavelet file through the top-level reader and,
// when that succeeds, reads a small scene at the coarsest and the finest
// level and asks the per-band compression ratios. Every outcome must be a
// status: no crash, hang or unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/RZ4SingleImageReader.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VXIODynamicMemStream stream;
  if (stream.open() != VX_OK) return 0;
  if (size > 0 && stream.write(data, uint32_t(size)) != size) return 0;
  (void)stream.seek(0, VX_SEEK_BEGIN);  // a memory stream: seeking to its start cannot fail
  auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  if (!reader.get() || reader->initialize(&stream, nullptr, 1, 2) != VX_OK) return 0;
  const VXIPixel* pixel = reader->getPixelProps();
  if (pixel == nullptr || reader->getWidth() == 0 || reader->getHeight() == 0) return 0;
  try {
    // Enlargements reach the decoder's negative levels too.
    for (double mag : {reader->getMinMagnification(), 1.0, 4.0}) {
      uint32_t w = 0, h = 0;
      if (reader->getDimsAtMag(mag, w, h) != VX_OK) continue;
      const int cols = int(w < 32 ? w : 32), rows = int(h < 32 ? h : 32);
      if (cols < 1 || rows < 1) continue;
      VXISceneBuffer buffer(*pixel, cols, rows);
      (void)reader->read(VXIScene(0, 0, cols, rows, mag), buffer);
    }
  } catch (...) {
  }
  if (RZ4SingleImageReader* rz4 = reader->getRZ4Reader()) {
    std::vector<double> ratios;
    (void)rz4->getCompressionRatios(true, ratios);
  }
  return 0;
}
