/*
 * Streams an image to PNG through libpng. initialize checks the source's type and colour space.
 * writeBegin creates the write and info structures, sends output to the writer's stream and writes
 * the header. Each writeStrip interleaves bands into rows, and writeEnd writes the trailer. libpng
 * errors reach onError, which records the text and long-jumps back to the setjmp in startPng,
 * writeOneRow or endPng, each of which turns the jump into VX_ERR_PNGW_LIBRARY.
 */
#include "sources/formats/PNGImageWriter.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

// Ties kMaxSide to the libpng limits it is documented as.
static_assert(Vantrel::PNGImageWriter::kMaxSide == PNG_USER_WIDTH_MAX &&
              Vantrel::PNGImageWriter::kMaxSide == PNG_USER_HEIGHT_MAX);

namespace Vantrel {

// Given to libpng as both its error pointer and its I/O pointer. row is scratch space for
// interleaving bands.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  VXIOStreamInf* stream = nullptr;
  std::string error;
  std::vector<uint8_t> row;
};

namespace {

void onError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngWriteState*>(png_get_error_ptr(png));
  // Assigning the text may throw, so the exception is caught here; only the long jump leaves the
  // callback.
  try {
    s->error = message != nullptr ? message : "";
  } catch (...) {
    s->error.clear();  // the status carries the failure; the text is extra
  }
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
  size_t done = 0;
  while (done < length) {
    // The stream takes 32-bit lengths, so a buffer goes in pieces of at most 1 GiB. A short write
    // raises a libpng error, which lands at the active setjmp.
    const uint32_t want = uint32_t(std::min<size_t>(length - done, 1u << 30));
    if (s->stream->write(data + done, want) != want) png_error(png, "Write Error");
    done += want;
  }
}

void flushData(png_structp) {}

// Everything read from the source is gathered here before startPng, so the setjmp scope holds only
// libpng calls and no objects a long jump would skip.
struct Header {
  uint32_t width, height;
  int bitDepth, colorType;
  bool swap;
  bool hasBackground;
  png_color_16 background;
};

// Each entry into libpng sets its own jump point, since a jmp_buf is valid only while the function
// that set it is running.
VXStatus startPng(PngWriteState& s, const Header& h) {
  if (setjmp(png_jmpbuf(s.png))) return VX_ERR_PNGW_LIBRARY;
  png_set_write_fn(s.png, &s, writeData, flushData);
  png_set_IHDR(s.png, s.info, h.width, h.height, h.bitDepth, h.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (h.hasBackground) {
    png_color_16 bg = h.background;
    png_set_bKGD(s.png, s.info, &bg);
  }
  png_write_info(s.png, s.info);
  // Samples are handed over in the machine's little-endian order.
  if (h.swap) png_set_swap(s.png);
  return VX_OK;
}

VXStatus writeOneRow(PngWriteState& s, png_const_bytep row) {
  if (setjmp(png_jmpbuf(s.png))) return VX_ERR_PNGW_LIBRARY;
  png_write_row(s.png, row);
  return VX_OK;
}

VXStatus endPng(PngWriteState& s) {
  if (setjmp(png_jmpbuf(s.png))) return VX_ERR_PNGW_LIBRARY;
  png_write_end(s.png, nullptr);
  return VX_OK;
}

}  // namespace

PNGImageWriter::PNGImageWriter() : VXIGeoFileImageWriter(true) {}

PNGImageWriter::~PNGImageWriter() { release(); }

const std::string& PNGImageWriter::lastError() const {
  static const std::string none;
  return m_state ? m_state->error : none;
}

// The state object stays, so lastError still reads the last message. Only the libpng structures
// go, and with png null, later strips return VX_ERR_NOT_INITIALIZED.
void PNGImageWriter::release() {
  if (m_state && m_state->png != nullptr) png_destroy_write_struct(&m_state->png, &m_state->info);
  if (m_state) {
    m_state->png = nullptr;
    m_state->info = nullptr;
  }
}

VXStatus PNGImageWriter::initialize(VXIImageStage* source) {
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIDataType type = pixel->getDataType();
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16) return VX_ERR_WRITER_DATA_TYPE;
  const VXIColorSpace cs = pixel->getColorSpaceWithoutAlpha();
  if (cs != VXI_CS_GRAY && cs != VXI_CS_RGB) return VX_ERR_WRITER_COLOR_SPACE;
  return VX_OK;
}

VXStatus PNGImageWriter::writeBegin(const VXIScene& scene) {
  VXIImageStage* source = getImage();
  if (source == nullptr) return VX_ERR_NOT_INITIALIZED;
  VXStatus status = VXIGeoFileImageWriter::writeBegin(scene);
  if (status != VX_OK) return status;
  // Structures left from an earlier write are released before fresh ones are made.
  release();
  m_state.reset(new (std::nothrow) PngWriteState());
  if (!m_state) return failWrite(VX_ERR_NO_MEMORY);
  m_state->stream = getOutputStream();
  m_state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, m_state.get(), onError, onWarning);
  if (m_state->png != nullptr) m_state->info = png_create_info_struct(m_state->png);
  if (m_state->png == nullptr || m_state->info == nullptr) return failWrite(VX_ERR_PNGW_CREATE);

  const VXIPixel& pixel = *source->getPixelProps();
  const bool gray = pixel.getColorSpaceWithoutAlpha() == VXI_CS_GRAY;
  const bool alpha = pixel.hasAlpha();
  Header h{};
  h.width = uint32_t(scene.getNumCols());
  h.height = uint32_t(scene.getNumRows());
  h.bitDepth = pixel.getDataType() == VXI_DT_UINT16 ? 16 : 8;
  // Alpha picks the _ALPHA variant: gray with alpha gives PNG_COLOR_TYPE_GRAY_ALPHA, and RGB
  // without alpha gives PNG_COLOR_TYPE_RGB.
  h.colorType = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                     : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  h.swap = h.bitDepth == 16;
  if (const VXIPixel* bg = source->getBackgroundPixel()) {
    h.hasBackground = true;
    auto value = [&](int b) {
      return png_uint_16(h.bitDepth == 16 ? bg->getSample(b)->getValueUint16()
                                          : bg->getSample(b)->getValueUint8());
    };
    if (gray) {
      h.background.gray = value(0);
    } else if (bg->getNumBands() >= 3) {
      h.background.red = value(0);
      h.background.green = value(1);
      h.background.blue = value(2);
    }
  }
  status = startPng(*m_state, h);
  return status == VX_OK ? VX_OK : failWrite(status);
}

VXStatus PNGImageWriter::writeStrip(VXISceneBuffer& buffer, const VXIScene&) {
  if (!m_state || m_state->png == nullptr) return VX_ERR_NOT_INITIALIZED;
  // At most four bands (gray, gray and alpha, RGB, RGBA) go into a row.
  const int bands = std::min<int>(buffer.getNumBands(), 4);
  const VXIDataType type = buffer.getPixelProps().getDataType();
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16) return VX_ERR_WRITER_DATA_TYPE;
  const size_t bytes = type == VXI_DT_UINT16 ? 2 : 1;
  const size_t cols = size_t(std::max(buffer.getNumCols(), 0));
  // Buffer rows may be wider than the strip, so rows step by the total column count.
  const size_t stride = size_t(buffer.getTotalNumCols()) * bytes;
  if (bands > 1) {
    try {
      m_state->row.resize(bytes * size_t(bands) * cols);
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
  }
  for (int r = 0; r < buffer.getNumRows(); ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(buffer.getBandData(0)) + size_t(r) * stride;
    // A single band is passed straight from the buffer; several bands are interleaved into the
    // scratch row.
    if (bands > 1) {
      uint8_t* out = m_state->row.data();
      for (int b = 0; b < bands; ++b) {
        const uint8_t* in = static_cast<const uint8_t*>(buffer.getBandData(b)) + size_t(r) * stride;
        // Band b of pixel c goes to byte (c * bands + b) * bytes: with 16-bit RGB, band 2 of pixel
        // 1 starts at byte 10.
        for (size_t c = 0; c < cols; ++c) std::memcpy(out + (c * bands + b) * bytes, in + c * bytes, bytes);
      }
      row = out;
    }
    const VXStatus status = writeOneRow(*m_state, row);
    if (status != VX_OK) {
      // Releasing here keeps libpng from being called again after its error.
      release();
      return status;
    }
  }
  return VX_OK;
}

VXStatus PNGImageWriter::writeEnd() {
  VXStatus status = VX_OK;
  // endPng runs only while the structures exist. Either way they are released before the base
  // class finishes or aborts the file.
  if (m_state && m_state->png != nullptr) status = endPng(*m_state);
  release();
  if (status != VX_OK) {
    (void)abort();  // the file is incomplete: it goes
    return status;
  }
  return VXIGeoFileImageWriter::writeEnd();
}

VXStatus PNGImageWriter::abort() {
  release();
  return VXIGeoFileImageWriter::abort();
}

}  // namespace Vantrel
