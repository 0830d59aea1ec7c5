/*
 * Writes a scene as an uncompressed bottom-up BMP. initialize accepts only uint8 gray or RGB and,
 * for RGB, reads through a band-select filter that yields blue, green, red. writeBegin checks the
 * size against the format's fields, writes zeros for the whole file, goes back to write the
 * headers (and, for gray, the palette), and leaves the stream at the end. Each writeStrip
 * interleaves its rows in m_stripBuffer and writes them in reverse just below the bytes already
 * placed, counted back from the file's end. m_bytesWritten carries that offset from strip to
 * strip, so strips must arrive top first after writeBegin.
 */
#include "sources/formats/BMPImageWriter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/VXIBandSelectFilter.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/InterleavedRows.h"

namespace Vantrel {

namespace {

constexpr uint16_t kBitmapType = 0x4D42;  // "BM"
// The reservation writes zeros in blocks of this size, which bounds the buffer it needs.
constexpr uint32_t kReserveBlock = 65536;
// Statuses of the stream classes themselves (145003 and up).
constexpr int kFirstStreamStatus = VX_ERR_STREAM_NO_PATH;

// Little-endian, as the format requires; e.g. put32 with 0x12345678 stores 78 56 34 12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

BMPImageWriter::BMPImageWriter() : VXIGeoFileImageWriter(true) {}

BMPImageWriter::~BMPImageWriter() = default;

VXStatus BMPImageWriter::initialize(VXIImageStage* source) {
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (pixel->getDataType() != VXI_DT_UINT8) return VX_ERR_WRITER_DATA_TYPE;
  const VXIColorSpace cs = pixel->getColorSpace();
  if (cs != VXI_CS_GRAY && cs != VXI_CS_RGB) return VX_ERR_WRITER_COLOR_SPACE;
  m_gray = cs == VXI_CS_GRAY;
  if (!m_gray) {
    VXIBandSelectFilter* bgr = VXIBandSelectFilter::create();
    if (bgr == nullptr) return VX_ERR_NO_MEMORY;
    const uint16_t order[3] = {2, 1, 0};
    status = bgr->initialize(source, order, 3, VXI_CS_RGB);
    // The writer holds the filter from here on (and through it the source).
    if (status == VX_OK) status = setImage(bgr);
    // The local reference is released on success and on failure alike.
    bgr->release();
    if (status != VX_OK) return status;
  }
  // The strip buffer is made last; writeBegin refuses to start without it.
  m_stripBuffer.reset(new (std::nothrow) VXByteBuffer());
  return m_stripBuffer ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus BMPImageWriter::writeFailureStatus(VXStatus streamStatus) const {
  // 27 (EFBIG) or 28 (ENOSPC) would read as unrelated codes of this system.
  return streamStatus >= kFirstStreamStatus ? streamStatus : VX_ERR_TIFFW_WRITE;
}

VXStatus BMPImageWriter::streamFailure() {
  VXIOStreamInf* s = getOutputStream();
  return writeFailureStatus(s != nullptr ? VXStatus(s->lastError()) : VX_ERR_FAILURE);
}

uint64_t BMPImageWriter::fileBytes(uint64_t cols, uint64_t rows, bool gray) {
  // Example: 5 colour columns make 15 bytes, padded to 16; 5 gray columns make 5, padded to 8.
  const uint64_t padded = (cols * (gray ? 1 : 3) + 3) / 4 * 4;  // rows end on 4 bytes
  // Example: a 5 × 2 colour bitmap takes 16 × 2 + 14 + 40 = 86 bytes.
  return padded * rows + kFileHeaderBytes + kInfoHeaderBytes + (gray ? kPaletteBytes : 0);
}

bool BMPImageWriter::fits(uint64_t cols, uint64_t rows, bool gray) {
  // Sides within the signed fields keep the product within 64 bits.
  return cols <= kMaxSide && rows <= kMaxSide && fileBytes(cols, rows, gray) <= kMaxFileBytes;
}

VXStatus BMPImageWriter::writeBegin(const VXIScene& scene) {
  if (getImage() == nullptr || !m_stripBuffer) return VX_ERR_NOT_INITIALIZED;
  const int64_t cols = scene.getNumCols(), rows = scene.getNumRows();
  if (cols <= 0 || rows <= 0) return VX_ERR_SCENE_INVALID;
  // The size is checked before the base writeBegin, so nothing is opened for a bitmap that cannot
  // fit.
  if (!fits(uint64_t(cols), uint64_t(rows), m_gray)) return VX_ERR_TIFFW_MISSING_VALUE;
  const uint64_t bytesPerPixel = m_gray ? 1 : 3;
  const uint64_t rowLength = uint64_t(cols) * bytesPerPixel;
  const uint64_t padded = (rowLength + 3) / 4 * 4;
  const uint64_t offset = kFileHeaderBytes + kInfoHeaderBytes + (m_gray ? kPaletteBytes : 0);
  const uint64_t fileSize = fileBytes(uint64_t(cols), uint64_t(rows), m_gray);

  VXStatus status = VXIGeoFileImageWriter::writeBegin(scene);
  if (status != VX_OK) return status;
  // These narrowings cannot overflow, because fits bounds the whole file, and so every row, by
  // UINT32_MAX.
  m_rowLength = uint32_t(rowLength);
  m_paddedRowLength = uint32_t(padded);
  m_padLength = uint32_t(padded - rowLength);
  m_bytesWritten = 0;
  VXIOStreamInf* stream = getOutputStream();
  if (stream == nullptr) return failWrite(VX_ERR_WRITER_PRECONDITION);

  // Reserve the whole file, so strips can be placed from its end.
  {
    std::vector<uint8_t> zeros;
    try {
      zeros.assign(size_t(std::min<uint64_t>(fileSize, kReserveBlock)), 0);
    } catch (const std::bad_alloc&) {
      return failWrite(VX_ERR_NO_MEMORY);
    }
    // Example: 150000 bytes are written as 65536, 65536 and 18928.
    for (uint64_t left = fileSize; left > 0;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(left, kReserveBlock));
      if (stream->write(zeros.data(), n) != n) return failWrite(streamFailure());
      left -= n;
    }
  }
  // A seek flushes what the stream holds: on a full disk it is the seek
  // that fails.
  if ((status = stream->seek(0, VX_SEEK_BEGIN)) != VX_OK) return failWrite(writeFailureStatus(status));

  // Fields at offsets 0, 2, 10, 14, 18, 22, 26, 28 and 34 are type, file size, pixel offset, info
  // size, width, height, planes, bits per pixel and image size; compression and the remaining
  // fields stay zero, which is uncompressed.
  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  put16(header + 0, kBitmapType);
  put32(header + 2, uint32_t(fileSize));
  put32(header + 10, uint32_t(offset));
  put32(header + 14, kInfoHeaderBytes);
  put32(header + 18, uint32_t(cols));
  put32(header + 22, uint32_t(rows));  // positive: bottom-up
  put16(header + 26, 1);
  put16(header + 28, uint16_t(8 * bytesPerPixel));
  // Only the gray image records its pixel byte count; colour leaves it 0, which uncompressed
  // bitmaps allow.
  put32(header + 34, m_gray ? uint32_t(padded * uint64_t(rows)) : 0);
  if (stream->write(header, sizeof header) != sizeof header) return failWrite(streamFailure());
  if (m_gray) {
    uint8_t palette[kPaletteBytes];
    for (int i = 0; i < 256; ++i) {
      // Entry i is blue, green and red all set to i, plus a zero byte, so the gray value maps to
      // itself.
      palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = uint8_t(i);
      palette[4 * i + 3] = 0;
    }
    if (stream->write(palette, kPaletteBytes) != kPaletteBytes) return failWrite(streamFailure());
  }
  // Leaving the stream at the end lets writeStrip find the file size with tell.
  if ((status = stream->seek(0, VX_SEEK_END)) != VX_OK) return failWrite(writeFailureStatus(status));
  return VX_OK;
}

VXStatus BMPImageWriter::writeStrip(VXISceneBuffer& buffer, const VXIScene&) {
  VXIOStreamInf* stream = getOutputStream();
  if (stream == nullptr) return VX_ERR_WRITER_PRECONDITION_2;
  // A negative row count counts as zero.
  const uint64_t rows = uint64_t(std::max(buffer.getNumRows(), 0));
  const uint64_t bytes = rows * m_rowLength;
  // The buffer holds unpadded rows; padding is added only as they are written.
  if (bytes > UINT32_MAX || !m_stripBuffer->resize(uint32_t(bytes))) return VX_ERR_WRITER_ROW_BUFFER;
  void* out = m_stripBuffer->data();
  VXStatus status = interleaveRows(buffer, out);
  if (status != VX_OK) return status;
  if ((status = stream->seek(0, VX_SEEK_END)) != VX_OK) return writeFailureStatus(status);
  const int64_t end = stream->tell();
  // Example: gray, 4 columns by 6 rows, pixels from 1078 to a file end of 1102; 2-row strips go to
  // 1094, then 1086, then 1078.
  const int64_t at = end - int64_t(rows * m_paddedRowLength + m_bytesWritten);
  if (end < 0 || at < 0) return writeFailureStatus(VX_ERR_FAILURE);
  if ((status = stream->seek(at, VX_SEEK_BEGIN)) != VX_OK) return writeFailureStatus(status);
  static const uint8_t kZeros[4] = {};
  const auto* data = static_cast<const uint8_t*>(out);
  // The strip's last row is written first, so its top row lands highest in the file; each row is
  // followed by its zero padding.
  for (uint64_t r = rows; r-- > 0;) {
    if (stream->write(data + r * m_rowLength, m_rowLength) != m_rowLength) return streamFailure();
    if (m_padLength != 0 && stream->write(kZeros, m_padLength) != m_padLength) return streamFailure();
  }
  // The total lets the next strip start right below this one.
  m_bytesWritten += rows * m_paddedRowLength;
  return VX_OK;
}

// The header already holds the final size, so nothing is patched at the end.
VXStatus BMPImageWriter::writeEnd() { return VXIGeoFileImageWriter::writeEnd(); }

}  // namespace Vantrel
