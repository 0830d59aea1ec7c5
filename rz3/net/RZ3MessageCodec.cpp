/*
 * Streams message bodies through zlib in kChunk-sized pieces using two stack buffers, so memory
 * use stays fixed whatever the body size. deflateBody reads exactly n source bytes and finishes
 * the zlib stream on the last piece. inflateBody consumes at most n compressed bytes and counts
 * every output byte against a cap. After a successful init, each return releases the zlib state,
 * and n of zero means an empty body with no zlib stream at all.
 */
#include "rz3/net/RZ3MessageCodec.h"

#include <zlib.h>

#include "rz3/container/RZ3Status.h"
#include "rz3/net/RZ3NetIO.h"

namespace Vantrel {
namespace RZ3MessageCodec {

namespace {

// A short transfer reports the stream's own code; a stream that has none to
// give still must not turn the failure into success.
VXStatus streamError(VXIOStreamInf& s, VXStatus fallback) {
  const VXStatus e = s.lastError();
  return e != VX_OK ? e : fallback;
}

}  // namespace

VXStatus deflateBody(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n) {
  // An empty body writes nothing, not even a zlib header, which matches inflateBody taking n of
  // zero as complete.
  if (n == 0) return VX_OK;
  z_stream z{};
  if (deflateInit(&z, kLevel) != Z_OK) return VX_ERR_FAILURE;
  Bytef in[kChunk];
  Bytef out[kChunk];
  uint64_t left = n;
  int ret = Z_OK;
  do {
    const uint32_t want = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    if (source.read(in, want) != want) {
      deflateEnd(&z);
      return streamError(source, RZ3_ERR_READ);
    }
    left -= want;
    // Z_FINISH goes with the last piece only, so the stream ends right after n input bytes; n of
    // 2500 gives pieces of 1024, 1024 and 452, and the third one finishes.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in;
    z.avail_in = want;
    // A full output buffer means deflate may hold more output, so this loop repeats until a call
    // leaves space unused.
    do {
      z.next_out = out;
      z.avail_out = kChunk;
      ret = deflate(&z, flush);
      if (ret == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return VX_ERR_FAILURE;
      }
      const uint32_t have = kChunk - z.avail_out;
      if (!RZ3NetIO::writeExact(target, out, have)) {
        deflateEnd(&z);
        return streamError(target, RZ3_ERR_WRITE);
      }
    } while (z.avail_out == 0);
  } while (left > 0);
  // Any result other than the stream end after the last piece is treated as a compressor failure.
  if (ret != Z_STREAM_END) {
    deflateEnd(&z);
    return VX_ERR_FAILURE;
  }
  return deflateEnd(&z) == Z_OK ? VX_OK : VX_ERR_FAILURE;
}

VXStatus inflateBody(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n, uint64_t maxOutput) {
  if (n == 0) return VX_OK;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return VX_ERR_FAILURE;
  Bytef in[kChunk];
  Bytef out[kChunk];
  uint64_t left = n;
  uint64_t produced = 0;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    // New input is read only once zlib has used up the previous piece.
    if (z.avail_in == 0) {
      if (left == 0) break;  // compressed data ended before the end marker
      const uint32_t want = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
      if (source.read(in, want) != want) {
        inflateEnd(&z);
        return streamError(source, RZ3_ERR_READ);
      }
      left -= want;
      z.next_in = in;
      z.avail_in = want;
    }
    z.next_out = out;
    z.avail_out = kChunk;
    // Z_SYNC_FLUSH makes inflate hand out all the output it can on each call.
    ret = inflate(&z, Z_SYNC_FLUSH);
    if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
      inflateEnd(&z);
      return VX_ERR_FAILURE;
    }
    const uint32_t have = kChunk - z.avail_out;
    produced += have;
    // The cap is tested before writing, so the chunk that crosses it is never stored; with
    // maxOutput 4096, four full chunks pass, and one more output byte gives 4097 and the malformed
    // status.
    if (produced > maxOutput) {
      inflateEnd(&z);
      return RZ3_ERR_MALFORMED;
    }
    if (!RZ3NetIO::writeExact(target, out, have)) {
      inflateEnd(&z);
      return streamError(target, RZ3_ERR_WRITE);
    }
    // Z_BUF_ERROR with no input left in zlib or in the body means no progress is possible, so the
    // loop stops and the incomplete stream becomes a failure below.
    if (ret == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
  }
  const bool complete = ret == Z_STREAM_END;
  if (inflateEnd(&z) != Z_OK) return VX_ERR_FAILURE;
  if (!complete) return VX_ERR_FAILURE;
  // Bytes after the end marker inside the body are left unread; the message
  // reader repositions at the body's end.
  return VX_OK;
}

}  // namespace RZ3MessageCodec
}  // namespace Vantrel
