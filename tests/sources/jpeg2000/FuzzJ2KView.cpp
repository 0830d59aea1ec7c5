// Feeds a JPEG 2000 file (a raw codestream or a JP2 file, cut where its
// first byte says) through the open and the reads of a viewer's first view,
// down into the decoder: the whole image at its smallest magnification (its
// first band alone when all of them are more than a screen) read as the
// tile cache reads it, in 256 x 256 tiles each a read of its own,
// then one tile at full resolution. Whatever the headers claim, the work
// rule and the reader's kept tiles must make this end quickly; a slow input
// is a finding. When the whole view reads, each tile must read and equal
// the same area of it. Then the same again as a viewer with less memory
// reads it: under the largest bound, halving from the reader's own, at
// which the plan of a whole view takes more decodes (a tile's whole decode
// no longer fits and goes in bands), so that small inputs reach the bands.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

using namespace Vantrel;

namespace {
// Samples of the view at its magnification: a view of more is a screen no
// viewer has; the decode beneath it is what is fuzzed.
constexpr uint64_t kMaxViewSamples = uint64_t{1} << 22;
// An image without levels is decoded at full resolution for any view: such
// an image of more samples is slow for its size, not for its headers.
constexpr uint64_t kMaxDecodedSamples = uint64_t{1} << 24;
constexpr int kTile = 256;
// The least bound the second view is read under: the decoder's own state
// takes about this much.
constexpr uint64_t kLeastBound = uint64_t{1} << 18;

bool sameSamples(const VXISceneBuffer& a, int ax, int ay, const VXISceneBuffer& b) {
  for (uint16_t i = 0; i < b.getNumBands(); ++i) {
    const size_t sample = a.getPixelProps().getSample(i)->getDataType() <= VXI_DT_SINT8 ? 1 : 2;
    for (int y = 0; y < b.getNumRows(); ++y) {
      const auto* pa = static_cast<const uint8_t*>(a.getBandData(i)) + size_t(ay + y) * a.getRowBytes(i) +
                       size_t(ax) * sample;
      const auto* pb = static_cast<const uint8_t*>(b.getBandData(i)) + size_t(y) * b.getRowBytes(i);
      if (std::memcmp(pa, pb, size_t(b.getNumCols()) * sample) != 0) return false;
    }
  }
  return true;
}

// The viewer's first view under bound (0: the reader's own). Under the
// reader's own, banded is the largest half, quarter, ... of it under which
// a whole view takes more decodes (0: none).
void view(const uint8_t* data, size_t size, uint64_t bound, uint64_t& banded) {
  banded = 0;
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream || (size > 0 && stream->write(data, uint32_t(size)) != size)) return;
  Jpeg2000ReaderStreamSource source;
  if (source.openStream(stream.get(), nullptr) != VX_OK) return;
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (!reader) return;
  if (bound != 0) reader->setMemoryBound(bound);
  if (reader->initialize(nullptr, &source, 0, true, -1.0, nullptr) != VX_OK) return;
  if (bound == 0) {
    uint64_t decodes = 0, more = 0, work = 0;
    if (reader->planWholeView(decodes, work))
      for (uint64_t b = reader->getMemoryBound() / 2; b >= kLeastBound; b /= 2) {
        reader->setMemoryBound(b);
        if (!reader->planWholeView(more, work)) break;
        if (more > decodes) {
          banded = b;
          break;
        }
      }
    reader->setMemoryBound(JPCReader::kKeepBytes);
  }
  const double mag = reader->getMinMagnification();
  uint32_t w = 0, h = 0;
  if (reader->getDimsAtMag(mag, w, h) != VX_OK) return;
  // Every band, or, where that is more than a screen holds, the first as a
  // viewer shows one band of many.
  const uint16_t first = 0;
  const VXIPixel one(*reader->getPixelProps(), &first, 1);
  const VXIPixel& pixel = uint64_t(w) * h * reader->getPixelProps()->getNumBands() > kMaxViewSamples
                              ? one
                              : *reader->getPixelProps();
  if (uint64_t(w) * h * pixel.getNumBands() > kMaxViewSamples) return;
  if (mag == 1.0 && uint64_t(w) * h > kMaxDecodedSamples) return;
  VXISceneBuffer whole(pixel, int(w), int(h));
  const VXStatus wholeStatus = reader->read(VXIScene(0, 0, int(w), int(h), mag), whole);
  // A view the open admits is not refused halfway for its cost.
  if (wholeStatus == VX_ERR_J2K_TOO_COSTLY) __builtin_trap();
  const bool wholeRead = wholeStatus == VX_OK;
  for (int y = 0; y < int(h); y += kTile)
    for (int x = 0; x < int(w); x += kTile) {
      const int cols = std::min(kTile, int(w) - x), rows = std::min(kTile, int(h) - y);
      VXISceneBuffer tile(pixel, cols, rows);
      const VXStatus st = reader->read(VXIScene(x, y, cols, rows, mag), tile);
      // Damaged data fails the reads that meet the codestream tiles it lies
      // in, and only those: when the whole view reads, so does each part of
      // it, with the same samples.
      if (wholeRead && (st != VX_OK || !sameSamples(whole, x, y, tile))) __builtin_trap();
    }
  // A zoom into the middle at full resolution.
  const int cols = int(std::min<uint32_t>(reader->getWidth(), kTile));
  const int rows = int(std::min<uint32_t>(reader->getHeight(), kTile));
  VXISceneBuffer centre(pixel, cols, rows);
  (void)reader->read(VXIScene(int(reader->getWidth() / 2) - cols / 2, int(reader->getHeight() / 2) - rows / 2,
                              cols, rows, 1.0),
                     centre);  // damaged data may fail
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte cuts the rest at a fraction of its length (255: whole).
  const size_t n = (size - 1) * data[0] / 255;
  uint64_t banded = 0, none = 0;
  view(data + 1, n, 0, banded);
  if (banded != 0) view(data + 1, n, banded, none);
  return 0;
}
