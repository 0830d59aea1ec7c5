// TIFF and JPEG files replaced on disk while a reader reads them. Both
// readers open their file again for each read (the JPEG reader for each
// fill of its decoder) and keep what the first open learnt: libtiff's
// directory with the strips' offsets, the JPEG header and the decoder's
// place in the data. A later read of another file at those places fails
// with 145014, and a fresh open reads the new file.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/model/VXICountedRef.h"
#include "sources/formats/JpegImageReader.h"
#include "sources/formats/TIFFImageWriter.h"
#include "sources/formats/TIFFXImageReader.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/HookedRead.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

constexpr uint32_t kSide = 400;

// Noise, which no coder shrinks much: the JPEG is many of its reader's
// fills long (cjpeg at quality 100 with a restart marker every row of
// blocks, so that the reader's scout checks it interval by interval), and
// the TIFF many strips (the project's writer).
std::vector<uint8_t> written(const std::string& path, VXIImageStage& source, bool jpeg) {
  if (jpeg) {
    VXStatus st = VX_OK;
    const auto planes = readWhole(source, &st);
    EXPECT_EQ(st, VX_OK);
    std::vector<uint8_t> ppm;
    const std::string header = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    ppm.assign(header.begin(), header.end());
    for (size_t i = 0; i < size_t(kSide) * kSide; ++i)
      for (const auto& plane : planes) ppm.push_back(uint8_t(plane[i]));
    writeFileBytes(path + ".ppm", ppm);
    EXPECT_EQ(runCommand("cjpeg -quality 100 -restart 1 -outfile '" + path + "' '" + path + ".ppm'"), 0);
  } else {
    TIFFImageWriter writer(false);
    EXPECT_EQ(writer.initialize(&source), VX_OK);
    EXPECT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
    EXPECT_EQ(writer.write(wholeScene(source)), VX_OK);
  }
  return readFileBytes(path);
}

VXICountedRef<VXIImageStage> openReader(const std::string& path, bool jpeg) {
  const VXFilePath file(path.c_str(), VX_TEXT_UTF8);
  if (jpeg) {
    auto reader = VXICountedRef<JpegImageReader>::adopting(JpegImageReader::create());
    EXPECT_EQ(reader->initialize(file, false), VX_OK);
    return VXICountedRef<VXIImageStage>(reader.get());
  }
  auto reader = VXICountedRef<TIFFXImageReader>::adopting(TIFFXImageReader::create());
  EXPECT_EQ(reader->initialize(file, false), VX_OK);
  return VXICountedRef<VXIImageStage>(reader.get());
}

}  // namespace

TEST(ReplacedRasterFile, LaterReadsFailAndAFreshOpenReadsTheNewFile) {
  const std::string dir = freshDir("replaced-raster");
  auto noise = makeNoisySource(VXI_CS_RGB, 3, kSide, kSide);
  auto smooth = makeSmoothSource(VXI_CS_RGB, 3, kSide, kSide);
  for (const bool jpeg : {false, true})
    for (const ReplacementCase& how : replacementCases()) {
      SCOPED_TRACE(std::string(jpeg ? "JPEG, " : "TIFF, ") + how.name);
      const std::string ext = jpeg ? ".jpg" : ".tif";
      const std::vector<uint8_t> before = written(dir + "/before" + ext, *noise, jpeg);
      const std::vector<uint8_t> after = written(dir + "/after" + ext, *smooth, jpeg);
      VXStatus st = VX_OK;
      const auto wanted = readWhole(*openReader(dir + "/after" + ext, jpeg), &st);
      ASSERT_EQ(st, VX_OK);

      const std::string path = dir + "/shown" + ext;
      ASSERT_TRUE(replaceFileByRename(path, before));
      VXICountedRef<VXIImageStage> reader = openReader(path, jpeg);
      ASSERT_NE(reader.get(), nullptr);
      (void)readScene(*reader, VXIScene(0, 0, kSide, 8, 1.0), &st);
      ASSERT_EQ(st, VX_OK);

      ASSERT_TRUE(replaceFile(how, path, after));
      // Rows in the middle (the JPEG reader's scout reads ahead to them for
      // damage first), rows further on, and the first rows again (the JPEG
      // decoder starts over from the file's beginning).
      (void)readScene(*reader, VXIScene(0, kSide / 2, kSide, 8, 1.0), &st);
      EXPECT_EQ(st, VX_ERR_STREAM_FILE_CHANGED);
      (void)readScene(*reader, VXIScene(0, kSide - 8, kSide, 8, 1.0), &st);
      EXPECT_EQ(st, VX_ERR_STREAM_FILE_CHANGED);
      (void)readScene(*reader, VXIScene(0, 0, kSide, 8, 1.0), &st);
      EXPECT_EQ(st, VX_ERR_STREAM_FILE_CHANGED);

      const auto got = readWhole(*openReader(path, jpeg), &st);
      ASSERT_EQ(st, VX_OK);
      EXPECT_TRUE(got == wanted) << "a fresh open reads the new file";
    }
}

// A file written over in place while a read holds it (cp; touch -r, cp -p
// and rsync --inplace -t put the time of the last write back): a strip
// whose file changed after its bytes were read and before it is handed
// back fails with 145014, and so does every later read. Both readers open
// their file for each strip (or fill) and hold nothing between: a file
// removed then is told as removed. The read is one strip, so that the
// change comes after its last bytes: no later open of the file in the
// same read would see it.
TEST(ReplacedRasterFile, WrittenOverBeforeTheReadHandsItBack) {
  const std::string dir = freshDir("written-over-raster");
  auto noise = makeNoisySource(VXI_CS_RGB, 3, kSide, kSide);
  auto smooth = makeSmoothSource(VXI_CS_RGB, 3, kSide, kSide);
  for (const bool jpeg : {false, true}) {
    const std::string ext = jpeg ? ".jpg" : ".tif";
    const std::vector<uint8_t> before = written(dir + "/before" + ext, *noise, jpeg);
    const std::vector<uint8_t> after = written(dir + "/after" + ext, *smooth, jpeg);
    for (const FileChangeCase& c : fileChangeCases(VX_ERR_STREAM_FILE_REMOVED)) {
      SCOPED_TRACE(std::string(jpeg ? "JPEG, " : "TIFF, ") + c.name);
      const auto open = [&](const std::string& path) {
        VXICountedRef<VXIImageStage> reader = openReader(path, jpeg);
        EXPECT_EQ(reader->setStripHeight(8), VX_OK);
        return reader;
      };
      const ChangeDuringRead r =
          readThroughChange(c, dir + "/shown" + ext, before, after, open, VXIScene(0, 0, kSide, 8, 1.0),
                            VXIScene(0, kSide / 2, kSide, 8, 1.0));
      ASSERT_TRUE(r.opened);
      EXPECT_EQ(r.read, c.read);
      EXPECT_TRUE(r.ran);
      EXPECT_TRUE(r.changed);
      EXPECT_EQ(r.later,
                c.change == FileChange::kRemoved ? VX_ERR_STREAM_FILE_REMOVED : VX_ERR_STREAM_FILE_CHANGED);
    }
  }
}

// The JPEG reader keeps the first damaged row its scout found, and fails
// the reads that need it at once. The damage is that of the bytes read:
// once the undamaged file replaces the damaged one, those reads say so, and
// a fresh open reads the new file as djpeg decodes it.
TEST(ReplacedRasterFile, KeptJpegDamageBelongsToTheFileItCameFrom) {
  const std::string dir = makeFixtures("make_jpeg_scan_fixtures.py");
  // Bytes before a restart marker: the rows above the damaged interval read.
  int firstRow = -1;
  const std::vector<uint8_t> text = readFileBytes(dir + "/index.txt");
  std::istringstream index(std::string(text.begin(), text.end()));
  std::string name;
  int djpegStatus = 0, marker = 0, row = 0;
  while (index >> name >> djpegStatus >> marker >> row)
    if (name == "restart_rst") firstRow = row;
  ASSERT_GT(firstRow, 0);
  const std::string path = dir + "/shown.jpg";
  ASSERT_TRUE(replaceFileByRename(path, readFileBytes(dir + "/restart_rst.jpg")));
  VXICountedRef<VXIImageStage> reader = openReader(path, true);
  ASSERT_NE(reader.get(), nullptr);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  VXStatus st = VX_OK;
  for (int i = 0; i < 2; ++i) {
    (void)readScene(*reader, VXIScene(0, firstRow, w, 16, 1.0), &st);
    EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED);
  }

  ASSERT_TRUE(replaceFileByRename(path, readFileBytes(dir + "/restart.jpg")));
  (void)readScene(*reader, VXIScene(0, firstRow, w, 16, 1.0), &st);
  EXPECT_EQ(st, VX_ERR_STREAM_FILE_CHANGED);

  const auto got = readScene(*openReader(path, true), VXIScene(0, firstRow, w, 16, 1.0), &st);
  ASSERT_EQ(st, VX_OK);
  const std::vector<double> want = expectedSamples(dir, "restart");
  ASSERT_EQ(want.size(), size_t(w) * size_t(h) * got.size());
  for (size_t b = 0; b < got.size(); ++b)
    for (size_t i = 0; i < size_t(w) * 16; ++i)
      ASSERT_EQ(got[b][i], want[b * size_t(w) * size_t(h) + size_t(firstRow) * size_t(w) + i])
          << "band " << b << " at " << i;
}
