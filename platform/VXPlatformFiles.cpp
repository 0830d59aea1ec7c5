/*
 * Thin wrappers over Linux system calls for file status, file identity, folder and file removal,
 * guarded opening, positioned reads and sleeping. Most return 0 or the errno value of the failed
 * call, so callers test for nonzero rather than -1.
 */
#include "platform/VXPlatformFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Vantrel {

int platformStat(const char* path, VXPlatformFileInfo& info) {
  if (!path) return EINVAL;
  struct statx sx {};
  // Birth time is only requested; on return stx_mask says whether the file system supplied it.
  if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  info.size = sx.stx_size;
  info.lastAccess = sx.stx_atime.tv_sec;
  info.lastWrite = sx.stx_mtime.tv_sec;
  info.creation = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  info.isDirectory = S_ISDIR(sx.stx_mode);
  info.isRegular = S_ISREG(sx.stx_mode);
  return 0;
}

namespace {

// Keeps the seconds and nanoseconds of both times apart, so two writes within the same second
// still give unequal identities.
VXPlatformFileIdentity identityOf(const struct stat& st) {
  VXPlatformFileIdentity id;
  id.device = uint64_t(st.st_dev);
  id.inode = uint64_t(st.st_ino);
  id.size = uint64_t(st.st_size);
  id.writeSeconds = int64_t(st.st_mtim.tv_sec);
  id.writeNanoseconds = int64_t(st.st_mtim.tv_nsec);
  id.changeSeconds = int64_t(st.st_ctim.tv_sec);
  id.changeNanoseconds = int64_t(st.st_ctim.tv_nsec);
  id.links = uint64_t(st.st_nlink);
  return id;
}

}  // namespace

int platformFileIdentity(std::FILE* file, VXPlatformFileIdentity& identity) {
  if (!file) return EINVAL;
  // Goes by the open descriptor, so after a rename the identity is still that of the file being
  // read, not of what now has the name.
  return platformDescriptorIdentity(::fileno(file), identity);
}

int platformDescriptorIdentity(int descriptor, VXPlatformFileIdentity& identity) {
  if (descriptor < 0) return EBADF;
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return errno;
  identity = identityOf(st);
  return 0;
}

int platformFileDescriptor(std::FILE* file) { return file ? ::fileno(file) : -1; }

int platformPathIdentity(const char* path, VXPlatformFileIdentity& identity) {
  if (!path) return EINVAL;
  struct stat st {};
  if (::stat(path, &st) != 0) return errno;
  identity = identityOf(st);
  return 0;
}

int platformMakeDirectory(const char* path) {
  if (!path) return EINVAL;
  return ::mkdir(path, 0777) == 0 ? 0 : errno;
}

int platformRemoveDirectory(const char* path) {
  if (!path) return EINVAL;
  return ::rmdir(path) == 0 ? 0 : errno;
}

int platformDeleteFile(const char* path) {
  if (!path) return EINVAL;
  // Only files: a directory is not "deleted" by the file call on Windows
  // either.
  struct stat st {};
  // lstat, so a link to a folder is unlinked as a link; if lstat fails, unlink runs anyway and
  // reports its own errno.
  if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return ::unlink(path) == 0 ? 0 : errno;
}

std::FILE* platformOpenFile(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  if (mode[0] != 'r') return std::fopen(path, mode);
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = ::open(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Checked on the opened descriptor rather than the path, so the file judged is the one actually
  // opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // Regular files ignore the flag, but later reads should not see it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    // errno is saved first because close may overwrite it.
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

int platformReadAt(std::FILE* file, uint64_t at, void* buffer, size_t count, size_t& got) {
  got = 0;
  // Offsets go to pread as a signed off_t, so anything above INT64_MAX is refused.
  if (!file || (!buffer && count > 0) || at > uint64_t(INT64_MAX)) return EINVAL;
  const int fd = ::fileno(file);
  auto* out = static_cast<unsigned char*>(buffer);
  while (got < count) {
    const uint64_t from = at + got;
    if (from > uint64_t(INT64_MAX)) return EINVAL;
    const ssize_t n = ::pread(fd, out + got, count - got, off_t(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero bytes means end of file: the loop stops and 0 is returned with got short of count.
    if (n == 0) break;
    got += size_t(n);
  }
  return 0;
}

void platformSleepMs(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // For 2500 ms this gives tv_sec 2 and tv_nsec 500000000.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep leaves the unslept time in ts, so an interrupted sleep resumes for only the
  // remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace Vantrel
