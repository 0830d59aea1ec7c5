#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3BitplaneCoder.h"

namespace Vantrel {

class RZ3SubblockPlane;

// Between the 32 plane records of one band of a subblock and the bit-plane
// coder, in both directions: the one rule that the viewer's decode
// (SubblockDecodeJob) and every re-encoding of the optimizer (RZ3OptAlg:
// region rebuild, low-band boost, region merge) share, so that they read the
// same records alike.
namespace RZ3PlaneRecords {

// A plane is present exactly when its record is flagged present (0x40),
// whatever its length: an empty MQ codeword reads as 1-bits (as the single
// byte 0xFF would), an empty raw plane as 0-bits. Only the first absent plane
// ends the band. Returns the last plane whose record is present or carries a
// distortion figure (-1 when none): the plane a re-encoding codes down to.
int views(const RZ3SubblockPlane* records, RZ3BitplaneCoder::PlaneView out[RZ3BitplaneCoder::kPlaneCount]);

// views, then RZ3BitplaneCoder::decodeBand; the same return value.
int decodeBand(const RZ3SubblockPlane* records, unsigned subband, uint32_t w, uint32_t h,
               const RZ3BitplaneCoder::Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride,
               bool reconstruct);

// Replaces the 32 records with the coding of the window of coefficients (h
// rows of w words, `stride` apart) from their top plane down to lastPlane;
// every record ends up with fresh lengths and 16-bit values, and records
// after lastPlane (all of them when lastPlane < 0 or the window holds only
// zeros) are emptied. 2009 for a magnitude of 2^31, 2012 when memory runs
// out.
VXStatus encodeBand(const int32_t* coefficients, ptrdiff_t stride, uint32_t w, uint32_t h,
                    const RZ3BitplaneCoder::Window& window, unsigned subband, int lastPlane,
                    RZ3SubblockPlane* records);

}  // namespace RZ3PlaneRecords
}  // namespace Vantrel
