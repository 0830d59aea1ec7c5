#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ByteBuilder.h"
#include "tests/support/RZ3TestFileBuilder.h"
#include "tests/support/TestPaths.h"

namespace {
// The build folder: from the environment when the test runner passes it,
// else three levels above this program (tests/rz3/container).
std::string dumpTool() {
  std::string bin;
  if (const char* env = std::getenv("VX_BINARY_DIR")) {
    bin = env;
  } else {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    bin = self.parent_path().parent_path().parent_path().parent_path().string();
  }
  std::string path = bin + "/tools/vx-dump/vx-dump";
  return std::ifstream(path).good() ? path : std::string();
}

std::string writeScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = vxtest::scratchDir() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}
}  // namespace

// The inspection tool lists what the production writers put in a file.
TEST(VXDumpTool, ListsLeadPacketsImagesAndLayout) {
  const std::string tool = dumpTool();
  if (tool.empty()) GTEST_SKIP() << "vx-dump not built";
  vxtest::RZ3TestFile f;
  f.version = {3, 0, 26, 117};
  vxtest::RZ3TestImage a;
  a.withProperties = true;
  vxtest::RZ3TestImage b;
  b.imageId = 2;
  b.layout = 0;
  b.orderKind = 5;
  b.cropped = true;
  b.valid = {1, 1, 20, 10};
  f.images = {a, b};
  f.contents = true;
  f.contentsImageId = 2;
  vxtest::ByteBuilder withRZ2;
  withRZ2.bytes(vxtest::buildRZ3File(f)).packet(7, 5, {1, 2, 3, 4});
  const std::string path = writeScratch("dump.rz3", withRZ2.build());
  std::string out;
  ASSERT_EQ(vxtest::runCommand(tool + " --planes " + path, &out), 0) << out;
  for (const char* line :
       {"lead: vorx 3.0.26.117 (RZ3)", "packets: 7", "images: 3", "image 1 kind RZ3", "image 2 kind RZ3",
        "image 5 kind RZ2", "planeset: order 1 (pipelined) layout 2 (data first)",
        "planeset: order 5 (subband by subband) layout 0 (interleaved)", "valid 1,1-20,10", "cropped yes",
        "contents image: 2", "embedded bytes"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("stored: "), std::string::npos) << out;

  // Failures go to standard error, with the file, the step and the status.
  const std::string bad = writeScratch("bad.rz3", vxtest::ByteBuilder().text("vorx").u32(0x03000070).build());
  std::string badOut;
  EXPECT_EQ(vxtest::runCommand(tool + " " + bad + " 2>/dev/null", &badOut), 1);
  EXPECT_EQ(badOut, "");
  EXPECT_EQ(vxtest::runCommand(tool + " " + bad + " 2>&1 >/dev/null", &badOut), 1);
  EXPECT_NE(badOut.find("vx-dump: " + bad + ": cannot open: status 2006: not a container"), std::string::npos)
      << badOut;

  // Several files are dumped in turn; one that fails makes the run fail
  // without hiding the others.
  std::string both;
  EXPECT_EQ(vxtest::runCommand(tool + " " + path + " " + bad + " " + path + " 2>/dev/null", &both), 1);
  size_t first = both.find("file: " + path);
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_NE(both.find("file: " + path, first + 1), std::string::npos) << both;
}

// The packet-count limit is named, not only the generic text of its status.
TEST(VXDumpTool, PacketCountLimitIsNamed) {
  const std::string tool = dumpTool();
  if (tool.empty()) GTEST_SKIP() << "vx-dump not built";
  vxtest::ByteBuilder b;
  b.lead(3, 0, 26, 117);
  for (int i = 0; i < (1 << 18) + 1; ++i) b.packet(2, 1, {});
  const std::string path = writeScratch("many_packets.rz3", b.build());
  std::string out;
  EXPECT_EQ(vxtest::runCommand(tool + " " + path + " 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("more than 262144 packets, the most a file may hold: status 2012"), std::string::npos)
      << out;
}

// A FIFO without a writer is refused at once (timeout ends a hang).
TEST(VXDumpTool, FifoIsRefusedAtOnce) {
  const std::string tool = dumpTool();
  if (tool.empty()) GTEST_SKIP() << "vx-dump not built";
  const std::string fifo = vxtest::scratchDir() + "/dump.fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string out;
  EXPECT_EQ(vxtest::runCommand("timeout 30 " + tool + " " + fifo + " 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("vx-dump: " + fifo + ": not a regular file"), std::string::npos) << out;
  EXPECT_EQ(vxtest::runCommand("timeout 30 " + tool + " /dev/null 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("vx-dump: /dev/null: not a regular file"), std::string::npos) << out;
  ::unlink(fifo.c_str());
}

// An image whose header packet cannot be read fails the run with the reason.
TEST(VXDumpTool, UnreadableImageHeaderFails) {
  const std::string tool = dumpTool();
  if (tool.empty()) GTEST_SKIP() << "vx-dump not built";
  vxtest::ByteBuilder b;
  b.lead(3, 0, 26, 117).packet(1, 1, {0, 0, 0, 0, 0});  // a header body cut short
  const std::string path = writeScratch("short_header.rz3", b.build());
  std::string out;
  EXPECT_EQ(vxtest::runCommand(tool + " " + path + " 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("image 1: unreadable header: status 2001: read failed"), std::string::npos) << out;
}

// A file that is no RZ3/RZ4 container says that vx-dump reads only those;
// an RZ2 file, which starts with the same magic, is named as one.
TEST(VXDumpTool, FilesItDoesNotReadSaySo) {
  const std::string tool = dumpTool();
  if (tool.empty()) GTEST_SKIP() << "vx-dump not built";
  const std::string encoder =
      std::filesystem::path(tool).parent_path().parent_path().string() + "/vx-encode/vx-encode";
  if (!std::ifstream(encoder).good()) GTEST_SKIP() << "vx-encode not built";
  const std::string dir = vxtest::scratchDir() + "/dump_others";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(
      vxtest::runCommand("gdal_create -q -of GTiff -outsize 40 24 -bands 3 -burn 90 " + dir + "/pic.tif"), 0);
  ASSERT_EQ(vxtest::runCommand(encoder + " " + dir + "/pic.tif " + dir + "/pic.rz2 --levels 2 >/dev/null"),
            0);
  const struct {
    std::string file;
    std::string said;
  } cases[] = {
      {dir + "/pic.rz2", "vx-dump: " + dir + "/pic.rz2: an RZ2 file (lead vorx 1."},
      {dir + "/pic.rz2", "vx-dump reads RZ3 and RZ4 containers only (vx-scene " + dir + "/pic.rz2 --info"},
      {dir + "/pic.tif",
       "cannot open: status 2006: not a container of this format, or a damaged one: wrong magic \"vorx\" "
       "or a version not accepted, reserved or refused header flag bits; vx-dump reads RZ3 and RZ4 "
       "containers only"},
      {dir + "/missing.rz3", "vx-dump: " + dir + "/missing.rz3: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out;
    EXPECT_EQ(vxtest::runCommand(tool + " " + c.file + " 2>&1", &out), 1) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
  // The magic's words are not said of an RZ2 file, which has it.
  std::string rz2;
  EXPECT_EQ(vxtest::runCommand(tool + " " + dir + "/pic.rz2 2>&1", &rz2), 1);
  EXPECT_EQ(rz2.find("wrong magic"), std::string::npos) << rz2;
}
