#include <gtest/gtest.h>

#include <memory>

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

namespace Vantrel {
namespace {

RZ3LosslessEncoder::Result encodeGradient(int32_t w, int32_t h, uint16_t bands) {
  RZ3LosslessEncoder::Image img;
  img.width = w;
  img.height = h;
  img.bands = bands;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(bands);
  img.samples.resize(bands);
  for (uint16_t b = 0; b < bands; ++b) {
    img.samples[b].resize(size_t(w) * h);
    for (int32_t i = 0; i < w * h; ++i) img.samples[b][size_t(i)] = (i * (b + 3) + i / w) & 0xFF;
  }
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.has16BitField = true;
  RZ3LosslessEncoder::Result r;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, r), VX_OK);
  return r;
}

class StopAfter : public VXIInterruptDelegate {
 public:
  explicit StopAfter(int n) : m_left(n) {}
  int getInterruptStatus() override { return --m_left < 0 ? 51501 : 0; }

 private:
  int m_left;
};

TEST(OptimizerWriterDriver, LosslessSaveStoresEveryPlaneThatHasData) {
  RZ3LosslessEncoder::Result enc = encodeGradient(80, 64, 2);
  EncodedPlaneStoreClient client(enc);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(1, out.get(), nullptr, enc.info.has16BitField);
  RZ3OptimizerSettings settings(enc.info);
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
  ASSERT_TRUE(alg);
  RZ3ProgressCounter counter(nullptr, nullptr);
  RZ3OptimizerWriterDriver driver(&writer, alg->createVisitor(1, &client, &counter), alg.get());
  ASSERT_EQ(driver.writeTo(*out), VX_OK);
  EXPECT_EQ(writer.planeCount(), enc.storedPlanes);
  // Header (18 bytes) + per plane: value (2) + data; plus the header area.
  EXPECT_GT(out->length(), 18u + enc.storedBytes + 2 * enc.storedPlanes);
}

TEST(OptVisitor, InterruptStopsTheRunWithItsStatus) {
  RZ3LosslessEncoder::Result enc = encodeGradient(64, 64, 1);
  EncodedPlaneStoreClient client(enc);
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  RZ3DataFirstPlaneWriter writer(5, out.get(), nullptr, true);
  RZ3OptimizerSettings settings(enc.info);
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &writer, &client));
  StopAfter stop(3);
  RZ3ProgressCounter counter(nullptr, &stop);
  std::unique_ptr<RZ3OptVisitor> v(alg->createVisitor(5, &client, &counter));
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
