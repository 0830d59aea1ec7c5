#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/J2KStreamAdapters.h"

struct opj_image;

namespace Vantrel {

struct J2KComponentInfo {
  uint32_t x0 = 0, y0 = 0, w = 0, h = 0;  // full-resolution component grid
  uint32_t dx = 1, dy = 1;
  uint32_t precision = 0;
  bool isSigned = false;
};

// What the main header of a codestream says (SIZ and the default COD).
struct J2KCodestreamInfo {
  // Canvas: the image area is [x0, x1) x [y0, y1) ("Sorigin" is x0, y0).
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<J2KComponentInfo> components;
  int progression = -1;  // 0 LRCP .. 4 CPRL, -1 unknown
  int layers = 0;
  bool mct = false;
  int minLevels = 0;  // smallest number of DWT levels over the components
  uint32_t tilesX = 0, tilesY = 0;
  // The tile grid's origin and tile size on the reference grid.
  uint32_t tileX0 = 0, tileY0 = 0, tileWidth = 0, tileHeight = 0;
  // Samples of the smallest code-block the main header gives (precincts
  // included).
  uint32_t blockSamples = 0;
};

// The byte range a codec reads: [begin, end) of a stream (borrowed). Reads
// and seeks that fail are recorded, so the caller can report them after the
// decoder returns.
struct J2KByteRange {
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t pos = 0;       // relative to begin
  int64_t physical = -1;  // where the stream is believed to be
  bool failed = false;
};

// One decoder instance over one byte range, made fresh for every decode:
// the decoder keeps state between calls that a new scene must not inherit.
// Its message sinks are its own.
class J2KCodec {
 public:
  // What the decoder holds during a decode, measured on its heap: for each
  // tile of the codestream it is handed, and each of its components, in
  // the main header; for each code-block of the tile it decodes (one tile
  // at a time; some 360 bytes for 16 x 16 and 430 for 4 x 4), beside the
  // tile's bytes; for any decode, its stream buffer and its own structures,
  // and a code-block's worth of work space for each thread. A decode of
  // part of a tile also holds the part's samples three times more or so
  // (the tile's window, each code-block's samples and each level's window),
  // the code-blocks met taken whole: kRegionCopies halves of the
  // part, on the grid of the code-blocks (rows amid a 12000 x 12000 tile
  // of 16 x 16 or 64 x 64 code-blocks with five levels: 12 bytes a sample
  // beyond the samples delivered). A part as wide as its tile at a level
  // without synthesis has no windows to widen: kBandCopies halves, 8 bytes
  // a sample, as measured (the same tiles without levels, at the top and
  // amid the tile: 7.8 bytes), so that such a tile takes no more bands than
  // the bound needs.
  static constexpr uint64_t kTileBytes = 10 << 10;
  static constexpr uint64_t kTileComponentBytes = 1100;
  static constexpr uint64_t kBlockBytes = 440;
  static constexpr uint64_t kDecodeBytes = 256 << 10;
  static constexpr uint64_t kThreadBytes = 64 << 10;
  static constexpr uint64_t kRegionCopies = 7;
  static constexpr uint64_t kBandCopies = 4;

  J2KCodec(int warningMode, int errorMode);
  ~J2KCodec();
  // The tiles of every codestream whose main header a codec of this
  // process has read, so far: the decoder sets up each of them
  // (kTileBytes), whatever part of the image it then decodes.
  static uint64_t tilesSetUp();
  J2KCodec(const J2KCodec&) = delete;
  J2KCodec& operator=(const J2KCodec&) = delete;

  // Decoder over [begin, end) of stream, discarding reduce levels and
  // decoding at most layers quality layers (0: all). Decoding is always
  // strict: the library's lenient path reads out of bounds on damaged
  // packet data, so a codestream cut short is made whole by the completer
  // before it gets here, and one that is not whole fails with 50905.
  // threads: the decoder's own worker threads for this decode (0 or 1:
  // none), taken from what the process has free (see J2KDecodeThreads).
  VXStatus start(VXIOStreamInf* stream, uint64_t begin, uint64_t end, int reduce, int layers,
                 int threads = 0);
  // The main header; info may be null. When the decoder complained about
  // a header it still read, info is filled and 50905 returned.
  VXStatus readHeader(J2KCodestreamInfo* info);
  // Only these components (ascending, distinct) are decoded.
  VXStatus selectComponents(const std::vector<uint32_t>& components);
  // Decodes the full-resolution canvas area [x0, x1) x [y0, y1).
  VXStatus decode(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

  // Whether a read or seek of the stream failed (the bytes could not be
  // had, rather than the decoder refusing them).
  bool streamFailed() const { return m_range.failed; }
  // Whether the decoder said it lacked memory.
  bool lackedMemory() const { return m_errors.lackedMemory(); }
  // The decoder's first error message, quoted for a person where it is
  // the only cause known of a 50905 ("Error reading COC marker");
  // empty when it said none.
  const std::string& decoderWords() const { return m_errors.firstMessage(); }

  // The decoded image (owned by the codec), null before readHeader.
  opj_image* image() const { return m_image; }
  // The decoded image, now the caller's (opj_image_destroy): the decoder's
  // threads go with the codec while the samples stay.
  opj_image* takeImage() {
    opj_image* image = m_image;
    m_image = nullptr;
    return image;
  }

 private:
  VXStatus statusAfter(bool ok);
  // The decoder's error messages; user is the codec.
  static void decoderError(const char* message, void* user);

  J2KErrorHandler m_warnings;
  J2KErrorHandler m_errors;
  J2KByteRange m_range;
  void** m_codec = nullptr;   // the decoder's opaque codec
  void** m_stream = nullptr;  // and stream handles
  opj_image* m_image = nullptr;
  int m_threads = 0;  // taken from J2KDecodeThreads until the decode ends
};

// The decoder threads of the process: every decode takes what it uses from
// one count of the machine's cores, so that decodes running side by side
// (the view and its overview) never ask for more threads than there are
// cores.
class J2KDecodeThreads {
 public:
  // Up to want threads (0: one per core); fewer than 2 means none.
  static int take(int want);
  static void give(int threads);
};

}  // namespace Vantrel
