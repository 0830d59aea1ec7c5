/*
 * Checks the resampler kernels made by VXIResampler::create against Reference, which recomputes
 * nearest, bilinear and bicubic sampling from the arithmetic alone, for eight sample types (type
 * codes 1 to 8) and kinds 1 to 3. Random sources, output sizes, start positions and steps go
 * through runKernel twice: once as one plane and once split into two planes in separate memory.
 * Both results must equal the reference byte for byte. Further tests pin factory refusals, bicubic
 * clamp bounds and margins, hand-traced values, edge clamping, source-scene sizing, geometry
 * helpers and multi-band buffer resampling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "filters/resample/VXIResampler.h"
#include "filters/resample/VXIResamplerKernels.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

// Plain reference of the three kernels, written from the arithmetic alone:
// positions accumulated per sample and per row, rows and columns clamped to
// the valid window one sample at a time, no tables and no caching.
template <typename T>
struct Reference {
  // Row-major samples, cols per row; the reference reads them only through at().
  const std::vector<T>& src;
  int cols;
  int rows;

  // Clamps both indices into the grid before reading. With cols == 1 both column branches yield 0,
  // so every column reads the single column.
  double at(int64_t r, int64_t c) const {
    r = std::min<int64_t>(std::max<int64_t>(r, 0), rows - 1);
    if (std::min<int64_t>(c, cols - 1) < 0) {
      c = 0;
    } else if (c >= cols - 1) {
      c = cols - 1;
    }
    return static_cast<double>(src[static_cast<size_t>(r * cols + c)]);
  }

  // Cubic through four samples at fraction t; tracing the coefficients shows f(1) == p2. For
  // example, (0, 255, 255, 0) at t = 0.5 gives ((0 * 0.5 - 255) * 0.5 + 255) * 0.5 + 255 = 318.75.
  static double cubic(double p0, double p1, double p2, double p3, double t) {
    // Horner order as the arithmetic is fixed: f(0) == p1 exactly.
    return (((p1 - p0 - p2 + p3) * t + ((p0 - p1) * 2.0 + p2 - p3)) * t + (p2 - p0)) * t + p1;
  }

  // Integer types are stored by truncation toward zero through int64_t, so -1.5 becomes -1, not
  // -2.
  static T store(double v) {
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(v);
    } else {
      return static_cast<T>(static_cast<int64_t>(v));
    }
  }

  // Positions accumulate: y grows by ys per output row and x restarts at x0 on each row. Integer
  // parts come from a truncating cast, so the fraction is x minus that truncation.
  std::vector<T> run(int kind, int outCols, int outRows, double x0, double y0, double xs, double ys) const {
    std::vector<T> out(static_cast<size_t>(outCols * outRows));
    double y = y0;
    for (int i = 0; i < outRows; ++i) {
      const int64_t k = static_cast<int64_t>(y);
      const double u = y - static_cast<double>(k);
      double x = x0;
      for (int j = 0; j < outCols; ++j) {
        const int64_t d = static_cast<int64_t>(x);
        const double t = x - static_cast<double>(d);
        T v{};
        if (kind == 1) {
          v = static_cast<T>(at(k, d));
        } else if (kind == 2) {
          // Horizontal interpolation on rows k and k + 1 first, then vertical by u.
          const double top = (at(k, d + 1) - at(k, d)) * t + at(k, d);
          const double bottom = (at(k + 1, d + 1) - at(k + 1, d)) * t + at(k + 1, d);
          v = store((bottom - top) * u + top);
        } else {
          // The 4 x 4 neighbourhood spans rows k-1..k+2 and columns d-1..d+2. Each row is
          // interpolated at t, then the four row results at u.
          double q[4];
          for (int m = 0; m < 4; ++m) {
            q[m] =
                cubic(at(k - 1 + m, d - 1), at(k - 1 + m, d), at(k - 1 + m, d + 1), at(k - 1 + m, d + 2), t);
          }
          double value = cubic(q[0], q[1], q[2], q[3], u);
          const double lo = ResamplerDetail::BicubicBounds<T>::lo;
          const double hi = ResamplerDetail::BicubicBounds<T>::hi;
          // Written as !(hi > value) so that a NaN result is also replaced by hi.
          if (!(hi > value)) value = hi;
          if (lo > value) value = lo;
          v = store(value);
        }
        out[static_cast<size_t>(i * outCols + j)] = v;
        x += xs;
      }
      y += ys;
    }
    return out;
  }
};

// Floating samples are uniform in [0, 1); integer samples cover the full range of T, including
// negatives for signed types.
template <typename T>
std::vector<T> randomSamples(std::mt19937& rng, size_t n) {
  std::vector<T> v(n);
  for (auto& s : v) {
    if constexpr (std::is_floating_point_v<T>) {
      s = static_cast<T>(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    } else {
      s = static_cast<T>(std::uniform_int_distribution<int64_t>(std::numeric_limits<T>::min(),
                                                                std::numeric_limits<T>::max())(rng));
    }
  }
  return v;
}

template <typename T>
std::vector<T> runKernel(int dataType, int kind, const std::vector<T>& src, int cols, int rows, int outCols,
                         int outRows, double x0, double y0, double xs, double ys, int splitAt = 0) {
  // The factory takes the type code and the kind; a null result is reported but not stopped.
  std::unique_ptr<VXIResampler> r(VXIResampler::create(dataType, kind));
  EXPECT_TRUE(r != nullptr);
  std::vector<T> out(static_cast<size_t>(outCols * outRows));
  VXIResamplerPlane first;
  first.data = src.data();
  first.strideBytes = static_cast<std::ptrdiff_t>(cols * sizeof(T));
  // In split form the first plane points at the first splitAt rows of src.
  first.rows = splitAt > 0 ? splitAt : rows;
  // Split form: the second part lives in memory of its own.
  std::vector<T> tail;
  // tail is declared outside the if so its storage lives until resamplePlane returns; the second
  // plane points into it, not into src.
  VXIResamplerPlane second;
  if (splitAt > 0) {
    tail.assign(src.begin() + splitAt * cols, src.end());
    second.data = tail.data();
    second.strideBytes = first.strideBytes;
    second.rows = rows - splitAt;
  }
  // The window passes cols - 1 and rows - 1 as its far bounds, the same limits Reference::at
  // clamps to.
  r->resamplePlane(out.data(), static_cast<std::ptrdiff_t>(outCols * sizeof(T)), outCols, outRows, first,
                   splitAt > 0 ? &second : nullptr, 0, 0, cols - 1, rows - 1, x0, y0, xs, ys);
  return out;
}

template <typename T>
void compareWithReference(int dataType) {
  // A fixed seed per type makes every failing round reproducible.
  std::mt19937 rng(777 + dataType);
  for (int kind = 1; kind <= 3; ++kind) {
    for (int round = 0; round < 12; ++round) {
      const int cols = 1 + static_cast<int>(rng() % 23);
      const int rows = 1 + static_cast<int>(rng() % 19);
      const int outCols = 1 + static_cast<int>(rng() % 31);
      const int outRows = 1 + static_cast<int>(rng() % 29);
      // Steps from 0.05 to 3.0 cover both magnification and reduction, and starts up to 4.0 can
      // lie beyond small sources, which exercises clamping.
      const double xs = std::uniform_real_distribution<double>(0.05, 3.0)(rng);
      const double ys = std::uniform_real_distribution<double>(0.05, 3.0)(rng);
      const double x0 = std::uniform_real_distribution<double>(0.0, 4.0)(rng);
      const double y0 = std::uniform_real_distribution<double>(0.0, 4.0)(rng);
      const std::vector<T> src = randomSamples<T>(rng, static_cast<size_t>(cols * rows));
      const Reference<T> ref{src, cols, rows};
      const std::vector<T> want = ref.run(kind, outCols, outRows, x0, y0, xs, ys);
      // For rows > 1 the split lies in 1..rows-1, so both planes get at least one row. With one
      // row it is 0 and the loop runs the unsplit form twice.
      const int split = rows > 1 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(rows - 1)) : 0;
      for (int s : {0, split}) {
        const std::vector<T> got =
            runKernel<T>(dataType, kind, src, cols, rows, outCols, outRows, x0, y0, xs, ys, s);
        // memcmp demands bit-identical results, including floats, so the kernels must keep the
        // reference's order of operations.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(T)), 0)
            << "type " << dataType << " kind " << kind << " round " << round << " split " << s;
      }
    }
  }
}

TEST(ResamplerKernels, AllTypesAndKindsMatchReference) {
  compareWithReference<uint8_t>(1);
  compareWithReference<int8_t>(2);
  compareWithReference<uint16_t>(3);
  compareWithReference<int16_t>(4);
  compareWithReference<uint32_t>(5);
  compareWithReference<int32_t>(6);
  compareWithReference<float>(7);
  compareWithReference<double>(8);
}

TEST(ResamplerKernels, FactoryRefusesUnknownTypeOrKind) {
  EXPECT_EQ(VXIResampler::create(9, 1), nullptr);
  EXPECT_EQ(VXIResampler::create(0, 1), nullptr);
  EXPECT_EQ(VXIResampler::create(1, 4), nullptr);
  EXPECT_EQ(VXIResampler::create(1, 0), nullptr);
  std::unique_ptr<VXIResampler> r(VXIResampler::create(7, 3));
  ASSERT_NE(r, nullptr);
  // Type code 7 with kind 3 is expected to be BiCubic<float, double>. Its clamp range runs from
  // the smallest normal float to the largest float, and its margins -1 and 2 match the d-1..d+2
  // neighbourhood.
  auto* cubic = dynamic_cast<BiCubic<float, double>*>(r.get());
  ASSERT_NE(cubic, nullptr);
  EXPECT_EQ(static_cast<float>(cubic->getClampMin()), 1.1754944e-38f);
  EXPECT_EQ(static_cast<float>(cubic->getClampMax()), 3.4028235e38f);
  EXPECT_EQ(r->getMarginBefore(), -1);
  EXPECT_EQ(r->getMarginAfter(), 2);
}

// Worked examples: each row is (samples, kind, x0, xStep) over one source
// row repeated, checked at output column 0.
TEST(ResamplerKernels, WorkedExamples) {
  // Every source is 4 x 4 with the same row repeated and y0 = 1.0, so k = 1 and u = 0; only the
  // horizontal step matters. For example, bilinear at 1.5 gives (30 - 20) * 0.5 + 20 = 25, and at
  // 7.0 both columns 7 and 8 clamp to column 3, giving 40.
  struct Case {
    std::vector<uint8_t> row;
    int kind;
    double x0;
    uint8_t want;
  };
  const Case cases[] = {
      {{0, 255, 255, 0}, 3, 1.5, 255},                                   // computes 318.75, clamped
      {{255, 0, 0, 255}, 3, 1.5, 0},                                     // computes -63.75, clamped
      {{10, 20, 30, 40}, 1, 2.999, 30},                                  // nearest takes the truncated column
      {{10, 20, 30, 40}, 2, 1.5, 25},   {{10, 20, 30, 40}, 2, 7.0, 40},  // beyond the last column: edge
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src;
    for (int r = 0; r < 4; ++r) src.insert(src.end(), c.row.begin(), c.row.end());
    const auto out = runKernel<uint8_t>(1, c.kind, src, 4, 4, 1, 1, c.x0, 1.0, 1.0, 1.0);
    EXPECT_EQ(out[0], c.want) << "kind " << c.kind << " x0 " << c.x0;
  }
  // Bilinear int8 halfway between -2 and -1 stores -1 (toward zero).
  const std::vector<int8_t> s8 = {-2, -1, -2, -1};
  // Traced: top = (-1 - -2) * 0.5 + -2 = -1.5, the bottom row is the same, and truncation stores
  // -1.
  EXPECT_EQ((runKernel<int8_t>(2, 2, s8, 2, 2, 1, 1, 0.5, 0.0, 1.0, 1.0)[0]), -1);
  // A bicubic float32 result of exactly 0 is stored as the smallest normal.
  const std::vector<float> zeros(16, 0.0f);
  // The cubic of all-zero samples is 0, below the float lower bound, so the clamp raises it.
  EXPECT_EQ((runKernel<float>(7, 3, zeros, 4, 4, 1, 1, 1.0, 1.0, 1.0, 1.0)[0]),
            std::numeric_limits<float>::min());
}

TEST(ResamplerKernels, OneColumnWindowRepeatsThatColumn) {
  const std::vector<uint16_t> src = {100, 200, 300};
  for (int kind = 1; kind <= 3; ++kind) {
    // One column and y0 = 1.0 select row 1. Equal columns make every horizontal cubic return its
    // p1 and u = 0 picks q[1], so all kinds give 200.
    const auto out = runKernel<uint16_t>(3, kind, src, 1, 3, 5, 1, 0.3, 1.0, 0.7, 1.0);
    for (uint16_t v : out) EXPECT_EQ(v, 200) << "kind " << kind;
  }
}

TEST(ResamplerKernels, PositionsOutsideWindowReadEdges) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Far before and far after, including positions beyond int range.
  for (int kind = 1; kind <= 3; ++kind) {
    // Zero steps keep every output at the same position: -50 clamps to row and column 0, and 1e30
    // clamps to the last sample.
    auto before = runKernel<uint8_t>(1, kind, src, 3, 3, 2, 2, -50.0, -50.0, 0.0, 0.0);
    auto after = runKernel<uint8_t>(1, kind, src, 3, 3, 2, 2, 1e30, 1e30, 0.0, 0.0);
    for (uint8_t v : after) EXPECT_EQ(v, 9) << "kind " << kind;
    if (kind == 1) {
      for (uint8_t v : before) EXPECT_EQ(v, 1);
    }
    // NaN positions select an edge and never crash.
    (void)runKernel<uint8_t>(1, kind, src, 3, 3, 2, 2, std::nan(""), std::nan(""), 1.0, 1.0);
  }
}

TEST(ResamplerKernels, SourceSceneCoversTheKernel) {
  // The reader is 100 x 100, which caps the source scene computed below.
  vxtest::SyntheticImageReader::Config cfg;
  cfg.width = 100;
  cfg.height = 100;
  auto reader = vxtest::SyntheticImageReader::createRef(cfg);
  std::unique_ptr<VXIResampler> cubic(VXIResampler::create(1, 3));
  const VXIScene s = cubic->getSourceScene(reader.get(), VXIScene(0.4, 0, 10, 10, 1.0));
  EXPECT_EQ(s, VXIScene(0, 0, 13, 12, 1.0));
  std::unique_ptr<VXIResampler> nearest(VXIResampler::create(1, 1));
  // The 10-wide request at 95.5 is cut to width 5, ending at the reader's width of 100.
  EXPECT_EQ(nearest->getSourceScene(reader.get(), VXIScene(95.5, 90, 10, 10, 1.0)),
            VXIScene(95, 90, 5, 10, 1.0));
  // A magnification the source cannot give: nothing to read.
  const VXIScene none = nearest->getSourceScene(reader.get(), VXIScene(0, 0, 10, 10, 2.0));
  EXPECT_LE(none.getWidth(), 0.0);
}

TEST(ResamplerKernels, SceneBufferFormsAndGeometryHelpers) {
  const VXIScene a(10, 20, 30, 40, 1.0);
  const VXIScene b(12.4, 25, 5, 6, 1.0);
  // The argument order differs between the two helpers: pixel rect takes (a, b), scene rect takes
  // (b, a).
  const VXIIntRect p = relativePixelRect(a, b);
  EXPECT_EQ(p, VXIIntRect(2, 5, 6, 10));
  const VXIRealRect q = relativeSceneRect(b, a);
  // Traced: x0 = 12.4 - 10 and y1 = (25 - 20) + 6.
  EXPECT_DOUBLE_EQ(q.x0, 2.4);
  EXPECT_DOUBLE_EQ(q.y1, 11.0);

  // resampleBuffer: a 2 x 2 gray block doubled into a window of a larger
  // buffer, every band and only the destination rectangle written.
  const VXIPixel rg(VXI_CS_MULTISPECTRAL, 2, VXI_DT_UINT16, nullptr);
  // Band b holds 1..4 plus 10 * b, so a sample read from the wrong band shows.
  VXISceneBuffer src(rg, 2, 2);
  for (int b = 0; b < 2; ++b) {
    auto* d = static_cast<uint16_t*>(src.getBandData(b));
    d[0] = static_cast<uint16_t>(1 + b * 10);
    d[1] = static_cast<uint16_t>(2 + b * 10);
    d[2] = static_cast<uint16_t>(3 + b * 10);
    d[3] = static_cast<uint16_t>(4 + b * 10);
  }
  VXISceneBuffer dst(rg, 6, 6);
  std::unique_ptr<VXIResampler> nn(VXIResampler::create(3, 1));
  // The checks show that destination corners (1, 1) and (4, 4) are written, each source sample
  // fills a 2 x 2 block, and samples outside read 0.
  nn->resampleBuffer(dst, VXIIntRect(1, 1, 4, 4), src, VXIRealRect{0, 0, 2, 2});
  for (int b = 0; b < 2; ++b) {
    const auto* d = static_cast<const uint16_t*>(dst.getBandData(b));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1 * 6 + 1], 1 + b * 10);
    EXPECT_EQ(d[1 * 6 + 3], 2 + b * 10);
    EXPECT_EQ(d[4 * 6 + 4], 4 + b * 10);
    EXPECT_EQ(d[5 * 6 + 5], 0);
  }
}

}  // namespace
}  // namespace Vantrel
