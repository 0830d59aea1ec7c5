/*
 * Converts between the 32 plane records of one band of a subblock and the bit-plane coder's own
 * types. views and decodeBand turn present records into plane views for decoding. encodeBand codes
 * a coefficient window and writes freshly allocated copies of the coded bytes back into the
 * records.
 */
#include "rz3/decode/RZ3PlaneRecords.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {
namespace RZ3PlaneRecords {

namespace BC = RZ3BitplaneCoder;

int views(const RZ3SubblockPlane* records, BC::PlaneView out[BC::kPlaneCount]) {
  int last = -1;
  for (int p = 0; p < BC::kPlaneCount; ++p) {
    const RZ3SubblockPlane& r = records[p];
    // This check is separate from the present check below, so a record carrying only a distortion
    // figure can still set the plane a re-encoding goes down to.
    if (r.flags & (RZ3SubblockPlane::kFlagPresent | RZ3SubblockPlane::kFlagDistortionKnown)) last = p;
    // Every view is reset first, so absent planes pass on as default views.
    out[p] = BC::PlaneView{};
    if (!r.isPresent()) continue;
    // A record without its bytes reads as an empty plane, never through a
    // null pointer.
    const bool bytes = r.data != nullptr && r.length > 0;
    out[p].data = bytes ? r.data : nullptr;
    out[p].length = bytes ? uint32_t(r.length) : 0u;
    out[p].flags = uint8_t(BC::kFlagPresent | (r.isRaw() ? BC::kFlagRaw : 0));
  }
  return last;
}

int decodeBand(const RZ3SubblockPlane* records, unsigned subband, uint32_t w, uint32_t h,
               const BC::Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride, bool reconstruct) {
  BC::PlaneView planes[BC::kPlaneCount];
  const int last = views(records, planes);
  BC::decodeBand(planes, subband, w, h, window, state, out, stride, reconstruct);
  return last;
}

VXStatus encodeBand(const int32_t* coefficients, ptrdiff_t stride, uint32_t w, uint32_t h,
                    const BC::Window& window, unsigned subband, int lastPlane, RZ3SubblockPlane* records) {
  // Every record is cleared before coding, so planes after lastPlane, or all of them when
  // lastPlane < 0, end up empty.
  for (int p = 0; p < BC::kPlaneCount; ++p) {
    records[p].release();
    records[p].flags = 0;
    records[p].length = 0;
    records[p].value16 = 0;
  }
  if (lastPlane < 0) return VX_OK;
  BC::EncodedPlane planes[BC::kPlaneCount];
  BC::EncodeOptions options;
  options.lastPlane = lastPlane;
  options.scale = BC::subbandScale(subband);
  const VXStatus st = BC::encodeBand(coefficients, stride, w, h, window, subband, options, planes);
  if (st != VX_OK) return st;
  // The loop never goes past the plane count, even when lastPlane is larger.
  for (int p = 0; p <= lastPlane && p < BC::kPlaneCount; ++p) {
    if (!planes[p].present) continue;
    const size_t n = planes[p].bytes.size();
    // An empty plane gets no buffer and a null pointer, but is still marked present below.
    uint8_t* data = n > 0 ? new (std::nothrow) uint8_t[n] : nullptr;
    if (n > 0 && data == nullptr) return RZ3_DEC_ERR_NO_OBJECT;
    if (n > 0) std::memcpy(data, planes[p].bytes.data(), n);
    records[p].set(data, true, int32_t(n), planes[p].value16, planes[p].raw);
    // Coded is present, even as an empty codeword.
    records[p].flags |= RZ3SubblockPlane::kFlagPresent;
  }
  return VX_OK;
}

}  // namespace RZ3PlaneRecords
}  // namespace Vantrel
