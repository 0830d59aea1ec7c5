/*
 * Writes a scene as JPEG: 8-bit gray or RGB goes through libjpeg, and 16-bit goes through the
 * 12-bit encoder, whose bytes are written only in writeEnd. initialize checks the data type and
 * colour space. writeBegin then sets up the compressor or encoder, writeStrip feeds it strip by
 * strip, and writeEnd finishes it or, on failure, aborts the file. A libjpeg error longjmps back
 * to the setjmp of whichever helper is running, and that helper returns VX_ERR_WRITER_LONGJMP.
 */
#include "sources/formats/JpegImageWriter.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/VXIBufferRowTable.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/Jpeg12Codec.h"

// The writer's side limit must equal the one libjpeg enforces; a libjpeg built with another limit
// stops the build here.
static_assert(Vantrel::JpegImageWriter::kMaxSide == JPEG_MAX_DIMENSION);

namespace Vantrel {

namespace {

// pub comes first because cinfo->err points at it and errorExit casts that pointer back to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// pub comes first for the same cast; buffer collects compressed bytes until a full block goes to
// the stream.
struct Destination {
  jpeg_destination_mgr pub;
  VXIOStreamInf* stream;
  JOCTET buffer[JpegImageWriter::kOutputBlock];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  // The message is not kept; the status says what failed.
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void silentMessage(j_common_ptr) {}

void initDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = JpegImageWriter::kOutputBlock;
}

// libjpeg calls this when the buffer is full and expects the whole block written, whatever
// free_in_buffer says. A short write leaves through error_exit, so the reset below follows only a
// full write. Returning TRUE means the compressor never suspends.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (d->stream->write(d->buffer, JpegImageWriter::kOutputBlock) != JpegImageWriter::kOutputBlock) {
    cinfo->err->msg_code = JERR_FILE_WRITE;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = JpegImageWriter::kOutputBlock;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  // Bytes used in the last block: with 100 bytes still free, kOutputBlock - 100 are written.
  const uint32_t pending = uint32_t(JpegImageWriter::kOutputBlock - d->pub.free_in_buffer);
  if (pending > 0 && d->stream->write(d->buffer, pending) != pending) {
    cinfo->err->msg_code = JERR_FILE_WRITE;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
}

}  // namespace

// The libjpeg objects of one write. Kept out of the header so callers do not
// see libjpeg.
struct JpegCompressState {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  // Set once jpeg_CreateCompress has run, so releaseCompressor destroys only a created compressor.
  bool created = false;
  // One interleaved scanline, sized in writeBegin from the scene's columns and bands.
  std::vector<JSAMPLE> row;
};

namespace {

// Set-up of the compressor; plain data only between setjmp and the calls
// that may jump.
VXStatus setUpCompressor(JpegCompressState& s, VXIOStreamInf* stream, int width, int height, int components,
                         bool gray, int quality, int smoothing) {
  // The error manager is in place before the compressor is created, because creation reports its
  // failures through it.
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = errorExit;
  s.err.pub.output_message = silentMessage;
  // A nonzero return means errorExit jumped here from create, defaults or start.
  if (setjmp(s.err.jump)) return VX_ERR_WRITER_LONGJMP;
  jpeg_CreateCompress(&s.cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  // Set straight after creation, so a jump from a later step still leads to jpeg_destroy_compress.
  s.created = true;
  auto* dest = static_cast<Destination*>((*s.cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&s.cinfo),
                                                                     JPOOL_PERMANENT, sizeof(Destination)));
  dest->pub.init_destination = initDestination;
  dest->pub.empty_output_buffer = emptyOutputBuffer;
  dest->pub.term_destination = termDestination;
  dest->stream = stream;
  s.cinfo.dest = &dest->pub;
  s.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  s.cinfo.image_width = JDIMENSION(width);
  s.cinfo.image_height = JDIMENSION(height);
  s.cinfo.input_components = components;
  jpeg_set_defaults(&s.cinfo);
  // A quality outside 1..100 keeps libjpeg's default tables; TRUE limits them to baseline values.
  if (quality >= 1 && quality <= 100) jpeg_set_quality(&s.cinfo, quality, TRUE);
  if (smoothing >= 1 && smoothing <= 100) s.cinfo.smoothing_factor = smoothing;
  jpeg_start_compress(&s.cinfo, TRUE);
  return VX_OK;
}

// Each helper sets its own setjmp, because the jump target must be a frame that is still active
// when libjpeg fails.
VXStatus writeRows(JpegCompressState& s, int rows, int cols, int components, const VXIBufferRowTable& table) {
  if (setjmp(s.err.jump)) return VX_ERR_WRITER_LONGJMP;
  for (int r = 0; r < rows; ++r) {
    JSAMPLE* out = s.row.data();
    for (int c = 0; c < components; ++c) {
      const uint8_t* in = table.row<uint8_t>(c, r);
      // Band c of pixel x lands at x*components+c: for RGB, green of pixel 2 goes to index 7.
      for (int x = 0; x < cols; ++x) out[x * components + c] = in[x];
    }
    JSAMPROW rowPointer = out;
    jpeg_write_scanlines(&s.cinfo, &rowPointer, 1);
  }
  return VX_OK;
}

VXStatus finishCompressor(JpegCompressState& s) {
  if (setjmp(s.err.jump)) return VX_ERR_WRITER_LONGJMP;
  jpeg_finish_compress(&s.cinfo);
  return VX_OK;
}

}  // namespace

JpegImageWriter::JpegImageWriter() : VXIGeoFileImageWriter(true) {}

JpegImageWriter::~JpegImageWriter() { releaseCompressor(); }

// Can run again at any time: once m_state is reset, nothing is destroyed twice.
void JpegImageWriter::releaseCompressor() {
  if (m_state && m_state->created) jpeg_destroy_compress(&m_state->cinfo);
  m_state.reset();
  m_encoder12.reset();
}

VXStatus JpegImageWriter::initialize(VXIImageStage* source, int quality, int smoothing) {
  m_quality = quality;
  m_smoothing = smoothing;
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  const VXIDataType type = pixel->getDataType();
  // uint16 selects the 12-bit encoder below; other types are refused.
  if (type != VXI_DT_UINT8 && type != VXI_DT_UINT16) return VX_ERR_WRITER_DATA_TYPE;
  if (pixel->getColorSpace() != VXI_CS_GRAY && pixel->getColorSpace() != VXI_CS_RGB)
    return VX_ERR_WRITER_COLOR_SPACE;
  m_eightBit = type == VXI_DT_UINT8;
  return VX_OK;
}

VXStatus JpegImageWriter::writeBegin(const VXIScene& scene) {
  VXIImageStage* source = getImage();
  if (source == nullptr) return VX_ERR_NOT_INITIALIZED;
  VXStatus status = VXIGeoFileImageWriter::writeBegin(scene);
  if (status != VX_OK) return status;
  // Drops the compressor or encoder of an earlier write before this one starts.
  releaseCompressor();
  const VXIPixel& pixel = *source->getPixelProps();
  const int components = pixel.getNumBands();
  m_nextRow = 0;
  if (!m_eightBit) {
    m_encoder12.reset(new (std::nothrow) Jpeg12Encoder());
    if (!m_encoder12) return failWrite(VX_ERR_NO_MEMORY);
    status = m_encoder12->begin(scene.getNumCols(), scene.getNumRows(), components);
    return status == VX_OK ? VX_OK : failWrite(status);
  }
  m_state.reset(new (std::nothrow) JpegCompressState());
  if (!m_state) return failWrite(VX_ERR_NO_MEMORY);
  try {
    // A negative column count gives an empty row, and a failed allocation is reported as no memory
    // instead of throwing.
    m_state->row.resize(size_t(components) * size_t(std::max(scene.getNumCols(), 0)));
  } catch (const std::bad_alloc&) {
    return failWrite(VX_ERR_NO_MEMORY);
  }
  status = setUpCompressor(*m_state, getOutputStream(), scene.getNumCols(), scene.getNumRows(), components,
                           pixel.getColorSpace() == VXI_CS_GRAY, m_quality, m_smoothing);
  return status == VX_OK ? VX_OK : failWrite(status);
}

VXStatus JpegImageWriter::writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const int rows = buffer.getNumRows();
  const int cols = buffer.getNumCols();
  const int components = buffer.getNumBands();
  if (!m_eightBit) {
    if (!m_encoder12) return VX_ERR_NOT_INITIALIZED;
    for (int b = 0; b < components; ++b) {
      const VXStatus st = m_encoder12->putRows(
          b, m_nextRow, rows, static_cast<const uint16_t*>(buffer.getBandData(b)), buffer.getTotalNumCols());
      if (st != VX_OK) return st;
    }
    // Counts the rows handed over so that the next strip goes below this one.
    m_nextRow += rows;
    return VX_OK;
  }
  if (!m_state || !m_state->created) return VX_ERR_NOT_INITIALIZED;
  VXIBufferRowTable table(buffer);
  const VXStatus built = table.buildRows8();
  if (built != VX_OK) throw VXUtilException(built);
  // Refuses a strip wider than the row sized in writeBegin.
  if (m_state->row.size() < size_t(cols) * size_t(components)) return VX_ERR_NO_MEMORY;
  const VXStatus status = writeRows(*m_state, rows, cols, components, table);
  // After a libjpeg error the compressor state cannot go on, so it is released.
  if (status != VX_OK) releaseCompressor();
  return status;
}

VXStatus JpegImageWriter::writeEnd() {
  VXStatus status = VX_OK;
  if (m_encoder12) {
    std::vector<uint8_t> bytes;
    status = m_encoder12->finish(m_quality, bytes);
    VXIOStreamInf* stream = getOutputStream();
    // The encoded bytes go out in blocks of kOutputBlock, and the loop stops at the first failed
    // write.
    for (size_t at = 0; status == VX_OK && at < bytes.size(); at += kOutputBlock) {
      const uint32_t n = uint32_t(std::min<size_t>(kOutputBlock, bytes.size() - at));
      if (stream == nullptr || stream->write(bytes.data() + at, n) != n) status = VX_ERR_WRITER_LONGJMP;
    }
  } else if (m_state && m_state->created) {
    status = finishCompressor(*m_state);
  }
  // Released before abort or the base writeEnd, on success and on failure alike.
  releaseCompressor();
  if (status != VX_OK) {
    (void)abort();  // the file is incomplete: it goes
    return status;
  }
  return VXIGeoFileImageWriter::writeEnd();
}

// Frees the libjpeg or 12-bit state before the base class abandons the output.
VXStatus JpegImageWriter::abort() {
  releaseCompressor();
  return VXIGeoFileImageWriter::abort();
}

}  // namespace Vantrel
