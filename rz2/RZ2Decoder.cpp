/*
 * Decodes a scene of an RZ2 image strip by strip and writes the samples into a scene buffer.
 * beginScene clips the requested region to the image at the chosen level and splits it into
 * strips; decodeStrip is then called once per strip, and endScene drops what is left. Each strip
 * opens the database stream, decodes the strip's subband tree under the database lock, synthesises
 * it outside the lock and converts it to the buffer's sample type, then closes the stream. While
 * locked, decodeRect also builds the next strip's tree and the part it shares with the current
 * one, so those rows are decoded only once.
 */
#include "rz2/RZ2Decoder.h"

#include <algorithm>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2DBInfo.h"

namespace Vantrel {

namespace {

// Lets decodeRect report failures by throwing: a VXUtilException gives back its own code,
// bad_alloc becomes the no-memory status and anything else becomes the catch-all status.
template <typename F>
VXStatus guarded(F&& f) {
  try {
    return f();
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_RZ2_NO_MEMORY;
  } catch (...) {
    return VX_ERR_RZ2_CATCH_ALL;
  }
}

// v + 0.5 clamped to [0, max]; NaN goes to 0.
inline float clampOut(float v, float max) {
  // The 0.5 makes the later truncation to an integer round to nearest, so 254.6 gives 255.1 and
  // then 255. A NaN fails the > test, because every comparison with NaN is false, so it lands on 0
  // like a negative value.
  float o = v + 0.5f;
  if (!(o > 0.0f)) o = 0.0f;
  if (o >= max) o = max;
  return o;
}

template <typename T>
struct Sample {
  // The all-ones value of T as a float: 255 for uint8_t, 65535 for uint16_t.
  static constexpr float kMax = T(~T(0));
  static T make(float v) { return T(clampOut(v, kMax)); }
};
template <>
struct Sample<float> {
  // Float output goes through the same clampOut, so it gets the same 0.5 added and is clamped to
  // [0, largest finite float].
  static constexpr float kMax = 3.4028235e38f;
  static float make(float v) { return clampOut(v, kMax); }
};

struct Rgb {
  float r, g, b;
};
inline Rgb yiqToRgb(float y, float i, float q) {
  return {i * 0.94521606f + y + q * 0.63271606f, i * -0.28935185f + y + q * -0.60185188f,
          i * -1.0995370f + y + q * 1.7129630f};
}

// Input planes are packed at width samples per row, while output rows are getTotalNumCols apart,
// which can be wider than width. There are at most four bands, matching out[4].
template <typename T>
void writeRows(VXISceneBuffer& buffer, int64_t width, int64_t rows, const float* const* planes, int bands) {
  const int64_t stride = buffer.getTotalNumCols();
  T* out[4] = {};
  for (int b = 0; b < bands; ++b) out[b] = static_cast<T*>(buffer.getBandData(b));
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t in = r * width, o = r * stride;
    if (bands == 1) {
      for (int64_t c = 0; c < width; ++c) out[0][o + c] = Sample<T>::make(planes[0][in + c]);
      continue;
    }
    for (int64_t c = 0; c < width; ++c) {
      const Rgb p = yiqToRgb(planes[0][in + c], planes[1][in + c], planes[2][in + c]);
      if (bands == 3) {
        out[0][o + c] = Sample<T>::make(p.r);
        out[1][o + c] = Sample<T>::make(p.g);
        out[2][o + c] = Sample<T>::make(p.b);
        continue;
      }
      // CMYK: C, M and Y are twice the distance of R, G and B from the maximum, clamped to [0,
      // 2·max]. K from plane 3 is clamped to [0, u], and d = u − k is taken off each of C, M and Y
      // and written as band 3. For uint8_t with r = g = b = 200: cc = mm = yy = u = 110; with k =
      // 30, d = 80, giving C = M = Y = 30 and band 3 = 80.
      const float max = Sample<T>::kMax, max2 = 2.0f * max;
      const float cc = std::clamp(2.0f * (max - p.r), 0.0f, max2);
      const float mm = std::clamp(2.0f * (max - p.g), 0.0f, max2);
      const float yy = std::clamp(2.0f * (max - p.b), 0.0f, max2);
      const float u = std::min(cc, std::min(mm, yy));
      float k = planes[3][in + c];
      if (!(k > 0.0f)) k = 0.0f;
      if (k > u) k = u;
      const float d = u - k;
      out[0][o + c] = T(clampOut(cc - d, max));
      out[1][o + c] = T(clampOut(mm - d, max));
      out[2][o + c] = T(clampOut(yy - d, max));
      out[3][o + c] = T(clampOut(d, max));
    }
  }
}

}  // namespace

// m_db holds a reference to the reader's pointer, so every call uses whichever database the reader
// currently holds.
RZ2Decoder::RZ2Decoder(RZ2DBInfo* const& db, VXIInterruptDelegate* interrupt)
    : m_db(db), m_interrupt(interrupt) {}

RZ2Decoder::~RZ2Decoder() = default;

// Drops the trees and the saved block resume states, so the next decode starts from the beginning
// of each block.
void RZ2Decoder::release() {
  m_current.reset();
  m_next.reset();
  m_overlap.reset();
  m_resume.clear();
}

VXStatus RZ2Decoder::beginScene(const RZ2Rect& region, int64_t level, int stripHeight) {
  if (m_begun) release();
  m_begun = false;
  if (m_db == nullptr) return VX_ERR_NULL_ARG;
  if (stripHeight < 1) return VX_ERR_BAD_PARAM;
  m_region = region;
  m_level = level;
  m_stripHeight = stripHeight;
  m_strip = 0;
  m_stats.clearScene();
  const RZ2DBInfo& db = *m_db;
  // Last column index at the level: for a positive level the last full-resolution index is shifted
  // down, for a negative level the width is enlarged and then reduced by one. At level 0 this is
  // width − 1.
  const int64_t lastX = level >= 0 ? RZ2Geometry::shiftRight(db.width() - 1, level)
                                   : RZ2Geometry::shiftLeft(db.width(), -level) - 1;
  const int64_t lastY = level >= 0 ? RZ2Geometry::shiftRight(db.height() - 1, level)
                                   : RZ2Geometry::shiftLeft(db.height(), -level) - 1;
  m_clipped = RZ2Rect(std::max<int64_t>(region.x0, 0), std::max<int64_t>(region.y0, 0),
                      std::min(region.x1, lastX), std::min(region.y1, lastY));
  // An empty intersection becomes the default rectangle, which stripRect treats as having no
  // strips.
  if (m_clipped.empty()) m_clipped = RZ2Rect();
  // Ceiling division: a clipped height of 100 with strips of 32 gives 4 strips, the last one 4
  // rows high.
  m_numStrips = (m_clipped.height() + m_stripHeight - 1) / m_stripHeight;
  m_begun = true;
  return VX_OK;
}

RZ2Rect RZ2Decoder::stripRect(int64_t i) const {
  if (m_clipped.empty() || i < 0 || i >= m_numStrips) return RZ2Rect();
  const int64_t y0 = m_clipped.y0 + i * m_stripHeight;
  return RZ2Rect(m_clipped.x0, y0, m_clipped.x1, std::min(m_clipped.y1, y0 + m_stripHeight - 1));
}

void RZ2Decoder::decodeRect(const RZ2Rect& rect, VXISceneBuffer& buffer) {
  RZ2DBInfo& db = *m_db;
  // The context shares the decoder's resume list and stats, so block states and counts carry
  // across strips.
  RZ2DecodeContext cx{db, m_level, m_resume, m_interrupt, &m_stats, {}, {}};
  m_current.reset();
  {
    // The Unlock guard releases the lock even when a decode inside this block throws.
    if (VXStatus st = db.lock(); st != VX_OK) throw VXUtilException(st);
    struct Unlock {
      RZ2DBInfo& db;
      ~Unlock() { (void)db.unlock(); }  // a failed unlock of a held lock has no remedy here
    } unlock{db};
    // m_next was created while the previous strip was decoded. Only the rows outside the saved
    // overlap are decoded now; the decoded rest and the overlap are then both copied into the
    // current tree.
    if (m_next) {
      m_current = std::move(m_next);
      if (m_overlap) {
        std::unique_ptr<RZ2Subband> rest = RZ2Subband::difference(*m_current, *m_overlap);
        RZ2Subband::decodeTree(*rest, cx);
        RZ2Subband::copyInto(*m_current, rest.get());
        rest.reset();
        RZ2Subband::copyInto(*m_current, m_overlap.get());
        m_overlap.reset();
      } else {
        RZ2Subband::decodeTree(*m_current, cx);
      }
    } else {
      m_current = RZ2Subband::create(db, rect, m_level);
      RZ2Subband::decodeTree(*m_current, cx);
    }
    const RZ2Rect nextRect = stripRect(m_strip + 1);
    if (!nextRect.empty()) {
      m_next = RZ2Subband::create(db, nextRect, m_level);
      // Taken before the synthesis, which consumes the leaves.
      m_overlap = RZ2Subband::overlap(*m_current, *m_next);
    }
  }
  // Synthesis runs without the lock, since it works only on this decoder's own trees.
  RZ2Subband::synthesize(*m_current, m_interrupt);
  const float* planes[4] = {};
  for (int b = 0; b < m_current->numPlanes() && b < 4; ++b) planes[b] = m_current->plane(b);
  if (VXStatus st = writeOutput(buffer, rect.width(), rect.height(), planes, m_current->numPlanes());
      st != VX_OK)
    throw VXUtilException(st);
  // Only m_next and m_overlap survive to the next call.
  m_current.reset();
}

VXStatus RZ2Decoder::decodeStrip(VXISceneBuffer& buffer) {
  // Calling before beginScene, or without a database, is refused.
  if (!m_begun || m_db == nullptr) return VX_ERR_RZ2_CATCH_ALL;
  const RZ2Rect rect = stripRect(m_strip);
  // A strip index past the last strip has an empty rectangle and only advances the counter.
  if (rect.empty()) {
    ++m_strip;
    return VX_OK;
  }
  if (VXStatus st = m_db->openStream(); st != VX_OK) return st;
  VXStatus st = guarded([&] {
    decodeRect(rect, buffer);
    return VX_OK;
  });
  if (st != VX_OK) {
    // Trees and saved states of a failed strip are not trusted further: a
    // retry decodes from the blocks' beginnings.
    release();
    (void)m_db->closeStream();  // the decode failure is the status to report
    return st;
  }
  // The strip counter advances only on success, so after a failure the next call decodes the same
  // strip again.
  if ((st = m_db->closeStream()) != VX_OK) return st;
  ++m_strip;
  return VX_OK;
}

VXStatus RZ2Decoder::endScene() {
  release();
  m_begun = false;
  return VX_OK;
}

VXStatus RZ2Decoder::writeOutput(VXISceneBuffer& buffer, int64_t width, int64_t rows,
                                 const float* const* planes, int bands) {
  // Only gray (1 band), RGB (3 bands) and CMYK (4 bands) are handled.
  if (bands != 1 && bands != 3 && bands != 4) return VX_ERR_PIXEL_BANDS;
  if (buffer.getNumBands() < bands || buffer.getNumCols() < width || buffer.getNumRows() < rows)
    return VX_ERR_BUFFER_TOO_SMALL;
  for (int b = 0; b < bands; ++b)
    if (planes[b] == nullptr) return VX_ERR_RZ2_BOUNDS_2;
  switch (buffer.getPixelProps().getDataType()) {
    case VXI_DT_UINT8:
      writeRows<uint8_t>(buffer, width, rows, planes, bands);
      return VX_OK;
    case VXI_DT_UINT16:
      writeRows<uint16_t>(buffer, width, rows, planes, bands);
      return VX_OK;
    case VXI_DT_FLOAT32:
      // Float output is refused for four bands.
      if (bands == 4) return VX_ERR_RZ2_OUTPUT_TYPE;
      writeRows<float>(buffer, width, rows, planes, bands);
      return VX_OK;
    default:
      return VX_ERR_DATA_TYPE;
  }
}

}  // namespace Vantrel
