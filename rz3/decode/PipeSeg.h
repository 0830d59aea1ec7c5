#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3SubbandRows.h"

namespace Vantrel {

// One level of the synthesis pipe, or the source of subband 0 below the
// coarsest level. It produces the rows of its output (the level's image,
// before any correction subband of the next level is added) for the column
// range [first, first + count), strictly downwards.
class PipeSeg {
 public:
  // A synthesis level k: output width x height, the columns [oa, ob] that the
  // consumer needs, the coarser segment (owned elsewhere) and the rows source.
  static PipeSeg* createLevel(unsigned k, int32_t width, int32_t height, int32_t oa, int32_t ob,
                              unsigned bands, PipeSeg* coarser);
  // The source of subband 0 (width x height) for the columns [oa, ob].
  static PipeSeg* createBase(int32_t width, int32_t height, int32_t oa, int32_t ob, unsigned bands);

  // Row r of the output, per band a pointer to column `first()`. Requests
  // never go backwards (r at least the previous request) and start at the
  // row given to start().
  VXStatus row(int32_t r, const int32_t** bands, RZ3SubbandRows& src);
  void start(int32_t firstRow);
  void reset();

  int32_t first() const { return m_cs; }
  // Columns the next coarser level must produce.
  int32_t lowFirst() const { return m_lc0; }
  int32_t lowLast() const { return m_lc1; }

 private:
  PipeSeg() = default;
  VXStatus startPair(RZ3SubbandRows& src);
  VXStatus nextPair(RZ3SubbandRows& src);
  VXStatus finishPair(RZ3SubbandRows& src);
  VXStatus fetchLowRow(int32_t y, std::vector<int32_t>& dest, RZ3SubbandRows& src);
  VXStatus fetchOddRow(int32_t y, std::vector<int32_t>& dest, RZ3SubbandRows& src);
  VXStatus placeSubband(unsigned subband, int32_t y, int32_t c0, int32_t c1, int32_t parity, bool accumulate,
                        std::vector<int32_t>& dest, RZ3SubbandRows& src);
  void verticalEven(std::vector<int32_t>& even, const std::vector<int32_t>& oddAbove,
                    const std::vector<int32_t>& oddBelow);
  void horizontalBand(unsigned b, const std::vector<int32_t>& in, std::vector<int32_t>& out);

  bool m_base = false;
  unsigned m_k = 0;
  unsigned m_bands = 0;
  int32_t m_w = 0, m_h = 0;
  // Interleaved working range [m_cs, m_ce] and the slice of the low and high
  // columns it takes from the subbands.
  int32_t m_cs = 0, m_ce = -1;
  int32_t m_lc0 = 0, m_lc1 = -1, m_hc0 = 0, m_hc1 = -1;
  int32_t m_len = 0;  // words per band row: [m_cs - 1, m_ce + 1]
  PipeSeg* m_coarser = nullptr;

  int32_t m_startRow = 0;
  int32_t m_pair = -1;  // current pair: output rows 2 * m_pair and 2 * m_pair + 1
  // Per band, m_len words each: the vertically lifted even row of the current
  // pair, the raw odd row below it, and the two output rows.
  std::vector<int32_t> m_vEven, m_rawOdd, m_outEven, m_outOdd, m_tmpEven, m_tmpOdd, m_vOdd;
  int32_t m_baseRow = -1;
  // Per-band pointer scratch, so that fetching a row allocates nothing.
  std::vector<const int32_t*> m_lowPtrs;
  std::vector<int32_t*> m_ptrs;
};

}  // namespace Vantrel
