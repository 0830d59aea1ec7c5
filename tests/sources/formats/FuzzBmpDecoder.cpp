// Fuzz harness: arbitrary bytes as a bitmap file through the BMP decoder
// and the image's rectangle copy. The input is an exactly sized copy, so a
// read past its end trips AddressSanitizer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sources/formats/BMPImageReader.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  std::copy(data, data + size, exact.get());
  BMPImage image;
  if (image.loadBytes(exact.get(), size) != VX_OK) return 0;
  const int32_t rect[4] = {0, image.width - 1, 0, image.height - 1};
  std::vector<uint8_t> out(size_t(image.width) * size_t(image.height) * size_t(image.numBands));
  image.getBytes(rect, out.data());
  return 0;
}
