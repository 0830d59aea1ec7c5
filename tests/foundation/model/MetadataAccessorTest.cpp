/*
 * Tests the accessor that reads typed image properties out of a metadata database and removes them
 * again. Db wraps a database with chainable setters that replace a tag's record, and each test
 * builds an accessor over it once the records are in place. The cases check that missing tags,
 * records of the wrong type and records of the wrong shape give distinct statuses. They also show
 * how record values are widened, cut to the pixel's band count or refused when they do not fit the
 * pixel. A failed uint32 read leaves its output as it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"

using namespace Vantrel;

namespace {

// Builds a test database one tag at a time; each setter returns the Db so calls chain.
class Db {
 public:
  template <typename T>
  Db& put(int32_t tag, int type, std::vector<T> v) {
    (void)db.removeByTag(tag);  // replacing: an absent record (50503) is the usual case
    // The record holds the vector's elements, its count taken from the vector's size.
    EXPECT_EQ(db.add(VXIMetadataRecord(tag, type, v.data(), uint32_t(v.size()))), VX_OK);
    return *this;
  }
  Db& f64(int32_t tag, std::vector<double> v) { return put(tag, VXI_MD_FLOAT64, v); }
  Db& u32(int32_t tag, uint32_t v) { return put(tag, VXI_MD_UINT32, std::vector<uint32_t>{v}); }
  Db& u16(int32_t tag, uint16_t v) { return put(tag, VXI_MD_UINT16, std::vector<uint16_t>{v}); }
  // The ASCII record is built from a one-element vector holding the text pointer, which may be
  // null.
  Db& text(int32_t tag, const char* t) { return put(tag, VXI_MD_ASCII, std::vector<const char*>{t}); }
  VXIMetadataAccessor accessor() { return VXIMetadataAccessor(&db); }
  VXIMetadataDatabase db;
};

// Reads each band's sample as a double so whole pixels compare as one vector.
std::vector<double> values(const VXIPixel& p) {
  std::vector<double> out;
  for (int i = 0; i < p.getNumBands(); ++i) out.push_back(p.getSample(i)->getValueAsDouble());
  return out;
}

}  // namespace

TEST(MetadataAccessor, TypedGettersCheckPresenceTypeAndShape) {
  Db d;
  d.u32(VXI_TAG_WIDTH, 640)
      .f64(VXI_TAG_X_RESOLUTION, {2.5})
      .f64(VXI_TAG_XY_ORIGIN, {1, 2})
      .text(VXI_TAG_INPUT_NAME, "in.tif");
  VXIMetadataAccessor a = d.accessor();
  uint32_t u = 7;
  EXPECT_EQ(a.getUint32(VXI_TAG_WIDTH, u), VX_OK);
  EXPECT_EQ(u, 640u);
  // A missing tag and a float record under the uint32 getter give different statuses, and u keeps
  // 640 after both.
  EXPECT_EQ(a.getUint32(VXI_TAG_HEIGHT, u), VX_SIG_TAG_NOT_FOUND);
  EXPECT_EQ(a.getUint32(VXI_TAG_X_RESOLUTION, u), VX_ERR_METADATA_TYPE);
  EXPECT_EQ(u, 640u);
  double f = 0;
  // A two-value record has the wrong shape for a scalar getter even though its type fits.
  EXPECT_EQ(a.getFloat64(VXI_TAG_XY_ORIGIN, f), VX_ERR_METADATA_SHAPE);
  EXPECT_EQ(a.getFloat64(VXI_TAG_X_RESOLUTION, f), VX_OK);
  EXPECT_EQ(f, 2.5);
  const double* v = nullptr;
  uint32_t n = 0;
  // The vector getter yields a pointer and a count, here 2.
  EXPECT_EQ(a.getFloat64Vector(VXI_TAG_XY_ORIGIN, v, n), VX_OK);
  EXPECT_EQ(n, 2u);
  const char* name = nullptr;
  EXPECT_EQ(a.getInputName(name), VX_OK);
  EXPECT_STREQ(name, "in.tif");
  EXPECT_EQ(a.getString(VXI_TAG_WIDTH, name), VX_ERR_METADATA_TYPE);
}

TEST(MetadataAccessor, IntegersWidenBySignedness) {
  Db d;
  d.put(2, VXI_MD_UINT32, std::vector<uint32_t>{0xFFFFFFFFu})
      .put(3, VXI_MD_SINT8, std::vector<int8_t>{-2})
      .put(4, VXI_MD_UINT16, std::vector<uint16_t>{65535})
      .put(VXI_TAG_X_RESOLUTION, VXI_MD_FLOAT64, std::vector<double>{1.0})
      .put(VXI_TAG_XY_ORIGIN, VXI_MD_FLOAT64, std::vector<double>{1.0, 2.0});
  VXIMetadataAccessor a = d.accessor();
  int32_t i = 0;
  // 0xFFFFFFFF read into an int32 gives -1; the signed 8-bit -2 stays -2 and the unsigned 16-bit
  // 65535 stays positive.
  EXPECT_EQ(a.getIntByTag(2, i), VX_OK);
  EXPECT_EQ(i, -1);
  // The name lookup reaches tag 3 here, as the expected -2 shows.
  EXPECT_EQ(a.getIntByName("TEST::TestVector", i), VX_OK);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(a.getIntByTag(4, i), VX_OK);
  EXPECT_EQ(i, 65535);
  EXPECT_EQ(a.getIntByTag(VXI_TAG_X_RESOLUTION, i), VX_ERR_METADATA_TYPE);
  // Shape is tested before type.
  EXPECT_EQ(a.getIntByTag(VXI_TAG_XY_ORIGIN, i), VX_ERR_METADATA_SHAPE);
}

TEST(MetadataAccessor, PixelPropsFromSchemeAndType) {
  Db d;
  // The test expects scheme 13 and type 2 to give RGB with alpha and UINT16; the pixel keeps its 4
  // bands, and band 3 becomes alpha.
  d.u32(VXI_TAG_COLOR_SCHEME, 13).u32(VXI_TAG_DATA_TYPE, 2);
  VXIPixel p(VXI_CS_MULTISPECTRAL, 4, VXI_DT_UINT8, nullptr);
  ASSERT_EQ(d.accessor().getPixelProps(p), VX_OK);
  EXPECT_EQ(p.getColorSpace(), VXI_CS_RGB | VXI_CS_ALPHA);
  EXPECT_EQ(p.getDataType(), VXI_DT_UINT16);
  EXPECT_EQ(p.getNumBands(), 4);
  EXPECT_EQ(p.getSample(3)->getColor(), VXI_SC_ALPHA);

  Db keep;
  // After reading these records the pixel is still gray and 8-bit.
  keep.u32(VXI_TAG_COLOR_SCHEME, 1).u32(VXI_TAG_DATA_TYPE, 99);
  VXIPixel q(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  ASSERT_EQ(keep.accessor().getPixelProps(q), VX_OK);
  EXPECT_EQ(q.getColorSpace(), VXI_CS_GRAY);
  EXPECT_EQ(q.getDataType(), VXI_DT_UINT8);
}

TEST(MetadataAccessor, PrecisionFromBitsOrWindowLevel) {
  struct Case {
    VXIDataType type;
    int bits;  // -1: no bits record
    std::vector<double> window, level;
    int expected;
  } cases[] = {
      {VXI_DT_UINT16, -1, {2048}, {1023.5}, 11}, {VXI_DT_UINT16, -1, {256}, {127.5}, 8},
      {VXI_DT_UINT16, -1, {256}, {-0.5}, 8},     {VXI_DT_UINT16, 12, {}, {}, 12},
      {VXI_DT_UINT16, 40, {}, {}, 16},           {VXI_DT_FLOAT32, 12, {}, {}, 32},
  };
  // A window of 2048 gives 11 bits (2^11 = 2048) and 256 gives 8 whatever the level. A bits record
  // of 12 is used as is, 40 is capped at UINT16's 16, and FLOAT32 reports 32 regardless.
  for (const Case& c : cases) {
    Db d;
    // Cases with no bits record rely on window and level alone.
    if (c.bits >= 0) d.u16(VXI_TAG_BITS_PER_SAMPLE, uint16_t(c.bits));
    if (!c.window.empty())
      d.f64(VXI_TAG_DYNAMIC_RANGE_WINDOW, c.window).f64(VXI_TAG_DYNAMIC_RANGE_LEVEL, c.level);
    VXIPixel p(VXI_CS_RGB, 3, c.type, nullptr);
    ASSERT_EQ(d.accessor().getPixelProps(p), VX_OK);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(p.getSample(i)->getPrecision(), c.expected) << c.bits << " " << c.type;
  }
  Db perBand;
  // One window and level per band give each band its own precision: 256 gives 8 bits, 4096 gives
  // 12.
  perBand.f64(VXI_TAG_DYNAMIC_RANGE_WINDOW, {256, 4096}).f64(VXI_TAG_DYNAMIC_RANGE_LEVEL, {127.5, 2047.5});
  VXIPixel two(VXI_CS_MULTISPECTRAL, 2, VXI_DT_UINT16, nullptr);
  ASSERT_EQ(perBand.accessor().getPixelProps(two), VX_OK);
  EXPECT_EQ(two.getSample(0)->getPrecision(), 8);
  EXPECT_EQ(two.getSample(1)->getPrecision(), 12);
  EXPECT_EQ(windowLevelToPrecision(2, 0.5), 1);
}

TEST(MetadataAccessor, DynamicRange) {
  Db d;
  d.f64(VXI_TAG_DYNAMIC_RANGE_WINDOW, {2048}).f64(VXI_TAG_DYNAMIC_RANGE_LEVEL, {1023.5});
  VXIPixel mn(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr), mx(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  // The expected range is level minus and plus (window - 1) / 2: 1023.5 minus and plus 1023.5
  // gives 0 and 2047.
  ASSERT_EQ(d.accessor().getDynamicRange(mn, mx), VX_OK);
  EXPECT_EQ(values(mn), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(values(mx), (std::vector<double>{2047, 2047, 2047}));

  d.f64(VXI_TAG_DYNAMIC_RANGE_LEVEL, {1, 2, 3});
  // Three levels against one window are a shape mismatch.
  EXPECT_EQ(d.accessor().getDynamicRange(mn, mx), VX_ERR_METADATA_SHAPE);
  d.f64(VXI_TAG_DYNAMIC_RANGE_WINDOW, {10, 20, 30});
  ASSERT_EQ(d.accessor().getDynamicRange(mn, mx), VX_OK);
  // Per band, with the result cut to an integer: 1 + 4.5 gives 5, 2 + 9.5 gives 11, 3 + 14.5 gives
  // 17.
  EXPECT_EQ(values(mx), (std::vector<double>{5, 11, 17}));
  VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  // A one-band maximum pixel does not match the three-band minimum pixel.
  EXPECT_EQ(d.accessor().getDynamicRange(mn, gray), VX_ERR_BAD_PARAM);
  Db empty;
  // With neither record present the not-found signal is returned.
  EXPECT_EQ(empty.accessor().getDynamicRange(mn, mx), VX_SIG_TAG_NOT_FOUND);
}

TEST(MetadataAccessor, SpecialPixels) {
  {
    Db d;
    d.put(VXI_TAG_DEFAULT_DATA_VALUE, VXI_MD_UINT16, std::vector<uint16_t>{1, 2, 3, 4});
    VXIPixel p(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
    // A record with more values than the pixel has bands fills the bands in order and drops the
    // rest.
    ASSERT_EQ(d.accessor().getBackgroundPixel(p), VX_OK);
    EXPECT_EQ(values(p), (std::vector<double>{1, 2, 3}));
    d.put(VXI_TAG_DEFAULT_DATA_VALUE, VXI_MD_UINT16, std::vector<uint16_t>{9, 8});
    ASSERT_EQ(d.accessor().getBackgroundPixel(p), VX_OK);
    // A shorter record fills only the first two bands; band 2 keeps the 3 from before.
    EXPECT_EQ(values(p), (std::vector<double>{9, 8, 3}));
  }
  {
    Db d;
    d.put(VXI_TAG_NO_DATA_VALUE, VXI_MD_UINT8, std::vector<uint8_t>{5, 6, 7});
    VXIPixel p8(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);
    ASSERT_EQ(d.accessor().getBackgroundPixel(p8), VX_OK);
    EXPECT_EQ(values(p8), (std::vector<double>{5, 6, 7}));
    VXIPixel p16(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
    // An 8-bit no-data record serves an 8-bit pixel but counts as not found for a 16-bit one.
    EXPECT_EQ(d.accessor().getBackgroundPixel(p16), VX_SIG_TAG_NOT_FOUND);
  }
  {
    // A record narrower than the pixel's samples is converted by value and
    // never read past its end.
    Db d;
    d.put(VXI_TAG_TRANSPARENT_DATA_VALUE, VXI_MD_UINT8, std::vector<uint8_t>{200});
    VXIPixel p(VXI_CS_GRAY, 1, VXI_DT_UINT32, nullptr);
    ASSERT_EQ(d.accessor().getTransparencyPixel(p), VX_OK);
    EXPECT_EQ(values(p), (std::vector<double>{200}));
    VXIPixel f(VXI_CS_GRAY, 1, VXI_DT_FLOAT64, nullptr);
    ASSERT_EQ(d.accessor().getTransparencyPixel(f), VX_OK);
    EXPECT_EQ(values(f), (std::vector<double>{200}));
  }
  {
    Db d;
    uint32_t dims[2] = {1, 3};
    uint16_t v[3] = {1, 2, 3};
    ASSERT_EQ(d.db.add(VXIMetadataRecord(VXI_TAG_TRANSPARENT_DATA_VALUE, VXI_MD_UINT16, v, 2, dims)), VX_OK);
    VXIPixel p(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
    // A two-dimensional 1 by 3 record is not taken as a transparency pixel.
    EXPECT_EQ(d.accessor().getTransparencyPixel(p), VX_ERR_METADATA_MISSING);
  }
}

TEST(MetadataAccessor, ColorMap) {
  Db d;
  std::vector<uint8_t> lut(3 * 256);
  // Byte i holds i mod 256, so an entry's value shows where it came from.
  for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint8_t(i);
  uint32_t dims[2] = {3, 256};
  ASSERT_EQ(d.db.add(VXIMetadataRecord(VXI_TAG_INPUT_LUT, VXI_MD_UINT8, lut.data(), 2, dims)), VX_OK);
  VXIPixel image(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXIPixelLookupTable* table = nullptr;
  ASSERT_EQ(d.accessor().getColorMap(image, table), VX_OK);
  ASSERT_NE(table, nullptr);
  // The caller owns the returned table and deletes it.
  std::unique_ptr<VXIPixelLookupTable> owned(table);
  EXPECT_EQ(table->getNumEntries(), 256);
  EXPECT_EQ(table->getColorSpace(), VXI_CS_RGB);
  // Entry 10, component 2 sits at 3 * 10 + 2 = 32 and holds 32, so the table keeps the record's
  // layout.
  EXPECT_EQ(static_cast<const uint8_t*>(table->getTable())[3 * 10 + 2], uint8_t(32));

  VXIPixel image16(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  // A 16-bit image is refused, and the output pointer is set to null.
  EXPECT_EQ(d.accessor().getColorMap(image16, table), VX_ERR_METADATA_VALUE);
  EXPECT_EQ(table, nullptr);
  d.put(VXI_TAG_INPUT_LUT, VXI_MD_UINT8, lut);  // one dimension
  EXPECT_EQ(d.accessor().getColorMap(image, table), VX_ERR_METADATA_VALUE);
  Db none;
  // A non-null pointer shows that a missing colour map writes null and still succeeds.
  table = reinterpret_cast<VXIPixelLookupTable*>(1);
  EXPECT_EQ(none.accessor().getColorMap(image, table), VX_OK);
  EXPECT_EQ(table, nullptr);
}

TEST(MetadataAccessor, GeoCoordRecords) {
  Db d;
  d.f64(VXI_TAG_XY_ORIGIN, {500, 600}).f64(VXI_TAG_X_RESOLUTION, {0}).f64(VXI_TAG_Y_RESOLUTION, {-0.5});
  VXIGeoCoord g;
  // Set so the test can show that a database with no WKT record leaves it alone.
  g.setWKT("old");
  ASSERT_EQ(d.accessor().getGeoCoord(g), VX_OK);
  EXPECT_EQ(g.getX(), 500);
  EXPECT_EQ(g.getY(), 600);
  EXPECT_EQ(g.getXRes(), 0.0);  // kept: no step is made up (the reader finds no area in it)
  EXPECT_EQ(g.getYRes(), -0.5);
  EXPECT_FALSE(g.mapsArea());
  EXPECT_STREQ(g.getWKT(), "old");
  d.f64(VXI_TAG_Y_RESOLUTION, {0.5}).f64(VXI_TAG_X_ROTATION, {0.1}).text(VXI_TAG_WKT, "LOCAL_CS[\"x\"]");
  ASSERT_EQ(d.accessor().getGeoCoord(g), VX_OK);
  // Without both rotation records, y resolution records of -0.5 and 0.5 both give -0.5.
  EXPECT_EQ(g.getYRes(), -0.5);
  EXPECT_EQ(g.getXRot(), 0.0);  // x rotation without y rotation counts for nothing
  EXPECT_STREQ(g.getWKT(), "LOCAL_CS[\"x\"]");
  d.f64(VXI_TAG_Y_ROTATION, {0.2});
  ASSERT_EQ(d.accessor().getGeoCoord(g), VX_OK);
  EXPECT_EQ(g.getXRot(), 0.1);
  EXPECT_EQ(g.getYRot(), 0.2);
  EXPECT_EQ(g.getYRes(), -0.5);
  // With both rotation records the y resolution record keeps its sign:
  // -0.5 there is a y step of +0.5, rows running south to north.
  d.f64(VXI_TAG_Y_RESOLUTION, {-0.5});
  ASSERT_EQ(d.accessor().getGeoCoord(g), VX_OK);
  EXPECT_EQ(g.getYRes(), 0.5);

  d.f64(VXI_TAG_XY_ORIGIN, {1, 2, 3});
  // Three origin values are a value error, not a shape error.
  EXPECT_EQ(d.accessor().getGeoCoord(g), VX_ERR_METADATA_VALUE);
  bool found = true;
  Db missing;
  missing.f64(VXI_TAG_XY_ORIGIN, {1, 2});  // resolutions missing
  // Missing resolutions are not an error: readFromMetadata succeeds and sets found to false.
  EXPECT_EQ(g.readFromMetadata(&missing.db, found), VX_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(g.readFromMetadata(&d.db, found), VX_ERR_METADATA_VALUE);
  d.f64(VXI_TAG_XY_ORIGIN, {7, 8});
  // With a two-value origin the records are complete, so found becomes true and the origin is
  // read.
  EXPECT_EQ(g.readFromMetadata(&d.db, found), VX_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(g.getX(), 7);
}

TEST(MetadataAccessor, ModificationWords) {
  struct Case {
    const char* text;
    uint32_t flags;
  } cases[] = {
      {"  lossless", 0},
      {"CROPPED SCALED", 0x14},
      {"scaled,cropped", 0x1},
      {"COMPRESSED-PER-BAND QUANTIZED", 0x18000},
      {"LOSSLESS CROPPED", 0x5},
      {"", 0x1},
      {"   ", 0x1},
      {"compressed\tmosaicked\n", 0x802},
      {"UNKNOWN", 0x1},
      {nullptr, 0x1},
  };
  // Words match in any case and split on spaces, tabs and newlines; empty, blank, comma-joined,
  // unknown and null texts all expect 0x1.
  for (const Case& c : cases) {
    Db d;
    d.text(VXI_TAG_MODIFICATIONS, c.text);
    // Preset so each case shows the flags are written.
    uint32_t flags = 0xDEAD;
    ASSERT_EQ(d.accessor().getModifications(flags), VX_OK);
    EXPECT_EQ(flags, c.flags) << (c.text ? c.text : "(null)");
  }
  Db wrong;
  wrong.u32(VXI_TAG_MODIFICATIONS, 3);
  uint32_t flags = 0;
  // A uint32 record under the modifications tag is a type error.
  EXPECT_EQ(wrong.accessor().getModifications(flags), VX_ERR_METADATA_TYPE);
}

TEST(MetadataAccessor, RemoveImagePropertyRecordsKeepsOthers) {
  Db d;
  d.u32(VXI_TAG_WIDTH, 1)
      .u32(VXI_TAG_HEIGHT, 1)
      .u32(VXI_TAG_COLOR_SCHEME, 0)
      .u16(VXI_TAG_BITS_PER_SAMPLE, 8)
      .f64(VXI_TAG_XY_ORIGIN, {1, 2})
      .text(VXI_TAG_WKT, "w")
      .text(VXI_TAG_INPUT_NAME, "keep")
      .put(VXI_TAG_NO_DATA_VALUE, VXI_MD_UINT8, std::vector<uint8_t>{0})
      .put(VXI_TAG_TRANSPARENT_DATA_VALUE, VXI_MD_UINT8, std::vector<uint8_t>{0})
      .f64(VXI_TAG_DYNAMIC_RANGE_WINDOW, {1});
  ASSERT_EQ(d.accessor().removeImagePropertyRecords(), VX_OK);
  // Of the ten records only the input name survives.
  EXPECT_EQ(d.db.getCount(), 1u);
  EXPECT_TRUE(d.db.hasTag(VXI_TAG_INPUT_NAME));
  const VXIMetadataDatabase& readOnly = d.db;
  VXIMetadataAccessor ro(&readOnly);
  // An accessor over a const database cannot remove records and reports not-initialized.
  EXPECT_EQ(ro.removeGeoRecords(), VX_ERR_NOT_INITIALIZED);
}

TEST(MetadataAccessor, DataTypeMaps) {
  EXPECT_EQ(imageToMetadataDataType(VXI_DT_UINT16), VXI_MD_UINT16);
  EXPECT_EQ(imageToMetadataDataType(VXI_DT_FLOAT32), VXI_MD_FLOAT32);
  EXPECT_EQ(imageToMetadataDataType(VXI_DT_FLOAT64), VXI_MD_FLOAT64);
  // Values with no mapping give 0 in both directions, ASCII included.
  EXPECT_EQ(imageToMetadataDataType(0), 0);
  EXPECT_EQ(metadataToImageDataType(VXI_MD_FLOAT32), VXI_DT_FLOAT32);
  EXPECT_EQ(metadataToImageDataType(VXI_MD_SINT32), VXI_DT_SINT32);
  EXPECT_EQ(metadataToImageDataType(VXI_MD_ASCII), 0);
  EXPECT_EQ(metadataToImageDataType(7), 0);
}
