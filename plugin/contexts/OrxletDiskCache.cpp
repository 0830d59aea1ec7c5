/*
 * Builds and checks per-stream cache file paths under the temporary folder and reads and writes
 * those files. orxletTemporaryFolder supplies the base folder, orxletCachePath turns a connection
 * URL into a file name and makes the folders down to it, and readCacheFile and writeCacheFile then
 * work on that name. Every step reports failure as false, which callers treat as no cache.
 */
#include "plugin/contexts/OrxletDiskCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXPrivateFolder.h"
#include "platform/VXPlatformReplacement.h"

namespace Vantrel {

namespace {

// Both orxletTemporaryFolder and orxletCachePath refuse a folder of 260 or more characters.
constexpr size_t kTempPathCapacity = 260;
// Owner read and write only.
constexpr mode_t kFileMode = 0600;

// Separators become '-'; ".", ".." and NUL bytes make the part unusable.
bool safePart(std::string part, std::string& out) {
  // A NUL would cut the name short once it is passed to the system as c_str(), so the part is
  // refused outright.
  if (part.find('\0') != std::string::npos) return false;
  // Replacing separators means a part never adds a folder level: "a/b" becomes "a-b".
  for (char& c : part)
    if (c == '/' || c == '\\') c = '-';
  // Checked after replacement, so "./" becomes ".-" and passes, while "." is refused. An empty
  // part passes, and the caller skips it as a folder.
  if (part == "." || part == "..") return false;
  out = part;
  return true;
}

}  // namespace

std::string orxletTemporaryFolder() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  std::string folder = t && *t ? t : "/tmp";
  if (folder.size() >= kTempPathCapacity) return "";
  return folder;
}

bool orxletCachePath(const VXParsedUrl& url, const std::string& temporaryFolder, std::string& path) {
  if (temporaryFolder.empty() || temporaryFolder.size() >= kTempPathCapacity) return false;
  const char* cat = url.queryParamValue("cat");
  const char* img = url.queryParamValue("img");
  // "item" is used only when "img" is absent or empty.
  if (!img || !*img) img = url.queryParamValue("item");
  if (!img || !*img) return false;
  std::string host, catPart, name;
  // The host alone: never a user name, password or port in a file name.
  if (url.host().empty() || !safePart(url.host(), host)) return false;
  // A missing "cat" becomes an empty part, so the loop below adds no folder for it.
  if (!safePart(cat ? cat : "", catPart) || !safePart(img, name)) return false;

  std::string folder = temporaryFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are trimmed first, so "/tmp/" gives "/tmp/Vantrel" and not "/tmp//Vantrel".
  const std::string root = folder + "/Vantrel";
  std::string at = root;
  // The folders are made parent first, so each makePrivateFolder call finds its parent already
  // checked.
  if (!makePrivateFolder(at)) return false;
  for (const std::string& part : {std::string("orxlets"), host, catPart}) {
    if (part.empty()) continue;
    at += "/" + part;
    if (!makePrivateFolder(at)) return false;
  }
  // Host "h", cat "c" and img "x" give <root>/orxlets/h/c/x.olt. With no cat, the file is
  // <root>/orxlets/h/x.olt.
  const std::string file = at + "/" + name + ".olt";
  // Every part is free of separators and dot names, so this holds; it is
  // checked anyway because the file is opened by this name.
  if (file.compare(0, root.size() + 1, root + "/") != 0 || file.find("/../") != std::string::npos)
    return false;
  path = file;
  return true;
}

bool readCacheFile(const std::string& path, std::vector<uint8_t>& bytes) {
  // O_NOFOLLOW refuses a link as the last name. O_NONBLOCK keeps the open of a pipe from waiting,
  // and S_ISREG then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= kMaxCacheFileBytes;
  if (ok) {
    // Sized once from fstat, so a file that shrinks while being read ends in a zero read and
    // fails.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      // An interrupted read is retried without counting.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  // On false, bytes may hold a partial read.
  return ok;
}

bool writeCacheFile(const std::string& path, const uint8_t* bytes, size_t count) {
  // platformReplaceFile reports success as 0.
  return platformReplaceFile(path.c_str(), bytes, count, kFileMode, VXReplaceTarget::kOwnFile) == 0;
}

}  // namespace Vantrel
