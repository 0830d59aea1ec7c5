/*
 * Tests the single-image wavelet readers for RZ3 and RZ4 files. Each test builds its own synthetic
 * file from a test image description, opens it, and takes image stage 0. The tests check band
 * selection, reduced and enlarged reads against a lifting reference, and how the georeference is
 * assembled from properties, metadata records and GeoTIFF keys. They also cover notes for records
 * the image cannot use, statuses for bad codes and memory hints, compression ratios, and delegates
 * reaching the decoder. The strip reads go through readBands, which needs readBegin, then
 * readStrip for each strip, then readEnd, in that order.
 */
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageReader.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz3/readers/RZ3SingleImageReader.h"
#include "rz3/readers/RZ4SingleImageReader.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/ClassicMetadataBuilder.h"
#include "tests/support/LiftingReference.h"
#include "tests/support/RecordingStage.h"

using namespace Vantrel;
using readertest::bandsOf;
using readertest::comparePattern;
using readertest::openFile;

namespace {

// Neither 70 nor 45 is a multiple of the 16-sample subblock, so the last subblocks along each axis
// are partial. The yiq flag goes into the image description unchanged, and the colour-transform
// tests pass true.
vxtest::WaveletTestImage rgbImage(bool yiq = true) {
  vxtest::WaveletTestImage im;
  im.width = 70;
  im.height = 45;
  im.bands = 3;
  im.yiq = yiq;
  im.levels = 3;
  im.subblockSize = 16;
  return im;
}

// When st is given, it receives the creation status. BadCodesAndHintsGiveTheirStatuses relies on a
// failed creation returning a reference holding null.
VXICountedRef<VXIImageStage> stage0(readertest::OpenedFile& f, VXStatus* st = nullptr) {
  return f.manager->createImageStageRef(0, st);
}

// Reads the whole image at full resolution with the given bands through the
// strip protocol; the RZ4 reader's decoded-band list is captured while the
// read is open.
VXStatus readBands(VXIImageStage& stage, const std::vector<uint16_t>& bands,
                   std::unique_ptr<VXISceneBuffer>& out, std::vector<uint16_t>* decoded = nullptr) {
  // bandsOf keeps only the requested bands, in request order, so buffer band k holds source band
  // bands[k].
  const VXIPixel pixel = bandsOf(*stage.getPixelProps(), bands);
  const VXIScene scene(0, 0, stage.getWidth(), stage.getHeight(), 1.0);
  // The buffer covers the whole image, so each strip window is placed at that strip's own first
  // row.
  out = std::make_unique<VXISceneBuffer>(pixel, int32_t(stage.getWidth()), int32_t(stage.getHeight()));
  VXStatus st = stage.readBegin(pixel, scene);
  if (st != VX_OK) return st;
  // The loop stops at the first failing strip, but readEnd is still called below so the read is
  // always closed.
  for (int i = 0; i < stage.getNumStrips() && st == VX_OK; ++i) {
    const VXIScene strip = stage.getStripScene(i);
    VXISceneBuffer window(*out, 0, strip.getFirstRow(), strip.getNumCols(), strip.getNumRows());
    st = stage.readStrip(window, strip);
    // The decoded list is copied only after the first strip, while the read is still open. For a
    // non-RZ4 stage, *decoded is left as it was.
    if (decoded && i == 0) {
      if (auto* rz4 = dynamic_cast<RZ4SingleImageReader*>(&stage)) *decoded = rz4->getDecodedBands();
    }
  }
  const VXStatus end = stage.readEnd();
  // A strip error takes precedence. readEnd's status is returned only when every strip succeeded.
  return st != VX_OK ? st : end;
}

TEST(SingleImageReader, Rz4BandRequestsDecodeWhatTheColourTransformNeeds) {
  vxtest::WaveletTestFile file;
  file.images = {rgbImage(true)};
  auto f = openFile(file);
  ASSERT_EQ(f.status, VX_OK);
  auto stage = stage0(f);
  ASSERT_NE(stage.get(), nullptr);
  auto* reader = dynamic_cast<RZ4SingleImageReader*>(stage.get());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->getWidth(), 70u);
  EXPECT_EQ(reader->getNumLevels(), 3);
  EXPECT_EQ(reader->getStripHeight(), 64);
  // With three levels, the coarsest magnification is 2^-3 = 0.125.
  EXPECT_EQ(reader->getMinMagnification(), 0.125);

  struct Case {
    std::vector<uint16_t> bands;
    std::vector<uint16_t> decoded;  // empty: no remapping
  };
  // Only the full set in stored order, {0,1,2}, needs no remapping. A single band, a reversed
  // order, a duplicate or a subset each decode all three bands, because the colour transform needs
  // them all.
  const std::vector<Case> cases = {
      {{0, 1, 2}, {}}, {{2}, {0, 1, 2}}, {{2, 1, 0}, {0, 1, 2}}, {{1, 1}, {0, 1, 2}}, {{0, 2}, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bands));
    std::unique_ptr<VXISceneBuffer> buf;
    // Seeding with 99 proves the reader overwrote the list, including when the expected list is
    // empty.
    std::vector<uint16_t> decoded = {99};
    ASSERT_EQ(readBands(*reader, c.bands, buf, &decoded), VX_OK);
    EXPECT_EQ(decoded, c.decoded);
    // comparePattern returns an empty string when every sample matches and a description of the
    // mismatch otherwise.
    EXPECT_EQ(comparePattern(file.images[0], *buf, c.bands, 0, 0), "");
  }
}

TEST(SingleImageReader, Rz3ReaderDecodesAllBandsAndLetsTheBasePick) {
  vxtest::WaveletTestFile file;
  // Clearing rz4 writes an RZ3 file, so stage 0 becomes an RZ3SingleImageReader.
  file.rz4 = false;
  file.images = {rgbImage(true)};
  auto f = openFile(file);
  ASSERT_EQ(f.status, VX_OK);
  auto stage = stage0(f);
  ASSERT_NE(dynamic_cast<RZ3SingleImageReader*>(stage.get()), nullptr);
  for (const std::vector<uint16_t>& bands : {std::vector<uint16_t>{2}, {2, 1, 0}, {0, 1, 2}}) {
    std::unique_ptr<VXISceneBuffer> buf;
    ASSERT_EQ(readBands(*stage, bands, buf), VX_OK);
    EXPECT_EQ(comparePattern(file.images[0], *buf, bands, 0, 0), "");
  }
}

TEST(SingleImageReader, ReducedScenesAndMagnifications) {
  vxtest::WaveletTestFile file;
  file.images = {rgbImage(false)};
  auto f = openFile(file);
  auto stage = stage0(f);
  ASSERT_NE(stage.get(), nullptr);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(stage->getDimsAtMag(0.25, w, h), VX_OK);
  // The height rounds up the same way: 45 / 4 = 11.25 gives 12.
  EXPECT_EQ(w, 18u);  // ceil(70 / 4)
  EXPECT_EQ(h, 12u);
  // 0.0625 is 2^-4, one level past the three stored, so it is below the 0.125 minimum
  // magnification.
  EXPECT_EQ(stage->getDimsAtMag(0.0625, w, h), VX_ERR_MAGNIFICATION);
  // Enlargement is allowed: 70 * 2 = 140.
  EXPECT_EQ(stage->getDimsAtMag(2.0, w, h), VX_OK);
  EXPECT_EQ(w, 140u);

  // A reduced read decodes a coarser level; an enlargement synthesises one
  // level above the finest with zero detail subbands, as the numpy lifting
  // computes it (any band selection).
  const VXIPixel& pixel = *stage->getPixelProps();
  VXISceneBuffer small(pixel, 18, 12);
  EXPECT_EQ(stage->read(VXIScene(0, 0, 18, 12, 0.25), small), VX_OK);
  std::string why;
  const auto ref = vxtest::liftingReference(readertest::patternImage(file.images[0]), 0, 255, {-1}, &why);
  // When no reference can be computed, the test is skipped with the reason instead of failing.
  if (ref.empty()) GTEST_SKIP() << why;
  for (const std::vector<uint16_t>& bands : {std::vector<uint16_t>{0, 1, 2}, std::vector<uint16_t>{1}}) {
    const VXIPixel wanted = bandsOf(pixel, bands);
    VXISceneBuffer big(wanted, 20, 20);
    // The scene origin (10, 6) is in enlarged-image pixels, matching the reference lookup at 10 +
    // c, 6 + r.
    ASSERT_EQ(stage->read(VXIScene(10, 6, 20, 20, 2.0), big), VX_OK);
    int bad = 0;
    for (size_t k = 0; k < bands.size(); ++k)
      for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
          if (vxtest::bufferSample(big, int(k), c, r) != ref[0].at(bands[k], 10 + c, 6 + r)) ++bad;
    EXPECT_EQ(bad, 0);
  }
  // The reader keeps working after the enlargement.
  VXISceneBuffer again(pixel, 18, 12);
  EXPECT_EQ(stage->read(VXIScene(0, 0, 18, 12, 0.25), again), VX_OK);
  // Only band 0 is compared, as 18 * 12 bytes, which takes one byte per 8-bit sample.
  EXPECT_EQ(std::memcmp(small.getBandData(0), again.getBandData(0), 18 * 12), 0);
}

TEST(SingleImageReader, GeoreferenceTakesPositionFromPropertiesAndWktFromMetadata) {
  const char* wkt =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
      "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]]";
  vxtest::WaveletTestImage im = rgbImage(false);
  im.geo = true;
  im.upperLeftX = 10.5;
  im.upperLeftY = 50.25;
  im.xResolution = 0.5;
  im.yResolution = 0.25;  // stored positive: the reader makes it negative
  // With geo off, the metadata's first value gives X and its fourth value gives the Y step, as the
  // second opening below shows.
  im.classicMetadata = vxtest::classicGeoBlock(1, 2, 3, 4, wkt);
  vxtest::WaveletTestFile file;
  file.images = {im};
  auto f = openFile(file);
  auto stage = stage0(f);
  ASSERT_NE(stage.get(), nullptr);
  const VXIGeoCoord* g = stage->getGeoCoord();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getX(), 10.5);
  EXPECT_EQ(g->getY(), 50.25);
  EXPECT_EQ(g->getXRes(), 0.5);
  EXPECT_EQ(g->getYRes(), -0.25);
  ASSERT_NE(g->getWKT(), nullptr);
  EXPECT_STREQ(g->getWKT(), wkt);
  // The position comes from the image properties, so the grid is explicit.
  EXPECT_FALSE(stage->isGeoCoordImplicit());
  // The georeference records were taken over and left the metadata.
  ASSERT_NE(stage->getMetadata(), nullptr);
  EXPECT_FALSE(stage->getMetadata()->hasTag(VXI_TAG_XY_ORIGIN));

  // Metadata alone: its position; nothing at all: the implicit grid.
  im.geo = false;
  file.images = {im};
  auto f2 = openFile(file);
  auto s2 = stage0(f2);
  ASSERT_NE(s2.get(), nullptr);
  EXPECT_EQ(s2->getGeoCoord()->getX(), 1.0);
  // The metadata's Y step of 4 is also made negative.
  EXPECT_EQ(s2->getGeoCoord()->getYRes(), -4.0);
  im.classicMetadata.clear();
  file.images = {im};
  auto f3 = openFile(file);
  auto s3 = stage0(f3);
  ASSERT_NE(s3.get(), nullptr);
  // With neither properties nor metadata, the stage falls back to an implicit grid.
  EXPECT_TRUE(s3->isGeoCoordImplicit());
}

TEST(SingleImageReader, GeoKeysSupplyTheWktWhenTheMetadataHasNone) {
  vxtest::ClassicMetadataBuilder b;
  b.header().som().float64Record("IMAGE::XY_ORIGIN", {500000, 4000000});
  b.float64Record("IMAGE::X_RESOLUTION", {30}).float64Record("IMAGE::Y_RESOLUTION", {30});
  b.uint16Record("GEOTIFF_NUM::1024::GTModelTypeGeoKey", {1});
  b.uint16Record("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", {1});
  // The projected CS key 32633 has to produce WKT equal to EPSG 32633.
  b.uint16Record("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", {32633});
  b.eom();
  vxtest::WaveletTestImage im = rgbImage(false);
  im.classicMetadata = b.data();
  vxtest::WaveletTestFile file;
  file.images = {im};
  auto f = openFile(file);
  auto stage = stage0(f);
  ASSERT_NE(stage.get(), nullptr);
  const VXIGeoCoord* g = stage->getGeoCoord();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getX(), 500000.0);
  EXPECT_EQ(g->getYRes(), -30.0);
  ASSERT_NE(g->getWKT(), nullptr);
  OGRSpatialReference got, want;
  // The comparison uses IsSame rather than string equality, so WKT wording differences do not
  // matter.
  ASSERT_EQ(got.importFromWkt(g->getWKT()), OGRERR_NONE);
  ASSERT_EQ(want.importFromEPSG(32633), OGRERR_NONE);
  EXPECT_TRUE(got.IsSame(&want)) << g->getWKT();

  // The georeference alone: a coordinate without WKT, and the open succeeds.
  VXIGeoCoord plain;
  bool found = false;
  VXIMetadataDatabase empty;
  // An empty database is not an error: the status is VX_OK and found stays false.
  EXPECT_EQ(OrvexSingleImageReaderBase::readGeoCoordFromMetadata(&empty, plain, found), VX_OK);
  EXPECT_FALSE(found);
  vxtest::ClassicMetadataBuilder nb;
  // These records have no GeoTIFF keys, so the coordinate has no WKT, and Y is the origin's second
  // value, 2.
  nb.header().som().float64Record("IMAGE::XY_ORIGIN", {1, 2}).float64Record("IMAGE::X_RESOLUTION", {1});
  nb.float64Record("IMAGE::Y_RESOLUTION", {1}).eom();
  im.classicMetadata = nb.data();
  file.images = {im};
  auto f2 = openFile(file);
  auto s2 = stage0(f2);
  ASSERT_NE(s2.get(), nullptr);
  EXPECT_EQ(s2->getGeoCoord()->getWKT(), nullptr);
  EXPECT_EQ(s2->getGeoCoord()->getY(), 2.0);
}

// Records of another encoder are taken by the readers' rules: a no-data
// value the 8-bit samples cannot hold is none, a map whose x step is 0 no
// georeference, each with one note; held values are kept.
TEST(SingleImageReader, RecordsTheSamplesOrMapCannotTakeAreNotedNotKept) {
  struct Case {
    double noData;
    double xStep;
    const char* note;
  } cases[] = {
      {7, 30, nullptr},
      {-9999, 30, "its no-data value -9999 is not used: 8-bit unsigned samples cannot hold it"},
      {7, 0,
       "the georeference of its metadata records gives its pixels no area (steps 0, -30; rotation 0, 0): it "
       "is "
       "read without a georeference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noData);
    vxtest::ClassicMetadataBuilder b;
    b.header().som().float64Record("IMAGE::XY_ORIGIN", {500000, 4000000});
    b.float64Record("IMAGE::X_RESOLUTION", {c.xStep}).float64Record("IMAGE::Y_RESOLUTION", {30});
    // One no-data value per band, all equal, so sample 2 below reads back 7.
    b.float64Record("IMAGE::TRANSPARENT_DATA_VALUE", {c.noData, c.noData, c.noData}).eom();
    vxtest::WaveletTestImage im = rgbImage(false);
    im.classicMetadata = b.data();
    vxtest::WaveletTestFile file;
    file.images = {im};
    auto f = openFile(file);
    auto stage = stage0(f);
    ASSERT_NE(stage.get(), nullptr);
    const auto* reader = dynamic_cast<const VXIImageReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    // A case with a note expects exactly that one note. A case without a note expects none.
    EXPECT_EQ(reader->getNotes(), c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    // 7 fits in unsigned 8-bit samples and is kept. -9999 does not fit, so there is no no-data
    // pixel.
    EXPECT_EQ(stage->getNoDataPixel() != nullptr, c.noData == 7);
    if (stage->getNoDataPixel() != nullptr) {
      EXPECT_EQ(stage->getNoDataPixel()->getSample(2)->getValueAsDouble(), 7);
    }
    // An x step of 0 gives pixels no area, so the stage reads with the implicit grid.
    EXPECT_EQ(stage->isGeoCoordImplicit(), c.xStep == 0);
  }
}

TEST(SingleImageReader, BadCodesAndHintsGiveTheirStatuses) {
  struct Case {
    uint32_t colorCode, sampleType;
    int32_t memoryHint;
    VXStatus open, read;
  };
  // The bad colour code and sample type fail at stage creation. Memory hints 7 and 0 let the stage
  // open, but reads and compression ratios fail with VX_ERR_WAVELET_GENERATION.
  const std::vector<Case> cases = {
      {999, 0, 1, VX_ERR_WAVELET_COLOR_SPACE, VX_OK},
      {0, 11, 1, VX_ERR_WAVELET_DATA_TYPE, VX_OK},
      {0, 0, 7, VX_OK, VX_ERR_WAVELET_GENERATION},
      {0, 0, 0, VX_OK, VX_ERR_WAVELET_GENERATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    vxtest::WaveletTestImage im = rgbImage(false);
    im.colorCodeOverride = c.colorCode;
    im.sampleTypeOverride = c.sampleType;
    vxtest::WaveletTestFile file;
    file.images = {im};
    // The hint goes to the file open, which still succeeds. Its effect shows only on the stage.
    auto f = openFile(file, c.memoryHint);
    ASSERT_EQ(f.status, VX_OK);
    VXStatus st = VX_OK;
    auto stage = stage0(f, &st);
    EXPECT_EQ(st, c.open);
    if (c.open != VX_OK) {
      EXPECT_EQ(stage.get(), nullptr);
      continue;
    }
    ASSERT_NE(stage.get(), nullptr);
    VXISceneBuffer buf(*stage->getPixelProps(), 8, 8);
    EXPECT_EQ(stage->read(VXIScene(0, 0, 8, 8, 1.0), buf), c.read);
    std::vector<double> ratios;
    // The compression ratios report the same status as the read.
    EXPECT_EQ(dynamic_cast<RZ4SingleImageReader&>(*stage).getCompressionRatios(true, ratios), c.read);
  }
}

TEST(SingleImageReader, CompressionRatiosJoinTheColourBands) {
  vxtest::WaveletTestImage im = rgbImage(true);
  im.bands = 4;
  vxtest::WaveletTestFile file;
  file.images = {im};
  auto f = openFile(file);
  auto stage = stage0(f);
  auto* reader = dynamic_cast<RZ4SingleImageReader*>(stage.get());
  ASSERT_NE(reader, nullptr);
  std::vector<double> separate, joined;
  ASSERT_EQ(reader->getCompressionRatios(false, separate), VX_OK);
  ASSERT_EQ(reader->getCompressionRatios(true, joined), VX_OK);
  ASSERT_EQ(separate.size(), 4u);
  ASSERT_EQ(joined.size(), 4u);
  // raw is the sample count of one band: 70 * 45 = 3150.
  const double raw = 70.0 * 45.0;
  double stored = 0;
  for (int b = 0; b < 3; ++b) {
    EXPECT_GT(separate[size_t(b)], 0.0);
    // raw / ratio is the amount stored for a band. For ratios 2, 3 and 6 that gives 1575 + 1050 +
    // 525 = 3150, so the joined ratio is 3 * 3150 / 3150 = 3.
    stored += raw / separate[size_t(b)];
  }
  EXPECT_NEAR(joined[0], 3.0 * raw / stored, 1e-9);
  EXPECT_EQ(joined[0], joined[1]);
  EXPECT_EQ(joined[1], joined[2]);
  // Band 3 is outside the colour triple and keeps its separate ratio.
  EXPECT_EQ(joined[3], separate[3]);

  // A band with nothing stored has no ratio at all, never an infinite one.
  im.zeroBand = 3;
  file.images = {im};
  auto z = openFile(file);
  auto zs = stage0(z);
  std::vector<double> zr;
  ASSERT_EQ(dynamic_cast<RZ4SingleImageReader&>(*zs).getCompressionRatios(true, zr), VX_OK);
  ASSERT_EQ(zr.size(), 4u);
  // With zeroBand = 3, band 3 stores nothing, so its ratio is NaN while the colour bands stay
  // finite.
  EXPECT_TRUE(std::isnan(zr[3]));
  EXPECT_TRUE(std::isfinite(zr[0]));
  std::unique_ptr<VXISceneBuffer> buf;
  // Reading the empty band together with band 0 still succeeds and matches the pattern.
  ASSERT_EQ(readBands(*zs, {3, 0}, buf), VX_OK);
  EXPECT_EQ(comparePattern(im, *buf, {3, 0}, 0, 0), "");
}

}  // namespace

namespace {

TEST(SingleImageReader, DelegatesReachTheDecoderMadeBeforeOrAfterThem) {
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage im = rgbImage(true);
  im.width = 200;
  im.height = 300;  // several strips of 64 rows
  file.images = {im};
  // Both orders are checked: delegates set before the decoder tool exists, and set after a first
  // read has created it.
  for (bool before : {true, false}) {
    SCOPED_TRACE(before);
    auto f = openFile(file);
    auto stage = stage0(f);
    auto& reader = dynamic_cast<RZ3SingleImageReaderBase&>(*stage);
    VXISceneBuffer buf(*stage->getPixelProps(), 200, 300);
    vxtest::RecordingInterruptDelegate interrupt;
    vxtest::RecordingProgressDelegate progress;
    if (!before) {
      ASSERT_EQ(stage->read(VXIScene(0, 0, 8, 8, 1.0), buf), VX_OK);  // the tool exists first
    }
    stage->setInterruptDelegate(&interrupt);
    stage->setProgressDelegate(&progress);
    ASSERT_EQ(stage->read(VXIScene(0, 0, 200, 300, 1.0), buf), VX_OK);
    ASSERT_NE(reader.getDecoderTool(), nullptr);
    EXPECT_EQ(reader.getDecoderTool()->getInterruptDelegate(), &interrupt);
    EXPECT_EQ(reader.getDecoderTool()->getProgressDelegate(), &progress);
    // A positive poll count shows the decoder actually consulted the interrupt delegate during the
    // read.
    EXPECT_GT(interrupt.polls(), 0);
    // An interrupt answered from the start stops the read with its status.
    vxtest::RecordingInterruptDelegate stop(1, VX_SIG_INTERRUPTED);
    stage->setInterruptDelegate(&stop);
    // The delegate's status is returned unchanged from read.
    EXPECT_EQ(stage->read(VXIScene(0, 0, 200, 300, 1.0), buf), VX_SIG_INTERRUPTED);
    stage->setInterruptDelegate(nullptr);
    stage->setProgressDelegate(nullptr);
    // Clearing the delegate on the stage also clears it on the decoder tool.
    EXPECT_EQ(reader.getDecoderTool()->getInterruptDelegate(), nullptr);
    // After the interrupted read the reader still works: a full read succeeds and matches the
    // pattern.
    EXPECT_EQ(stage->read(VXIScene(0, 0, 200, 300, 1.0), buf), VX_OK);
    EXPECT_EQ(comparePattern(im, buf, {0, 1, 2}, 0, 0), "");
  }
}

}  // namespace
