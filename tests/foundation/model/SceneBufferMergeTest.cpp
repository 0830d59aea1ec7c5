/*
 * Tests VXISceneBuffer::merge and buildMergeMask, which write source pixels into a destination
 * buffer only where a per-row span mask allows. The mask comes from the merge mode, optional
 * source and destination no-data pixels, alpha thresholds, an optional VXIMaskSource, and a
 * tolerance scaled by the scene's magnification. Merge then copies pixels over the masked runs or,
 * with blending on, composites them. Helpers read and write samples band by band through the
 * buffer's full row stride. A final test checks the whole scan against an independent per-pixel
 * decision.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/model/VXIMaskSource.h"
#include "foundation/model/VXIRowSpanMask.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

namespace {

template <typename T>
T& at(const VXISceneBuffer& b, int band, int row, int col) {
  // Band data is planar and each row is getTotalNumCols samples long, which may exceed the visible
  // width. The index is row times that stride plus column, computed in size_t so large buffers do
  // not overflow int.
  return static_cast<T*>(b.getBandData(band))[size_t(row) * size_t(b.getTotalNumCols()) + size_t(col)];
}

// Sets pixel (row, col) from a list of band values.
template <typename T>
void put(VXISceneBuffer& b, int row, int col, std::vector<double> v) {
  // Value i goes to band i, converted by static_cast into the band's type.
  for (size_t i = 0; i < v.size(); ++i) at<T>(b, int(i), row, col) = static_cast<T>(v[i]);
}

template <typename T>
std::vector<double> get(const VXISceneBuffer& b, int row, int col) {
  std::vector<double> out;
  for (int i = 0; i < b.getNumBands(); ++i) out.push_back(double(at<T>(b, i, row, col)));
  return out;
}

VXIPixel pixel(VXIColorSpace cs, uint16_t bands, VXIDataType t) { return VXIPixel(cs, bands, t, nullptr); }

VXIPixel noData(VXIColorSpace cs, uint16_t bands, VXIDataType t, double v) {
  VXIPixel p(cs, bands, t, nullptr);
  // Every sample of the no-data pixel gets the same value v.
  p.setSampleValuesFromDouble(v);
  return p;
}

// One-row scene of four columns at magnification 1.0, used where the scene's size does not matter.
const VXIScene kScene(0, 0, 4, 1, 1.0);

}  // namespace

TEST(SceneBufferMerge, SourceWithoutRulesIsCopiedWholeWhateverTheMode) {
  VXIPixel px = pixel(VXI_CS_RGB, 3, VXI_DT_UINT8);
  VXISceneBuffer src(px, 2, 1), dst(px, 2, 1);
  put<uint8_t>(src, 0, 0, {0, 0, 0});
  put<uint8_t>(src, 0, 1, {5, 6, 7});
  put<uint8_t>(dst, 0, 0, {9, 9, 9});
  // With no no-data pixel, no alpha and no mask source, nothing is excluded. Even mode 7 therefore
  // copies every pixel, including the all-zero one.
  EXPECT_EQ(dst.merge(7, src, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_OK);
  EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(get<uint8_t>(dst, 0, 1), (std::vector<double>{5, 6, 7}));
}

TEST(SceneBufferMerge, BadModeWithARuleChangesNothing) {
  VXIPixel px = pixel(VXI_CS_RGB, 3, VXI_DT_UINT8);
  VXIPixel nd = noData(VXI_CS_RGB, 3, VXI_DT_UINT8, 0);
  VXISceneBuffer src(px, 1, 1), dst(px, 1, 1);
  put<uint8_t>(src, 0, 0, {1, 2, 3});
  // A mode outside 0 to 2 is only checked once a rule is given, and it is refused before any
  // write.
  for (int mode : {3, -1})
    EXPECT_EQ(dst.merge(mode, src, &nd, nullptr, nullptr, kScene, 16.0, true), VX_ERR_MERGE_MODE);
  EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{0, 0, 0}));
  // Pixel layouts that do not fit are refused before anything is written.
  VXISceneBuffer gray(pixel(VXI_CS_GRAY, 1, VXI_DT_UINT8), 1, 1);
  EXPECT_EQ(dst.merge(0, gray, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_ERR_PIXEL_BANDS);
}

TEST(SceneBufferMerge, Mode0SkipsSourceNoData) {
  VXIPixel px = pixel(VXI_CS_RGB, 3, VXI_DT_UINT8);
  VXIPixel nd = noData(VXI_CS_RGB, 3, VXI_DT_UINT8, 0);
  VXISceneBuffer src(px, 3, 1), dst(px, 3, 1);
  put<uint8_t>(src, 0, 0, {0, 0, 0});
  put<uint8_t>(src, 0, 1, {0, 0, 1});
  put<uint8_t>(src, 0, 2, {0, 0, 0});
  for (int c = 0; c < 3; ++c) put<uint8_t>(dst, 0, c, {50, 50, 50});
  // Only a pixel whose every band equals no-data is skipped; (0,0,1) differs in one band, so it is
  // copied.
  ASSERT_EQ(dst.merge(0, src, &nd, nullptr, nullptr, kScene, 16.0, true), VX_OK);
  EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{50, 50, 50}));
  EXPECT_EQ(get<uint8_t>(dst, 0, 1), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(get<uint8_t>(dst, 0, 2), (std::vector<double>{50, 50, 50}));
}

TEST(SceneBufferMerge, Mode1ToleranceDecisions) {
  VXIPixel px = pixel(VXI_CS_RGB, 3, VXI_DT_UINT8);
  VXIPixel nd = noData(VXI_CS_RGB, 3, VXI_DT_UINT8, 0);
  struct Case {
    std::vector<double> src, dst;
    double mag;
    bool sourceWins;
  } cases[] = {
      // Effective tolerance 48 at 1.0: source (2,2,2) lies 12 from no-data.
      {{2, 2, 2}, {200, 10, 10}, 1.0, false},
      {{2, 2, 2}, {3, 3, 3}, 1.0, true},
      {{2, 2, 2}, {0, 0, 0}, 1.0, true},
      {{0, 0, 0}, {3, 3, 3}, 1.0, false},
      // Source 75 from no-data: beyond 48 at 1.0 (and 2.0), within ~88.1 at 0.25.
      {{5, 5, 5}, {6, 6, 6}, 1.0, true},
      {{5, 5, 5}, {6, 6, 6}, 2.0, true},
      {{5, 5, 5}, {6, 6, 6}, 0.25, false},
  };
  // Distances are sums of squared bands, compared with 3·sqrt(16/(15·min(mag,1)+1))·tolerance: 48
  // at mag 1 and about 88.1 at 0.25. A valid source replaces a valid destination only if its
  // distance exceeds that value or the destination's falls below it. For example, (2,2,2) over
  // (3,3,3): 12 is not above 48, but 27 is below it, so the source wins.
  for (const Case& c : cases) {
    VXISceneBuffer src(px, 1, 1), dst(px, 1, 1);
    put<uint8_t>(src, 0, 0, c.src);
    put<uint8_t>(dst, 0, 0, c.dst);
    VXIScene scene(0, 0, 1, 1, c.mag);
    // Mode 1 gets the no-data pixel for both buffers, so an all-zero destination counts as empty
    // and any valid source fills it.
    ASSERT_EQ(dst.merge(1, src, &nd, &nd, nullptr, scene, 16.0, true), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), c.sourceWins ? c.src : c.dst)
        << c.src[0] << " over " << c.dst[0] << " @" << c.mag;
  }
}

TEST(SceneBufferMerge, AlphaThresholdsWithAndWithoutBlending) {
  VXIPixel px = pixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8);
  struct Case {
    double alpha;
    bool blend;
    bool takesPart;
  } cases[] = {{0, true, false}, {1, true, true}, {127, false, false}, {128, false, true}};
  for (const Case& c : cases) {
    VXIRowSpanMask mask;
    VXISceneBuffer src(px, 1, 1), dst(px, 1, 1);
    put<uint8_t>(src, 0, 0, {10, c.alpha});
    // The null no-data pixels leave only the source alpha to decide whether row 0 gets a run.
    ASSERT_EQ(VXISceneBuffer::buildMergeMask(0, 1.0, 16.0, c.blend, dst, nullptr, src, nullptr, mask), VX_OK);
    EXPECT_EQ(mask.getRow(0) != nullptr, c.takesPart) << c.alpha << " blend " << c.blend;
  }
}

TEST(SceneBufferMerge, SignedAndFloatAlphaThresholds) {
  {
    VXIPixel px = pixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_SINT8);
    VXISceneBuffer src(px, 3, 1), dst(px, 3, 1);
    put<int8_t>(src, 0, 0, {1, -128});
    put<int8_t>(src, 0, 1, {1, -127});
    put<int8_t>(src, 0, 2, {1, 0});
    VXIRowSpanMask blendMask, plainMask;
    // For sint8 with blending, only the minimum -128 counts as transparent, so columns 1 and 2
    // form the run {1,2}.
    ASSERT_EQ(VXISceneBuffer::buildMergeMask(0, 1.0, 0, true, dst, nullptr, src, nullptr, blendMask), VX_OK);
    ASSERT_EQ(VXISceneBuffer::buildMergeMask(0, 1.0, 0, false, dst, nullptr, src, nullptr, plainMask), VX_OK);
    ASSERT_NE(blendMask.getRow(0), nullptr);
    EXPECT_EQ(blendMask.getRow(0)->begin()->start, 1);
    EXPECT_EQ(blendMask.getRow(0)->begin()->end, 2);
    EXPECT_EQ(plainMask.getRow(0), nullptr);  // threshold 0: alpha 0 is transparent
  }
  {
    // Float32 alpha must be strictly above 0.5: 0.5 is left out, and 0.51 starts the run at column
    // 1.
    VXIPixel px = pixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_FLOAT32);
    VXISceneBuffer src(px, 2, 1), dst(px, 2, 1);
    put<float>(src, 0, 0, {0.5, 0.5});
    put<float>(src, 0, 1, {0.5, 0.51});
    VXIRowSpanMask mask;
    ASSERT_EQ(VXISceneBuffer::buildMergeMask(0, 1.0, 0, false, dst, nullptr, src, nullptr, mask), VX_OK);
    ASSERT_NE(mask.getRow(0), nullptr);
    EXPECT_EQ(mask.getRow(0)->begin()->start, 1);
  }
}

TEST(SceneBufferMerge, BlendingStraightAndPremultipliedAlpha) {
  VXIPixel straight = pixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8);
  VXIPixel premul = pixel(VXI_CS_GRAY | VXI_CS_PREMULTIPLIED, 2, VXI_DT_UINT8);
  VXIPixel opaque = pixel(VXI_CS_GRAY, 1, VXI_DT_UINT8);
  {
    VXISceneBuffer src(straight, 1, 1), dst(opaque, 1, 1);
    // Alpha 128 of 255 weighs 200 against 100: 200·128/255 + 100·127/255 ≈ 150.2, stored as 150.
    put<uint8_t>(src, 0, 0, {200, 128});
    put<uint8_t>(dst, 0, 0, {100});
    ASSERT_EQ(dst.merge(0, src, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{150}));
  }
  {
    VXISceneBuffer src(straight, 1, 1), dst(straight, 1, 1);
    put<uint8_t>(src, 0, 0, {200, 128});
    // Both buffers are straight. Alpha is 128 + 128·127/255 ≈ 191.7, and gray is (200·128 +
    // 100·128·127/255)/191.7 ≈ 166.7; the test expects 191 and 166.
    put<uint8_t>(dst, 0, 0, {100, 128});
    ASSERT_EQ(dst.merge(0, src, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{166, 191}));
  }
  {
    VXISceneBuffer src(premul, 1, 1), dst(straight, 1, 1);
    // Premultiplied gray 100 already carries its alpha, so 100 + 100·127/255 ≈ 149.8, stored as
    // 149. The opaque destination alpha stays 255.
    put<uint8_t>(src, 0, 0, {100, 128});
    put<uint8_t>(dst, 0, 0, {100, 255});
    ASSERT_EQ(dst.merge(0, src, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{149, 255}));
  }
  {
    // Mode 2 takes every pixel, but a transparent one composites to nothing.
    VXISceneBuffer src(straight, 1, 1), dst(opaque, 1, 1);
    put<uint8_t>(src, 0, 0, {250, 0});
    put<uint8_t>(dst, 0, 0, {100});
    ASSERT_EQ(dst.merge(2, src, nullptr, nullptr, nullptr, kScene, 16.0, true), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{100}));
  }
  {
    // Without blending alpha is a mask and the bands are copied by position.
    VXISceneBuffer src(straight, 2, 1), dst(opaque, 2, 1);
    // Source alpha 200 passes the 128 threshold and 100 does not, so only column 0 is written,
    // with source band 0 going to destination band 0.
    put<uint8_t>(src, 0, 0, {250, 200});
    put<uint8_t>(src, 0, 1, {240, 100});
    ASSERT_EQ(dst.merge(0, src, nullptr, nullptr, nullptr, kScene, 16.0, false), VX_OK);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{250}));
    EXPECT_EQ(get<uint8_t>(dst, 0, 1), (std::vector<double>{0}));
  }
}

TEST(SceneBufferMerge, MaskCoversOnlyTheCommonRows) {
  VXIPixel px = pixel(VXI_CS_GRAY, 1, VXI_DT_UINT16);
  VXIPixel nd = noData(VXI_CS_GRAY, 1, VXI_DT_UINT16, 0);
  // The source has 3 rows and the destination 5. Only column 0 is set, so column 1 of the source
  // stays at no-data.
  VXISceneBuffer src(px, 2, 3), dst(px, 2, 5);
  for (int r = 0; r < 3; ++r) put<uint16_t>(src, r, 0, {1000});
  VXIRowSpanMask mask;
  ASSERT_EQ(VXISceneBuffer::buildMergeMask(1, 1.0, 16.0, true, dst, &nd, src, &nd, mask), VX_OK);
  EXPECT_EQ(mask.getNumRows(), 3);
  ASSERT_EQ(dst.merge(1, src, &nd, &nd, nullptr, kScene, 16.0, true), VX_OK);
  // Rows 3 and 4 lie outside the source and keep their zero value.
  for (int r = 0; r < 5; ++r) EXPECT_EQ(at<uint16_t>(dst, 0, r, 0), r < 3 ? 1000 : 0);
}

TEST(SceneBufferMerge, TypesWithoutATestStep) {
  VXIPixel px = pixel(VXI_CS_GRAY, 1, VXI_DT_FLOAT64);
  VXIPixel nd = noData(VXI_CS_GRAY, 1, VXI_DT_FLOAT64, 0.0);
  VXISceneBuffer src(px, 2, 1), dst(px, 2, 1);
  at<double>(src, 0, 0, 1) = 0.75;
  // For float64, mode 0 with a no-data pixel is refused and nothing is written. Mode 2 with the
  // same no-data pixel merges and copies 0.75.
  EXPECT_EQ(dst.merge(0, src, &nd, nullptr, nullptr, kScene, 16.0, true), VX_ERR_BAD_PARAM);
  EXPECT_EQ(at<double>(dst, 0, 0, 1), 0.0);
  EXPECT_EQ(dst.merge(2, src, &nd, nullptr, nullptr, kScene, 16.0, true), VX_OK);
  EXPECT_EQ(at<double>(dst, 0, 0, 1), 0.75);
}

namespace {

// Allows only column 1 of every row.
class ColumnOneMask : public VXIMaskSource {
 public:
  // Records the scene it was asked for and fills every row before returning status, so a non-OK
  // status reaches merge with the mask already built.
  VXStatus getMask(const VXIScene& scene, VXIRowSpanMask& mask) override {
    seen = scene;
    VXStatus s = mask.init(scene.getNumRows());
    if (s != VX_OK) return s;
    VXIRowSpanBuilder b;
    for (int r = 0; r < scene.getNumRows(); ++r) {
      b.clear();
      b.append(1, 1);
      mask.setRow(r, b.toList());
    }
    return status;
  }
  VXIScene seen;
  VXStatus status = VX_OK;
};

}  // namespace

TEST(SceneBufferMerge, MaskSourceRestrictsTheMerge) {
  VXIPixel px = pixel(VXI_CS_GRAY, 1, VXI_DT_UINT8);
  VXIPixel nd = noData(VXI_CS_GRAY, 1, VXI_DT_UINT8, 0);
  // Magnification 0.5, which the mask source must receive unchanged as part of the scene.
  VXIScene scene(0, 0, 3, 1, 0.5);
  for (bool withNoData : {false, true}) {
    VXISceneBuffer src(px, 3, 1), dst(px, 3, 1);
    // All source values are nonzero, so no-data rules exclude nothing and only the mask decides.
    for (int c = 0; c < 3; ++c) at<uint8_t>(src, 0, 0, c) = uint8_t(10 + c);
    ColumnOneMask ms;
    ASSERT_EQ(dst.merge(0, src, withNoData ? &nd : nullptr, nullptr, &ms, scene, 16.0, true), VX_OK);
    EXPECT_EQ(ms.seen, scene);
    EXPECT_EQ(get<uint8_t>(dst, 0, 0), (std::vector<double>{0}));
    EXPECT_EQ(get<uint8_t>(dst, 0, 1), (std::vector<double>{11}));
    EXPECT_EQ(get<uint8_t>(dst, 0, 2), (std::vector<double>{0}));
  }
  ColumnOneMask failing;
  // merge passes any non-OK status from the mask source back unchanged.
  failing.status = 77;
  VXISceneBuffer src(px, 3, 1), dst(px, 3, 1);
  EXPECT_EQ(dst.merge(0, src, &nd, nullptr, &failing, scene, 16.0, true), 77);
}

TEST(SceneBufferMerge, Float32NaNRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  VXIPixel px = pixel(VXI_CS_GRAY, 1, VXI_DT_FLOAT32);
  VXIPixel nd = noData(VXI_CS_GRAY, 1, VXI_DT_FLOAT32, 0.0);
  {
    // A NaN sample never equals the no-data value: the source holds data.
    VXISceneBuffer src(px, 2, 1), dst(px, 2, 1);
    // Column 1 of the source stays at 0.0, equal to no-data, so the destination's 0.5 there
    // survives.
    at<float>(src, 0, 0, 0) = nan;
    at<float>(dst, 0, 0, 1) = 0.5f;
    ASSERT_EQ(dst.merge(0, src, &nd, nullptr, nullptr, kScene, 0.0, true), VX_OK);
    EXPECT_TRUE(std::isnan(at<float>(dst, 0, 0, 0)));
    EXPECT_EQ(at<float>(dst, 0, 0, 1), 0.5f);
  }
  {
    // Mode 1: a NaN distance fails both tolerance steps, so a valid
    // destination is kept.
    VXISceneBuffer src(px, 1, 1), dst(px, 1, 1);
    at<float>(src, 0, 0, 0) = nan;
    at<float>(dst, 0, 0, 0) = 0.25f;
    // Destination distance 0.0625 lies beyond the tolerance 0.01.
    ASSERT_EQ(dst.merge(1, src, &nd, &nd, nullptr, kScene, 0.01, true), VX_OK);
    EXPECT_EQ(at<float>(dst, 0, 0, 0), 0.25f);
  }
  {
    // A NaN alpha counts as above the threshold.
    VXIPixel ga = pixel(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_FLOAT32);
    VXISceneBuffer src(ga, 1, 1), dst(ga, 1, 1);
    put<float>(src, 0, 0, {0.75, nan});
    VXIRowSpanMask mask;
    ASSERT_EQ(VXISceneBuffer::buildMergeMask(0, 1.0, 0, false, dst, nullptr, src, nullptr, mask), VX_OK);
    EXPECT_NE(mask.getRow(0), nullptr);
  }
}

// Random uint8 RGB buffers with many pixels near no-data: the merged result
// equals a per-pixel decision written apart from the run-building scan, for
// every mode, over windows whose strides differ.
TEST(SceneBufferMerge, MatchesPerPixelReferenceOnRandomData) {
  VXIPixel px = pixel(VXI_CS_RGB, 3, VXI_DT_UINT8);
  VXIPixel nd = noData(VXI_CS_RGB, 3, VXI_DT_UINT8, 0);
  // Fixed seed, so every run sees the same data and any failure reproduces.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Roughly one sample in four is forced to 0 and the rest fall in 0 to 7, so many pixels are
  // all-zero or lie within the tolerance of no-data.
  auto sample = [&] { return uint8_t(next() % 4 == 0 ? 0 : next() % 8); };
  for (int mode = 0; mode < 2; ++mode) {
    for (double mag : {1.0, 0.25}) {
      const int cols = 37, rows = 11;
      // Source rows are 41 samples apart and destination rows 40. The destination also has 3 extra
      // columns and 2 extra rows that lie outside the source.
      VXISceneBuffer src(px, cols, rows, nullptr, 41), dst(px, cols + 3, rows + 2);
      for (int r = 0; r < rows + 2; ++r)
        for (int c = 0; c < cols + 3; ++c) {
          if (r < rows && c < cols)
            put<uint8_t>(src, r, c, {double(sample()), double(sample()), double(sample())});
          put<uint8_t>(dst, r, c, {double(sample()), double(sample()), double(sample())});
        }
      std::vector<std::vector<double>> before;
      for (int r = 0; r < rows + 2; ++r)
        for (int c = 0; c < cols + 3; ++c) before.push_back(get<uint8_t>(dst, r, c));
      const double tolerance = 4.0;
      // The effective tolerance is 3·sqrt(16/16)·4 = 12 at mag 1 and 3·sqrt(16/4.75)·4 ≈ 22.0 at
      // 0.25; magnifications above 1 are clamped to 1.
      const double effective = 3 * std::sqrt(16.0 / (15.0 * std::min(mag, 1.0) + 1.0)) * tolerance;
      VXIScene scene(0, 0, cols, rows, mag);
      ASSERT_EQ(dst.merge(mode, src, &nd, &nd, nullptr, scene, tolerance, true), VX_OK);
      for (int r = 0; r < rows + 2; ++r)
        for (int c = 0; c < cols + 3; ++c) {
          const std::vector<double>& d = before[size_t(r * (cols + 3) + c)];
          std::vector<double> expected = d;
          if (r < rows && c < cols) {
            std::vector<double> s = get<uint8_t>(src, r, c);
            double sd = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
            double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // A pixel is no-data only when all three bands are 0, which is exactly when its
            // squared sum is 0.
            bool sValid = sd != 0, dValid = dd != 0;
            // Mode 0 takes any valid source. Mode 1 also needs an empty destination, a source
            // beyond the tolerance, or a destination within it.
            bool take = mode == 0 ? sValid : (sValid && (!dValid || sd > effective || dd < effective));
            if (take) expected = s;
          }
          ASSERT_EQ(get<uint8_t>(dst, r, c), expected)
              << "mode " << mode << " mag " << mag << " at " << r << "," << c;
        }
    }
  }
}
