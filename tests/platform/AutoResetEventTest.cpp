/*
 * Checks that VXAutoResetEvent holds at most one pending signal, that a wait consumes it, and that
 * reset clears it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/VXAutoResetEvent.h"

using namespace Vantrel;

TEST(AutoResetEvent, OneWaitConsumesOneSignal) {
  VXAutoResetEvent event;
  EXPECT_EQ(event.wait(0), VXAutoResetEvent::kTimedOut);
  event.set();
  event.set();  // signals do not count up
  EXPECT_EQ(event.wait(0), VXAutoResetEvent::kSignalled);
  // The two sets merged into the one signal the previous wait took.
  EXPECT_EQ(event.wait(1), VXAutoResetEvent::kTimedOut);
  event.set();
  event.reset();
  EXPECT_EQ(event.wait(0), VXAutoResetEvent::kTimedOut);
}

TEST(AutoResetEvent, SetFromAnotherThreadWakesTheWaiter) {
  VXAutoResetEvent event;
  std::thread setter([&event] { event.set(); });
  EXPECT_EQ(event.wait(-1), VXAutoResetEvent::kSignalled);
  setter.join();
}
