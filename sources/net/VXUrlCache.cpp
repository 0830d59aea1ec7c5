#include "sources/net/VXUrlCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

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

int makeFolders(const std::string& folder) {
  // Each missing level is made private; existing levels are left alone.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    const std::string part = folder.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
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

std::string VXUrlCache::pathFor(const std::string& key) const { return m_folder + "/" + sha256Hex(key); }

bool VXUrlCache::find(const std::string& key, std::string& path) {
  if (!usable()) return false;
  const std::string p = pathFor(key);
  // Marking the use is also the existence test: it fails for a gone file.
  if (::utimensat(AT_FDCWD, p.c_str(), nullptr, 0) != 0) return false;
  path = p;
  return true;
}

void VXUrlCache::remove(const std::string& key) {
  if (!usable()) return;
  // A missing entry is what remove wants to reach.
  (void)::unlink(pathFor(key).c_str());
}

int VXUrlCache::ensureFolder() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_folderReady) return 0;
  if (!usable()) return ENOENT;
  const int err = makeFolders(m_folder);
  if (err == 0) m_folderReady = true;
  return err;
}

int VXUrlCache::createTemp(std::string& tempPath, int& fd) {
  fd = -1;
  const int err = ensureFolder();
  if (err) return err;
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
    if (again) return again;
    name = m_folder + "/" + kTempPrefix + "XXXXXX";
    f = ::mkstemp(name.data());
  }
  if (f < 0) return errno;
  tempPath = name;
  fd = f;
  return 0;
}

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
