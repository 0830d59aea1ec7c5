#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIImageStage;
class VXIScene;
class VXISceneBuffer;
struct VXIIntRect;

// A rectangle in real pixel coordinates: (x0, y0) upper-left, (x1, y1)
// lower-right, so x1 - x0 is the width. Source rectangles use it; destination
// rectangles use the integer, inclusive VXIIntRect.
struct VXIRealRect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
};

// One band of source samples as the kernels see it: the address of the first
// sample of the valid window (row 0, column 0), the distance between rows in
// bytes and the number of rows that memory holds.
struct VXIResamplerPlane {
  const void* data = nullptr;
  std::ptrdiff_t strideBytes = 0;
  int32_t rows = 0;
};

// Scales a band-separate block of samples by an arbitrary real factor per
// axis. Destination pixel i of a row is computed at xStart + i * xStep (no
// half-pixel shift). One kind (1 nearest neighbour, 2 bilinear, 3 bicubic)
// per sample type; the factory picks the concrete class.
//
// The source rows of a call are addressed through a row table indexed by
// source row number relative to its lowest entry; rows outside the valid
// rectangle map to its edge rows, so the kernels never test row bounds.
// Columns outside the window repeat the edge columns.
//
// One object serves one call at a time; it keeps per-call state.
class VXIResampler {
 public:
  enum Kind : int32_t { kNearestNeighbor = 1, kBiLinear = 2, kBiCubic = 3 };

  // Null for a data type outside 1..8, a kind outside 1..3, or no memory.
  static VXIResampler* create(int32_t dataType, int32_t kind);

  virtual ~VXIResampler();
  VXIResampler(const VXIResampler&) = delete;
  VXIResampler& operator=(const VXIResampler&) = delete;

  int32_t getKind() const { return m_kind; }
  int32_t getDataType() const { return m_dataType; }
  int32_t getMarginBefore() const { return m_marginBefore; }
  int32_t getMarginAfter() const { return m_marginAfter; }

  // The scene to read from the source so that every sample the kernel
  // touches for positions inside the scene lies in it. Same magnification.
  VXIScene getSourceScene(VXIImageStage* source, const VXIScene& scene) const;

  // Fills dstRect of every band of dst with srcRect of src resampled to
  // dstRect's size. Throws VXUtilException(8) when the row table cannot be
  // allocated.
  void resampleBuffer(VXISceneBuffer& dst, const VXIIntRect& dstRect, const VXISceneBuffer& src,
                      const VXIRealRect& srcRect);

  // The general form: srcPixelRect is the part of src's window holding valid
  // samples; (x0, y0) is the source position of dstRect's upper-left
  // destination pixel in src's window coordinates; steps are source pixels per
  // destination pixel.
  void resampleRows(VXISceneBuffer& dst, const VXIIntRect& dstRect, const VXISceneBuffer& src,
                    const VXIIntRect& srcPixelRect, double x0, double y0, double xStep, double yStep);

  // As resampleRows, with the source rows stacked from two buffers: first
  // supplies the top rows of srcPixelRect (as many as its window has), second
  // the rows after them. Both have the same columns.
  void resampleSplitRows(VXISceneBuffer& dst, const VXIIntRect& dstRect, const VXISceneBuffer& first,
                         const VXISceneBuffer& second, const VXIIntRect& srcPixelRect, double x0, double y0,
                         double xStep, double yStep);

  // Plain-memory form of one band, used by the scene-buffer entry points and
  // by callers that hold their samples elsewhere. The valid source rectangle
  // is columns srcX0..srcX1 and rows srcY0..srcY1 (inclusive) of the planes'
  // coordinates, whose row srcY0 is row 0 of `first`; `second`, when given,
  // continues after first's rows. Throws VXUtilException(8) when out of memory.
  void resamplePlane(void* dst, std::ptrdiff_t dstStrideBytes, int32_t dstCols, int32_t dstRows,
                     const VXIResamplerPlane& first, const VXIResamplerPlane* second, int32_t srcX0,
                     int32_t srcY0, int32_t srcX1, int32_t srcY1, double x0, double y0, double xStep,
                     double yStep);

  // Per-call hooks, in calling order: prepareRows once, then per band
  // fillRowTable (or fillSplitRowTable) and one resampleRow per destination
  // row, then releaseRows.
  virtual void prepareRows(const VXIIntRect& dstRect, const VXIIntRect& srcPixelRect, double x0, double y0,
                           double xStep, double yStep);
  // Writes one destination row from the table rows around rowIndex.
  virtual void resampleRow(void* dstRow, int32_t rowIndex, double rowFraction) = 0;
  virtual void releaseRows(const VXIIntRect& dstRect, const VXIIntRect& srcPixelRect, double x0, double y0,
                           double xStep, double yStep);

  void fillRowTable(int32_t band, const VXIIntRect& srcPixelRect, const VXISceneBuffer& src);
  void fillSplitRowTable(int32_t band, const VXIIntRect& srcPixelRect, const VXISceneBuffer& first,
                         const VXISceneBuffer& second);

 protected:
  VXIResampler(int32_t dataType, int32_t kind, int32_t marginBefore, int32_t marginAfter);

  // Column plan, built once per call: the accumulated position of every
  // output sample split into clamped source column indexes (marginAfter -
  // marginBefore + 1 per sample) and its fraction. Every row of a call uses
  // the same positions, so they are not recomputed per row.
  const int32_t* columnIndexes() const { return m_colIndex.get(); }
  const double* columnFractions() const { return m_colFraction.get(); }
  int32_t taps() const { return m_marginAfter - m_marginBefore + 1; }

  // Source row r (any number) of the current band, clamped onto the table.
  const uint8_t* tableRow(int64_t r) const;
  // The row index clamped so that rowIndex + marginBefore .. rowIndex +
  // marginAfter all lie inside the table; rows past the ends repeat the edge
  // rows, so the clamp changes no result.
  int64_t clampRowIndex(int64_t rowIndex) const;

  // Scratch for kernels that cache per-source-row horizontal results: one
  // array of output-column doubles per kernel tap. Reset per band.
  double* rowCache(int32_t slot) const {
    return m_rowCache.get() + static_cast<std::size_t>(slot) * m_outCols;
  }
  const uint8_t* m_cachedRow[4] = {nullptr, nullptr, nullptr, nullptr};

  int32_t m_outCols = 0;
  int32_t m_srcCols = 0;
  double m_xStart = 0.0;
  double m_xStep = 0.0;

 private:
  void prepareCore(int32_t outCols, int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, double x0,
                   double xStep);
  void fillCore(const VXIResamplerPlane& first, const VXIResamplerPlane* second, int32_t srcY0,
                int32_t srcY1);
  void runRows(uint8_t* dst, std::ptrdiff_t dstStrideBytes, int32_t rows, double y0, double yStep);
  void releaseCore();

  int32_t m_dataType;
  int32_t m_kind;
  int32_t m_marginBefore;
  int32_t m_marginAfter;

  // Row table: entry i holds source row number m_rowFirst + i.
  std::unique_ptr<const uint8_t*[]> m_rowTable;
  int64_t m_rowFirst = 0;
  int64_t m_rowCount = 0;

  std::unique_ptr<int32_t[]> m_colIndex;
  std::unique_ptr<double[]> m_colFraction;
  std::unique_ptr<double[]> m_rowCache;
};

// Scene B's pixel rectangle relative to scene A's first column and row.
VXIIntRect relativePixelRect(const VXIScene& a, const VXIScene& b);
// Scene A's real rectangle relative to scene B's upper-left corner.
VXIRealRect relativeSceneRect(const VXIScene& a, const VXIScene& b);

}  // namespace Vantrel
