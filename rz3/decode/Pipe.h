#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3SubbandRows.h"

namespace Vantrel {

class PipeSeg;

// Row-pipelined reversible 5/3 synthesis of one rectangle: one PipeSeg per
// synthesised level pulls rows of its subbands and of the next coarser
// segment on demand, so memory is a few rows of the rectangle per level and
// only the subblock rows the rectangle needs are ever decoded. The values are
// exactly those of a whole-image synthesis restricted to the rectangle.
class Pipe {
 public:
  ~Pipe();

  // n levels to synthesise into an output of height x width at reduction d
  // (n + d = the image's level count). A negative d magnifies: the levels
  // beyond the image's own are synthesised with zero detail subbands. Lines
  // of one or two samples use the same lifting and mirror (one sample passes
  // through). Refused (null) for an empty output, no bands, or a rectangle
  // (inclusive) not inside the output.
  static std::unique_ptr<Pipe> create(unsigned n, int32_t height, int32_t width, unsigned bands, int32_t x0,
                                      int32_t y0, int32_t x1, int32_t y1, int d);
  // No synthesis: rows of subband 0, plus subband 1 when the image has levels.
  static std::unique_ptr<Pipe> createFlat(int32_t height, int32_t width, int d, unsigned bands);

  // Writes rows y0..y1, columns x0..x1 of the output into the per-band
  // buffers (row r of the call at r * stride). Rows must come in order from
  // the top of the rectangle downwards; rows outside the output give 2009.
  VXStatus produce(int32_t y0, int32_t y1, int32_t x0, int32_t x1, int32_t* const* bandRows, int32_t stride,
                   RZ3SubbandRows& source);

  // Clears all working rows; the next produce starts again at the rectangle's top.
  void reset();

  unsigned levels() const { return m_levels; }

 private:
  Pipe() = default;
  bool build(unsigned n, int32_t height, int32_t width, unsigned bands, int32_t x0, int32_t y0, int32_t x1,
             int32_t y1, int d);

  unsigned m_levels = 0;
  int m_reduction = 0;
  unsigned m_bands = 0;
  int32_t m_height = 0, m_width = 0;
  int32_t m_x0 = 0, m_y0 = 0, m_x1 = -1, m_y1 = -1;
  bool m_flat = false;
  // Index 0 is the finest synthesised level (level n), the last is level 1,
  // then the source of subband 0.
  std::vector<std::unique_ptr<PipeSeg>> m_segs;
  std::vector<int32_t*> m_ptrs;
  bool m_hinted = false;
};

}  // namespace Vantrel
