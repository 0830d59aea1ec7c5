/*
 * Tests the wavelet code and the Pipe that builds output rectangles from subband rows. The
 * rounding helpers r4 and r2 are checked against a round-to-nearest, ties-to-even reference.
 * Analysis followed by whole-array synthesis must return the image, and each reduction must match
 * lowBand. A Pipe fed rows through ArrayRows must match the whole-array synthesis on random
 * rectangles, and must refuse empty sizes and rows outside the output.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rz3/decode/Pipe.h"
#include "rz3/decode/RZ3Wavelet53.h"

using namespace Vantrel;
using namespace Vantrel::RZ3Wavelet53;

// r4 and r2 divide by 4 and by 2, rounding to nearest with ties to even. So 2/4 = 0.5 gives 0, 6/4
// = 1.5 gives 2 and 10/4 = 2.5 gives 2.
TEST(Wavelet53, RoundingTiesToEven) {
  struct {
    int32_t s, q4;
  } c4[] = {{2, 0}, {6, 2}, {-2, 0}, {-6, -2}, {3, 1}, {-3, -1}, {0, 0}, {10, 2}, {14, 4}, {1, 0}, {-1, 0}};
  for (auto c : c4) EXPECT_EQ(r4(c.s), c.q4) << c.s;
  struct {
    int32_t s, q2;
  } c2[] = {{1, 0}, {3, 2}, {-1, 0}, {-3, -2}, {0, 0}, {5, 2}, {4, 2}};
  for (auto c : c2) EXPECT_EQ(r2(c.s), c.q2) << c.s;
  // Against the arithmetic definition: nearest, ties to even.
  for (int32_t s = -4000; s <= 4000; ++s) {
    // Takes the floor of the exact quotient and rounds up above one half. At exactly one half it
    // picks the even neighbour: s=-6, d=4 gives q=-1.5, f=-2, diff 0.5, and f is even, so -2.
    auto ref = [](int32_t s, int d) {
      double q = double(s) / d, f = std::floor(q);
      double diff = q - f;
      if (diff > 0.5) return int32_t(f + 1);
      if (diff < 0.5) return int32_t(f);
      return (int64_t(f) % 2 == 0) ? int32_t(f) : int32_t(f + 1);
    };
    ASSERT_EQ(r4(s), ref(s, 4)) << s;
    ASSERT_EQ(r2(s), ref(s, 2)) << s;
  }
}

TEST(Wavelet53, AnalysisThenSynthesisIsExactAndLowBandsMatch) {
  std::mt19937 rng(3);
  // Sizes include 1x1 and odd widths and heights.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {3, 3}, {5, 3}, {17, 9}, {64, 33}}) {
    std::vector<int32_t> img(size_t(w) * h);
    for (auto& v : img) v = int32_t(rng() % 65536) - 1000;
    // Every level count, 0 included, must round-trip exactly at reduction 0.
    for (unsigned L : {0u, 1u, 2u, 5u}) {
      Subbands sb = analyze(img.data(), w, h, L);
      Dims d;
      EXPECT_EQ(synthesize(sb, 0, &d), img) << w << "x" << h << " L" << L;
      for (unsigned red = 1; red <= L; ++red) {
        Dims ld;
        // Synthesis stopped red levels early must equal lowBand of the original image, with the
        // same width.
        auto low = lowBand(img.data(), w, h, red, &ld);
        EXPECT_EQ(synthesize(sb, red, &d), low);
        EXPECT_EQ(d.w, ld.w);
      }
    }
  }
}

namespace {

// Subband rows from plain arrays, refusing anything outside a subband so
// that the pipe's requests are checked too.
class ArrayRows : public RZ3SubbandRows {
 public:
  // Keeps a reference to the caller's vector, which must outlive this object.
  ArrayRows(const std::vector<Subbands>& bands) : m_bands(bands) {}
  // Points out[b] into band b's subband s at row y, column x0, without copying. A subband index
  // past the table returns 0 and sets nothing. Any row or column range outside the subband returns
  // 2009.
  VXStatus decodeRegion(int32_t** out, unsigned s, int32_t y, int32_t x0, int32_t x1) override {
    const Subbands& f = m_bands[0];
    if (s >= f.dims.size()) return 0;
    const Dims d = f.dims[s];
    if (y < 0 || y >= d.h || x0 < 0 || x1 >= d.w || x1 < x0) return 2009;
    for (size_t b = 0; b < m_bands.size(); ++b)
      out[b] = const_cast<int32_t*>(m_bands[b].data[s].data()) + size_t(y) * d.w + x0;
    // Counts accepted requests only.
    ++requests;
    return 0;
  }
  int requests = 0;

 private:
  const std::vector<Subbands>& m_bands;
};

// Fills every subband that subbandDims lists for w x h at L levels with values in -1000..1000.
Subbands randomSubbands(std::mt19937& rng, int32_t w, int32_t h, unsigned L) {
  Subbands sb;
  sb.levels = L;
  sb.dims = subbandDims(w, h, L);
  for (auto d : sb.dims) {
    std::vector<int32_t> v(size_t(d.w) * d.h);
    for (auto& x : v) x = int32_t(rng() % 2001) - 1000;
    sb.data.push_back(v);
  }
  return sb;
}

}  // namespace

// The pipe reproduces the whole-array synthesis (random subbands, including
// the correction subbands) on random rectangles, odd starts and image edges,
// at every reduction, fed in row chunks of varying size; lines of one or two
// samples included.
TEST(Pipe, RectanglesMatchTheWholeImageSynthesis) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 1 + rng() % 60, h = 1 + rng() % 60;
    const unsigned L = rng() % 5;
    const unsigned nb = 1 + rng() % 3;
    std::vector<Subbands> bands;
    for (unsigned b = 0; b < nb; ++b) bands.push_back(randomSubbands(rng, w, h, L));
    // red ranges over 0..L. The pipe synthesizes the remaining n = L - red levels, and the flat
    // pipe is used when n is 0.
    const unsigned red = L ? rng() % (L + 1) : 0;
    Dims od;
    std::vector<std::vector<int32_t>> ref;
    for (auto& sb : bands) ref.push_back(synthesize(sb, red, &od));
    const unsigned n = L - red;
    int32_t x0 = rng() % od.w, y0 = rng() % od.h;
    // x1 and y1 stay within x0..od.w-1 and y0..od.h-1, and every fifth trial takes the whole
    // output instead.
    int32_t x1 = x0 + rng() % (od.w - x0), y1 = y0 + rng() % (od.h - y0);
    if (trial % 5 == 0) x0 = y0 = 0, x1 = od.w - 1, y1 = od.h - 1;
    std::unique_ptr<Pipe> pipe =
        n ? Pipe::create(n, od.h, od.w, nb, x0, y0, x1, y1, red) : Pipe::createFlat(od.h, od.w, red, nb);
    ASSERT_TRUE(pipe);
    ArrayRows src(bands);
    const int32_t cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    std::vector<std::vector<int32_t>> out(nb, std::vector<int32_t>(size_t(cols) * rows));
    int32_t r = y0;
    while (r <= y1) {
      // Chunks of one to four rows, with the last cut off at y1.
      const int32_t r1 = std::min(y1, r + int32_t(rng() % 4));
      std::vector<int32_t*> ptrs;
      // Each band's pointer starts at the chunk's first row inside the rectangle buffer, whose row
      // stride is cols.
      for (auto& o : out) ptrs.push_back(o.data() + size_t(r - y0) * cols);
      ASSERT_EQ(pipe->produce(r, r1, x0, x1, ptrs.data(), cols, src), 0);
      r = r1 + 1;
    }
    for (unsigned b = 0; b < nb; ++b)
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
          ASSERT_EQ(out[b][size_t(y - y0) * cols + (x - x0)], ref[b][size_t(y) * od.w + x])
              << "trial " << trial << " " << w << "x" << h << " L" << L << " red " << red << " at " << x
              << "," << y << " rect " << x0 << "," << y0 << "-" << x1 << "," << y1;
  }
}

TEST(Pipe, RefusesEmptyOutputsRectanglesOutsideAndRowsOutside) {
  // Each must be refused: zero output height, zero bands, and x1 = 10 on a width of 10.
  EXPECT_FALSE(Pipe::create(1, 0, 10, 1, 0, 0, 9, 0, 0));
  EXPECT_FALSE(Pipe::create(1, 10, 10, 0, 0, 0, 9, 9, 0));
  EXPECT_FALSE(Pipe::create(1, 10, 10, 1, 0, 0, 10, 9, 0));
  // A flat pipe with zero width is refused as well.
  EXPECT_FALSE(Pipe::createFlat(3, 0, 0, 1));
  std::mt19937 rng(1);
  std::vector<Subbands> bands{randomSubbands(rng, 3, 3, 1)};
  ArrayRows src(bands);
  auto pipe = Pipe::create(1, 3, 3, 1, 0, 0, 2, 2, 0);
  ASSERT_TRUE(pipe);
  int32_t buf[9];
  int32_t* p = buf;
  // Row 3 of a 3-row output is past the last row.
  EXPECT_EQ(pipe->produce(3, 3, 0, 2, &p, 3, src), 2009);
  // After the refused request, rows 0..2 still produce the full 3x3 synthesis.
  EXPECT_EQ(pipe->produce(0, 2, 0, 2, &p, 3, src), 0);
  Dims d;
  EXPECT_EQ(std::vector<int32_t>(buf, buf + 9), synthesize(bands[0], 0, &d));
}
