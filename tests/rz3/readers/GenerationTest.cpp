/*
 * Checks how the stage manager classifies input by its 8-byte lead: four magic bytes, a major and
 * a minor version, then two more bytes. The table test runs the byte form and the stream form of
 * the generation sniff on the same leads. Where a row gives an open status, it also opens the bare
 * lead as a stream. The second test offers files that are too short, missing, a folder, or a FIFO
 * with no writer, and expects sniffing and opening to refuse each with a status rather than block.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "rz3/readers/OrvexImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// The lead with the given version; only bytes 4 and 5 vary across the table.
std::vector<uint8_t> lead(uint8_t major, uint8_t minor) { return {'v', 'o', 'r', 'x', major, minor, 0, 1}; }

// One table row: the expected sniff status, the generation and raster flag to expect when the
// sniff succeeds, and the status of opening the bare lead.
struct LeadCase {
  std::vector<uint8_t> bytes;
  VXStatus sniff;
  int generation;
  bool raster;
  VXStatus open;  // openStream on the bare 8 bytes; -1: not a bare-lead outcome
};

TEST(Generation, LeadTableAcceptsAndRefusesEveryMajorVersion) {
  // Majors 1 and 2 are generation 2, and 3.0 to 3.3 are generation 3. Version 3.4, any higher
  // minor and major 4 are generation 4, and major 4 is the only accepted row not marked raster.
  // Majors 0, 5 and 255 are refused as versions, and a change to the first magic letter is not
  // readable.
  const std::vector<LeadCase> cases = {
      {lead(1, 0), VX_OK, 2, true, -1},
      {lead(2, 7), VX_OK, 2, true, -1},
      {lead(3, 0), VX_OK, 3, true, -1},
      {lead(3, 3), VX_OK, 3, true, -1},
      {lead(3, 4), VX_OK, 4, true, -1},
      {lead(3, 200), VX_OK, 4, true, -1},
      {lead(4, 0), VX_OK, 4, false, VX_ERR_WAVELET_STREAM_V4},
      {lead(0, 0), VX_ERR_WAVELET_VERSION, 0, false, VX_ERR_WAVELET_VERSION},
      {lead(5, 0), VX_ERR_WAVELET_VERSION, 0, false, VX_ERR_WAVELET_VERSION},
      {lead(255, 0), VX_ERR_WAVELET_VERSION, 0, false, VX_ERR_WAVELET_VERSION},
      {{'V', 'o', 'r', 'x', 3, 4, 0, 1}, VX_ERR_WAVELET_NOT_READABLE, 0, false, VX_ERR_WAVELET_NOT_READABLE},
      {{'e', 'o', 'r', 'x', 3, 4, 0, 1}, VX_ERR_WAVELET_NOT_READABLE, 0, false, VX_ERR_WAVELET_NOT_READABLE},
  };
  for (const LeadCase& c : cases) {
    // The trace names the major byte of the row.
    SCOPED_TRACE(int(c.bytes[4]));
    int generation = 0;
    bool raster = false;
    EXPECT_EQ(OrvexImageStageManager::getGenerationFromLead(c.bytes.data(), generation, raster), c.sniff);
    if (c.sniff == VX_OK) {
      EXPECT_EQ(generation, c.generation);
      EXPECT_EQ(raster, c.raster);
    }
    // The stream form sniffs the same and leaves the stream at 0.
    auto mem = vxtest::memStreamFromBytes(c.bytes);
    // Moves the stream off 0 first, so the sniff cannot pass just by reading from wherever the
    // stream stands.
    EXPECT_EQ(mem->seek(5, VX_SEEK_BEGIN), VX_OK);
    generation = 0;
    EXPECT_EQ(OrvexImageStageManager::getGenerationOfFile(*mem, generation, raster), c.sniff);
    if (c.sniff == VX_OK) {
      EXPECT_EQ(generation, c.generation);
    }
    // Open is only tried on rows that give a status, and every such open must leave the manager
    // without a container.
    if (c.open != -1) {
      VXICountedRef<OrvexImageStageManager> m =
          VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
      auto s = vxtest::memStreamFromBytes(c.bytes);
      EXPECT_EQ(m->openStream(s.get(), 1, 3), c.open);
      EXPECT_EQ(m->getContainer(), nullptr);
    }
  }
}

TEST(Generation, ShortAndMissingFilesAreNotWaveletFiles) {
  const std::string dir = vxtest::scratchDir();
  const std::string seven = dir + "/seven.rz4";
  std::FILE* f = std::fopen(seven.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Seven bytes, one short of a whole lead.
  std::fwrite("vorx\x03\x04\x00", 1, 7, f);
  std::fclose(f);
  int generation = 0;
  bool raster = false;
  const VXFilePath sevenPath(seven.c_str(), VX_TEXT_UTF8);
  // Valid version bytes do not help: a lead that is too short reads as not readable, not as a
  // version error.
  EXPECT_EQ(OrvexImageStageManager::getGenerationOfFile(sevenPath, generation, raster),
            VX_ERR_WAVELET_NOT_READABLE);
  const VXFilePath missing((dir + "/no-such-file.rz3").c_str(), VX_TEXT_UTF8);
  EXPECT_EQ(OrvexImageStageManager::getGenerationOfFile(missing, generation, raster),
            VX_ERR_WAVELET_NOT_READABLE);

  VXICountedRef<OrvexImageStageManager> m =
      VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // The sniff reports not readable for both paths, but opening tells them apart: the short file is
  // not readable, while the missing one cannot be opened at its path.
  EXPECT_EQ(m->openPath(sevenPath, 1, 3), VX_ERR_WAVELET_NOT_READABLE);
  VXICountedRef<OrvexImageStageManager> m2 =
      VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  EXPECT_EQ(m2->openPath(missing, 1, 3), VX_ERR_WAVELET_OPEN_PATH);
  // A folder is no file to open.
  const VXFilePath folder(dir.c_str(), VX_TEXT_UTF8);
  EXPECT_EQ(OrvexImageStageManager::getGenerationOfFile(folder, generation, raster),
            VX_ERR_WAVELET_NOT_READABLE);
  VXICountedRef<OrvexImageStageManager> m4 =
      VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  EXPECT_EQ(m4->openPath(folder, 1, 3), VX_ERR_WAVELET_OPEN_PATH);
  VXICountedRef<OrvexImageStageManager> m3 =
      VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // A null stream is a parameter error, not a read failure.
  EXPECT_EQ(m3->openStream(nullptr, 1, 3), VX_ERR_BAD_PARAM);

  // A FIFO that nobody writes is refused at once, not waited on (the alarm
  // ends the program if it hangs).
  const std::string fifo = dir + "/nobody-writes.rz4";
  ::unlink(fifo.c_str());
  // Fails before the alarm is set if the FIFO cannot be made, so no alarm is left pending.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(30);
  const VXFilePath fifoPath(fifo.c_str(), VX_TEXT_UTF8);
  EXPECT_EQ(OrvexImageStageManager::getGenerationOfFile(fifoPath, generation, raster),
            VX_ERR_WAVELET_NOT_READABLE);
  VXICountedRef<OrvexImageStageManager> m5 =
      VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
  // The manager and the top-level reader must both refuse the FIFO as a path they cannot open,
  // without waiting for a writer.
  EXPECT_EQ(m5->openPath(fifoPath, 1, 3), VX_ERR_WAVELET_OPEN_PATH);
  auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
  EXPECT_EQ(reader->initialize(fifoPath, true, 1, 3), VX_ERR_WAVELET_OPEN_PATH);
  ::alarm(0);
  ::unlink(fifo.c_str());
}

}  // namespace
