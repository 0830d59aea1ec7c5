// Feeds arbitrary reply bodies to our JPIP client down the path the network
// thread takes: the client's acceptance of each message (its header before
// its body), the data-bin cache with its cap and the room older windows'
// bins make, then the JPIP source's rebuild and a decode through the
// codestream reader, after each reply as the viewer decodes after each
// update.
//
// Byte 0: bits 0-5 the piece size the body arrives in (1 to 64), bit 6 a
// JPP-stream (else JPT), bit 7 two replies (the body split in half, the
// second for a newer window). The rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/JPIPClient.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"

using namespace Vantrel;

namespace {
// Small enough that seeds reach it: making room and windows that do not
// fit are exercised too.
constexpr uint64_t kCap = 32 * 1024;
constexpr uint32_t kMaxDecodedSide = 2048;

// A small scene at the smallest magnification, through a reader over the
// JPIP source as the reader manager makes one.
void decode(Jpeg2000ReaderJPIPSource& source) {
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (!reader || reader->initialize(nullptr, &source, 0, true, -1.0, nullptr) != VX_OK) return;
  if (reader->getWidth() > kMaxDecodedSide || reader->getHeight() > kMaxDecodedSide) return;
  const double mag = reader->getMinMagnification();
  uint32_t w = 0, h = 0;
  if (reader->getDimsAtMag(mag, w, h) != VX_OK) return;
  const int cols = int(std::min<uint32_t>(w, 32)), rows = int(std::min<uint32_t>(h, 32));
  VXISceneBuffer buffer(*reader->getPixelProps(), cols, rows);
  (void)reader->read(VXIScene(0, 0, cols, rows, mag), buffer);  // damaged data may fail
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t(data[0] & 0x3F) + 1;
  const bool precinctStream = (data[0] & 0x40) != 0;
  const bool twoReplies = (data[0] & 0x80) != 0;
  JPIPClientOptions options;
  options.cacheCapBytes = kCap;
  Jpeg2000ReaderJPIPSource source(options);
  if (source.openWithoutNetwork() != VX_OK) return 0;
  JPIPClient& client = source.getClient();
  const size_t bodyStart = 1;
  const size_t split = twoReplies ? bodyStart + (size - bodyStart) / 2 : size;
  const size_t ends[] = {split, size};
  size_t fed = bodyStart;
  for (uint64_t reply = 0; reply < 2 && fed < size; ++reply) {
    client.startReply(precinctStream, reply + 1);
    // Each piece in a buffer of its own size, so an over-read trips the
    // address sanitizer.
    while (fed < ends[reply]) {
      const size_t n = std::min(step, ends[reply] - fed);
      const std::vector<uint8_t> piece(data + fed, data + fed + n);
      fed += n;
      if (!client.absorbReply(piece.data(), piece.size())) break;
    }
    fed = ends[reply];
    // The cache within its cap, the unfinished message within the slack.
    if (client.bytesHeld() > kCap + JPIPClient::kReplyBufferSlackBytes) __builtin_trap();
    decode(source);
  }
  return 0;
}
