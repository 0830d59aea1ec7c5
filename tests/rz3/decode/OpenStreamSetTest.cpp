#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3OpenStreamSet.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RZ3FileDecoder.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

// Idle slots beyond the limit close least recently used first; a busy slot
// is never closed, and a slot that reopens counts again.
TEST(OpenStreamSet, ClosesLeastRecentlyUsedIdleSlotsOnly) {
  RZ3OpenStreamSet& set = RZ3OpenStreamSet::instance();
  const size_t savedLimit = set.limit();
  const size_t base = set.openCount();
  set.setLimit(base + 2);
  std::vector<int> closedOrder;
  std::vector<std::shared_ptr<RZ3StreamSlot>> slots;
  for (int i = 0; i < 4; ++i)
    slots.push_back(std::make_shared<RZ3StreamSlot>([&closedOrder, i] { closedOrder.push_back(i); }));
  auto open = [&](int i) {
    {
      std::lock_guard<std::mutex> g(slots[size_t(i)]->mutex);
      slots[size_t(i)]->busy = true;
      slots[size_t(i)]->open = true;
    }
    set.opened(slots[size_t(i)]);
  };
  auto release = [&](int i) {
    {
      std::lock_guard<std::mutex> g(slots[size_t(i)]->mutex);
      slots[size_t(i)]->busy = false;
    }
    set.idle(slots[size_t(i)]);
  };
  open(0);
  release(0);
  open(1);
  release(1);
  release(0);  // 0 used again: 1 is now the least recent
  open(2);     // three open: 1 closes
  EXPECT_EQ(closedOrder, std::vector<int>({1}));
  EXPECT_FALSE(slots[1]->open);
  open(3);  // 0 is idle, 2 busy: 0 closes
  EXPECT_EQ(closedOrder, std::vector<int>({1, 0}));
  EXPECT_EQ(set.openCount(), base + 2);
  // With every open slot busy the limit is passed rather than a busy slot
  // closed.
  open(1);
  EXPECT_EQ(set.openCount(), base + 3);
  EXPECT_EQ(closedOrder.size(), 2u);
  for (int i : {1, 2, 3}) {
    std::lock_guard<std::mutex> g(slots[size_t(i)]->mutex);
    slots[size_t(i)]->open = false;
    slots[size_t(i)]->busy = false;
  }
  for (int i : {1, 2, 3}) set.closed(slots[size_t(i)]);
  EXPECT_EQ(set.openCount(), base);
  set.setLimit(savedLimit);
}

// Decoder tools on several threads with room for one open tool: each strip
// closes the streams of the others while their work ahead runs, and every
// read still returns the image's pixels.
TEST(OpenStreamSet, ToolsOnSeveralThreadsReadCorrectlyWithRoomForOne) {
  RZ3OpenStreamSet& set = RZ3OpenStreamSet::instance();
  const size_t savedLimit = set.limit();
  constexpr int kThreads = 4, kW = 96, kH = 80;
  std::vector<RZ3LosslessEncoder::Image> images;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    images.push_back(vxtest::losslessTestImage(kW, kH, 3, 5, [t](uint16_t b, int32_t x, int32_t y) {
      return (x * 7 + y * 3 + b * 50 + t * 31) % 256;
    }));
    RZ3LosslessEncoder::Settings s;
    s.levels = 3;
    s.subblockSize = 8;
    s.yiq = true;
    s.threads = 1;
    RZ3LosslessEncoder::Result enc;
    ASSERT_EQ(RZ3LosslessEncoder::encode(images.back(), s, enc), VX_OK);
    paths.push_back(vxtest::scratchDir() + "/shared_set_" + std::to_string(t) + ".rz4");
    ASSERT_EQ(RZ3EncodedFileWriter::writeFile(enc, {}, true, paths.back().c_str()), VX_OK);
  }
  set.setLimit(1);
  std::vector<int> wrong(kThreads, 0);
  std::vector<VXStatus> failed(kThreads, VX_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      vxtest::RZ3FileDecoder f;
      if ((failed[size_t(t)] = f.open(paths[size_t(t)], false)) != VX_OK) return;
      f.tool->setNumThreads(2);  // works ahead between strips
      if ((failed[size_t(t)] = f.tool->setStripHeight(3)) != VX_OK) return;
      for (int round = 0; round < 4; ++round) {
        std::vector<std::vector<int32_t>> got;
        if ((failed[size_t(t)] = f.read(*f.tool->getPixelProps(), VXIScene(0, 0, kW, kH, 1.0), got)) != VX_OK)
          return;
        for (int b = 0; b < 3; ++b)
          if (got[size_t(b)] != images[size_t(t)].samples[size_t(b)]) ++wrong[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  set.setLimit(savedLimit);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failed[size_t(t)], VX_OK) << t;
    EXPECT_EQ(wrong[size_t(t)], 0) << t;
  }
}
