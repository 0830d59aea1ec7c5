#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXStatus.h"
#include "rz2/RZ2Geometry.h"

namespace Vantrel {

class RZ2DBInfo;

// The coded data of one band of one block group: its Huffman table, step,
// block size and blocks. Where the bytes come from (a file, a cache of
// streamed blocks) is the subclass's business.
class RZ2Band {
 public:
  virtual ~RZ2Band() = default;
  virtual bool isMissing() const = 0;
  // The 16 code-length counts and their symbols (sum of the counts bytes).
  virtual const uint8_t* huffmanCounts() const = 0;
  virtual const uint8_t* huffmanSymbols() const = 0;
  virtual float quantStep() const = 0;
  virtual void blockSize(int64_t& width, int64_t& height) const = 0;
  virtual int64_t blockCount() const = 0;
  virtual int64_t blockByteCount(int64_t i) const = 0;
  // The block's bytes (marker first) followed by the two bytes after it,
  // blockByteCount(i) + 2 in all; valid until the next read of the same
  // subband. A null pointer with status 0 means the block has no bytes yet.
  virtual VXStatus blockData(int64_t i, const uint8_t*& bytes) = 0;
};

// One group of one subband: its rectangle in the subband and one band
// record per image band (null: missing).
class RZ2BlockGroup {
 public:
  RZ2BlockGroup(int bands, int64_t index, const RZ2Rect& rect);
  ~RZ2BlockGroup();
  RZ2BlockGroup(const RZ2BlockGroup&) = delete;
  RZ2BlockGroup& operator=(const RZ2BlockGroup&) = delete;

  int numBands() const { return int(m_bands.size()); }
  int64_t index() const { return m_index; }
  const RZ2Rect& rect() const { return m_rect; }
  // Borrowed; null for a missing band.
  RZ2Band* band(int b) const { return b >= 0 && b < numBands() ? m_bands[size_t(b)].get() : nullptr; }
  // Takes ownership, deleting the band it replaces.
  void setBand(int b, std::unique_ptr<RZ2Band> band);

 private:
  int64_t m_index;
  RZ2Rect m_rect;
  std::vector<std::unique_ptr<RZ2Band>> m_bands;
};

// One subband of the database and the grid its groups form. Groups are
// found by cell: every group fills each cell its rectangle covers, so that
// irregular grids (rows of groups split at different columns) work too.
class RZ2SubbandInfo {
 public:
  RZ2SubbandInfo(RZ2DBInfo& db, int64_t index);
  virtual ~RZ2SubbandInfo();
  RZ2SubbandInfo(const RZ2SubbandInfo&) = delete;
  RZ2SubbandInfo& operator=(const RZ2SubbandInfo&) = delete;

  // Group index of a cell; false for an empty cell or one outside the grid.
  virtual bool groupAt(int64_t row, int64_t column, int64_t& index) const;
  // The top-left cell the group covers; outputs unchanged when no cell
  // holds it.
  virtual void groupPosition(int64_t index, int64_t& row, int64_t& column) const;
  // The group, loaded or from a cache; *callerOwns tells who deletes it.
  virtual VXStatus getGroup(int64_t index, RZ2BlockGroup*& group, bool& callerOwns) = 0;

  // A regular grid in row-major group order, from row heights and column
  // widths (the streamed form).
  VXStatus setGrid(uint8_t ditherX, uint8_t ditherY, int64_t groupCount,
                   const std::vector<int64_t>& rowHeights, const std::vector<int64_t>& columnWidths);
  // The grid from the groups' rectangles: edges from every x0, x1 + 1 (and
  // y0, y1 + 1). 8117 for a rectangle that is empty or outside the subband,
  // for groups that overlap, and for a grid of more cells than kMaxCells or
  // than the database's cell budget has left.
  VXStatus setGridFromRects(uint8_t ditherX, uint8_t ditherY, const std::vector<RZ2Rect>& rects);
  // The rectangle of the cells a group covers (cell (0, 0) for an unknown
  // index).
  RZ2Rect cellRect(int64_t index) const;

  // Cell of a coordinate along one axis: 0 below the first edge, the last
  // cell at or beyond the last edge, else binary search.
  static int64_t cellOf(const std::vector<int64_t>& edges, int64_t v);

  int64_t index() const { return m_index; }
  RZ2DBInfo& db() const { return m_db; }
  uint8_t ditherX() const { return m_ditherX; }
  uint8_t ditherY() const { return m_ditherY; }
  int64_t groupCount() const { return m_groupCount; }
  const RZ2Rect& bounds() const { return m_bounds; }
  int64_t numRows() const { return m_rowEdges.empty() ? 0 : int64_t(m_rowEdges.size()) - 1; }
  int64_t numColumns() const { return m_columnEdges.empty() ? 0 : int64_t(m_columnEdges.size()) - 1; }
  const std::vector<int64_t>& rowEdges() const { return m_rowEdges; }
  const std::vector<int64_t>& columnEdges() const { return m_columnEdges; }
  // Coefficients of this subband at full extent.
  int64_t subbandWidth() const { return m_width; }
  int64_t subbandHeight() const { return m_height; }

  // Cells of a grid; a file whose rectangles would make more is refused
  // (each cell costs four bytes, and the count grows with the square of the
  // group count on irregular grids).
  static constexpr int64_t kMaxCells = int64_t{1} << 22;

 protected:
  struct Span {
    int64_t row0 = -1, column0 = -1, row1 = -1, column1 = -1;
  };
  RZ2DBInfo& m_db;
  int64_t m_index;
  uint8_t m_ditherX = 0, m_ditherY = 0;
  int64_t m_groupCount = 0;
  RZ2Rect m_bounds;
  int64_t m_width = 0, m_height = 0;
  std::vector<int64_t> m_rowEdges, m_columnEdges;
  // One row array per grid row (empty: no group in that row), group + 1.
  std::vector<std::vector<int32_t>> m_cells;
  std::vector<Span> m_spans;
};

// Walks the groups of one subband that meet a rectangle, each group once.
class RZ2GroupIterator {
 public:
  explicit RZ2GroupIterator(RZ2SubbandInfo& subband) : m_subband(subband) {}
  ~RZ2GroupIterator() { release(); }
  RZ2GroupIterator(const RZ2GroupIterator&) = delete;
  RZ2GroupIterator& operator=(const RZ2GroupIterator&) = delete;

  VXStatus start(const RZ2Rect& rect);
  // The next group's load status; the current group is null at the end.
  VXStatus next();
  RZ2BlockGroup* current() const { return m_current; }

 private:
  void release();

  RZ2SubbandInfo& m_subband;
  RZ2BlockGroup* m_current = nullptr;
  bool m_callerOwns = false;
  int64_t m_firstRow = 0, m_lastRow = -1, m_firstColumn = 0, m_lastColumn = -1;
  int64_t m_row = 0, m_column = 0;
};

// A part of one subband whose bytes did not decode: the coefficients of
// `rect` from row-major position `from` on cannot be had (a block decodes in
// that order and fails where its damage begins; a group or band header that
// does not parse fails every coefficient of the group's cells, from 0).
struct RZ2Damage {
  int64_t subband = 0;
  RZ2Rect rect;
  int64_t from = 0;
  VXStatus status = VX_OK;
};

// Whether a failed decode tells damage in the file's bytes, which a later
// decode of the same bytes meets again, rather than an interrupt (8040),
// memory (9014, 8) or a stream that failed (8103).
bool isRZ2DamageStatus(VXStatus status);

// The in-memory model of one RZ2 image: geometry, presented window and
// subbands. The file form reads it from a stream, the streamed form fills it
// from messages and is the only one that locks.
class RZ2DBInfo {
 public:
  RZ2DBInfo();
  virtual ~RZ2DBInfo();
  RZ2DBInfo(const RZ2DBInfo&) = delete;
  RZ2DBInfo& operator=(const RZ2DBInfo&) = delete;

  virtual VXStatus lock();
  virtual VXStatus unlock();
  virtual VXStatus mutexLock();
  virtual VXStatus mutexUnlock();
  virtual RZ2DBInfo* clone() = 0;
  // A file's bytes stay as they are; streamed blocks may still arrive whole.
  virtual bool keepsDamage() const { return false; }
  virtual VXStatus openStream() { return VX_OK; }
  virtual VXStatus closeStream() { return VX_OK; }

  // Geometry; 8117 for sizes or a level count beyond what the decoder
  // handles.
  VXStatus setup(int64_t width, int64_t height, int64_t levels, int bands, const uint8_t version[3]);
  // The presented window at database level levelOffset; 8117 when the level
  // offset exceeds the levels or the window is empty or leaves the image at
  // that level.
  VXStatus setRegion(const RZ2Rect& rect, int64_t levelOffset);
  void setDitherFlag(bool on) { m_dither = on; }
  void setThreadSafe(bool on) { m_threadSafe = on; }
  // Takes ownership.
  void setSubbandInfo(int64_t index, std::unique_ptr<RZ2SubbandInfo> info);
  // Cells that the grids of all subbands together may make from now on
  // (unlimited unless a form sets it); takeCells takes n of them, false
  // when fewer are left.
  void setCellBudget(int64_t cells) { m_cellsLeft = cells; }
  bool takeCells(int64_t n) {
    if (n > m_cellsLeft) return false;
    m_cellsLeft -= n;
    return true;
  }

  // The window at reader level a (database level a + level offset), clamped
  // to the stored image at that level.
  RZ2Rect levelRegion(int64_t a) const;
  void dimsAtLevel(int64_t a, int64_t& width, int64_t& height) const;
  // A request in the presented image's coordinates at level a, moved to the
  // database's coordinates; 8117 when it leaves the window.
  VXStatus mapRegionAtLevel(const RZ2Rect& rect, int64_t a, RZ2Rect& dbRect, int64_t& dbLevel) const;

  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }
  int64_t levels() const { return m_levels; }
  int bands() const { return m_bands; }
  const uint8_t* version() const { return m_version; }
  bool regionGiven() const { return m_regionGiven; }
  const RZ2Rect& region() const { return m_region; }
  int64_t levelOffset() const { return m_levelOffset; }
  bool ditherFlag() const { return m_dither; }
  bool threadSafe() const { return m_threadSafe; }
  int64_t numSubbands() const { return int64_t(m_subbands.size()); }
  // Borrowed; null for an absent subband or an index out of range.
  RZ2SubbandInfo* subbandInfo(int64_t index) const {
    return index >= 0 && index < numSubbands() ? m_subbands[size_t(index)].get() : nullptr;
  }

  // Damage a decode met in the bytes, kept where the database keeps it
  // (keepsDamage) so that later reads that need those coefficients fail at
  // once, and reads that do not need them still read. Called by the one
  // thread that decodes, as the decode itself. A status that is not damage
  // is not kept; beyond kMaxDamage parts nothing more is kept (later reads
  // then meet the damage again, as they would without the memory).
  void noteDamage(int64_t subband, const RZ2Rect& rect, int64_t from, VXStatus status);
  // The status of the first kept damage that decoding `rect` of a subband
  // would meet; 0 when none.
  VXStatus damageMet(int64_t subband, const RZ2Rect& rect) const;
  size_t damageCount() const { return m_damage.size(); }
  static constexpr size_t kMaxDamage = 1024;

 protected:
  int64_t m_width = 0, m_height = 0, m_levels = 0;
  int m_bands = 0;
  uint8_t m_version[3] = {0, 0, 0};
  bool m_regionGiven = false;
  RZ2Rect m_region;
  int64_t m_levelOffset = 0;
  bool m_dither = true;
  bool m_threadSafe = false;
  std::vector<std::unique_ptr<RZ2SubbandInfo>> m_subbands;
  int64_t m_cellsLeft = INT64_MAX;
  VXKernelMutex m_mutex;
  std::vector<RZ2Damage> m_damage;
};

// Blocks of bw x bh that cover a rectangle (the streamed form's count).
int64_t countBlocks(const RZ2Rect& rect, int64_t blockWidth, int64_t blockHeight);

}  // namespace Vantrel
