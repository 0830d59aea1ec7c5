// Wavelet files replaced on disk while a reader shows them. Every writer
// here writes a new file and renames it over the old one, and the readers
// keep what their first open learnt (the header, the planeset walk, the
// offsets of the planes): a later read must not take the new file's bytes
// at the old file's places, which drew noise. It fails with 145014, and a
// fresh open reads the new file.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/HookedRead.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using readertest::readScene;

namespace {

vxtest::WaveletTestImage picture(int layout, uint32_t seed) {
  vxtest::WaveletTestImage im;
  im.width = 96;
  im.height = 64;
  im.levels = 3;
  im.subblockSize = 16;
  im.layout = layout;
  im.seed = seed;
  return im;
}

std::vector<uint8_t> fileOf(const vxtest::WaveletTestImage& im) {
  vxtest::WaveletTestFile file;
  file.images = {im};
  return vxtest::buildWaveletTestFile(file);
}

VXICountedRef<OrvexImageStageManager> openPath(const std::string& path) {
  auto manager = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // The plug-in's hints: automatic memory, the file open only while read.
  EXPECT_EQ(manager->openPath(VXFilePath(path.c_str(), VX_TEXT_UTF8), 1, 3), VX_OK);
  return manager;
}

}  // namespace

TEST(ReplacedWaveletFile, LaterReadsFailAndAFreshOpenReadsTheNewFile) {
  struct Layout {
    const char* name;
    int layout;
  };
  for (const Layout& l : {Layout{"interleaved", 0}, Layout{"data first", 2}})
    for (const vxtest::ReplacementCase& how : vxtest::replacementCases()) {
      SCOPED_TRACE(std::string(l.name) + ", " + how.name);
      const vxtest::WaveletTestImage before = picture(l.layout, 3), after = picture(l.layout, 11);
      const std::string path = vxtest::scratchDir() + "/replaced.rz4";
      ASSERT_TRUE(vxtest::replaceFileByRename(path, fileOf(before)));

      VXICountedRef<OrvexImageStageManager> manager = openPath(path);
      VXICountedRef<VXIImageStage> stage = manager->createImageStageRef(0);
      ASSERT_NE(stage.get(), nullptr);
      std::unique_ptr<VXISceneBuffer> out;
      ASSERT_EQ(readScene(*stage, VXIScene(0, 0, 48, 64, 1.0), &out), VX_OK);
      EXPECT_EQ(readertest::comparePattern(before, *out, {0, 1, 2}, 0, 0), "");

      const std::vector<uint8_t> bytes = fileOf(after);
      ASSERT_TRUE(vxtest::replaceFile(how, path, bytes));

      // The half not read yet, the half read, and a level below.
      EXPECT_EQ(readScene(*stage, VXIScene(48, 0, 48, 64, 1.0)), VX_ERR_STREAM_FILE_CHANGED);
      EXPECT_EQ(readScene(*stage, VXIScene(0, 0, 48, 64, 1.0)), VX_ERR_STREAM_FILE_CHANGED);
      EXPECT_EQ(readScene(*stage, VXIScene(0, 0, 48, 32, 0.5)), VX_ERR_STREAM_FILE_CHANGED);
      // A reader made afterwards from what the first open learnt reads the
      // file through clones of its stream.
      VXStatus made = VX_OK;
      VXICountedRef<VXIImageStage> second = manager->createImageStageRef(0, &made);
      if (made == VX_OK) {
        ASSERT_NE(second.get(), nullptr);
        made = readScene(*second, VXIScene(48, 0, 48, 64, 1.0));
      }
      EXPECT_EQ(made, VX_ERR_STREAM_FILE_CHANGED);

      VXICountedRef<OrvexImageStageManager> fresh = openPath(path);
      VXICountedRef<VXIImageStage> now = fresh->createImageStageRef(0);
      ASSERT_NE(now.get(), nullptr);
      ASSERT_EQ(readScene(*now, VXIScene(0, 0, 96, 64, 1.0), &out), VX_OK);
      EXPECT_EQ(readertest::comparePattern(after, *out, {0, 1, 2}, 0, 0), "");
    }
}

// A file written over in place while a read holds it (cp, or any tool that
// saves in place; touch -r, cp -p and rsync --inplace -t then put the time
// of the last write back). The read's bytes are those of the file it began
// on: once they are read, a strip whose file changed before it is handed
// back fails with 145014, and so does every later read. A file removed
// then is read on from the files the reader holds open.
TEST(ReplacedWaveletFile, WrittenOverBeforeTheReadHandsItBack) {
  for (int layout : {0, 2}) {
    for (const vxtest::FileChangeCase& c : vxtest::fileChangeCases(VX_OK)) {
      SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(layout));
      const vxtest::WaveletTestImage before = picture(layout, 3), after = picture(layout, 11);
      const auto open = [](const std::string& path) { return openPath(path)->createImageStageRef(0); };
      const vxtest::ChangeDuringRead r = vxtest::readThroughChange(
          c, vxtest::scratchDir() + "/written-over.rz4", fileOf(before), fileOf(after), open,
          VXIScene(0, 0, 96, 64, 1.0), VXIScene(0, 0, 48, 64, 1.0));
      ASSERT_TRUE(r.opened);
      EXPECT_EQ(r.read, c.read);
      EXPECT_TRUE(r.ran);
      EXPECT_TRUE(r.changed);
      if (c.read == VX_OK) {
        EXPECT_EQ(readertest::comparePattern(before, *r.delivered, {0, 1, 2}, 0, 0), "");
      }
      if (c.change != vxtest::FileChange::kRemoved) {
        EXPECT_EQ(r.later, VX_ERR_STREAM_FILE_CHANGED);
      }
    }
  }
}
