#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"

namespace Vantrel {

class DecodeBase;
class Pipe;
class RZ3ImageInfo;
class VXIPixel;
class VXISceneBuffer;

// Drives the synthesis pipe two rows at a time over one rectangle and
// converts its integer rows into the scene buffer's sample types.
class PipelinedWaveletDecoder {
 public:
  virtual ~PipelinedWaveletDecoder();

  // rect at the decode resolution; n levels to synthesise into height x
  // width at reduction d. Null when the pipe cannot be built.
  static std::unique_ptr<PipelinedWaveletDecoder> create(const RZ3IntRect& rect, unsigned n, int32_t height,
                                                         int32_t width, uint16_t bands, int d,
                                                         DecodeBase* base, const RZ3ImageInfo& info);

  // True when every sample of the pixel has a type the conversion writes
  // (8- and 16-bit integers, 32-bit float).
  static bool canConvert(const VXIPixel& pixel);

  // Allocates the row buffer and produces the first rows. minimum/maximum
  // clamp integer outputs.
  VXStatus begin(int stripHeight, int32_t minimum, int32_t maximum);

  // Rows ya..yb of the rectangle (its coordinates at the decode resolution,
  // consecutive from the top) into the buffer, starting at buffer row
  // bufRow and column bufCol. bandOf[j] is the decoded band (its rank in the
  // band selection) that buffer band j receives.
  VXStatus readStrip(int32_t ya, int32_t yb, VXISceneBuffer& buffer, int32_t bufCol, int32_t bufRow,
                     const std::vector<uint16_t>& bandOf);

  void release();
  const RZ3IntRect& rect() const { return m_rect; }

 private:
  PipelinedWaveletDecoder() = default;
  VXStatus produceFrom(int32_t start);
  void convertRow(const int32_t* const* rows, VXISceneBuffer& buffer, int32_t bufRow, int32_t bufCol,
                  const std::vector<uint16_t>& bandOf);

  const RZ3ImageInfo* m_info = nullptr;
  DecodeBase* m_base = nullptr;
  uint16_t m_bands = 0;
  RZ3IntRect m_rect;
  std::unique_ptr<Pipe> m_pipe;
  std::vector<int32_t> m_rows;  // per band two rows of the rectangle's width
  int32_t m_width = 0;
  int32_t m_min = 0, m_max = 0;
  int32_t m_cacheFirst = 0, m_cacheLast = -1;  // rows held in m_rows
};

}  // namespace Vantrel
