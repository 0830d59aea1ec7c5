/*
 * Exercises the writer that turns image properties into metadata records, together with the
 * accessor that reads them back. Most tests write through VXIMetadataWriter, then read through its
 * getters or a separate VXIMetadataAccessor. Each test checks both the stored records and the
 * values recovered. Several cases check that records holding only default values are left out:
 * full-range bit depth, zero rotation and full dynamic range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXISample.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;

namespace {

std::string text(const VXIMetadataDatabase& db, int32_t tag) {
  const char* t = nullptr;
  return VXIMetadataAccessor(&db).getString(tag, t) == VX_OK ? std::string(t) : std::string("<none>");
}

// Empty when the record is missing; a single stored value reads back as a one-element vector.
std::vector<double> doubles(const VXIMetadataDatabase& db, int32_t tag) {
  const double* v = nullptr;
  uint32_t n = 0;
  if (VXIMetadataAccessor(&db).getFloat64Vector(tag, v, n) != VX_OK) return {};
  return std::vector<double>(v, v + n);
}

}  // namespace

// Modification words: written, then read back through the accessor.
TEST(MetadataWriter, ModificationWordsRoundTrip) {
  // Words follow bit order from 0x2 upward, with UNKNOWN (0x1) last, and 0 gives LOSSLESS. For
  // example, 0x14 = 0x4 | 0x10 gives "CROPPED SCALED". A bit with no word, such as 0x100000, is
  // dropped, so that case reads back as 0x1.
  struct Case {
    uint32_t flags;
    const char* text;
    uint32_t readBack;
  } cases[] = {
      {0x14, "CROPPED SCALED", 0x14},
      {0x1, "UNKNOWN", 0x1},
      {0x2 | 0x8000 | 0x10000, "COMPRESSED COMPRESSED-PER-BAND QUANTIZED", 0x18002},
      {0x1 | 0x100000, "UNKNOWN", 0x1},
      {0x3, "COMPRESSED UNKNOWN", 0x3},
      {0, "LOSSLESS", 0},
      {0x1FFFF,
       "COMPRESSED CROPPED EMBEDDED SCALED MASKED INTERPRETED-ALPHA REORDERED-BANDS TRANSFORMED-COLORSPACE "
       "CHANGED-DATATYPE ALTERED-COLOR MOSAICKED REPROJECTED WATERMARKED OVERLAID COMPRESSED-PER-BAND "
       "QUANTIZED "
       "UNKNOWN",
       0x1FFFF},
  };
  for (const Case& c : cases) {
    VXIMetadataDatabase db;
    VXIMetadataWriter writer(&db);
    ASSERT_EQ(writer.putModifications(c.flags), VX_OK);
    ASSERT_EQ(writer.putModifications(c.flags), VX_OK);  // replaces
    // Writing twice leaves a single record.
    EXPECT_EQ(db.getCount(), 1u);
    EXPECT_EQ(text(db, VXI_TAG_MODIFICATIONS), c.text);
    // Starts at a value no case expects, so the check shows the getter overwrote it.
    uint32_t flags = 12345;
    ASSERT_EQ(writer.getModifications(flags), VX_OK);
    EXPECT_EQ(flags, c.readBack) << c.text;
  }
}

// RGB uint8 stores 0 for both colour scheme and data type. There is no bits-per-sample record,
// since the samples use the type's full 8 bits.
TEST(MetadataWriter, PixelPropsWritePrecisionOnlyWhenNarrower) {
  VXIMetadataDatabase db;
  VXIMetadataWriter writer(&db);
  ASSERT_EQ(writer.putPixelProps(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr)), VX_OK);
  uint32_t v = 99;
  EXPECT_EQ(writer.getUint32(VXI_TAG_COLOR_SCHEME, v), VX_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(writer.getUint32(VXI_TAG_DATA_TYPE, v), VX_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(db.hasTag(VXI_TAG_BITS_PER_SAMPLE));

  VXIPixel elevenBits(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT16, nullptr);
  // Both samples use 11 of their 16 bits, which is narrower than the type, so a precision record
  // is written.
  elevenBits.getSample(0)->setPrecision(11);
  elevenBits.getSample(1)->setPrecision(11);
  ASSERT_EQ(writer.putPixelProps(elevenBits), VX_OK);
  uint16_t bits = 0;
  EXPECT_EQ(writer.getUint16(VXI_TAG_BITS_PER_SAMPLE, bits), VX_OK);
  EXPECT_EQ(bits, 11);
  // Read back by the accessor: the same pixel.
  VXIPixel back(VXI_CS_RGB, 2, VXI_DT_UINT8, nullptr);
  ASSERT_EQ(writer.getPixelProps(back), VX_OK);
  EXPECT_EQ(back.getColorSpace(), VXI_CS_GRAY | VXI_CS_ALPHA);
  EXPECT_EQ(back.getDataType(), VXI_DT_UINT16);
  EXPECT_EQ(back.getSample(1)->getPrecision(), 11);
  // A palette writes no colour scheme and keeps the old record.
  ASSERT_EQ(writer.putPixelProps(VXIPixel(VXI_CS_PALETTE, 1, VXI_DT_UINT16, nullptr)), VX_OK);
  EXPECT_EQ(writer.getUint32(VXI_TAG_COLOR_SCHEME, v), VX_OK);
  EXPECT_EQ(v, 11u);
}

// Window is max - min + 1 and level is the mean of the two ends, so 0..255 gives 256 and 127.5.
// When all bands agree, one value is stored. Once band 2 ends at 127 (window 128, level 63.5), all
// three are stored.
TEST(MetadataWriter, DynamicRangeScalarsOrVectors) {
  VXIPixel minimum(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr), maximum(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  for (int i = 0; i < 3; ++i) {
    minimum.getSample(i)->setValueFromDouble(0);
    maximum.getSample(i)->setValueFromDouble(255);
  }
  VXIMetadataDatabase db;
  VXIMetadataWriter writer(&db);
  ASSERT_EQ(writer.putDynamicRange(minimum, maximum), VX_OK);
  EXPECT_EQ(doubles(db, VXI_TAG_DYNAMIC_RANGE_WINDOW), std::vector<double>{256});
  EXPECT_EQ(doubles(db, VXI_TAG_DYNAMIC_RANGE_LEVEL), std::vector<double>{127.5});
  maximum.getSample(2)->setValueFromDouble(127);
  ASSERT_EQ(writer.putDynamicRange(minimum, maximum), VX_OK);
  EXPECT_EQ(doubles(db, VXI_TAG_DYNAMIC_RANGE_WINDOW), (std::vector<double>{256, 256, 128}));
  EXPECT_EQ(doubles(db, VXI_TAG_DYNAMIC_RANGE_LEVEL), (std::vector<double>{127.5, 127.5, 63.5}));
  // The accessor reads the same ranges back.
  VXIPixel lo(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr), hi(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  ASSERT_EQ(writer.getDynamicRange(lo, hi), VX_OK);
  EXPECT_EQ(hi.getSample(2)->getValueAsDouble(), 127);
  EXPECT_EQ(hi.getSample(0)->getValueAsDouble(), 255);
}

TEST(MetadataWriter, SpecialPixelsAndLookupTables) {
  VXIMetadataDatabase db;
  VXIMetadataWriter writer(&db);
  VXIPixel byteBackground(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
  byteBackground.getSample(1)->setValueFromDouble(200);
  // A uint8 background is stored as the no-data value, with no default-data record.
  ASSERT_EQ(writer.putBackgroundPixel(byteBackground), VX_OK);
  EXPECT_TRUE(db.hasTag(VXI_TAG_NO_DATA_VALUE));
  EXPECT_FALSE(db.hasTag(VXI_TAG_DEFAULT_DATA_VALUE));
  VXIPixel wordBackground(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  wordBackground.getSample(0)->setValueFromDouble(4000);
  ASSERT_EQ(writer.putBackgroundPixel(wordBackground), VX_OK);
  ASSERT_EQ(writer.putNoDataPixel(wordBackground), VX_OK);
  VXIPixel back(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  ASSERT_EQ(writer.getBackgroundPixel(back), VX_OK);
  EXPECT_EQ(back.getSample(0)->getValueAsDouble(), 4000);
  // The transparency pixel also comes back as 4000, after putNoDataPixel stored the same pixel.
  ASSERT_EQ(writer.getTransparencyPixel(back), VX_OK);
  EXPECT_EQ(back.getSample(0)->getValueAsDouble(), 4000);

  // 256 entries of three uint8 samples make 768 bytes. They are stored as a 3 x 256 array, and the
  // memcmp shows the bytes keep the table's own layout.
  VXIPixelLookupTable rgb(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr), 256);
  std::vector<uint8_t> entries(768);
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 7);
  rgb.setTable(entries.data());
  ASSERT_EQ(writer.putLookupTable(rgb), VX_OK);
  const VXIMetadataRecord* record = nullptr;
  ASSERT_EQ(db.getByTag(VXI_TAG_INPUT_LUT, record), VX_OK);
  uint32_t numDims = 0;
  const uint32_t* dims = nullptr;
  const void* data = record->getArrayData(numDims, dims);
  ASSERT_EQ(numDims, 2u);
  EXPECT_EQ(dims[0], 3u);
  EXPECT_EQ(dims[1], 256u);
  EXPECT_EQ(std::memcmp(data, entries.data(), 768), 0);
  VXIPixelLookupTable words(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr), 16);
  // A table of uint16 samples is refused with VX_ERR_MERGE_MODE.
  EXPECT_EQ(writer.putLookupTable(words), VX_ERR_MERGE_MODE);
}

TEST(MetadataWriter, GeoCoordRoundTripsThroughTheAccessor) {
  const char* wkt = "LOCAL_CS[\"test\",UNIT[\"metre\",1]]";
  VXIMetadataDatabase db;
  // The y resolution is stored as its size, 2, yet comes back as -2. Zero rotations write no
  // rotation records.
  ASSERT_EQ(writeGeoCoordToMetadata(VXIGeoCoord(100, 200, 2, -2, 0, 0, wkt), &db), VX_OK);
  double yRes = 0;
  EXPECT_EQ(VXIMetadataAccessor(&db).getFloat64(VXI_TAG_Y_RESOLUTION, yRes), VX_OK);
  EXPECT_EQ(yRes, 2);
  EXPECT_FALSE(db.hasTag(VXI_TAG_X_ROTATION));
  EXPECT_FALSE(db.hasTag(VXI_TAG_Y_ROTATION));
  VXIGeoCoord back;
  ASSERT_EQ(VXIMetadataAccessor(&db).getGeoCoord(back), VX_OK);
  EXPECT_EQ(back.getX(), 100);
  EXPECT_EQ(back.getY(), 200);
  EXPECT_EQ(back.getYRes(), -2);
  EXPECT_STREQ(back.getWKT(), wkt);

  // Written into the same database; the reads show the new values replaced the old ones.
  ASSERT_EQ(writeGeoCoordToMetadata(VXIGeoCoord(1, 2, 3, -4, 0.5, 0.25, nullptr), &db), VX_OK);
  ASSERT_EQ(VXIMetadataAccessor(&db).getGeoCoord(back), VX_OK);
  EXPECT_EQ(back.getXRot(), 0.5);
  EXPECT_EQ(back.getYRot(), 0.25);
  EXPECT_EQ(back.getXRes(), 3);
  EXPECT_EQ(back.getYRes(), -4);

  // Rows that run south to north: the rotation records (zeros) go with
  // them, and the y resolution comes back with its sign.
  VXIMetadataDatabase southUp;
  ASSERT_EQ(writeGeoCoordToMetadata(VXIGeoCoord(1, 2, 3, 4, 0, 0, nullptr), &southUp), VX_OK);
  EXPECT_TRUE(southUp.hasTag(VXI_TAG_X_ROTATION));
  EXPECT_TRUE(southUp.hasTag(VXI_TAG_Y_ROTATION));
  ASSERT_EQ(VXIMetadataAccessor(&southUp).getGeoCoord(back), VX_OK);
  EXPECT_EQ(back.getYRes(), 4);
  EXPECT_EQ(back.getXRot(), 0);
}

TEST(MetadataWriter, ImagePropertiesOfAReader) {
  vxtest::SyntheticImageReader::Config config;
  config.width = 300;
  config.height = 200;
  // A synthetic 300 x 200 reader with half-unit pixels and no coordinate system.
  config.geoCoord = VXIGeoCoord(500000, 4200000, 0.5, -0.5, 0, 0, nullptr);
  auto reader = vxtest::SyntheticImageReader::createRef(config);
  VXIMetadataDatabase db;
  VXIMetadataWriter writer(&db);
  ASSERT_EQ(writer.putImageProperties(*reader.get()), VX_OK);
  uint32_t width = 0, height = 0;
  EXPECT_EQ(writer.getUint32(VXI_TAG_WIDTH, width), VX_OK);
  EXPECT_EQ(writer.getUint32(VXI_TAG_HEIGHT, height), VX_OK);
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 200u);
  // RGB uint8 at full range: no range and no precision records.
  EXPECT_FALSE(db.hasTag(VXI_TAG_DYNAMIC_RANGE_WINDOW));
  EXPECT_FALSE(db.hasTag(VXI_TAG_BITS_PER_SAMPLE));
  // The origin record holds the reader's x and y as given.
  EXPECT_EQ(doubles(db, VXI_TAG_XY_ORIGIN), (std::vector<double>{500000, 4200000}));

  // The reader's own removal takes every property record away again.
  EXPECT_EQ(writer.removeImagePropertyRecords(), VX_OK);
  EXPECT_EQ(db.getCount(), 0u);
}
