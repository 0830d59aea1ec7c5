// Fuzz harness: arbitrary bytes as a TIFF file on a memory stream through
// the TIFF reader, read whole. Every outcome must be a status.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/TIFFXImageReader.h"

using namespace Vantrel;

// Large images are valid but slow to fuzz; their headers were still parsed.
// The cap counts samples, not pixels: a header may claim thousands of bands.
constexpr uint64_t kMaxSamples = uint64_t{1} << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<VXIOStreamInf> stream(newMemoryStream());
  if (!stream || stream->write(data, uint32_t(size)) != size) return 0;
  auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
  if (reader->initializeStream(std::move(stream), "fuzz", false) != VX_OK) return 0;
  const uint64_t w = reader->getWidth(), h = reader->getHeight();
  const VXIPixel* pixel = reader->getPixelProps();
  if (pixel == nullptr || w * h * std::max<uint64_t>(pixel->getNumBands(), 1) > kMaxSamples) return 0;
  VXISceneBuffer buffer(*pixel, int32_t(w), int32_t(h));
  (void)reader->read(VXIScene(0, 0, double(w), double(h), 1.0), buffer);  // any status is an answer
  return 0;
}
