/*
 * Tests that a pass-through image filter forwards queries, setters and reads to its source stage.
 * A chain is built by initialising a filter over the current head and adopting it as the new head.
 * Reads therefore enter at the outermost filter and travel down to a SyntheticImageReader, and
 * what the reader recorded and returned is compared with a direct read. Other cases check the call
 * order across levels, a filter with its own strip height, release of a whole chain and answers
 * given with no source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageFilter.h"
#include "foundation/model/VXIOverrideStripHeight.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::RecordedCall;
using vxtest::RecordingProgressDelegate;
using vxtest::RecordingStage;
using vxtest::SyntheticImageReader;

namespace {

// Counts live instances so the release test can show that every filter in a chain is destroyed.
// The protected destructor stops instances from being deleted directly or created on the stack, so
// only the counted reference releases them.
class PassThrough : public VXIImageFilter {
 public:
  static int live;
  PassThrough() { ++live; }

 protected:
  ~PassThrough() override { --live; }
};
int PassThrough::live = 0;

// A filter that keeps its own strip height, as the tile cache does.
class OwnStripHeight : public VXIOverrideStripHeight<VXIImageFilter> {};

// Returns a raw pointer that the caller must adopt into a VXICountedRef. A failed init is reported
// by the EXPECT, but the filter is still returned.
VXIImageStage* filterOver(VXIImageStage* source) {
  auto* f = new PassThrough;
  EXPECT_EQ(f->init(source), VX_OK);
  return f;
}

VXIPixel rgb8() { return VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr); }

SyntheticImageReader::Config config300x200() {
  SyntheticImageReader::Config c;
  c.width = 300;
  c.height = 200;
  c.minMagnification = 0.25;
  c.geoCoord = VXIGeoCoord(500, 900, 2, -2, 0, 0, nullptr);
  return c;
}

}  // namespace

TEST(ImageFilter, PassThroughReportsItsSourceAndAddsTheFilteredFlag) {
  auto reader = SyntheticImageReader::createRef(config300x200());
  VXICountedRef<VXIImageStage> filter;
  filter.adopt(filterOver(reader.get()));
  EXPECT_EQ(filter->getWidth(), 300u);
  EXPECT_EQ(filter->getHeight(), 200u);
  EXPECT_EQ(filter->getPixelProps(), reader->getPixelProps());
  EXPECT_EQ(filter->getGeoCoord(), reader->getGeoCoord());
  EXPECT_EQ(filter->getMinMagnification(), 0.25);
  const VXIScene half(0, 0, 75, 100, 0.5);
  // The filter ORs its own flag into whatever the source reports, so for the full image at
  // magnification 1 the result is the flag alone.
  EXPECT_EQ(filter->getModifications(half), reader->getModifications(half) | VXI_MOD_FILTERED);
  EXPECT_EQ(filter->getModifications(VXIScene(0, 0, 300, 200, 1.0)), VXI_MOD_FILTERED);
  VXIScene clipped;
  EXPECT_TRUE(filter->getReaderScene(VXIScene(-10, 0, 50, 50, 1.0), clipped));
  // The left edge at -10 is cut to 0, so the width of 50 shrinks to 40 while the rows stay as
  // requested.
  EXPECT_EQ(clipped, VXIScene(0, 0, 40, 50, 1.0));
  // This value and the 3072 in the reader tests both fit columns × rows × 3 bytes counted in units
  // of 1024: 256 × 4 × 3 = 3072, which gives 3.
  EXPECT_EQ(filter->getEncodingCost(VXIScene(0, 0, 256, 4, 1.0)), 3);
}

TEST(ImageFilter, SettersAndDelegatesReachTheSource) {
  auto reader = SyntheticImageReader::createRef(config300x200());
  VXICountedRef<VXIImageStage> filter;
  filter.adopt(filterOver(reader.get()));
  VXIPixel bg = rgb8();
  bg.setSampleValuesFromDouble(3);
  ASSERT_EQ(filter->setBackgroundPixel(&bg), VX_OK);
  ASSERT_NE(reader->getBackgroundPixel(), nullptr);
  EXPECT_EQ(reader->getBackgroundPixel()->getSample(1)->getValueAsDouble(), 3);
  ASSERT_EQ(filter->setStripHeight(33), VX_OK);
  EXPECT_EQ(reader->getStripHeight(), 33);
  RecordingProgressDelegate progress;
  filter->setProgressDelegate(&progress);
  EXPECT_EQ(reader->getProgressDelegate(), &progress);
  ASSERT_EQ(filter->setGeoCoord(*filter->getGeoCoord()), VX_OK);  // own value, through the chain
  EXPECT_EQ(reader->getGeoCoord()->getX(), 500);
}

TEST(ImageFilter, ChainOfPassThroughFiltersReadsExactlyWhatItsReaderReads) {
  for (int stripHeight : {1, 7, 16, 64}) {
    auto reader = SyntheticImageReader::createRef(config300x200());
    VXICountedRef<VXIImageStage> head(reader.get());
    // Each new filter is initialised over the current head before it is adopted, so the previous
    // head stays reachable from it; the loop leaves three filters over the reader.
    for (int i = 0; i < 3; ++i) head.adopt(filterOver(head.get()));
    ASSERT_EQ(head->setStripHeight(stripHeight), VX_OK);
    for (const VXIScene& scene : {VXIScene(0, 0, 300, 200, 1.0), VXIScene(10.4, 3.6, 41.3, 77.7, 0.5)}) {
      VXISceneBuffer viaChain(rgb8(), scene.getNumCols(), scene.getNumRows());
      VXISceneBuffer direct(rgb8(), scene.getNumCols(), scene.getNumRows());
      ASSERT_EQ(head->read(scene, viaChain), VX_OK);
      ASSERT_EQ(reader->read(scene, direct), VX_OK);
      EXPECT_EQ(vxtest::verifyRead(*reader, viaChain, scene), "") << stripHeight;
      for (int b = 0; b < 3; ++b) {
        for (int r = 0; r < scene.getNumRows(); ++r) {
          // Rows are compared one at a time using getTotalNumCols as the stride, because a buffer
          // row may be wider than the scene; each column is one byte for uint8 samples.
          ASSERT_EQ(
              std::memcmp(static_cast<uint8_t*>(viaChain.getBandData(b)) + r * viaChain.getTotalNumCols(),
                          static_cast<uint8_t*>(direct.getBandData(b)) + r * direct.getTotalNumCols(),
                          scene.getNumCols()),
              0);
        }
      }
    }
  }
}

TEST(ImageFilter, BandSelectionPassesDownTheChainToTheReader) {
  auto reader = SyntheticImageReader::createRef(config300x200());
  VXICountedRef<VXIImageStage> head(reader.get());
  for (int i = 0; i < 2; ++i) head.adopt(filterOver(head.get()));
  const uint16_t order[] = {2, 0};
  VXIPixel wanted(rgb8(), order, 2);
  const VXIScene scene(5, 7, 100, 50, 1.0);
  VXISceneBuffer buffer(wanted, 100, 50);
  ASSERT_EQ(head->read(scene, buffer), VX_OK);
  EXPECT_EQ(vxtest::verifyRead(*reader, buffer, scene), "");
  // The default reader decodes all bands, so it sees 0, 1 and 2 even though the buffer asks only
  // for bands 2 and 0.
  EXPECT_EQ(reader->seen().beginBandIndexes, (std::vector<int>{0, 1, 2}));
}

TEST(ImageFilter, EveryLevelRunsTheProtocolWithTheSameStrips) {
  auto reader = SyntheticImageReader::createRef(config300x200());
  RecordingStage::Log log;
  VXICountedRef<VXIImageStage> head;
  head.adopt(RecordingStage::create(reader.get(), "inner", &log));
  head.adopt(RecordingStage::create(head.get(), "outer", &log));
  ASSERT_EQ(head->setStripHeight(40), VX_OK);
  RecordingProgressDelegate progress;
  head->setProgressDelegate(&progress);
  VXISceneBuffer buffer(rgb8(), 300, 100);
  ASSERT_EQ(head->read(VXIScene(0, 50, 300, 100, 1.0), buffer), VX_OK);

  // outer.readBegin -> inner.readBegin; per strip outer -> inner; then ends.
  std::vector<std::string> order;
  for (const auto& e : log) order.push_back(e.name + ":" + std::to_string(e.call.kind));
  // Rows 50 to 150 in strips of 40 give strips of 40, 40 and 20 rows. That makes three strip
  // entries (kind 1) per level between begin (kind 0) and end (kind 2).
  const std::vector<std::string> want = {"outer:0", "inner:0", "outer:1", "inner:1", "outer:1",
                                         "inner:1", "outer:1", "inner:1", "outer:2", "inner:2"};
  EXPECT_EQ(order, want);
  // From index 2 on, each outer entry is compared with the inner entry that follows it.
  for (size_t i = 2; i + 1 < log.size(); i += 2) EXPECT_EQ(log[i].call.scene, log[i + 1].call.scene);
  // The delegates live on the reader; all three levels report to it.
  EXPECT_EQ(progress.fractions().size(), 3u * (1 + 3 + 1));
}

TEST(ImageFilter, AFilterWithItsOwnStripHeightDrivesItsSourceInThoseStrips) {
  auto reader = SyntheticImageReader::createRef(config300x200());
  VXICountedRef<OwnStripHeight> filter;
  filter.adopt(new OwnStripHeight);
  EXPECT_EQ(filter->init(reader.get()), VX_OK);
  // Setting 50 here leaves the reader at its own 16. The filter then reads its source in strips of
  // 50, so 200 rows give 4 strips.
  ASSERT_EQ(filter->setStripHeight(50), VX_OK);
  EXPECT_EQ(reader->getStripHeight(), 16);
  VXISceneBuffer buffer(rgb8(), 300, 200);
  ASSERT_EQ(filter->read(VXIScene(0, 0, 300, 200, 1.0), buffer), VX_OK);
  EXPECT_EQ(reader->seen().strips, 4);
}

TEST(ImageFilter, ReleasingTheHeadFreesTheWholeChain) {
  const int readers = SyntheticImageReader::liveCount();
  {
    VXICountedRef<VXIImageStage> head;
    // After two filters are stacked, only head holds the chain, yet leaving the scope destroys
    // both filters and the reader.
    head.adopt(SyntheticImageReader::create(config300x200()));
    head.adopt(filterOver(head.get()));
    head.adopt(filterOver(head.get()));
    EXPECT_EQ(PassThrough::live, 2);
    EXPECT_EQ(SyntheticImageReader::liveCount(), readers + 1);
  }
  EXPECT_EQ(PassThrough::live, 0);
  EXPECT_EQ(SyntheticImageReader::liveCount(), readers);
}

TEST(ImageFilter, WithoutASourceItAnswersEmptyAndRefuses) {
  VXICountedRef<VXIImageStage> filter;
  // Never initialised: size and pixel queries answer empty, getModifications still adds the filter
  // flag, and setters and reads fail.
  filter.adopt(new PassThrough);
  EXPECT_EQ(filter->getWidth(), 0u);
  EXPECT_EQ(filter->getPixelProps(), nullptr);
  EXPECT_EQ(filter->getModifications(VXIScene()), VXI_MOD_FILTERED);
  EXPECT_EQ(filter->setStripHeight(8), VX_ERR_NOT_INITIALIZED);
  VXISceneBuffer buffer(rgb8(), 4, 4);
  EXPECT_NE(filter->read(VXIScene(0, 0, 4, 4, 1.0), buffer), VX_OK);
}
