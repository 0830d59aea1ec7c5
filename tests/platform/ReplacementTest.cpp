// The one way files are replaced: what stands at the temporary name or
// the path (a link put there by someone else) is never written through or
// changed, and a failure keeps the old file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/VXPlatformReplacement.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

std::string freshFolder(const std::string& name) {
  const std::string dir = vxtest::scratchDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  ASSERT_EQ(platformReplaceFile(path.c_str(), text.data(), text.size(), 0666), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = vxtest::readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Links planted where the bytes go, at each step: at the path before the
// write (refused), at the temporary name before it is made (never written
// through), in place of the temporary file before the commit (its target
// keeps its bits, which the old file's would otherwise be copied onto), and
// at the path after begin (refused at the commit). Each time the victim and
// the old file stay as they were, and the link stays a link.
TEST(Replacement, LinksAreNeverWrittenThroughOrChanged) {
  const std::string dir = freshFolder("replace-links");
  const std::string path = dir + "/out.txt", victim = dir + "/victim.txt";
  auto reset = [&] {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    writeText(victim, "victim", 0644);
    writeText(path, "old", 0600);
  };

  reset();
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", path.c_str()), 0);
  VXPlatformReplacement atPath;
  EXPECT_EQ(atPath.begin(path.c_str()), ELOOP);
  EXPECT_EQ(platformReplaceFile(path.c_str(), "new", 3, 0666), ELOOP);
  EXPECT_TRUE(S_ISLNK(modeOf(path)));
  EXPECT_EQ(readText(victim), "victim");

  reset();
  VXPlatformReplacement atTemporary;
  ASSERT_EQ(atTemporary.begin(path.c_str()), 0);
  ASSERT_FALSE(atTemporary.inPlace());
  const std::string temporary = atTemporary.writePath();
  ASSERT_EQ(::symlink("victim.txt", temporary.c_str()), 0);
  EXPECT_LT(atTemporary.create(0666), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(atTemporary.active());
  EXPECT_TRUE(S_ISLNK(modeOf(temporary))) << "what stands there is not ours to remove";
  EXPECT_EQ(readText(victim), "victim");
  EXPECT_EQ(readText(path), "old");

  reset();
  VXPlatformReplacement swapped;
  ASSERT_EQ(swapped.begin(path.c_str()), 0);
  const int fd = swapped.create(0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ASSERT_EQ(::close(fd), 0);
  ASSERT_EQ(::unlink(swapped.writePath().c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", swapped.writePath().c_str()), 0);
  EXPECT_EQ(swapped.commit(), ELOOP);
  EXPECT_EQ(modeOf(victim) & 0777, 0644u);
  EXPECT_EQ(readText(victim), "victim");
  EXPECT_EQ(readText(path), "old");

  reset();
  VXPlatformReplacement late;
  ASSERT_EQ(late.begin(path.c_str()), 0);
  std::FILE* f = late.createFile(0666);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fputs("new", f), 1);
  ASSERT_EQ(std::fclose(f), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", path.c_str()), 0);
  EXPECT_EQ(late.commit(), ELOOP);
  EXPECT_TRUE(S_ISLNK(modeOf(path)));
  EXPECT_EQ(readText(victim), "victim");
  EXPECT_EQ(names(dir), (std::vector<std::string>{"out.txt", "victim.txt"})) << "the temporary file went";
}

// A full disk: the write fails with the system's ENOSPC, the old file keeps
// its bytes and bits, and no temporary file is left.
TEST(Replacement, FullDiskKeepsTheOldFile) {
  const std::string dir = freshFolder("replace-full");
  vxtest::SmallDisk disk(dir, 4096);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const std::string path = dir + "/out.txt";
  writeText(path, "old", 0640);  // the disk's only block
  const std::string text(10000, 'n');
  EXPECT_EQ(platformReplaceFile(path.c_str(), text.data(), text.size(), 0666), ENOSPC);
  EXPECT_EQ(readText(path), "old");
  EXPECT_EQ(modeOf(path) & 0777, 0640u);
  EXPECT_EQ(names(dir), std::vector<std::string>{"out.txt"});
}

// A name the system owns takes a regular file only: a pipe (one this test
// holds open for reading, so that a write in place would not wait), a
// device, or a link to one is refused at once and stays as it was, with
// nothing written into it. An output a person names may still be a pipe.
TEST(Replacement, OwnNamesTakeRegularFilesOnly) {
  const std::string dir = freshFolder("replace-special");
  const std::string fifo = dir + "/fifo", link = dir + "/null";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
  const struct {
    std::string path;
    int refusal;
  } cases[] = {{fifo, ENXIO}, {"/dev/null", ENXIO}, {link, ELOOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const mode_t before = modeOf(c.path);
    EXPECT_EQ(VXPlatformReplacement::refusal(c.path.c_str(), VXReplaceTarget::kOwnFile), c.refusal);
    EXPECT_EQ(platformReplaceFile(c.path.c_str(), "new", 3, 0600, VXReplaceTarget::kOwnFile), c.refusal);
    VXPlatformReplacement own;
    EXPECT_EQ(own.begin(c.path.c_str(), VXReplaceTarget::kOwnFile), c.refusal);
    EXPECT_FALSE(own.active());
    EXPECT_EQ(modeOf(c.path), before);
  }
  char got[8];
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing was written into the pipe";
  EXPECT_EQ(platformWriteErrorText(ENXIO), "a pipe, device or socket stands at that name");

  EXPECT_EQ(platformReplaceFile(fifo.c_str(), "new", 3, 0600), 0);
  EXPECT_EQ(::read(reader, got, sizeof got), 3) << "a named output is written in place";
  EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"fifo", "null"})) << "no temporary file is left";
  ::close(reader);
}

// A name as long as the file system allows is written, in one-byte and in
// two-byte characters: the temporary name beside it keeps within the limit
// (the part taken from the name is cut, at a character's start) and stays
// its own for each replacement under way at once.
TEST(Replacement, TheLongestNamesAreWritten) {
  const std::string dir = freshFolder("replace-long");
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 32);
  std::string accented = limit % 2 ? "x" : "";
  while (accented.size() < size_t(limit)) accented += "\xc3\xa9";  // U+00E9, two bytes
  for (const std::string& name : {std::string(size_t(limit), 'n'), accented}) {
    SCOPED_TRACE(name.substr(0, 8));
    const std::string path = dir + "/" + name;
    ASSERT_EQ(name.size(), size_t(limit));
    EXPECT_EQ(platformReplaceFile(path.c_str(), "one", 3, 0666), 0);
    EXPECT_EQ(readText(path), "one");
    VXPlatformReplacement first, second;
    ASSERT_EQ(first.begin(path.c_str()), 0);
    ASSERT_EQ(second.begin(path.c_str()), 0);
    EXPECT_NE(first.writePath(), second.writePath());
    for (const VXPlatformReplacement* r : {&first, &second}) {
      const std::string temporary = std::filesystem::path(r->writePath()).filename().string();
      EXPECT_LE(temporary.size(), size_t(limit)) << temporary;
      const size_t stem = temporary.find(".~vx");
      ASSERT_NE(stem, std::string::npos) << temporary;
      EXPECT_EQ(name.compare(0, stem, temporary, 0, stem), 0) << temporary;
      EXPECT_NE(uint8_t(name[stem]) & 0xC0, 0x80) << "cut inside a character";
    }
    for (VXPlatformReplacement* r : {&first, &second}) {
      std::FILE* f = r->createFile(0666);
      ASSERT_NE(f, nullptr) << std::strerror(errno);
      ASSERT_GE(std::fputs(r == &first ? "two" : "three", f), 0);
      ASSERT_EQ(std::fclose(f), 0);
    }
    EXPECT_EQ(first.commit(), 0);
    EXPECT_EQ(second.commit(), 0);
    EXPECT_EQ(readText(path), "three");
  }
  EXPECT_EQ(names(dir).size(), 2u) << "no temporary file is left";
}

}  // namespace

namespace {

// What a signal handler removes: the temporary files of the replacements
// under way, never a path they replace or one already committed; each
// finished replacement gives its place back (more of them in turn than
// there are places), and one begun after still has its file removed.
TEST(Replacement, UnfinishedTemporaryFilesAreRemovedForASignal) {
  const std::string dir = freshFolder("unfinished");
  writeText(dir + "/kept.txt", "old", 0644);
  for (int i = 0; i < 2 * kMaxUnfinishedReplacements; ++i) {
    VXPlatformReplacement done;
    ASSERT_EQ(done.begin((dir + "/done.txt").c_str()), 0);
    const int fd = done.create(0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    if (i % 2 == 0)
      ASSERT_EQ(done.commit(), 0);
    else
      done.discard();
  }
  VXPlatformReplacement open;
  ASSERT_EQ(open.begin((dir + "/kept.txt").c_str()), 0);
  std::FILE* f = open.createFile(0644);
  ASSERT_NE(f, nullptr);
  ASSERT_GE(std::fputs("new", f), 0);
  ASSERT_EQ(std::fflush(f), 0);
  EXPECT_EQ(names(dir).size(), 3u);
  platformRemoveUnfinishedReplacements();
  EXPECT_EQ(names(dir), (std::vector<std::string>{"done.txt", "kept.txt"}));
  EXPECT_EQ(readText(dir + "/kept.txt"), "old");
  std::fclose(f);
  open.discard();
}

}  // namespace
