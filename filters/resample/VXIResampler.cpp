/*
 * Implements the shared driver behind every resampler kind: the factory picks a kernel class for a
 * kind and sample type, and each public entry point runs the same sequence. prepareCore builds a
 * column plan and allocates the row table for the call. fillCore then points each table entry at a
 * source row of the current band, clamped to the valid rows and split across two planes when a
 * second is given. runRows steps the vertical position and hands each destination row to the
 * kernel's resampleRow. Release hooks free the per-call buffers on every exit, and because that
 * state lives in members, one object serves only one call at a time.
 */
#include "filters/resample/VXIResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "filters/resample/VXIResamplerKernels.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Truncation toward zero of a position that may lie anywhere (or be NaN),
// saturated well inside int64 so that row and column arithmetic around it
// cannot overflow. Positions that far out only ever select edge samples.
int64_t truncPosition(double p) {
  constexpr double kLimit = 1.0e15;
  // A NaN fails both p > -kLimit and p == p, so it comes out as 0; minus infinity and anything at
  // or below -1e15 come out as -1e15, and the next line does the same above.
  if (!(p > -kLimit)) return p == p ? static_cast<int64_t>(-kLimit) : 0;
  if (!(p < kLimit)) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(p);
}

template <typename T>
std::unique_ptr<T[]> allocateOrThrow(std::size_t n) {
  // Nothrow new plus an explicit check turns allocation failure into the no-memory VXUtilException
  // the entry points document, instead of std::bad_alloc.
  T* p = new (std::nothrow) T[n];
  if (p == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
  return std::unique_ptr<T[]>(p);
}

template <template <typename, typename> class K>
VXIResampler* makeKernel(int32_t dataType) {
  // withSampleType calls the first lambda with a value of the C++ type that dataType names, so K
  // is instantiated for that sample type with double as its second argument; data types it does
  // not accept reach the second lambda, and a failed nothrow new also yields null.
  return VXIImageUtils::withSampleType(
      dataType, [&](auto t) -> VXIResampler* { return new (std::nothrow) K<decltype(t), double>(dataType); },
      []() -> VXIResampler* { return nullptr; });
}

}  // namespace

VXIResampler* VXIResampler::create(int32_t dataType, int32_t kind) {
  // Kinds other than the three enumerators return null without looking at dataType.
  switch (kind) {
    case kNearestNeighbor:
      return makeKernel<NearestNeighbor>(dataType);
    case kBiLinear:
      return makeKernel<BiLinear>(dataType);
    case kBiCubic:
      return makeKernel<BiCubic>(dataType);
    default:
      return nullptr;
  }
}

VXIResampler::VXIResampler(int32_t dataType, int32_t kind, int32_t marginBefore, int32_t marginAfter)
    : m_dataType(dataType), m_kind(kind), m_marginBefore(marginBefore), m_marginAfter(marginAfter) {}

VXIResampler::~VXIResampler() = default;

VXIScene VXIResampler::getSourceScene(VXIImageStage* source, const VXIScene& scene) const {
  const double mag = scene.getMagnification();
  // Both margins are added to the scene's edges and the result is widened outward to whole pixels.
  // Example: x 10.5, width 4, margins -1 and 2 give left floor(9.5) = 9 and right ceil(16.5) = 17,
  // so 8 columns.
  double left = std::floor(scene.getX() + m_marginBefore);
  double top = std::floor(scene.getY() + m_marginBefore);
  double right = std::ceil(scene.getX() + scene.getWidth() + m_marginAfter);
  double bottom = std::ceil(scene.getY() + scene.getHeight() + m_marginAfter);
  if (left < 0.0) left = 0.0;
  if (top < 0.0) top = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Without a source or its dimensions at this magnification, right and bottom are clamped to 0
  // below, so the returned scene has no positive width or height.
  if (source == nullptr || source->getDimsAtMag(mag, width, height) != VX_OK) {
    width = 0;
    height = 0;
  }
  if (right > width) right = width;
  if (bottom > height) bottom = height;
  return VXIScene(left, top, right - left, bottom - top, mag);
}

void VXIResampler::resampleBuffer(VXISceneBuffer& dst, const VXIIntRect& dstRect, const VXISceneBuffer& src,
                                  const VXIRealRect& srcRect) {
  // Steps are source pixels per destination pixel: a source rectangle 100 wide into 50 destination
  // columns gives xStep 2. The whole source window counts as valid, so only its edges are
  // repeated.
  const double xStep = (srcRect.x1 - srcRect.x0) / static_cast<double>(dstRect.getWidth());
  const double yStep = (srcRect.y1 - srcRect.y0) / static_cast<double>(dstRect.getHeight());
  const VXIIntRect whole(0, 0, src.getNumCols() - 1, src.getNumRows() - 1);
  resampleRows(dst, dstRect, src, whole, srcRect.x0, srcRect.y0, xStep, yStep);
}

namespace {

// Releases the row table on every exit path, exceptions included.
struct RowsGuard {
  // References to the caller's rectangles, which outlive the guard because it is a local of the
  // same call.
  VXIResampler& r;
  const VXIIntRect& dstRect;
  const VXIIntRect& srcRect;
  double x0, y0, xs, ys;
  ~RowsGuard() { r.releaseRows(dstRect, srcRect, x0, y0, xs, ys); }
};

uint8_t* destinationRow(VXISceneBuffer& dst, int32_t band, const VXIIntRect& dstRect,
                        std::ptrdiff_t& stride) {
  // Address of dstRect's upper-left sample in one band; the stride spans the buffer's total
  // columns, not dstRect's width, so consecutive rows land one buffer row apart.
  const std::ptrdiff_t size = dst.getPixelProps().getSample(band)->getBytesPerSample();
  stride = static_cast<std::ptrdiff_t>(dst.getTotalNumCols()) * size;
  return static_cast<uint8_t*>(dst.getBandData(band)) + dstRect.y0 * stride + dstRect.x0 * size;
}

}  // namespace

void VXIResampler::resampleRows(VXISceneBuffer& dst, const VXIIntRect& dstRect, const VXISceneBuffer& src,
                                const VXIIntRect& srcPixelRect, double x0, double y0, double xStep,
                                double yStep) {
  // Without source samples there is nothing to read from.
  if (dstRect.isEmpty() || srcPixelRect.isEmpty()) return;
  // The emptiness test comes first, so an empty call allocates nothing; the guard is built right
  // after prepareRows, so a throw from any later step still releases the tables.
  prepareRows(dstRect, srcPixelRect, x0, y0, xStep, yStep);
  RowsGuard guard{*this, dstRect, srcPixelRect, x0, y0, xStep, yStep};
  // Bands the source does not have are left as they are.
  const int32_t bands = std::min<int32_t>(dst.getNumBands(), src.getNumBands());
  for (int32_t b = 0; b < bands; ++b) {
    // The row table is rebuilt per band because each band has its own sample array; the column
    // plan from prepareRows is shared by all bands.
    fillRowTable(b, srcPixelRect, src);
    std::ptrdiff_t stride = 0;
    uint8_t* row = destinationRow(dst, b, dstRect, stride);
    runRows(row, stride, static_cast<int32_t>(dstRect.getHeight()), y0, yStep);
  }
}

void VXIResampler::resampleSplitRows(VXISceneBuffer& dst, const VXIIntRect& dstRect,
                                     const VXISceneBuffer& first, const VXISceneBuffer& second,
                                     const VXIIntRect& srcPixelRect, double x0, double y0, double xStep,
                                     double yStep) {
  // Without source samples there is nothing to read from.
  if (dstRect.isEmpty() || srcPixelRect.isEmpty()) return;
  prepareRows(dstRect, srcPixelRect, x0, y0, xStep, yStep);
  RowsGuard guard{*this, dstRect, srcPixelRect, x0, y0, xStep, yStep};
  // Only bands present in all three buffers are written.
  const int32_t bands =
      std::min<int32_t>(dst.getNumBands(), std::min(first.getNumBands(), second.getNumBands()));
  for (int32_t b = 0; b < bands; ++b) {
    fillSplitRowTable(b, srcPixelRect, first, second);
    std::ptrdiff_t stride = 0;
    uint8_t* row = destinationRow(dst, b, dstRect, stride);
    runRows(row, stride, static_cast<int32_t>(dstRect.getHeight()), y0, yStep);
  }
}

void VXIResampler::resamplePlane(void* dst, std::ptrdiff_t dstStrideBytes, int32_t dstCols, int32_t dstRows,
                                 const VXIResamplerPlane& first, const VXIResamplerPlane* second,
                                 int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, double x0,
                                 double y0, double xStep, double yStep) {
  // Here the source bounds are inclusive integers, so srcX1 < srcX0 or srcY1 < srcY0 marks an
  // empty source.
  if (dstCols <= 0 || dstRows <= 0 || srcX1 < srcX0 || srcY1 < srcY0) return;
  prepareCore(dstCols, srcX0, srcY0, srcX1, srcY1, x0, xStep);
  // Unlike RowsGuard, this guard calls releaseCore directly rather than the virtual releaseRows
  // hook.
  struct Release {
    VXIResampler* r;
    ~Release() { r->releaseCore(); }
  } release{this};
  fillCore(first, second, srcY0, srcY1);
  runRows(static_cast<uint8_t*>(dst), dstStrideBytes, dstRows, y0, yStep);
}

void VXIResampler::prepareRows(const VXIIntRect& dstRect, const VXIIntRect& srcPixelRect, double x0,
                               double /*y0*/, double xStep, double /*yStep*/) {
  prepareCore(static_cast<int32_t>(dstRect.getWidth()), srcPixelRect.x0, srcPixelRect.y0, srcPixelRect.x1,
              srcPixelRect.y1, x0, xStep);
}

void VXIResampler::releaseRows(const VXIIntRect& /*dstRect*/, const VXIIntRect& /*srcPixelRect*/,
                               double /*x0*/, double /*y0*/, double /*xStep*/, double /*yStep*/) {
  releaseCore();
}

void VXIResampler::prepareCore(int32_t outCols, int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1,
                               double x0, double xStep) {
  // Drops any tables left by an earlier call before sizing new ones.
  releaseCore();
  m_outCols = outCols;
  // The width is computed in 64 bits and clamped to 0..INT32_MAX, so an inverted range gives 0
  // columns.
  m_srcCols = static_cast<int32_t>(std::clamp<int64_t>(int64_t{srcX1} - srcX0 + 1, 0, INT32_MAX));
  m_xStart = x0;
  m_xStep = xStep;

  // One entry more on each side than the kernel's margins.
  const int64_t rows = int64_t{srcY1} - srcY0 + 1;
  // Example: 10 valid rows with margins -1 and 2 give 10 + 3 + 2 = 15 entries, and m_rowFirst
  // becomes srcY0 - 2, so the table covers rows srcY0 - 2 .. srcY0 + 12. Zero rows are counted as
  // one.
  const int64_t entries = std::max<int64_t>(rows, 1) + m_marginAfter - m_marginBefore + 2;
  const int32_t taps = m_marginAfter - m_marginBefore + 1;
  const std::size_t cols = static_cast<std::size_t>(std::max(outCols, 0));
  // Sizes are checked before allocating so the byte counts new[] computes cannot wrap; an
  // oversized request is reported as the same no-memory exception.
  if (static_cast<uint64_t>(entries) > SIZE_MAX / sizeof(void*) || cols > SIZE_MAX / (sizeof(double) * 4)) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  m_rowTable = allocateOrThrow<const uint8_t*>(static_cast<std::size_t>(entries));
  // Entry 0 stands for source row srcY0 + marginBefore - 1, the extra entry below the margin.
  m_rowFirst = int64_t{srcY0} + m_marginBefore - 1;
  m_rowCount = entries;

  // Columns: the accumulated position of every output sample, split and
  // clamped once; every destination row of the call uses the same positions.
  m_colIndex = allocateOrThrow<int32_t>(cols * static_cast<std::size_t>(taps));
  m_colFraction = allocateOrThrow<double>(cols);
  // Nearest neighbour gets no row cache, so for that kind rowCache points at nothing usable.
  if (m_kind != kNearestNeighbor) m_rowCache = allocateOrThrow<double>(cols * static_cast<std::size_t>(taps));
  const int64_t last = static_cast<int64_t>(m_srcCols) - 1;
  // Positions accumulate by adding xStep per sample rather than by multiplying.
  double c = x0;
  for (std::size_t i = 0; i < cols; ++i) {
    const int64_t d = truncPosition(c);
    m_colFraction[i] = c - static_cast<double>(d);
    for (int32_t j = 0; j < taps; ++j) {
      // Example: 5 columns (last 4), d 4, margins -1 and 2: taps 3, 4, 5 and 6 become 3, 4, 4 and
      // 4.
      int64_t k = d + m_marginBefore + j;
      // Edge repetition: index 0 when min(k, w - 1) < 0, else w - 1 past the end.
      if (std::min(k, last) < 0) {
        // min(k, last) is also negative when the window has no columns (last is -1), which then
        // yields 0 for every tap.
        k = 0;
      } else if (k >= last) {
        k = last;
      }
      m_colIndex[i * static_cast<std::size_t>(taps) + static_cast<std::size_t>(j)] = static_cast<int32_t>(k);
    }
    c += xStep;
  }
  // Cached row pointers from an earlier call refer to rows of that call, so they are cleared.
  for (auto& r : m_cachedRow) r = nullptr;
}

void VXIResampler::fillCore(const VXIResamplerPlane& first, const VXIResamplerPlane* second, int32_t srcY0,
                            int32_t srcY1) {
  const uint8_t* base0 = static_cast<const uint8_t*>(first.data);
  // With no second plane, n0 is unbounded, so every row comes from first.
  const int64_t n0 = second != nullptr ? first.rows : INT64_MAX;
  // Valid rows are 0..srcY1 - srcY0 relative to srcY0; table entries outside them point at the
  // nearest edge row, which gives vertical edge repetition.
  const int64_t lastRel = std::max<int64_t>(int64_t{srcY1} - srcY0, 0);
  for (int64_t i = 0; i < m_rowCount; ++i) {
    const int64_t rel = std::clamp<int64_t>(m_rowFirst + i - srcY0, 0, lastRel);
    // Example: when first holds 3 rows, relative row 4 maps to row 1 of second.
    if (rel < n0) {
      m_rowTable[static_cast<std::size_t>(i)] = base0 + rel * first.strideBytes;
    } else {
      const uint8_t* base1 = static_cast<const uint8_t*>(second->data);
      m_rowTable[static_cast<std::size_t>(i)] = base1 + (rel - n0) * second->strideBytes;
    }
  }
  // Entries now point into a new band, so cached row pointers are cleared.
  for (auto& r : m_cachedRow) r = nullptr;
}

void VXIResampler::fillRowTable(int32_t band, const VXIIntRect& srcPixelRect, const VXISceneBuffer& src) {
  const std::ptrdiff_t size = src.getPixelProps().getSample(band)->getBytesPerSample();
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(src.getTotalNumCols()) * size;
  VXIResamplerPlane plane;
  // The band's data is offset by srcPixelRect.x0 columns; plane.rows matters to fillCore only when
  // a plane is the first of two.
  plane.data = static_cast<const uint8_t*>(src.getBandData(band)) + srcPixelRect.x0 * size;
  plane.strideBytes = stride;
  plane.rows = src.getNumRows();
  fillCore(plane, nullptr, srcPixelRect.y0, srcPixelRect.y1);
}

void VXIResampler::fillSplitRowTable(int32_t band, const VXIIntRect& srcPixelRect,
                                     const VXISceneBuffer& first, const VXISceneBuffer& second) {
  // The first buffer's sample size serves for both.
  const std::ptrdiff_t size = first.getPixelProps().getSample(band)->getBytesPerSample();
  VXIResamplerPlane a;
  a.data = static_cast<const uint8_t*>(first.getBandData(band)) + srcPixelRect.x0 * size;
  // Each buffer keeps its own stride, taken from its own total columns.
  a.strideBytes = static_cast<std::ptrdiff_t>(first.getTotalNumCols()) * size;
  a.rows = first.getNumRows();
  VXIResamplerPlane b;
  b.data = static_cast<const uint8_t*>(second.getBandData(band)) + srcPixelRect.x0 * size;
  b.strideBytes = static_cast<std::ptrdiff_t>(second.getTotalNumCols()) * size;
  b.rows = second.getNumRows();
  fillCore(a, &b, srcPixelRect.y0, srcPixelRect.y1);
}

void VXIResampler::runRows(uint8_t* dst, std::ptrdiff_t dstStrideBytes, int32_t rows, double y0,
                           double yStep) {
  // As with columns, the vertical position accumulates one yStep per destination row, and dst
  // advances by the caller's stride.
  double y = y0;
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t k = truncPosition(y);
    const double t = y - static_cast<double>(k);
    // The virtual row index is 32-bit; positions beyond it are clamped onto
    // the table first, which selects the same (edge) rows.
    resampleRow(dst, static_cast<int32_t>(clampRowIndex(k)), t);
    dst += dstStrideBytes;
    y += yStep;
  }
}

// Resetting already-empty pointers does nothing, so this runs both at the start of prepareCore and
// from the release hooks; m_rowCount returns to 0.
void VXIResampler::releaseCore() {
  m_rowTable.reset();
  m_colIndex.reset();
  m_colFraction.reset();
  m_rowCache.reset();
  m_rowCount = 0;
  for (auto& r : m_cachedRow) r = nullptr;
}

int64_t VXIResampler::clampRowIndex(int64_t rowIndex) const {
  // Example: srcY0 0, 10 rows and margins -1 and 2 give rowFirst -2 and 15 entries, so lo is -1
  // and hi is 10, and taps k - 1 .. k + 2 stay within table rows -2 .. 12. max(lo, hi) keeps
  // std::clamp's lower bound from exceeding its upper one.
  const int64_t lo = m_rowFirst - m_marginBefore;
  const int64_t hi = m_rowFirst + m_rowCount - 1 - m_marginAfter;
  return std::clamp(rowIndex, lo, std::max(lo, hi));
}

const uint8_t* VXIResampler::tableRow(int64_t r) const {
  // Any row number is clamped onto the table, so at worst it returns an edge entry.
  const int64_t i = std::clamp<int64_t>(r - m_rowFirst, 0, m_rowCount - 1);
  return m_rowTable[static_cast<std::size_t>(i)];
}

VXIIntRect relativePixelRect(const VXIScene& a, const VXIScene& b) {
  // Inclusive bounds: b's first and last column and row minus a's first column and row.
  const int32_t c = a.getFirstCol();
  const int32_t r = a.getFirstRow();
  return VXIIntRect(b.getFirstCol() - c, b.getFirstRow() - r, b.getLastCol() - c, b.getLastRow() - r);
}

VXIRealRect relativeSceneRect(const VXIScene& a, const VXIScene& b) {
  // x1 - x0 equals a's width and y1 - y0 its height, measured in real units from b's upper-left
  // corner.
  VXIRealRect r;
  r.x0 = a.getX() - b.getX();
  r.y0 = a.getY() - b.getY();
  r.x1 = a.getX() + a.getWidth() - b.getX();
  r.y1 = a.getY() + a.getHeight() - b.getY();
  return r;
}

}  // namespace Vantrel
