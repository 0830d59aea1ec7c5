#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockLocator.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3BitplaneCoder.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3PlaneRecords.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptVisitor.h"
#include "rz3/writer/RZ3OptimizerSettings.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"

// A subblock that straddles the outside region's border while the outside
// settings decode the boundary is rebuilt from coefficients: the region
// algorithm's window is pasted into the outside algorithm's result and the
// whole subblock is coded again. These tests decode what reaches the final
// writer and compare it with the source coefficients.

namespace Vantrel {
namespace {

namespace BC = RZ3BitplaneCoder;

// Keeps a copy of every plane the optimizer writes, by subband, subblock,
// band and plane.
class CapturingPlaneWriter : public RZ3PlaneWriter {
 public:
  using Key = std::tuple<int, int32_t, int, int>;
  CapturingPlaneWriter() : RZ3PlaneWriter(5, 0, false) {}
  VXStatus begin() override { return VX_OK; }
  VXStatus writePlane(const RZ3PlaneDesc& d, const RZ3SubblockPlane& plane) override {
    planes[Key{d.subband, d.index, d.band, d.plane}].copyFrom(plane);
    ++total;
    return VX_OK;
  }
  VXStatus skipPlane() override {
    ++total;
    return VX_OK;
  }
  VXStatus skipPlanes(uint64_t n) override {
    total += n;
    return VX_OK;
  }
  VXStatus end() override { return VX_OK; }

  std::map<Key, RZ3SubblockPlane> planes;
  uint64_t total = 0;
};

// Coefficients of one band of a subblock, decoded over the whole subblock.
std::vector<int32_t> decodeWhole(const RZ3ImageInfo& info, int subband, int32_t index,
                                 const RZ3SubblockPlane* rec) {
  int32_t w = 0, h = 0;
  info.subblockExtent(subband, index, w, h);
  std::vector<uint32_t> state(BC::stateWords(uint32_t(w), uint32_t(h)));
  std::vector<int32_t> out(size_t(w) * size_t(h));
  (void)RZ3PlaneRecords::decodeBand(rec, unsigned(subband), uint32_t(w), uint32_t(h),
                                    BC::Window{0, w - 1, 0, h - 1}, state.data(), out.data(), w,
                                    false);  // the last data plane is not needed here
  return out;
}

bool inside(const RZ3IntRect& r, int32_t x, int32_t y) {
  return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// 64 x 64, two levels of 16 x 16 subblocks: the finest subbands have four
// subblocks, the coarser ones one.
RZ3LosslessEncoder::Result encodeTexture(uint16_t bands) {
  const RZ3LosslessEncoder::Image img =
      vxtest::losslessTestImage(64, 64, bands, 5, [&](uint16_t b, int32_t x, int32_t y) {
        return (x * 7 + y * 13 + b * 29 + ((x * y) % 11) * 5) & 0xFF;
      });
  RZ3LosslessEncoder::Settings es;
  es.levels = 2;
  es.subblockSize = 16;
  es.has16BitField = true;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, es, enc), VX_OK);
  return enc;
}

TEST(OptAlgROI, StraddlingSubblockKeepsTheRegionWindowAndTheOutsideReconstruction) {
  const uint16_t bands = 2;
  const RZ3LosslessEncoder::Result enc = encodeTexture(bands);
  const RZ3ImageInfo& info = enc.info;
  EncodedPlaneStoreClient client(enc);

  // The region (lossless, boundary not decoded) overlaps the outside
  // region's border, so that the pasted window and the outside window both
  // cross the straddling subblocks.
  const RZ3IntRect regionRect{0, 0, 27, 27};
  const RZ3IntRect outsideRect{12, 20, 63, 63};
  const struct {
    const char* name;
    uint64_t outsideBudget;
    bool outsideKeepsAll;  // else it keeps nothing
  } cases[] = {{"ample outside budget", uint64_t(1) << 40, true}, {"outside budget of one byte", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RZ3OptimizerSettings region(info);
    ASSERT_EQ(region.setRegionOfInterest(regionRect, 0, info.levelCount, false), VX_OK);
    RZ3OptimizerSettings outside(info);
    ASSERT_EQ(outside.setRegionOfInterest(outsideRect, 0, info.levelCount, true), VX_OK);
    outside.setTargetSize(c.outsideBudget);

    CapturingPlaneWriter out;
    std::unique_ptr<RZ3OptAlg> alg(createOptimizer(region, &outside, &out, &client));
    ASSERT_TRUE(alg);
    std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, nullptr));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->run(), VX_OK);
    EXPECT_EQ(out.total, info.totalSubblocks * bands * 32);

    const RZ3SubblockRectLocator& inner = *region.locator();
    const RZ3SubblockRectLocator& outer = *outside.locator();
    int straddling = 0;
    for (int s = 0; s < info.subbandCount; ++s) {
      for (uint64_t i = 0; i < info.subblockCount(s); ++i) {
        const RZ3PlaneDesc d{int32_t(i), 0, uint8_t(s), 0};
        // The visitor reads only the subblocks the region reaches; of those,
        // the ones straddling the outside region's border take the merge.
        if (!inner.intersects(d) || !outer.isPartial(d)) continue;
        ++straddling;
        std::unique_ptr<RZ3SubblockPlane[]> source(new RZ3SubblockPlane[size_t(bands) * 32]);
        ASSERT_EQ(client.readPlanes(s, int32_t(i), source.get()), VX_OK);
        const RZ3IntRect sb = info.subblockRect(s, int32_t(i));
        const RZ3IntRect ri = inner.subbandRect(s);
        const RZ3IntRect ro = outer.subbandRect(s);
        const int32_t w = sb.x1 - sb.x0 + 1;
        for (int b = 0; b < bands; ++b) {
          RZ3SubblockPlane merged[32];
          for (int p = 0; p < 32; ++p) {
            auto it = out.planes.find(CapturingPlaneWriter::Key{s, int32_t(i), b, p});
            if (it != out.planes.end()) merged[p].copyFrom(it->second);
          }
          const std::vector<int32_t> want = decodeWhole(info, s, int32_t(i), source.get() + b * 32);
          const std::vector<int32_t> got = decodeWhole(info, s, int32_t(i), merged);
          for (int32_t y = sb.y0; y <= sb.y1; ++y)
            for (int32_t x = sb.x0; x <= sb.x1; ++x) {
              const size_t k = size_t(y - sb.y0) * size_t(w) + size_t(x - sb.x0);
              const bool kept = inside(ri, x, y) || (c.outsideKeepsAll && inside(ro, x, y));
              ASSERT_EQ(got[k], kept ? want[k] : 0)
                  << "subband " << s << " subblock " << i << " band " << b << " at " << x << "," << y;
            }
        }
      }
    }
    EXPECT_GT(straddling, 0);
  }
}

// The subband's weight, written out from the level structure: 1, 1, 1/4,
// 1/4, 1/16 for the coarsest subbands, a quarter less per finer level.
double subbandWeight(int s) {
  int f = 0;
  int g = s;
  if (s >= 5) {
    f = (s - 5) / 4 + 1;
    g = s - 4 * f;
  }
  const double base = g <= 1 ? 1.0 : g <= 3 ? 0.25 : 0.0625;
  return base * std::pow(0.25, f);
}

uint16_t upperHalfOf(double v) {
  const float f = float(v);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return uint16_t(bits >> 16);
}

// The distortion figure of a plane that codes only part of a subblock is
// scaled up by subblock area / window area, once.
TEST(ReencodeSubblock, WindowedPlanesCarryTheirDistortionScaledByTheAreaOnce) {
  const RZ3LosslessEncoder::Result enc = encodeTexture(1);
  const RZ3ImageInfo& info = enc.info;
  EncodedPlaneStoreClient client(enc);
  RZ3OptimizerSettings settings(info);
  ASSERT_EQ(settings.setRegionOfInterest(RZ3IntRect{0, 0, 27, 27}, 0, info.levelCount, true), VX_OK);
  CapturingPlaneWriter sink;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &sink, &client));
  ASSERT_TRUE(alg);
  const RZ3SubblockRectLocator& locator = *settings.locator();
  int checked = 0;
  for (int s = 0; s < info.subbandCount; ++s) {
    for (uint64_t i = 0; i < info.subblockCount(s); ++i) {
      const RZ3PlaneDesc d{int32_t(i), 0, uint8_t(s), 0};
      if (!alg->needsDecode(d)) continue;
      RZ3SubblockPlane rec[32];
      ASSERT_EQ(client.readPlanes(s, int32_t(i), rec), VX_OK);
      const std::vector<int32_t> source = decodeWhole(info, s, int32_t(i), rec);
      ASSERT_EQ(alg->reencodeSubblock(d, rec, 1), VX_OK);
      const RZ3IntRect sb = info.subblockRect(s, int32_t(i));
      const RZ3IntRect r = locator.subbandRect(s);
      const RZ3IntRect win{std::max(r.x0, sb.x0), std::max(r.y0, sb.y0), std::min(r.x1, sb.x1),
                           std::min(r.y1, sb.y1)};
      const int32_t w = sb.x1 - sb.x0 + 1;
      const double area = double(w) * double(sb.y1 - sb.y0 + 1);
      const double windowArea = double(win.x1 - win.x0 + 1) * double(win.y1 - win.y0 + 1);
      for (int p = 0; p < 32; ++p) {
        if (!rec[p].isPresent()) continue;
        const int bit = 31 - p;
        double m = 0.0;
        for (int32_t y = win.y0; y <= win.y1; ++y)
          for (int32_t x = win.x0; x <= win.x1; ++x) {
            const int32_t c = source[size_t(y - sb.y0) * size_t(w) + size_t(x - sb.x0)];
            const uint32_t mag = uint32_t(c < 0 ? -c : c);
            if ((mag >> bit) == 0) continue;
            if ((mag >> bit) == 1) {  // becomes significant in this plane
              const unsigned k = bit >= 7 ? (mag >> (bit - 7)) & 127u : (mag << (7 - bit)) & 127u;
              m += bit == 0 ? 1.0
                            : (double(k + 128) * (k + 128) - (double(k) - 64) * (double(k) - 64)) / 16384.0;
            } else {  // refined
              const unsigned k = bit >= 6 ? (mag >> (bit - 6)) & 127u : (mag << (6 - bit)) & 127u;
              const double lo = double(k % 64) - 32;
              m += bit == 0 ? 0.25 : ((double(k) - 64) * (double(k) - 64) - lo * lo) / 4096.0;
            }
          }
        const int expected = upperHalfOf(subbandWeight(s) * m * std::ldexp(1.0, 2 * bit) * area / windowArea);
        // The tables are single precision; a unit of the last place is slack.
        EXPECT_NEAR(int(rec[p].value16), expected, 1)
            << "subband " << s << " subblock " << i << " plane " << p;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace Vantrel
