// Fuzz harness: arbitrary bytes as a bitmap file through the BMP decoder
// and the image's rectangle copy. The input is an exactly sized copy, so a
// read past its end trips AddressSanitizer.
//
// A few hundred bytes of RLE can ask for hundreds of megabytes of pixels
// under the reader's own cap, which a run pays in allocation alone; the
// harness decodes as a caller that holds at most 16 MiB of pixels, so a
// larger picture stops at its header (the cap's own test covers the rest).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sources/formats/BMPImageReader.h"

using namespace Vantrel;

namespace {
constexpr uint64_t kMaxDecodedBytes = uint64_t{16} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  std::copy(data, data + size, exact.get());
  BMPImage image;
  if (image.loadBytes(exact.get(), size, kMaxDecodedBytes) != VX_OK) return 0;
  // Copy out a corner of at most 1 M pixels.
  const int32_t w = std::min<int32_t>(image.width, 1024), h = std::min<int32_t>(image.height, 1024);
  const int32_t rect[4] = {0, w - 1, 0, h - 1};
  std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(image.numBands));
  image.getBytes(rect, out.data());
  return 0;
}
