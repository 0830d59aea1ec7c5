#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

class VXIRowSpanMask;
class VXIMaskSource;
class VXIScene;

namespace VXIImageUtils {
// The smallest multiple of `multiple` not below value, in unsigned 32-bit
// arithmetic; the value itself for a multiple of 0 or 1. Writers pad rows
// with it.
uint32_t roundUpToMultiple(uint32_t value, uint32_t multiple) noexcept;
}  // namespace VXIImageUtils

// The pixels of one rectangular window, band by band: each band is a
// separate 2-D array of samples in the host's byte order, and all bands share
// one row stride (totalNumCols samples). Sample (r, c) of band b lies at
// getBandData(b) + (r * totalNumCols + c) * bytes(b).
//
// A buffer either owns its band memory (allocated zero-filled) or views
// memory that belongs to someone else: a caller's arrays or a window of
// another buffer. Nothing checks that a window lies inside the memory it
// views; callers pass windows that do.
class VXISceneBuffer {
 public:
  // The everyday form. Null bands allocates numRows rows of totalNumCols
  // samples per band; totalNumCols 0 means numCols.
  VXISceneBuffer(const VXIPixel& pixel, int32_t numCols, int32_t numRows, void* const* bands = nullptr,
                 int32_t totalNumCols = 0);
  // A numCols x numRows window at (colOffset, rowOffset) of caller memory of
  // totalNumCols x totalNumRows samples per band. Null bands allocates that
  // memory instead and the window starts at its first sample.
  VXISceneBuffer(const VXIPixel& pixel, int32_t totalNumCols, int32_t totalNumRows, int32_t colOffset,
                 int32_t rowOffset, int32_t numCols, int32_t numRows, void* const* bands);
  // A view of a window of another buffer; offsets count from the parent's
  // window. Never owns memory; the parent must outlive it.
  VXISceneBuffer(const VXISceneBuffer& parent, int32_t colOffset, int32_t rowOffset, int32_t numCols,
                 int32_t numRows);
  ~VXISceneBuffer();
  VXISceneBuffer(const VXISceneBuffer&) = delete;
  VXISceneBuffer& operator=(const VXISceneBuffer&) = delete;

  uint16_t getNumBands() const noexcept { return m_numBands; }
  const VXIPixel& getPixelProps() const noexcept { return *m_pixelProps; }
  int32_t getNumCols() const noexcept { return m_numCols; }
  int32_t getNumRows() const noexcept { return m_numRows; }
  int32_t getTotalNumCols() const noexcept { return m_totalNumCols; }
  // Saturates at INT32_MAX rather than wrapping, so a huge window never
  // passes for an empty one; 0 when either side is not positive.
  int32_t getNumPixels() const noexcept;
  bool ownsMemory() const noexcept { return m_ownsMemory; }
  // Address of the window's first sample of a band (no range check).
  void* getBandData(int band) const noexcept { return m_bandData[band]; }
  // Which image band this buffer band holds.
  uint16_t getBandIndex(int band) const noexcept;
  // Bytes per row step of a band.
  size_t getRowBytes(int band) const noexcept;

  // Every sample takes the value the given pixel holds at that sample's band
  // index. 50018 when the pixel lacks a band index (or it is negative),
  // 50016 when a type differs; nothing is written then.
  VXStatus fill(const VXIPixel& pixel);
  // The same for one band, without the fit check.
  void fillBand(const VXIPixel& pixel, int band);
  void zeroFill();
  // One packed numCols x numRows array per band, copied into the window.
  VXStatus importData(const void* const* bandArrays);
  // The window as one band-interleaved-by-pixel block, each sample in its
  // own size (numRows x numCols x bytes per pixel in all). A null `out`
  // allocates the block with malloc(); the caller frees it. 8 when that
  // fails; 50001 for 8-byte samples.
  VXStatus exportInterleaved(void*& out) const;
  // Copies band srcBand of source into band dstBand over the common window,
  // all of it or only the pixels of the mask. 50016 when the two bands'
  // samples differ in size.
  VXStatus copyBand(int dstBand, const VXISceneBuffer& source, int srcBand,
                    const VXIRowSpanMask* mask = nullptr);

  // Masked merge of a source buffer into this one (see VXISceneBufferMerge).
  // Modes: 0 the source wins where it holds data; 1 as 0 unless this buffer
  // clearly holds data and the source only marginally; 2 no test.
  VXStatus merge(int mode, const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                 const VXIPixel* destNoData, VXIMaskSource* maskSource, const VXIScene& scene,
                 double tolerance, bool blend);
  // Copies (or, with blending and alpha, composites) the pixels of the mask
  // (all pixels when null) from source into this buffer.
  VXStatus copyMasked(const VXIRowSpanMask* mask, const VXISceneBuffer& source, bool blend);
  // The test step of a merge: one mask row per common row, holding the
  // columns where the source wins.
  static VXStatus buildMergeMask(int mode, double magnification, double tolerance, bool blend,
                                 const VXISceneBuffer& destination, const VXIPixel* destNoData,
                                 const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                                 VXIRowSpanMask& mask);
  // Porter-Duff "over" of source onto destination for the pixels of the
  // mask; min and max are the range of the source's data type.
  static void compositeAlpha(const VXISceneBuffer& source, VXISceneBuffer& destination,
                             const VXIRowSpanMask* mask, double min, double max);

 private:
  void init(const VXIPixel& pixel, int32_t colOffset, int32_t rowOffset, int32_t numCols, int32_t numRows,
            void* const* bands, int32_t totalNumCols, int32_t totalNumRows);
  void freeAll() noexcept;
  VXStatus mergeUnguarded(int mode, const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                          const VXIPixel* destNoData, VXIMaskSource* maskSource, const VXIScene& scene,
                          double tolerance, bool blend);
  static VXStatus buildMergeMaskUnguarded(int mode, double magnification, double tolerance, bool blend,
                                          const VXISceneBuffer& destination, const VXIPixel* destNoData,
                                          const VXISceneBuffer& source, const VXIPixel* sourceNoData,
                                          VXIRowSpanMask& mask);

  uint16_t m_numBands = 0;
  VXIPixel* m_pixelProps = nullptr;
  int32_t m_numCols = 0;
  int32_t m_numRows = 0;
  int32_t m_totalNumCols = 0;
  void** m_bandData = nullptr;
  bool m_ownsMemory = false;
};

}  // namespace Vantrel
