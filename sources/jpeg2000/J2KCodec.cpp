/*
 * Decodes a JPEG 2000 codestream held in the byte range [begin, end) of a VXIOStreamInf through
 * OpenJPEG. The calls run in order: start wires the range callbacks and message sinks into fresh
 * decoder handles, readHeader fills m_image and a J2KCodestreamInfo, selectComponents optionally
 * narrows the components, and decode reads one canvas area. statusAfter folds the library's
 * result, a failed read or seek recorded in m_range, and any error routed to m_errors into one
 * status. Decoder threads come from a process-wide count and are handed back after decode or in
 * the destructor.
 */
#include "sources/jpeg2000/J2KCodec.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

namespace Vantrel {

namespace {

// Buffer size given to opj_stream_create: 64 KiB.
constexpr OPJ_SIZE_T kStreamChunk = 1 << 16;

// Seeks only when the stream is not already at begin + pos; physical == -1 means the position is
// unknown and always forces a seek. A failed seek marks the range failed and forgets the position.
bool placeStream(J2KByteRange& r) {
  const uint64_t target = r.begin + r.pos;
  if (r.physical >= 0 && uint64_t(r.physical) == target) return true;
  if (target > uint64_t(INT64_MAX) || r.stream->seek(int64_t(target), VX_SEEK_BEGIN) != VX_OK) {
    r.failed = true;
    r.physical = -1;
    return false;
  }
  r.physical = int64_t(target);
  return true;
}

// Returns OPJ_SIZE_T(-1), which OpenJPEG reads as end of stream, once the range is used up.
// Example: count 65536, range length 100, pos 40: want is 60. The reads are split into pieces of
// at most 2^30 bytes because read takes a uint32_t count, and a zero read stops the loop with
// whatever was read.
OPJ_SIZE_T readRange(void* buffer, OPJ_SIZE_T count, void* user) {
  auto& r = *static_cast<J2KByteRange*>(user);
  const uint64_t length = r.end - r.begin;
  if (r.pos >= length || count == 0) return OPJ_SIZE_T(-1);
  if (!placeStream(r)) return OPJ_SIZE_T(-1);
  const uint64_t want = std::min<uint64_t>(count, length - r.pos);
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t got = 0;
  while (got < want) {
    const uint32_t piece = uint32_t(std::min<uint64_t>(want - got, 1u << 30));
    const uint32_t n = r.stream->read(out + got, piece);
    if (n == 0) break;
    got += n;
  }
  // Keeps physical in step with the stream so the next read does not seek.
  r.physical += int64_t(got);
  r.pos += got;
  if (got == 0) {
    // The range promised bytes the stream does not hold.
    r.failed = true;
    r.physical = -1;
    return OPJ_SIZE_T(-1);
  }
  return OPJ_SIZE_T(got);
}

// A backward skip only moves pos, and the next read seeks. A forward skip is clamped to the range,
// yet pos still moves: length 100, pos 90, count 20 moves pos to 100 and returns -1.
OPJ_OFF_T skipRange(OPJ_OFF_T count, void* user) {
  auto& r = *static_cast<J2KByteRange*>(user);
  const uint64_t length = r.end - r.begin;
  if (count < 0) {
    if (uint64_t(-count) > r.pos) return -1;
    r.pos -= uint64_t(-count);
    return count;
  }
  // Skipping past the end leaves the range exhausted; the next read says so.
  const uint64_t room = length - std::min(r.pos, length);
  const uint64_t moved = std::min<uint64_t>(uint64_t(count), room);
  r.pos += moved;
  return moved == uint64_t(count) ? count : -1;
}

// offset is relative to begin, and offset equal to the length is allowed. Unlike a skip, the
// stream is repositioned at once.
OPJ_BOOL seekRange(OPJ_OFF_T offset, void* user) {
  auto& r = *static_cast<J2KByteRange*>(user);
  if (offset < 0 || uint64_t(offset) > r.end - r.begin) return OPJ_FALSE;
  r.pos = uint64_t(offset);
  return placeStream(r) ? OPJ_TRUE : OPJ_FALSE;
}

void quiet(const char*, void*) {}

// Threads lent to decoders across the process, and the running total of tiles set up by
// readHeader.
std::atomic<int> g_threadsTaken{0};
std::atomic<uint64_t> g_tilesSetUp{0};

int cores() {
  // hardware_concurrency may report 0, so the count is at least 1, and it is worked out once.
  static const int n = int(std::max(1u, std::thread::hardware_concurrency()));
  return n;
}

}  // namespace

// Reserves up to want threads with a compare-and-swap loop; on failure compare_exchange_weak
// reloads taken and the share is recomputed. Example: 8 cores, 5 taken, want 8: n = 3 and taken
// becomes 8. A later call gets 0, since fewer than 2 reserves nothing.
int J2KDecodeThreads::take(int want) {
  if (want <= 0) want = cores();
  int taken = g_threadsTaken.load();
  for (;;) {
    const int n = std::min(want, cores() - taken);
    if (n < 2) return 0;
    if (g_threadsTaken.compare_exchange_weak(taken, taken + n)) return n;
  }
}

void J2KDecodeThreads::give(int threads) {
  if (threads > 0) g_threadsTaken.fetch_sub(threads);
}

uint64_t J2KCodec::tilesSetUp() { return g_tilesSetUp.load(std::memory_order_relaxed); }

J2KCodec::J2KCodec(int warningMode, int errorMode) : m_warnings(warningMode), m_errors(errorMode) {}

// m_threads is still set only when decode never ran, because decode zeroes it. The image is
// destroyed here unless takeImage took it.
J2KCodec::~J2KCodec() {
  J2KDecodeThreads::give(m_threads);
  if (m_image != nullptr) opj_image_destroy(m_image);
  if (m_codec != nullptr) opj_destroy_codec(m_codec);
  if (m_stream != nullptr) opj_stream_destroy(m_stream);
}

void J2KCodec::decoderError(const char* message, void* user) {
  auto* codec = static_cast<J2KCodec*>(user);
  // A coding style may set the colour transform on a codestream of fewer
  // than three components (16-bit medical images do): the decoder skips
  // the transform, says so as an error, and goes on, and opj_decompress
  // draws such a file without it. So is it read: what the decoder says of
  // the transform there is taken as a warning (where it cannot go on, its
  // call fails).
  if (codec->m_image != nullptr && codec->m_image->numcomps < 3 && message != nullptr &&
      std::strstr(message, "MCT") != nullptr) {
    J2KErrorHandler::callback(message, &codec->m_warnings);
    return;
  }
  // Every other error goes to m_errors, which statusAfter reads after each call.
  J2KErrorHandler::callback(message, &codec->m_errors);
}

VXStatus J2KCodec::statusAfter(bool ok) {
  // Asked on every call, so an error the decoder raised is reported even when its call returned
  // success. m_range.failed is never cleared here, so after one failed read every later status is
  // fatal.
  const VXStatus raised = m_errors.takeStatus();
  if (!ok || m_range.failed || raised != VX_OK) return VX_ERR_J2K_FATAL;
  return VX_OK;
}

VXStatus J2KCodec::start(VXIOStreamInf* stream, uint64_t begin, uint64_t end, int reduce, int layers,
                         int threads) {
  // A codec is started once; a second start, a null stream or a reversed range is refused.
  if (stream == nullptr || end < begin || m_codec != nullptr) return VX_ERR_NULL_ARG;
  m_range.stream = stream;
  m_range.begin = begin;
  m_range.end = end;
  m_stream = opj_stream_create(kStreamChunk, OPJ_TRUE);
  m_codec = opj_create_decompress(OPJ_CODEC_J2K);
  if (m_stream == nullptr || m_codec == nullptr) return VX_ERR_NO_MEMORY;
  // The callbacks get a pointer to the member m_range, which is why the codec cannot be copied,
  // and no free function is given.
  opj_stream_set_user_data(m_stream, &m_range, nullptr);
  opj_stream_set_user_data_length(m_stream, end - begin);
  opj_stream_set_read_function(m_stream, readRange);
  opj_stream_set_skip_function(m_stream, skipRange);
  opj_stream_set_seek_function(m_stream, seekRange);
  opj_set_info_handler(m_codec, quiet, nullptr);
  opj_set_warning_handler(m_codec, J2KErrorHandler::callback, &m_warnings);
  opj_set_error_handler(m_codec, decoderError, this);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  // Negative reduce or layers count as 0, and 0 layers decodes all.
  params.cp_reduce = OPJ_UINT32(std::max(reduce, 0));
  params.cp_layer = OPJ_UINT32(std::max(layers, 0));
  if (!opj_setup_decoder(m_codec, &params)) return statusAfter(false);
  if (!opj_decoder_set_strict_mode(m_codec, OPJ_TRUE)) return statusAfter(false);
  // The decoder's own threads decode code-blocks and the wavelet in
  // parallel; without them it decodes on the caller's thread alone, which
  // is also its default unless OPJ_NUM_THREADS says otherwise.
  if (threads >= 2 && opj_has_thread_support()) {
    // take may hand back 0, and 0 threads is what the decoder is then given.
    m_threads = J2KDecodeThreads::take(threads);
    if (!opj_codec_set_threads(m_codec, m_threads)) return statusAfter(false);
  }
  return VX_OK;
}

VXStatus J2KCodec::readHeader(J2KCodestreamInfo* info) {
  if (m_codec == nullptr || m_image != nullptr) return VX_ERR_NULL_ARG;
  // A second readHeader is refused above because m_image is already set.
  const bool ok = opj_read_header(m_stream, m_codec, &m_image) != 0;
  const VXStatus status = statusAfter(ok && m_image != nullptr);
  // When the header was read but errors were raised, the fatal status is kept and info is still
  // filled.
  if (!ok || m_image == nullptr) return status;
  opj_codestream_info_v2_t* cs = opj_get_cstr_info(m_codec);
  if (cs == nullptr) return VX_ERR_NO_MEMORY;
  // Counted even when info is null.
  g_tilesSetUp.fetch_add(uint64_t(cs->tw) * cs->th, std::memory_order_relaxed);
  if (info == nullptr) {
    opj_destroy_cstr_info(&cs);
    return status;
  }
  info->x0 = m_image->x0;
  info->y0 = m_image->y0;
  info->x1 = m_image->x1;
  info->y1 = m_image->y1;
  info->components.resize(m_image->numcomps);
  for (uint32_t c = 0; c < m_image->numcomps; ++c) {
    const opj_image_comp_t& src = m_image->comps[c];
    J2KComponentInfo& dst = info->components[c];
    dst.x0 = src.x0;
    dst.y0 = src.y0;
    dst.w = src.w;
    dst.h = src.h;
    dst.dx = src.dx;
    dst.dy = src.dy;
    dst.precision = src.prec;
    dst.isSigned = src.sgnd != 0;
  }
  info->progression = int(cs->m_default_tile_info.prg);
  info->layers = int(cs->m_default_tile_info.numlayers);
  info->mct = cs->m_default_tile_info.mct != 0;
  info->tilesX = cs->tw;
  info->tilesY = cs->th;
  info->tileX0 = cs->tx0;
  info->tileY0 = cs->ty0;
  info->tileWidth = cs->tdx;
  info->tileHeight = cs->tdy;
  // Sentinels so min works; numresolutions - 1 is the number of wavelet levels.
  int levels = INT_MAX;
  uint32_t blockSamples = UINT32_MAX;
  if (cs->m_default_tile_info.tccp_info != nullptr) {
    for (uint32_t c = 0; c < cs->nbcomps; ++c) {
      const opj_tccp_info_t& tccp = cs->m_default_tile_info.tccp_info[c];
      levels = std::min(levels, int(tccp.numresolutions) - 1);
      // The sizes are exponents (at most 10, their sum at most 12); a
      // code-block is no larger than its precinct (half of it in the
      // detail bands of the higher resolutions).
      for (uint32_t r = 0; r < tccp.numresolutions && r < OPJ_J2K_MAXRLVLS; ++r) {
        // Example: prcw 15 at r = 1 gives 14, and cblkw 6 with cblkh 6 then gives 2^12 = 4096
        // samples. The shift is capped at 24.
        const uint32_t pw = r == 0 ? tccp.prcw[r] : tccp.prcw[r] - std::min<uint32_t>(tccp.prcw[r], 1);
        const uint32_t ph = r == 0 ? tccp.prch[r] : tccp.prch[r] - std::min<uint32_t>(tccp.prch[r], 1);
        const uint32_t w = std::min(tccp.cblkw, pw), h = std::min(tccp.cblkh, ph);
        blockSamples = std::min(blockSamples, uint32_t(1) << std::min<uint32_t>(w + h, 24));
      }
    }
  }
  // The sentinels become 0 when no component style was given.
  info->blockSamples = blockSamples == UINT32_MAX ? 0 : blockSamples;
  info->minLevels = levels == INT_MAX ? 0 : std::max(levels, 0);
  opj_destroy_cstr_info(&cs);
  return status;
}

VXStatus J2KCodec::selectComponents(const std::vector<uint32_t>& components) {
  if (m_codec == nullptr || components.empty()) return VX_ERR_NULL_ARG;
  // OPJ_FALSE: no colour transform is applied.
  const bool ok =
      opj_set_decoded_components(m_codec, OPJ_UINT32(components.size()), components.data(), OPJ_FALSE);
  return statusAfter(ok);
}

VXStatus J2KCodec::decode(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  if (m_codec == nullptr || m_image == nullptr) return VX_ERR_NULL_ARG;
  // The coordinates are passed on as OPJ_INT32, so larger values are refused before the decoder
  // sees them.
  if (x0 > uint32_t(INT32_MAX) || y0 > uint32_t(INT32_MAX) || x1 > uint32_t(INT32_MAX) ||
      y1 > uint32_t(INT32_MAX))
    return VX_ERR_J2K_DECODE_START;
  if (!opj_set_decode_area(m_codec, m_image, OPJ_INT32(x0), OPJ_INT32(y0), OPJ_INT32(x1), OPJ_INT32(y1)))
    return statusAfter(false);
  // opj_end_decompress runs only when opj_decode succeeded.
  const bool ok = opj_decode(m_codec, m_stream, m_image) && opj_end_decompress(m_codec, m_stream);
  // The threads are the decoder's only while it decodes.
  J2KDecodeThreads::give(m_threads);
  // Zeroed so the destructor does not give the same threads back.
  m_threads = 0;
  return statusAfter(ok);
}

}  // namespace Vantrel
