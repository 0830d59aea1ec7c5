// Fuzz harness: arbitrary bytes as the stored planes of one band of one
// subblock. The decoder must never read outside a record or its buffers,
// whatever the planes hold, and the fast kernel must agree with the plain
// reference on every input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rz3/decode/RZ3BitplaneCoder.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t w = 1 + data[0] % 70, h = 1 + data[1] % 70;
  const unsigned subband = data[2];
  const uint32_t present =
      uint32_t(data[3]) | (uint32_t(data[4]) << 8) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 24);
  const uint8_t rawMask = data[7];
  data += 8;
  size -= 8;
  // Split the rest among the present planes, each in its own allocation so
  // that an overread is caught.
  std::vector<std::vector<uint8_t>> bytes(RZ3BitplaneCoder::kPlaneCount);
  RZ3BitplaneCoder::PlaneView views[RZ3BitplaneCoder::kPlaneCount];
  int count = 0;
  for (int p = 1; p < RZ3BitplaneCoder::kPlaneCount; ++p)
    if (present & (1u << p)) ++count;
  size_t chunk = count ? size / size_t(count) : 0, off = 0;
  for (int p = 1; p < RZ3BitplaneCoder::kPlaneCount; ++p) {
    if (!(present & (1u << p)) || chunk == 0) continue;
    bytes[p].assign(data + off, data + off + chunk);
    off += chunk;
    views[p].data = bytes[p].data();
    views[p].length = uint32_t(chunk);
    views[p].flags =
        RZ3BitplaneCoder::kFlagPresent | ((rawMask >> (p % 8)) & 1 ? RZ3BitplaneCoder::kFlagRaw : 0);
  }
  std::vector<uint32_t> state(RZ3BitplaneCoder::stateWords(w, h));
  std::vector<int32_t> out(size_t(w) * h);
  RZ3BitplaneCoder::Window win{0, int32_t(w) - 1, 0, int32_t(h) - 1};
  RZ3BitplaneCoder::decodeBand(views, subband, w, h, win, state.data(), out.data(), w, true);
  std::vector<int32_t> ref(size_t(w) * h);
  RZ3BitplaneCoder::decodeBandReference(views, subband, w, h, win, state.data(), ref.data(), w, true);
  if (ref != out) std::abort();
  return 0;
}
