#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "rz2/RZ2Geometry.h"
#include "rz2/RZ2Subband.h"

namespace Vantrel {

class RZ2DBInfo;
class VXIInterruptDelegate;
class VXISceneBuffer;

// Decodes one scene of an RZ2 image strip by strip: builds the subband
// tree of each strip, decodes its leaves from the block database, keeps the
// rows the next strip shares (decoded once), synthesises and writes the
// samples. Used by one thread at a time.
//
// The database is locked only while a strip's trees are decoded, never
// between calls: the read protocol may drop a scene without endScene, and a
// lock owned by a thread cannot be released from another one.
class RZ2Decoder {
 public:
  // db is the reader's database pointer, followed when the reader replaces
  // the database. The delegate is borrowed and may be null.
  RZ2Decoder(RZ2DBInfo* const& db, VXIInterruptDelegate* interrupt);
  ~RZ2Decoder();
  RZ2Decoder(const RZ2Decoder&) = delete;
  RZ2Decoder& operator=(const RZ2Decoder&) = delete;

  // The delegate polled from the next scene on (the tile cache changes it
  // per read and may free the old one).
  void setInterruptDelegate(VXIInterruptDelegate* interrupt) { m_interrupt = interrupt; }

  // region at database level `level`; a scene left open is released first.
  VXStatus beginScene(const RZ2Rect& region, int64_t level, int stripHeight);
  // The next strip into the buffer's first rows.
  VXStatus decodeStrip(VXISceneBuffer& buffer);
  VXStatus endScene();

  // Floats of `bands` contiguous planes of width x rows into the buffer, by
  // the buffer's sample type: gray, YIQ to RGB, YIQ and band 3 to CMYK.
  // 8118 for float output of four bands, 50001 for other sample types.
  static VXStatus writeOutput(VXISceneBuffer& buffer, int64_t width, int64_t rows, const float* const* planes,
                              int bands);

  bool sceneBegun() const { return m_begun; }
  int64_t numStrips() const { return m_numStrips; }
  const RZ2Rect& clippedRegion() const { return m_clipped; }
  // Counts of block decodes; clearing the per-scene set happens at
  // beginScene.
  const RZ2DecodeStats& stats() const { return m_stats; }
  void setTrackBlockStarts(bool on) { m_stats.trackStarts = on; }
  RZ2Rect stripRect(int64_t i) const;

 private:
  void release();
  void decodeRect(const RZ2Rect& rect, VXISceneBuffer& buffer);

  RZ2DBInfo* const& m_db;
  VXIInterruptDelegate* m_interrupt;
  RZ2Rect m_region;
  int64_t m_level = 0;
  int64_t m_stripHeight = 1;
  int64_t m_strip = 0;
  int64_t m_numStrips = 0;
  RZ2Rect m_clipped;
  bool m_begun = false;
  std::unique_ptr<RZ2Subband> m_current, m_next, m_overlap;
  RZ2BlockResumeList m_resume;
  RZ2DecodeStats m_stats;
};

}  // namespace Vantrel
