// A JPEG 2000 file replaced on disk while the plug-in's reader shows it.
// The source keeps the boxes, the codestream's place and its survey of the
// tiles from its first open and closes the file between reads; a later
// read of another file at those offsets drew strips of it. It fails with
// 145014, and a fresh open reads the new file as opj_decompress does.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/model/VXICountedRef.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/HookedRead.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

constexpr int kSide = 128;

struct Opened {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
};

// The file opened as the plug-in opens a page's JP2.
Opened openPath(const std::string& path) {
  Opened o;
  o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  EXPECT_EQ(source->openFile(j2kPath(path), false), VX_OK);
  EXPECT_EQ(o.manager->open(source.release(), true), VX_OK);
  VXIImageStage* stage = nullptr;
  EXPECT_EQ(o.manager->createImageStage(0, &stage), VX_OK);
  o.stage = VXICountedRef<VXIImageStage>::adopting(stage);
  return o;
}

// Two pictures of four tiles, the second the first upside down, encoded
// as d/before.jp2 and d/after.jp2.
bool encodePictures(const std::string& d) {
  std::filesystem::create_directories(d);
  for (int flip : {0, 1}) {
    const std::string name = d + (flip ? "after" : "before");
    const auto sample = [&](int c, int x, int y) {
      return j2ktools::pattern(c, x, flip ? kSide - 1 - y : y, 8, false);
    };
    if (!j2ktools::writeRaw(name + ".raw", kSide, kSide, 3, 8, false, sample) ||
        !j2ktools::compress(name + ".raw", name + ".jp2", "-n 3 -t 64,64 -F 128,128,3,8,u"))
      return false;
  }
  return true;
}

VXStatus readScene(VXIImageStage& stage, const VXIScene& scene, Bytes* samples = nullptr) {
  VXISceneBuffer buffer(*stage.getPixelProps(), scene.getNumCols(), scene.getNumRows());
  const VXStatus st = stage.read(scene, buffer);
  if (samples != nullptr) *samples = planarBytes(buffer, 8);
  return st;
}

}  // namespace

TEST(Jpeg2000ReplacedFile, LaterReadsFailAndAFreshOpenReadsTheNewFile) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string d = scratchDir() + "/replaced-jp2/";
  ASSERT_TRUE(encodePictures(d));
  const Bytes before = j2ktools::readFile(d + "before.jp2"), after = j2ktools::readFile(d + "after.jp2");
  Bytes wanted;
  ASSERT_TRUE(j2ktools::decompressRaw(d + "after.jp2", 0, 0, 0, kSide, kSide, wanted));

  for (const ReplacementCase& how : replacementCases()) {
    SCOPED_TRACE(how.name);
    const std::string path = d + "shown.jp2";
    ASSERT_TRUE(replaceFileByRename(path, before));
    Opened o = openPath(path);
    ASSERT_NE(o.stage.get(), nullptr);
    ASSERT_EQ(readScene(*o.stage, VXIScene(0, 0, 64, kSide, 1.0)), VX_OK);

    ASSERT_TRUE(replaceFile(how, path, after));
    EXPECT_EQ(readScene(*o.stage, VXIScene(64, 0, 64, kSide, 1.0)), VX_ERR_STREAM_FILE_CHANGED);
    EXPECT_EQ(readScene(*o.stage, VXIScene(0, 0, 32, 64, 0.5)), VX_ERR_STREAM_FILE_CHANGED);
    // A reader made afterwards from the same open.
    VXIImageStage* second = nullptr;
    VXStatus made = o.manager->createImageStage(0, &second);
    auto held = VXICountedRef<VXIImageStage>::adopting(second);
    if (made == VX_OK) made = readScene(*held, VXIScene(64, 0, 64, kSide, 1.0));
    EXPECT_EQ(made, VX_ERR_STREAM_FILE_CHANGED);

    Opened fresh = openPath(path);
    ASSERT_NE(fresh.stage.get(), nullptr);
    Bytes got;
    ASSERT_EQ(readScene(*fresh.stage, VXIScene(0, 0, kSide, kSide, 1.0), &got), VX_OK);
    EXPECT_TRUE(sameBytes(got, wanted));
  }
}

// A file written over in place while a read holds it (cp; touch -r, cp -p
// and rsync --inplace -t put the time of the last write back): a strip
// whose file changed after its bytes were read and before it is handed
// back fails with 145014, and so does every later read. The reader holds
// its file open only while it reads bytes: a file removed then is told as
// removed (145015). The read is the whole picture in one strip, so that
// the change comes after its last bytes: no later open of the file in the
// same read would see it.
TEST(Jpeg2000ReplacedFile, WrittenOverBeforeTheReadHandsItBack) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  const std::string d = scratchDir() + "/written-over-jp2/";
  ASSERT_TRUE(encodePictures(d));
  const Bytes before = j2ktools::readFile(d + "before.jp2"), after = j2ktools::readFile(d + "after.jp2");
  for (const FileChangeCase& c : fileChangeCases(VX_ERR_STREAM_FILE_REMOVED)) {
    SCOPED_TRACE(c.name);
    const auto open = [](const std::string& path) {
      Opened o = openPath(path);
      if (o.stage.get() != nullptr) EXPECT_EQ(o.stage->setStripHeight(kSide), VX_OK);
      return o.stage;
    };
    const ChangeDuringRead r =
        readThroughChange(c, d + "shown.jp2", before, after, open, VXIScene(0, 0, kSide, kSide, 1.0),
                          VXIScene(0, 0, 64, kSide, 1.0));
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.read, c.read);
    EXPECT_TRUE(r.ran);
    EXPECT_TRUE(r.changed);
    if (c.change != FileChange::kRemoved) {
      EXPECT_EQ(r.later, VX_ERR_STREAM_FILE_CHANGED);
    }
  }
}
