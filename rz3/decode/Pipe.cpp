/*
 * Builds and runs the row pipeline that synthesises one rectangle of the output. create checks the
 * rectangle, and build makes one PipeSeg per level plus a base segment for subband 0; each segment
 * is told the columns and first row its consumer needs. produce pulls output rows from the finest
 * segment, which pulls rows from coarser ones on demand, and adds the correction subband when the
 * reduction is positive. A flat pipe skips synthesis and copies rows of subband 0. reset rewinds
 * every segment to the rectangle's top row.
 */
#include "rz3/decode/Pipe.h"

#include <algorithm>
#include <new>

#include "rz3/decode/PipeSeg.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3WrapMath.h"

namespace Vantrel {

Pipe::~Pipe() = default;

std::unique_ptr<Pipe> Pipe::create(unsigned n, int32_t height, int32_t width, unsigned bands, int32_t x0,
                                   int32_t y0, int32_t x1, int32_t y1, int d) {
  if (n == 0) return nullptr;
  if (height < 1 || width < 1 || bands == 0) return nullptr;
  // The rectangle is inclusive on both ends and must lie wholly inside the output.
  if (x0 < 0 || y0 < 0 || x1 >= width || y1 >= height || x1 < x0 || y1 < y0) return nullptr;
  std::unique_ptr<Pipe> p(new (std::nothrow) Pipe());
  // When build fails (an allocation or a segment that could not be made), the unique_ptr drops the
  // partly built pipe.
  if (!p || !p->build(n, height, width, bands, x0, y0, x1, y1, d)) return nullptr;
  return p;
}

std::unique_ptr<Pipe> Pipe::createFlat(int32_t height, int32_t width, int d, unsigned bands) {
  if (height < 1 || width < 1 || bands == 0) return nullptr;
  std::unique_ptr<Pipe> p(new (std::nothrow) Pipe());
  if (!p) return nullptr;
  // A flat pipe has no segments, and m_x0..m_x1 span the full width, so produce accepts any
  // columns of the output.
  p->m_flat = true;
  p->m_levels = 0;
  p->m_reduction = d;
  p->m_bands = bands;
  p->m_height = height;
  p->m_width = width;
  p->m_x0 = 0;
  p->m_y0 = 0;
  p->m_x1 = width - 1;
  p->m_y1 = height - 1;
  try {
    p->m_ptrs.resize(bands);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return p;
}

bool Pipe::build(unsigned n, int32_t height, int32_t width, unsigned bands, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, int d) {
  m_levels = n;
  m_reduction = d;
  m_bands = bands;
  m_height = height;
  m_width = width;
  m_x0 = x0;
  m_y0 = y0;
  m_x1 = x1;
  m_y1 = y1;
  try {
    m_ptrs.resize(bands);
    // Sizes of every level's output, finest first.
    std::vector<int32_t> ws(n + 1), hs(n + 1);
    // Each coarser level is half the size, rounded up: width 9 with n = 2 gives ws = {3, 5, 9}.
    ws[n] = width;
    hs[n] = height;
    for (unsigned k = n; k >= 1; --k) {
      ws[k - 1] = (ws[k] + 1) / 2;
      hs[k - 1] = (hs[k] + 1) / 2;
    }
    // Built finest first so that each level knows the columns it needs from
    // the next coarser one; linked coarsest first.
    std::vector<std::unique_ptr<PipeSeg>> levels(n + 1);
    int32_t oa = x0, ob = x1;
    std::vector<std::pair<int32_t, int32_t>> ranges(n + 1);
    std::vector<int32_t> starts(n + 1);
    int32_t row = y0;
    for (unsigned k = n; k >= 1; --k) {
      ranges[k] = {oa, ob};
      starts[k] = row;
      // Level k works on the needed columns widened by two on each side, clamped to the level. The
      // coarser level must supply the low columns inside that range: columns 4..6 of width 9 give
      // working range 2..8, so the coarser output needs columns 1..4. PipeSeg::createLevel derives
      // the same range from oa and ob.
      const int32_t cs = std::max(0, oa - 2), ce = std::min(ws[k] - 1, ob + 2);
      oa = (cs + 1) / 2;
      ob = ce / 2;
      // Each coarser level starts at half the row: y0 = 5 starts level n at 5, the next level at
      // 2, then 1.
      row >>= 1;
    }
    ranges[0] = {oa, ob};
    starts[0] = row;
    levels[0].reset(PipeSeg::createBase(ws[0], hs[0], oa, ob, bands));
    if (!levels[0]) return false;
    levels[0]->start(starts[0]);
    // Linked coarsest first because createLevel takes the already built coarser segment as its
    // source.
    for (unsigned k = 1; k <= n; ++k) {
      levels[k].reset(PipeSeg::createLevel(k, ws[k], hs[k], ranges[k].first, ranges[k].second, bands,
                                           levels[k - 1].get()));
      if (!levels[k]) return false;
      levels[k]->start(starts[k]);
    }
    // m_segs[0] is the finest.
    m_segs.clear();
    // Reversed so that m_segs[0] is level n; the unsigned countdown stops after k = 0.
    for (unsigned k = n + 1; k-- > 0;) m_segs.push_back(std::move(levels[k]));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Pipe::reset() {
  // Clearing m_hinted makes the next produce set the subband row limits again.
  m_hinted = false;
  for (auto& s : m_segs) s->reset();
  // Segments restart at their own first rows.
  int32_t row = m_y0;
  // The same halving as build, so each segment restarts at the row it was built with.
  for (auto& s : m_segs) {
    s->start(row);
    row >>= 1;
  }
}

VXStatus Pipe::produce(int32_t y0, int32_t y1, int32_t x0, int32_t x1, int32_t* const* bandRows,
                       int32_t stride, RZ3SubbandRows& source) {
  // Rows are checked against the whole output, columns against the rectangle the pipe was built
  // for.
  if (y0 < 0 || y1 < y0 || y1 >= m_height) return RZ3_DEC_ERR_RANGE;
  if (x0 < m_x0 || x1 > m_x1 || x1 < x0) return RZ3_DEC_ERR_RANGE;
  const int32_t cols = x1 - x0 + 1;
  if (!m_hinted) {
    // Rows of every level's subbands that this rectangle can reach: half the
    // level's last output row plus the lifting margin.
    m_hinted = true;
    int32_t last = m_y1;
    for (int k = int(m_levels); k >= 1; --k) {
      // For example, m_y1 = 10 with two levels gives subbands 5..8 a limit of 7, subbands 1..4 a
      // limit of 5, and subband 0 a limit of 5.
      const int32_t sub = (last >> 1) + 2;
      for (unsigned s = 4 * unsigned(k) - 3; s <= 4 * unsigned(k); ++s) source.setRowLimit(s, sub);
      last = sub;
    }
    source.setRowLimit(0, last);
    // The correction subband is read at output rows, so its limit is m_y1 itself.
    if (m_reduction > 0) source.setRowLimit(4 * m_levels + 1, m_y1);
  }
  // The correction subband of the next finer level is added to the output
  // at reduced resolution (with no levels at all, the image is subband 0).
  const bool correct = m_reduction > 0;
  const unsigned corrSubband = 4 * m_levels + 1;
  std::vector<const int32_t*> rows(m_bands);
  std::vector<int32_t*> corr(m_bands);
  for (int32_t r = y0; r <= y1; ++r) {
    // Row r of each band buffer starts (r - y0) * stride words into it.
    const size_t off = size_t(r - y0) * size_t(stride);
    if (m_flat) {
      std::fill(m_ptrs.begin(), m_ptrs.end(), nullptr);
      VXStatus st = source.decodeRegion(m_ptrs.data(), 0, r, x0, x1);
      if (st != VX_OK) return st;
      for (unsigned b = 0; b < m_bands; ++b) {
        int32_t* out = bandRows[b] + off;
        // A band the decoder gives no row for comes out as zeros.
        if (m_ptrs[b])
          std::copy(m_ptrs[b], m_ptrs[b] + cols, out);
        else
          std::fill(out, out + cols, 0);
      }
    } else {
      PipeSeg& fine = *m_segs[0];
      VXStatus st = fine.row(r, rows.data(), source);
      if (st != VX_OK) return st;
      for (unsigned b = 0; b < m_bands; ++b) {
        // The segment's rows begin at its working column first(), which can lie up to two columns
        // left of x0.
        const int32_t* src = rows[b] + (x0 - fine.first());
        std::copy(src, src + cols, bandRows[b] + off);
      }
    }
    if (correct) {
      std::fill(corr.begin(), corr.end(), nullptr);
      VXStatus st = source.decodeRegion(corr.data(), corrSubband, r, x0, x1);
      if (st != VX_OK) return st;
      for (unsigned b = 0; b < m_bands; ++b) {
        // Bands without a correction row keep their synthesised values unchanged.
        if (!corr[b]) continue;
        int32_t* out = bandRows[b] + off;
        for (int32_t i = 0; i < cols; ++i) out[i] = RZ3WrapMath::add(out[i], corr[b][i]);
      }
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
