/*
 * Checks the reversible colour transform between RGB and YIQ and the factory that picks it. Zero
 * must map to zero both ways. A forward step followed by the inverse must give back random triples
 * over 8-bit, 16-bit and signed 18-bit ranges, with the form chosen by chooses32BitForm. apply
 * must touch only the given rectangle of a strided band set. create must return a transform only
 * for some codes and band selections.
 */
#include <gtest/gtest.h>

#include <random>

#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/decode/RZ3ColorTransformSupport.h"

using namespace Vantrel;
using namespace Vantrel::RZ3ColorTransformSupport;

TEST(ColorTransform, ZeroStaysZero) {
  int32_t r = 0, g = 0, b = 0;
  RGB2YIQ::forward(r, g, b, true);
  EXPECT_EQ(r | g | b, 0);
  YIQ2RGB::inverse(r, g, b);
  EXPECT_EQ(r | g | b, 0);
}

// Forward then inverse is exact for 8- and 16-bit triples (and for the
// differences of wavelet coefficients, which reach past 16 bits), with the
// form the forward transform picks by itself.
TEST(ColorTransform, RoundTripsSampleAndCoefficientRanges) {
  std::mt19937 rng(8);
  for (int range : {256, 65536, 1 << 18}) {
    for (int i = 0; i < 200000; ++i) {
      // For the 1 << 18 range the values are centred on zero (-131072 to 131071), so negative
      // inputs such as coefficient differences are tested too; the two smaller ranges stay
      // non-negative.
      const int32_t r0 = int32_t(rng() % range) - (range > 65536 ? range / 2 : 0);
      const int32_t g0 = int32_t(rng() % range) - (range > 65536 ? range / 2 : 0);
      const int32_t b0 = int32_t(rng() % range) - (range > 65536 ? range / 2 : 0);
      int32_t r = r0, g = g0, b = b0;
      RGB2YIQ::forward(r, g, b, RGB2YIQ::chooses32BitForm(r, g, b));
      YIQ2RGB::inverse(r, g, b);
      ASSERT_EQ(r, r0);
      ASSERT_EQ(g, g0);
      ASSERT_EQ(b, b0);
    }
  }
}

TEST(ColorTransform, ApplyCoversTheAreaOnly) {
  int32_t b0[12], b1[12], b2[12];
  for (int i = 0; i < 12; ++i) b0[i] = i * 7, b1[i] = 100 - i, b2[i] = 3 * i;
  int32_t* bands[3] = {b0, b1, b2};
  int32_t o0[12], o1[12], o2[12];
  std::copy(b0, b0 + 12, o0);
  std::copy(b1, b1 + 12, o1);
  std::copy(b2, b2 + 12, o2);
  // 2 x 2 area at column 1 of rows 0-1, stride 6.
  RGB2YIQ().apply(bands, 6, 1, 2, 2);
  // With stride 6 the 12-element buffers hold two rows, indices 0-5 and 6-11; the area is then
  // indices 1, 2, 7 and 8, so every other index of band 0 must keep its value.
  for (int i : {0, 3, 4, 5, 6, 9, 10, 11}) EXPECT_EQ(b0[i], o0[i]) << i;
  EXPECT_NE(b1[1], o1[1]);
  YIQ2RGB().apply(bands, 6, 1, 2, 2);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(b0[i], o0[i]);
    EXPECT_EQ(b1[i], o1[i]);
    EXPECT_EQ(b2[i], o2[i]);
  }
}

TEST(ColorTransform, FactoryByCodeAndSelection) {
  RZ3ImageInfo info;
  info.bandCount = 4;
  for (uint32_t code : {0u, 1u, 4u, 5u, 7u, 10u, 13u, 254u}) {
    info.transformCode = code;
    const bool expected = code == 4 || code == 7 || code == 10 || code == 13;
    EXPECT_EQ(bool(create(info, true, nullptr)), expected) << code;
  }
  info.transformCode = 4;
  // The boolean picks the direction: true yields the inverse (YIQ2RGB), false the forward RGB2YIQ.
  EXPECT_TRUE(dynamic_cast<YIQ2RGB*>(create(info, true, nullptr).get()));
  EXPECT_TRUE(dynamic_cast<RGB2YIQ*>(create(info, false, nullptr).get()));
  RZ3BandSet sel(4);
  EXPECT_TRUE(create(info, true, &sel));  // all bands
  sel.clear();
  sel.add(1);
  sel.add(2);
  // Bands 1 and 2 without band 0 give no transform; adding band 0 gives one, so the selection must
  // include the three bands 0, 1 and 2.
  EXPECT_FALSE(create(info, true, &sel));
  sel.add(0);
  EXPECT_TRUE(create(info, true, &sel));  // 0, 1, 2 of four
  info.bandCount = 1;
  RZ3BandSet one(1);
  EXPECT_FALSE(create(info, true, &one));  // a gray image has nothing to transform
}
