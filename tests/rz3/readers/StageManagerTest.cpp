/*
 * Tests OrvexImageStageManager on wavelet test files built in memory. It covers listing images,
 * splitting off the contents image as the auxiliary stage, making a new reader for each stage
 * request, and refusing unknown versions and generations. It also covers the automatic memory hint
 * and how thread counts pass down to the decoder. Most tests open files through
 * readertest::openFile; two small subclasses reach the protected record table and the postOpen
 * step and are opened with openStream. A record's level count stays zero until a reader has been
 * created for its image.
 */
#include <gtest/gtest.h>
#include <oneapi/tbb/info.h>

#include <vector>

#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrvexRZ2ReaderFactory.h"
#include "rz3/readers/OrvexSingleImageReaderBase.h"
#include "rz3/readers/RZ3SingleImageReaderBase.h"
#include "tests/rz3/readers/ReaderTestSupport.h"

using namespace Vantrel;
using readertest::openFile;

namespace {

// A one-band test image whose seed follows its id, so images of one file hold different samples;
// the size defaults to 40x32 with 16-sample subblocks.
vxtest::WaveletTestImage tile(uint32_t id, int levels, int width = 40, int height = 32) {
  vxtest::WaveletTestImage im;
  im.imageId = id;
  im.width = width;
  im.height = height;
  im.bands = 1;
  im.levels = levels;
  im.subblockSize = 16;
  im.seed = id + 3;
  return im;
}

TEST(StageManager, ListsImagesAndMakesOneReaderPerRequest) {
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 1), tile(1, 3), tile(2, 2)};
  auto f = openFile(file);
  ASSERT_EQ(f.status, VX_OK);
  OrvexImageStageManager& m = *f.manager;
  EXPECT_EQ(m.getNumImages(), 3);
  uint8_t v[4];
  ASSERT_EQ(m.getVersion(v[0], v[1], v[2], v[3]), VX_OK);
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(v[1], 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(m.getImageRecord(i), nullptr);
    EXPECT_EQ(m.getImageRecord(i)->generation, OrvexImageStageManager::kRecordRZ4);
    EXPECT_EQ(m.getImageRecord(i)->numLevels, 0);  // until the reader exists
  }
  EXPECT_EQ(m.getImageRecord(3), nullptr);
  EXPECT_EQ(m.getAuxiliaryRecord(), nullptr);

  // Set before any stage exists; the check below shows a new stage takes this count.
  m.setNumThreads(3);
  VXStatus st = VX_ERR_FAILURE;
  auto a = m.createImageStageRef(1, &st);
  ASSERT_EQ(st, VX_OK);
  auto b = m.createImageStageRef(1, &st);
  ASSERT_EQ(st, VX_OK);
  // Each request builds its own reader, even for the same index, and only then does record 1 learn
  // its three levels.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(m.getImageRecord(1)->numLevels, 3);
  EXPECT_EQ(dynamic_cast<OrvexImageReaderInterface&>(*a).getNumThreads(), 3);

  // The output starts as a non-null dummy, so the checks show that a refused index also writes
  // nullptr.
  VXIImageStage* none = reinterpret_cast<VXIImageStage*>(1);
  // With three images the valid indexes are 0 to 2, so 3 and -1 are both refused.
  EXPECT_EQ(m.createImageStage(3, &none), VX_ERR_BAD_PARAM);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(m.createImageStage(-1, &none), VX_ERR_BAD_PARAM);
}

TEST(StageManager, ContentsImageIsOnlyTheAuxiliaryStage) {
  vxtest::WaveletTestFile file;
  // Image 7 is named as the contents image below, so only image 0 stays in the list and the 20x16
  // image becomes the auxiliary one.
  file.images = {tile(0, 2, 40, 32), tile(7, 1, 20, 16)};
  file.contentsImageId = 7;
  auto f = openFile(file);
  ASSERT_EQ(f.status, VX_OK);
  EXPECT_EQ(f.manager->getNumImages(), 1);
  ASSERT_NE(f.manager->getAuxiliaryRecord(), nullptr);
  EXPECT_EQ(f.manager->getAuxiliaryRecord()->imageId, 7u);
  VXIImageStage* aux = nullptr;
  ASSERT_EQ(f.manager->createAuxiliaryImageStage(&aux), VX_OK);
  ASSERT_NE(aux, nullptr);
  // Width 20 shows that the auxiliary stage is the second tile, not the first.
  EXPECT_EQ(aux->getWidth(), 20u);
  EXPECT_EQ(f.manager->getAuxiliaryRecord()->numLevels, 1);
  // The stage handed out through the pointer is released by the caller.
  aux->release();

  // Without a contents packet there is no auxiliary stage, and that is no failure.
  file.contentsImageId = -1;
  auto g = openFile(file);
  EXPECT_EQ(g.manager->getNumImages(), 2);
  // Dummy again, so the check shows the call writes nullptr while still returning VX_OK.
  aux = reinterpret_cast<VXIImageStage*>(1);
  EXPECT_EQ(g.manager->createAuxiliaryImageStage(&aux), VX_OK);
  EXPECT_EQ(aux, nullptr);
}

// Reaches the record table, as a stage manager built on this one would.
class RecordEditingManager : public OrvexImageStageManager {
 public:
  static RecordEditingManager* create() { return new RecordEditingManager(); }
  // Writes straight into the manager's record table, so a test can give a record a generation the
  // manager has no reader for.
  void setGeneration(int index, int32_t generation) { m_records[size_t(index)].generation = generation; }
};

TEST(StageManager, UnknownVersionsAndGenerationsAreRefused) {
  // The container refuses a version it does not know; its status passes
  // through and the manager keeps no container.
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 1)};
  file.version[0] = 3;
  file.version[1] = 4;
  file.version[2] = 0;
  file.version[3] = 98;
  auto f = openFile(file);
  EXPECT_EQ(f.status, VX_ERR_RZ3_NOT_CONTAINER);
  EXPECT_EQ(f.manager->getContainer(), nullptr);

  // With the first version byte cleared the same file opens, as the assertion on openStream shows.
  file.version[0] = 0;
  auto stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  auto m = VXICountedRef<RecordEditingManager>::adopting(RecordEditingManager::create());
  ASSERT_EQ(m->openStream(stream.get(), 1, 3), VX_OK);
  // Generation 9 is not one the manager builds readers for, so creating the stage reports
  // VX_ERR_WAVELET_FORMAT_KIND and leaves the pointer null.
  m->setGeneration(0, 9);
  VXIImageStage* stage = nullptr;
  EXPECT_EQ(m->createImageStage(0, &stage), VX_ERR_WAVELET_FORMAT_KIND);
  EXPECT_EQ(stage, nullptr);
}

// Fails the last step of an open, after the container has read the file.
class FailingPostOpenManager : public OrvexImageStageManager {
 public:
  static FailingPostOpenManager* create() { return new FailingPostOpenManager(); }

 protected:
  // Fails after the container has read the stream, to test what the manager keeps after a late
  // failure.
  VXStatus postOpen() override { return VX_ERR_FAILURE; }
};

TEST(StageManager, FailedStreamOpenKeepsNoContainer) {
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 1)};
  auto stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  auto m = VXICountedRef<FailingPostOpenManager>::adopting(FailingPostOpenManager::create());
  EXPECT_EQ(m->openStream(stream.get(), 1, 3), VX_ERR_FAILURE);
  EXPECT_EQ(m->getContainer(), nullptr);
  // After the failed open, no images are listed and no stage can be made.
  EXPECT_EQ(m->getNumImages(), 0);
  VXIImageStage* stage = nullptr;
  EXPECT_NE(m->createImageStage(0, &stage), VX_OK);
  EXPECT_EQ(stage, nullptr);
}

TEST(StageManager, AutomaticMemoryHintBecomesPartialOnlyAboveTheBudget) {
  // Hint 1 becomes 2 only when the estimate is above 0x10000000; at exactly that value it stays 1,
  // and hints 2 to 4 pass through unchanged even at INT64_MAX.
  EXPECT_EQ(OrvexImageStageManager::adjustMemoryHint(1, 0x10000001), 2);
  EXPECT_EQ(OrvexImageStageManager::adjustMemoryHint(1, 0x10000000), 1);
  for (int32_t hint : {2, 3, 4}) EXPECT_EQ(OrvexImageStageManager::adjustMemoryHint(hint, INT64_MAX), hint);
  // A small file keeps every hint it was opened with.
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 1), tile(1, 1)};
  for (int32_t hint : {1, 2, 3, 4}) {
    // Two small tiles stay far below that limit, so each hint comes back as it was given.
    auto f = openFile(file, hint);
    ASSERT_EQ(f.status, VX_OK);
    EXPECT_EQ(f.manager->getMemoryUsageHint(), hint);
  }
}

TEST(StageManager, MissingPlanesetFailsTheEstimateOrTheFirstRead) {
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 2)};
  // The image is written without its planeset, so no estimate can be made for it.
  file.images[0].withPlaneset = false;
  // The automatic hint needs every image's estimate.
  auto automatic = openFile(file, 1);
  EXPECT_EQ(automatic.status, VX_ERR_RZ3_MISSING_PART);
  // Other hints open; the image then fails where its planes are needed.
  auto partial = openFile(file, 2);
  ASSERT_EQ(partial.status, VX_OK);
  VXStatus st = VX_ERR_FAILURE;
  // Making the stage still succeeds; the missing planes show up only on the first read.
  auto stage = partial.manager->createImageStageRef(0, &st);
  ASSERT_EQ(st, VX_OK);
  VXISceneBuffer buf(*stage->getPixelProps(), 8, 8);
  EXPECT_EQ(stage->read(VXIScene(0, 0, 8, 8, 1.0), buf), VX_ERR_RZ3_MISSING_PART);
}

TEST(StageManager, ThreadCountsTravelDownToTheDecoder) {
  vxtest::WaveletTestFile file;
  file.images = {tile(0, 2)};
  auto f = openFile(file);
  auto stage = f.manager->createImageStageRef(0);
  auto& reader = dynamic_cast<RZ3SingleImageReaderBase&>(*stage);
  // Before any read no decoder exists and the raw setting is returned as is.
  EXPECT_EQ(reader.getNumThreads(), -1);  // the raw setting until a decoder exists
  VXISceneBuffer buf(*stage->getPixelProps(), 8, 8);
  ASSERT_EQ(stage->read(VXIScene(0, 0, 8, 8, 1.0), buf), VX_OK);
  ASSERT_NE(reader.getDecoderTool(), nullptr);
  // Zero asks for the default, which reports TBB's default concurrency.
  reader.setNumThreads(0);
  EXPECT_EQ(reader.getNumThreads(), tbb::info::default_concurrency());
  reader.setNumThreads(3);
  EXPECT_EQ(reader.getNumThreads(), 3);
}

TEST(StageManager, Rz2ImagesReportThatTheirReaderIsMissing) {
  // A whole RZ2 file: one image of generation 1, whose reader the RZ2 codec
  // supplies; without it every caller gets the factory's status.
  std::vector<uint8_t> bytes = {'v', 'o', 'r', 'x', 2, 0, 0, 5};
  bytes.resize(64, 0);
  auto stream = vxtest::memStreamFromBytes(bytes);
  auto m = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // The open itself succeeds; the missing RZ2 reader is reported only when a stage is requested.
  ASSERT_EQ(m->openStream(stream.get(), 1, 3), VX_OK);
  EXPECT_EQ(m->getNumImages(), 1);
  EXPECT_EQ(m->getImageRecord(0)->generation, OrvexImageStageManager::kRecordRZ2);
  VXStatus st = VX_OK;
  auto stage = m->createImageStageRef(0, &st);
  EXPECT_EQ(st, OrvexRZ2ReaderFactory::kRZ2ReadersUnavailable);
  EXPECT_EQ(stage.get(), nullptr);

  // The top-level reader meets the same missing factory during initialize and returns its status.
  auto top = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  auto s2 = vxtest::memStreamFromBytes(bytes);
  EXPECT_EQ(top->initialize(s2.get(), nullptr, 1, 3), OrvexRZ2ReaderFactory::kRZ2ReadersUnavailable);
}

}  // namespace
