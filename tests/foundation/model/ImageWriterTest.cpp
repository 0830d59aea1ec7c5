/*
 * Tests the writer's pull loop. write calls writeBegin, opens a read on the source image, passes
 * each strip the source fills to writeStrip, then ends both sides, with progress reports and
 * interrupt polls between strips. TestWriter overrides the hooks to log their order, record strip
 * sizes and first bytes, optionally check each sample against the reader's formula, and fail on
 * demand. A failing writeBegin stops everything; a failure after it still runs writeEnd and then
 * abort, and ends the source read. VXIBandRowBuffers is tested on its own for its grow-only
 * reservation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/model/VXIImageWriter.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/RecordingStage.h"
#include "tests/support/SyntheticImageReader.h"

using namespace Vantrel;
using vxtest::RecordingInterruptDelegate;
using vxtest::RecordingProgressDelegate;
using vxtest::SyntheticImageReader;

namespace {

// Records the hooks it sees and checks every strip against the reader's
// formula; optionally fails a hook.
class TestWriter : public VXIImageWriter {
 public:
  // Hook names in call order, compared against whole expected sequences.
  std::vector<std::string> calls;
  // Row count of each strip, showing how write cut the scene.
  std::vector<int> stripRows;
  // A non-OK value must stop write before the source is read.
  VXStatus failBegin = VX_OK;
  VXStatus failStrip = VX_OK;
  SyntheticImageReader* oracle = nullptr;  // to check pixels against
  bool scribble = false;                   // dirty the buffer after checking
  std::vector<uint8_t> firstBytes;         // byte 0 of band 0 of every strip

  VXStatus writeBegin(const VXIScene&) override {
    calls.push_back("begin");
    return failBegin;
  }
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& strip) override {
    calls.push_back("strip");
    stripRows.push_back(buffer.getNumRows());
    // With scribble set, this byte shows whether each new strip starts from zeroed memory.
    firstBytes.push_back(*static_cast<const uint8_t*>(buffer.getBandData(0)));
    if (oracle != nullptr) {
      for (int b = 0; b < buffer.getNumBands(); ++b)
        for (int r = 0; r < buffer.getNumRows(); ++r)
          for (int c = 0; c < buffer.getNumCols(); ++c) {
            // Rows lie getTotalNumCols apart, which can exceed the strip's column count, so the
            // index uses that stride.
            uint8_t got =
                static_cast<const uint8_t*>(buffer.getBandData(b))[r * buffer.getTotalNumCols() + c];
            // The strip's first column, first row and magnification turn the buffer position into
            // image coordinates for the oracle.
            double want = oracle->expectedSample(b, strip.getFirstCol() + c, strip.getFirstRow() + r,
                                                 strip.getMagnification());
            if (got != want) {
              ADD_FAILURE() << "band " << b << " row " << strip.getFirstRow() + r << " col " << c;
              // Returns at the first mismatch, so a bad strip gives one failure instead of one per
              // sample.
              return 1;
            }
          }
    }
    // Overwrites each band after the checks, so a buffer that is not cleared would show up in the
    // next strip.
    if (scribble)
      for (int b = 0; b < buffer.getNumBands(); ++b)
        std::memset(buffer.getBandData(b), 0xAB, size_t(buffer.getNumCols()) * size_t(buffer.getNumRows()));
    return failStrip;
  }
  VXStatus writeEnd() override {
    calls.push_back("end");
    return VX_OK;
  }
  // Logged so tests can see that abort follows writeEnd after a failure.
  VXStatus abort() override {
    calls.push_back("abort");
    return VX_OK;
  }
};

using Calls = std::vector<std::string>;

// A reader whose strips leave the buffer as they find it.
class UntouchingReader : public SyntheticImageReader {
 public:
  // Its decodeStrip succeeds without writing, so whatever the buffer held before decoding reaches
  // writeStrip.
  static UntouchingReader* create() {
    auto* r = new UntouchingReader(Config{});
    EXPECT_EQ(r->setUp(), VX_OK);
    return r;
  }

 protected:
  using SyntheticImageReader::SyntheticImageReader;
  VXStatus decodeStrip(VXISceneBuffer&, const VXIScene&) override { return VX_OK; }
};

}  // namespace

TEST(ImageWriter, PullsStripsAndReportsProgress) {
  auto reader = SyntheticImageReader::createRef({});
  TestWriter w;
  w.oracle = reader.get();
  RecordingProgressDelegate progress;
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  // 16 is the default strip height taken from the source.
  EXPECT_EQ(w.getStripHeight(), 16);
  // Four-row strips over the 10-row scene at row 5 give strips of 4, 4 and 2 rows.
  ASSERT_EQ(w.setStripHeight(4), VX_OK);
  w.setProgressDelegate(&progress);
  ASSERT_EQ(w.write(VXIScene(3, 5, 20, 10, 1.0)), VX_OK);
  EXPECT_EQ(w.calls, (Calls{"begin", "strip", "strip", "strip", "end"}));
  EXPECT_EQ(w.stripRows, (std::vector<int>{4, 4, 2}));
  ASSERT_EQ(progress.fractions().size(), 5u);
  // Two reports at 0, then 4/10 = 0.4, 8/10 = 0.8, and 1.0 after the 2-row strip.
  std::vector<float> want = {0.0f, 0.0f, 0.4f, 0.8f, 1.0f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(progress.fractions()[i], want[i]);
  EXPECT_EQ(reader->seen().ends, 1);
  EXPECT_EQ(w.getEncodingCost(VXIScene(0, 0, 1024, 1024, 1.0)), 3072);
}

TEST(ImageWriter, FailingWriteBeginEndsNothing) {
  auto reader = SyntheticImageReader::createRef({});
  TestWriter w;
  w.failBegin = 77;
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  // writeBegin's status is returned unchanged and nothing follows: no strip, no end, no abort, and
  // no source read.
  EXPECT_EQ(w.write(VXIScene(0, 0, 8, 8, 1.0)), 77);
  EXPECT_EQ(w.calls, (Calls{"begin"}));
  EXPECT_EQ(reader->seen().begins, 0);
}

TEST(ImageWriter, InterruptAfterFirstStripEndsEverything) {
  auto reader = SyntheticImageReader::createRef({});
  TestWriter w;
  // Polls: before the read, after strip 1.
  RecordingInterruptDelegate interrupt(2, VX_SIG_INTERRUPTED);
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  ASSERT_EQ(w.setStripHeight(4), VX_OK);
  w.setInterruptDelegate(&interrupt);
  // The second poll, after the first 4-row strip, stops the write; the source read, begun once, is
  // ended once.
  EXPECT_EQ(w.write(VXIScene(0, 0, 8, 10, 1.0)), VX_SIG_INTERRUPTED);
  EXPECT_EQ(w.calls, (Calls{"begin", "strip", "end", "abort"}));
  EXPECT_EQ(reader->seen().begins, 1);
  EXPECT_EQ(reader->seen().ends, 1);
}

TEST(ImageWriter, FailuresOfTheSourceAndTheSubclass) {
  {
    auto reader = SyntheticImageReader::createRef({});
    // The source fails its strip with index 1, so one strip reaches the writer before write
    // returns 55.
    reader->failDecodeStrip(55, 1);
    TestWriter w;
    ASSERT_EQ(w.setImage(reader.get()), VX_OK);
    ASSERT_EQ(w.setStripHeight(4), VX_OK);
    EXPECT_EQ(w.write(VXIScene(0, 0, 8, 10, 1.0)), 55);
    EXPECT_EQ(w.calls, (Calls{"begin", "strip", "end", "abort"}));
    EXPECT_EQ(reader->seen().ends, 1);
  }
  {
    auto reader = SyntheticImageReader::createRef({});
    TestWriter w;
    // At the default height of 16 the 10-row scene is a single strip, and its status 66 fails the
    // write.
    w.failStrip = 66;
    ASSERT_EQ(w.setImage(reader.get()), VX_OK);
    EXPECT_EQ(w.write(VXIScene(0, 0, 8, 10, 1.0)), 66);
    EXPECT_EQ(w.calls, (Calls{"begin", "strip", "end", "abort"}));
    EXPECT_EQ(reader->seen().ends, 1);
  }
  {
    // A scene the source refuses fails after writeBegin: end and abort run.
    auto reader = SyntheticImageReader::createRef({});
    TestWriter w;
    ASSERT_EQ(w.setImage(reader.get()), VX_OK);
    // The source refuses 1000 columns only in its readBegin, which runs after writeBegin.
    EXPECT_EQ(w.write(VXIScene(0, 0, 1000, 10, 1.0)), VX_ERR_SCENE_OUTSIDE);
    EXPECT_EQ(w.calls, (Calls{"begin", "end", "abort"}));
  }
  {
    auto reader = SyntheticImageReader::createRef({});
    // The only strip succeeds, but ending the source read fails with 44, and write still runs
    // writeEnd and abort.
    reader->failDecodeEnd(44);
    TestWriter w;
    ASSERT_EQ(w.setImage(reader.get()), VX_OK);
    EXPECT_EQ(w.write(VXIScene(0, 0, 8, 4, 1.0)), 44);
    EXPECT_EQ(w.calls, (Calls{"begin", "strip", "end", "abort"}));
  }
  {
    // Progress that asks to stop at the final report.
    auto reader = SyntheticImageReader::createRef({});
    TestWriter w;
    // A single 4-row strip gives three reports, two at 0 and 1.0 after the strip; answering 9 at
    // the third stops a write whose data all arrived.
    RecordingProgressDelegate progress(3, 9);
    ASSERT_EQ(w.setImage(reader.get()), VX_OK);
    w.setProgressDelegate(&progress);
    EXPECT_EQ(w.write(VXIScene(0, 0, 8, 4, 1.0)), 9);
    EXPECT_EQ(w.calls, (Calls{"begin", "strip", "end", "abort"}));
  }
}

TEST(ImageWriter, ZeroColumnsWritesNoStrip) {
  auto reader = SyntheticImageReader::createRef({});
  TestWriter w;
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  // No columns means no strip, but both writeBegin and writeEnd run and the source read is ended.
  EXPECT_EQ(w.write(VXIScene(0, 0, 0, 10, 1.0)), VX_OK);
  EXPECT_EQ(w.calls, (Calls{"begin", "end"}));
  EXPECT_EQ(reader->seen().ends, 1);
}

TEST(ImageWriter, BuffersAreZeroFilledWithoutBackground) {
  VXICountedRef<UntouchingReader> reader;
  reader.adopt(UntouchingReader::create());
  TestWriter w;
  w.scribble = true;
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  // Three 2-row strips; since the reader writes no samples, each first byte shows the buffer as
  // write hands it to the decoder.
  ASSERT_EQ(w.setStripHeight(2), VX_OK);
  ASSERT_EQ(w.write(VXIScene(0, 0, 8, 6, 1.0)), VX_OK);
  // The writer dirtied every strip; the next strip still starts from zero.
  EXPECT_EQ(w.firstBytes, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(ImageWriter, StripBeyondAddressableMemoryFailsInsteadOfTruncating) {
  SyntheticImageReader::Config config;
  // 0x7FFFFFFF columns times 4 rows is about 8.6e9 samples per band, too many to reserve; write
  // must report that rather than wrap the size.
  config.width = 0x7FFFFFFF;
  config.height = 8;
  auto reader = SyntheticImageReader::createRef(config);
  TestWriter w;
  ASSERT_EQ(w.setImage(reader.get()), VX_OK);
  ASSERT_EQ(w.setStripHeight(4), VX_OK);
  EXPECT_EQ(w.write(VXIScene(0, 0, 0x7FFFFFFF, 8, 1.0)), VX_ERR_WRITER_ROW_BUFFER);
  // The failure comes after writeBegin, so end and abort both run and the source read is ended.
  EXPECT_EQ(w.calls, (Calls{"begin", "end", "abort"}));
  EXPECT_EQ(reader->seen().ends, 1);
}

TEST(ImageWriter, SourceReferenceAndMissingSource) {
  TestWriter empty;
  // A null image is refused; without an image, write and setStripHeight fail without calling any
  // hook.
  EXPECT_EQ(empty.setImage(nullptr), VX_ERR_NULL_ARG);
  EXPECT_EQ(empty.write(VXIScene(0, 0, 1, 1, 1.0)), VX_ERR_NULL_ARG);
  EXPECT_EQ(empty.setStripHeight(4), VX_ERR_NOT_INITIALIZED);
  EXPECT_TRUE(empty.calls.empty());

  // liveCount counts existing synthetic readers, so the differences follow the writer's
  // references.
  int before = SyntheticImageReader::liveCount();
  {
    TestWriter w;
    SyntheticImageReader* first = SyntheticImageReader::create();
    SyntheticImageReader* second = SyntheticImageReader::create();
    ASSERT_EQ(w.setImage(first), VX_OK);
    first->release();  // the writer's reference keeps it
    EXPECT_EQ(SyntheticImageReader::liveCount(), before + 2);
    ASSERT_EQ(w.setImage(second), VX_OK);  // gives the first back
    second->release();
    EXPECT_EQ(SyntheticImageReader::liveCount(), before + 1);
  }
  // Destroying the writer gives back its reference to the second reader.
  EXPECT_EQ(SyntheticImageReader::liveCount(), before);
}

TEST(BandRowBuffers, ReserveGrowsOnlyAndFills) {
  // Band 0 has 8-bit and band 1 16-bit samples, so the bands need different byte sizes.
  VXISample s[2] = {VXISample(0, VXI_SC_OTHER, VXI_DT_UINT8), VXISample(1, VXI_SC_OTHER, VXI_DT_UINT16)};
  VXIPixel px(VXI_CS_MULTISPECTRAL, 2, VXI_DT_INVALID, s);
  VXIBandRowBuffers rows;
  rows.init(px);
  // Reserving zero samples is refused.
  EXPECT_FALSE(rows.reserve(0));
  ASSERT_TRUE(rows.reserve(100));
  EXPECT_TRUE(rows.reallocated());
  void* band1 = rows.getBandPointers()[1];
  // 100 samples of band 1 take 200 bytes; fill writes 0x5A into every byte, so byte 199 is the
  // band's last.
  rows.fill(0x5A);
  EXPECT_EQ(static_cast<uint8_t*>(band1)[199], 0x5A);
  // A smaller request keeps the memory: no reallocation and the same band pointer.
  ASSERT_TRUE(rows.reserve(50));
  EXPECT_FALSE(rows.reallocated());
  EXPECT_EQ(rows.getBandPointers()[1], band1);
  // 2^32 samples is refused.
  EXPECT_FALSE(rows.reserve(uint64_t(1) << 32));
}
