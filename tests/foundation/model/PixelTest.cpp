/*
 * Tests image utility functions and the pixel model: samples, pixels built from a colour space,
 * from samples or from a band selection, and lookup tables. The utility tests check magnified
 * dimensions, per-type size and signedness, power-of-two magnification levels and window/level
 * conversion. Sample tests cover construction, conversion from double, minimum and maximum, and
 * precision limits. Pixel tests cover default sample colours, colour space derivation, and
 * compatibility and band-selection checks. Lookup table tests check that tables are stored
 * entry-major and copied deeply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"

using namespace Vantrel;

namespace {

// A three-band 8-bit RGB pixel shared by several tests.
VXIPixel rgb8() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }

}  // namespace

TEST(ImageUtils, DimsAtMagRoundsUpAndRefusesOverflow) {
  uint32_t w = 7, h = 7;
  // 3000 x 2000 scales by 0.25 to 750 x 500 and by 0.3 to 900 x 600.
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(3000, 2000, 0.25, w, h), VX_OK);
  EXPECT_EQ(w, 750u);
  EXPECT_EQ(h, 500u);
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(3000, 2000, 0.3, w, h), VX_OK);
  EXPECT_EQ(w, 900u);
  EXPECT_EQ(h, 600u);
  w = h = 7;
  // 100000 x 30000 is 3e9, past 2^31 - 1, so the call fails with VX_ERR_DIMENSION_OVERFLOW. NaN
  // fails the same way, and failures leave w and h at 7.
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(100000, 10, 30000.0, w, h), VX_ERR_DIMENSION_OVERFLOW);
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(10, 100000, 30000.0, w, h), VX_ERR_DIMENSION_OVERFLOW);
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(10, 10, std::nan(""), w, h), VX_ERR_DIMENSION_OVERFLOW);
  EXPECT_EQ(w, 7u);
  // Exactly 2^31 - 1 still fits.
  EXPECT_EQ(VXIImageUtils::getDimsAtMag(2147483647u, 1, 1.0, w, h), VX_OK);
  EXPECT_EQ(w, 2147483647u);
}

TEST(ImageUtils, ColorSpaceBandsAndTypeTables) {
  // Codes 0 and 9 have size 0. Only 1 to 6 count as integral, while 7 and 8 count as signed
  // without being integral.
  EXPECT_EQ(VXIImageUtils::getColorSpaceNumBands(0xFF01), 1);
  EXPECT_EQ(VXIImageUtils::getColorSpaceNumBands(0x10301), 4);
  EXPECT_EQ(VXIImageUtils::getColorSpaceNumBands(0x30301), 4);
  EXPECT_EQ(VXIImageUtils::getColorSpaceNumBands(0x0102), 1);
  const int sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 0};
  for (int t = 0; t <= 9; ++t) EXPECT_EQ(VXIImageUtils::getDataTypeSize(t), sizes[t]) << t;
  for (int t = 0; t <= 9; ++t) {
    EXPECT_EQ(VXIImageUtils::isIntegralDataType(t), t >= 1 && t <= 6) << t;
    EXPECT_EQ(VXIImageUtils::isSignedDataType(t), t == 2 || t == 4 || t == 6 || t == 7 || t == 8) << t;
  }
}

TEST(ImageUtils, MagnificationLevelsAndSnapping) {
  // A level is the power of two that divides the magnification: 0.25 is level 2, 2.0 is level -1,
  // and level 3 maps back to 0.125.
  EXPECT_EQ(VXIImageUtils::magToLevel(0.25), 2);
  EXPECT_EQ(VXIImageUtils::magToLevel(2.0), -1);
  EXPECT_DOUBLE_EQ(VXIImageUtils::levelToMag(3), 0.125);
  // 0.3 snaps to 0.25 when the second argument is 0.5 or 1.0, and to 0.5 when it is 0.0. An exact
  // power of two stays as it is.
  EXPECT_DOUBLE_EQ(VXIImageUtils::snapMagToPowerOfTwo(0.3, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(VXIImageUtils::snapMagToPowerOfTwo(0.3, 0.0), 0.5);
  EXPECT_DOUBLE_EQ(VXIImageUtils::snapMagToPowerOfTwo(0.3, 1.0), 0.25);
  EXPECT_DOUBLE_EQ(VXIImageUtils::snapMagToPowerOfTwo(0.5, 0.0), 0.5);
  for (double m : {0.125, 1.0, 0.5, 8.0}) EXPECT_TRUE(VXIImageUtils::isPowerOfTwoMag(m)) << m;
  // Zero, negatives, non-powers, NaN and infinity all fail.
  for (double m : {0.0, -2.0, 3.0, 0.3, std::nan(""), double{INFINITY}})
    EXPECT_FALSE(VXIImageUtils::isPowerOfTwoMag(m)) << m;
}

TEST(ImageUtils, WindowLevelRoundTrip) {
  double window = 0, level = 0, lo = 0, hi = 0;
  // The range 10 to 200 gives window 191 (200 - 10 + 1) and level 105 (the midpoint). Converting
  // back restores 10 and 200.
  VXIImageUtils::rangeToWindowLevel(10, 200, window, level);
  EXPECT_DOUBLE_EQ(window, 191);
  EXPECT_DOUBLE_EQ(level, 105);
  VXIImageUtils::windowLevelToRange(window, level, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 10);
  EXPECT_DOUBLE_EQ(hi, 200);
}

TEST(Sample, ConstructionAndDefaults) {
  // A default sample has band -1, type 0, no bytes, and reads as NaN.
  VXISample d;
  EXPECT_EQ(d.getBandIndex(), -1);
  EXPECT_EQ(d.getDataType(), 0);
  EXPECT_EQ(d.getBytesPerSample(), 0);
  EXPECT_TRUE(std::isnan(d.getValueAsDouble()));
  const uint16_t v = 1234;
  // Precision starts at the type's full 16 bits.
  VXISample s(2, VXI_SC_BLUE, VXI_DT_UINT16, &v);
  EXPECT_EQ(s.getBytesPerSample(), 2);
  EXPECT_EQ(s.getPrecision(), 16);
  EXPECT_EQ(s.getValueUint16(), 1234);
  EXPECT_DOUBLE_EQ(s.getValueAsDouble(), 1234.0);
}

TEST(Sample, SetValueFromDoubleTruncatesAndCuts) {
  // Values truncate toward zero and then keep the type's low bits. 300.7 becomes 300, which as
  // uint8 is 300 - 256 = 44, and -129 as int8 wraps to 127.
  struct Case {
    VXIDataType type;
    double in;
    double out;
  } cases[] = {
      {VXI_DT_UINT8, 300.7, 44},
      {VXI_DT_SINT16, -1.5, -1},
      {VXI_DT_UINT16, 65535.9, 65535},
      {VXI_DT_SINT8, -129.0, 127},
      {VXI_DT_UINT32, 4294967295.0, 4294967295.0},
      {VXI_DT_SINT32, -7.9, -7},
      {VXI_DT_FLOAT32, 0.25, 0.25},
      {VXI_DT_FLOAT64, 0.1, 0.1},
  };
  for (const Case& c : cases) {
    VXISample s(0, VXI_SC_GRAY, c.type, nullptr);
    s.setValueFromDouble(c.in);
    EXPECT_DOUBLE_EQ(s.getValueAsDouble(), c.out) << c.type << " " << c.in;
  }
  // Hostile values do not trap; the result is unspecified but defined.
  VXISample s(0, VXI_SC_GRAY, VXI_DT_UINT8, nullptr);
  // NaN and 1e300 must not trap; the value read afterwards is not checked.
  s.setValueFromDouble(std::nan(""));
  s.setValueFromDouble(1e300);
  // Bytes beyond the type's width are left alone.
  VXISample b(0, VXI_SC_GRAY, VXI_DT_UINT8, nullptr);
  // Byte 1 is set directly to show that an 8-bit write touches only byte 0.
  static_cast<unsigned char*>(b.getValueAddr())[1] = 0xAB;
  b.setValueFromDouble(5);
  EXPECT_EQ(static_cast<unsigned char*>(b.getValueAddr())[1], 0xAB);
}

TEST(Sample, MinMaxAndComparisons) {
  // Type codes 1 to 8 with their expected extremes; codes 7 and 8 both expect 0 to 1.
  const VXIDataType types[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const double mins[] = {0, -128, 0, -32768, 0, -2147483648.0, 0, 0};
  const double maxs[] = {255, 127, 65535, 32767, 4294967295.0, 2147483647, 1, 1};
  for (int i = 0; i < 8; ++i) {
    VXISample s(0, VXI_SC_OTHER, types[i], nullptr);
    s.setToMin();
    EXPECT_TRUE(s.isMin());
    EXPECT_DOUBLE_EQ(s.getValueAsDouble(), mins[i]);
    s.setToMax();
    EXPECT_TRUE(s.isMax());
    EXPECT_FALSE(s.isMin());
    EXPECT_DOUBLE_EQ(s.getValueAsDouble(), maxs[i]);
  }
  // A default sample is neither at min nor at max.
  VXISample invalid;
  EXPECT_FALSE(invalid.isMin());
  EXPECT_FALSE(invalid.isMax());

  VXISample a(0, VXI_SC_GRAY, VXI_DT_SINT16, nullptr), b(0, VXI_SC_GRAY, VXI_DT_SINT16, nullptr);
  a.setValueFromDouble(10);
  b.setValueFromDouble(-5);
  // setToMinOf and setToMaxOf keep the smaller or the larger of the two values.
  a.setToMinOf(b);
  EXPECT_DOUBLE_EQ(a.getValueAsDouble(), -5);
  b.setValueFromDouble(100);
  a.setToMaxOf(b);
  EXPECT_DOUBLE_EQ(a.getValueAsDouble(), 100);

  VXISample f(0, VXI_SC_GRAY, VXI_DT_FLOAT32, nullptr), nan(0, VXI_SC_GRAY, VXI_DT_FLOAT32, nullptr);
  f.setValueFromDouble(0.5);
  nan.setValueFromDouble(std::nan(""));
  // A NaN argument leaves the float value 0.5 unchanged in both calls.
  f.setToMinOf(nan);
  f.setToMaxOf(nan);
  EXPECT_DOUBLE_EQ(f.getValueAsDouble(), 0.5);
}

TEST(Sample, PrecisionIsClampedToTheType) {
  VXISample s(0, VXI_SC_GRAY, VXI_DT_UINT16, nullptr);
  s.setPrecision(12);
  EXPECT_EQ(s.getPrecision(), 12);
  s.setPrecision(20);
  EXPECT_EQ(s.getPrecision(), 16);
  s.setPrecision(0);
  // Zero clamps up to 1.
  EXPECT_EQ(s.getPrecision(), 1);
}

TEST(Pixel, DefaultSamplesForColorSpaces) {
  // 0x10301 with four bands gets colours 1, 2, 3 and 10 in band order, and each sample's band
  // index is its position.
  VXIPixel rgba(0x10301, 4, VXI_DT_UINT8, nullptr);
  const VXISampleColor expect[] = {1, 2, 3, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rgba.getSample(i)->getColor(), expect[i]);
    EXPECT_EQ(rgba.getSample(i)->getBandIndex(), i);
  }
  // 0x30301 puts premultiplied alpha in band 3; without alpha it is three-band RGB.
  VXIPixel premul(0x30301, 4, VXI_DT_UINT8, nullptr);
  EXPECT_EQ(premul.getSample(3)->getColor(), VXI_SC_PREMULTIPLIED_ALPHA);
  EXPECT_TRUE(premul.hasAlpha());
  EXPECT_EQ(premul.getNumBandsWithoutAlpha(), 3);
  EXPECT_EQ(premul.getColorSpaceWithoutAlpha(), VXI_CS_RGB);
  VXIPixel multi(VXI_CS_MULTISPECTRAL, 5, VXI_DT_UINT16, nullptr);
  EXPECT_EQ(multi.getSample(4)->getColor(), VXI_SC_OTHER);
  // Five 16-bit samples take 10 bytes.
  EXPECT_EQ(multi.getNumBytes(), 10);
}

TEST(Pixel, CopiesKeepTheColorSpaceOfEveryStandardSpace) {
  // Includes CMY and RGBK, whose colours must survive a copy.
  for (VXIColorSpace cs :
       {0x0101, 0x0102, 0x0301, 0x0302, 0x0303, 0x0401, 0x0402, 0x0403, 0xFF01, 0x10101, 0x30402}) {
    // Spaces whose second byte is 0xFF are given two more bands than getColorSpaceNumBands
    // reports.
    const int bands = VXIImageUtils::getColorSpaceNumBands(cs) + ((cs & 0xFF00) == 0xFF00 ? 2 : 0);
    VXIPixel p(cs, static_cast<uint16_t>(bands), VXI_DT_UINT8, nullptr);
    VXIPixel copy(p);
    EXPECT_EQ(copy.getColorSpace(), cs) << std::hex << cs;
    VXIPixel assigned;
    assigned = p;
    EXPECT_EQ(assigned.getColorSpace(), cs) << std::hex << cs;
    EXPECT_EQ(assigned.getNumBands(), bands);
  }
}

TEST(Pixel, BandSelectionDerivesTheColorSpace) {
  const VXIPixel rgb = rgb8();
  const uint16_t reversed[] = {2, 1, 0};
  // Reordered RGB still counts as RGB. Each sample keeps its source band index, so sample 0 refers
  // to band 2.
  VXIPixel bgr(rgb, reversed, 3);
  EXPECT_EQ(bgr.getColorSpace(), VXI_CS_RGB);
  EXPECT_EQ(bgr.getSample(0)->getBandIndex(), 2);
  EXPECT_EQ(bgr.getSample(2)->getBandIndex(), 0);

  const uint16_t first[] = {0};
  // One band of RGB fits no named space and becomes multispectral.
  EXPECT_EQ(VXIPixel(rgb, first, 1).getColorSpace(), VXI_CS_MULTISPECTRAL);

  VXIPixel rgba(0x10301, 4, VXI_DT_UINT8, nullptr);
  // A null index list takes the first n bands, here dropping alpha.
  VXIPixel noAlpha(rgba, nullptr, 3);
  EXPECT_EQ(noAlpha.getColorSpace(), VXI_CS_RGB);
  const uint16_t withAlpha[] = {0, 1, 2, 3};
  EXPECT_EQ(VXIPixel(rgba, withAlpha, 4).getColorSpace(), 0x10301);

  const uint16_t beyond[] = {0, 7, 1, 2};
  // Index 7 is past RGB's three bands and is skipped, leaving three bands that still form RGB.
  VXIPixel skipped(rgb, beyond, 4);
  EXPECT_EQ(skipped.getNumBands(), 3);
  EXPECT_EQ(skipped.getColorSpace(), VXI_CS_RGB);

  VXIPixel cmyk(VXI_CS_CMYK, 4, VXI_DT_UINT8, nullptr);
  EXPECT_EQ(VXIPixel(cmyk, nullptr, 3).getColorSpace(), VXI_CS_CMY);
  VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXIPixel yiq(VXI_CS_YIQ, 3, VXI_DT_UINT8, nullptr);
  const uint16_t two[] = {0, 1};
  // Two of YIQ's three bands are multispectral, while all three in reverse order stay YIQ.
  EXPECT_EQ(VXIPixel(yiq, two, 2).getColorSpace(), VXI_CS_MULTISPECTRAL);
  EXPECT_EQ(VXIPixel(yiq, reversed, 3).getColorSpace(), VXI_CS_YIQ);
}

TEST(Pixel, ConstructorWithSamplesChecksTheColorSpace) {
  VXISample s[3] = {VXISample(0, VXI_SC_RED, 1, nullptr), VXISample(1, VXI_SC_GREEN, 1, nullptr),
                    VXISample(2, VXI_SC_OTHER, 1, nullptr)};
  // RGB declared over a sample whose colour is other is checked against the colours and becomes
  // multispectral.
  EXPECT_EQ(VXIPixel(VXI_CS_RGB, 3, 0, s).getColorSpace(), VXI_CS_MULTISPECTRAL);
  VXISample g[2] = {VXISample(0, VXI_SC_GRAY, 1, nullptr), VXISample(1, VXI_SC_ALPHA, 1, nullptr)};
  EXPECT_EQ(VXIPixel(0x10101, 2, 0, g).getColorSpace(), 0x10101);
  EXPECT_EQ(VXIPixel(0, 2, 0, g).getColorSpace(), VXI_CS_GRAY);  // no starting alpha flag to keep

  // Derived from the samples alone: black among the colours gives the
  // four-colour space (a plain first match in the order gray, RGB, CMY,
  // RGBK, CMYK would answer RGB and CMY here).
  VXISample krgb[4] = {VXISample(0, VXI_SC_BLACK, 1, nullptr), VXISample(1, VXI_SC_RED, 1, nullptr),
                       VXISample(2, VXI_SC_GREEN, 1, nullptr), VXISample(3, VXI_SC_BLUE, 1, nullptr)};
  EXPECT_EQ(VXIPixel(0, 4, 0, krgb).getColorSpace(), VXI_CS_RGBK);
  EXPECT_EQ(VXIPixel(0, 3, 0, krgb + 1).getColorSpace(), VXI_CS_RGB);
  VXISample kcmy[4] = {VXISample(0, VXI_SC_BLACK, 1, nullptr), VXISample(1, VXI_SC_CYAN, 1, nullptr),
                       VXISample(2, VXI_SC_MAGENTA, 1, nullptr), VXISample(3, VXI_SC_YELLOW, 1, nullptr)};
  EXPECT_EQ(VXIPixel(0, 4, 0, kcmy).getColorSpace(), VXI_CS_CMYK);
  EXPECT_EQ(VXIPixel(0, 3, 0, kcmy + 1).getColorSpace(), VXI_CS_CMY);
}

TEST(Pixel, QueriesOverMixedTypes) {
  VXISample s[2] = {VXISample(0, VXI_SC_OTHER, VXI_DT_UINT8, nullptr),
                    VXISample(1, VXI_SC_OTHER, VXI_DT_UINT16, nullptr)};
  // Mixed types give data type 0, 1 + 2 = 3 bytes, and a widest sample of 2 bytes.
  VXIPixel mixed(VXI_CS_MULTISPECTRAL, 2, 0, s);
  EXPECT_EQ(mixed.getDataType(), 0);
  EXPECT_EQ(mixed.getNumBytes(), 3);
  EXPECT_EQ(mixed.getMaxBytesPerSample(), 2);
  // A table over mixed types holds no data: its size is 0 even though 256 entries were asked for.
  VXIPixelLookupTable table(mixed, 256);
  EXPECT_EQ(table.getTableSize(), 0u);
  uint16_t* indexes = nullptr;
  // The index array comes back to the caller, who frees it with delete[].
  ASSERT_EQ(mixed.getBandIndexes(indexes), VX_OK);
  EXPECT_EQ(indexes[0], 0);
  EXPECT_EQ(indexes[1], 1);
  delete[] indexes;
  // A pixel with no samples counts as both at min and at max.
  VXIPixel empty;
  EXPECT_TRUE(empty.isAtMin());
  EXPECT_TRUE(empty.isAtMax());
  EXPECT_EQ(empty.getMaxBytesPerSample(), 0);
}

TEST(Pixel, Comparisons) {
  const VXIPixel rgb = rgb8();
  VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXIPixel yiq(VXI_CS_YIQ, 3, VXI_DT_UINT8, nullptr);
  VXIPixel rgb16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  VXIPixel rgba(0x10301, 4, VXI_DT_UINT8, nullptr);
  // Different band counts give VX_ERR_PIXEL_BANDS. The second argument decides whether the colour
  // space must also match, and the data type must match either way.
  EXPECT_EQ(rgb.checkCompatible(gray, false), VX_ERR_PIXEL_BANDS);
  EXPECT_EQ(rgb.checkCompatible(yiq, true), VX_ERR_PIXEL_COLOR_SPACE);
  EXPECT_EQ(rgb.checkCompatible(yiq, false), VX_OK);
  EXPECT_EQ(rgb.checkCompatible(rgb16, false), VX_ERR_PIXEL_DATA_TYPE);
  // Ignoring alpha, RGB matches 0x10301 but not YIQ, and it still needs the same data type.
  EXPECT_EQ(rgb.checkCompatibleIgnoringAlpha(rgba), VX_OK);
  EXPECT_EQ(rgb.checkCompatibleIgnoringAlpha(yiq), VX_ERR_PIXEL_COLOR_SPACE);
  EXPECT_EQ(rgb.checkCompatibleIgnoringAlpha(rgb16), VX_ERR_PIXEL_DATA_TYPE);
}

TEST(Pixel, CheckBandSelectionRefusesMissingAndNegativeBands) {
  const VXIPixel rgb = rgb8();
  const uint16_t two[] = {2, 0};
  // A selection passes when every index names a band of the source and the type matches.
  EXPECT_EQ(VXIPixel::checkBandSelection(VXIPixel(rgb, two, 2), rgb), VX_OK);

  VXIPixel band3(VXI_CS_MULTISPECTRAL, 1, VXI_DT_UINT8, nullptr);
  band3.getSample(0)->setBandIndex(3);
  // Band 3 is past RGB's three bands and -1 is negative; both are refused.
  EXPECT_EQ(VXIPixel::checkBandSelection(band3, rgb), VX_ERR_PIXEL_BANDS);
  band3.getSample(0)->setBandIndex(-1);
  EXPECT_EQ(VXIPixel::checkBandSelection(band3, rgb), VX_ERR_PIXEL_BANDS);

  VXIPixel wrongType(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  EXPECT_EQ(VXIPixel::checkBandSelection(wrongType, rgb), VX_ERR_PIXEL_DATA_TYPE);
}

TEST(Pixel, ValuesForAllSamples) {
  VXIPixel p(VXI_CS_RGB, 3, VXI_DT_SINT16, nullptr);
  p.setSamplesToMax();
  EXPECT_TRUE(p.isAtMax());
  p.setSamplesToMin();
  EXPECT_TRUE(p.isAtMin());
  // -3.7 truncates to -3 in each band.
  p.setSampleValuesFromDouble(-3.7);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p.getSample(i)->getValueAsDouble(), -3);
}

TEST(PixelLookupTable, EntryMajorTableIsCopiedDeeply) {
  VXIPixel entry = rgb8();
  VXIPixelLookupTable table(entry, 4);
  // 4 entries of 3 one-byte samples make 12 bytes, all zero at first.
  ASSERT_EQ(table.getTableSize(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<const uint8_t*>(table.getTable())[i], 0);
  // Entry-major: entry e holds (e, 10 + e, 20 + e).
  uint8_t data[12];
  for (int e = 0; e < 4; ++e) {
    data[e * 3 + 0] = static_cast<uint8_t>(e);
    data[e * 3 + 1] = static_cast<uint8_t>(10 + e);
    data[e * 3 + 2] = static_cast<uint8_t>(20 + e);
  }
  table.setTable(data);
  table.setTable(nullptr);  // copies nothing
  VXIPixelLookupTable copy(table);
  // Clearing the source after copying shows that the copy has its own bytes.
  std::memset(table.getTable(), 0, table.getTableSize());
  EXPECT_EQ(copy.getNumEntries(), 4);
  EXPECT_EQ(copy.getColorSpace(), VXI_CS_RGB);
  EXPECT_EQ(std::memcmp(copy.getTable(), data, 12), 0);
  // Band-separate input lands entry-major: band 0 of all entries first.
  const uint8_t bandSeparate[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  VXIPixelLookupTable converted(entry, 4);
  // bandSeparate holds band 0 for all entries, then band 1, then band 2. It is rearranged so each
  // entry's three values sit together, which matches data.
  converted.setTableFromBandSeparate(bandSeparate);
  EXPECT_EQ(std::memcmp(converted.getTable(), data, 12), 0);
  VXIPixelLookupTable wide(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr), 2);
  const uint16_t wideSeparate[6] = {100, 101, 200, 201, 300, 301};
  // With 16-bit samples, {100, 101} for band 0, {200, 201} for band 1 and {300, 301} for band 2
  // become entries (100, 200, 300) and (101, 201, 301).
  wide.setTableFromBandSeparate(wideSeparate);
  const uint16_t wideEntryMajor[6] = {100, 200, 300, 101, 201, 301};
  EXPECT_EQ(std::memcmp(wide.getTable(), wideEntryMajor, sizeof wideEntryMajor), 0);
  // A negative entry count gives an empty table.
  VXIPixelLookupTable negative(entry, -5);
  EXPECT_EQ(negative.getNumEntries(), 0);
  EXPECT_EQ(negative.getTableSize(), 0u);
}
