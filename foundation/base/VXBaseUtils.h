#pragma once

#include <atomic>
#include <cstdint>

namespace Vantrel {

// Atomic helpers on plain integers and pointers that several threads share.
int32_t atomicIncrement(int32_t& value);
int32_t atomicDecrement(int32_t& value);

// Stores replacement when target holds expected, in one step; true when the
// exchange took place.
template <typename T>
bool atomicCompareExchange(T& target, T expected, T replacement) {
  return std::atomic_ref<T>(target).compare_exchange_strong(expected, replacement);
}

void sleepMs(uint32_t milliseconds);

// True when x is a positive power of two, also below 1 (0.25, 0.5, 1, 8).
bool isPowerOfTwo(double x);

// 2 to the power -n.
double powTwoNeg(int n);
double powTwoNegReal(double x);

// The resolution level whose scale is nearest to the magnification:
// floor(0.5 - log2(mag)). 1.0 gives 0, 0.5 gives 1, 2.0 gives -1. A
// magnification of zero or below, or NaN, has no level; such values are
// clamped to the int range (zero gives INT_MAX) and NaN gives 0, so that the
// result is always defined.
int levelFromMagnification(double mag);

// -log2(x).
double negLog2(double x);

// n / 2^s rounded away from zero for s >= 1; n shifted left by -s for s < 1.
int shiftRoundUp(int n, int s);
// n / 2^s rounded toward minus infinity for s >= 1; n shifted left by -s for
// s < 1.
int shiftFloor(int n, int s);
// For s < 0: whether shifting n left by -s leaves the signed 32-bit range.
bool shiftOverflows(int n, int s);

// The smallest prime strictly greater than n, or 0 when that prime is not
// below 100000.
unsigned nextPrimeAbove(unsigned n);

// The Windows family code: 1 Win32s, 2 Windows 95, 3 Windows 98, 4 Windows
// Me, 5 NT family, 0 anything else. Fixed at 5 here (see the platform layer).
int osPlatform();

}  // namespace Vantrel
