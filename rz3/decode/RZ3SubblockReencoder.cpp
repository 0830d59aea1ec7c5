/*
 * Rebuilds the plane records of one subblock. decode turns every band's records into a packed,
 * band-major coefficient array; encode empties the same records and codes such an array back into
 * them; reencodeSubblock chains the two on one record array. Both take their clip window from
 * SubblockDecodeJob::decodeWindow and refuse a subblock that fails the job's kMaxStateWords bound,
 * so they accept what the decoder accepts.
 */
#include "rz3/decode/RZ3SubblockReencoder.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/SubblockDecodeJob.h"

namespace Vantrel {
namespace RZ3SubblockReencoder {

namespace {
constexpr int kPlanes = RZ3BitplaneCoder::kPlaneCount;
}

// The scan covers all planes, so the result is the highest flagged plane, not the end of a run. A
// band with no flagged plane keeps -1, which encode reads as leave this band empty.
std::vector<int> lastDataPlanes(const RZ3SubblockPlane* records, uint16_t bands) {
  std::vector<int> last(bands, -1);
  for (uint16_t b = 0; b < bands; ++b)
    for (int p = 0; p < kPlanes; ++p)
      if (records[size_t(b) * kPlanes + p].flags &
          (RZ3SubblockPlane::kFlagPresent | RZ3SubblockPlane::kFlagDistortionKnown))
        last[b] = p;
  return last;
}

VXStatus decode(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                RZ3SubblockPlane* records, std::vector<int32_t>& coefficients) {
  if (subband >= info.subbandTable.size()) return RZ3_DEC_ERR_RANGE;
  const RZ3SubblockGeom g = info.subblockGeometry(int(subband), index);
  RZ3BitplaneCoder::Window win;
  VXStatus st = SubblockDecodeJob::decodeWindow(info, subband, index, win);
  if (st != VX_OK) return st;
  // This is the same bound, with the same + 4 terms, as SubblockDecodeJob::decode, and it is
  // checked before any allocation sized from the geometry.
  if (uint64_t(g.width + 4) * uint64_t(g.height + 4) > SubblockDecodeJob::kMaxStateWords)
    return RZ3_DEC_ERR_NO_OBJECT;
  try {
    const size_t area = size_t(g.width) * size_t(g.height);
    coefficients.assign(area * bands, 0);
    std::vector<uint32_t> state(RZ3BitplaneCoder::stateWords(uint32_t(g.width), uint32_t(g.height)));
    RZ3BitplaneCoder::PlaneView views[kPlanes];
    for (uint16_t b = 0; b < bands; ++b) {
      const RZ3SubblockPlane* rec = records + size_t(b) * kPlanes;
      for (int p = 0; p < kPlanes; ++p) {
        // A plane counts only when its record is present and has bytes; otherwise the coder gets
        // length 0 without the present flag, while the raw flag is passed on either way.
        const bool present = rec[p].isPresent() && rec[p].length > 0 && rec[p].data;
        views[p].data = rec[p].data;
        views[p].length = present ? uint32_t(rec[p].length) : 0;
        views[p].flags = uint8_t((present ? RZ3BitplaneCoder::kFlagPresent : 0) |
                                 (rec[p].isRaw() ? RZ3BitplaneCoder::kFlagRaw : 0));
      }
      // Each band lands in its own area-sized slice, with the subblock width as row stride; one
      // state buffer serves the bands in turn.
      RZ3BitplaneCoder::decodeBand(views, subband, uint32_t(g.width), uint32_t(g.height), win, state.data(),
                                   coefficients.data() + area * b, g.width, false);
    }
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  return VX_OK;
}

VXStatus encode(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                const std::vector<int32_t>& coefficients, const std::vector<int>& lastPlane,
                RZ3SubblockPlane* records) {
  if (subband >= info.subbandTable.size()) return RZ3_DEC_ERR_RANGE;
  const RZ3SubblockGeom g = info.subblockGeometry(int(subband), index);
  const size_t area = size_t(g.width) * size_t(g.height);
  if (coefficients.size() < area * bands) return RZ3_DEC_ERR_RANGE;
  RZ3BitplaneCoder::Window win;
  VXStatus st = SubblockDecodeJob::decodeWindow(info, subband, index, win);
  if (st != VX_OK) return st;
  bool allZero = true;
  for (size_t i = 0; i < area * bands && allZero; ++i) allZero = coefficients[i] == 0;
  // Every record is emptied before any coding, so the all-zero case, skipped bands and planes past
  // a band's lastPlane all end with no data and no raw flag.
  for (size_t i = 0; i < size_t(bands) * kPlanes; ++i) {
    records[i].release();
    records[i].clearTopFlags();
    records[i].flags &= uint8_t(~RZ3SubblockPlane::kFlagRaw);
    records[i].length = 0;
    records[i].value16 = 0;
  }
  if (allZero) return VX_OK;
  try {
    RZ3BitplaneCoder::EncodedPlane planes[kPlanes];
    for (uint16_t b = 0; b < bands; ++b) {
      RZ3BitplaneCoder::EncodeOptions opt;
      // Bands beyond the end of lastPlane (all of them when it is empty) get 31; a negative entry
      // skips the band, which stays emptied.
      opt.lastPlane = b < lastPlane.size() ? lastPlane[b] : 31;
      opt.scale = RZ3BitplaneCoder::subbandScale(subband);
      if (opt.lastPlane < 0) continue;
      st = RZ3BitplaneCoder::encodeBand(coefficients.data() + area * b, g.width, uint32_t(g.width),
                                        uint32_t(g.height), win, subband, opt, planes);
      if (st != VX_OK) return st;
      for (int p = 0; p < kPlanes; ++p) {
        if (!planes[p].present) continue;
        // Each record gets its own copy, because planes is reused by the next band.
        auto* data = new (std::nothrow) uint8_t[planes[p].bytes.size()];
        if (!data) return RZ3_DEC_ERR_NO_OBJECT;
        std::memcpy(data, planes[p].bytes.data(), planes[p].bytes.size());
        records[size_t(b) * kPlanes + p].set(data, true, int32_t(planes[p].bytes.size()), planes[p].value16,
                                             planes[p].raw);
      }
    }
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  return VX_OK;
}

VXStatus reencodeSubblock(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                          RZ3SubblockPlane* records) {
  std::vector<int32_t> coefficients;
  VXStatus st = decode(info, subband, index, bands, records, coefficients);
  if (st != VX_OK) return st;
  // lastDataPlanes is evaluated as an argument before encode empties the records, so it still sees
  // the flags that decode read.
  return encode(info, subband, index, bands, coefficients, lastDataPlanes(records, bands), records);
}

}  // namespace RZ3SubblockReencoder
}  // namespace Vantrel
