/*
 * Tests of the band select filter over a 13 by 9 synthetic source. A map lists, for each output
 * band, the source band it copies. readAndCheck compares every output sample with the source's
 * expected sample for the mapped band, at several strip heights. The reader's record shows how
 * often the source was begun and with which band indexes. Further tests check the reorder flag,
 * the encoding cost of a subset, reading and replacing the map, and how background, no-data and
 * metadata follow the map.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/VXIBandSelectFilter.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

struct Chain {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIBandSelectFilter> filter;
};

// want is the status initialize must return; cs is the output colour space the filter declares.
Chain make(VXIPixel sourcePixel, std::vector<uint16_t> indices, VXIColorSpace cs, VXStatus want = VX_OK) {
  SyntheticImageReader::Config cfg;
  cfg.width = 13;
  cfg.height = 9;
  cfg.pixel = sourcePixel;
  cfg.selectsBands = true;
  Chain c;
  c.reader = SyntheticImageReader::createRef(cfg);
  c.filter.adopt(VXIBandSelectFilter::create());
  EXPECT_EQ(c.filter->initialize(c.reader.get(), indices.data(), static_cast<uint16_t>(indices.size()), cs),
            want);
  return c;
}

// Reads the listed output bands and checks each against the source band the
// map names for it.
void readAndCheck(Chain& c, const std::vector<uint16_t>& request, const std::vector<int>& sourceBands,
                  int stripHeight) {
  // With 9 rows, a strip height of 4 reads strips of 4, 4 and 1; 16 reads one strip.
  ASSERT_EQ(c.filter->setStripHeight(stripHeight), VX_OK);
  // Narrows the filter's pixel to the requested output bands; sourceBands[b] names the source band
  // behind request[b].
  const VXIPixel pixel(*c.filter->getPixelProps(), request.data(), static_cast<uint16_t>(request.size()));
  VXISceneBuffer buf(pixel, 13, 9);
  ASSERT_EQ(c.filter->read(VXIScene(0, 0, 13, 9, 1.0), buf), VX_OK);
  for (size_t b = 0; b < request.size(); ++b) {
    for (int r = 0; r < 9; ++r) {
      for (int col = 0; col < 13; ++col) {
        ASSERT_EQ(vxtest::bufferSample(buf, static_cast<int>(b), col, r),
                  c.reader->expectedSample(sourceBands[b], col, r, 1.0))
            << "band " << b << " col " << col << " row " << r;
      }
    }
  }
}

const VXIPixel kRgb(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr);

TEST(BandSelectFilter, ReversedBandsReadOnceInSourceOrder) {
  Chain c = make(kRgb, {2, 1, 0}, VXI_CS_RGB);
  EXPECT_TRUE(c.filter->getModifications(VXIScene(0, 0, 13, 9, 1.0)) & VXI_MOD_REORDERED_BANDS);
  for (int h : {1, 4, 16}) {
    c.reader->clearSeen();
    readAndCheck(c, {0, 1, 2}, {2, 1, 0}, h);
    // Whatever the strip height, the source is begun once, with its bands in ascending order
    // rather than the map's order.
    EXPECT_EQ(c.reader->seen().begins, 1);
    EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{0, 1, 2}));
  }
  c.reader->clearSeen();
  // Output band 1 alone maps to source band 1, and only that band is asked for.
  readAndCheck(c, {1}, {1}, 16);
  EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{1}));
}

// Copying one gray band into three RGB bands is not flagged as reordering. The source is asked
// once for band 0.
TEST(BandSelectFilter, GrayShownAsRgbCopiesTheOneBand) {
  Chain c = make(VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr), {0, 0, 0}, VXI_CS_RGB);
  EXPECT_EQ(c.filter->getModifications(VXIScene(0, 0, 13, 9, 1.0)) & VXI_MOD_REORDERED_BANDS, 0u);
  readAndCheck(c, {0, 1, 2}, {0, 0, 0}, 4);
  EXPECT_EQ(c.reader->seen().beginBandIndexes, (std::vector<int>{0}));
  // A request that repeats in another order.
  readAndCheck(c, {2, 0}, {0, 0}, 16);
}

// Two of three bands cost two thirds of the source's encoding cost. A map naming band 3 of a
// three-band source fails initialize with VX_ERR_BAND_INDEX.
TEST(BandSelectFilter, SubsetIsFlaggedAndCostsItsShare) {
  Chain c = make(kRgb, {0, 1}, VXI_CS_MULTISPECTRAL);
  const VXIScene scene(0, 0, 13, 9, 1.0);
  EXPECT_TRUE(c.filter->getModifications(scene) & VXI_MOD_REORDERED_BANDS);
  EXPECT_EQ(c.filter->getEncodingCost(VXIScene(0, 0, 1000, 1000, 1.0)),
            c.reader->getEncodingCost(VXIScene(0, 0, 1000, 1000, 1.0)) * 2 / 3);
  make(kRgb, {0, 3}, VXI_CS_MULTISPECTRAL, VX_ERR_BAND_INDEX);
}

TEST(BandSelectFilter, BandMapCanBeReadAndReplaced) {
  Chain c = make(kRgb, {2, 1, 0}, VXI_CS_RGB);
  uint16_t map[3] = {};
  ASSERT_EQ(c.filter->getBandMap(map), VX_OK);
  EXPECT_EQ(std::vector<uint16_t>(map, map + 3), (std::vector<uint16_t>{2, 1, 0}));
  const uint16_t zeros[3] = {0, 0, 0};
  ASSERT_EQ(c.filter->setBandMap(zeros), VX_OK);
  ASSERT_EQ(c.filter->getBandMap(map), VX_OK);
  EXPECT_EQ(std::vector<uint16_t>(map, map + 3), (std::vector<uint16_t>{0, 0, 0}));
  EXPECT_EQ(c.filter->getPixelProps()->getColorSpace(), VXI_CS_RGB);
  EXPECT_EQ(c.filter->getPixelProps()->getNumBands(), 3);
  readAndCheck(c, {0, 1, 2}, {0, 0, 0}, 16);
  // A bad map is kept, and reads fail until a good one is set.
  const uint16_t bad[3] = {0, 5, 0};
  // The rejected map stays in place, so the next read fails with the same status.
  EXPECT_EQ(c.filter->setBandMap(bad), VX_ERR_BAND_INDEX);
  VXISceneBuffer buf(*c.filter->getPixelProps(), 13, 9);
  EXPECT_EQ(c.filter->read(VXIScene(0, 0, 13, 9, 1.0), buf), VX_ERR_BAND_INDEX);
}

TEST(BandSelectFilter, SpecialPixelsAndMetadataFollowTheMap) {
  SyntheticImageReader::Config cfg;
  cfg.pixel = kRgb;
  auto reader = SyntheticImageReader::createRef(cfg);
  VXIPixel bg(kRgb);
  for (int i = 0; i < 3; ++i) bg.getSample(i)->setValueFromDouble(10 * (i + 1));
  // Background 10, 20, 30 passes through the {2, 1, 0} map, so the filter's background starts with
  // 30 and ends with 10.
  ASSERT_EQ(reader->setBackgroundPixel(&bg), VX_OK);
  VXICountedRef<VXIBandSelectFilter> f;
  f.adopt(VXIBandSelectFilter::create());
  const uint16_t bgr[3] = {2, 1, 0};
  ASSERT_EQ(f->initialize(reader.get(), bgr, 3, VXI_CS_RGB), VX_OK);
  ASSERT_NE(f->getBackgroundPixel(), nullptr);
  EXPECT_EQ(f->getBackgroundPixel()->getSample(0)->getValueAsDouble(), 30);
  EXPECT_EQ(f->getBackgroundPixel()->getSample(2)->getValueAsDouble(), 10);
  // The source has no no-data pixel, so the filter has none either.
  EXPECT_EQ(f->getNoDataPixel(), nullptr);
  const VXIMetadataRecord* rec = nullptr;
  ASSERT_EQ(f->getMetadata()->getByTag(VXI_TAG_INPUT_FILE_SIZE, rec), VX_OK);
  double size = -1;
  // The record's scalar is copied into a double; the synthetic source reports an input file size
  // of 0.
  std::memcpy(&size, rec->getScalarData(), sizeof size);
  EXPECT_EQ(size, 0.0);
}

}  // namespace
}  // namespace Vantrel
