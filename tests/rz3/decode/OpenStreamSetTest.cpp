#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "rz3/decode/RZ3OpenStreamSet.h"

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
