/*
 * Tests the rate optimizer of the RZ3 writer. RZ3OptimizerSettings chooses and builds an
 * algorithm, MSEAdjuster weights distortions, RZ3OptCandidate groups planes into segments, and the
 * one-pass, two-pass and per-band two-pass algorithms keep planes within a byte budget.
 * SyntheticImage makes random plane records for every subblock and feeds copies of them to an
 * algorithm, subband by subband. The algorithm's choices go either to a RecordingPlaneWriter or to
 * an RZ3DataFirstPlaneWriter over a memory stream, whose length is then the planeset size. An
 * algorithm with more than one pass needs the image fed once per pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/writer/MSEAdjuster.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptAlgOnePass.h"
#include "rz3/writer/RZ3OptAlgTwoPass.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptimizerSettings.h"
#include "tests/support/RecordingPlaneWriter.h"

namespace Vantrel {
namespace {

// Always 32 planes per band; finish must succeed before the counts it fills in, such as
// totalSubblocks and subblockCount, are used.
RZ3ImageInfo makeInfo(int32_t w, int32_t h, uint8_t levels, uint16_t sb, uint16_t bands,
                      bool field16 = true) {
  RZ3ImageInfo info;
  info.width = w;
  info.height = h;
  info.levelCount = levels;
  info.subblockSize = sb;
  info.bandCount = bands;
  info.planeCount = 32;
  info.has16BitField = field16;
  EXPECT_EQ(info.finish(), VX_OK);
  return info;
}

// Keeps the top 16 bits of the float's bits (sign, exponent and top seven mantissa bits), the form
// set() takes its distortion in; 1.0f gives 0x3F80.
uint16_t upperHalf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return static_cast<uint16_t>(b >> 16);
}

// Linear congruential step that updates s in place and returns its top 24 bits, so a seed always
// gives the same sequence.
uint32_t rng(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Synthetic planes: every component has planes first..last with decreasing
// distortion and lengths that grow with the plane.
struct SyntheticImage {
  RZ3ImageInfo info;
  std::vector<std::unique_ptr<RZ3SubblockPlane[]>> subblocks;  // per subblock in order 5

  // For each band, planes run from a first in 0 to 7 to a last up to 19 planes later, cut at 31;
  // lengths grow with the distance from first, and distortions shrink by about four each plane,
  // from 2^(30-2p) times 1 to 1.99.
  SyntheticImage(int32_t w, int32_t h, uint8_t levels, uint16_t sb, uint16_t bands, uint32_t seed,
                 bool field16 = true, bool holes = false)
      : info(makeInfo(w, h, levels, sb, bands, field16)) {
    for (uint64_t i = 0; i < info.totalSubblocks; ++i) {
      std::unique_ptr<RZ3SubblockPlane[]> recs(new RZ3SubblockPlane[bands * 32u]);
      for (int b = 0; b < bands; ++b) {
        const int first = static_cast<int>(rng(seed) % 8);
        const int last = first + static_cast<int>(rng(seed) % 20);
        for (int p = first; p <= last && p < 32; ++p) {
          if (holes && p > first && rng(seed) % 6 == 0) continue;  // a plane without a record
          const int32_t len = 1 + static_cast<int32_t>(rng(seed) % (4 + 6 * (p - first)));
          const float dist = std::ldexp(1.0f + static_cast<float>(rng(seed) % 100) / 100.0f, 30 - 2 * p);
          uint8_t* data = new uint8_t[static_cast<size_t>(len)];
          // Each data byte holds its plane number, and each record goes at index band * 32 +
          // plane.
          std::memset(data, p, static_cast<size_t>(len));
          recs[b * 32 + p].set(data, true, len, upperHalf(dist), false);
        }
      }
      subblocks.push_back(std::move(recs));
    }
  }

  // Feeds every subblock (order 5) to the algorithm, copying the records.
  VXStatus feed(RZ3OptAlg& alg) {
    // k walks the subblocks in the same order the constructor stored them, subband by subband, so
    // subblocks[k] matches (s, i).
    size_t k = 0;
    for (int s = 0; s < info.subbandCount; ++s) {
      const uint64_t n = info.subblockCount(s);
      for (uint64_t i = 0; i < n; ++i, ++k) {
        std::unique_ptr<RZ3SubblockPlane[]> copy(new RZ3SubblockPlane[info.bandCount * 32u]);
        // The algorithm gets copies, so the same image can be fed again for a second pass or
        // another algorithm.
        for (int r = 0; r < info.bandCount * 32; ++r) copy[r].copyFrom(subblocks[k][r]);
        RZ3PlaneDesc d;
        d.subband = static_cast<uint8_t>(s);
        d.index = static_cast<int32_t>(i);
        d.band = 0;
        d.plane = 0;
        const VXStatus st = alg.processSubblock(d, copy.get(), info.bandCount, false);
        if (st != VX_OK) return st;
      }
    }
    return VX_OK;
  }
};

TEST(OptimizerSettings, ChoosesLosslessByDefaultAndOnePassWithATarget) {
  RZ3ImageInfo info = makeInfo(64, 64, 2, 8, 1);
  RZ3OptimizerSettings s(info);
  // Lossless by default; any target size selects one pass, and the two-pass flag then selects two
  // passes.
  EXPECT_EQ(s.chooseAlgorithm(), RZ3OptimizerSettings::kLossless);
  s.setTargetSize(1);
  EXPECT_EQ(s.chooseAlgorithm(), RZ3OptimizerSettings::kOnePass);
  s.setTwoPass(true);
  EXPECT_EQ(s.chooseAlgorithm(), RZ3OptimizerSettings::kTwoPass);
}

TEST(OptimizerSettings, WholeImageRegionKeepsNoLocatorAPartOneDoes) {
  RZ3ImageInfo info = makeInfo(64, 48, 2, 8, 1);
  RZ3OptimizerSettings s(info);
  // Rectangles are inclusive, so (0, 0, 63, 47) is the whole 64x48 image and needs no locator,
  // while x = 64 below lies outside and is refused with 2009.
  ASSERT_EQ(s.setRegionOfInterest(RZ3IntRect{0, 0, 63, 47}, 0, 2, false), VX_OK);
  EXPECT_EQ(s.locator(), nullptr);
  ASSERT_EQ(s.setRegionOfInterest(RZ3IntRect{0, 0, 15, 15}, 0, 2, false), VX_OK);
  EXPECT_NE(s.locator(), nullptr);
  // At level 2 the image is 16x12, so this rectangle covers all of it, yet a locator is still
  // kept.
  ASSERT_EQ(s.setRegionOfInterest(RZ3IntRect{0, 0, 15, 11}, 2, 2, false), VX_OK);
  EXPECT_NE(s.locator(), nullptr);  // the whole image, but at level 2
  EXPECT_EQ(s.setRegionOfInterest(RZ3IntRect{0, 0, 64, 47}, 0, 2, false), 2009);
  EXPECT_NE(s.locator(), nullptr);  // a refused region leaves the previous one
}

TEST(MSEAdjuster, LevelFactorsHalveEveryLevel) {
  RZ3ImageInfo info = makeInfo(256, 256, 3, 16, 1);
  MSEAdjuster a(info);
  ASSERT_EQ(a.initialize(2.0f, 2.0f, -1.0f, 0.0f, nullptr), VX_OK);
  for (int s = 0; s <= 12; ++s) {
    // With three levels, subbands 0 to 4 have factor 1, 5 to 8 have 0.5 and 9 to 12 have 0.25.
    const float expect = s <= 4 ? 1.0f : s <= 8 ? 0.5f : 0.25f;
    EXPECT_FLOAT_EQ(a.levelFactor(s), expect) << s;
  }
}

TEST(MSEAdjuster, YIQLumaAndBandWeights) {
  RZ3ImageInfo info = makeInfo(64, 64, 1, 16, 3);
  info.colorCode = 8;  // YIQ
  MSEAdjuster a(info);
  ASSERT_EQ(a.initialize(2.0f, 2.0f, -1.0f, 0.0f, nullptr), VX_OK);
  RZ3PlaneDesc d;
  d.subband = 0;
  d.index = 0;
  d.plane = 3;
  d.band = 0;
  // Band 0 is luma and a distortion of 1 comes out doubled; band 1 comes out scaled by 0.509117
  // squared.
  EXPECT_FLOAT_EQ(a.adjust(1.0f, d), 2.0f);
  d.band = 1;
  EXPECT_FLOAT_EQ(a.adjust(1.0f, d), 0.509117f * 0.509117f);
}

TEST(OptCandidate, RisingSlopesMergeIntoOneSegment) {
  RZ3ImageInfo info = makeInfo(16, 16, 0, 16, 1, false);
  vxtest::RecordingPlaneWriter w;
  RZ3OptAlgOnePass alg;
  alg.initialize(info, info, &w, nullptr, 0);
  RZ3SubblockPlane recs[32];
  // Distortion per byte grows with the plane: plane 1 is better than plane 0.
  recs[0].set(new uint8_t[10], true, 10, upperHalf(10.0f), false);
  recs[1].set(new uint8_t[10], true, 10, upperHalf(100.0f), false);
  recs[2].set(new uint8_t[10], true, 10, upperHalf(1000.0f), false);
  RZ3PlaneDesc d{0, 0, 0, 0};
  RZ3OptCandidate c(d, recs, alg);
  std::unique_ptr<RZ3OptSegment> g(c.advance(1 << 20));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->endPlane, 2);
  EXPECT_EQ(g->size, 3u * (10 + 1));  // data plus a one-byte header each
  // All three planes went into the first segment, so nothing is left to advance.
  EXPECT_EQ(c.advance(1 << 20), nullptr);
}

TEST(OptCandidate, RequestModeStartsAtTheFirstMissingPlane) {
  RZ3ImageInfo info = makeInfo(16, 16, 0, 16, 1, false);
  vxtest::RecordingPlaneWriter w;
  RZ3OptAlgOnePass alg;
  alg.initialize(info, info, &w, nullptr, 0);
  alg.setRequestMode(true);
  RZ3SubblockPlane recs[32];
  // Planes 0 to 3 have data; planes 4 to 7 are known from their distortion and length but have no
  // data.
  for (int p = 0; p < 8; ++p) {
    const float dist = std::ldexp(1.0f, 20 - p);
    if (p < 4) {
      recs[p].set(new uint8_t[5], true, 5, upperHalf(dist), false);
    } else {
      recs[p].set(nullptr, false, 5, upperHalf(dist), false);  // known, not received
    }
  }
  RZ3PlaneDesc d{0, 0, 0, 0};
  RZ3OptCandidate c(d, recs, alg);
  int gap = 0;
  // Searching from -1 in request mode lands on plane 4, the first without data, with a gap of 1.
  EXPECT_EQ(c.nextPlane(-1, gap), 4);
  EXPECT_EQ(gap, 1);
  std::unique_ptr<RZ3OptSegment> g(c.advance(1 << 20));
  ASSERT_TRUE(g);
  EXPECT_EQ(c.cut(), -1);
  EXPECT_GE(g->endPlane, 4);
}

TEST(OnePass, LargeBudgetKeepsEveryPlaneWithADistortionRecord) {
  SyntheticImage img(64, 64, 2, 16, 2, 7);
  vxtest::RecordingPlaneWriter w;
  RZ3OptimizerSettings s(img.info);
  s.setTargetSize(uint64_t(1) << 40);
  std::unique_ptr<RZ3OptAlg> alg(s.createAlgorithm(s.chooseAlgorithm(), &w, nullptr));
  ASSERT_TRUE(alg);
  ASSERT_EQ(img.feed(*alg), VX_OK);
  uint64_t expect = 0;
  for (auto& sb : img.subblocks)
    for (int r = 0; r < img.info.bandCount * 32; ++r)
      if (sb[r].flags & 0x80) ++expect;
  EXPECT_EQ(w.written.size(), expect);
  EXPECT_EQ(w.total, img.info.totalSubblocks * img.info.bandCount * 32);
}

// Writes the planeset body the algorithm chooses for budget B and returns its
// size; the driver charges what the stream holds before the planes.
uint64_t planesetSize(SyntheticImage& img, uint64_t budget) {
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(5, out.get(), nullptr, img.info.has16BitField);
  RZ3OptimizerSettings s(img.info);
  s.setTargetSize(budget);
  std::unique_ptr<RZ3OptAlg> alg(s.createAlgorithm(s.chooseAlgorithm(), &writer, nullptr));
  EXPECT_TRUE(alg);
  EXPECT_EQ(writer.begin(), VX_OK);
  // Bytes begin() has already written are charged to the budget, so the whole stream, header
  // included, must fit.
  alg->consumeBudget(static_cast<uint64_t>(out->tell()));
  EXPECT_EQ(img.feed(*alg), VX_OK);
  EXPECT_EQ(writer.end(), VX_OK);
  return out->length();
}

TEST(OnePass, PlanesetNeverExceedsTheBudgetAndGrowsWithIt) {
  for (uint32_t seed : {12345u, 7u, 99u}) {
    for (bool field16 : {true, false}) {
      // Seeds other than 12345 also leave some planes without records.
      SyntheticImage img(96, 80, 2, 16, 3, seed, field16, seed != 12345u);
      uint64_t previous = 0;
      // Budgets grow as budget * 5 / 4 + 7: 40, 57, 78 and so on up to 40000, and each planeset
      // must fit its budget and be no smaller than the one before.
      for (uint64_t budget = 40; budget <= 40000; budget = budget * 5 / 4 + 7) {
        const uint64_t size = planesetSize(img, budget);
        EXPECT_LE(size, budget) << budget << " seed " << seed << " field16 " << field16;
        EXPECT_GE(size, previous) << budget << " seed " << seed << " field16 " << field16;
        previous = size;
      }
    }
  }
}

TEST(OnePass, BudgetSmallerThanTheEmptyPlanesetKeepsNothing) {
  SyntheticImage img(32, 32, 1, 16, 1, 3);
  vxtest::RecordingPlaneWriter w;
  RZ3OptimizerSettings s(img.info);
  // A budget of 2 leaves room for no plane, yet the writer is still offered every record of the
  // one band.
  s.setTargetSize(2);
  std::unique_ptr<RZ3OptAlg> alg(s.createAlgorithm(s.chooseAlgorithm(), &w, nullptr));
  ASSERT_EQ(img.feed(*alg), VX_OK);
  EXPECT_TRUE(w.written.empty());
  EXPECT_EQ(w.total, img.info.totalSubblocks * 32);
}

}  // namespace
}  // namespace Vantrel

namespace Vantrel {
namespace {

uint64_t planesetSizeWith(SyntheticImage& img, RZ3OptimizerSettings& s) {
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(5, out.get(), nullptr, img.info.has16BitField);
  std::unique_ptr<RZ3OptAlg> alg(s.createAlgorithm(s.chooseAlgorithm(), &writer, nullptr));
  EXPECT_TRUE(alg);
  if (!alg) return 0;
  EXPECT_EQ(writer.begin(), VX_OK);
  alg->consumeBudget(static_cast<uint64_t>(out->tell()));
  // Feeds the whole image once for each pass the algorithm asks for.
  for (int pass = 0; pass < alg->passCount(); ++pass) EXPECT_EQ(img.feed(*alg), VX_OK);
  EXPECT_EQ(writer.end(), VX_OK);
  // The stream grows beyond 22 bytes exactly when at least one plane was written.
  EXPECT_EQ(writer.planeCount() > 0, out->length() > 18 + 4);
  return out->length();
}

TEST(TwoPass, BucketOrderRanksSteeperSlopesFirst) {
  RZ3OptAlgTwoPass alg;
  // Rank 0 holds a value above 1e38, and sampled ranks never rise in value; rankOf undoes bucketAt
  // for the listed buckets.
  EXPECT_GT(RZ3OptAlgTwoPassBase::bucketValue(alg.bucketAt(0)), 1e38f);
  for (uint32_t r = 1; r < 60000; r += 997)
    EXPECT_GE(RZ3OptAlgTwoPassBase::bucketValue(alg.bucketAt(r - 1)),
              RZ3OptAlgTwoPassBase::bucketValue(alg.bucketAt(r)));
  for (uint32_t b : {0u, 0x3F80u, 0xBF80u, 0x7F80u}) EXPECT_EQ(alg.bucketAt(alg.rankOf(uint16_t(b))), b);
}

TEST(TwoPass, AmpleBudgetKeepsEverythingAndSmallerBudgetsStayClose) {
  SyntheticImage img(96, 80, 2, 16, 2, 4242);
  RZ3OptimizerSettings lossless(img.info);
  const uint64_t all = planesetSizeWith(img, lossless);
  RZ3OptimizerSettings ample(img.info);
  ample.setTargetSize(uint64_t(1) << 40);
  ample.setTwoPass(true);
  // With an ample budget, two passes keep exactly what lossless keeps.
  EXPECT_EQ(planesetSizeWith(img, ample), all);
  uint64_t previous = 0;
  for (uint64_t budget = 200; budget < all; budget = budget * 3 / 2) {
    RZ3OptimizerSettings s(img.info);
    s.setTargetSize(budget);
    s.setTwoPass(true);
    const uint64_t size = planesetSizeWith(img, s);
    // The skip records are estimated while collecting, so a few bytes of
    // slack are allowed; the size must follow the budget.
    EXPECT_LE(size, budget + budget / 20 + 16) << budget;
    // The size may fall by up to 16 bytes from one budget to the next, as slack for the estimated
    // skip records.
    EXPECT_GE(size + 16, previous) << budget;
    previous = size;
  }
}

TEST(TwoPassPerBand, GroupOutsideTheCountIsRefusedAndGroupsKeepTheirBudgets) {
  SyntheticImage img(64, 64, 2, 16, 2, 99);
  RZ3OptimizerSettings bad(img.info);
  // Two band groups but only one budget: the settings still pick the per-band algorithm, and
  // building it is refused.
  bad.setBandGroups({0, 1}, {1000});
  EXPECT_EQ(bad.chooseAlgorithm(), RZ3OptimizerSettings::kTwoPassPerBand);
  vxtest::RecordingPlaneWriter w;
  EXPECT_EQ(bad.createAlgorithm(bad.chooseAlgorithm(), &w, nullptr), nullptr);

  RZ3OptimizerSettings s(img.info);
  s.setBandGroups({0, 1}, {400, 4000});
  std::unique_ptr<RZ3OptAlg> alg(s.createAlgorithm(s.chooseAlgorithm(), &w, nullptr));
  ASSERT_TRUE(alg);
  // Two feeds for the two passes of the per-band algorithm.
  ASSERT_EQ(img.feed(*alg), VX_OK);
  ASSERT_EQ(img.feed(*alg), VX_OK);
  uint64_t band0 = 0, band1 = 0;
  for (size_t i = 0; i < w.written.size(); ++i) (w.written[i].band == 0 ? band0 : band1) += 1;
  // Band 1's group has ten times the budget of band 0's, so more of its planes are written.
  EXPECT_GT(band1, band0);
  EXPECT_EQ(w.total, img.info.totalSubblocks * 2 * 32);
}

}  // namespace
}  // namespace Vantrel
