#include "platform/VXPlatformReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace Vantrel {

namespace {

// Distinguishes the temporary files of replacements under way at once in
// one process; the process id separates processes.
std::atomic<unsigned> g_tempCounter{0};

// The temporary names of the replacements under way, for a signal handler
// to remove (platformRemoveUnfinishedReplacements). A handler may touch
// only what is ready before it runs: each name is copied into its slot
// before the slot is marked full, and a slot is marked empty before its
// name can change. Static storage, so nothing is allocated or freed under
// a handler's feet.
struct UnfinishedSlot {
  static constexpr int kEmpty = 0, kClaimed = 1, kFull = 2;
  std::atomic<int> state{kEmpty};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
UnfinishedSlot g_unfinished[kMaxUnfinishedReplacements];

// Keeps name for the handler; -1 when it is too long or every slot is taken
// (the replacement goes on, unlisted).
int keepUnfinished(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxUnfinishedReplacements; ++i) {
    int empty = UnfinishedSlot::kEmpty;
    if (!g_unfinished[i].state.compare_exchange_strong(empty, UnfinishedSlot::kClaimed)) continue;
    std::memcpy(g_unfinished[i].path, name.c_str(), name.size() + 1);
    g_unfinished[i].state.store(UnfinishedSlot::kFull, std::memory_order_release);
    return i;
  }
  return -1;
}

void dropUnfinished(int slot) {
  if (slot >= 0 && slot < kMaxUnfinishedReplacements)
    g_unfinished[slot].state.store(UnfinishedSlot::kEmpty, std::memory_order_release);
}

// What the path names now.
enum class TargetKind {
  kRegularOrNew,  // written under a temporary name and renamed over the path
  kSpecial,       // a device, pipe or socket: written in place
  kLink,          // a symbolic link to a regular file, a folder or nothing
  kFolder,
};

TargetKind targetKind(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return TargetKind::kRegularOrNew;
  if (S_ISLNK(st.st_mode)) {
    // A link to a device (/dev/stdout) only passes the bytes on and stays
    // as it is.
    struct stat target {};
    const bool special = ::stat(path, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
    return special ? TargetKind::kSpecial : TargetKind::kLink;
  }
  if (S_ISDIR(st.st_mode)) return TargetKind::kFolder;
  return S_ISREG(st.st_mode) ? TargetKind::kRegularOrNew : TargetKind::kSpecial;
}

// The one rule of what may stand at a path that is to be replaced. A name
// the system owns takes a regular file only: nothing there is written in
// place, and a link to a device is a link like any other.
int refusalOf(const char* path, VXReplaceTarget target) {
  struct stat st {};
  const bool own = target == VXReplaceTarget::kOwnFile;
  if (own && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  switch (targetKind(path)) {
    case TargetKind::kLink:
      return ELOOP;
    case TargetKind::kFolder:
      return EISDIR;
    case TargetKind::kSpecial:
      return own ? ENXIO : 0;
    case TargetKind::kRegularOrNew:
      break;
  }
  return 0;
}

// The folder that the path's last name is in.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary name beside the path: the path's last name, cut when need
// be so that it and the suffix keep within the folder's limit on a name's
// length (which the last name may use up whole), then ".~vx<pid>-<n>". The
// suffix alone sets it apart from every other replacement under way; the
// name kept in front is for a person who finds one left by a crash, so the
// cut falls at a character's start (UTF-8).
std::string temporaryName(const std::string& path) {
  const std::string suffix =
      ".~vx" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  long limit = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;  // not known (a folder that is not there): the usual one
  const size_t room = size_t(limit) > suffix.size() ? size_t(limit) - suffix.size() : 0;
  size_t keep = path.size() - nameStart;
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(path[nameStart + keep]) & 0xC0) == 0x80) --keep;
  }
  return path.substr(0, nameStart + keep) + suffix;
}

// Gives the new file the permission bits of the file it replaces, so that a
// saved-over file stays as readable (or as private) as it was. Never
// through a link: whatever was put at the temporary name since it was made
// keeps its own bits. 0 when there is no old file or its bits were copied.
int keepPermissions(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const mode_t bits = st.st_mode & 0777;
  if (::fchmodat(AT_FDCWD, to.c_str(), bits, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != EOPNOTSUPP) return errno;
  // The C library answers so for a link, and for any file where it cannot
  // reach /proc to change the bits without following one.
  struct stat now {};
  if (::lstat(to.c_str(), &now) != 0) return errno;
  if (!S_ISREG(now.st_mode)) return ELOOP;
  return ::chmod(to.c_str(), bits) == 0 ? 0 : errno;
}

}  // namespace

VXPlatformReplacement::~VXPlatformReplacement() { discard(); }

int VXPlatformReplacement::refusal(const char* path, VXReplaceTarget target) {
  if (path == nullptr) return EINVAL;
  return refusalOf(path, target);
}

int VXPlatformReplacement::foresee(const char* path, VXReplaceTarget target) {
  if (path == nullptr) return EINVAL;
  if (const int refused = refusalOf(path, target); refused != 0) return refused;
  // Access as this process's file accesses are checked (its effective ids),
  // not as the ids it was started with.
  if (targetKind(path) == TargetKind::kSpecial)
    return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? 0 : errno;
  try {
    const std::string folder = folderOf(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Making a file there takes writing and searching the folder.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int VXPlatformReplacement::begin(const char* path, VXReplaceTarget target) {
  discard();
  if (path == nullptr) return EINVAL;
  if (const int refused = refusalOf(path, target); refused != 0) return refused;
  try {
    m_target = target;
    m_inPlace = targetKind(path) == TargetKind::kSpecial;
    m_path = path;
    m_writePath = m_inPlace ? m_path : temporaryName(m_path);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  m_active = true;
  // Kept before the file is made, so that a signal between the two finds
  // the name (and removes nothing, or the new file).
  if (!m_inPlace) m_unfinishedSlot = keepUnfinished(m_writePath);
  return 0;
}

int VXPlatformReplacement::create(mode_t mode) {
  if (!m_active) {
    errno = EINVAL;
    return -1;
  }
  // O_EXCL: never an existing file, and never through a link (not even one
  // to nothing).
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (m_inPlace ? O_TRUNC : O_EXCL);
  const int fd = ::open(m_writePath.c_str(), flags, mode);
  if (fd < 0) {
    const int e = errno;
    forget();
    errno = e;
  }
  return fd;
}

std::FILE* VXPlatformReplacement::createFile(mode_t mode) {
  const int fd = create(mode);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    discard();
    errno = e;
  }
  return f;
}

int VXPlatformReplacement::commit() {
  if (!m_active) return EINVAL;
  int error = 0;
  if (!m_inPlace) {
    // The path is looked at again: a link put there since begin would be
    // replaced by the rename.
    error = refusalOf(m_path.c_str(), m_target);
    if (error == 0) error = keepPermissions(m_path, m_writePath);
    if (error == 0 && std::rename(m_writePath.c_str(), m_path.c_str()) != 0) error = errno;
    if (error != 0) (void)::unlink(m_writePath.c_str());  // the old file stays as it was
  }
  forget();
  return error;
}

void VXPlatformReplacement::discard() {
  if (m_active && !m_inPlace) (void)::unlink(m_writePath.c_str());  // a failed deletion is ignored
  forget();
}

void VXPlatformReplacement::forget() {
  dropUnfinished(m_unfinishedSlot);
  m_unfinishedSlot = -1;
  m_active = false;
  m_target = VXReplaceTarget::kNamedOutput;
  m_inPlace = false;
  m_path.clear();
  m_writePath.clear();
}

void platformRemoveUnfinishedReplacements() noexcept {
  for (UnfinishedSlot& slot : g_unfinished)
    if (slot.state.load(std::memory_order_acquire) == UnfinishedSlot::kFull)
      (void)::unlink(slot.path);  // a name already renamed or removed is no longer there
}

int platformReplaceFile(const char* path, const void* bytes, size_t count, mode_t mode,
                        VXReplaceTarget target) {
  VXPlatformReplacement file;
  if (const int refused = file.begin(path, target); refused != 0) return refused;
  const int fd = file.create(mode);
  if (fd < 0) return errno;
  int error = 0;
  const auto* at = static_cast<const char*>(bytes);
  for (size_t done = 0; error == 0 && done < count;) {
    const ssize_t n = ::write(fd, at + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    } else if (n == 0) {
      error = EIO;
    }
  }
  // On the disk before it takes the old file's place, so that a crash
  // leaves one or the other whole. (A device or pipe has nothing to sync.)
  if (error == 0 && !file.inPlace() && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    file.discard();
    return error;
  }
  return file.commit();
}

std::string platformWriteErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "no space left on the disk";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "the file would be larger than this system allows";
    case ENOENT:
    case ENOTDIR:
      return "the folder does not exist";
    case ELOOP:
      return "a link at that name is refused";
    case EISDIR:
      return "a folder stands at that name";
    case ENXIO:
      return "a pipe, device or socket stands at that name";
    case EACCES:
    case EPERM:
      return "no permission to write there";
    case EROFS:
      return "the disk is read-only";
    case EEXIST:
      return "a file already stands at the temporary name beside it";
    case ENAMETOOLONG:
      return "the name is too long";
    case EIO:
      return "the disk reported an input/output error";
    case ENOMEM:
      return "out of memory";
    case EMFILE:
    case ENFILE:
      return "too many files are open";
    default:
      break;
  }
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace Vantrel
