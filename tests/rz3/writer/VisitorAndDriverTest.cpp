/*
 * Tests the optimizer's visitor and writer driver end to end on gradient images encoded losslessly
 * at two levels of 16 x 16 subblocks. They cover a lossless save through the driver and an
 * interrupt during a visitor run. Region-of-interest runs are checked for skipped subblocks and
 * for agreement between the visitor's own `run` and the `RZ3OptVisitor` base walk. Other tests
 * check `reencodeSubblock` windows, the split between a region and an outside budget, and the
 * low-band boost with and without a row-span mask. `RunRecorder` condenses write and skip
 * decisions into runs, so two walks can be compared whatever the size of their skip batches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptVisitor.h"
#include "rz3/writer/RZ3OptimizerSettings.h"
#include "rz3/writer/RZ3ProgressCounter.h"
#include "rz3/writer/RZ3WriterDriver.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RecordingPlaneWriter.h"
#include "tests/support/RecordingStage.h"

namespace Vantrel {
namespace {

RZ3LosslessEncoder::Result encodeGradient(int32_t w, int32_t h, uint16_t bands) {
  const RZ3LosslessEncoder::Image img =
      vxtest::losslessTestImage(w, h, bands, 5, [&](uint16_t b, int32_t x, int32_t y) {
        // `i` is the pixel's row-major index, so the pattern changes along both rows and columns
        // and differs per band through `b + 3`.
        const int32_t i = y * w + x;
        return (i * (b + 3) + i / w) & 0xFF;
      });
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  // The same flag is later passed to `RZ3DataFirstPlaneWriter` from `enc.info`.
  s.has16BitField = true;
  RZ3LosslessEncoder::Result r;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, r), VX_OK);
  return r;
}

TEST(OptimizerWriterDriver, LosslessSaveStoresEveryPlaneThatHasData) {
  RZ3LosslessEncoder::Result enc = encodeGradient(80, 64, 2);
  EncodedPlaneStoreClient client(enc);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(1, out.get(), nullptr, enc.info.has16BitField);
  RZ3OptimizerSettings settings(enc.info);
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
  ASSERT_TRUE(alg);
  RZ3ProgressCounter counter(nullptr, nullptr);
  // With no driver in the other tests, those tests call `begin` and `end` on the writer
  // themselves; here `writeTo` runs the whole save.
  RZ3OptimizerWriterDriver driver(&writer, alg->createVisitor(1, &client, &counter), alg.get());
  ASSERT_EQ(driver.writeTo(*out), VX_OK);
  // Default settings set no region and no budget, so every plane the encoder stored must reach the
  // writer.
  EXPECT_EQ(writer.planeCount(), enc.storedPlanes);
  // Header (18 bytes) + per plane: value (2) + data; plus the header area.
  EXPECT_GT(out->length(), 18u + enc.storedBytes + 2 * enc.storedPlanes);
}

// The delegate reports an interrupt from its fourth poll on. The run must return that status, with
// exactly four subblocks read by then.
TEST(OptVisitor, InterruptStopsTheRunWithItsStatus) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 1);
  EncodedPlaneStoreClient client(enc);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(5, out.get(), nullptr, true);
  RZ3OptimizerSettings settings(enc.info);
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
  vxtest::RecordingInterruptDelegate stop(4);  // interrupted from the fourth poll on
  RZ3ProgressCounter counter(nullptr, &stop);
  std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, &counter));
  // The visitor writes straight into `writer`, so the writer is opened by hand before `run`.
  ASSERT_EQ(writer.begin(), VX_OK);
  EXPECT_EQ(v->run(), 51501);
  EXPECT_EQ(client.subblocksRead.load(), 4u);
}

TEST(OptVisitor, UnwantedSubblocksAreSkippedWhole) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 3);
  EncodedPlaneStoreClient client(enc);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(5, out.get(), nullptr, true);
  RZ3OptimizerSettings settings(enc.info);
  // A 16 x 16 corner at levels 0..2. Subblocks outside it are neither read nor written, so both
  // counts fall below the totals.
  ASSERT_EQ(settings.setRegionOfInterest(RZ3IntRect{0, 0, 15, 15}, 0, 2, false), VX_OK);
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
  std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, nullptr));
  ASSERT_EQ(writer.begin(), VX_OK);
  ASSERT_EQ(v->run(), VX_OK);
  ASSERT_EQ(writer.end(), VX_OK);
  EXPECT_LT(client.subblocksRead.load(), enc.info.totalSubblocks);
  EXPECT_GT(writer.planeCount(), 0u);
  EXPECT_LT(writer.planeCount(), enc.storedPlanes);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

// Records decisions as runs of written and skipped planes.
class RunRecorder : public RZ3PlaneWriter {
 public:
  // The constructor arguments mirror `CapturingPlaneWriter` elsewhere.
  RunRecorder() : RZ3PlaneWriter(5, 0, false) {}
  VXStatus begin() override { return VX_OK; }
  VXStatus writePlane(const RZ3PlaneDesc&, const RZ3SubblockPlane&) override { return add(1, true); }
  VXStatus skipPlane() override { return add(1, false); }
  VXStatus skipPlanes(uint64_t n) override { return add(n, false); }
  VXStatus end() override { return VX_OK; }
  std::vector<std::pair<uint64_t, bool>> runs;

 private:
  // Consecutive decisions of the same kind merge into one run. For example, `skipPlane`,
  // `skipPlane`, `skipPlanes(3)` give a single run {5, false}, so batched and per-plane skips
  // compare equal.
  VXStatus add(uint64_t n, bool w) {
    // A zero-length skip adds nothing, so a `skipPlanes(0)` cannot split or open a run.
    if (n == 0) return VX_OK;
    if (!runs.empty() && runs.back().second == w) {
      runs.back().first += n;
    } else {
      runs.emplace_back(n, w);
    }
    return VX_OK;
  }
};

TEST(OptVisitorLossless, RegionWalkMatchesTheSubblockBySubblockWalk) {
  RZ3LosslessEncoder::Result enc = encodeGradient(200, 150, 2);
  EncodedPlaneStoreClient client(enc);
  const struct {
    RZ3IntRect rect;
    int level;
  } regions[] = {{{0, 0, 199, 149}, 0}, {{0, 0, 15, 15}, 0}, {{37, 21, 120, 99}, 0},
                 {{10, 10, 40, 30}, 1}, {{0, 0, 49, 37}, 2}, {{199, 149, 199, 149}, 0}};
  for (const auto& r : regions) {
    RZ3OptimizerSettings settings(enc.info);
    ASSERT_EQ(settings.setRegionOfInterest(r.rect, r.level, enc.info.levelCount, false), VX_OK);
    RunRecorder fast, slow;
    std::unique_ptr<RZ3OptAlg> a1(createOptimizer(settings, nullptr, &fast, &client));
    std::unique_ptr<RZ3OptAlg> a2(createOptimizer(settings, nullptr, &slow, &client));
    std::unique_ptr<RZ3OptVisitor> v1(a1->createVisitor(5, &client, nullptr));
    std::unique_ptr<RZ3OptVisitor> v2(a2->createVisitor(5, &client, nullptr));
    ASSERT_EQ(v1->run(), VX_OK);
    // A qualified call bypasses any override and runs the base-class walk, which visits subblock
    // by subblock; the virtual call on `v1` above takes whatever walk the visitor provides.
    ASSERT_EQ(v2->RZ3OptVisitor::run(), VX_OK);
    EXPECT_EQ(fast.runs, slow.runs) << r.rect.x0 << "," << r.rect.y0 << " level " << r.level;
  }
}

}  // namespace
}  // namespace Vantrel

#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3PlaneRecords.h"

namespace Vantrel {
namespace {

// Decodes one band; window in subblock coordinates, the whole subblock when
// x1 < x0.
std::vector<int32_t> coefficientsOf(const RZ3ImageInfo& info, const RZ3PlaneDesc& d,
                                    const RZ3SubblockPlane* rec, RZ3BitplaneCoder::Window window = {}) {
  namespace BC = RZ3BitplaneCoder;
  int32_t w = 0, h = 0;
  info.subblockExtent(d.subband, d.index, w, h);
  // A default window counts as empty and is widened to the whole subblock, which is what
  // `decodeWhole` does in the merge tests.
  if (window.empty()) window = BC::Window{0, w - 1, 0, h - 1};
  std::vector<uint32_t> state(BC::stateWords(uint32_t(w), uint32_t(h)));
  std::vector<int32_t> out(size_t(w) * size_t(h));
  (void)RZ3PlaneRecords::decodeBand(rec, d.subband, uint32_t(w), uint32_t(h), window, state.data(),
                                    out.data(), w,
                                    false);  // the last data plane is not needed here
  return out;
}

TEST(ReencodeSubblock, KeepsTheRegionPartAndDropsTheRest) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 1);
  EncodedPlaneStoreClient client(enc);
  RZ3OptimizerSettings settings(enc.info);
  const RZ3IntRect region{0, 0, 39, 39};
  ASSERT_EQ(settings.setRegionOfInterest(region, 0, enc.info.levelCount, true), VX_OK);
  RunRecorder sink;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &sink, &client));
  ASSERT_TRUE(alg);
  const auto& locator = *settings.locator();
  int straddling = 0;
  for (int s = 0; s < enc.info.subbandCount; ++s) {
    for (uint64_t i = 0; i < enc.info.subblockCount(s); ++i) {
      RZ3PlaneDesc d{int32_t(i), 0, uint8_t(s), 0};
      // Only subblocks the algorithm must decode and rebuild are checked, and each one counts as
      // straddling.
      if (!alg->needsDecode(d)) continue;
      ++straddling;
      RZ3SubblockPlane rec[32];
      ASSERT_EQ(client.readPlanes(s, int32_t(i), rec), VX_OK);
      const std::vector<int32_t> before = coefficientsOf(enc.info, d, rec);
      ASSERT_EQ(alg->reencodeSubblock(d, rec, 1), VX_OK);
      const RZ3IntRect sb = enc.info.subblockRect(s, int32_t(i));
      const RZ3IntRect r = locator.subbandRect(s);
      // The re-encoded planes code only the window inside the region; they
      // are read back over that window.
      const RZ3BitplaneCoder::Window window{std::max(r.x0, sb.x0) - sb.x0, std::min(r.x1, sb.x1) - sb.x0,
                                            std::max(r.y0, sb.y0) - sb.y0, std::min(r.y1, sb.y1) - sb.y0};
      const std::vector<int32_t> after = coefficientsOf(enc.info, d, rec, window);
      const int32_t w = sb.x1 - sb.x0 + 1;
      for (int32_t y = sb.y0; y <= sb.y1; ++y)
        for (int32_t x = sb.x0; x <= sb.x1; ++x) {
          const bool inside = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
          const size_t k = size_t(y - sb.y0) * size_t(w) + size_t(x - sb.x0);
          // Inside the region the rebuilt planes must reproduce the source exactly; outside it
          // they must decode to zero.
          ASSERT_EQ(after[k], inside ? before[k] : 0) << s << "/" << i << " at " << x << "," << y;
        }
    }
  }
  EXPECT_GT(straddling, 0);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

TEST(OptAlgROI, FinestLevelFromTheRegionCoarserLevelsFromTheOutsideBudget) {
  RZ3LosslessEncoder::Result enc = encodeGradient(96, 96, 1);
  EncodedPlaneStoreClient client(enc);
  // Region: the corner, lossless. Outside: the whole image from level 1 up,
  // within a small budget; the finest level comes from the region alone.
  RZ3OptimizerSettings region(enc.info);
  ASSERT_EQ(region.setRegionOfInterest(RZ3IntRect{0, 0, 31, 31}, 0, enc.info.levelCount, false), VX_OK);
  RZ3OptimizerSettings outside(enc.info);
  ASSERT_EQ(outside.setRegionOfInterest(RZ3IntRect{0, 0, 47, 47}, 1, enc.info.levelCount, false), VX_OK);
  outside.setTargetSize(300);

  RZ3OptimizerSettings bothLossless(enc.info);
  vxtest::RecordingPlaneWriter unused;
  // Two settings with neither a budget nor a level split are refused, and `createOptimizer`
  // returns null.
  EXPECT_EQ(createOptimizer(region, &bothLossless, &unused, &client), nullptr);

  vxtest::RecordingPlaneWriter out;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(region, &outside, &out, &client));
  ASSERT_TRUE(alg);
  EXPECT_EQ(alg->passCount(), 2);
  std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, nullptr));
  ASSERT_EQ(v->run(), VX_OK);
  // One band, so every subblock accounts for 32 plane slots, written or skipped.
  EXPECT_EQ(out.total, enc.info.totalSubblocks * 32);
  const RZ3SubblockRectLocator& inner = *region.locator();
  const RZ3SubblockRectLocator& outer = *outside.locator();
  uint64_t finestInRegion = 0, writtenFinest = 0, writtenCoarser = 0, storedCoarser = 0;
  for (int s = 0; s < enc.info.subbandCount; ++s)
    for (uint64_t i = 0; i < enc.info.subblockCount(s); ++i) {
      RZ3PlaneDesc d{int32_t(i), 0, uint8_t(s), 0};
      uint64_t stored = 0;
      for (const auto& p : enc.blocks[size_t(s)][i].planes) stored += p.present ? 1 : 0;
      // The outside range is tested first, so a subband in both level ranges counts as coarser.
      if (outer.inLevelRange(s)) {
        storedCoarser += stored;
      } else if (inner.inLevelRange(s) && inner.intersects(d)) {
        finestInRegion += stored;
      }
    }
  for (const RZ3PlaneDesc& d : out.written)
    (outer.inLevelRange(d.subband) ? writtenCoarser : writtenFinest) += 1;
  // The finest level inside the region stays lossless: each stored plane there is written.
  EXPECT_EQ(writtenFinest, finestInRegion);
  EXPECT_GT(writtenCoarser, 0u);
  // The 300-byte budget must keep some coarser planes and drop others.
  EXPECT_LT(writtenCoarser, storedCoarser);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

TEST(LowBandBoost, AddsTheValueToTheCoarsestSubbandsFirstBand) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 1);
  EncodedPlaneStoreClient client(enc);
  RZ3OptimizerSettings settings(enc.info);
  RunRecorder sink;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &sink, &client));
  EXPECT_EQ(alg->setLowBandBoost(5), VX_OK);
  RZ3PlaneDesc d{0, 0, 0, 0};
  // Subband 0, subblock 0 is the coarsest subband, where the boost is expected to apply; subband 1
  // is checked at the end not to get it.
  ASSERT_TRUE(alg->boostApplies(d));
  RZ3SubblockPlane rec[32];
  ASSERT_EQ(client.readPlanes(0, 0, rec), VX_OK);
  const std::vector<int32_t> before = coefficientsOf(enc.info, d, rec);
  ASSERT_EQ(alg->applyLowBandBoost(d, rec), VX_OK);
  const std::vector<int32_t> after = coefficientsOf(enc.info, d, rec);
  ASSERT_EQ(before.size(), after.size());
  // Every coefficient rises by exactly 5, with no clipping expected at these values.
  for (size_t k = 0; k < before.size(); ++k) ASSERT_EQ(after[k], before[k] + 5) << k;
  EXPECT_FALSE(alg->boostApplies(RZ3PlaneDesc{0, 0, 1, 0}));
}

TEST(LowBandBoost, AMaskLimitsTheBoostToItsRowSpansAndOtherBandsStay) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 1);
  EncodedPlaneStoreClient client(enc);
  RZ3OptimizerSettings settings(enc.info);
  RunRecorder sink;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &sink, &client));
  // Row 0: columns 1..2; row 2: column 0 and everything from column 3 on.
  VXIRowSpanMask mask;
  // Three rows. Row 1 is left empty, so nothing in it is boosted.
  ASSERT_EQ(mask.init(3), VX_OK);
  VXIRowSpanBuilder b;
  b.append(1, 2);
  mask.setRow(0, b.toList());
  b.clear();
  b.append(0, 0);
  b.append(3, 1000);
  mask.setRow(2, b.toList());
  ASSERT_EQ(alg->setLowBandBoost(7, &mask), VX_OK);
  // A descriptor that differs only in its second field gets no boost.
  EXPECT_FALSE(alg->boostApplies(RZ3PlaneDesc{0, 1, 0, 0}));
  RZ3PlaneDesc d{0, 0, 0, 0};
  int32_t w = 0, h = 0;
  enc.info.subblockExtent(0, 0, w, h);
  // The mask reaches column 3 and row 2, so the subblock must be at least 4 x 3 for every span to
  // be tested.
  ASSERT_GE(w, 4);
  ASSERT_GE(h, 3);
  RZ3SubblockPlane rec[32];
  ASSERT_EQ(client.readPlanes(0, 0, rec), VX_OK);
  const std::vector<int32_t> before = coefficientsOf(enc.info, d, rec);
  ASSERT_EQ(alg->applyLowBandBoost(d, rec), VX_OK);
  const std::vector<int32_t> after = coefficientsOf(enc.info, d, rec);
  ASSERT_EQ(before.size(), after.size());
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      // Spans are inclusive, matching the mask built above: row 0 columns 1 and 2, row 2 column 0
      // and columns 3 onward.
      const bool inside = (j == 0 && (i == 1 || i == 2)) || (j == 2 && (i == 0 || i >= 3));
      const size_t k = size_t(j) * size_t(w) + size_t(i);
      ASSERT_EQ(after[k], before[k] + (inside ? 7 : 0)) << i << "," << j;
    }
  }
}

}  // namespace
}  // namespace Vantrel
