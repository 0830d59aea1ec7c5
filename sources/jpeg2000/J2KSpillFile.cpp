#include "sources/jpeg2000/J2KSpillFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace Vantrel {

std::string J2KSpillFile::defaultFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || *tmp == '\0') return "/tmp";
  if (*tmp == '/') return tmp;
  // A relative $TMPDIR names a folder below the working one, as the shell
  // and every other program take it; the file is made there even if the
  // process moves on.
  std::vector<char> cwd(4096);
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE || cwd.size() >= (size_t{1} << 20)) return tmp;  // the open then names what failed
    cwd.resize(cwd.size() * 2);
  }
  std::string dir(cwd.data());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + tmp;
}

J2KSpillFile::J2KSpillFile(std::string folder, uint64_t bound) : m_folder(std::move(folder)), m_bound(bound) {
  if (m_folder.empty()) m_folder = defaultFolder();
}

J2KSpillFile::~J2KSpillFile() {
  if (m_fd >= 0) ::close(m_fd);
}

VXStatus J2KSpillFile::open() {
  if (m_fd >= 0) return VX_OK;
#ifdef O_TMPFILE
  m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (m_fd < 0) {
    // A file system without unnamed files: a name, gone at once.
    std::string name = m_folder + "/vx-samples-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    m_fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (m_fd < 0) {
      const bool folder = errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM ||
                          errno == EROFS || errno == ELOOP || errno == ENAMETOOLONG;
      return folder ? VX_ERR_J2K_SPILL_FOLDER : VX_ERR_J2K_SPILL;
    }
    ::unlink(path.data());
  }
  return VX_OK;
}

VXStatus J2KSpillFile::prepare(uint64_t bytes) {
  if (VXStatus st = open(); st != VX_OK) return st;
  struct statvfs disc {};
  if (::fstatvfs(m_fd, &disc) != 0) return VX_ERR_J2K_SPILL;
  const uint64_t room = uint64_t(disc.f_bavail) * uint64_t(disc.f_frsize);
  return room >= bytes ? VX_OK : VX_ERR_J2K_SPILL;
}

VXStatus J2KSpillFile::write(const uint8_t* const* parts, size_t count, uint64_t partBytes,
                             uint64_t& offset) {
  const uint64_t bytes = partBytes * count;
  if (count != 0 && bytes / count != partBytes) return VX_ERR_J2K_SPILL;
  if (!roomFor(bytes)) return VX_ERR_J2K_SPILL;
  if (VXStatus st = open(); st != VX_OK) return st;
  // Nothing held: the file starts again from its beginning.
  if (m_held == 0 && m_end != 0) {
    if (::ftruncate(m_fd, 0) != 0) return VX_ERR_J2K_SPILL;
    m_end = 0;
  }
  const uint64_t at = m_end;
  for (size_t i = 0; i < count; ++i) {
    uint64_t done = 0;
    while (done < partBytes) {
      const ssize_t n =
          ::pwrite(m_fd, parts[i] + done, size_t(partBytes - done), off_t(at + i * partBytes + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A full disc (or any failure) keeps no part of the record.
        // At worst the file keeps its tail until the next write.
        (void)::ftruncate(m_fd, off_t(at));
        return VX_ERR_J2K_SPILL;
      }
      done += uint64_t(n);
    }
  }
  m_end = at + bytes;
  m_held += bytes;
  offset = at;
  return VX_OK;
}

VXStatus J2KSpillFile::read(uint64_t offset, void* out, uint64_t n) const {
  if (m_fd < 0 || offset > m_end || n > m_end - offset) return VX_ERR_J2K_SPILL;
  auto* to = static_cast<uint8_t*>(out);
  uint64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(m_fd, to + done, size_t(n - done), off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return VX_ERR_J2K_SPILL;
    done += uint64_t(got);
  }
  return VX_OK;
}

void J2KSpillFile::release(uint64_t offset, uint64_t bytes) {
  if (m_fd < 0 || bytes == 0) return;
  m_held -= std::min(bytes, m_held);
#ifdef FALLOC_FL_PUNCH_HOLE
  constexpr int kHole = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
  // A file system without holes keeps the bytes until the file starts
  // again (when nothing is held).
  (void)::fallocate(m_fd, kHole, off_t(offset), off_t(bytes));
#else
  (void)offset;
#endif
}

}  // namespace Vantrel
