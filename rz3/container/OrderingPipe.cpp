/*
 * Maps subblocks of a wavelet image, given as subband, row and column, to and from positions in
 * one linear stream order. Full rows of every subband interleave across levels. The partial last
 * rows come after all of them, from m_fullTotal on. build derives per-subband heights, column
 * counts and offsets and a sorted table of row starts. indexOf computes a position; subblockAt
 * inverts it with that table.
 */
#include "rz3/container/OrderingPipe.h"

#include <algorithm>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

std::unique_ptr<OrderingPipe> OrderingPipe::create(const RZ3ImageInfo& info) {
  // The table must hold subband 0 plus four subbands per level, and a subblock size of 0 is
  // refused.
  if (info.subbandTable.size() != static_cast<size_t>(4 * info.levelCount + 1) || info.subblockSize == 0)
    return nullptr;
  try {
    std::unique_ptr<OrderingPipe> p(
        new OrderingPipe(info.subblockSize, info.levelCount, info.height, info.width));
    if (!p->build(info)) return nullptr;
    return p;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool OrderingPipe::build(const RZ3ImageInfo& info) {
  const int64_t S = m_subblockSize;
  const int L = m_levelCount;
  m_subbands = 4 * L + 1;
  m_heights.resize(m_subbands);
  m_cols.resize(m_subbands);
  m_fullRows.resize(m_subbands);
  m_partialStart.assign(m_subbands, -1);
  m_levelCols.assign(L + 1, 0);
  for (int s = 0; s < m_subbands; ++s) {
    m_heights[s] = info.subbandTable[s].height;
    m_cols[s] = info.subbandTable[s].subblockCols;
    // Rows wholly inside the subband; a remainder of height % S leaves one partial row.
    m_fullRows[s] = m_heights[s] / S;
  }
  for (int k = 1; k <= L; ++k)
    m_levelCols[k] = m_cols[4 * k - 3] + m_cols[4 * k - 2] + m_cols[4 * k - 1] + m_cols[4 * k];
  // Level 1's rows also carry subband 0's columns.
  if (L >= 1) m_levelCols[1] += m_cols[0];

  uint64_t fullTotal = 0;
  uint64_t total = 0;
  for (int s = 0; s < m_subbands; ++s) {
    fullTotal += static_cast<uint64_t>(m_fullRows[s] * m_cols[s]);
    total += static_cast<uint64_t>(info.subbandTable[s].subblockRows) * info.subbandTable[s].subblockCols;
  }
  m_fullTotal = fullTotal;
  m_total = total;
  int64_t partial = 0;
  // Partial rows follow in subband order; each records its offset past m_fullTotal. Subbands
  // without columns get no lookup entry.
  for (int s = 0; s < m_subbands; ++s) {
    if (m_heights[s] % S != 0) {
      m_partialStart[s] = partial;
      if (m_cols[s] > 0)
        m_partialStarts.push_back({fullTotal + static_cast<uint64_t>(partial), static_cast<uint8_t>(s)});
      partial += m_cols[s];
    }
  }

  // The inverse map: every full row occupies cols consecutive positions, so
  // a sorted table of row starts answers any position with one search.
  size_t rows = 0;
  for (int s = 0; s < m_subbands; ++s)
    if (m_cols[s] > 0) rows += static_cast<size_t>(m_fullRows[s]);
  m_rowStarts.reserve(rows);
  for (int s = 0; s < m_subbands; ++s) {
    if (m_cols[s] == 0) continue;
    for (int64_t r = 0; r < m_fullRows[s]; ++r)
      m_rowStarts.push_back(
          {indexOf(s, static_cast<uint32_t>(r), 0), static_cast<uint32_t>(r), static_cast<uint8_t>(s)});
  }
  std::sort(m_rowStarts.begin(), m_rowStarts.end(),
            [](const RowStart& a, const RowStart& b) { return a.position < b.position; });
  return true;
}

// A full row sits after the subbands of its level that precede it within that row. It also sits
// after the rows of every other level whose image lines come first. Those lines are mapped up by
// 2x+3 (capped at that level's height) and down by (x-3)/2.
uint64_t OrderingPipe::indexOf(int s, uint32_t row, uint32_t col) const {
  const int64_t S = m_subblockSize;
  const int L = m_levelCount;
  // With no levels the order is row-major: 5 columns, row 2, col 3 gives 13.
  if (L == 0) return static_cast<uint64_t>(row) * static_cast<uint64_t>(m_cols[0]) + col;
  if (static_cast<int64_t>(row) >= m_fullRows[s])
    return m_fullTotal + static_cast<uint64_t>(std::max<int64_t>(m_partialStart[s], 0)) + col;

  const int k = (s == 0) ? 1 : (s + 3) / 4;
  const int j = s - 4 * (k - 1);
  int64_t acc = m_levelCols[k] * static_cast<int64_t>(row) + col;
  if (k == 1 && j != 0) acc += m_cols[0];
  if (j >= 2) acc += m_cols[4 * k - 3];
  if (j >= 3) acc += m_cols[4 * k - 2];
  if (j == 4) acc += m_cols[4 * k - 1];

  // The last image line the row covers: S=4, row 0 gives 3. The next level up then maps it to
  // min(9, height), giving 9/4 = 2 rows there that come first.
  int64_t line = (static_cast<int64_t>(row) + 1) * S - 1;
  if (j >= 3 && line + 1 < m_heights[s - 2]) line += 1;

  int64_t x = line;
  for (int m = k + 1; m <= L; ++m) {
    const int64_t hLow = m_heights[4 * m - 3];
    x = std::min(2 * x + 3, hLow);
    acc += m_levelCols[m] * (x / S);
    if (x % S == 0 && (x < hLow || m_heights[4 * m - 1] < hLow)) acc -= m_cols[4 * m - 1] + m_cols[4 * m];
  }
  x = line;
  for (int m = k - 1; m >= 1; --m) {
    if (x < 3) break;
    x = (x - 3) / 2;
    acc += m_levelCols[m] * ((x + 1) / S);
    if ((x + 1) % S == 0) acc -= m_cols[4 * m - 1] + m_cols[4 * m];
  }
  return static_cast<uint64_t>(acc);
}

// A const call still updates m_hint.
bool OrderingPipe::subblockAt(uint64_t position, int& subband, uint32_t& row, uint32_t& col) const {
  if (position >= m_total) return false;
  if (m_levelCount == 0) {
    if (m_cols[0] == 0) return false;
    subband = 0;
    row = static_cast<uint32_t>(position / static_cast<uint64_t>(m_cols[0]));
    col = static_cast<uint32_t>(position % static_cast<uint64_t>(m_cols[0]));
    return true;
  }
  if (position >= m_fullTotal) {
    auto it = std::upper_bound(m_partialStarts.begin(), m_partialStarts.end(), position,
                               [](uint64_t p, const std::pair<uint64_t, uint8_t>& e) { return p < e.first; });
    if (it == m_partialStarts.begin()) return false;
    --it;
    subband = it->second;
    row = static_cast<uint32_t>(m_fullRows[subband]);
    col = static_cast<uint32_t>(position - it->first);
    return col < static_cast<uint64_t>(m_cols[subband]);
  }
  // The row found last, or the row after it, is tried before the binary search, so positions read
  // in order are found without searching.
  size_t i = m_hint;
  auto inRow = [&](size_t n) {
    const RowStart& e = m_rowStarts[n];
    return position >= e.position && position < e.position + static_cast<uint64_t>(m_cols[e.subband]);
  };
  if (i >= m_rowStarts.size() || !inRow(i)) {
    if (i + 1 < m_rowStarts.size() && inRow(i + 1)) {
      ++i;
    } else {
      auto it = std::upper_bound(m_rowStarts.begin(), m_rowStarts.end(), position,
                                 [](uint64_t p, const RowStart& e) { return p < e.position; });
      if (it == m_rowStarts.begin()) return false;
      i = static_cast<size_t>(it - m_rowStarts.begin()) - 1;
      if (!inRow(i)) return false;
    }
  }
  m_hint = i;
  const RowStart& e = m_rowStarts[i];
  subband = e.subband;
  row = e.row;
  col = static_cast<uint32_t>(position - e.position);
  return true;
}

}  // namespace Vantrel
