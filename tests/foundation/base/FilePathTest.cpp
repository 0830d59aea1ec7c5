/*
 * Checks how VXFilePath splits, joins and converts path text, how the UTF-8, UTF-16 and ANSI
 * conversion helpers treat ill-formed input, and how the file-system functions report success and
 * errors. The path tests build every path from UTF-8 text through the helper u. The FileSystem
 * fixture gives each of its tests a working directory under the shared scratch directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/base/VXUtilException.h"
#include "platform/VXPlatformCodePage.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

// Reads the text as UTF-8 rather than in the ANSI code page, so the case tables below mean the
// same bytes on every platform.
VXFilePath u(const char* s) { return VXFilePath(s, VX_TEXT_UTF8); }

}  // namespace

TEST(FilePath, IsAbsolute) {
  // A path is absolute after a doubled separator of either kind, after a drive letter followed by
  // a separator, or after a single leading '/'. "C:x", a lone leading backslash and a digit before
  // the colon are not absolute.
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {{"\\\\server\\x", true}, {"//server/x", true}, {"C:/x", true},  {"c:\\x", true},
               {"/tmp/a.rz3", true},    {"/", true},          {"C:x", false},  {"x\\y", false},
               {"\\x", false},          {"", false},          {"1:\\x", false}};
  for (const auto& c : cases) EXPECT_EQ(u(c.path).isAbsolute(), c.absolute) << c.path;
  // A default-constructed path has no text and is never absolute.
  EXPECT_FALSE(VXFilePath().isAbsolute());
}

TEST(FilePath, FileNameAndParent) {
  // A trailing separator stays with the file name: "C:\\dir\\" gives "dir\\" with parent "C:\\". A
  // root is its own name and parent, and a bare name, even an empty one, has "." as parent. Both
  // '/' and '\\' split a path, as "a/b\\c" shows.
  struct Case {
    const char* path;
    const char* fileName;
    const char* parent;
  } cases[] = {
      {"C:\\dir\\", "dir\\", "C:\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"abc", "abc", "."},
      {"C:\\file", "file", "C:\\"},
      {"C:\\dir\\file", "file", "C:\\dir"},
      {"\\file", "file", "\\"},
      {"/", "/", "/"},
      {"\\\\server\\share", "share", "\\\\server"},
      {"dir\\file\\", "file\\", "dir"},
      {"/tmp/a.rz3", "a.rz3", "/tmp"},
      {"/a.rz3", "a.rz3", "/"},
      {"a/b\\c", "c", "a/b"},
      {"", "", "."},
  };
  for (const auto& c : cases) {
    VXFilePath p = u(c.path);
    EXPECT_STREQ(p.fileName(), c.fileName) << c.path;
    EXPECT_STREQ(p.parent().text(), c.parent) << c.path;
  }
}

TEST(FilePath, ExtensionAndReplaceExtension) {
  // extension takes the text after the last dot even when a separator follows it ("a.b\\file"
  // gives "b\\file"), while replaceExtension appends ".tfw" there. A null new extension leaves the
  // dot: "img.rz3" becomes "img.".
  struct Case {
    const char* path;
    const char* extension;
    const char* newExt;
    const char* replaced;
  } cases[] = {
      {"a.b\\file", "b\\file", "tfw", "a.b\\file.tfw"},
      {"file", "", "tfw", "file.tfw"},
      {"img.rz3", "rz3", "tfw", "img.tfw"},
      {"/data/x.y.tif", "tif", "tfw", "/data/x.y.tfw"},
      {"", "", "tfw", ".tfw"},
      {"img.rz3", "rz3", nullptr, "img."},
  };
  for (const auto& c : cases) {
    VXFilePath p = u(c.path);
    EXPECT_STREQ(p.extension(), c.extension) << c.path;
    EXPECT_STREQ(p.replaceExtension(c.newExt).text(), c.replaced) << c.path;
  }
}

TEST(FilePath, JoiningParts) {
  EXPECT_STREQ(VXFilePath("C:\\", "data", VX_TEXT_UTF8).text(), "C:\\data");
  // A part's trailing separator is not doubled, and a relative path joins with '\\', so "dir/" +
  // "sub" + "f.rz3" gives "dir\\sub\\f.rz3".
  EXPECT_STREQ(VXFilePath("dir/", "sub", "f.rz3", VX_TEXT_UTF8).text(), "dir\\sub\\f.rz3");
  EXPECT_STREQ(VXFilePath("a", "\\b", VX_TEXT_UTF8).text(), "a\\\\b") << "a part keeps its own separators";
  // A Linux absolute path joins with '/'.
  EXPECT_STREQ(VXFilePath("/tmp/", "cache", "x.olt", VX_TEXT_UTF8).text(), "/tmp/cache/x.olt");
  EXPECT_STREQ(VXFilePath("/", "x", VX_TEXT_UTF8).text(), "/x");
  EXPECT_STREQ(VXFilePath(u("dir"), u("f.rz3")).text(), "dir\\f.rz3");
  EXPECT_STREQ(VXFilePath(u("/d"), u("e"), u("f")).text(), "/d/e/f");

  VXFilePath p = u("C:\\base\\file.rz3");
  // A part may point into the current text.
  p.assignParts(p.text(), p.fileName());
  EXPECT_STREQ(p.text(), "C:\\base\\file.rz3\\file.rz3");
  // A null second part ends the list, so the third part is dropped.
  p.assignParts("x", nullptr, "ignored-without-second");
  EXPECT_STREQ(p.text(), "x");
}

TEST(FilePath, CopiesAndForms) {
  VXFilePath a = u("dir\\sub\\f.rz3");
  // The system form turns each backslash into '/'.
  EXPECT_STREQ(a.systemPath(), "dir/sub/f.rz3");
  VXFilePath b = a;
  EXPECT_STREQ(b.text(), a.text());
  // The copy owns its own buffer: equal text at a different address.
  EXPECT_NE(b.text(), a.text());
  b = u("\\\\srv\\share");
  // Assigning new text must rebuild the cached system form, here from "\\\\srv\\share" to
  // "//srv/share".
  EXPECT_STREQ(b.systemPath(), "//srv/share") << "cached form follows the new text";
  const char16_t* w = a.widePath();
  ASSERT_NE(w, nullptr);
  // The wide form keeps the backslashes of the text.
  EXPECT_EQ(std::u16string(w), u"dir\\sub\\f.rz3");
  VXFilePath moved = std::move(a);
  EXPECT_STREQ(moved.systemPath(), "dir/sub/f.rz3");
  // Null text stays null through text() and widePath(), and the path counts as empty.
  VXFilePath nul(static_cast<const char*>(nullptr), VX_TEXT_UTF8);
  EXPECT_EQ(nul.text(), nullptr);
  EXPECT_TRUE(nul.isEmpty());
  EXPECT_EQ(nul.widePath(), nullptr);
  // The UTF-16 constructor stores UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_STREQ(VXFilePath(u"/tmp/\u00e9t\u00e9").text(), "/tmp/\xc3\xa9t\xc3\xa9");
}

// Eight threads ask one fresh path for its cached forms at once; equal pointers show each form is
// built once and shared. The 50 rounds give the race more chances to show.
TEST(FilePath, CachedFormsAreSafeToBuildFromManyThreads) {
  for (int round = 0; round < 50; ++round) {
    VXFilePath p = u("C:\\some\\fairly\\long\\path\\name.rz3");
    std::vector<std::thread> threads;
    std::vector<const char16_t*> wide(8);
    std::vector<const char*> sys(8);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        wide[t] = p.widePath();
        sys[t] = p.systemPath();
        // The ANSI form is requested only so that its build races with the others.
        p.ansiPath();
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 1; t < 8; ++t) {
      EXPECT_EQ(wide[t], wide[0]);
      EXPECT_EQ(sys[t], sys[0]);
    }
  }
}

// The strict converter returns the UTF-16 text decoded before the first ill-formed sequence and
// drops the rest. The caller frees the result with std::free, and null input gives null.
TEST(TextConvert, StrictUtf8ToUtf16StopsAtIllFormedInput) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"ab\xC0"
       "cd",
       u"ab"},  // overlong lead
      {"x\xE2\x82\xAC"
       "y",
       u"x\u20AC"
       "y"},                                  // euro sign
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},  // surrogate pair
      {"ok\xED\xA0\x80"
       "z",
       u"ok"},                        // encoded surrogate
      {"ok\xF4\x90\x80\x80", u"ok"},  // above U+10FFFF
      {"cut\xE2\x82", u"cut"},        // sequence cut off by the end
      {"e\xE0\x80\x80", u"e"},        // overlong three-byte form
      {"", u""},
  };
  for (const auto& c : cases) {
    char16_t* w = utf8ToUtf16(c.utf8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), c.utf16) << c.utf8;
    std::free(w);
  }
  EXPECT_EQ(utf8ToUtf16(nullptr), nullptr);
}

// An unpaired surrogate, low (0xDC00) or high (0xD800 followed by 'b'), ends the output at the
// text before it.
TEST(TextConvert, Utf16ToUtf8StopsAtLoneSurrogate) {
  const char16_t lone[] = {u'a', 0xDC00, u'b', 0};
  char* s = utf16ToUtf8(lone);
  EXPECT_STREQ(s, "a");
  std::free(s);
  const char16_t high[] = {u'a', 0xD800, u'b', 0};
  s = utf16ToUtf8(high);
  EXPECT_STREQ(s, "a");
  std::free(s);
  s = utf16ToUtf8(u"\u00e9\U0001F600");
  EXPECT_STREQ(s, "\xc3\xa9\xF0\x9F\x98\x80");
  std::free(s);
}

TEST(TextConvert, AnsiCodePageThroughIconv) {
  platformSetAnsiCodePage("ISO-8859-1");
  char* utf8 = ansiToUtf8("caf\xE9");
  EXPECT_STREQ(utf8, "caf\xC3\xA9");
  std::free(utf8);
  // A character Latin-1 lacks becomes '?'; the rest survives.
  char* ansi = utf8ToAnsi(
      "\xE2\x82\xAC"
      "5 caf\xC3\xA9");
  EXPECT_STREQ(ansi, "?5 caf\xE9");
  std::free(ansi);
  // ANSI input is stored as UTF-8, and ansiPath converts it back to the Latin-1 bytes.
  VXFilePath p("/tmp/caf\xE9", VX_TEXT_ANSI);
  EXPECT_STREQ(p.text(), "/tmp/caf\xC3\xA9");
  EXPECT_STREQ(p.ansiPath(), "/tmp/caf\xE9");
  platformSetAnsiCodePage("UTF-8");
  // With UTF-8 as the ANSI code page, the invalid byte 0xFF becomes U+FFFD (EF BF BD).
  char* bad = ansiToUtf8(
      "a\xFF"
      "b");
  EXPECT_STREQ(bad,
               "a\xEF\xBF\xBD"
               "b")
      << "undecodable bytes become U+FFFD";
  std::free(bad);
  platformSetAnsiCodePage(nullptr);
  // A null input gives null output.
  EXPECT_EQ(ansiToUtf8(nullptr), nullptr);
}

TEST(TextConvert, StringHelpers) {
  EXPECT_EQ(compareNoCase("File", "fILE"), 0);
  EXPECT_LT(compareNoCase(std::string("a"), std::string("B")), 0);
  // Only ASCII letters are lowered; the bytes of U+00C9 stay as they are.
  EXPECT_EQ(toLowerString("HeLLo \xC3\x89"), "hello \xC3\x89");
  EXPECT_EQ(toLowerString(nullptr), "");
  EXPECT_EQ(makeString(nullptr), "");
  // Writing INT_MIN as -2147483647 - 1 keeps the expression an int; the literal 2147483648 alone
  // would not fit one.
  EXPECT_EQ(intToString(-2147483647 - 1), "-2147483648");
}

class FileSystem : public ::testing::Test {
 protected:
  // A per-test directory under the shared scratch directory.
  std::string dir = vxtest::scratchDir() + "/fs";
};

TEST_F(FileSystem, MakeDirectoryRecursiveAndExisting) {
  std::string deep = dir + "/a/b/c";
  VXFilePath p = u(deep.c_str());
  // Without the recursive flag, missing parents make the call fail.
  EXPECT_EQ(makeDirectory(p, false), VX_ERR_DIRECTORY_CREATE) << "parents missing";
  EXPECT_EQ(makeDirectory(p, true), VX_OK);
  EXPECT_TRUE(isDirectory(p));
  EXPECT_EQ(makeDirectory(p, true), VX_OK) << "existing directory";
  // Backslashes are separators too.
  std::string mixed = dir + "\\x\\y";
  EXPECT_EQ(makeDirectory(u(mixed.c_str()), true), VX_OK);
  EXPECT_TRUE(isDirectory(u((dir + "/x/y").c_str())));
  // A file in the way.
  std::string file = dir + "/plain";
  std::ofstream(file) << "x";
  // A regular file standing where a parent directory is needed makes the recursive create fail.
  EXPECT_EQ(makeDirectory(u((file + "/sub").c_str()), true), VX_ERR_DIRECTORY_CREATE);
  // An empty path is refused.
  EXPECT_EQ(makeDirectory(u(""), true), VX_ERR_DIRECTORY_CREATE);
}

TEST_F(FileSystem, ValidPaths) {
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {"/tmp/x", true},
      {"rel\\dir", true},
      {"a:b", false},
      {"x*y", false},
      {"q?", false},
      {"C:\\a:b", false},  // no drive C on Linux
      {"", false},
      {"tab\there", false},
      {std::string("unit\x1f"), true},
      {std::string(519, 'a'), true},
      {std::string(520, 'a'), false},
      {std::string(100000, 'a'), false},
  };
  // The cases show ':' (except after a drive letter), '*', '?' and tab are refused while 0x1f
  // passes, and 519 characters pass while 520 fail. The trace prints only the first 40 characters
  // of each path.
  for (const auto& c : cases) EXPECT_EQ(isValidPath(u(c.path.c_str())), c.valid) << c.path.substr(0, 40);
}

TEST_F(FileSystem, StatSizeDeleteAndZeroTimes) {
  ASSERT_EQ(makeDirectory(u(dir.c_str()), true), VX_OK);
  std::string file = dir + "/stat.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'z');
  VXFilePath p = u(file.c_str());
  VXFileInfo info;
  // fileStat returns 0 on success and an errno value, such as ENOENT below, on failure.
  ASSERT_EQ(fileStat(p, info), 0);
  EXPECT_EQ(info.size, 1234u);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_GT(info.lastWrite, 1600000000);
  EXPECT_EQ(fileSize(p), 1234);
  EXPECT_TRUE(pathExists(p));
  EXPECT_TRUE(pathTextExists(file.c_str()));
  EXPECT_FALSE(pathTextExists(nullptr));

  struct utimbuf zero = {0, 0};
  // Zero access and write times must be reported as 0 by fileStat.
  ASSERT_EQ(::utime(file.c_str(), &zero), 0);
  ASSERT_EQ(fileStat(p, info), 0);
  EXPECT_EQ(info.lastAccess, 0);
  EXPECT_EQ(info.lastWrite, 0);

  FILE* f = openFile(p, "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // A mode string longer than 9 characters is refused rather than passed on.
  EXPECT_EQ(openFile(p, "rbrbrbrbrb"), nullptr) << "mode longer than 9 characters";
  EXPECT_EQ(openFile(p, nullptr), nullptr);

  EXPECT_EQ(deleteFile(p), VX_OK);
  // A second delete finds no file and reports VX_ERR_FILE_DELETE.
  EXPECT_EQ(deleteFile(p), VX_ERR_FILE_DELETE);
  EXPECT_EQ(fileStat(p, info), ENOENT);
  // fileSize reports -1 for a missing file.
  EXPECT_EQ(fileSize(p), -1);
  EXPECT_FALSE(pathExists(p));
  EXPECT_EQ(deleteFile(u(dir.c_str())), VX_ERR_FILE_DELETE) << "a directory is not a file";
}
