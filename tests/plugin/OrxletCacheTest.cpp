// The Orxlet disk cache's file names and files, and the image-server
// fallback of an Orxlet address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/base/VXParsedUrl.h"
#include "plugin/contexts/OrxletDiskCache.h"
#include "sources/net/VXIImageServerConnection.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace {

std::string freshFolder(const std::string& name) {
  const std::string dir = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(vxtest::runCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'"), 0);
  return dir;
}

// The connection URL the downloader makes from a page address.
bool cachePathOfPage(const char* page, const std::string& temp, std::string& path) {
  VXParsedUrl base;
  imageServerBaseUrl(VXParsedUrl(page), base);
  return orxletCachePath(base, temp, path);
}

TEST(OrxletCache, PathRules) {
  const std::string temp = freshFolder("olt_paths");
  struct Case {
    const char* page;
    const char* path;  // below temp; null: no cache
  } cases[] = {
      {"http://maps.example/is/getimage?cat=maps&item=a/b", "/Vantrel/orxlets/maps.example/maps/a-b.olt"},
      {"http://maps.example/is?cat=maps&img=x&item=z", "/Vantrel/orxlets/maps.example/maps/z.olt"},
      {"http://u:secret@maps.example:8080/is?cat=c&img=p", "/Vantrel/orxlets/maps.example/c/p.olt"},
      {"http://maps.example/is?img=p", "/Vantrel/orxlets/maps.example/p.olt"},
      {"http://maps.example/is?cat=../../x&img=p", "/Vantrel/orxlets/maps.example/..-..-x/p.olt"},
      // Escapes are never decoded into a path.
      {"http://maps.example/is?cat=%2E%2E%2F%2E%2E&img=%2E%2E",
       "/Vantrel/orxlets/maps.example/%2E%2E%2F%2E%2E/%2E%2E.olt"},
      {"http://maps.example/is?cat=..&img=p", nullptr},
      {"http://maps.example/is?cat=c&img=..", nullptr},
      {"http://maps.example/is?cat=c&img=.", nullptr},
      {"http://maps.example/is?cat=c", nullptr},
  };
  for (const auto& c : cases) {
    std::string path;
    const bool made = cachePathOfPage(c.page, temp, path);
    EXPECT_EQ(made, c.path != nullptr) << c.page << " -> " << path;
    if (c.path && made) {
      EXPECT_EQ(path, temp + c.path) << c.page;
      EXPECT_EQ(path.find("secret"), std::string::npos);
    }
  }
  // A backslash in a connection URL's value is a separator too.
  std::string path;
  ASSERT_TRUE(orxletCachePath(VXParsedUrl("http://h/is?cat=c&img=x\\y"), temp, path));
  EXPECT_EQ(path, temp + "/Vantrel/orxlets/h/c/x-y.olt");
  struct stat st {};
  ASSERT_EQ(::lstat((temp + "/Vantrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(OrxletCache, FoldersThatAreNotOursMeanNoCache) {
  std::string path;
  // A link planted where the private folder belongs.
  const std::string temp = freshFolder("olt_link");
  const std::string elsewhere = freshFolder("olt_elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (temp + "/Vantrel").c_str()), 0);
  EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", temp, path));
  // Folders that cannot be made, which holds for root too: a file where a
  // folder belongs, a temporary folder that is gone.
  const std::string blocked = freshFolder("olt_blocked");
  std::ofstream(blocked + "/Vantrel") << "not a folder";
  EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", blocked, path));
  EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", blocked + "/gone", path));
  // A folder that cannot be written (root writes anyway).
  if (::geteuid() != 0) {
    const std::string locked = freshFolder("olt_locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", locked, path));
    (void)::chmod(locked.c_str(), 0700);  // so the scratch folder can be removed
  }
  EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", "", path));
  EXPECT_FALSE(cachePathOfPage("http://h/is?cat=c&img=p", std::string(300, 'x'), path));
}

TEST(OrxletCache, FilesNeverFollowLinksAndFailedWritesKeepTheOld) {
  const std::string dir = freshFolder("olt_files");
  const std::string file = dir + "/a.olt";
  const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5};
  ASSERT_TRUE(writeCacheFile(file, first.data(), first.size()));
  std::vector<uint8_t> back;
  ASSERT_TRUE(readCacheFile(file, back));
  EXPECT_EQ(back, first);
  ASSERT_TRUE(writeCacheFile(file, second.data(), second.size()));
  ASSERT_TRUE(readCacheFile(file, back));
  EXPECT_EQ(back, second);

  // A link in place of the file: not read, and not written (neither through
  // it nor over it): the link and the file it names stay as they were.
  const std::string target = dir + "/target";
  std::ofstream(target) << "keep";
  const std::string link = dir + "/b.olt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(readCacheFile(link, back));
  EXPECT_FALSE(writeCacheFile(link, first.data(), first.size()));
  std::string kept;
  std::ifstream(target) >> kept;
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A write that cannot finish (its folder is gone) leaves no file behind.
  EXPECT_FALSE(writeCacheFile(dir + "/missing/c.olt", first.data(), first.size()));

  // A pipe at the name (held open for reading, so that a write in place
  // would not wait): refused, nothing written into it, still a pipe.
  const std::string fifo = dir + "/d.olt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(writeCacheFile(fifo, first.data(), first.size()));
  char got[8];
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing was written into the pipe";
  ::close(reader);
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
