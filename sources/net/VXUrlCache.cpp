#include "sources/net/VXUrlCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/base/VXPrivateFolder.h"
#include "sources/net/VXSha256.h"

namespace Vantrel {
namespace {

constexpr const char* kTempPrefix = "tmp.";
// A temporary file this old belongs to a transfer that died with its process.
constexpr int64_t kStaleTempSeconds = 3600;

bool isEntryName(const char* name) {
  size_t n = 0;
  for (; name[n]; ++n)
    if (!((name[n] >= '0' && name[n] <= '9') || (name[n] >= 'a' && name[n] <= 'f'))) return false;
  return n == 64;
}

// ensureFolder's result for a folder that exists but is not private.
constexpr int kNotPrivate = -1;

// The folder without trailing separators (the root stays "/").
std::string withoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Files handed out for one use: each goes once its caller has had the
// protection window to open it, and what is left goes at exit.
class OnceFiles {
 public:
  void add(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int64_t now = int64_t(::time(nullptr));
    while (!m_files.empty() && now - m_files.front().first >= VXUrlCache::kDefaultProtectSeconds) {
      (void)::unlink(m_files.front().second.c_str());  // already gone is as good
      m_files.pop_front();
    }
    m_files.emplace_back(now, path);
  }
  void removeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& f : m_files) (void)::unlink(f.second.c_str());  // already gone is as good
    m_files.clear();
  }

 private:
  std::mutex m_mutex;
  std::deque<std::pair<int64_t, std::string>> m_files;
};

OnceFiles& onceFiles() {
  // Never destroyed: transfers may still run on other threads at exit.
  static OnceFiles* files = [] {
    auto* made = new OnceFiles();
    (void)std::atexit([] { onceFiles().removeAll(); });  // without it, files wait for the next sweep
    return made;
  }();
  return *files;
}

int createOnceFile(std::string& tempPath, int& fd) {
  const char* t = std::getenv("TMPDIR");
  std::string name = withoutTrailingSlash(t && *t == '/' ? t : "/tmp") + "/vantrel-once.XXXXXX";
  // mkstemp makes the file with mode 0600 under a name no one else holds.
  const int f = ::mkstemp(name.data());
  if (f < 0) return errno;
  tempPath = name;
  fd = f;
  return 0;
}

}  // namespace

VXUrlCache& VXUrlCache::forFolder(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<VXUrlCache>> caches;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = caches[folder];
  if (!slot) slot = std::make_unique<VXUrlCache>(folder);
  return *slot;
}

std::string VXUrlCache::defaultFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/Vantrel/urlcache";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/Vantrel/urlcache";
  return std::string();
}

VXUrlCache::VXUrlCache(std::string folder) : m_folder(withoutTrailingSlash(std::move(folder))) {
  const std::string own = std::string("/") + kOwnLevels;
  const bool standard =
      m_folder.size() > own.size() && m_folder.compare(m_folder.size() - own.size(), own.size(), own) == 0;
  if (standard) {
    m_ownFrom = m_folder.size() - own.size();
  } else {
    const size_t slash = m_folder.rfind('/');
    m_ownFrom = slash == std::string::npos ? 0 : slash;
  }
}

std::string VXUrlCache::pathFor(const std::string& key) const { return m_folder + "/" + sha256Hex(key); }

bool VXUrlCache::find(const std::string& key, std::string& path) {
  if (!usable()) return false;
  const std::string p = pathFor(key);
  // Only a plain file that this user wrote is an entry.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Marking the use is also the existence test: it fails for a gone file.
  if (::utimensat(AT_FDCWD, p.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) return false;
  path = p;
  return true;
}

void VXUrlCache::remove(const std::string& key) {
  if (!usable()) return;
  // A missing entry is what remove wants to reach.
  (void)::unlink(pathFor(key).c_str());
}

bool VXUrlCache::usable() { return ensureFolder() == 0; }

int VXUrlCache::ensureFolder() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_folderReady) return 0;
  if (!absolute()) return ENOENT;
  // Missing levels above the cache's own are made private too; existing
  // ones (the home folder, the cache home) are the user's business.
  for (size_t i = 1; i <= m_ownFrom; ++i) {
    if (i != m_ownFrom && m_folder[i] != '/') continue;
    if (::mkdir(m_folder.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  for (size_t i = m_ownFrom + 1; i <= m_folder.size(); ++i) {
    if (i != m_folder.size() && m_folder[i] != '/') continue;
    const std::string level = m_folder.substr(0, i);
    if (makePrivateFolder(level)) continue;
    // A level that cannot be made is a write fault; one that exists but is
    // a link or another user's means no cache at all.
    struct stat st {};
    return ::lstat(level.c_str(), &st) == 0 ? kNotPrivate : (errno ? errno : EACCES);
  }
  m_folderReady = true;
  return 0;
}

int VXUrlCache::createTemp(std::string& tempPath, int& fd, bool entry, bool& once) {
  fd = -1;
  once = true;
  if (!entry) return createOnceFile(tempPath, fd);
  const int err = ensureFolder();
  if (err == kNotPrivate) return createOnceFile(tempPath, fd);
  if (err) return err;
  once = false;
  std::string name = m_folder + "/" + kTempPrefix + "XXXXXX";
  // mkstemp makes the file with mode 0600.
  int f = ::mkstemp(name.data());
  if (f < 0 && errno == ENOENT) {
    // The folder was removed behind our back: make it again once.
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_folderReady = false;
    }
    const int again = ensureFolder();
    if (again == kNotPrivate) {
      once = true;
      return createOnceFile(tempPath, fd);
    }
    if (again) return again;
    name = m_folder + "/" + kTempPrefix + "XXXXXX";
    f = ::mkstemp(name.data());
  }
  if (f < 0) return errno;
  tempPath = name;
  fd = f;
  return 0;
}

void VXUrlCache::handOutOnce(const std::string& path) { onceFiles().add(path); }

int VXUrlCache::commit(const std::string& tempPath, const std::string& key, uint64_t size) {
  if (::rename(tempPath.c_str(), pathFor(key).c_str()) != 0) {
    const int err = errno;
    (void)::unlink(tempPath.c_str());  // the error is reported; the partial file must go
    return err;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_estimate += size;
  if (!m_scanned || m_estimate > m_capBytes) trimLocked();
  return 0;
}

void VXUrlCache::setLimits(uint64_t capBytes, int64_t protectSeconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_capBytes = capBytes;
  m_protectSeconds = protectSeconds;
}

uint64_t VXUrlCache::capBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_capBytes;
}

uint64_t VXUrlCache::currentSize() {
  uint64_t total = 0;
  DIR* dir = ::opendir(m_folder.c_str());
  if (!dir) return 0;
  while (const dirent* e = ::readdir(dir)) {
    if (!isEntryName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0) total += uint64_t(st.st_size);
  }
  ::closedir(dir);
  return total;
}

void VXUrlCache::trimLocked() {
  struct Entry {
    timespec used;
    uint64_t size;
    std::string name;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const int64_t now = int64_t(::time(nullptr));
  DIR* dir = ::opendir(m_folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (isEntryName(e->d_name)) {
      if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
      entries.push_back({st.st_mtim, uint64_t(st.st_size), e->d_name});
      total += uint64_t(st.st_size);
    } else if (std::string(e->d_name).rfind(kTempPrefix, 0) == 0 && ::fstatat(dfd, e->d_name, &st, 0) == 0 &&
               now - int64_t(st.st_mtim.tv_sec) > kStaleTempSeconds) {
      (void)::unlinkat(dfd, e->d_name, 0);  // left by a dead transfer; nothing to report
    }
  }
  m_scanned = true;
  if (total > m_capBytes) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Entry& e : entries) {
      if (total <= m_capBytes) break;
      if (now - int64_t(e.used.tv_sec) < m_protectSeconds) break;  // the rest are newer still
      // Looked at again just before it goes: a use since the scan keeps it.
      struct stat st {};
      if (::fstatat(dfd, e.name.c_str(), &st, 0) != 0) {
        total -= e.size;
        continue;
      }
      if (now - int64_t(st.st_mtim.tv_sec) < m_protectSeconds) continue;
      if (::unlinkat(dfd, e.name.c_str(), 0) == 0 || errno == ENOENT) total -= e.size;
    }
  }
  ::closedir(dir);
  m_estimate = total;
}

}  // namespace Vantrel
