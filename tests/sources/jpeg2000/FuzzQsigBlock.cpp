// Parses an arbitrary payload as a metadata-chunk block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/jpeg2000/MDChunkList.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MDChunkList list;
  const int result = list.parse(data, size);
  double d[6];
  if (list.getGeoChunk(d[0], d[1], d[2], d[3], d[4], d[5]) != list.hasGeoChunk()) __builtin_trap();
  if (result == 0) {
    // What parsed writes back within the block's size.
    size_t total = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      std::vector<uint8_t> out;
      size_t length = 0;
      if (!list.chunk(i)->write(out, length) || length != out.size()) __builtin_trap();
      total += length;
    }
    if (total > size) __builtin_trap();
  }
  return 0;
}
