// Feeds a codestream, cut where its first byte says, through the completer
// and the strict decode as a truncated file reaches them: the stream source
// finds it is not whole, completes it from the stream (its main header read
// apart, the tile-parts after it read a tile at a time) and
// surveys the completion, and the reader decodes a small scene. The
// completion must be whole (its survey finds every tile-part and the EOC)
// and stay within the caps.
#include <algorithm>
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
#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KSurvey.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

using namespace Vantrel;

namespace {
constexpr uint32_t kMaxDecodedSide = 2048;
// The decoder sets up every tile when it reads the main header: thousands
// of tiles make a slow decode that says nothing about the completion.
constexpr uint64_t kMaxDecodedTiles = 1024;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The tile count SIZ gives (0 when there is no SIZ to read).
uint64_t tilesOfHeader(const uint8_t* cs, size_t size) {
  if (size < 4 + 38) return 0;
  const uint8_t* s = cs + 4;
  const uint64_t x1 = be32(s + 4), y1 = be32(s + 8), tw = be32(s + 20), th = be32(s + 24);
  const uint64_t tx0 = be32(s + 28), ty0 = be32(s + 32);
  if (tw == 0 || th == 0 || tx0 >= x1 || ty0 >= y1) return 0;
  return ((x1 - tx0 + tw - 1) / tw) * ((y1 - ty0 + th - 1) / th);
}

void decodeSmallScene(const uint8_t* data, size_t size) {
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream || (size > 0 && stream->write(data, uint32_t(size)) != size)) return;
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
  if (size < 1) return 0;
  // The first byte cuts the rest at a fraction of its length (255: whole).
  const size_t length = size - 1;
  const size_t kept = length * data[0] / 255;
  const uint8_t* cs = data + 1;
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (stream && (kept == 0 || stream->write(cs, uint32_t(kept)) == kept)) {
    std::shared_ptr<J2KBytesStream> completed;
    if (completeCodestream(stream.get(), 0, kept, completed) == VX_OK) {
      if (completed->length() > J2KLimits::kMaxOutputBytes + 65536) __builtin_trap();
      // Past the work rule, or of a layout the reader does not take, it is
      // refused; it is never found cut short or its markers unreadable.
      J2KSurvey survey;
      if (surveyCodestream(completed.get(), 0, completed->length(), survey) == VX_ERR_J2K_FATAL)
        __builtin_trap();
    }
  }
  if (tilesOfHeader(cs, kept) <= kMaxDecodedTiles) decodeSmallScene(cs, kept);
  return 0;
}
