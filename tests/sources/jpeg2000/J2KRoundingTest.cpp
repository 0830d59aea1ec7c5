// The rounding of reference-grid positions, negative ones included: checked
// against the definition (the least or greatest whole number on the right
// side of the quotient, found by counting), and at the ends of the range.

#include <gtest/gtest.h>

#include <cstdint>

#include "sources/jpeg2000/J2KRounding.h"

using namespace Vantrel::j2k;

namespace {

// The least q with q * d >= n, by counting from below.
int64_t countedCeil(int64_t n, int64_t d) {
  int64_t q = -100;
  while (q * d < n) ++q;
  return q;
}

// The greatest q with q * d <= n, by counting from above.
int64_t countedFloor(int64_t n, int64_t d) {
  int64_t q = 100;
  while (q * d > n) --q;
  return q;
}

TEST(J2KRounding, SmallValuesOfEitherSignRoundAsDefined) {
  for (int64_t n = -70; n <= 70; ++n) {
    for (int64_t d = 1; d <= 9; ++d) EXPECT_EQ(ceilDiv(n, d), countedCeil(n, d)) << n << " / " << d;
    for (uint32_t s = 0; s <= 6; ++s) {
      EXPECT_EQ(ceilShift(n, s), countedCeil(n, int64_t{1} << s)) << n << " >> " << s;
      EXPECT_EQ(floorShift(n, s), countedFloor(n, int64_t{1} << s)) << n << " >> " << s;
    }
  }
}

TEST(J2KRounding, EndsOfTheRangeAndWideShifts) {
  struct Case {
    const char* what;
    int64_t got, want;
  };
  const Case cases[] = {
      {"ceilDiv(-3, 2)", ceilDiv(-3, 2), -1},
      {"ceilDiv(max, 2)", ceilDiv(INT64_MAX, 2), int64_t{1} << 62},
      {"ceilDiv(min, 2)", ceilDiv(INT64_MIN, 2), -(int64_t{1} << 62)},
      {"ceilDiv(min + 1, max)", ceilDiv(INT64_MIN + 1, INT64_MAX), -1},
      {"floorShift(-3, 1)", floorShift(-3, 1), -2},
      {"ceilShift(-3, 1)", ceilShift(-3, 1), -1},
      {"ceilShift(max, 62)", ceilShift(INT64_MAX, 62), 2},
      {"ceilShift(5, 63)", ceilShift(5, 63), 1},
      {"ceilShift(-5, 63)", ceilShift(-5, 63), 0},
      {"ceilShift(min, 63)", ceilShift(INT64_MIN, 63), -1},
      {"ceilShift(min, 64)", ceilShift(INT64_MIN, 64), 0},
      {"ceilShift(0, 200)", ceilShift(0, 200), 0},
      {"floorShift(5, 63)", floorShift(5, 63), 0},
      {"floorShift(-5, 63)", floorShift(-5, 63), -1},
      {"floorShift(-5, 64)", floorShift(-5, 64), -1},
      {"floorShift(max, 200)", floorShift(INT64_MAX, 200), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
