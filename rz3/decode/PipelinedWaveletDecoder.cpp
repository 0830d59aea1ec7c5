/*
 * Decodes one rectangle at the decode resolution, a row pair at a time, into a scene buffer.
 * create picks a synthesis pipe when there are levels, or else a flat pipe that reads subband 0.
 * begin allocates a two-row cache per band and fills it. readStrip walks the requested rows
 * downwards and refills the cache from the pipe whenever a row lies past it; convertRow then
 * clamps or scales each cached row into the buffer's sample type. After release, readStrip fails.
 */
#include "rz3/decode/PipelinedWaveletDecoder.h"

#include <algorithm>
#include <new>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISample.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/Pipe.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {

PipelinedWaveletDecoder::~PipelinedWaveletDecoder() = default;

std::unique_ptr<PipelinedWaveletDecoder> PipelinedWaveletDecoder::create(const RZ3IntRect& rect, unsigned n,
                                                                         int32_t height, int32_t width,
                                                                         uint16_t bands, int d,
                                                                         DecodeBase* base,
                                                                         const RZ3ImageInfo& info) {
  if (!base || rect.isEmpty()) return nullptr;
  std::unique_ptr<PipelinedWaveletDecoder> dec(new (std::nothrow) PipelinedWaveletDecoder());
  if (!dec) return nullptr;
  // With n = 0 there is nothing to synthesise, and the flat pipe accepts any columns, so the
  // rectangle is checked separately below.
  dec->m_pipe = n > 0 ? Pipe::create(n, height, width, bands, rect.x0, rect.y0, rect.x1, rect.y1, d)
                      : Pipe::createFlat(height, width, d, bands);
  if (!dec->m_pipe) return nullptr;
  // Pipe::create checks the rectangle itself; this covers the flat case.
  if (n == 0 && (rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= width || rect.y1 >= height)) return nullptr;
  dec->m_info = &info;
  dec->m_base = base;
  dec->m_bands = bands;
  dec->m_rect = rect;
  // Width of one cached row, which is also the stride handed to the pipe.
  dec->m_width = rect.x1 - rect.x0 + 1;
  return dec;
}

bool PipelinedWaveletDecoder::canConvert(const VXIPixel& pixel) {
  for (int i = 0; i < pixel.getNumBands(); ++i) {
    // A single band of another type makes the whole pixel unconvertible.
    switch (pixel.getSample(i)->getDataType()) {
      case VXI_DT_UINT8:
      case VXI_DT_SINT8:
      case VXI_DT_UINT16:
      case VXI_DT_SINT16:
      case VXI_DT_FLOAT32:
        break;
      default:
        return false;
    }
  }
  return true;
}

VXStatus PipelinedWaveletDecoder::begin(int stripHeight, int32_t minimum, int32_t maximum) {
  m_min = minimum;
  m_max = maximum;
  try {
    // Two rows per band, band b at offset b * 2 * m_width, matching the layout that produceFrom
    // hands the pipe.
    m_rows.assign(size_t(m_bands) * 2 * size_t(m_width), 0);
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  // An empty cache (last before first) until the first produce succeeds.
  m_cacheFirst = m_rect.y0;
  m_cacheLast = m_rect.y0 - 1;
  // Later requests start on even rows: an odd first row is produced alone.
  return produceFrom(m_rect.y0);
}

VXStatus PipelinedWaveletDecoder::produceFrom(int32_t start) {
  // An even start yields start and start + 1 (only one row when start is the rectangle's last); an
  // odd start yields only itself. With y0 = 3 this gives row 3 alone, then 4..5, then 6..7.
  const int32_t end = (start % 2 == 0) ? std::min(start + 1, m_rect.y1) : start;
  std::vector<int32_t*> ptrs(m_bands);
  for (uint16_t b = 0; b < m_bands; ++b) ptrs[b] = m_rows.data() + size_t(b) * 2 * m_width;
  // Each call overwrites the cache, so earlier rows are gone; this is why readStrip only moves
  // downwards.
  VXStatus st = m_pipe->produce(start, end, m_rect.x0, m_rect.x1, ptrs.data(), m_width, *m_base);
  if (st != VX_OK) return st;
  // The cache range changes only after a successful produce.
  m_cacheFirst = start;
  m_cacheLast = end;
  return VX_OK;
}

namespace {

// Clamps each value to [lo, hi] before narrowing, so out-of-range results saturate at the type's
// limits.
template <typename T>
void storeClamped(const int32_t* src, void* dst, int32_t n, int32_t lo, int32_t hi) {
  T* d = static_cast<T*>(dst);
  for (int32_t i = 0; i < n; ++i) d[i] = T(std::clamp(src[i], lo, hi));
}

}  // namespace

void PipelinedWaveletDecoder::convertRow(const int32_t* const* rows, VXISceneBuffer& buffer, int32_t bufRow,
                                         int32_t bufCol, const std::vector<uint16_t>& bandOf) {
  const VXIPixel& px = buffer.getPixelProps();
  for (int j = 0; j < buffer.getNumBands(); ++j) {
    // bandOf[j] selects the cached band, so it must be below the decoder's band count.
    const int32_t* src = rows[bandOf[j]];
    const VXISample* s = px.getSample(j);
    const size_t row = buffer.getRowBytes(j);
    char* base = static_cast<char*>(buffer.getBandData(j)) + size_t(bufRow) * row;
    switch (s->getDataType()) {
      case VXI_DT_UINT8:
        // The clamp range is the overlap of the caller's limits and the type's range: min -5 and
        // max 300 give 0..255 for uint8.
        storeClamped<uint8_t>(src, base + bufCol, m_width, std::max(m_min, 0), std::min(m_max, 255));
        break;
      case VXI_DT_SINT8:
        storeClamped<int8_t>(src, base + bufCol, m_width, std::max(m_min, -128), std::min(m_max, 127));
        break;
      case VXI_DT_UINT16:
        // bufCol counts samples, so 16-bit rows scale it by two bytes.
        storeClamped<uint16_t>(src, base + size_t(bufCol) * 2, m_width, std::max(m_min, 0),
                               std::min(m_max, 65535));
        break;
      case VXI_DT_SINT16:
        storeClamped<int16_t>(src, base + size_t(bufCol) * 2, m_width, std::max(m_min, -32768),
                              std::min(m_max, 32767));
        break;
      case VXI_DT_FLOAT32: {
        float step = 1.0f, off = 0.0f;
        const int band = s->getBandIndex();
        // Maps the integer back through the band's step and base from the image info; 100 with
        // step 0.5 and base 10 becomes 60. A band index with no range entry keeps step 1 and
        // offset 0.
        if (band >= 0 && size_t(band) < m_info->bandRanges.size()) {
          step = m_info->bandRanges[size_t(band)].step;
          off = m_info->bandRanges[size_t(band)].base;
        }
        float* d = reinterpret_cast<float*>(base) + bufCol;
        for (int32_t i = 0; i < m_width; ++i) d[i] = float(src[i]) * step + off;
        break;
      }
      default:
        // Refused at decode begin (canConvert); nothing is written.
        break;
    }
  }
}

VXStatus PipelinedWaveletDecoder::readStrip(int32_t ya, int32_t yb, VXISceneBuffer& buffer, int32_t bufCol,
                                            int32_t bufRow, const std::vector<uint16_t>& bandOf) {
  if (!m_pipe) return RZ3_DEC_ERR_RANGE;
  if (ya < m_rect.y0 || yb > m_rect.y1 || yb < ya) return RZ3_DEC_ERR_RANGE;
  std::vector<const int32_t*> rows(m_bands);
  for (int32_t r = ya; r <= yb; ++r) {
    if (r < m_cacheFirst) return RZ3_DEC_ERR_RANGE;  // rows only go downwards
    // Each produce advances at most two rows: with the cache at 4..5 and r = 7, it produces 6..7,
    // and row 7 then sits at offset 1.
    while (r > m_cacheLast) {
      VXStatus st = produceFrom(m_cacheLast + 1);
      if (st != VX_OK) return st;
    }
    for (uint16_t b = 0; b < m_bands; ++b)
      rows[b] = m_rows.data() + size_t(b) * 2 * m_width + size_t(r - m_cacheFirst) * m_width;
    // Buffer rows follow the request, with row ya landing at bufRow.
    convertRow(rows.data(), buffer, bufRow + (r - ya), bufCol, bandOf);
  }
  return VX_OK;
}

void PipelinedWaveletDecoder::release() {
  // With the pipe gone, readStrip returns the range error.
  m_pipe.reset();
  m_rows.clear();
  m_rows.shrink_to_fit();
}

}  // namespace Vantrel
