#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/base/VXSectionLock.h"
#include "tests/support/CommaLocale.h"

using namespace Vantrel;

TEST(KernelMutex, RecursiveForOwnerAndRefusesForeignUnlock) {
  VXKernelMutex m;
  ASSERT_EQ(m.lock(), VX_OK);
  ASSERT_EQ(m.lock(), VX_OK);
  VXStatus foreign = VX_OK;
  std::thread([&] { foreign = m.unlock(); }).join();
  EXPECT_EQ(foreign, VX_ERR_MUTEX_RELEASE);
  EXPECT_EQ(m.unlock(), VX_OK);
  EXPECT_EQ(m.unlock(), VX_OK);
  EXPECT_EQ(m.unlock(), VX_ERR_MUTEX_RELEASE) << "more unlocks than locks";
}

TEST(KernelMutex, GuardSerialisesThreadsAndAcceptsNull) {
  VXKernelMutex m;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        VXKernelMutexGuard g(&m);
        VXKernelMutexGuard inner(&m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  VXKernelMutexGuard nothing(nullptr);
}

TEST(SectionLock, InitRulesAndGuards) {
  VXSectionLock s;
  EXPECT_EQ(s.enter(), VX_ERR_SECTION_LOCK_INIT);
  EXPECT_EQ(s.leave(), VX_ERR_SECTION_LOCK_INIT);
  { VXSectionGuard g(&s); }  // does nothing before init
  EXPECT_EQ(s.init(), VX_OK);
  EXPECT_EQ(s.init(), VX_ERR_SECTION_LOCK_INIT);
  EXPECT_EQ(s.enter(), VX_OK);
  EXPECT_EQ(s.enter(), VX_OK);
  EXPECT_EQ(s.leave(), VX_OK);
  EXPECT_EQ(s.leave(), VX_OK);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        VXSectionGuard g(&s);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Numerics, PowerOfTwoAndLevels) {
  for (double x : {0.125, 0.25, 0.5, 1.0, 2.0, 8.0, std::ldexp(1.0, -40)}) EXPECT_TRUE(isPowerOfTwo(x)) << x;
  for (double x : {0.0, -2.0, 3.0, 0.3, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(isPowerOfTwo(x)) << x;
  struct Case {
    double mag;
    int level;
  } cases[] = {{1.0, 0}, {0.5, 1}, {0.25, 2}, {0.125, 3}, {2.0, -1}, {4.0, -2}, {0.7, 1}, {0.75, 0}};
  for (const auto& c : cases) EXPECT_EQ(levelFromMagnification(c.mag), c.level) << c.mag;
  // No level exists for these; the answer is defined and does not trap.
  EXPECT_EQ(levelFromMagnification(0.0), INT_MAX);
  EXPECT_EQ(levelFromMagnification(std::nan("")), 0);
  EXPECT_EQ(powTwoNeg(3), 0.125);
  EXPECT_EQ(powTwoNeg(-2), 4.0);
  EXPECT_DOUBLE_EQ(powTwoNegReal(0.5), 1.0 / std::sqrt(2.0));
  EXPECT_EQ(negLog2(0.25), 2.0);
}

TEST(Numerics, Shifts) {
  struct Case {
    int n, s, roundUp, floor;
  } cases[] = {
      {5, 1, 3, 2},
      {-5, 1, -3, -3},
      {4, 1, 2, 2},
      {-4, 1, -2, -2},
      {0, 3, 0, 0},
      {3, -2, 12, 12},
      {-3, -2, -12, -12},
      {7, 0, 7, 7},
      {1, 40, 1, 0},
      {-1, 40, -1, -1},
      {INT_MIN, 1, INT_MIN / 2, INT_MIN / 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shiftRoundUp(c.n, c.s), c.roundUp) << c.n << " " << c.s;
    EXPECT_EQ(shiftFloor(c.n, c.s), c.floor) << c.n << " " << c.s;
  }
  struct Over {
    int n, s;
    bool overflows;
  } over[] = {{1, -31, true},  {1, -30, false}, {-3, -30, true},     {1000, 4, false},
              {0, -40, false}, {1, -40, true},  {65535, -15, false}, {65536, -15, true}};
  for (const auto& c : over) EXPECT_EQ(shiftOverflows(c.n, c.s), c.overflows) << c.n << " " << c.s;
}

TEST(Numerics, NextPrimeAbove) {
  struct Case {
    unsigned n, prime;
  } cases[] = {{0, 2},         {1, 2},     {2, 3},      {3, 5},          {100, 101},
               {99990, 99991}, {99991, 0}, {100000, 0}, {4000000000u, 0}};
  for (const auto& c : cases) EXPECT_EQ(nextPrimeAbove(c.n), c.prime) << c.n;
}

TEST(Numerics, AtomicsAndPlatform) {
  int32_t v = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) atomicIncrement(v);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(v, 40000);
  EXPECT_EQ(atomicDecrement(v), 39999);
  int* p = nullptr;
  int a = 1, b = 2;
  EXPECT_TRUE(atomicCompareExchange(p, static_cast<int*>(nullptr), &a));
  EXPECT_FALSE(atomicCompareExchange(p, static_cast<int*>(nullptr), &b));
  EXPECT_EQ(p, &a);
  EXPECT_EQ(osPlatform(), 5);
}

TEST(NumericLocaleGuard, NothingToDoUnderC) {
  VXNumericLocaleGuard g;
  EXPECT_FALSE(g.switched());
}

TEST(NumericLocaleGuard, PerThreadSwitchLeavesOtherThreadsAlone) {
  locale_t comma = vxtest::commaLocale();
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      locale_t mine = duplocale(comma);
      locale_t old = uselocale(mine);
      for (int i = 0; i < 200; ++i) {
        char buf[32];
        if (t % 2 == 0) {
          VXNumericLocaleGuard g;
          if (!g.switched()) ++failures;
          std::snprintf(buf, sizeof buf, "%.1f", 1.5);
          if (std::string(buf) != "1.5") ++failures;
          if (std::strtod("2.5", nullptr) != 2.5) ++failures;
        } else {
          std::snprintf(buf, sizeof buf, "%.1f", 1.5);
          if (std::string(buf) != "1,5") ++failures;
        }
      }
      char after[32];
      std::snprintf(after, sizeof after, "%.1f", 1.5);
      if (std::string(after) != "1,5") ++failures;  // restored
      uselocale(old);
      freelocale(mine);
    });
  }
  for (auto& t : threads) t.join();
  freelocale(comma);
  EXPECT_EQ(failures.load(), 0);
}
