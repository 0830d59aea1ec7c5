/*
 * Small independent helpers with no shared state: atomic counters over plain ints via
 * std::atomic_ref, a sleep passed on to the platform layer, base-2 tests and logs, shifts that
 * stay defined for any count, and a bounded prime search.
 */
#include "foundation/base/VXBaseUtils.h"

#include <climits>
#include <cmath>
#include <vector>

#include "platform/VXPlatformFiles.h"

namespace Vantrel {

int32_t atomicIncrement(int32_t& value) { return std::atomic_ref<int32_t>(value).fetch_add(1) + 1; }

int32_t atomicDecrement(int32_t& value) { return std::atomic_ref<int32_t>(value).fetch_sub(1) - 1; }

void sleepMs(uint32_t milliseconds) { platformSleepMs(milliseconds); }

bool isPowerOfTwo(double x) {
  // Zero, negatives, NaN and infinities are rejected first; frexp then gives a mantissa in [0.5,
  // 1) that is exactly 0.5 only for powers of two (8 is 0.5 * 2^4, 6 gives 0.75).
  if (!(x > 0.0) || !std::isfinite(x)) return false;
  int exponent = 0;
  return std::frexp(x, &exponent) == 0.5;
}

double powTwoNeg(int n) { return std::ldexp(1.0, -n); }

double powTwoNegReal(double x) { return std::exp2(-x); }

int levelFromMagnification(double mag) {
  // Example: mag 0.7 has log2 near -0.515, and 1.015 floors to 1.
  double level = std::floor(0.5 - std::log2(mag));
  if (std::isnan(level)) return 0;
  if (level >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (level <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(level);
}

double negLog2(double x) { return -std::log2(x); }

namespace {

// n * 2^k for k >= 0, wrapped to 32 bits as a left shift of n would be;
// shifts of 32 and more give 0 instead of being undefined.
int shiftLeft(int n, int k) {
  if (k >= 32) return 0;
  return static_cast<int>(static_cast<uint32_t>(n) << k);
}

}  // namespace

int shiftRoundUp(int n, int s) {
  if (s < 1) return shiftLeft(n, -s);
  int sh = s > 62 ? 62 : s;
  int64_t v = n;
  int64_t magnitude = v < 0 ? -v : v;
  // Rounding the magnitude up and restoring the sign rounds away from zero: n = -5, s = 1 gives (4
  // >> 1) + 1 = 3, so -3; any nonzero n with a large s gives 1 or -1.
  int64_t r = magnitude == 0 ? 0 : ((magnitude - 1) >> sh) + 1;
  return static_cast<int>(v < 0 ? -r : r);
}

int shiftFloor(int n, int s) {
  if (s < 1) return shiftLeft(n, -s);
  // A right shift of a negative int floors (-5 >> 1 is -3); capping at 31 still yields 0 or -1.
  return n >> (s > 31 ? 31 : s);
}

bool shiftOverflows(int n, int s) {
  if (s >= 0) return false;
  int64_t magnitude = n < 0 ? -static_cast<int64_t>(n) : n;
  int e = 31 + s;
  if (e <= 0) return magnitude >= 1;
  return magnitude >= (int64_t{1} << e);
}

unsigned nextPrimeAbove(unsigned n) {
  constexpr unsigned kLimit = 100000;
  std::vector<unsigned> primes;
  for (unsigned candidate = 2; candidate < kLimit; ++candidate) {
    bool prime = true;
    // Trial division stops at the square root: a composite candidate has a
    // prime factor no larger than that.
    for (unsigned p : primes) {
      if (p * p > candidate) break;
      if (candidate % p == 0) {
        prime = false;
        break;
      }
    }
    if (!prime) continue;
    if (candidate > n) return candidate;
    primes.push_back(candidate);
  }
  return 0;
}

int osPlatform() { return VX_PLATFORM_OS_FAMILY; }

}  // namespace Vantrel
