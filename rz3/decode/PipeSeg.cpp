#include "rz3/decode/PipeSeg.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3Wavelet53.h"
#include "rz3/decode/RZ3WrapMath.h"

namespace Vantrel {

using RZ3Wavelet53::r2;
using RZ3Wavelet53::r4;
using RZ3WrapMath::add;
using RZ3WrapMath::sub;

PipeSeg* PipeSeg::createBase(int32_t width, int32_t height, int32_t oa, int32_t ob, unsigned bands) {
  auto* s = new (std::nothrow) PipeSeg();
  if (!s) return nullptr;
  s->m_base = true;
  s->m_bands = bands;
  s->m_w = width;
  s->m_h = height;
  s->m_cs = oa;
  s->m_ce = ob;
  return s;
}

PipeSeg* PipeSeg::createLevel(unsigned k, int32_t width, int32_t height, int32_t oa, int32_t ob,
                              unsigned bands, PipeSeg* coarser) {
  auto* s = new (std::nothrow) PipeSeg();
  if (!s) return nullptr;
  s->m_k = k;
  s->m_bands = bands;
  s->m_w = width;
  s->m_h = height;
  s->m_coarser = coarser;
  // Every output column depends on at most two interleaved columns on each
  // side; a working range two wider on both sides (clamped to the image,
  // where the mirror takes over) covers it.
  s->m_cs = std::max(0, oa - 2);
  s->m_ce = std::min(width - 1, ob + 2);
  s->m_lc0 = (s->m_cs + 1) / 2;
  s->m_lc1 = s->m_ce / 2;
  s->m_hc0 = s->m_cs / 2;
  s->m_hc1 = s->m_ce >= 1 ? (s->m_ce - 1) / 2 : -1;
  s->m_len = s->m_ce - s->m_cs + 3;
  try {
    const size_t n = size_t(s->m_len) * bands;
    for (auto* v :
         {&s->m_vEven, &s->m_rawOdd, &s->m_outEven, &s->m_outOdd, &s->m_tmpEven, &s->m_tmpOdd, &s->m_vOdd})
      v->assign(n, 0);
    s->m_lowPtrs.assign(bands, nullptr);
    s->m_ptrs.assign(bands, nullptr);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  return s;
}

void PipeSeg::start(int32_t firstRow) {
  m_startRow = firstRow;
  m_pair = -1;
  m_baseRow = -1;
}

void PipeSeg::reset() {
  for (auto* v : {&m_vEven, &m_rawOdd, &m_outEven, &m_outOdd, &m_tmpEven, &m_tmpOdd, &m_vOdd})
    std::fill(v->begin(), v->end(), 0);
  m_pair = -1;
  m_baseRow = -1;
}

VXStatus PipeSeg::row(int32_t r, const int32_t** bands, RZ3SubbandRows& src) {
  if (r < 0 || r >= m_h) return RZ3_DEC_ERR_RANGE;
  if (m_base) {
    // Subband 0 straight from the decoder; its pointers stay valid until the
    // next request of subband 0, and the consumer copies at once.
    if (m_ptrs.size() != m_bands) m_ptrs.assign(m_bands, nullptr);
    int32_t** p = m_ptrs.data();
    std::fill(p, p + m_bands, nullptr);
    VXStatus st = src.decodeRegion(p, 0, r, m_cs, m_ce);
    if (st != VX_OK) return st;
    for (unsigned b = 0; b < m_bands; ++b) bands[b] = p[b];
    return VX_OK;
  }
  const int32_t py = r >> 1;
  if (m_pair < 0) {
    if (py < (m_startRow >> 1)) return RZ3_DEC_ERR_RANGE;
    m_pair = m_startRow >> 1;
    VXStatus st = startPair(src);
    if (st != VX_OK) {
      m_pair = -1;
      return st;
    }
  }
  if (py < m_pair) return RZ3_DEC_ERR_RANGE;
  while (m_pair < py) {
    VXStatus st = nextPair(src);
    if (st != VX_OK) return st;
  }
  const std::vector<int32_t>& out = (r & 1) ? m_outOdd : m_outEven;
  for (unsigned b = 0; b < m_bands; ++b) bands[b] = out.data() + size_t(b) * m_len + 1;
  return VX_OK;
}

// Even interleaved row y: the low input (coarser output plus the level's low
// correction subband) on even columns, the HL subband on odd columns.
VXStatus PipeSeg::fetchLowRow(int32_t y, std::vector<int32_t>& dest, RZ3SubbandRows& src) {
  std::fill(dest.begin(), dest.end(), 0);
  std::vector<const int32_t*>& low = m_lowPtrs;
  VXStatus st = m_coarser->row(y, low.data(), src);
  if (st != VX_OK) return st;
  const int32_t lowOff = m_lc0 - m_coarser->first();
  // Column c sits at index c - m_cs + 1.
  for (unsigned b = 0; b < m_bands; ++b) {
    int32_t* d = dest.data() + size_t(b) * m_len + 1 - m_cs;
    const int32_t* l = low[b] ? low[b] + lowOff : nullptr;
    if (!l) continue;
    for (int32_t x = m_lc0; x <= m_lc1; ++x) d[2 * x] = l[x - m_lc0];
  }
  st = placeSubband(4 * m_k - 3, y, m_lc0, m_lc1, 0, true, dest, src);
  if (st != VX_OK) return st;
  if (m_hc1 >= m_hc0) return placeSubband(4 * m_k - 2, y, m_hc0, m_hc1, 1, false, dest, src);
  return VX_OK;
}

// Odd interleaved row 2y + 1: LH on even columns, HH on odd columns.
VXStatus PipeSeg::fetchOddRow(int32_t y, std::vector<int32_t>& dest, RZ3SubbandRows& src) {
  std::fill(dest.begin(), dest.end(), 0);
  VXStatus st = placeSubband(4 * m_k - 1, y, m_lc0, m_lc1, 0, false, dest, src);
  if (st != VX_OK) return st;
  if (m_hc1 >= m_hc0) return placeSubband(4 * m_k, y, m_hc0, m_hc1, 1, false, dest, src);
  return VX_OK;
}

// Subband row y, columns [c0, c1], onto the interleaved columns 2c + parity of
// every band of dest; added to what the row holds there when accumulate.
// Bands the subband does not carry are left as they are.
VXStatus PipeSeg::placeSubband(unsigned subband, int32_t y, int32_t c0, int32_t c1, int32_t parity,
                               bool accumulate, std::vector<int32_t>& dest, RZ3SubbandRows& src) {
  std::vector<int32_t*>& p = m_ptrs;
  std::fill(p.begin(), p.end(), nullptr);
  const VXStatus st = src.decodeRegion(p.data(), subband, y, c0, c1);
  if (st != VX_OK) return st;
  for (unsigned b = 0; b < m_bands; ++b) {
    if (!p[b]) continue;
    // Column c sits at index c - m_cs + 1.
    int32_t* d = dest.data() + size_t(b) * m_len + 1 - m_cs + parity;
    const int32_t* s = p[b];
    if (accumulate) {
      for (int32_t x = c0; x <= c1; ++x) d[2 * x] = add(d[2 * x], s[x - c0]);
    } else {
      for (int32_t x = c0; x <= c1; ++x) d[2 * x] = s[x - c0];
    }
  }
  return VX_OK;
}

void PipeSeg::verticalEven(std::vector<int32_t>& even, const std::vector<int32_t>& above,
                           const std::vector<int32_t>& below) {
  const size_t n = even.size();
  int32_t* e = even.data();
  const int32_t* a = above.data();
  const int32_t* b = below.data();
  for (size_t i = 0; i < n; ++i) e[i] = sub(e[i], r4(add(a[i], b[i])));
}

// Horizontal lifting of band b's interleaved row. The mirrored samples
// are written into the row ends first, so the loops have no border tests;
// ends that are not image borders only feed margin columns nobody reads.
void PipeSeg::horizontalBand(unsigned b, const std::vector<int32_t>& in, std::vector<int32_t>& out) {
  const size_t off = size_t(b) * m_len;
  std::copy(in.begin() + off, in.begin() + off + m_len, out.begin() + off);
  const int32_t w = m_w;
  int32_t* x = out.data() + off + 1 - m_cs;  // x[c] is column c
  const bool leftBorder = m_cs == 0, rightBorder = m_ce == w - 1;
  x[m_cs - 1] = (leftBorder && w >= 2) ? x[1] : 0;
  x[m_ce + 1] = (rightBorder && w >= 2) ? x[w - 2] : 0;
  for (int32_t c = m_cs + (m_cs & 1); c <= m_ce; c += 2) x[c] = sub(x[c], r4(add(x[c - 1], x[c + 1])));
  if (rightBorder && w >= 2 && (w & 1) == 0) x[w] = x[w - 2];
  for (int32_t c = m_cs + 1 - (m_cs & 1); c <= m_ce; c += 2) x[c] = add(x[c], r2(add(x[c - 1], x[c + 1])));
}

VXStatus PipeSeg::startPair(RZ3SubbandRows& src) {
  const int32_t y = m_pair;
  VXStatus st = fetchLowRow(y, m_vEven, src);
  if (st != VX_OK) return st;
  if (m_h >= 2) {
    // Odd rows around even row 2y; at the top the one below stands in for the
    // missing one above, and a last even row reuses the one above.
    if (2 * y + 1 < m_h) {
      st = fetchOddRow(y, m_rawOdd, src);
      if (st != VX_OK) return st;
      if (y == 0) {
        m_tmpOdd = m_rawOdd;
      } else {
        st = fetchOddRow(y - 1, m_tmpOdd, src);
        if (st != VX_OK) return st;
      }
      verticalEven(m_vEven, m_tmpOdd, m_rawOdd);
    } else {
      st = fetchOddRow(y - 1, m_tmpOdd, src);
      if (st != VX_OK) return st;
      verticalEven(m_vEven, m_tmpOdd, m_tmpOdd);
    }
  }
  return finishPair(src);
}

VXStatus PipeSeg::nextPair(RZ3SubbandRows& src) {
  ++m_pair;
  return finishPair(src);
}

// The rows of the next pair are fetched on this thread (fetching may decode);
// the lifting that follows touches each band's slice of the rows only, so
// the bands may be lifted at once.
VXStatus PipeSeg::finishPair(RZ3SubbandRows& src) {
  const int32_t y = m_pair;
  if (2 * y + 1 >= m_h) {
    src.forEachBand(m_bands, size_t(m_len), [&](unsigned b) { horizontalBand(b, m_vEven, m_outEven); });
    return VX_OK;
  }
  // How the next even row is lifted: against the odd rows on both sides,
  // against the last odd row twice (mirror at the bottom), or, with no next
  // even row, the current one stands in for it.
  enum { kBoth, kMirrored, kNone } next = kNone;
  if (2 * y + 2 < m_h) {
    VXStatus st = fetchLowRow(y + 1, m_tmpEven, src);
    if (st != VX_OK) return st;
    next = kMirrored;
    if (2 * y + 3 < m_h) {
      st = fetchOddRow(y + 1, m_tmpOdd, src);
      if (st != VX_OK) return st;
      next = kBoth;
    }
  }
  src.forEachBand(m_bands, size_t(m_len), [&](unsigned b) {
    const size_t lo = size_t(b) * m_len, hi = lo + m_len;
    int32_t* te = m_tmpEven.data();
    const int32_t* ve = m_vEven.data();
    const int32_t* ro = m_rawOdd.data();
    const int32_t* below = next == kBoth ? m_tmpOdd.data() : ro;
    if (next == kNone)
      std::copy(ve + lo, ve + hi, te + lo);
    else
      for (size_t i = lo; i < hi; ++i) te[i] = sub(te[i], r4(add(ro[i], below[i])));
    int32_t* vo = m_vOdd.data();
    for (size_t i = lo; i < hi; ++i) vo[i] = add(ro[i], r2(add(ve[i], te[i])));
    horizontalBand(b, m_vEven, m_outEven);
    horizontalBand(b, m_vOdd, m_outOdd);
  });
  m_vEven.swap(m_tmpEven);
  if (next == kBoth) m_rawOdd.swap(m_tmpOdd);
  return VX_OK;
}

}  // namespace Vantrel
