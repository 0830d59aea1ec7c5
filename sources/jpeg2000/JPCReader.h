#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageStageManager.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KCompleter.h"

namespace Vantrel {

class Jpeg2000ReaderSource;
class J2KBytesStream;
class VXIMetadataDatabase;

// The image reader of one codestream of a JPEG 2000 source. A scene at
// magnification 2^-r is decoded with r resolution levels discarded and the
// decoder restricted to the scene's region, so no resolution above the one
// asked for is ever reconstructed.
//
// The decoder reads every packet header of a tile and sets up every
// code-block of it whenever it decodes any part of the tile, then decodes
// the code-blocks the part needs. What a decode of a tile costs beyond its
// samples (the survey's work of the tile) decides what is decoded: where
// that is small beside the tile's samples at the level, the part a read
// lacks (exactly the first time, then on the grid of the code-blocks it
// needs, larger when that cost is large, so that a decode's samples cost
// about what it costs beyond them); where it is not (no levels, many
// layers, small code-blocks, or a low level), the whole tile at the level,
// once. The samples delivered are
// kept and serve the strips of a read and the next reads of the same view
// (a viewer's tile cache, a resampling filter that reads strip by strip).
// What is kept and the decode under way, the decoder's own state counted,
// stay within kKeepBytes at every moment: a read across many tiles goes
// through them, and what is kept goes oldest first. Each decode is handed
// the tiles it meets alone. Tiles without data are never handed to the
// decoder: their picture is known.
class JPCReader : public VXIGeoImageReader {
 public:
  // Decoded samples (int32) kept, and the decode under way with the
  // decoder's own state.
  static constexpr uint64_t kKeepBytes = uint64_t{512} << 20;
  // A decode that costs at most this beyond its samples (in the survey's
  // units, some 45 ms) decodes only what a read lacks; a larger cost grows
  // the part decoded until its samples cost about as much.
  static constexpr uint64_t kSmallDecodeWork = uint64_t{1} << 20;
  // Smallest side the lowest magnification keeps.
  static constexpr uint32_t kMinSide = 16;
  // Decodes of fewer samples than this run on the calling thread alone:
  // starting the decoder's threads costs more than they save (a region
  // decode meets the code-blocks of every level around it, far more than its
  // samples: a 16-row strip across 32768 columns, 60 ms on eight threads, 260
  // alone, as OpenJPEG's own region decode). So do those of
  // code-blocks smaller than kThreadedBlock samples: the decoder hands its
  // threads one job per code-block, and for small blocks the hand-over
  // costs more than the block (2048 x 2048 in 4 x 4 blocks: 1.2 s alone,
  // 2.1 s on eight threads).
  static constexpr uint64_t kThreadedSamples = uint64_t{1} << 16;
  static constexpr uint32_t kThreadedBlock = 32 * 32;

  static JPCReader* create();

  // rate: bits per pixel limiting the bytes read (-1: no limit). 50902 more
  // than 65535 components, 50903 more than 16 bits, 50926 components that
  // differ, 50920 an unknown progression order, 50905 a decoder error.
  VXStatus initialize(VXIImageStageManager* manager, Jpeg2000ReaderSource* source, int index, bool persistent,
                      double rate, const VXIMetadataDatabase* metadata);

  // 50015 outside the magnification range.
  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  const char* getSourceName() const override;

  // How the decoder's warnings and errors are taken (J2KErrorHandler modes);
  // the manager's are silent warnings and errors raised as 50905.
  void setMessageModes(int warningMode, int errorMode) {
    m_warningMode = warningMode;
    m_errorMode = errorMode;
  }

  // The decoder's own threads for a large decode (0: one per core, 1: none).
  void setDecodeThreads(int threads) { m_threads = threads; }
  int getDecodeThreads() const { return m_threads; }

  // The limit the rate gave (0 for none).
  uint64_t getByteLimit() const { return m_byteLimit; }
  int getCodestreamIndex() const { return m_index; }
  // How many times the decoder was run, the samples kept now, and the most
  // that was held at once (kept, and the decode under way).
  uint64_t getDecodeCount() const { return m_decodeCount; }
  uint64_t getKeptBytes() const { return m_keptBytes; }
  uint64_t getPeakBytes() const { return m_peakBytes; }

 protected:
  JPCReader();
  ~JPCReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus readCodestreamParams(double rate);
  VXStatus initImageProps(const VXIMetadataDatabase* metadata);
  VXIColorSpace colourSpace() const;
  // A rectangle [x0, x1) x [y0, y1) in canvas coordinates at a level.
  struct Rect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    Rect meet(const Rect& o) const {
      return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    uint64_t area() const { return empty() ? 0 : uint64_t(x1 - x0) * uint64_t(y1 - y0); }
  };
  // Samples of one rectangle at one level, as one decode delivered them.
  struct Area {
    int level = 0;
    std::vector<uint32_t> components;  // as m_decoded: empty for all
    Rect rect;
    std::unique_ptr<opj_image, void (*)(opj_image*)> image{nullptr, nullptr};
    uint64_t bytes = 0;
    uint64_t lastUse = 0;
  };
  // One decode: an area (at the current level) within the tiles [p0, p1] x
  // [q0, q1], and what the decoder holds for it.
  struct Unit {
    Rect rect;
    int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    uint64_t memory = 0;
  };
  // The decodes that cover what lacks of the band a strip starts.
  void planDecodes(const std::vector<Rect>& lacking, std::vector<Unit>& units) const;
  // What the decoder holds to decode rect within those tiles.
  uint64_t unitMemory(const Rect& rect, int64_t p0, int64_t q0, int64_t p1, int64_t q1) const;
  // The survey's tile, null when unknown.
  const J2KSurvey::Tile* surveyTile(int64_t index) const {
    return m_survey != nullptr && size_t(index) < m_survey->tiles.size() ? &m_survey->tiles[size_t(index)]
                                                                         : nullptr;
  }
  // Whether tile index holds no data (its picture is known).
  bool knownTile(int64_t index) const {
    return m_survey != nullptr && m_survey->knownTiles > 0 && size_t(index) < m_survey->decoded.size() &&
           m_survey->decoded[size_t(index)] == 0;
  }
  // The tiles (first and last, both ways) that a rectangle meets.
  void tilesMeeting(const Rect& r, int64_t& p0, int64_t& q0, int64_t& p1, int64_t& q1) const;
  VXStatus decodeArea(const Unit& unit);
  // Drops what was used longest ago until at most bytes are kept.
  void keepWithin(uint64_t bytes);
  // Copies what area a holds of the strip.
  VXStatus copyArea(const Area& a, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                    int64_t firstRow);
  void dropAreas();
  bool usable(const Area& a) const;
  // The tile grid at the current level, and tile (p, q)'s rectangle there.
  Rect tileRect(int64_t p, int64_t q) const;
  Rect levelImage() const;
  // The known value of component c of a tile without data.
  int32_t knownValue(uint32_t component) const;
  VXStatus copyStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);
  // n samples into row of band, skip samples in, clamped to its type.
  void copySamples(VXISceneBuffer& buffer, uint16_t band, size_t row, size_t skip, const int32_t* in,
                   int64_t n) const;
  // Where the codestream being decoded is, and what it costs.
  VXStatus codestreamRange(VXIOStreamInf*& stream, uint64_t& begin, uint64_t& end);
  Jpeg2000ReaderSource* m_source = nullptr;
  int m_index = 0;
  VXICountedRef<VXIImageStageManager> m_manager;
  bool m_persistent = false;
  int32_t m_x0 = 0, m_y0 = 0;
  J2KCodestreamInfo m_info;
  int m_layers = 0;
  int m_decodes = 0;
  uint64_t m_byteLimit = 0;
  int m_warningMode = J2KErrorHandler::kSilent;
  int m_errorMode = J2KErrorHandler::kRaise;

  // The scene being read: level, region at that level [rx0, rx1) x [ry0,
  // ry1) in canvas coordinates, and the components decoded.
  int m_reduce = 0;
  int64_t m_rx0 = 0, m_ry0 = 0, m_rx1 = 0, m_ry1 = 0;
  int32_t m_x0r = 0, m_y0r = 0;
  std::vector<uint32_t> m_decoded;  // ascending; empty: all components
  bool m_active = false;
  int m_threads = 0;

  // The samples kept, and what they were decoded from.
  std::vector<std::unique_ptr<Area>> m_areas;
  uint64_t m_keptBytes = 0;
  uint64_t m_clock = 0;
  uint64_t m_decodeCount = 0;
  uint64_t m_peakBytes = 0;
  // Per tile, the levels at which a part of it was decoded (bit r).
  std::vector<uint32_t> m_levelsDecoded;
  uint64_t m_version = UINT64_MAX;
  // The completion of what the rate's limit keeps, made once per version of
  // the codestream, and its survey.
  std::shared_ptr<J2KBytesStream> m_limited;
  J2KSurvey m_limitedSurvey;
  bool m_limitedSurveyed = false;
  // The survey of the codestream decoded (borrowed), null when unknown.
  const J2KSurvey* m_survey = nullptr;
};

}  // namespace Vantrel
