// Reads an arbitrary plane-request payload and lets a client plane store
// absorb an arbitrary reply against it. Input: one byte n, then a payload of
// n * 4 bytes (clipped to the input), then the reply.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestReader.h"

using namespace Vantrel;

namespace {

const RZ3ImageInfo& imageInfo() {
  static const RZ3ImageInfo info = [] {
    RZ3ImageInfo i;
    i.width = 64;
    i.height = 48;
    i.levelCount = 2;
    i.subblockSize = 16;
    i.bandCount = 2;
    i.planeCount = 32;
    i.has16BitField = true;
    (void)i.finish();
    return i;
  }();
  return info;
}

std::unique_ptr<VXIODynamicMemStream> streamOf(const uint8_t* p, size_t n) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (s && n > 0) s->write(p, static_cast<uint32_t>(n));
  if (s) (void)s->seek(0, VX_SEEK_BEGIN);  // a memory stream: cannot fail
  return s;
}

}  // namespace

// Statuses of hostile input are dropped on purpose ((void)): only crashes,
// hangs, leaks and over-reads matter here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  size_t n = size_t{data[0]} * 4;
  if (n > size - 1) n = size - 1;
  auto payloadStream = streamOf(data + 1, n);
  auto reply = streamOf(data + 1 + n, size - 1 - n);
  if (!payloadStream || !reply) return 0;
  RZ3PlaneRequestReader payload;
  if (payload.read(*payloadStream, n) != VX_OK) return 0;
  uint64_t wanted = 0;
  (void)payload.countWanted(wanted);
  RZ3ClientPlaneStore store(imageInfo());
  if (store.initialize(31, 8, 4096) != VX_OK) return 0;
  (void)store.absorb(payload, *reply, false);
  // What was stored must be readable and countable.
  RZ3BandSet all(imageInfo().bandCount);
  RZ3SubblockPlane records[64];
  (void)store.copyPlanes(0, 0, all, records);
  bool allKnown = false;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  (void)store.getSceneCompleteness(RZ3IntRect{0, 0, 63, 47}, 0, allKnown, a, b, c, d);
  RZ3PlaneRequestBuilder next;
  if (next.begin(5, 768) == VX_OK) (void)store.buildMSERequest(RZ3IntRect{0, 0, 63, 47}, 0, next);
  return 0;
}
