/*
 * Implements the codec's reversible 5/3 lifting as whole-array reference routines. The 1-D steps
 * work in place with mirrored edges. analyze applies them level by level from the full size down,
 * splits each level by row and column parity into subbands and passes the even/even quarter on.
 * synthesize rebuilds the levels from the coarsest up, re-interleaving them and undoing each step.
 * Every Subbands vector follows subbandDims's numbering: level k, with 1 the coarsest, owns
 * entries 4k - 3 to 4k, and entry 0 holds the final low band.
 */
#include "rz3/decode/RZ3Wavelet53.h"

namespace Vantrel {
namespace RZ3Wavelet53 {

// Runs analyze1D's steps backwards: the evens drop their update first, then the odds regain their
// prediction from the restored evens. With n = 2, mirror makes both neighbours of x[0] read x[1]
// and both neighbours of x[1] read x[0], so x[1] gains exactly x[0].
void synthesize1D(int32_t* x, size_t n, ptrdiff_t step) {
  if (n < 2) return;
  const ptrdiff_t N = ptrdiff_t(n);
  auto at = [&](ptrdiff_t i) -> int32_t& { return x[mirror(i, N) * step]; };
  for (ptrdiff_t i = 0; i < N; i += 2)
    at(i) = RZ3WrapMath::sub(at(i), r4(RZ3WrapMath::add(at(i - 1), at(i + 1))));
  for (ptrdiff_t i = 1; i < N; i += 2)
    at(i) = RZ3WrapMath::add(at(i), r2(RZ3WrapMath::add(at(i - 1), at(i + 1))));
}

// Each step changes one parity using only the other, which is why synthesize1D can invert it
// exactly with the same roundings.
void analyze1D(int32_t* x, size_t n, ptrdiff_t step) {
  if (n < 2) return;
  const ptrdiff_t N = ptrdiff_t(n);
  auto at = [&](ptrdiff_t i) -> int32_t& { return x[mirror(i, N) * step]; };
  for (ptrdiff_t i = 1; i < N; i += 2)
    at(i) = RZ3WrapMath::sub(at(i), r2(RZ3WrapMath::add(at(i - 1), at(i + 1))));
  for (ptrdiff_t i = 0; i < N; i += 2)
    at(i) = RZ3WrapMath::add(at(i), r4(RZ3WrapMath::add(at(i - 1), at(i + 1))));
}

// Low sides round up and high sides round down. Example: 5 x 3 with one level gives entries 0 and
// 1 of 3 x 2, entry 2 of 2 x 2, entry 3 of 3 x 1 and entry 4 of 2 x 1.
std::vector<Dims> subbandDims(int32_t width, int32_t height, unsigned levels) {
  std::vector<Dims> d(4 * levels + 1);
  int32_t w = width, h = height;
  for (unsigned k = levels; k >= 1; --k) {
    d[4 * k] = {w / 2, h / 2};
    d[4 * k - 1] = {(w + 1) / 2, h / 2};
    d[4 * k - 2] = {w / 2, (h + 1) / 2};
    d[4 * k - 3] = {(w + 1) / 2, (h + 1) / 2};
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  d[0] = {w, h};
  return d;
}

namespace {

// One level on a w x h array: synthesis is vertical then horizontal, so the
// analysis undoes horizontal first.
void analyzeLevel(std::vector<int32_t>& x, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) analyze1D(x.data() + size_t(y) * w, size_t(w), 1);
  for (int32_t c = 0; c < w; ++c) analyze1D(x.data() + c, size_t(h), w);
}

void synthesizeLevel(std::vector<int32_t>& x, int32_t w, int32_t h) {
  for (int32_t c = 0; c < w; ++c) synthesize1D(x.data() + c, size_t(h), w);
  for (int32_t y = 0; y < h; ++y) synthesize1D(x.data() + size_t(y) * w, size_t(w), 1);
}

}  // namespace

Subbands analyze(const int32_t* image, int32_t width, int32_t height, unsigned levels) {
  Subbands sb;
  sb.levels = levels;
  sb.dims = subbandDims(width, height, levels);
  sb.data.resize(sb.dims.size());
  std::vector<int32_t> x(image, image + size_t(width) * height);
  int32_t w = width, h = height;
  for (unsigned k = levels; k >= 1; --k) {
    analyzeLevel(x, w, h);
    const int32_t lw = (w + 1) / 2, lh = (h + 1) / 2;
    std::vector<int32_t> low(size_t(lw) * lh);
    auto& hl = sb.data[4 * k - 2];
    auto& lhb = sb.data[4 * k - 1];
    auto& hh = sb.data[4 * k];
    hl.assign(size_t(w / 2) * lh, 0);
    lhb.assign(size_t(lw) * (h / 2), 0);
    hh.assign(size_t(w / 2) * (h / 2), 0);
    // The correction band stays zero; the even/even quarter goes to low instead.
    sb.data[4 * k - 3].assign(size_t(lw) * lh, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t c = 0; c < w; ++c) {
        const int32_t v = x[size_t(y) * w + c];
        if (y % 2 == 0 && c % 2 == 0) low[size_t(y / 2) * lw + c / 2] = v;
        if (y % 2 == 0 && c % 2 == 1) hl[size_t(y / 2) * (w / 2) + c / 2] = v;
        if (y % 2 == 1 && c % 2 == 0) lhb[size_t(y / 2) * lw + c / 2] = v;
        if (y % 2 == 1 && c % 2 == 1) hh[size_t(y / 2) * (w / 2) + c / 2] = v;
      }
    x.swap(low);
    w = lw;
    h = lh;
  }
  sb.data[0] = x;
  return sb;
}

std::vector<int32_t> lowBand(const int32_t* image, int32_t width, int32_t height, unsigned reduction,
                             Dims* dims) {
  Subbands sb = analyze(image, width, height, reduction);
  if (dims) *dims = sb.dims[0];
  return sb.data[0];
}

std::vector<int32_t> synthesize(const Subbands& sb, unsigned reduction, Dims* dims) {
  const unsigned L = sb.levels;
  const unsigned n = L - reduction;
  std::vector<int32_t> y = sb.data[0];
  int32_t w = sb.dims[0].w, h = sb.dims[0].h;
  for (unsigned k = 1; k <= n; ++k) {
    const auto& corr = sb.data[4 * k - 3];
    // Correction band 4k - 3 has the same size as the current low band, since both are rounded-up
    // halves, so it adds element by element.
    for (size_t i = 0; i < y.size(); ++i) y[i] = RZ3WrapMath::add(y[i], corr[i]);
    const Dims hl = sb.dims[4 * k - 2], lh = sb.dims[4 * k - 1];
    // For example, the 5 x 3 case rebuilds from 3 x 2 to (3 + 2) x (2 + 1).
    const int32_t W = w + hl.w, H = h + lh.h;
    std::vector<int32_t> x(size_t(W) * H);
    for (int32_t r = 0; r < H; ++r)
      for (int32_t c = 0; c < W; ++c) {
        int32_t v;
        // Parity picks the source as in analyze. HH rows are hl.w wide because HH and HL share the
        // rounded-down width.
        if (r % 2 == 0 && c % 2 == 0)
          v = y[size_t(r / 2) * w + c / 2];
        else if (r % 2 == 0)
          v = sb.data[4 * k - 2][size_t(r / 2) * hl.w + c / 2];
        else if (c % 2 == 0)
          v = sb.data[4 * k - 1][size_t(r / 2) * lh.w + c / 2];
        else
          v = sb.data[4 * k][size_t(r / 2) * hl.w + c / 2];
        x[size_t(r) * W + c] = v;
      }
    synthesizeLevel(x, W, H);
    y.swap(x);
    w = W;
    h = H;
  }
  // At a reduced size, the last correction added is that of the first level left out, 4n + 1 = 4(n
  // + 1) - 3. Example: L = 2 with reduction 1 rebuilds level 1 and then adds entry 5; with
  // analyze's zero corrections this equals lowBand at that reduction.
  if (reduction > 0 && L > 0) {
    const auto& corr = sb.data[4 * n + 1];
    for (size_t i = 0; i < y.size(); ++i) y[i] = RZ3WrapMath::add(y[i], corr[i]);
  }
  if (dims) *dims = {w, h};
  return y;
}

}  // namespace RZ3Wavelet53
}  // namespace Vantrel
