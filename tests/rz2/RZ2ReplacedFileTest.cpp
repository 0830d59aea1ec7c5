// An RZ2 file replaced on disk while the plug-in's reader shows it: the
// reader keeps the header and the subbands' group indexes of its first
// open, so a later read of the new file's bytes at those offsets would draw
// noise. It fails with 145014, and a fresh open reads the new file.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXICountedRef.h"
#include "rz2/RZ2ImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/rz2/RZ2TestSupport.h"
#include "tests/support/HookedRead.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using namespace rz2test;

namespace {

std::vector<uint8_t> encodedPicture(uint32_t seed) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.blockWidth = opt.blockHeight = 16;
  opt.groupSize = 32;
  vxtest::RZ2EncodeResult enc;
  EXPECT_TRUE(vxtest::encodeRZ2(vxtest::makeRZ2TestPicture(80, 56, 3, seed), opt, enc));
  return enc.bytes;
}

// The whole picture as the reader reads the bytes from memory.
Decoded decodeOf(const std::vector<uint8_t>& bytes) {
  Decoded d;
  auto stream = vxtest::memStreamFromBytes(bytes);
  auto reader = VXICountedRef<RZ2ImageReader>::adopting(RZ2ImageReader::create());
  EXPECT_EQ(reader->initialize(nullptr, stream.get(), false, nullptr, 1, 3), VX_OK);
  EXPECT_EQ(readScene(*reader, 0, 0, 80, 56, 1.0, d), VX_OK);
  return d;
}

VXICountedRef<OrvexImageStageManager> openPath(const std::string& path) {
  installRZ2Readers();
  auto manager = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // The plug-in's hints: automatic memory, the file open only while read.
  EXPECT_EQ(manager->openPath(VXFilePath(path.c_str(), VX_TEXT_UTF8), 1, 3), VX_OK);
  return manager;
}

}  // namespace

TEST(RZ2ReplacedFile, LaterReadsFailAndAFreshOpenReadsTheNewFile) {
  const std::vector<uint8_t> before = encodedPicture(5), after = encodedPicture(9);
  const Decoded wanted = decodeOf(after);
  ASSERT_NE(decodeOf(before).bytes, wanted.bytes);
  for (const vxtest::ReplacementCase& how : vxtest::replacementCases()) {
    SCOPED_TRACE(how.name);
    const std::string path = vxtest::scratchDir() + "/replaced.rz2";
    ASSERT_TRUE(vxtest::replaceFileByRename(path, before));
    VXICountedRef<OrvexImageStageManager> manager = openPath(path);
    VXICountedRef<VXIImageStage> stage = manager->createImageStageRef(0);
    ASSERT_NE(stage.get(), nullptr);
    Decoded d;
    ASSERT_EQ(readScene(*stage, 0, 0, 40, 56, 1.0, d), VX_OK);

    ASSERT_TRUE(vxtest::replaceFile(how, path, after));
    EXPECT_EQ(readScene(*stage, 40, 0, 40, 56, 1.0, d), VX_ERR_STREAM_FILE_CHANGED);
    EXPECT_EQ(readScene(*stage, 0, 0, 20, 14, 0.25, d), VX_ERR_STREAM_FILE_CHANGED);
    // A reader made afterwards from the same open reads through the stream
    // too.
    VXStatus made = VX_OK;
    VXICountedRef<VXIImageStage> second = manager->createImageStageRef(0, &made);
    if (made == VX_OK) made = readScene(*second, 40, 0, 40, 56, 1.0, d);
    EXPECT_EQ(made, VX_ERR_STREAM_FILE_CHANGED);

    VXICountedRef<OrvexImageStageManager> fresh = openPath(path);
    VXICountedRef<VXIImageStage> now = fresh->createImageStageRef(0);
    ASSERT_NE(now.get(), nullptr);
    ASSERT_EQ(readScene(*now, 0, 0, 80, 56, 1.0, d), VX_OK);
    EXPECT_EQ(d.bytes, wanted.bytes);
  }
}

// A file written over in place while a read holds it (cp; touch -r, cp -p
// and rsync --inplace -t put the time of the last write back): a strip
// whose file changed after its bytes were read and before it is handed
// back fails with 145014, and so does every later read. The reader holds
// its file open only while it reads bytes: a file removed then is told as
// removed (145015).
TEST(RZ2ReplacedFile, WrittenOverBeforeTheReadHandsItBack) {
  const std::vector<uint8_t> before = encodedPicture(5), after = encodedPicture(9);
  for (const vxtest::FileChangeCase& c : vxtest::fileChangeCases(VX_ERR_STREAM_FILE_REMOVED)) {
    SCOPED_TRACE(c.name);
    const auto open = [](const std::string& path) { return openPath(path)->createImageStageRef(0); };
    const vxtest::ChangeDuringRead r =
        vxtest::readThroughChange(c, vxtest::scratchDir() + "/written-over.rz2", before, after, open,
                                  VXIScene(0, 0, 80, 56, 1.0), VXIScene(0, 0, 40, 56, 1.0));
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.read, c.read);
    EXPECT_TRUE(r.ran);
    EXPECT_TRUE(r.changed);
    if (c.change != vxtest::FileChange::kRemoved) {
      EXPECT_EQ(r.later, VX_ERR_STREAM_FILE_CHANGED);
    }
  }
}
