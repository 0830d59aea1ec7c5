// The masked merge of VXISceneBuffer: decide per pixel where a source buffer
// holds data (alpha or no-data rules of both sides), record the decision as
// a row span mask, then copy or composite only those pixels.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMaskSource.h"
#include "foundation/model/VXIRowSpanMask.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Range of a data type as the composite sees it; floats are normalised.
template <typename T>
constexpr double typeMin() {
  return double(VXIImageUtils::sampleRangeMin<T>());
}
template <typename T>
constexpr double typeMax() {
  return double(VXIImageUtils::sampleRangeMax<T>());
}

bool rangeOfDataType(VXIDataType type, double& min, double& max) {
  return VXIImageUtils::withSampleType(
      type,
      [&](auto t) {
        min = typeMin<decltype(t)>();
        max = typeMax<decltype(t)>();
        return true;
      },
      [] { return false; });
}

// Band row pointers of a buffer, stepped one stride per row.
template <typename T>
class BandRows {
 public:
  explicit BandRows(const VXISceneBuffer& buffer) : m_stride(size_t(std::max(buffer.getTotalNumCols(), 0))) {
    m_rows.resize(buffer.getNumBands());
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) m_rows[b] = static_cast<T*>(buffer.getBandData(b));
  }
  void next() {
    for (T*& p : m_rows) p += m_stride;
  }
  T* operator[](size_t band) const { return m_rows[band]; }
  size_t size() const { return m_rows.size(); }

 private:
  std::vector<T*> m_rows;
  size_t m_stride;
};

// Alpha rule of one side: transparent when the alpha sample is not above the
// threshold. A NaN alpha counts as above it.
template <typename T>
struct VXIMergeAlphaTest {
  uint16_t numBands;
  uint16_t alphaBand;
  T threshold;

  VXIMergeAlphaTest(uint16_t bands, bool blend) : numBands(bands), alphaBand(uint16_t(bands - 1)) {
    // (1 - x) * max + min * x, x = 1 when blending (every alpha above the
    // minimum takes part) and 0.5 otherwise (alpha is a mask split at the
    // middle of the range). Integers truncate toward zero.
    double x = blend ? 1.0 : 0.5;
    double t = (1.0 - x) * typeMax<T>() + typeMin<T>() * x;
    threshold = static_cast<T>(t);
  }
  bool valid(const BandRows<T>& rows, int32_t c) const { return !(rows[alphaBand][c] <= threshold); }
  double distance(const BandRows<T>& rows, int32_t c) const {
    double d = double(rows[alphaBand][c]) - double(threshold);
    return d * d;
  }
};

// No-data rule of one side: invalid when every band equals the no-data
// value exactly. A NaN band never equals it.
template <typename T>
struct VXIMergeNoDataTest {
  uint16_t count = 0;
  std::vector<T> values;

  VXStatus init(const VXISceneBuffer& buffer, const VXIPixel& noData) {
    count = buffer.getNumBands();
    try {
      values.resize(count);
    } catch (const std::bad_alloc&) {
      throw VXUtilException(VX_ERR_NO_MEMORY);
    }
    // The no-data pixel describes the whole image: take each buffer band's
    // value at that band's image index.
    for (uint16_t i = 0; i < count; ++i) {
      int32_t index = buffer.getPixelProps().getSample(i)->getBandIndex();
      if (index < 0 || index >= noData.getNumBands()) return VX_ERR_PIXEL_BANDS;
      const VXISample* s = noData.getSample(index);
      if (s->getBytesPerSample() == int32_t(sizeof(T)) &&
          s->getDataType() == buffer.getPixelProps().getSample(i)->getDataType()) {
        std::memcpy(&values[i], s->getValueAddr(), sizeof(T));
      } else {
        double v = std::clamp(s->getValueAsDouble(), typeMin<T>(), typeMax<T>());
        values[i] = static_cast<T>(v);
      }
    }
    return VX_OK;
  }
  bool valid(const BandRows<T>& rows, int32_t c) const {
    for (uint16_t i = 0; i < count; ++i)
      if (!(rows[i][c] == values[i])) return true;
    return false;
  }
  double distance(const BandRows<T>& rows, int32_t c) const {
    double sum = 0.0;
    for (uint16_t i = 0; i < count; ++i) {
      double d = double(values[i]) - double(rows[i][c]);
      sum += d * d;
    }
    return sum;
  }
};

// Placeholder for "this side has no rule".
struct NoTest {};

template <typename S, typename D>
struct VXIMergeRule {
  const S& sourceTest;
  const D* destTest;
  double tolerance;
};

// One scan per (type, source rule, destination rule): the rule pair is fixed
// at compile time so the per-pixel loop has no switch.
template <typename T, typename S, typename D>
VXStatus scanMergeRows(const VXISceneBuffer& destination, const VXISceneBuffer& source, int32_t columns,
                       int32_t rows, const VXIMergeRule<S, D>& rule, VXIRowSpanMask& mask) {
  BandRows<T> srcRows(source);
  BandRows<T> dstRows(destination);
  VXIRowSpanBuilder builder;
  for (int32_t r = 0; r < rows; ++r, srcRows.next(), dstRows.next()) {
    builder.clear();
    int32_t runStart = -1;
    for (int32_t c = 0; c < columns; ++c) {
      bool take;
      if constexpr (std::is_same_v<D, NoTest>) {
        take = rule.sourceTest.valid(srcRows, c);
      } else {
        const D& d = *rule.destTest;
        if (!rule.sourceTest.valid(srcRows, c))
          take = false;
        else if (!d.valid(dstRows, c))
          take = true;
        else if (rule.sourceTest.distance(srcRows, c) > rule.tolerance)
          take = true;
        else if (d.distance(dstRows, c) < rule.tolerance)
          take = true;
        else
          take = false;
      }
      if (take) {
        if (runStart < 0) runStart = c;
      } else if (runStart >= 0) {
        builder.append(runStart, c - 1);
        runStart = -1;
      }
    }
    if (runStart >= 0) builder.append(runStart, columns - 1);
    mask.setRow(r, builder.toList());
  }
  return VX_OK;
}

template <typename T, typename S>
VXStatus scanWithDest(const VXISceneBuffer& destination, const VXIPixel* destNoData,
                      const VXISceneBuffer& source, int32_t columns, int32_t rows, const S& sourceTest,
                      int mode, bool blend, double tolerance, VXIRowSpanMask& mask) {
  if (mode == 1 && destination.getPixelProps().hasAlpha()) {
    VXIMergeAlphaTest<T> dt(destination.getNumBands(), blend);
    return scanMergeRows<T>(destination, source, columns, rows,
                            VXIMergeRule<S, VXIMergeAlphaTest<T>>{sourceTest, &dt, tolerance}, mask);
  }
  if (mode == 1 && destNoData != nullptr) {
    VXIMergeNoDataTest<T> dt;
    VXStatus status = dt.init(destination, *destNoData);
    if (status != VX_OK) return status;
    return scanMergeRows<T>(destination, source, columns, rows,
                            VXIMergeRule<S, VXIMergeNoDataTest<T>>{sourceTest, &dt, tolerance}, mask);
  }
  return scanMergeRows<T>(destination, source, columns, rows,
                          VXIMergeRule<S, NoTest>{sourceTest, nullptr, tolerance}, mask);
}

template <typename T>
VXStatus buildMaskOfType(int mode, bool blend, double tolerance, const VXISceneBuffer& destination,
                         const VXIPixel* destNoData, const VXISceneBuffer& source,
                         const VXIPixel* sourceNoData, int32_t columns, int32_t rows, VXIRowSpanMask& mask) {
  if (source.getPixelProps().hasAlpha()) {
    VXIMergeAlphaTest<T> st(source.getNumBands(), blend);
    return scanWithDest<T>(destination, destNoData, source, columns, rows, st, mode, blend, tolerance, mask);
  }
  VXIMergeNoDataTest<T> st;
  VXStatus status = st.init(source, *sourceNoData);
  if (status != VX_OK) return status;
  return scanWithDest<T>(destination, destNoData, source, columns, rows, st, mode, blend, tolerance, mask);
}

// Calls fn(c0, c1) for every column range [c0, c1) of row r that the mask
// holds (the whole row without a mask), clipped to [0, columns).
template <typename Fn>
void forEachRun(const VXIRowSpanMask* mask, int32_t r, int32_t columns, Fn&& fn) {
  if (mask == nullptr) {
    fn(0, columns);
    return;
  }
  const VXIRowSpanList* list = mask->getRow(r);
  if (list == nullptr) return;
  for (const VXIRowSpan* run = list->lowerBound(0); run != list->end(); ++run) {
    int32_t c0 = std::max(run->start, 0);
    int32_t c1 = int32_t(std::min(int64_t(run->end) + 1, int64_t(columns)));
    if (c1 > c0) fn(c0, c1);
  }
}

// Truncation toward zero through an integer conversion (one instruction,
// where std::trunc is a library call on the baseline instruction set). The
// composite's integer values stay far inside the int64 range: samples and
// their sums are bounded by twice the type's range, and a division by the
// output alpha only happens for alpha above 1/255.
inline double truncate(double v) { return double(int64_t(v)); }

template <typename T>
void compositeOfType(const VXISceneBuffer& source, VXISceneBuffer& destination, const VXIRowSpanMask* mask,
                     double min, double max) {
  constexpr bool kFloat = std::is_floating_point_v<T>;
  const VXIPixel& sp = source.getPixelProps();
  const VXIPixel& dp = destination.getPixelProps();
  const bool srcAlpha = sp.hasAlpha();
  const bool dstAlpha = dp.hasAlpha();
  const bool srcPremul = srcAlpha && (sp.getColorSpace() & VXI_CS_PREMULTIPLIED_BIT) != 0;
  // A destination without alpha is opaque, and opaque colours are
  // premultiplied by 1.
  const bool dstPremul = !dstAlpha || (dp.getColorSpace() & VXI_CS_PREMULTIPLIED_BIT) != 0;
  const int srcAlphaBand = source.getNumBands() - 1;
  const int dstAlphaBand = destination.getNumBands() - 1;
  const int colourBands = destination.getNumBands() - (dstAlpha ? 1 : 0);
  const int32_t columns = std::min(source.getNumCols(), destination.getNumCols());
  const int32_t rows = std::min(source.getNumRows(), destination.getNumRows());
  if (columns <= 0 || rows <= 0) return;

  BandRows<T> s(source);
  BandRows<T> d(destination);
  const float range = float(max - min);
  auto fraction = [&](T a) -> float {
    if constexpr (kFloat) {
      return std::clamp(float(a), 0.0f, 1.0f);
    } else {
      return float(double(a) - min) / range;
    }
  };
  // Working rows: the per-pixel alpha terms of a run are computed once, then
  // each colour band is composited over the run in one loop.
  const size_t width = static_cast<size_t>(columns);
  std::vector<double> srcFactor(width), dstFactor(width), dstAlphaFactor(width), level(width);
  std::vector<float> alphaOut(width);
  for (int32_t r = 0; r < rows; ++r, s.next(), d.next()) {
    forEachRun(mask, r, columns, [&](int32_t c0, int32_t c1) {
      for (int32_t c = c0; c < c1; ++c) {
        float as = srcAlpha ? fraction(s[size_t(srcAlphaBand)][c]) : 1.0f;
        float ad = dstAlpha ? fraction(d[size_t(dstAlphaBand)][c]) : 1.0f;
        float ao = as + ad * (1.0f - as);
        srcFactor[c] = srcPremul ? 1.0 : double(as);
        dstFactor[c] = double(1.0f - as);
        dstAlphaFactor[c] = double(ad);
        alphaOut[c] = ao;
        if constexpr (kFloat) {
          level[c] = ao;
        } else {
          level[c] = truncate((1.0 - double(ao)) * min + max * double(ao));
        }
      }
      for (int i = 0; i < colourBands; ++i) {
        const T* S = s[size_t(i)];
        T* D = d[size_t(i)];
        for (int32_t c = c0; c < c1; ++c) {
          double k =
              double(S[c]) * srcFactor[c] +
              (dstPremul ? double(D[c]) * dstFactor[c] : double(D[c]) * dstFactor[c] * dstAlphaFactor[c]);
          double v;
          if constexpr (kFloat) {
            v = k;
            if (!dstPremul && alphaOut[c] > 0.00392f) v = v / alphaOut[c];
          } else {
            double t = level[c];
            v = k < min ? min : (k > t ? t : truncate(k));
            if (!dstPremul && alphaOut[c] > 0.00392f) v = std::clamp(truncate(v / alphaOut[c]), min, max);
          }
          D[c] = static_cast<T>(v);
        }
      }
      if (dstAlpha) {
        T* A = d[size_t(dstAlphaBand)];
        for (int32_t c = c0; c < c1; ++c) A[c] = static_cast<T>(level[c]);
      }
    });
  }
}

}  // namespace

// Memory for masks, run lists and pointer tables is taken per call; running
// out of it is reported as a status, never thrown through the merge.
VXStatus VXISceneBuffer::merge(int mode, const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                               const VXIPixel* destNoData, VXIMaskSource* maskSource, const VXIScene& scene,
                               double tolerance, bool blend) {
  return statusOfCall([&] {
    return mergeUnguarded(mode, source, sourceNoData, destNoData, maskSource, scene, tolerance, blend);
  });
}

VXStatus VXISceneBuffer::mergeUnguarded(int mode, const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                                        const VXIPixel* destNoData, VXIMaskSource* maskSource,
                                        const VXIScene& scene, double tolerance, bool blend) {
  VXStatus status = m_pixelProps->checkCompatibleIgnoringAlpha(source.getPixelProps());
  if (status != VX_OK) return status;

  VXIRowSpanMask restriction;
  if (maskSource != nullptr) {
    status = maskSource->getMask(scene, restriction);
    if (status != VX_OK) return status;
  }
  const VXIRowSpanMask* restrictionOrNull = maskSource != nullptr ? &restriction : nullptr;

  // Without any rule on the source every pixel holds data: no test, and the
  // mode is not looked at.
  if (!source.getPixelProps().hasAlpha() && sourceNoData == nullptr)
    return copyMasked(restrictionOrNull, source, blend);
  if (mode < 0 || mode > 2) return VX_ERR_MERGE_MODE;
  if (mode == 2) return copyMasked(restrictionOrNull, source, blend);

  VXIRowSpanMask wins;
  status = buildMergeMaskUnguarded(mode, scene.getMagnification(), tolerance, blend, *this, destNoData,
                                   source, sourceNoData, wins);
  if (status != VX_OK) return status;
  if (maskSource == nullptr) return copyMasked(&wins, source, blend);
  VXIRowSpanMask final;
  status = final.intersect(restriction, wins);
  if (status != VX_OK) return status;
  return copyMasked(&final, source, blend);
}

VXStatus VXISceneBuffer::buildMergeMask(int mode, double magnification, double tolerance, bool blend,
                                        const VXISceneBuffer& destination, const VXIPixel* destNoData,
                                        const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                                        VXIRowSpanMask& mask) {
  return statusOfCall([&] {
    return buildMergeMaskUnguarded(mode, magnification, tolerance, blend, destination, destNoData, source,
                                   sourceNoData, mask);
  });
}

VXStatus VXISceneBuffer::buildMergeMaskUnguarded(int mode, double magnification, double tolerance, bool blend,
                                                 const VXISceneBuffer& destination,
                                                 const VXIPixel* destNoData, const VXISceneBuffer& source,
                                                 const VXIPixel* sourceNoData, VXIRowSpanMask& mask) {
  if (!source.getPixelProps().hasAlpha() && sourceNoData == nullptr && (mode == 0 || mode == 1))
    return VX_ERR_BAD_PARAM;
  int32_t columns = std::min(destination.getNumCols(), source.getNumCols());
  int32_t rows = std::max(std::min(destination.getNumRows(), source.getNumRows()), 0);
  if (mask.init(rows) != VX_OK) return VX_ERR_NO_MEMORY;

  // Coarser views average more source pixels into one, so values near
  // no-data drift further: widen the tolerance by sqrt(16 / (15 m + 1)),
  // 1 at full resolution and up to 4 as m approaches 0.
  double m = std::min(magnification, 1.0);
  double w = std::min(destination.getNumBands(), source.getNumBands());
  double effective = w * std::sqrt(1.0666666666666667 / (m + 0.06666666666666667)) * tolerance;

  VXStatus status = destination.getPixelProps().checkCompatibleIgnoringAlpha(source.getPixelProps());
  if (status != VX_OK) return status;
  if (mode != 0 && mode != 1) return VX_ERR_BAD_PARAM;
  VXIDataType type = destination.getPixelProps().getDataType();
  // The scans read every band of both sides in the destination's type; an
  // alpha band of another type would be read out of its bounds.
  if (source.getPixelProps().getDataType() != type) return VX_ERR_PIXEL_DATA_TYPE;
  switch (type) {
    case VXI_DT_UINT8:
      return buildMaskOfType<uint8_t>(mode, blend, effective, destination, destNoData, source, sourceNoData,
                                      columns, rows, mask);
    case VXI_DT_SINT8:
      return buildMaskOfType<int8_t>(mode, blend, effective, destination, destNoData, source, sourceNoData,
                                     columns, rows, mask);
    case VXI_DT_UINT16:
      return buildMaskOfType<uint16_t>(mode, blend, effective, destination, destNoData, source, sourceNoData,
                                       columns, rows, mask);
    case VXI_DT_SINT16:
      return buildMaskOfType<int16_t>(mode, blend, effective, destination, destNoData, source, sourceNoData,
                                      columns, rows, mask);
    case VXI_DT_FLOAT32:
      return buildMaskOfType<float>(mode, blend, effective, destination, destNoData, source, sourceNoData,
                                    columns, rows, mask);
    default:
      return VX_ERR_BAD_PARAM;
  }
}

VXStatus VXISceneBuffer::copyMasked(const VXIRowSpanMask* mask, const VXISceneBuffer& source, bool blend) {
  VXStatus status = m_pixelProps->checkCompatibleIgnoringAlpha(source.getPixelProps());
  if (status != VX_OK) return status;
  if (!blend || (!m_pixelProps->hasAlpha() && !source.getPixelProps().hasAlpha())) {
    // Bands pair by position: with alpha on both sides the alpha band goes
    // too; with alpha on one side only the colour bands do.
    int bands = std::min(m_numBands, source.getNumBands());
    for (int i = 0; i < bands; ++i) {
      status = copyBand(i, source, i, mask);
      if (status != VX_OK) return status;
    }
    return VX_OK;
  }
  double min = 0.0, max = 0.0;
  VXIDataType type = source.getPixelProps().getDataType();
  if (!rangeOfDataType(type, min, max)) return VX_ERR_DATA_TYPE;
  if (m_pixelProps->getDataType() != type) return VX_ERR_PIXEL_DATA_TYPE;
  return statusOfCall([&] {
    compositeAlpha(source, *this, mask, min, max);
    return VX_OK;
  });
}

void VXISceneBuffer::compositeAlpha(const VXISceneBuffer& source, VXISceneBuffer& destination,
                                    const VXIRowSpanMask* mask, double min, double max) {
  VXIImageUtils::withSampleType(
      source.getPixelProps().getDataType(),
      [&](auto t) { compositeOfType<decltype(t)>(source, destination, mask, min, max); }, [] {});
}

}  // namespace Vantrel
