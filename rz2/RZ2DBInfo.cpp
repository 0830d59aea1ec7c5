/*
 * Holds an image's layout: size, level count, band count, and for each of its 3L+1 subbands a grid
 * of group rectangles. A subband's grid is built from rectangles: their edges become sorted row
 * and column lines, each cell stores its group's index plus one (0 for none), and each group keeps
 * the span of cells it covers. RZ2GroupIterator walks the cells that meet a rectangle, yielding
 * each group once. The database also maps a decode window between relative and database levels and
 * keeps a bounded list of damaged spots that later reads check against.
 */
#include "rz2/RZ2DBInfo.h"

#include <algorithm>
#include <new>

#include "rz2/RZ2FileFormat.h"

namespace Vantrel {

using RZ2Geometry::shiftLeft;
using RZ2Geometry::shiftRight;

RZ2BlockGroup::RZ2BlockGroup(int bands, int64_t index, const RZ2Rect& rect)
    : m_index(index), m_rect(rect), m_bands(size_t(std::max(bands, 0))) {}

RZ2BlockGroup::~RZ2BlockGroup() = default;

void RZ2BlockGroup::setBand(int b, std::unique_ptr<RZ2Band> band) {
  // Indices out of range are ignored.
  if (b >= 0 && b < numBands()) m_bands[size_t(b)] = std::move(band);
}

RZ2SubbandInfo::RZ2SubbandInfo(RZ2DBInfo& db, int64_t index) : m_db(db), m_index(index) {
  // subbandSize fills m_width and m_height for this subband.
  RZ2Geometry::subbandSize(index, db.levels(), db.width(), db.height(), m_width, m_height);
}

RZ2SubbandInfo::~RZ2SubbandInfo() = default;

// edges must be sorted with n+1 entries for n cells. For example, with edges {0,4,10}, v = 5 maps
// to cell 1, and values before 0 or from 10 on clamp to cells 0 and 1.
int64_t RZ2SubbandInfo::cellOf(const std::vector<int64_t>& edges, int64_t v) {
  const int64_t n = int64_t(edges.size()) - 1;
  if (n <= 0 || v <= edges.front()) return 0;
  if (v >= edges.back()) return n - 1;
  // The last edge not above v.
  return int64_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) - 1;
}

bool RZ2SubbandInfo::groupAt(int64_t row, int64_t column, int64_t& index) const {
  // Rows beyond m_cells and columns beyond the grid have no group.
  if (row < 0 || row >= int64_t(m_cells.size()) || column < 0 || column >= numColumns()) return false;
  const std::vector<int32_t>& cells = m_cells[size_t(row)];
  // Rows that no group touches keep an empty vector; a stored 0 means the cell is uncovered.
  if (cells.empty() || cells[size_t(column)] == 0) return false;
  index = cells[size_t(column)] - 1;
  return true;
}

void RZ2SubbandInfo::groupPosition(int64_t index, int64_t& row, int64_t& column) const {
  // For an out-of-range index or a span with a negative row, row and column are left as passed in.
  if (index < 0 || index >= int64_t(m_spans.size()) || m_spans[size_t(index)].row0 < 0) return;
  row = m_spans[size_t(index)].row0;
  column = m_spans[size_t(index)].column0;
}

RZ2Rect RZ2SubbandInfo::cellRect(int64_t index) const {
  if (m_rowEdges.size() < 2 || m_columnEdges.size() < 2) return RZ2Rect();
  // An unknown index falls back to the span of cell (0,0).
  Span s{0, 0, 0, 0};
  if (index >= 0 && index < int64_t(m_spans.size()) && m_spans[size_t(index)].row0 >= 0)
    s = m_spans[size_t(index)];
  // Each group's end edge is one past its last coordinate, hence the -1.
  return RZ2Rect(m_columnEdges[size_t(s.column0)], m_rowEdges[size_t(s.row0)],
                 m_columnEdges[size_t(s.column1 + 1)] - 1, m_rowEdges[size_t(s.row1 + 1)] - 1);
}

VXStatus RZ2SubbandInfo::setGrid(uint8_t ditherX, uint8_t ditherY, int64_t groupCount,
                                 const std::vector<int64_t>& rowHeights,
                                 const std::vector<int64_t>& columnWidths) {
  std::vector<RZ2Rect> rects;
  const int64_t rows = int64_t(rowHeights.size()), columns = int64_t(columnWidths.size());
  // Every cell of a full rows x columns grid holds one group.
  if (groupCount != rows * columns || groupCount > kMaxCells) return VX_ERR_RZ2_HEADER;
  int64_t y = 0;
  // Groups are laid out row-major from (0,0). For example, row heights {4,6} and one column of
  // width 3 give (0,0,2,3) and (0,4,2,9).
  for (int64_t r = 0; r < rows; ++r) {
    int64_t x = 0;
    for (int64_t c = 0; c < columns; ++c) {
      rects.emplace_back(x, y, x + columnWidths[size_t(c)] - 1, y + rowHeights[size_t(r)] - 1);
      x += columnWidths[size_t(c)];
    }
    y += rowHeights[size_t(r)];
  }
  return setGridFromRects(ditherX, ditherY, rects);
}

VXStatus RZ2SubbandInfo::setGridFromRects(uint8_t ditherX, uint8_t ditherY,
                                          const std::vector<RZ2Rect>& rects) {
  // The old grid is dropped before the new rectangles are checked.
  m_ditherX = ditherX;
  m_ditherY = ditherY;
  m_groupCount = int64_t(rects.size());
  m_rowEdges.clear();
  m_columnEdges.clear();
  m_cells.clear();
  m_spans.assign(rects.size(), Span{});
  m_bounds = RZ2Rect();
  if (rects.empty()) return VX_OK;
  for (const RZ2Rect& r : rects) {
    // Each rectangle must be non-empty and lie inside the subband.
    if (r.empty() || r.x0 < 0 || r.y0 < 0 || r.x1 >= m_width || r.y1 >= m_height) return VX_ERR_RZ2_HEADER;
    // Both sides of every rectangle become grid lines.
    m_columnEdges.push_back(r.x0);
    m_columnEdges.push_back(r.x1 + 1);
    m_rowEdges.push_back(r.y0);
    m_rowEdges.push_back(r.y1 + 1);
  }
  for (auto* edges : {&m_rowEdges, &m_columnEdges}) {
    // Shared lines collapse. For example, x ranges 0..2 and 3..9 give column edges {0,3,10}, which
    // is 2 columns.
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
  }
  const int64_t rows = numRows(), columns = numColumns();
  // The database must also grant rows*columns cells through takeCells.
  if (rows * columns > kMaxCells || !m_db.takeCells(rows * columns)) return VX_ERR_RZ2_HEADER;
  m_cells.resize(size_t(rows));
  // m_bounds becomes the union of all group rectangles.
  m_bounds = rects.front();
  for (size_t i = 0; i < rects.size(); ++i) {
    const RZ2Rect& r = rects[i];
    m_bounds = RZ2Rect(std::min(m_bounds.x0, r.x0), std::min(m_bounds.y0, r.y0), std::max(m_bounds.x1, r.x1),
                       std::max(m_bounds.y1, r.y1));
    Span s;
    // cellOf on the last coordinate finds the cell holding it, so each span is inclusive.
    s.row0 = cellOf(m_rowEdges, r.y0);
    s.row1 = cellOf(m_rowEdges, r.y1);
    s.column0 = cellOf(m_columnEdges, r.x0);
    s.column1 = cellOf(m_columnEdges, r.x1);
    m_spans[i] = s;
    for (int64_t row = s.row0; row <= s.row1; ++row) {
      std::vector<int32_t>& cells = m_cells[size_t(row)];
      // A row's cell vector is made when a group first reaches that row.
      if (cells.empty()) cells.assign(size_t(columns), 0);
      for (int64_t c = s.column0; c <= s.column1; ++c) {
        if (cells[size_t(c)] != 0) return VX_ERR_RZ2_HEADER;  // overlapping groups
        // Cells store i+1 so that 0 can mean no group.
        cells[size_t(c)] = int32_t(i + 1);
      }
    }
  }
  return VX_OK;
}

void RZ2GroupIterator::release() {
  // Only a group the caller owns is deleted.
  if (m_callerOwns) delete m_current;
  m_current = nullptr;
  m_callerOwns = false;
}

VXStatus RZ2GroupIterator::start(const RZ2Rect& rect) {
  release();
  // With m_lastRow at -1, next() finds nothing when start returns early.
  m_lastRow = -1;
  const std::vector<int64_t>& rows = m_subband.rowEdges();
  const std::vector<int64_t>& columns = m_subband.columnEdges();
  if (rect.empty() || rows.size() < 2 || columns.size() < 2) return VX_OK;
  m_firstRow = RZ2SubbandInfo::cellOf(rows, rect.y0);
  m_lastRow = RZ2SubbandInfo::cellOf(rows, rect.y1);
  m_firstColumn = RZ2SubbandInfo::cellOf(columns, rect.x0);
  m_lastColumn = RZ2SubbandInfo::cellOf(columns, rect.x1);
  // cellOf clamps, so a rect beyond the grid still maps to edge cells. This span test catches a
  // rect that misses all of them.
  const RZ2Rect span(columns[size_t(m_firstColumn)], rows[size_t(m_firstRow)],
                     columns[size_t(m_lastColumn + 1)] - 1, rows[size_t(m_lastRow + 1)] - 1);
  if (rect.intersect(span).empty()) {
    m_lastRow = -1;
    return VX_OK;
  }
  m_row = m_firstRow;
  m_column = m_firstColumn;
  return next();
}

VXStatus RZ2GroupIterator::next() {
  release();
  // Each new row restarts at the first column; m_row and m_column persist between calls so the
  // walk resumes.
  for (; m_row <= m_lastRow; ++m_row, m_column = m_firstColumn) {
    for (; m_column <= m_lastColumn; ++m_column) {
      int64_t index = 0;
      if (!m_subband.groupAt(m_row, m_column, index)) continue;
      // A group that covers several cells is yielded at the first of them
      // inside the walked range only.
      int64_t row0 = m_row, column0 = m_column;
      m_subband.groupPosition(index, row0, column0);
      // For example, a group spanning rows 0-1 whose walk starts at row 1 is yielded at row 1.
      if (std::max(row0, m_firstRow) != m_row || std::max(column0, m_firstColumn) != m_column) continue;
      VXStatus st = m_subband.getGroup(index, m_current, m_callerOwns);
      // A cell that gives no group (not received, or missing on the
      // server) is passed over: it must not hide the groups after it.
      if (st != VX_OK || m_current != nullptr) {
        // The walk resumes after the yielded cell on the next call.
        ++m_column;
        return st;
      }
      // getGroup gave no group, so no ownership is kept.
      m_callerOwns = false;
    }
  }
  // m_current is null at the end of the walk.
  return VX_OK;
}

RZ2DBInfo::RZ2DBInfo() = default;

RZ2DBInfo::~RZ2DBInfo() = default;

// Without thread safety, lock and unlock do nothing and succeed.
VXStatus RZ2DBInfo::lock() { return m_threadSafe ? mutexLock() : VX_OK; }
VXStatus RZ2DBInfo::unlock() { return m_threadSafe ? mutexUnlock() : VX_OK; }
VXStatus RZ2DBInfo::mutexLock() { return m_mutex.lock(); }
VXStatus RZ2DBInfo::mutexUnlock() { return m_mutex.unlock(); }

VXStatus RZ2DBInfo::setup(int64_t width, int64_t height, int64_t levels, int bands,
                          const uint8_t version[3]) {
  // Only 1, 3 or 4 bands are accepted.
  if (bands != 1 && bands != 3 && bands != 4) return VX_ERR_WAVELET_COLOR_SPACE;
  if (width < 1 || height < 1 || width > RZ2Format::kMaxDimension || height > RZ2Format::kMaxDimension ||
      levels < 0 || levels > RZ2Format::kMaxLevels)
    return VX_ERR_RZ2_HEADER;
  m_width = width;
  m_height = height;
  m_levels = levels;
  m_bands = bands;
  for (int i = 0; i < 3; ++i) m_version[i] = version[i];
  // The region becomes the full image at level offset 0, and every subband slot is cleared,
  // 3*levels+1 in all.
  m_regionGiven = false;
  m_region = RZ2Rect(0, 0, width - 1, height - 1);
  m_levelOffset = 0;
  m_subbands.clear();
  m_subbands.resize(size_t(3 * levels + 1));
  return VX_OK;
}

VXStatus RZ2DBInfo::setRegion(const RZ2Rect& rect, int64_t levelOffset) {
  // The region is given at levelOffset and must fit that level's image bounds.
  if (levelOffset < 0 || levelOffset > m_levels || rect.empty() || rect.x0 < 0 || rect.y0 < 0)
    return VX_ERR_RZ2_HEADER;
  if (rect.x1 > shiftRight(m_width - 1, levelOffset) || rect.y1 > shiftRight(m_height - 1, levelOffset))
    return VX_ERR_RZ2_HEADER;
  m_region = rect;
  m_levelOffset = levelOffset;
  m_regionGiven = true;
  return VX_OK;
}

void RZ2DBInfo::setSubbandInfo(int64_t index, std::unique_ptr<RZ2SubbandInfo> info) {
  if (index >= 0 && index < numSubbands()) m_subbands[size_t(index)] = std::move(info);
}

// a is relative to the region's level. For a >= 0 the region is scaled down by 2^a; for a < 0 it
// is scaled up, with sizes scaled as counts so whole pixels stay covered. The result is then
// clipped to the last column and row at database level a + m_levelOffset.
RZ2Rect RZ2DBInfo::levelRegion(int64_t a) const {
  const RZ2Rect& r = m_region;
  RZ2Rect out;
  if (a >= 0) {
    out.x0 = shiftRight(r.x0, a);
    out.y0 = shiftRight(r.y0, a);
    out.x1 = out.x0 + shiftRight(r.x1 - r.x0, a);
    out.y1 = out.y0 + shiftRight(r.y1 - r.y0, a);
  } else {
    out.x0 = shiftLeft(r.x0, -a);
    out.y0 = shiftLeft(r.y0, -a);
    out.x1 = out.x0 + shiftLeft(r.x1 - r.x0 + 1, -a) - 1;
    out.y1 = out.y0 + shiftLeft(r.y1 - r.y0 + 1, -a) - 1;
  }
  const int64_t level = a + m_levelOffset;
  const int64_t lastX = level >= 0 ? shiftRight(m_width - 1, level) : shiftLeft(m_width, -level) - 1;
  const int64_t lastY = level >= 0 ? shiftRight(m_height - 1, level) : shiftLeft(m_height, -level) - 1;
  out.x1 = std::min(out.x1, lastX);
  out.y1 = std::min(out.y1, lastY);
  return out;
}

void RZ2DBInfo::dimsAtLevel(int64_t a, int64_t& width, int64_t& height) const {
  const RZ2Rect r = levelRegion(a);
  width = r.x1 - r.x0 + 1;
  height = r.y1 - r.y0 + 1;
}

VXStatus RZ2DBInfo::mapRegionAtLevel(const RZ2Rect& rect, int64_t a, RZ2Rect& dbRect,
                                     int64_t& dbLevel) const {
  // rect is relative to the window's corner; it fails when it does not fit inside the window.
  const RZ2Rect window = levelRegion(a);
  dbLevel = a + m_levelOffset;
  dbRect = RZ2Rect(rect.x0 + window.x0, rect.y0 + window.y0, rect.x1 + window.x0, rect.y1 + window.y0);
  return window.contains(dbRect) ? VX_OK : VX_ERR_RZ2_HEADER;
}

bool isRZ2DamageStatus(VXStatus status) {
  // Only these read and format errors count as damage worth remembering.
  switch (status) {
    case VX_ERR_RZ2_SUBBAND_INDEX:
    case VX_ERR_RZ2_BOUNDS:
    case VX_ERR_RZ2_BLOCK_MARKER:
    case VX_ERR_RZ2_BLOCK_LENGTH:
    case VX_ERR_RZ2_READ:
    case VX_ERR_RZ2_MARKER:
    case VX_ERR_RZ2_HEADER:
      return true;
    default:
      return false;
  }
}

void RZ2DBInfo::noteDamage(int64_t subband, const RZ2Rect& rect, int64_t from, VXStatus status) {
  if (!keepsDamage() || !isRZ2DamageStatus(status) || rect.empty()) return;
  // A repeat of the same subband and rectangle keeps the earliest start and its status.
  for (RZ2Damage& d : m_damage) {
    if (d.subband != subband || d.rect.x0 != rect.x0 || d.rect.y0 != rect.y0 || d.rect.x1 != rect.x1 ||
        d.rect.y1 != rect.y1)
      continue;
    if (from < d.from) {
      d.from = from;
      d.status = status;
    }
    return;
  }
  // The list stops at kMaxDamage entries; further damage is not kept.
  if (m_damage.size() >= kMaxDamage) return;
  try {
    m_damage.push_back(RZ2Damage{subband, rect, from, status});
  } catch (const std::bad_alloc&) {
    // Unkept: later reads meet the damage again and fail as this one did.
  }
}

VXStatus RZ2DBInfo::damageMet(int64_t subband, const RZ2Rect& rect) const {
  for (const RZ2Damage& d : m_damage) {
    if (d.subband != subband) continue;
    const RZ2Rect part = d.rect.intersect(rect);
    if (part.empty()) continue;
    // The decode runs row by row through d.rect up to the last wanted
    // coefficient, so it meets the damage when that one lies at or after it.
    const int64_t last = (part.y1 - d.rect.y0) * d.rect.width() + (part.x1 - d.rect.x0);
    if (last >= d.from) return d.status;
  }
  return VX_OK;
}

int64_t countBlocks(const RZ2Rect& rect, int64_t blockWidth, int64_t blockHeight) {
  // The block count is taken from the group rectangle's size.
  return RZ2BandHeader::blockCount(rect.width(), rect.height(), blockWidth, blockHeight);
}

}  // namespace Vantrel
