#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The bit-plane coding of one band of one subblock, on plain arrays: the
// decoder that SubblockDecodeJob runs and its exact inverse, which the
// subblock re-encoding and the test encoder use. Plane p (1-31) carries bit
// weight 2^(31 - p); each plane is one raster pass over the coded window.
namespace RZ3BitplaneCoder {

inline constexpr int kPlaneCount = 32;
inline constexpr uint8_t kFlagDistortionKnown = 0x80;
inline constexpr uint8_t kFlagPresent = 0x40;
inline constexpr uint8_t kFlagRaw = 0x02;

// What the decoder reads of one stored plane.
struct PlaneView {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t flags = 0;  // kFlagPresent, kFlagRaw
};

// Inclusive window in subblock coordinates; empty when x1 < x0 or y1 < y0.
struct Window {
  int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
};

// Words of state scratch that a subblock of width w and height h needs.
inline size_t stateWords(uint32_t w, uint32_t h) { return size_t(w + 4) * size_t(h + 4); }

// Decodes the 32 planes of one band into out (h rows of w words, rows
// `stride` words apart): zeroes the area, decodes the window, converts to
// two's complement and applies midpoint reconstruction when asked.
// `state` must hold stateWords(w, h) words.
void decodeBand(const PlaneView planes[kPlaneCount], unsigned subband, uint32_t w, uint32_t h,
                const Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride, bool reconstruct);
// The same decoding with the plain loops: the readable reference that the
// fast kernel must match bit for bit.
void decodeBandReference(const PlaneView planes[kPlaneCount], unsigned subband, uint32_t w, uint32_t h,
                         const Window& window, uint32_t* state, int32_t* out, ptrdiff_t stride,
                         bool reconstruct);

// One plane produced by the encoder.
struct EncodedPlane {
  std::vector<uint8_t> bytes;
  bool present = false;
  bool raw = false;
  uint16_t value16 = 0;  // upper half of the plane's distortion figure
};

struct EncodeOptions {
  // Planes after this one are not coded (31 = lossless).
  int lastPlane = 31;
  // Weight of the subband in the distortion figure (see subbandScale).
  double scale = 1.0;
};

// Encodes the window of one band (coefficients in two's complement, h rows of
// w words, `stride` apart) as the exact inverse of decodeBand. planes[p] is
// filled for p = 0..31 (absent where nothing is coded). Coefficients outside
// the window are ignored. Returns 0, 2009 for a magnitude of 2^31, or 2012
// when memory runs out.
VXStatus encodeBand(const int32_t* coeffs, ptrdiff_t stride, uint32_t w, uint32_t h, const Window& window,
                    unsigned subband, const EncodeOptions& options, EncodedPlane planes[kPlaneCount]);

// The most bytes a stored plane of a subblock of `coefficients` coefficients
// can carry that the decoder reads: a coefficient takes at most two
// decisions per plane (significance and sign, or refinement); a raw plane
// packs them as bits, and an MQ codeword cannot be read further than 15
// renormalisation shifts per decision, at 7 bits a byte at worst, after the
// two bytes its start takes. Bytes beyond are never read: a longer plane is
// malformed.
uint64_t maxPlaneBytes(uint64_t coefficients, bool raw);

// The subband's weight in the distortion figure: 1 for subbands 0 and 1,
// 0.25 for 2 and 3, 0.0625 for 4, and for finer levels the same factors
// scaled by 0.25 per level.
double subbandScale(unsigned subband);

}  // namespace RZ3BitplaneCoder
}  // namespace Vantrel
