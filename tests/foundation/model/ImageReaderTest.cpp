/*
 * Tests the image reader base behavior through SyntheticImageReader. It covers band selection for
 * readers that decode every band, and band-index checks in readBegin and readStrip. It also covers
 * scene clipping and how initFromImage and initFromMetadata set properties. initFromMetadata turns
 * recognised records into properties and removes them from the database. The last cases read world
 * files from a sibling file and from a memory stream, and check when the georeference is and is
 * not replaced.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using vxtest::SyntheticImageReader;

namespace {

VXIPixel rgb8() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }

// A small reader, 40×30 by default. selectsBands decides whether the reader itself receives the
// requested band order or decodes all bands and leaves selection to the base.
VXICountedRef<SyntheticImageReader> reader(bool selectsBands, uint32_t w = 40, uint32_t h = 30) {
  SyntheticImageReader::Config c;
  c.width = w;
  c.height = h;
  c.selectsBands = selectsBands;
  return SyntheticImageReader::createRef(c);
}

}  // namespace

TEST(ImageReader, BaseSelectsBandsForReadersThatDecodeAllBands) {
  auto r = reader(false);
  const uint16_t blueRed[] = {2, 0};
  VXIPixel wanted(rgb8(), blueRed, 2);
  const VXIScene scene(3, 2, 30, 25, 1.0);
  VXISceneBuffer buffer(wanted, 30, 25);
  ASSERT_EQ(r->read(scene, buffer), VX_OK);
  // The reader decodes all three bands, and the base copies bands 2 and 0 into the two buffer
  // bands.
  EXPECT_EQ(r->seen().beginBandIndexes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(vxtest::verifyRead(*r, buffer, scene), "");
  // The scene starts at (3, 2), so buffer pixel (0, 0) of band 0 must equal reader band 2 at that
  // position.
  EXPECT_EQ(vxtest::bufferSample(buffer, 0, 0, 0), r->expectedSample(2, 3, 2, 1.0));
  EXPECT_EQ(vxtest::bufferSample(buffer, 1, 0, 0), r->expectedSample(0, 3, 2, 1.0));

  // A repeated band is allowed too.
  const uint16_t greens[] = {1, 1, 1};
  VXIPixel grays(rgb8(), greens, 3);
  VXISceneBuffer g(grays, 30, 25);
  ASSERT_EQ(r->read(scene, g), VX_OK);
  EXPECT_EQ(vxtest::verifyRead(*r, g, scene), "");
}

TEST(ImageReader, SelectingReadersSeeTheRequestedPixel) {
  auto r = reader(true);
  const uint16_t blueRed[] = {2, 0};
  VXIPixel wanted(rgb8(), blueRed, 2);
  const VXIScene scene(0, 0, 40, 30, 1.0);
  VXISceneBuffer buffer(wanted, 40, 30);
  ASSERT_EQ(r->read(scene, buffer), VX_OK);
  // A selecting reader receives the requested order 2, 0 unchanged.
  EXPECT_EQ(r->seen().beginBandIndexes, (std::vector<int>{2, 0}));
  EXPECT_EQ(vxtest::verifyRead(*r, buffer, scene), "");
}

TEST(ImageReader, DirectProtocolCallersCannotAddressMissingBands) {
  auto r = reader(false);
  VXIPixel bad(VXI_CS_MULTISPECTRAL, 1, VXI_DT_UINT8, nullptr);
  bad.getSample(0)->setBandIndex(5);
  // Band 5 does not exist in a three-band reader, so readBegin fails before the reader's own begin
  // runs, leaving the begin count at 0.
  EXPECT_EQ(r->readBegin(bad, VXIScene(0, 0, 10, 10, 1.0)), VX_ERR_PIXEL_BANDS);
  EXPECT_EQ(r->seen().begins, 0);

  // A strip buffer whose band indexes differ from those of readBegin is
  // still checked before any band is copied.
  const uint16_t one[] = {1};
  ASSERT_EQ(r->readBegin(VXIPixel(rgb8(), one, 1), VXIScene(0, 0, 10, 10, 1.0)), VX_OK);
  VXISceneBuffer strip(bad, 10, 10);
  // Both an index past the last band and -1 are rejected at the strip level, and readEnd still
  // succeeds afterwards.
  EXPECT_EQ(r->readStrip(strip, r->getStripScene(0)), VX_ERR_PIXEL_BANDS);
  bad.getSample(0)->setBandIndex(-1);
  VXISceneBuffer negative(bad, 10, 10);
  EXPECT_EQ(r->readStrip(negative, r->getStripScene(0)), VX_ERR_PIXEL_BANDS);
  EXPECT_EQ(r->readEnd(), VX_OK);
}

TEST(ImageReader, GeometryAnswers) {
  auto r = reader(false, 2000, 1500);
  EXPECT_EQ(r->getEncodingCost(VXIScene(0, 0, 1024, 1024, 1.0)), 3072);
  EXPECT_FALSE(r->supportsMagnificationMode(1));
  EXPECT_EQ(r->getMaskSource(), nullptr);
  VXIScene out;
  EXPECT_TRUE(r->getReaderScene(VXIScene(1900, -20, 300, 100, 1.0), out));
  // Inside a 2000×1500 image, the top at -20 is cut to 0 and the right edge at 2200 to 2000,
  // giving 100 columns and 80 rows.
  EXPECT_EQ(out, VXIScene(1900, 0, 100, 80, 1.0));
  const VXIScene outside(3000, 0, 10, 10, 1.0);
  EXPECT_FALSE(r->getReaderScene(outside, out));
  // With no overlap, the call returns false and out is set to the requested scene.
  EXPECT_EQ(out, outside);
  EXPECT_STREQ(r->getSourceName(), "synthetic://image");
}

TEST(ImageReader, InitFromImageCopiesEverythingButStripHeightAndSelectivity) {
  SyntheticImageReader::Config c;
  c.width = 123;
  c.height = 45;
  c.minMagnification = 0.25;
  c.maxMagnification = 2.0;
  c.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  c.geoCoord = VXIGeoCoord(10, 20, 0.5, -0.5, 0, 0, "WKT");
  auto source = SyntheticImageReader::createRef(c);
  VXIPixel value(*source->getPixelProps());
  value.setSampleValuesFromDouble(17);
  ASSERT_EQ(source->setBackgroundPixel(&value), VX_OK);
  ASSERT_EQ(source->setNoDataPixel(&value), VX_OK);
  ASSERT_EQ(source->setDynamicRange(value, value), VX_OK);
  VXIMetadataDatabase db;
  const uint32_t w = 123;
  const char* comment = "kept";
  ASSERT_EQ(db.add(VXIMetadataRecord("IMAGE::WIDTH", 5, &w)), VX_OK);
  ASSERT_EQ(db.add(VXIMetadataRecord("ASCII::COMMENT", 11, &comment)), VX_OK);
  ASSERT_EQ(source->setMetadata(&db), VX_OK);
  ASSERT_EQ(source->setStripHeight(99), VX_OK);

  auto target = reader(false);
  ASSERT_EQ(target->initFromImage(source.get()), VX_OK);
  EXPECT_EQ(target->getWidth(), 123u);
  EXPECT_EQ(target->getPixelProps()->getDataType(), VXI_DT_UINT16);
  EXPECT_EQ(target->getBackgroundPixel()->getSample(0)->getValueAsDouble(), 17);
  EXPECT_EQ(target->getNoDataPixel()->getSample(0)->getValueAsDouble(), 17);
  EXPECT_EQ(target->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 17);
  EXPECT_STREQ(target->getGeoCoord()->getWKT(), "WKT");
  EXPECT_FALSE(target->isGeoCoordImplicit());
  EXPECT_EQ(target->getMaxMagnification(), 2.0);
  // The target keeps its own strip height of 16 rather than the source's 99.
  EXPECT_EQ(target->getStripHeight(), 16);
  EXPECT_TRUE(target->getMetadata()->hasName("ASCII::COMMENT"));
  EXPECT_FALSE(target->getMetadata()->hasName("IMAGE::WIDTH"));  // restated by the properties

  // An implicit georeference becomes this reader's own implicit grid.
  auto implicitSource = reader(false, 10, 70);
  ASSERT_EQ(target->initFromImage(implicitSource.get()), VX_OK);
  EXPECT_TRUE(target->isGeoCoordImplicit());
  // The 10×70 source has an implicit georeference, and the target's own implicit grid puts Y at
  // 69, one less than the height.
  EXPECT_EQ(target->getGeoCoord()->getY(), 69);

  // Null leaves only an empty metadata database.
  ASSERT_EQ(target->initFromImage(nullptr), VX_OK);
  EXPECT_EQ(target->getMetadata()->getCount(), 0u);
  // The width stays 10 from the previous call.
  EXPECT_EQ(target->getWidth(), 10u);
}

TEST(ImageReader, InitFromItselfLosesNothing) {
  SyntheticImageReader::Config c;
  c.geoCoord = VXIGeoCoord(1, 2, 3, -4, 0, 0, "WKT");
  auto r = SyntheticImageReader::createRef(c);
  VXIPixel lo(*r->getPixelProps()), hi(*r->getPixelProps());
  lo.setSampleValuesFromDouble(5);
  hi.setSampleValuesFromDouble(250);
  ASSERT_EQ(r->setDynamicRange(lo, hi), VX_OK);
  ASSERT_EQ(r->setBackgroundPixel(&hi), VX_OK);
  VXIMetadataDatabase db;
  const char* comment = "x";
  ASSERT_EQ(db.add(VXIMetadataRecord("ASCII::COMMENT", 11, &comment)), VX_OK);
  ASSERT_EQ(r->setMetadata(&db), VX_OK);

  // Initialising from itself must read every property before overwriting it, or the range,
  // background, georeference and metadata checked below would be lost.
  ASSERT_EQ(r->initFromImage(r.get()), VX_OK);
  EXPECT_EQ(r->getMinDynamicRange()->getSample(0)->getValueAsDouble(), 5);
  EXPECT_EQ(r->getMaxDynamicRange()->getSample(2)->getValueAsDouble(), 250);
  EXPECT_EQ(r->getBackgroundPixel()->getSample(1)->getValueAsDouble(), 250);
  EXPECT_STREQ(r->getGeoCoord()->getWKT(), "WKT");
  EXPECT_EQ(r->getMetadata()->getCount(), 1u);
}

TEST(ImageReader, InitFromMetadataWithoutRangeRecordsGivesTheFullRange) {
  auto r = reader(false);
  VXIMetadataDatabase* own = r->getOwnMetadata();
  ASSERT_NE(own, nullptr);
  const char* comment = "kept";
  ASSERT_EQ(own->add(VXIMetadataRecord("ASCII::COMMENT", 11, &comment)), VX_OK);
  VXIPixel props(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  // With no range records, a uint16 pixel gets its full range of 0 to 65535. Background, no-data
  // and lookup table stay unset, the georeference stays implicit, and records that are not
  // properties stay in the database.
  ASSERT_EQ(r->initFromMetadata(own, props, false, true), VX_OK);
  EXPECT_EQ(r->getMinDynamicRange()->getSample(0)->getValueAsDouble(), 0);
  EXPECT_EQ(r->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 65535);
  EXPECT_EQ(r->getBackgroundPixel(), nullptr);
  EXPECT_EQ(r->getNoDataPixel(), nullptr);
  EXPECT_EQ(r->getPixelLookupTable(), nullptr);
  EXPECT_TRUE(r->isGeoCoordImplicit());
  EXPECT_TRUE(own->hasName("ASCII::COMMENT"));
}

// A reader that knows its samples' precision and finds no range records
// gets the precision's range; records that declare one still win.
TEST(ImageReader, InitFromMetadataWithoutRangeRecordsGivesThePrecisionsRange) {
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared" : "not declared");
    auto r = reader(false);
    VXIMetadataDatabase* own = r->getOwnMetadata();
    if (declared) {
      const double window = 1001, level = 600;  // range 100 .. 1100
      ASSERT_EQ(own->add(VXIMetadataRecord(107, 10, &window)), VX_OK);
      ASSERT_EQ(own->add(VXIMetadataRecord(108, 10, &level)), VX_OK);
    }
    VXIPixel props(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
    props.getSample(0)->setPrecision(12);
    ASSERT_EQ(r->initFromMetadata(own, props, false, true), VX_OK);
    EXPECT_EQ(r->getMinDynamicRange()->getSample(0)->getValueAsDouble(), declared ? 100 : 0);
    // A 12-bit precision gives 2^12 − 1 = 4095 as the top. With the records present, 600 ∓ (1001 −
    // 1) / 2 gives 100 and 1100.
    EXPECT_EQ(r->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), declared ? 1100 : 4095);
  }
}

TEST(ImageReader, InitFromMetadataTakesPropertiesAndRemovesTheirRecords) {
  auto r = reader(false);
  VXIMetadataDatabase* own = r->getOwnMetadata();
  // The same arithmetic gives 60 ∓ (101 − 1) / 2 = 10 and 110.
  const double window = 101, level = 60;  // range 10 .. 110
  ASSERT_EQ(own->add(VXIMetadataRecord(107, 10, &window)), VX_OK);
  ASSERT_EQ(own->add(VXIMetadataRecord(108, 10, &level)), VX_OK);
  const uint8_t bg[] = {1, 2, 3};
  ASSERT_EQ(own->add(VXIMetadataRecord(119, 1, bg, 3)), VX_OK);
  const double origin[] = {1000, 2000};
  const double xres = 5, yres = 5;
  ASSERT_EQ(own->add(VXIMetadataRecord(124, 10, origin, 2)), VX_OK);
  ASSERT_EQ(own->add(VXIMetadataRecord(126, 10, &xres)), VX_OK);
  ASSERT_EQ(own->add(VXIMetadataRecord(127, 10, &yres)), VX_OK);
  VXIPixel props = rgb8();
  ASSERT_EQ(r->initFromMetadata(own, props, false, true), VX_OK);
  EXPECT_EQ(r->getMinDynamicRange()->getSample(0)->getValueAsDouble(), 10);
  EXPECT_EQ(r->getMaxDynamicRange()->getSample(0)->getValueAsDouble(), 110);
  ASSERT_NE(r->getBackgroundPixel(), nullptr);
  EXPECT_EQ(r->getBackgroundPixel()->getSample(2)->getValueAsDouble(), 3);
  EXPECT_FALSE(r->isGeoCoordImplicit());
  EXPECT_EQ(r->getGeoCoord()->getX(), 1000);
  // The stored resolution of 5 is reported as -5.
  EXPECT_EQ(r->getGeoCoord()->getYRes(), -5);
  // All six records became properties and were removed.
  EXPECT_EQ(own->getCount(), 0u);
}

TEST(ImageReader, WorldFileIsSkippedWhenDisabledAndReadWhenPresent) {
  SyntheticImageReader::Config c;
  c.geoCoord = VXIGeoCoord(0, 0, 1, -1, 0, 0, "KEEP");
  auto r = SyntheticImageReader::createRef(c);
  const std::string dir = vxtest::scratchDir();
  const std::string image = dir + "/reader_world.tif";
  {
    std::ofstream wf(dir + "/reader_world.tfw");
    // Six lines next to the image, with X resolution 2 and X origin 100, as the later asserts
    // check.
    wf << "2\n0\n0\n-2\n100\n200\n";
  }
  VXFilePath path(image.c_str(), 1);

  ASSERT_EQ(r->init(false), VX_OK);
  bool found = true;
  // With the last argument true, the file is not read: found is cleared and X stays 0.
  EXPECT_EQ(r->readWorldFileFor(path, found, true), VX_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(r->getGeoCoord()->getX(), 0);

  EXPECT_EQ(r->readWorldFileFor(path, found, false), VX_OK);
  EXPECT_TRUE(found);
  // With the last argument false, the origin and resolution come from the file, while the WKT of
  // the existing georeference is kept.
  EXPECT_EQ(r->getGeoCoord()->getX(), 100);
  EXPECT_EQ(r->getGeoCoord()->getXRes(), 2);
  EXPECT_STREQ(r->getGeoCoord()->getWKT(), "KEEP");

  VXFilePath missing((dir + "/no_such_image.tif").c_str(), 1);
  // With no world file for the path, the call still succeeds and the earlier georeference is left
  // alone.
  EXPECT_EQ(r->readWorldFileFor(missing, found, false), VX_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(r->getGeoCoord()->getX(), 100);
}

TEST(ImageReader, WorldFileFromAStream) {
  auto r = reader(false);
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  ASSERT_NE(stream, nullptr);
  const char text[] = "0.5 0 0 -0.5 7 8";
  // The length leaves out the terminating NUL, and the seek below rewinds so reading starts at the
  // first number.
  ASSERT_EQ(stream->write(text, sizeof text - 1), sizeof text - 1);
  ASSERT_EQ(stream->seek(0, VX_SEEK_BEGIN), VX_OK);
  bool found = false;
  ASSERT_EQ(r->readWorldFileStream(*stream, found, true), VX_OK);
  EXPECT_TRUE(found);
  EXPECT_FALSE(r->isGeoCoordImplicit());
  EXPECT_EQ(r->getGeoCoord()->getY(), 8);

  std::unique_ptr<VXIODynamicMemStream> shortText(newMemoryStream());
  const char five[] = "1 2 3 4 5";
  shortText->write(five, sizeof five - 1);
  EXPECT_EQ(shortText->seek(0, VX_SEEK_BEGIN), VX_OK);
  // Five numbers are one too few: the call fails, clears found and keeps Y at 8.
  EXPECT_NE(r->readWorldFileStream(*shortText, found, true), VX_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(r->getGeoCoord()->getY(), 8);
}
