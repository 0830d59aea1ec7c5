/*
 * Exercises the strip protocol of an image reader, using a synthetic reader that records the
 * scenes and calls it gets. A read runs either through read(), which checks the buffer size and
 * then calls readBegin, every strip and the end hook, or through readBegin, readStrip and readEnd
 * called by hand. The tests fix how scenes are cut into strips and the progress fractions
 * reported. They also fix the order of readBegin's checks and how delegate answers or decode-hook
 * failures end a read. ProbeReader adds a counter of dimension queries and a strip height that
 * skips setStripHeight's range check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::RecordingInterruptDelegate;
using vxtest::RecordingProgressDelegate;
using vxtest::SyntheticImageReader;

namespace {

// Three-band 8-bit RGB pixel with no sample list; the band-selection test expects it to need no
// selection against the synthetic reader's default pixel.
VXIPixel rgb8() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }

// The defaults for minMag and maxMag allow only full resolution.
VXICountedRef<SyntheticImageReader> makeReader(uint32_t w, uint32_t h, double minMag = 1.0,
                                               double maxMag = 1.0) {
  SyntheticImageReader::Config c;
  c.width = w;
  c.height = h;
  c.minMagnification = minMag;
  c.maxMagnification = maxMag;
  return SyntheticImageReader::createRef(c);
}

// A synthetic reader that counts dimension queries and can answer any strip
// height, to show what the protocol asks and refuses.
class ProbeReader : public SyntheticImageReader {
 public:
  // Returns a raw pointer for the caller to adopt into a VXICountedRef; a failing setUp is
  // recorded as a non-fatal test failure.
  static ProbeReader* make(const Config& c) {
    auto* r = new ProbeReader(c);
    EXPECT_EQ(r->setUp(), VX_OK);
    return r;
  }
  // Counts each query before delegating, so a test can show that a check runs before the image
  // size is needed; the counter is mutable because this override is const.
  VXStatus getDimsAtMag(double mag, uint32_t& w, uint32_t& h) const override {
    ++dimsQueries;
    return SyntheticImageReader::getDimsAtMag(mag, w, h);
  }
  // When set, the forced value replaces the configured height, so a test can hand read a height
  // that setStripHeight would refuse.
  int getStripHeight() const override {
    return forcedStripHeight ? *forcedStripHeight : SyntheticImageReader::getStripHeight();
  }
  mutable int dimsQueries = 0;
  std::optional<int> forcedStripHeight;

 private:
  using SyntheticImageReader::SyntheticImageReader;
};

}  // namespace

// The default strip height of 16 over 100 rows gives six 16-row strips at rows 0 to 80 and a last
// 4-row strip at row 96.
TEST(ImageStage, StripSequenceAndProgressOfA100RowRead) {
  auto reader = makeReader(40, 100);
  RecordingProgressDelegate progress;
  reader->setProgressDelegate(&progress);
  const VXIScene scene(0, 0, 40, 100, 1.0);
  VXISceneBuffer buffer(rgb8(), 40, 100);
  ASSERT_EQ(reader->read(scene, buffer), VX_OK);

  const auto& strips = reader->seen().stripScenes;
  ASSERT_EQ(strips.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(strips[i], VXIScene(0, 16.0 * i, 40, i < 6 ? 16 : 4, 1.0)) << i;
  }
  // Two reports at 0 come before any strip, then the fraction of rows done: 16/100 = 0.16 per full
  // strip up to 0.96, and 1.0 after the 4-row strip.
  const float want[] = {0.0f, 0.0f, 0.16f, 0.32f, 0.48f, 0.64f, 0.80f, 0.96f, 1.0f};
  ASSERT_EQ(progress.fractions().size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(progress.fractions()[i], want[i]) << i;
  EXPECT_EQ(vxtest::verifyRead(*reader, buffer, scene), "");
  EXPECT_EQ(reader->getNumStrips(), 0);  // idle again
}

// A scene with no rows still runs the begin and end hooks once each, with no strip between them.
TEST(ImageStage, ZeroRowSceneStillBeginsAndEnds) {
  auto reader = makeReader(40, 100);
  RecordingProgressDelegate progress;
  reader->setProgressDelegate(&progress);
  VXISceneBuffer buffer(rgb8(), 10, 0);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 10, 0, 1.0), buffer), VX_OK);
  EXPECT_EQ(reader->seen().begins, 1);
  EXPECT_EQ(reader->seen().strips, 0);
  EXPECT_EQ(reader->seen().ends, 1);
  EXPECT_EQ(progress.fractions(), (std::vector<float>{0.0f, 1.0f}));
}

// Fractional scene edges must still give strips that tile the scene, so for every strip height the
// strip rows add up to the scene's row count.
TEST(ImageStage, FractionalScenesAreCutIntoAdjacentStrips) {
  for (int stripHeight : {1, 5, 16, 64}) {
    auto reader = makeReader(50, 90);
    ASSERT_EQ(reader->setStripHeight(stripHeight), VX_OK);
    const VXIScene scene(3.5, 2.5, 20.2, 37.3, 1.0);
    // The buffer is sized from the scene's own counts, so the test does not depend on how the
    // fractions are rounded.
    VXISceneBuffer buffer(rgb8(), scene.getNumCols(), scene.getNumRows());
    ASSERT_EQ(reader->read(scene, buffer), VX_OK) << stripHeight;
    EXPECT_EQ(vxtest::verifyRead(*reader, buffer, scene), "") << stripHeight;
    int rows = 0;
    for (const VXIScene& s : reader->seen().stripScenes) rows += s.getNumRows();
    EXPECT_EQ(rows, scene.getNumRows()) << stripHeight;
  }
}

// readBegin checks magnification first, then the scene's position against the image size at that
// magnification, then band indices, then data type. Several cases break more than one rule, so the
// status returned shows which check runs first.
TEST(ImageStage, ValidationOrderAndCodes) {
  SyntheticImageReader::Config c;
  c.width = 100;
  c.height = 80;
  c.minMagnification = 0.25;
  c.maxMagnification = 1.0;
  VXICountedRef<ProbeReader> reader;
  reader.adopt(ProbeReader::make(c));
  const VXIPixel rgb = rgb8();
  // Selects band 3, which the three-band image lacks; it also appears in cases that must fail
  // earlier, to show the band check comes later.
  VXIPixel band3(VXI_CS_MULTISPECTRAL, 1, VXI_DT_UINT8, nullptr);
  band3.getSample(0)->setBandIndex(3);
  VXIPixel negative(band3);
  negative.getSample(0)->setBandIndex(-2);
  VXIPixel wrongType(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);

  // Each case pairs a pixel and a scene with the status readBegin must return.
  struct Case {
    const VXIPixel* pixel;
    VXIScene scene;
    VXStatus want;
  } cases[] = {
      {&rgb, VXIScene(0, 0, 10, 10, 0.125), VX_ERR_MAGNIFICATION},   // below the range
      {&rgb, VXIScene(0, 0, 10, 10, 2.0), VX_ERR_MAGNIFICATION},     // above it
      {&rgb, VXIScene(0, 0, 10, 10, 0.3), VX_ERR_MAGNIFICATION},     // in range, not a power of two
      {&band3, VXIScene(-1, 0, 10, 10, 2.0), VX_ERR_MAGNIFICATION},  // magnification is checked first
      {&band3, VXIScene(-1, 0, 10, 10, 1.0), VX_ERR_SCENE_OUTSIDE},
      {&rgb, VXIScene(0, -0.6, 10, 10, 1.0), VX_ERR_SCENE_OUTSIDE},
      {&band3, VXIScene(95, 0, 10, 10, 1.0), VX_ERR_SCENE_OUTSIDE},  // position before pixel
      {&rgb, VXIScene(0, 0, 26, 10, 0.25), VX_ERR_SCENE_OUTSIDE},    // 25 columns at 0.25
      {&band3, VXIScene(0, 0, 10, 10, 1.0), VX_ERR_PIXEL_BANDS},
      {&negative, VXIScene(0, 0, 10, 10, 1.0), VX_ERR_PIXEL_BANDS},
      {&wrongType, VXIScene(0, 0, 10, 10, 1.0), VX_ERR_PIXEL_DATA_TYPE},
      {&rgb, VXIScene(0, 0, 25, 20, 0.25), VX_OK},
  };
  // Only a successful readBegin leaves a read open, so only then is readEnd needed before the next
  // case.
  for (const Case& k : cases) {
    EXPECT_EQ(reader->readBegin(*k.pixel, k.scene), k.want)
        << k.scene.getX() << " " << k.scene.getMagnification();
    if (k.want == VX_OK) {
      EXPECT_EQ(reader->readEnd(), VX_OK);
    }
  }
  // Exactly one case passed every check; refused scenes never reach the decode begin hook.
  EXPECT_EQ(reader->seen().begins, 1);

  // Hostile scenes end in a status, never in a crash or a runaway loop.
  const double nan = std::nan("");
  // NaN and infinite magnifications must come back as magnification errors.
  EXPECT_EQ(reader->readBegin(rgb, VXIScene(0, 0, 10, 10, nan)), VX_ERR_MAGNIFICATION);
  EXPECT_EQ(reader->readBegin(rgb, VXIScene(0, 0, 10, 10, INFINITY)), VX_ERR_MAGNIFICATION);
  // 1e300 is beyond the range of every integer type, so these scenes must be refused as outside
  // rather than wrap into a plausible size.
  EXPECT_EQ(reader->readBegin(rgb, VXIScene(0, 0, 1e300, 10, 1.0)), VX_ERR_SCENE_OUTSIDE);
  EXPECT_EQ(reader->readBegin(rgb, VXIScene(-1e300, 0, 10, 10, 1.0)), VX_ERR_SCENE_OUTSIDE);
  // An all-NaN scene may be accepted; if it is, it must have no strips so no strip loop runs, and
  // it must close normally.
  if (reader->readBegin(rgb, VXIScene(nan, nan, nan, nan, 1.0)) == VX_OK) {
    EXPECT_EQ(reader->getNumStrips(), 0);
    EXPECT_EQ(reader->readEnd(), VX_OK);
  }

  // A negative first column is refused before the dimensions are asked for.
  reader->dimsQueries = 0;
  // The counter stays 0 because a negative first column is refused before getDimsAtMag is called.
  EXPECT_EQ(reader->readBegin(rgb, VXIScene(-1, 0, 5, 5, 1.0)), VX_ERR_SCENE_OUTSIDE);
  EXPECT_EQ(reader->dimsQueries, 0);
}

// A buffer one row short (29 of 30) or one column narrow (39 of 40) fails before any decode
// begins.
TEST(ImageStage, ReadIntoTooSmallBufferFailsBeforeReadBegin) {
  auto reader = makeReader(40, 30);
  VXISceneBuffer shortBuffer(rgb8(), 40, 29);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 40, 30, 1.0), shortBuffer), VX_ERR_BUFFER_TOO_SMALL);
  VXISceneBuffer narrowBuffer(rgb8(), 39, 30);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 40, 30, 1.0), narrowBuffer), VX_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(reader->seen().begins, 0);
}

// The fourth poll stops the read after strips 0, 1 and 2; the read is still ended once and the
// reader is left idle.
TEST(ImageStage, InterruptDuringThirdStripEndsTheRead) {
  auto reader = makeReader(40, 100);
  // Poll 1 is readBegin's, polls 2, 3, 4 follow strips 0, 1, 2.
  RecordingInterruptDelegate interrupt(4, 51501);
  reader->setInterruptDelegate(&interrupt);
  VXISceneBuffer buffer(rgb8(), 40, 100);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 40, 100, 1.0), buffer), VX_SIG_INTERRUPTED);
  EXPECT_EQ(reader->seen().strips, 3);
  EXPECT_EQ(reader->seen().ends, 1);
  EXPECT_EQ(reader->getNumStrips(), 0);
}

TEST(ImageStage, DelegateAnswersStopEveryPhase) {
  // The n-th report or poll answering non-zero is what read returns; the
  // read is always ended (except when readBegin itself fails).
  for (int at = 1; at <= 9; ++at) {
    auto reader = makeReader(40, 100);
    // Answers 77 at the report numbered at, trying each of the nine reports of a 100-row read in
    // turn.
    RecordingProgressDelegate progress(at, 77);
    reader->setProgressDelegate(&progress);
    VXISceneBuffer buffer(rgb8(), 40, 100);
    EXPECT_EQ(reader->read(VXIScene(0, 0, 40, 100, 1.0), buffer), 77) << at;
    // Report 1 belongs to readBegin, so stopping there leaves no read to end; every later stop
    // falls inside an open read, which read ends.
    EXPECT_EQ(reader->seen().ends, at == 1 ? 0 : 1) << at;
    EXPECT_EQ(reader->getNumStrips(), 0) << at;
  }
  auto reader = makeReader(40, 100);
  // Interrupting at readBegin's own poll leaves no strips and an empty read scene.
  RecordingInterruptDelegate interrupt(1, 51501);
  reader->setInterruptDelegate(&interrupt);
  EXPECT_EQ(reader->readBegin(rgb8(), VXIScene(0, 0, 40, 100, 1.0)), VX_SIG_INTERRUPTED);
  EXPECT_EQ(reader->getNumStrips(), 0);
  EXPECT_EQ(reader->getReadScene(), VXIScene());
}

TEST(ImageStage, DecodeFailuresAndTheContextLeftBehind) {
  auto reader = makeReader(40, 100);
  const VXIScene scene(0, 0, 40, 100, 1.0);
  // The status set for the begin hook is what readBegin returns, with no strips set up; 0 clears
  // it.
  reader->failDecodeBegin(9);
  EXPECT_EQ(reader->readBegin(rgb8(), scene), 9);
  EXPECT_EQ(reader->getNumStrips(), 0);
  reader->failDecodeBegin(0);

  // A failed strip leaves the read open until readEnd.
  reader->failDecodeStrip(5, 1);
  // failDecodeStrip(5, 1) makes the strip with index 1 fail with 5.
  ASSERT_EQ(reader->readBegin(rgb8(), scene), VX_OK);
  EXPECT_EQ(reader->getNumStrips(), 7);
  VXISceneBuffer strip(rgb8(), 40, 16);
  EXPECT_EQ(reader->readStrip(strip, reader->getStripScene(0)), VX_OK);
  EXPECT_EQ(reader->readStrip(strip, reader->getStripScene(1)), 5);
  // A failed strip does not close the read: the 7 strips and the scene stay until readEnd.
  EXPECT_EQ(reader->getNumStrips(), 7);
  EXPECT_EQ(reader->getReadScene(), scene);
  EXPECT_EQ(reader->readEnd(), VX_OK);
  EXPECT_EQ(reader->getNumStrips(), 0);

  // read ends the read after a strip failure and reports the failure.
  reader->clearSeen();
  VXISceneBuffer buffer(rgb8(), 40, 100);
  // read hits the same failure at strip 1, returns 5 and still runs the end hook once.
  EXPECT_EQ(reader->read(scene, buffer), 5);
  EXPECT_EQ(reader->seen().ends, 1);
  // Clears the strip failure so the next read fails only in the end hook.
  reader->failDecodeStrip(0);

  reader->failDecodeEnd(6);
  // A failing end hook turns a read whose strips all succeeded into status 6, and the reader is
  // idle afterwards.
  EXPECT_EQ(reader->read(scene, buffer), 6);
  EXPECT_EQ(reader->getNumStrips(), 0);
}

TEST(ImageStage, ExceptionFromADecodeHookBecomesItsStatus) {
  auto reader = makeReader(40, 100);
  // The strip hook is set to throw; read returns the status it carries and still ends the read.
  reader->throwFromDecodeStrip(VX_ERR_NO_MEMORY);
  VXISceneBuffer buffer(rgb8(), 40, 100);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 40, 100, 1.0), buffer), VX_ERR_NO_MEMORY);
  EXPECT_EQ(reader->seen().ends, 1);
}

TEST(ImageStage, StripHeightBelowOneIsRefused) {
  auto reader = makeReader(40, 100);
  EXPECT_EQ(reader->setStripHeight(0), VX_ERR_BAD_PARAM);
  EXPECT_EQ(reader->setStripHeight(-3), VX_ERR_BAD_PARAM);
  // The refused heights leave the default of 16 in place.
  EXPECT_EQ(reader->getStripHeight(), 16);

  SyntheticImageReader::Config c;
  VXICountedRef<ProbeReader> probe;
  probe.adopt(ProbeReader::make(c));
  // Forcing 0 through the override skips setStripHeight's check, yet read refuses it before the
  // begin hook runs.
  probe->forcedStripHeight = 0;
  VXISceneBuffer buffer(rgb8(), 10, 10);
  EXPECT_EQ(probe->read(VXIScene(0, 0, 10, 10, 1.0), buffer), VX_ERR_BAD_PARAM);
  EXPECT_EQ(probe->seen().begins, 0);
}

TEST(ImageStage, NewReadDiscardsTheOldAndStripHeightChangesWaitForTheNext) {
  auto reader = makeReader(40, 100);
  ASSERT_EQ(reader->readBegin(rgb8(), VXIScene(0, 0, 40, 100, 1.0)), VX_OK);
  // Changing the height during an open read does not recut it: the 7 strips of 16 stay, and the
  // last one still starts at row 96 with 4 rows.
  ASSERT_EQ(reader->setStripHeight(50), VX_OK);
  EXPECT_EQ(reader->getNumStrips(), 7);
  EXPECT_EQ(reader->getStripScene(6), VXIScene(0, 96, 40, 4, 1.0));
  // A second readBegin without readEnd replaces the open read, and the new height cuts 100 rows
  // into 50 + 50.
  ASSERT_EQ(reader->readBegin(rgb8(), VXIScene(0, 0, 40, 100, 1.0)), VX_OK);
  EXPECT_EQ(reader->getNumStrips(), 2);
  EXPECT_EQ(reader->readEnd(), VX_OK);
}

TEST(ImageStage, ReducedMagnificationReadsTheSmallerGrid) {
  auto reader = makeReader(100, 81, 0.125, 1.0);
  const VXIScene scene(3, 4, 20, 17, 0.25);
  VXISceneBuffer buffer(rgb8(), 20, 17);
  // At 0.25 the 81 rows become 20.25, counted as 21, so rows 4 to 20 fit; the next call's 18 rows
  // would end past row 20.
  ASSERT_EQ(reader->read(scene, buffer), VX_OK);
  EXPECT_EQ(vxtest::verifyRead(*reader, buffer, scene), "");
  // The image at 0.25 is 25 x 21.
  EXPECT_EQ(reader->read(VXIScene(0, 4, 20, 18, 0.25), buffer), VX_ERR_SCENE_OUTSIDE);
}

TEST(ImageStage, FillWithBackgroundPrefersBackgroundThenNoDataThenMinimum) {
  SyntheticImageReader::Config c;
  // Signed 16-bit samples make the fallback fill value -32768.
  c.pixel = VXIPixel(VXI_CS_RGB, 3, VXI_DT_SINT16, nullptr);
  auto reader = SyntheticImageReader::createRef(c);
  const uint16_t order[] = {2, 0};
  // The buffer holds image bands 2 and 0 in that order and is 6 by 5, larger than the 4 by 3
  // scene.
  VXIPixel twoBands(*reader->getPixelProps(), order, 2);
  VXISceneBuffer buffer(twoBands, 6, 5);
  const VXIScene scene(0, 0, 4, 3, 1.0);

  // With neither a background nor a no-data pixel set, the scene area is filled with the data
  // type's minimum.
  ASSERT_EQ(reader->fillWithBackground(scene, buffer), VX_OK);
  // bufferSample takes band, column, row: column 3, row 2 is the scene's last pixel.
  EXPECT_EQ(vxtest::bufferSample(buffer, 0, 3, 2), -32768);
  EXPECT_EQ(vxtest::bufferSample(buffer, 0, 4, 2), 0);  // outside the scene: untouched

  VXIPixel noData(*reader->getPixelProps());
  // No-data values 100, 101 and 102 belong to image bands 0, 1 and 2.
  for (int b = 0; b < 3; ++b) noData.getSample(b)->setValueFromDouble(100 + b);
  ASSERT_EQ(reader->setNoDataPixel(&noData), VX_OK);
  ASSERT_EQ(reader->fillWithBackground(scene, buffer), VX_OK);
  EXPECT_EQ(vxtest::bufferSample(buffer, 0, 0, 0), 102);  // buffer band 0 holds image band 2
  EXPECT_EQ(vxtest::bufferSample(buffer, 1, 0, 0), 100);

  VXIPixel background(noData);
  // Once set, a background pixel takes precedence over the no-data pixel.
  background.setSampleValuesFromDouble(-7);
  ASSERT_EQ(reader->setBackgroundPixel(&background), VX_OK);
  ASSERT_EQ(reader->fillWithBackground(scene, buffer), VX_OK);
  EXPECT_EQ(vxtest::bufferSample(buffer, 1, 3, 2), -7);

  // A scene larger than the buffer is filled only as far as the buffer goes.
  ASSERT_EQ(reader->fillWithBackground(VXIScene(0, 0, 60, 50, 1.0), buffer), VX_OK);
  // Column 5, row 4 is the buffer's last pixel, filled because the 60 by 50 scene is cut to the
  // buffer.
  EXPECT_EQ(vxtest::bufferSample(buffer, 1, 5, 4), -7);
}

TEST(ImageStage, NeedsBandSelection) {
  auto reader = makeReader(10, 10);
  const VXIPixel rgb = rgb8();
  // The image's own bands in their own order need no selection; a reordering, or a two-band
  // subset, does.
  EXPECT_FALSE(reader->needsBandSelection(rgb));
  const uint16_t bgr[] = {2, 1, 0};
  EXPECT_TRUE(reader->needsBandSelection(VXIPixel(rgb, bgr, 3)));
  EXPECT_TRUE(reader->needsBandSelection(VXIPixel(rgb, nullptr, 2)));
}
