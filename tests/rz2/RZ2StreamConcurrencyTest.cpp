// One streamed RZ2 reader used as the tile cache and the plug-in use it:
// scenes decoded on one thread, fetched on another, saved on a third; then
// a read interrupted part-way, after which a fetch and a save must still
// get the database's lock. Run under ThreadSanitizer by scripts/tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "rz2/RZ2letImageReader.h"
#include "rz3/readers/OrxletImageReader.h"
#include "tests/rz2/RZ2TestSupport.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/rz2/RZ2StreamServer.h"

namespace Vantrel {
namespace {

// Only a guard against a hang: the work itself takes a fraction of this.
constexpr auto kHangGuard = std::chrono::seconds(120);

std::vector<uint8_t> encoded() {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 3;
  opt.blockWidth = opt.blockHeight = 8;
  opt.groupSize = 24;
  vxtest::RZ2EncodeResult enc;
  EXPECT_TRUE(vxtest::encodeRZ2(vxtest::makeRZ2TestPicture(150, 110, 3, 7), opt, enc));
  return enc.bytes;
}

TEST(RZ2StreamConcurrency, DecodeFetchAndSaveShareOneReader) {
  installRZ2Readers();
  vxtest::RZ2StreamServer server;
  ASSERT_TRUE(server.open(encoded()));
  auto top = VXICountedRef<OrxletImageReader>::adopting(OrxletImageReader::create());
  ASSERT_EQ(top->initialize(&server, 1, 3), VX_OK);
  ASSERT_EQ(top->setMaxRequestSize(768), VX_OK);
  auto* reader = dynamic_cast<RZ2letImageReader*>(top->getRZ2Reader());
  ASSERT_NE(reader, nullptr);
  const std::vector<VXIScene> scenes = {VXIScene(0, 0, 19, 14, 0.125), VXIScene(0, 0, 38, 28, 0.25),
                                        VXIScene(10, 7, 40, 30, 0.5), VXIScene(0, 0, 150, 110, 1.0)};
  std::atomic<bool> fetching{true};
  auto fetcher = std::async(std::launch::async, [&] {
    for (const VXIScene& s : scenes) {
      for (int i = 0; i < 500 && !top->isBestQuality(s); ++i) {
        bool changed = false;
        if (top->fetchDataForScene(s, &server, changed) != VX_OK) break;
      }
    }
    fetching = false;
  });
  auto decoder = std::async(std::launch::async, [&] {
    int reads = 0;
    do {
      for (const VXIScene& s : scenes) {
        rz2test::Decoded d;
        EXPECT_EQ(rz2test::readScene(*reader, int64_t(s.getX()), int64_t(s.getY()), int64_t(s.getWidth()),
                                     int64_t(s.getHeight()), s.getMagnification(), d),
                  VX_OK);
        ++reads;
      }
    } while (fetching);
    return reads;
  });
  auto saver = std::async(std::launch::async, [&] {
    int saves = 0;
    do {
      auto out = vxtest::emptyMemStream();
      EXPECT_EQ(top->writeData(*out), VX_OK);
      ++saves;
    } while (fetching);
    return saves;
  });
  ASSERT_EQ(fetcher.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(decoder.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(saver.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_GT(decoder.get(), 0);
  EXPECT_GT(saver.get(), 0);
  for (const VXIScene& s : scenes) EXPECT_TRUE(top->isBestQuality(s));

  // A read interrupted in its first strip leaves the database unlocked for
  // the fetch and the save on other threads.
  vxtest::RecordingInterruptDelegate interrupt(2);
  reader->setInterruptDelegate(&interrupt);
  rz2test::Decoded d;
  EXPECT_NE(rz2test::readScene(*reader, 0, 0, 150, 110, 1.0, d), VX_OK);
  EXPECT_GE(interrupt.polls(), 2);
  reader->setInterruptDelegate(nullptr);
  auto after = std::async(std::launch::async, [&] {
    bool changed = false;
    const VXStatus fetched = top->fetchDataForScene(VXIScene(0, 0, 150, 110, 1.0), &server, changed);
    auto out = vxtest::emptyMemStream();
    const VXStatus saved = top->writeData(*out);
    return fetched == VX_OK && saved == VX_OK && out->length() > 20;
  });
  ASSERT_EQ(after.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(after.get());
}

}  // namespace
}  // namespace Vantrel
