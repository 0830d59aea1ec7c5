#include "sources/formats/JpegImageReader.h"

#include <csetjmp>
#include <cstdio>
// libjpeg's header needs size_t and FILE first.
#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which warnings exist (the
// arithmetic decoder's among them).
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <vector>

#include "filters/VXIBufferRowTable.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/Jpeg12Codec.h"
#include "sources/formats/JpegDamage.h"

namespace Vantrel {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  // The decode stopped at a warning that the data ended early or is
  // corrupt (damageCode), not at an error of the library's.
  bool damaged;
  int damageCode;
  // The header was read: what comes next follows a scan's data.
  bool afterHeader;
  // The stream could not be opened for a fill because another file stands
  // at its path (145014), which the read reports as it is.
  VXStatus changed;
};

struct Source {
  jpeg_source_mgr pub;
  VXIOStreamInf* stream;
  bool startOfFile;
  uint64_t position;
  JOCTET buffer[JpegImageReader::kFillBytes];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void silentMessage(j_common_ptr) {}

// libjpeg only warns when the data ends early or is corrupt, and carries on
// with samples that are not the file's: those warnings end the read, so
// that damage is never delivered as the picture. Bytes left between a
// scan's last codes and the next marker count among them. The other
// warnings change no sample and stay silent.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (!isJpegDamageWarning(err->pub.msg_code, err->pub.msg_parm.i[1], err->afterHeader)) return;
  err->damaged = true;
  err->damageCode = err->pub.msg_code;
  longjmp(err->jump, 1);
}

void initSource(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  s->startOfFile = true;
  s->position = 0;
}

// Opens the stream for this fill only. A stream that cannot be opened or
// positioned ends the decode with an error: the decoder runs without
// suspension, so reporting "no data yet" would have it ask again for ever.
boolean fillInputBuffer(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  VXIOStreamInf* stream = s->stream;
  if (stream->isOpen()) (void)stream->close();  // reopened below at the remembered position
  if (const VXStatus opened = stream->open(); opened != VX_OK) {
    if (opened == VX_ERR_STREAM_FILE_CHANGED) reinterpret_cast<ErrorManager*>(cinfo->err)->changed = opened;
    ERREXIT(cinfo, JERR_FILE_READ);
  }
  if (stream->seek(int64_t(s->position), VX_SEEK_BEGIN) != VX_OK) {
    (void)stream->close();  // the error below is what counts
    ERREXIT(cinfo, JERR_FILE_READ);
  }
  uint32_t n = stream->read(s->buffer, JpegImageReader::kFillBytes);
  (void)stream->close();  // reading only: a failed close loses nothing
  s->position += n;
  if (n == 0) {
    if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->buffer[0] = kEndOfImage[0];
    s->buffer[1] = kEndOfImage[1];
    n = 2;
  }
  s->startOfFile = false;
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<Source*>(cinfo->src);
  if (size_t(count) > s->pub.bytes_in_buffer) {
    s->position += uint64_t(count) - s->pub.bytes_in_buffer;
    s->pub.bytes_in_buffer = 0;
    (void)fillInputBuffer(cinfo);  // always TRUE: errors leave through error_exit
  } else {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= size_t(count);
  }
}

void termSource(j_decompress_ptr) {}

}  // namespace

// Counts the scans each component is in as the decoder reads them (see
// kMaxScansPerComponent).
struct ScanCounter {
  jpeg_progress_mgr pub;
  int lastScan;
  int scans[MAX_COMPONENTS];
};

struct JpegDecompressState {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  ScanCounter progress{};
  bool created = false;
  bool started = false;  // decompression under way (not only the header read)
  // The last row was read and the decoder went on to the end of image
  // without a warning: every byte of the file was checked.
  bool finished = false;
  bool adobe = false;
  std::vector<JSAMPLE> rows;
};

namespace {

// Memory the decoder library may hold for one file (1 GiB).
constexpr long kMaxDecoderMemory = 1L << 30;
// Scans one component may be in. Each scan of a progressive file walks
// every block of its components, however few bytes it has: an AC scan of
// an 8192 x 8192 gray image is some 100 bytes and 45 ms, so 600 of them
// in 60 KB would cost 27 s. Encoders write a few scans a component (10 in
// all for colour, 6 for gray from cjpeg -progressive).
constexpr int kMaxScansPerComponent = 32;

// Called by the decoder as it reads: once a scan starts, its components'
// counts go up, and a component past the limit ends the decode.
void countScans(j_common_ptr common) {
  if (!common->is_decompressor) return;
  auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* counter = reinterpret_cast<ScanCounter*>(cinfo->progress);
  if (cinfo->input_scan_number == counter->lastScan) return;
  counter->lastScan = cinfo->input_scan_number;
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    if (c == nullptr || c->component_index < 0 || c->component_index >= MAX_COMPONENTS) continue;
    if (++counter->scans[c->component_index] > kMaxScansPerComponent) ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
  }
}

void destroy(JpegDecompressState& s) {
  if (s.created) jpeg_destroy_decompress(&s.cinfo);
  s.created = false;
  s.started = false;
}

// Creates the decompressor (when needed), reads the header and starts
// decompression with the library's defaults (YCbCr comes out as RGB); with
// headerOnly, works out the output's size and layout without starting:
// starting a progressive or multi-scan file reads all of it into
// whole-image coefficient arrays, which opening the file must not cost.
VXStatus startDecoder(JpegDecompressState& s, VXIOStreamInf* stream, bool headerOnly = false) {
  s.err.damaged = false;
  s.err.afterHeader = false;
  s.finished = false;
  s.err.changed = VX_OK;
  if (setjmp(s.err.jump)) {
    destroy(s);
    if (s.err.changed != VX_OK) return s.err.changed;
    return s.err.damaged ? VX_ERR_JPEG_DAMAGED : VX_ERR_JPEG_LIBRARY;
  }
  if (!s.created) {
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = errorExit;
    s.err.pub.output_message = silentMessage;
    s.err.pub.emit_message = emitMessage;
    jpeg_CreateDecompress(&s.cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    // A progressive or multi-scan file keeps whole-image coefficient arrays,
    // sized by the header's dimensions: a hostile header could ask for
    // gigabytes. Past this cap the library stops with its own error (there
    // is no backing store), which ends the read with a status.
    s.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    s.progress.pub.progress_monitor = countScans;
    s.cinfo.progress = &s.progress.pub;
    s.created = true;
    auto* src = static_cast<Source*>((*s.cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&s.cinfo),
                                                                 JPOOL_PERMANENT, sizeof(Source)));
    src->pub.init_source = initSource;
    src->pub.fill_input_buffer = fillInputBuffer;
    src->pub.skip_input_data = skipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = termSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->stream = stream;
    s.cinfo.src = &src->pub;
  } else {
    jpeg_abort_decompress(&s.cinfo);
    s.started = false;
    s.cinfo.src->bytes_in_buffer = 0;
    s.cinfo.src->next_input_byte = nullptr;
  }
  s.progress.lastScan = 0;
  std::fill(std::begin(s.progress.scans), std::end(s.progress.scans), 0);
  jpeg_read_header(&s.cinfo, TRUE);
  s.err.afterHeader = true;
  s.adobe = s.cinfo.saw_Adobe_marker != 0;
  if (headerOnly) {
    jpeg_calc_output_dimensions(&s.cinfo);
    return VX_OK;
  }
  jpeg_start_decompress(&s.cinfo);
  s.started = true;
  return VX_OK;
}

// Rows of the decoder up to end; rows from first on go to the buffer. Only
// plain data lives in this frame across the calls that may jump.
VXStatus readRows(JpegDecompressState& s, int first, int end, int firstCol, int cols,
                  const VXIBufferRowTable& table) {
  s.err.damaged = false;
  s.err.changed = VX_OK;
  if (setjmp(s.err.jump)) {
    destroy(s);
    if (s.err.changed != VX_OK) return s.err.changed;
    return s.err.damaged ? VX_ERR_JPEG_DAMAGED : VX_ERR_JPEG_LIBRARY;
  }
  const int components = s.cinfo.output_components;
  const size_t rowSamples = size_t(components) * s.cinfo.output_width;
  const int recommended = std::max(1, s.cinfo.rec_outbuf_height);
  JSAMPROW pointers[16];
  const int maxRows = std::min(recommended, 16);
  for (int i = 0; i < maxRows; ++i) pointers[i] = s.rows.data() + size_t(i) * rowSamples;
  const bool invert = components == 4 && s.adobe;
  while (int(s.cinfo.output_scanline) < end) {
    const int at = int(s.cinfo.output_scanline);
    const int want = std::min(maxRows, end - at);
    const int got = int(jpeg_read_scanlines(&s.cinfo, pointers, JDIMENSION(want)));
    if (got <= 0) ERREXIT(&s.cinfo, JERR_FILE_READ);  // no suspension: nothing read is a failure
    for (int i = 0; i < got; ++i) {
      const int row = at + i;
      if (row < first) continue;
      JSAMPLE* in = pointers[i];
      if (invert)
        for (size_t k = 0; k < rowSamples; ++k) in[k] = JSAMPLE(MAXJSAMPLE - in[k]);
      for (int b = 0; b < components; ++b) {
        uint8_t* out = table.row<uint8_t>(b, row - first);
        const JSAMPLE* src = in + size_t(firstCol) * components + b;
        for (int c = 0; c < cols; ++c) out[c] = src[size_t(c) * components];
      }
    }
  }
  // The last scan's data is checked to its end: bytes left before the end
  // of image mean its codes were not the ones written.
  if (s.cinfo.output_scanline >= s.cinfo.output_height) {
    jpeg_finish_decompress(&s.cinfo);
    s.started = false;
    s.finished = true;
  }
  return VX_OK;
}

}  // namespace

// A second decoder of a single-scan file that runs ahead of the reads: it
// decodes the entropy-coded data only (at 1/8 scale, whole iMCU rows
// skipped), to learn whether the restart intervals that hold a read's rows
// end where their data ends before those rows are delivered. libjpeg checks
// an interval when the next one begins, and the last one at the end of
// image: without restart markers, the whole scan is one interval. A read
// that reaches the last row needs no scout: the decoder meets every check
// on the way down.
struct JpegScanScout {
  JpegDecompressState state;
  // Every interval that holds a row above this ended where its data ends.
  int checkedRows = 0;
  // The reads that need rows from here on fail with 7253: the first row of
  // an interval with bytes left after its codes, or where libjpeg met
  // other damage (the rows above read, as for the decoder of the rows).
  int damagedFrom = INT_MAX;
};

namespace {

// Full-resolution rows of one iMCU row.
int rowsPerIMCURow(const jpeg_decompress_struct& cinfo) { return cinfo.max_v_samp_factor * DCTSIZE; }

// MCUs of the scan in one iMCU row (a scan of one component has one MCU a
// block, in as many block rows as the component has in an iMCU row).
int64_t mcusPerIMCURow(const jpeg_decompress_struct& cinfo) {
  const int blockRows = cinfo.comps_in_scan == 1 && cinfo.cur_comp_info[0] != nullptr
                            ? std::max(1, cinfo.cur_comp_info[0]->v_samp_factor)
                            : 1;
  return std::max<int64_t>(1, int64_t(cinfo.MCUs_per_row) * blockRows);
}

// Rows of an interval's neighbour that its samples reach: a component with
// fewer rows than the image is upsampled from its rows on both sides, so
// the last row above an interval takes colour from the interval's first.
int contextRows(const jpeg_decompress_struct& cinfo) {
  for (int i = 0; i < cinfo.num_components; ++i)
    if (cinfo.comp_info != nullptr && cinfo.comp_info[i].v_samp_factor < cinfo.max_v_samp_factor) return 1;
  return 0;
}

// Rows whose samples come from intervals that libjpeg has closed, by the
// iMCU rows the scout decoded: the interval ending before MCU e is checked
// once MCU e is decoded.
int rowsChecked(const jpeg_decompress_struct& cinfo, int height) {
  const int64_t interval = cinfo.restart_interval;
  const int64_t decoded = int64_t(cinfo.input_iMCU_row) * mcusPerIMCURow(cinfo);
  if (interval <= 0 || decoded <= 0) return 0;
  const int64_t closed = (decoded - 1) / interval * interval;
  const int64_t rows = closed / mcusPerIMCURow(cinfo) * rowsPerIMCURow(cinfo) - contextRows(cinfo);
  return int(std::clamp<int64_t>(rows, 0, height));
}

// Where the damage the scout met begins. libjpeg tells bytes left after an
// interval as the next one begins (in the iMCU row it decodes), or at the
// end of image: the interval began at most one interval before.
void noteScoutDamage(JpegScanScout& scout, int height) {
  const jpeg_decompress_struct& cinfo = scout.state.cinfo;
  const int64_t perRow = mcusPerIMCURow(cinfo);
  const int64_t row = cinfo.input_iMCU_row;
  int64_t from = row * rowsPerIMCURow(cinfo);
  if (scout.state.err.damageCode == JWRN_EXTRANEOUS_DATA) {
    const int64_t interval = cinfo.restart_interval;
    from = interval <= 0 ? 0 : std::max<int64_t>(0, row * perRow - interval) / perRow * rowsPerIMCURow(cinfo);
  }
  from -= contextRows(cinfo);
  // The intervals above were all checked.
  scout.damagedFrom = int(std::clamp<int64_t>(from, scout.checkedRows, height));
  scout.checkedRows = scout.damagedFrom;
}

// Runs the scout until the rows above end are checked or damage is found
// (then 0 too: damagedFrom tells). 7252 when the library fails.
VXStatus advanceScout(JpegScanScout& scout, VXIOStreamInf* stream, int end, int height) {
  JpegDecompressState& s = scout.state;
  if (!s.started) {
    const VXStatus st = startDecoder(s, stream, true);
    if (st == VX_ERR_JPEG_DAMAGED) {
      scout.damagedFrom = scout.checkedRows = 0;
      return VX_OK;
    }
    if (st != VX_OK) return st;
  }
  s.err.damaged = false;
  s.err.changed = VX_OK;
  if (setjmp(s.err.jump)) {
    const bool damaged = s.err.damaged;
    if (damaged) noteScoutDamage(scout, height);
    destroy(s);
    if (s.err.changed != VX_OK) return s.err.changed;
    return damaged ? VX_OK : VX_ERR_JPEG_LIBRARY;
  }
  if (!s.started) {
    // A file of several scans is read whole when its decoder starts, which
    // meets every check before any row is delivered.
    if (jpeg_has_multiple_scans(&s.cinfo)) {
      scout.checkedRows = height;
      destroy(s);
      return VX_OK;
    }
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = 8;
    // Rows skipped with fancy upsampling are decoded whole for their
    // neighbours' sake.
    s.cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&s.cinfo);
    s.started = true;
  }
  const int lines = s.cinfo.max_v_samp_factor * s.cinfo.min_DCT_scaled_size;
  while (scout.checkedRows < end) {
    // Skipping to the last row would not decode what it skips.
    if (s.cinfo.output_scanline + JDIMENSION(lines) < s.cinfo.output_height) {
      (void)jpeg_skip_scanlines(&s.cinfo, JDIMENSION(lines));  // whole iMCU rows: always skipped
      scout.checkedRows = std::max(scout.checkedRows, rowsChecked(s.cinfo, height));
      continue;
    }
    JSAMPARRAY row =
        (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                     s.cinfo.output_width * JDIMENSION(s.cinfo.output_components), 1);
    while (s.cinfo.output_scanline < s.cinfo.output_height)
      if (jpeg_read_scanlines(&s.cinfo, row, 1) != 1) ERREXIT(&s.cinfo, JERR_FILE_READ);
    jpeg_finish_decompress(&s.cinfo);
    scout.checkedRows = height;
    destroy(s);
  }
  return VX_OK;
}

}  // namespace

JpegImageReader* JpegImageReader::create() { return new (std::nothrow) JpegImageReader(); }

JpegImageReader::JpegImageReader() : VXIGeoImageReader(false) {}

JpegImageReader::~JpegImageReader() {
  if (m_state) destroy(*m_state);
  if (m_scout) destroy(m_scout->state);
  if (m_stream && m_stream->isOpen()) (void)m_stream->close();  // reading only
}

const char* JpegImageReader::getSourceName() const { return m_stream ? m_name.c_str() : nullptr; }

VXStatus JpegImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  return statusOfCall([&]() -> VXStatus {
    if (!pathExists(path)) return VX_ERR_BAD_PARAM;
    VXStatus status = init(useWorldFile);
    if (status != VX_OK) return status;
    m_path = path;
    m_hasPath = true;
    m_fileSize = fileSize(path);
    std::unique_ptr<VXIOStreamInf> stream(openFileStream(path, "rb"));
    if (!stream) return VX_ERR_RASTER_OPEN;
    m_stream = std::move(stream);
    m_name = path.text() != nullptr ? path.text() : "";
    if ((status = VXIMetadataWriter(getOwnMetadata()).putInputName(m_name.c_str())) != VX_OK) return status;
    if ((status = setupDecoder()) != VX_OK) return status;
    bool found = false;
    return readWorldFileFor(path, found, true);
  });
}

VXStatus JpegImageReader::initializeStream(std::unique_ptr<VXIOStreamInf> stream, const char* name) {
  if (!stream) return VX_ERR_NULL_ARG;
  return statusOfCall([&]() -> VXStatus {
    VXStatus status = init(false);
    if (status != VX_OK) return status;
    m_name = name != nullptr ? name : "";
    m_fileSize = streamSize(stream.get());
    m_stream = std::move(stream);
    if ((status = VXIMetadataWriter(getOwnMetadata()).putInputName(m_name.c_str())) != VX_OK) return status;
    return setupDecoder();
  });
}

VXStatus JpegImageReader::setupDecoder() {
  if (m_stream->isOpen()) (void)m_stream->close();  // the source manager opens it for each fill
  m_state.reset(new JpegDecompressState());
  VXStatus status = startDecoder(*m_state, m_stream.get(), true);
  int width = 0, height = 0, components = 0, stripRows = 1;
  VXIDataType type = VXI_DT_UINT8;
  if (status == VX_OK) {
    width = int(m_state->cinfo.output_width);
    height = int(m_state->cinfo.output_height);
    components = m_state->cinfo.output_components;
    stripRows = std::max(1, m_state->cinfo.rec_outbuf_height);
    m_state->rows.resize(size_t(components) * size_t(width) * size_t(std::min(stripRows, 16)));
  } else {
    m_state.reset();
    // A 12-bit file stops the 8-bit decoder at its frame header with an
    // error, never with a warning of damage.
    if (!m_hasPath || status == VX_ERR_JPEG_DAMAGED || status == VX_ERR_STREAM_FILE_CHANGED) return status;
    m_eightBit = false;
    m_decoder12.reset(new Jpeg12Decoder());
    if ((status = m_decoder12->open(m_path.systemPath())) != VX_OK) return status;
    width = m_decoder12->width();
    height = m_decoder12->height();
    components = m_decoder12->bands();
    type = VXI_DT_UINT16;
    stripRows = 16;
  }
  VXIColorSpace cs;
  switch (components) {
    case 1:
      cs = VXI_CS_GRAY;
      break;
    case 3:
      cs = VXI_CS_RGB;
      break;
    case 4:
      cs = VXI_CS_CMYK;
      break;
    default:
      return VX_ERR_JPEG_DECODE;
  }
  if ((status = setDimensions(uint32_t(width), uint32_t(height))) != VX_OK) return status;
  VXIPixel pixel(cs, uint16_t(components), type, nullptr);
  // 12-bit samples in 16-bit words: the precision gives the image its range
  // 0 .. 4095, so that a view or an 8-bit export stretches that, not 0 .. 65535.
  if (!m_eightBit)
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b) pixel.getSample(b)->setPrecision(kJpeg12Precision);
  if ((status = setPixelProps(pixel)) != VX_OK) return status;
  if ((status = setStripHeight(stripRows)) != VX_OK) return status;
  setIsSelective(false);
  if ((status = setDefaultGeoCoord(*this)) != VX_OK) return status;
  VXIMetadataWriter metadata(getOwnMetadata());
  if ((status = metadata.putInputFormat("JPEG")) != VX_OK) return status;
  return metadata.putInputFileSize(double(std::max<int64_t>(m_fileSize, 0)));
}

VXStatus JpegImageReader::decodeBegin(const VXIPixel&, const VXIScene& scene) {
  const int end = std::min(scene.getLastRow() + 1, int(std::min<uint32_t>(getHeight(), INT_MAX)));
  if (!m_eightBit || end <= std::max(scene.getFirstRow(), 0)) return VX_OK;
  return statusOfCall([&]() -> VXStatus {
    if (!m_scout) m_scout.reset(new JpegScanScout());
    // The damage is that of the bytes read: a failed read asks whether
    // another file stands at the path before it reports this
    // (VXIImageReader::checkedRead).
    if (end > m_scout->damagedFrom) return VX_ERR_JPEG_DAMAGED;
    // A read down to the last row meets every check itself.
    if (end >= int(getHeight()) || end <= m_scout->checkedRows) return VX_OK;
    const VXStatus st = advanceScout(*m_scout, m_stream.get(), end, int(getHeight()));
    if (st != VX_OK) return st;
    return end > m_scout->damagedFrom ? VX_ERR_JPEG_DAMAGED : VX_OK;
  });
}

VXStatus JpegImageReader::decode12(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const VXStatus st = m_decoder12->readRows(
        buffer.getBandIndex(b), stripScene.getFirstCol(), stripScene.getFirstRow(), buffer.getNumCols(),
        buffer.getNumRows(), static_cast<uint16_t*>(buffer.getBandData(b)), buffer.getTotalNumCols());
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus JpegImageReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const int first = stripScene.getFirstRow();
  const int end = stripScene.getLastRow() + 1;
  const int firstCol = stripScene.getFirstCol();
  const int cols = stripScene.getNumCols();
  if (first >= end || cols <= 0) return VX_OK;
  if (first < 0 || firstCol < 0 || uint32_t(end) > getHeight() || uint32_t(firstCol + cols) > getWidth())
    return VX_ERR_SCENE_OUTSIDE;
  if (!m_eightBit) return m_decoder12 ? decode12(buffer, stripScene) : VX_ERR_JPEG_LIBRARY;
  return statusOfCall([&]() -> VXStatus {
    if (!m_state) m_state.reset(new JpegDecompressState());
    if (!m_state->started || first < int(m_state->cinfo.output_scanline)) {
      const VXStatus st = startDecoder(*m_state, m_stream.get());
      ++m_starts;
      if (st != VX_OK) return st;
      // The file may have changed since the header was first read; the row
      // memory is sized for that header.
      if (m_state->cinfo.output_width != getWidth() || m_state->cinfo.output_height != getHeight() ||
          m_state->cinfo.output_components != int(getPixelProps()->getNumBands())) {
        destroy(*m_state);
        return VX_ERR_JPEG_LIBRARY;
      }
    }
    VXIBufferRowTable table(buffer);
    const VXStatus built = table.buildRows8();
    if (built != VX_OK) throw VXUtilException(built);
    const VXStatus st = readRows(*m_state, first, end, firstCol, cols, table);
    if (st == VX_OK && m_state->finished) {
      // Nothing is left for a scout to learn.
      if (!m_scout) m_scout.reset(new JpegScanScout());
      m_scout->checkedRows = int(getHeight());
    }
    return st;
  });
}

}  // namespace Vantrel
