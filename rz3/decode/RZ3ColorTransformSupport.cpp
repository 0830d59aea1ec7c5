/*
 * Implements an exactly reversible Q14 lifting transform between the first three bands. The
 * forward pass forms e = r - g and d = b - g and adds four rounded products in turn. The inverse
 * subtracts the same products in reverse order, so it recovers h, gg, d, e and g, and then gives r
 * = e + g and b = d + g. Each side picks the wrapping 32-bit form or the exact 64-bit form from
 * its own inputs. create returns null when the image's code does not apply or when allocation
 * fails.
 */
#include "rz3/decode/RZ3ColorTransformSupport.h"

#include <cstdlib>
#include <new>

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/decode/RZ3WrapMath.h"

namespace Vantrel {
namespace RZ3ColorTransformSupport {

namespace {

// R(x) = floor((x + 8192) / 16384), the Q14 product rounded half up, exact
// in 64-bit arithmetic.
inline int32_t roundExact(int64_t x) { return int32_t((x + 8192) >> 14); }

// The 32-bit form used for small coefficients: the bias 2^30 keeps the sum
// positive for every product of in-range values, so truncating division is
// the floor. Products are formed in wrapping 32-bit arithmetic, as the form
// itself is defined.
inline int32_t round32(uint32_t product) {
  // Example: a product of 8192 gives s = 2^30 + 16384, and 65537 - 65536 = 1. A product of -8193
  // gives s = 2^30 - 1, and 65535 - 65536 = -1. Both match roundExact.
  const int32_t s = int32_t(product + (1u << 30) + 8192u);
  return s / 16384 - 65536;
}
inline uint32_t mul(int32_t k, int32_t v) { return uint32_t(k) * uint32_t(v); }

// These bound |r - g| and |b - g| on the forward side, and |a1| and |a2| on the inverse side, for
// choosing the 32-bit form.
constexpr int32_t kForwardLimit = 19911;
constexpr int32_t kInverseLimit = 18876;

}  // namespace

bool RGB2YIQ::chooses32BitForm(int32_t r, int32_t g, int32_t b) {
  // The differences are taken in 64 bits so that extreme inputs cannot overflow before llabs.
  const int64_t e = int64_t(r) - g, d = int64_t(b) - g;
  return std::llabs(e) <= kForwardLimit && std::llabs(d) <= kForwardLimit;
}

void RGB2YIQ::forward(int32_t& r, int32_t& g, int32_t& b, bool use32) {
  using RZ3WrapMath::add;
  using RZ3WrapMath::sub;
  const int32_t e = sub(r, g), d = sub(b, g);
  int32_t h, gg, f, g2, h2;
  if (use32) {
    h = add(g, round32(mul(24279, d) - mul(11469, e)));
    gg = add(e, round32(mul(-22640, d)));
    f = add(d, round32(mul(19309, gg)));
    g2 = add(gg, h);
    h2 = sub(add(h, round32(mul(19637, f))), g2);
  } else {
    h = add(g, roundExact(int64_t(24279) * d - int64_t(11469) * e));
    gg = add(e, roundExact(int64_t(-22640) * d));
    f = add(d, roundExact(int64_t(19309) * gg));
    g2 = add(gg, h);
    h2 = sub(add(h, roundExact(int64_t(19637) * f)), g2);
  }
  // The outputs are stored in the order that inverseAt reads as a0, a1 and a2.
  r = g2;
  g = f;
  b = h2;
}

namespace {

// Inlined into the per-subblock loop: as a call it cost more than its
// arithmetic.
[[gnu::always_inline]] inline void inverseAt(int32_t& a0, int32_t& a1, int32_t& a2) {
  // An all-zero triple maps to zero, because every rounded product of zero is zero, so the
  // arithmetic is skipped.
  if ((a0 | a1 | a2) == 0) return;
  using RZ3WrapMath::add;
  using RZ3WrapMath::sub;
  int32_t s, c, t, c2, s2;
  if (std::llabs(a1) <= kInverseLimit && std::llabs(a2) <= kInverseLimit) {
    s = sub(add(a2, a0), round32(mul(19637, a1)));
    c = sub(a0, s);
    t = sub(a1, round32(mul(19309, c)));
    c2 = sub(c, round32(mul(-22640, t)));
    s2 = sub(s, round32(mul(24279, t) - mul(11469, c2)));
  } else {
    s = sub(add(a2, a0), roundExact(int64_t(19637) * a1));
    c = sub(a0, s);
    t = sub(a1, roundExact(int64_t(19309) * c));
    c2 = sub(c, roundExact(int64_t(-22640) * t));
    s2 = sub(s, roundExact(int64_t(24279) * t - int64_t(11469) * c2));
  }
  a0 = add(c2, s2);
  a1 = s2;
  a2 = add(t, s2);
}

}  // namespace

void YIQ2RGB::inverse(int32_t& a0, int32_t& a1, int32_t& a2) { inverseAt(a0, a1, a2); }

void RGB2YIQ::apply(int32_t* const* bands, int32_t stride, int32_t off, int32_t w, int32_t h) const {
  for (int32_t y = 0; y < h; ++y) {
    int32_t* p0 = bands[0] + size_t(y) * stride + off;
    int32_t* p1 = bands[1] + size_t(y) * stride + off;
    int32_t* p2 = bands[2] + size_t(y) * stride + off;
    // The form is chosen separately at each position, from that position's own values.
    for (int32_t x = 0; x < w; ++x) forward(p0[x], p1[x], p2[x], chooses32BitForm(p0[x], p1[x], p2[x]));
  }
}

void YIQ2RGB::apply(int32_t* const* bands, int32_t stride, int32_t off, int32_t w, int32_t h) const {
  for (int32_t y = 0; y < h; ++y) {
    int32_t* p0 = bands[0] + size_t(y) * stride + off;
    int32_t* p1 = bands[1] + size_t(y) * stride + off;
    int32_t* p2 = bands[2] + size_t(y) * stride + off;
    for (int32_t x = 0; x < w; ++x) inverseAt(p0[x], p1[x], p2[x]);
  }
}

bool appliesTo(uint32_t code, uint16_t imageBands, const RZ3BandSet* sel) {
  // Only these four transform codes use the colour transform.
  if (code != 4 && code != 7 && code != 10 && code != 13) return false;
  if (imageBands < 3) return false;
  // A null selection, or one as large as the image, applies whenever there are three bands or
  // more.
  if (sel && sel->getMemberCount() != imageBands)
    return sel->contains(0) && sel->contains(1) && sel->contains(2);
  return true;
}

std::unique_ptr<Transformer> create(const RZ3ImageInfo& info, bool decode, const RZ3BandSet* sel) {
  if (!appliesTo(info.transformCode, info.bandCount, sel)) return nullptr;
  // This returns null if allocation fails, just as it does when the transform does not apply.
  if (decode) return std::unique_ptr<Transformer>(new (std::nothrow) YIQ2RGB());
  return std::unique_ptr<Transformer>(new (std::nothrow) RGB2YIQ());
}

}  // namespace RZ3ColorTransformSupport
}  // namespace Vantrel
