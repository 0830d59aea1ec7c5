// Feeds an arbitrary response body through the JPIP message parser into
// the data-bin cache, in pieces as a network would, then rebuilds the JPT
// and the JPP codestream and decodes each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "sources/jpeg2000/JPIPPrecincts.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

using namespace Vantrel;

namespace {
constexpr uint64_t kCap = 1 << 20;
constexpr uint32_t kMaxDecodedSide = 2048;

// A small scene of the rebuilt codestream at its smallest magnification.
void decodeRebuilt(const std::vector<uint8_t>& rebuilt) {
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream || stream->write(rebuilt.data(), uint32_t(rebuilt.size())) != rebuilt.size()) return;
  Jpeg2000ReaderStreamSource source;
  if (source.openStream(stream.get(), nullptr) != VX_OK) return;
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
  JPIPMessageParser parser;
  JPIPDataBinCache cache(kCap);
  // The first byte sets the piece size the body arrives in.
  const size_t step = size > 0 ? size_t(data[0] % 64) + 1 : 1;
  std::vector<uint8_t> pending;
  size_t fed = size > 0 ? 1 : 0;
  bool stop = false;
  while (!stop && fed < size) {
    const size_t n = std::min(step, size - fed);
    pending.insert(pending.end(), data + fed, data + fed + n);
    fed += n;
    size_t pos = 0;
    for (;;) {
      JPIPMessage m;
      size_t used = 0;
      const auto r = parser.next(pending.data() + pos, pending.size() - pos, m, used);
      if (r == JPIPMessageParser::kNeedMore) break;
      if (r == JPIPMessageParser::kBad || cache.add(m) != VX_OK) {
        stop = true;
        break;
      }
      pos += used;
      if (m.isEOR) stop = true;
    }
    pending.erase(pending.begin(), pending.begin() + long(pos));
  }
  if (cache.bytesHeld() > cache.cap()) __builtin_trap();
  bool complete = false;
  const std::vector<uint8_t>* header = cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  if (header == nullptr) return 0;
  std::vector<uint8_t> rebuilt;
  if (rebuildTileCodestream(cache, tileCountOfMainHeader(*header), rebuilt)) decodeRebuilt(rebuilt);
  // Every precinct bin the layout names is looked at, whatever the stream
  // held.
  if (rebuildPrecinctCodestream(cache, rebuilt)) decodeRebuilt(rebuilt);
  return 0;
}
