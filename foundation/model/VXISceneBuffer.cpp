/*
 * Builds, fills and copies the band buffers of VXISceneBuffer. Each constructor passes its
 * arguments to init, which either points every band at an offset into memory from a caller or
 * parent buffer, or allocates zero-filled owned bands; freeAll releases either kind and also
 * cleans up when init fails partway. Row walks step by getRowBytes, the total-columns stride, but
 * touch only numCols samples per row, so a window inside larger memory leaves the samples around
 * it untouched.
 */
#include "foundation/model/VXISceneBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIRowSpanMask.h"

namespace Vantrel {

// Rounds up by integer division: value 10, multiple 4 gives (13 / 4) * 4 = 12; value 12 stays 12.
uint32_t VXIImageUtils::roundUpToMultiple(uint32_t value, uint32_t multiple) noexcept {
  if (multiple <= 1) return value;
  return ((value + multiple - 1) / multiple) * multiple;
}

namespace {

// A non-positive byte count reads as 0, so sizes built from it become zero instead of huge
// unsigned values.
size_t sampleBytes(const VXIPixel& pixel, int band) {
  int32_t bytes = pixel.getSample(band)->getBytesPerSample();
  return bytes > 0 ? size_t(bytes) : 0;
}

// Fills count samples of size bytes with the value at `value`, by word.
template <typename Word>
void fillWords(void* dst, const void* value, size_t count) {
  Word w;
  std::memcpy(&w, value, sizeof(Word));
  Word* p = static_cast<Word*>(dst);
  std::fill(p, p + count, w);
}

// Only 1-, 2-, 4- and 8-byte samples are written; any other size leaves the row as it was.
void fillRow(void* dst, const void* value, size_t bytes, size_t count) {
  switch (bytes) {
    case 1:
      std::memset(dst, *static_cast<const unsigned char*>(value), count);
      break;
    case 2:
      fillWords<uint16_t>(dst, value, count);
      break;
    case 4:
      fillWords<uint32_t>(dst, value, count);
      break;
    case 8:
      fillWords<uint64_t>(dst, value, count);
      break;
    default:
      break;
  }
}

}  // namespace

VXISceneBuffer::VXISceneBuffer(const VXIPixel& pixel, int32_t numCols, int32_t numRows, void* const* bands,
                               int32_t totalNumCols) {
  if (totalNumCols == 0) totalNumCols = numCols;
  init(pixel, 0, 0, numCols, numRows, bands, totalNumCols, numRows);
}

VXISceneBuffer::VXISceneBuffer(const VXIPixel& pixel, int32_t totalNumCols, int32_t totalNumRows,
                               int32_t colOffset, int32_t rowOffset, int32_t numCols, int32_t numRows,
                               void* const* bands) {
  init(pixel, colOffset, rowOffset, numCols, numRows, bands, totalNumCols, totalNumRows);
}

// Never owns memory: the parent's band table is always allocated, so init takes the viewing branch
// and the totalNumRows of 0 passed to it is not read.
VXISceneBuffer::VXISceneBuffer(const VXISceneBuffer& parent, int32_t colOffset, int32_t rowOffset,
                               int32_t numCols, int32_t numRows) {
  // The parent's band pointers already point at its window, so the offsets
  // count from there.
  init(*parent.m_pixelProps, colOffset, rowOffset, numCols, numRows, parent.m_bandData, parent.m_totalNumCols,
       0);
}

VXISceneBuffer::~VXISceneBuffer() { freeAll(); }

// Band memory came from calloc and is freed only when owned; the pointer table and pixel copy
// always belong to this object. Nulling both makes a second call do nothing.
void VXISceneBuffer::freeAll() noexcept {
  if (m_ownsMemory && m_bandData != nullptr) {
    for (uint16_t b = 0; b < m_numBands; ++b) std::free(m_bandData[b]);
  }
  delete[] m_bandData;
  delete m_pixelProps;
  m_bandData = nullptr;
  m_pixelProps = nullptr;
}

void VXISceneBuffer::init(const VXIPixel& pixel, int32_t colOffset, int32_t rowOffset, int32_t numCols,
                          int32_t numRows, void* const* bands, int32_t totalNumCols, int32_t totalNumRows) {
  try {
    m_numBands = pixel.getNumBands();
    m_pixelProps = new VXIPixel(pixel);
    m_numCols = numCols;
    m_numRows = numRows;
    m_totalNumCols = totalNumCols;
    // The table is value-initialised to nulls and has at least one slot, so freeAll during a
    // partial failure frees only the bands already allocated.
    m_bandData = new void*[m_numBands ? m_numBands : 1]();
    if (bands != nullptr) {
      m_ownsMemory = false;
      for (uint16_t b = 0; b < m_numBands; ++b) {
        // Byte offset of the window's first sample: colOffset 3, rowOffset 2, totalNumCols 100 and
        // 2-byte samples give (3 + 2 * 100) * 2 = 406.
        ptrdiff_t offset =
            (ptrdiff_t(colOffset) + ptrdiff_t(rowOffset) * totalNumCols) * ptrdiff_t(sampleBytes(pixel, b));
        m_bandData[b] = static_cast<unsigned char*>(bands[b]) + offset;
      }
    } else {
      // Set before allocating so that a failure at a later band still frees the earlier ones.
      m_ownsMemory = true;
      size_t samples = size_t(std::max(totalNumCols, 0)) * size_t(std::max(totalNumRows, 0));
      for (uint16_t b = 0; b < m_numBands; ++b) {
        size_t bytes = samples * sampleBytes(pixel, b);
        if (bytes / (sampleBytes(pixel, b) ? sampleBytes(pixel, b) : 1) != samples)
          throw VXUtilException(VX_ERR_NO_MEMORY);
        // calloc: an owning buffer starts zero-filled.
        m_bandData[b] = std::calloc(bytes ? bytes : 1, 1);
        // Asking for at least one byte makes a null result mean failure, not an empty request.
        if (m_bandData[b] == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
      }
    }
  } catch (const std::bad_alloc&) {
    // bad_alloc from new becomes the library's no-memory exception once the partial state is
    // released.
    freeAll();
    throw VXUtilException(VX_ERR_NO_MEMORY);
  } catch (...) {
    freeAll();
    throw;
  }
}

int32_t VXISceneBuffer::getNumPixels() const noexcept {
  if (m_numCols <= 0 || m_numRows <= 0) return 0;
  int64_t n = int64_t(m_numCols) * int64_t(m_numRows);
  return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

uint16_t VXISceneBuffer::getBandIndex(int band) const noexcept {
  return static_cast<uint16_t>(m_pixelProps->getSample(band)->getBandIndex());
}

// The stride is the same count of samples for all bands but differs in bytes: totalNumCols 100
// gives 100 bytes for 1-byte and 400 for 4-byte samples.
size_t VXISceneBuffer::getRowBytes(int band) const noexcept {
  return size_t(std::max(m_totalNumCols, 0)) * sampleBytes(*m_pixelProps, band);
}

VXStatus VXISceneBuffer::fill(const VXIPixel& pixel) {
  for (uint16_t b = 0; b < m_numBands; ++b) {
    const VXISample* mine = m_pixelProps->getSample(b);
    int32_t index = mine->getBandIndex();
    // The pixel's sample is looked up by this band's image index, not by position b, and only the
    // data type is compared.
    if (index < 0 || index >= pixel.getNumBands()) return VX_ERR_PIXEL_BANDS;
    if (pixel.getSample(index)->getDataType() != mine->getDataType()) return VX_ERR_PIXEL_DATA_TYPE;
  }
  for (uint16_t b = 0; b < m_numBands; ++b) fillBand(pixel, b);
  return VX_OK;
}

// Writes numCols samples per row at this buffer's sample size, taking that many bytes from the
// start of the pixel sample's value slot; an out-of-range index writes nothing.
void VXISceneBuffer::fillBand(const VXIPixel& pixel, int band) {
  if (m_numCols <= 0 || m_numRows <= 0) return;
  int32_t index = m_pixelProps->getSample(band)->getBandIndex();
  if (index < 0 || index >= pixel.getNumBands()) return;
  const void* value = pixel.getSample(index)->getValueAddr();
  size_t bytes = sampleBytes(*m_pixelProps, band);
  unsigned char* row = static_cast<unsigned char*>(m_bandData[band]);
  size_t stride = getRowBytes(band);
  for (int32_t r = 0; r < m_numRows; ++r, row += stride) fillRow(row, value, bytes, size_t(m_numCols));
}

void VXISceneBuffer::zeroFill() {
  if (m_numCols <= 0 || m_numRows <= 0) return;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    size_t rowBytes = size_t(m_numCols) * sampleBytes(*m_pixelProps, b);
    unsigned char* row = static_cast<unsigned char*>(m_bandData[b]);
    size_t stride = getRowBytes(b);
    // When the stride equals the row's bytes the window spans whole rows, so the band is one
    // contiguous block cleared by a single memset.
    if (stride == rowBytes) {
      std::memset(row, 0, rowBytes * size_t(m_numRows));
      continue;
    }
    for (int32_t r = 0; r < m_numRows; ++r, row += stride) std::memset(row, 0, rowBytes);
  }
}

// Each source array is packed, so it advances numCols samples per row while the destination
// advances by the full stride; each must hold numCols x numRows samples.
VXStatus VXISceneBuffer::importData(const void* const* bandArrays) {
  if (m_numCols <= 0 || m_numRows <= 0) return VX_OK;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    size_t rowBytes = size_t(m_numCols) * sampleBytes(*m_pixelProps, b);
    const unsigned char* src = static_cast<const unsigned char*>(bandArrays[b]);
    unsigned char* dst = static_cast<unsigned char*>(m_bandData[b]);
    size_t stride = getRowBytes(b);
    for (int32_t r = 0; r < m_numRows; ++r, dst += stride, src += rowBytes) std::memcpy(dst, src, rowBytes);
  }
  return VX_OK;
}

namespace {

// Output row r starts at r x cols x pixelBytes and this band's sample sits offset bytes into each
// pixel; bands of 1, 2 and 1 bytes give pixelBytes 4 and offsets 0, 1 and 3.
template <typename T>
void interleaveBand(unsigned char* out, size_t pixelBytes, size_t offset, const unsigned char* band,
                    size_t stride, int32_t cols, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, band += stride) {
    const T* src = reinterpret_cast<const T*>(band);
    unsigned char* dst = out + size_t(r) * size_t(cols) * pixelBytes + offset;
    for (int32_t c = 0; c < cols; ++c, dst += pixelBytes) std::memcpy(dst, &src[c], sizeof(T));
  }
}

}  // namespace

VXStatus VXISceneBuffer::exportInterleaved(void*& out) const {
  size_t pixelBytes = 0;
  for (uint16_t b = 0; b < m_numBands; ++b) pixelBytes += sampleBytes(*m_pixelProps, b);
  size_t cols = size_t(std::max(m_numCols, 0));
  size_t rows = size_t(std::max(m_numRows, 0));
  // out is allocated before the sample sizes are checked, so after a data-type error a block
  // allocated here is still in out for the caller to free.
  if (out == nullptr) {
    size_t total = rows * cols * pixelBytes;
    out = std::malloc(total ? total : 1);
    if (out == nullptr) return VX_ERR_NO_MEMORY;
  }
  for (uint16_t b = 0; b < m_numBands; ++b) {
    size_t bytes = sampleBytes(*m_pixelProps, b);
    if (bytes != 1 && bytes != 2 && bytes != 4) return VX_ERR_DATA_TYPE;
  }
  // Each sample keeps its own size inside the pixel, so bands of different
  // sizes fill exactly bytes-per-pixel and never run past the block.
  unsigned char* dst = static_cast<unsigned char*>(out);
  size_t offset = 0;
  for (uint16_t b = 0; b < m_numBands; ++b) {
    const unsigned char* band = static_cast<const unsigned char*>(m_bandData[b]);
    size_t bytes = sampleBytes(*m_pixelProps, b);
    switch (bytes) {
      case 1:
        interleaveBand<uint8_t>(dst, pixelBytes, offset, band, getRowBytes(b), m_numCols, m_numRows);
        break;
      case 2:
        interleaveBand<uint16_t>(dst, pixelBytes, offset, band, getRowBytes(b), m_numCols, m_numRows);
        break;
      default:
        // Only 4-byte samples reach here, the check above having returned for every size but 1, 2
        // and 4.
        interleaveBand<uint32_t>(dst, pixelBytes, offset, band, getRowBytes(b), m_numCols, m_numRows);
        break;
    }
    offset += bytes;
  }
  return VX_OK;
}

VXStatus VXISceneBuffer::copyBand(int dstBand, const VXISceneBuffer& source, int srcBand,
                                  const VXIRowSpanMask* mask) {
  // Both windows are read from their first sample and only the shared columns and rows are copied.
  int32_t cols = std::min(m_numCols, source.m_numCols);
  int32_t rows = std::min(m_numRows, source.m_numRows);
  size_t bytes = sampleBytes(*m_pixelProps, dstBand);
  // Copying with the destination's size from a narrower source band would
  // read past the source's rows.
  if (bytes != sampleBytes(*source.m_pixelProps, srcBand)) return VX_ERR_PIXEL_DATA_TYPE;
  if (cols <= 0 || rows <= 0) return VX_OK;
  unsigned char* dst = static_cast<unsigned char*>(m_bandData[dstBand]);
  const unsigned char* src = static_cast<const unsigned char*>(source.m_bandData[srcBand]);
  size_t dstStride = getRowBytes(dstBand);
  size_t srcStride = source.getRowBytes(srcBand);
  if (mask == nullptr) {
    size_t rowBytes = size_t(cols) * bytes;
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) std::memcpy(dst, src, rowBytes);
    return VX_OK;
  }
  for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
    const VXIRowSpanList* list = mask->getRow(r);
    if (list == nullptr) continue;
    for (const VXIRowSpan* run = list->lowerBound(0); run != list->end(); ++run) {
      int32_t c0 = std::max(run->start, 0);
      // Spans are inclusive, so end + 1 makes a half-open range, clipped to the common columns: a
      // span 5..9 with 8 columns copies columns 5, 6 and 7.
      int32_t c1 = std::min(int64_t(run->end) + 1, int64_t(cols));
      if (c1 <= c0) continue;
      std::memcpy(dst + size_t(c0) * bytes, src + size_t(c0) * bytes, size_t(c1 - c0) * bytes);
    }
  }
  return VX_OK;
}

}  // namespace Vantrel
