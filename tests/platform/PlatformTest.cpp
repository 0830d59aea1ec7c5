/*
 * Exercises the thin platform layer: a recursive mutex bound to its owning thread, character-set
 * conversion with a replacement string, and file calls that return errno codes, with 0 meaning
 * success.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "platform/VXPlatformCodePage.h"
#include "platform/VXPlatformFiles.h"
#include "platform/VXPlatformMutex.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

TEST(PlatformMutex, OwnerMayRelockOthersCannotUnlock) {
  VXPlatformMutex m;
  ASSERT_TRUE(m.lock());
  ASSERT_TRUE(m.lock());
  int err = 0;
  bool foreignUnlock = true, foreignTry = true;
  // Another thread may neither unlock the mutex, which fails with EPERM in err, nor take it while
  // its owner still holds it.
  std::thread([&] {
    foreignUnlock = m.unlock(&err);
    foreignTry = m.tryLock();
  }).join();
  EXPECT_FALSE(foreignUnlock);
  EXPECT_EQ(err, EPERM);
  EXPECT_FALSE(foreignTry) << "still held by its owner";
  // The mutex was locked twice, so two unlocks are needed before another thread's tryLock
  // succeeds.
  EXPECT_TRUE(m.unlock());
  EXPECT_TRUE(m.unlock());
  std::thread([&] {
    foreignTry = m.tryLock();
    if (foreignTry) m.unlock();
  }).join();
  EXPECT_TRUE(foreignTry);
}

TEST(PlatformCodePage, ConvertsAndReplaces) {
  std::string out;
  ASSERT_TRUE(platformConvert("UTF-8", "ISO-8859-1",
                              "a\xC3\xA9\xE2\x82\xAC"
                              "b",
                              out, "?"));
  // The two-byte sequence has a one-byte ISO-8859-1 form. The three-byte one does not, so it
  // becomes the replacement string.
  EXPECT_EQ(out, "a\xE9?b");
  ASSERT_TRUE(platformConvert("UTF-8", "UTF-16LE", "A", out, "?"));
  EXPECT_EQ(out, std::string("A\0", 2));
  ASSERT_TRUE(platformConvert("UTF-8", "UTF-8", "x\xFFy\xE2\x82", out, "#"));
  // Even a same-set conversion validates its input, so each bad part gets the replacement.
  EXPECT_EQ(out, "x#y#") << "stray byte and a cut-off sequence";
  EXPECT_FALSE(platformConvert("NO-SUCH-SET", "UTF-8", "x", out, "?"));
  platformSetAnsiCodePage("CP1252");
  EXPECT_EQ(platformAnsiCodePage(), "CP1252");
  // Passing null reverts to a default, which must be non-empty.
  platformSetAnsiCodePage(nullptr);
  EXPECT_FALSE(platformAnsiCodePage().empty());
}

TEST(PlatformFiles, StatMakeRemoveDelete) {
  std::string dir = vxtest::scratchDir() + "/plat";
  EXPECT_EQ(platformMakeDirectory(dir.c_str()), 0);
  EXPECT_EQ(platformMakeDirectory(dir.c_str()), EEXIST);
  VXPlatformFileInfo info;
  ASSERT_EQ(platformStat(dir.c_str(), info), 0);
  EXPECT_TRUE(info.isDirectory);
  std::string file = dir + "/f";
  std::ofstream(file) << "12345";
  ASSERT_EQ(platformStat(file.c_str(), info), 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_GT(info.creation, 0);
  // Each file call refuses the wrong kind of entry with its errno: deleting a directory gives
  // EISDIR, and removing a non-empty one gives ENOTEMPTY.
  EXPECT_EQ(platformDeleteFile(dir.c_str()), EISDIR);
  EXPECT_EQ(platformRemoveDirectory(dir.c_str()), ENOTEMPTY);
  EXPECT_EQ(platformDeleteFile(file.c_str()), 0);
  EXPECT_EQ(platformStat(file.c_str(), info), ENOENT);
  EXPECT_EQ(platformRemoveDirectory(dir.c_str()), 0);
  EXPECT_EQ(platformStat(nullptr, info), EINVAL);
}
