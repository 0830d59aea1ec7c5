// Fuzz harness: arbitrary bytes as a JPEG file on a memory stream through
// the JPEG reader: the top half alone (a read that ends above the last row
// has the scan ahead of it checked first), then the whole image in two
// passes (the second from the top again, which restarts the decoder).
// Every outcome must be a status, never a hang.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/JpegImageReader.h"

using namespace Vantrel;

constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<VXIOStreamInf> stream(newMemoryStream());
  if (!stream || stream->write(data, uint32_t(size)) != size) return 0;
  auto reader = VXICountedRef<JpegImageReader>::adopting(JpegImageReader::create());
  if (reader->initializeStream(std::move(stream), "fuzz") != VX_OK) return 0;
  const uint64_t w = reader->getWidth(), h = reader->getHeight();
  if (w * h > kMaxPixels) return 0;
  VXISceneBuffer buffer(*reader->getPixelProps(), int32_t(w), int32_t(h));
  (void)reader->read(VXIScene(0, 0, double(w), double((h + 1) / 2), 1.0), buffer);  // any status is an answer
  for (int pass = 0; pass < 2; ++pass)
    (void)reader->read(VXIScene(0, 0, double(w), double(h), 1.0), buffer);  // any status is an answer
  return 0;
}
