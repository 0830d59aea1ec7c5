/*
 * Carries one subblock through the decoder. prepare binds the job to a subblock, sizes its
 * band-major plane records and computes its clip window; the caller then fills the records, and
 * decode runs each band through the plane decoder into the caller's buffers. The re-encoder calls
 * decodeWindow on its own, so both paths clip alike. Records survive prepare calls as long as the
 * band count stays the same.
 */
#include "rz3/decode/SubblockDecodeJob.h"

#include <algorithm>
#include <new>
#include <vector>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3PlaneRecords.h"

namespace Vantrel {

SubblockDecodeJob::SubblockDecodeJob() { reset(); }
SubblockDecodeJob::~SubblockDecodeJob() = default;

void SubblockDecodeJob::reset() {
  m_subband = 0;
  m_index = 0;
  m_bandCount = 0;
  m_width = m_height = 0;
  // x1 < x0 and y1 < y0, so the window is empty until prepare sets one.
  m_window = RZ3BitplaneCoder::Window{0, -1, 0, -1};
  m_planes.reset();
}

void SubblockDecodeJob::releasePlanes() { m_planes.reset(); }

VXStatus SubblockDecodeJob::decodeWindow(const RZ3ImageInfo& info, unsigned s, int32_t index,
                                         RZ3BitplaneCoder::Window& out) {
  const int g = info.levelOffset, L = info.levelCount;
  // g, and t below, stay under 31 so that the 1 << g and 1 << t shifts fit.
  if (g >= 31) return RZ3_DEC_ERR_LEVEL_OVERFLOW;
  const int64_t reducedW = (int64_t(info.width) + (int64_t(1) << g) - 1) >> g;
  const int64_t reducedH = (int64_t(info.height) + (int64_t(1) << g) - 1) >> g;
  // Subband 0 is scaled like subband 1. hx is 1 for even subbands and hy is 1 for the last two of
  // each group of four; these are the axes that subbandDims rounds down.
  const unsigned o = s == 0 ? 1 : s;
  // t counts the halvings from the reduced image to this subband's level, with groups counted from
  // the coarsest: L = 3, g = 0, o = 6 gives t = 2.
  const int t = L - int((o - 1) / 4) - g;
  const int hx = (o % 2 == 0) ? 1 : 0;
  const int hy = (((o - 1) >> 1) & 1) ? 1 : 0;
  if (t >= 31) return RZ3_DEC_ERR_LEVEL_OVERFLOW;

  auto axis = [&](int64_t a, int64_t b, int64_t c, int h, int64_t& lo, int64_t& hi) {
    if (t <= 0) {
      lo = a;
      hi = b;
      return;
    }
    const int64_t unit = int64_t(1) << t;
    auto floorDiv = [](int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); };
    // A rounded-down axis starts one coefficient early. hi is one past the coefficient holding b -
    // 1, capped at the band's last coefficient for size c. Example: c = 10 and unit = 4 cap the
    // low axis at 2 and the other axis at 1.
    lo = std::max<int64_t>(0, floorDiv(a, unit) - h);
    if (b != 0)
      hi = std::min(floorDiv(b - 1, unit) + 1, floorDiv(c - (h ? unit / 2 : 0) - 1, unit));
    else
      hi = 0;
  };
  int64_t x0, x1, y0, y1;
  axis(info.validX0, info.validX1, reducedW, hx, x0, x1);
  axis(info.validY0, info.validY1, reducedH, hy, y0, y1);

  const RZ3SubblockGeom geom = info.subblockGeometry(int(s), index);
  const int64_t ox = int64_t(geom.col) * info.subblockSize, oy = int64_t(geom.row) * info.subblockSize;
  // Converts from band coordinates to the subblock's own, clamped to its size.
  x0 = std::max<int64_t>(0, x0 - ox);
  y0 = std::max<int64_t>(0, y0 - oy);
  x1 = std::min<int64_t>(geom.width - 1, x1 - ox);
  y1 = std::min<int64_t>(geom.height - 1, y1 - oy);
  out = RZ3BitplaneCoder::Window{int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  // An empty range is stored as 1..0.
  if (x1 < x0) out.x0 = 1, out.x1 = 0;
  if (y1 < y0) out.y0 = 1, out.y1 = 0;
  return VX_OK;
}

VXStatus SubblockDecodeJob::prepare(const RZ3ImageInfo& info, uint8_t subband, int32_t index,
                                    uint16_t bandCount) {
  // The record array is sized by the header's band count.
  if (uint64_t(bandCount) * RZ3BitplaneCoder::kPlaneCount > kMaxRecords) return RZ3_DEC_ERR_NO_OBJECT;
  // Reallocates only when the band count changes or after releasePlanes. m_bandCount is zeroed
  // first, so a failed allocation leaves no records and no bands.
  if (bandCount != m_bandCount || !m_planes) {
    m_planes.reset();
    m_bandCount = 0;
    if (bandCount) {
      m_planes.reset(new (std::nothrow) RZ3SubblockPlane[size_t(bandCount) * RZ3BitplaneCoder::kPlaneCount]);
      if (!m_planes) return RZ3_DEC_ERR_NO_OBJECT;
    }
  }
  // These are set before the checks below, so a failed prepare still leaves the job bound to this
  // subblock.
  m_subband = subband;
  m_index = index;
  m_bandCount = bandCount;
  if (subband >= info.subbandTable.size()) return RZ3_DEC_ERR_RANGE;
  const RZ3SubblockGeom geom = info.subblockGeometry(subband, index);
  if (geom.width < 0 || geom.height < 0 || geom.width > 0xFFFF || geom.height > 0xFFFF)
    return RZ3_DEC_ERR_RANGE;
  m_width = uint16_t(geom.width);
  m_height = uint16_t(geom.height);
  return decodeWindow(info, subband, index, m_window);
}

VXStatus SubblockDecodeJob::decode(int32_t* const* bands, int32_t rowStride, int32_t columnOffset,
                                   bool reconstruct) {
  // The state array is sized by the header's subblock size.
  if (uint64_t(m_width + 4) * uint64_t(m_height + 4) > kMaxStateWords) return RZ3_DEC_ERR_NO_OBJECT;
  std::vector<uint32_t> state;
  try {
    // resize zero-fills the state, which every band then uses in turn.
    state.resize(RZ3BitplaneCoder::stateWords(m_width, m_height));
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  for (uint16_t b = 0; b < m_bandCount; ++b) {
    // Damaged plane data decodes to what it holds; only the re-encoders ask
    // where the last data plane ended.
    (void)RZ3PlaneRecords::decodeBand(m_planes.get() + size_t(b) * RZ3BitplaneCoder::kPlaneCount, m_subband,
                                      m_width, m_height, m_window, state.data(), bands[b] + columnOffset,
                                      rowStride, reconstruct);
  }
  return VX_OK;
}

}  // namespace Vantrel
