#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sources/jpeg2000/J2KStreamAdapters.h"
#include "sources/jpeg2000/J2KSurvey.h"

namespace Vantrel {

// A codestream of a rectangle of another's tiles: its main header with the
// image area of SIZ narrowed to those tiles (the tile grid keeps its place
// on the reference grid, so every tile, precinct and code-block keeps its
// coordinates and the samples decode alike), without comments and the
// tile-part and packet length markers of the whole, read from the shared
// main header where it is held, then the tiles' tile-parts with
// their indices in the narrowed grid, read where they lie. The decoder
// sets up a structure for every tile of the grid it is handed whatever
// area it decodes (some 10 KB and 50 us each): a decode of a few tiles of
// an image of many costs what those tiles cost. Tiles without data are
// left out: the decoder leaves their samples alone.
class J2KWindowStream : public J2KReadOnlyStream {
 public:
  // Tiles [p0, p1] x [q0, q1] of the codestream at [begin, ...) of source
  // (borrowed), whose survey is given (it must be windowed); with
  // everyTile, the tiles without data too. With rawColour the first three
  // components are declared signed and as deep as the decoder takes: a decoder that
  // leaves the colour transform out (it does so whenever only some
  // components are decoded) then hands over the transform's own values,
  // neither shifted nor clipped, for the caller to transform. Null when
  // the survey cannot make one or memory runs out.
  static std::unique_ptr<J2KWindowStream> make(const J2KSurvey& survey, VXIOStreamInf* source, uint64_t begin,
                                               uint32_t p0, uint32_t q0, uint32_t p1, uint32_t q1,
                                               bool everyTile = false, bool rawColour = false);
  // The main header narrowed to the first tile, then an empty tile-part of
  // it: what the decoder reads for the main header's description without
  // setting up every tile. Null when the header cannot be read.
  static std::unique_ptr<J2KWindowStream> ofHeader(const J2KMainHeader& mainHeader);
  // The codestream at [begin, end) of source (borrowed) with its main
  // header as kept, its tile-parts where they lie: what the decoder reads of
  // a codestream whose header the reader does not read itself, spared the
  // header's comments all the same. Null when memory runs out.
  static std::unique_ptr<J2KWindowStream> ofCodestream(const J2KMainHeader& mainHeader, VXIOStreamInf* source,
                                                       uint64_t begin, uint64_t end);
  ~J2KWindowStream() override;

  uint64_t length() const { return m_length; }
  uint32_t read(void* buffer, uint32_t count) override;
  VXStatus seek(int64_t offset, int origin) override;
  VXIOStreamInf* clone() override { return nullptr; }
  const char* idText() override { return "vx_j2kwindow:"; }

 private:
  J2KWindowStream() = default;
  // A run of the window's bytes: from m_bytes, the main header or the
  // source.
  enum class From : uint8_t { kBytes, kHeader, kSource };
  struct Piece {
    uint64_t at = 0;  // in the window
    uint64_t size = 0;
    From kind = From::kBytes;
    uint64_t from = 0;  // offset in m_bytes, the main header or the source
  };
  // SOC, SIZ narrowed to the tiles, and the other segments of the main
  // header but comments and the lengths of the whole codestream's
  // tile-parts and packets; false when it cannot be read.
  bool addHeader(const J2KCodestreamLayout& layout, const J2KMainHeader& header, uint32_t p0, uint32_t q0,
                 uint32_t p1, uint32_t q1, bool rawColour);
  void addBytes(const uint8_t* data, size_t n);
  void addHeaderRun(size_t from, size_t to);
  void addSource(uint64_t from, uint64_t n);

  VXIOStreamInf* m_source = nullptr;
  // The main header the segments after SIZ are read from: one copy for the
  // survey and all its windows.
  std::shared_ptr<const std::vector<uint8_t>> m_header;
  // The source's bytes read ahead: the pieces of small tile-parts lie a
  // few bytes apart in it, and each read of the source costs a seek.
  std::unique_ptr<J2KReadAhead> m_ahead;
  std::vector<uint8_t> m_bytes;
  std::vector<Piece> m_pieces;
  uint64_t m_length = 0;
};

}  // namespace Vantrel
