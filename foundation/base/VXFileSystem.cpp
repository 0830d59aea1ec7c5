/*
 * Wraps the platform file calls behind VXFilePath. Each function that takes a path first asks for
 * its system form. When that form is missing, fileStat and pathIdentity answer ENOMEM if the path
 * has text and ENOENT if it has none. fileStat and the three identity queries copy platform
 * records field by field into the public types. fileSize, isDirectory and pathExists are all
 * answered from fileStat. makeDirectory checks the path with isValidPath before it creates parents
 * and then the directory itself.
 */
#include "foundation/base/VXFileSystem.h"

#include <cerrno>
#include <cstring>

#include "platform/VXPlatformFiles.h"

namespace Vantrel {

namespace {

// openFile refuses longer mode strings before any conversion or open; "rb" (2 characters) passes,
// a 10-character mode does not.
constexpr size_t kMaxModeLength = 9;

}  // namespace

int fileStat(const VXFilePath& path, VXFileInfo& info) {
  const char* sys = path.systemPath();
  // A path with text whose system form could not be made is a memory failure; a path with no text
  // at all is reported as not found.
  if (!sys) return path.text() ? ENOMEM : ENOENT;
  VXPlatformFileInfo pi;
  int rc = platformStat(sys, pi);
  if (rc != 0) return rc;
  info.size = pi.size;
  info.lastAccess = pi.lastAccess;
  info.lastWrite = pi.lastWrite;
  info.creation = pi.creation;
  info.isDirectory = pi.isDirectory;
  info.isRegular = pi.isRegular;
  return 0;
}

namespace {

// Shared by the stream, descriptor and path queries, so all three fill the same fields and can be
// compared with holdsSameBytes.
VXFileIdentity identityFrom(const VXPlatformFileIdentity& p) {
  VXFileIdentity id;
  id.device = p.device;
  id.inode = p.inode;
  id.size = p.size;
  id.writeSeconds = p.writeSeconds;
  id.writeNanoseconds = p.writeNanoseconds;
  id.changeSeconds = p.changeSeconds;
  id.changeNanoseconds = p.changeNanoseconds;
  id.links = p.links;
  return id;
}

}  // namespace

int fileIdentity(FILE* file, VXFileIdentity& identity) {
  VXPlatformFileIdentity p;
  const int rc = platformFileIdentity(file, p);
  // The caller's identity is written only on success; on failure it keeps whatever it held.
  if (rc == 0) identity = identityFrom(p);
  return rc;
}

int descriptorIdentity(int descriptor, VXFileIdentity& identity) {
  VXPlatformFileIdentity p;
  const int rc = platformDescriptorIdentity(descriptor, p);
  if (rc == 0) identity = identityFrom(p);
  return rc;
}

int fileDescriptor(FILE* file) { return platformFileDescriptor(file); }

int pathIdentity(const VXFilePath& path, VXFileIdentity& identity) {
  const char* sys = path.systemPath();
  if (!sys) return path.text() ? ENOMEM : ENOENT;
  VXPlatformFileIdentity p;
  const int rc = platformPathIdentity(sys, p);
  if (rc == 0) identity = identityFrom(p);
  return rc;
}

int64_t fileSize(const VXFilePath& path) {
  VXFileInfo info;
  // Every failure gives -1, which an empty file (size 0) can never give.
  if (fileStat(path, info) != 0) return -1;
  return static_cast<int64_t>(info.size);
}

bool isDirectory(const VXFilePath& path) {
  VXFileInfo info;
  // False both when the attributes cannot be read and when the entry is not a folder; the caller
  // cannot tell these apart.
  return fileStat(path, info) == 0 && info.isDirectory;
}

bool pathExists(const VXFilePath& path) {
  VXFileInfo info;
  return fileStat(path, info) == 0;
}

bool pathTextExists(const char* text) {
  if (!text) return false;
  // The text is read as the system code page, not UTF-8.
  return pathExists(VXFilePath(text, VX_TEXT_ANSI));
}

bool isValidPath(const VXFilePath& path) {
  const char16_t* w = path.widePath();
  if (!w || !*w) return false;
  size_t n = 0;
  // Counting stops as soon as the limit is hit, so an over-long string is never scanned to its
  // end: 519 units pass, and 520 return false.
  while (w[n]) {
    if (++n >= VX_MAX_VALID_PATH_UNITS) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    char16_t c = w[i];
    // Units 1 to 30 are refused here; unit 31 passes.
    if (c < 31 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (w[i] == ':') {
      if (i != 1) return false;
      break;
    }
  }
  // With no "X:" at the start the path is valid; "C:\a" goes on to the drive check.
  if (n < 2 || w[1] != ':') return true;
  // A drive part ("C:"). Linux has no drives: the name is looked up as an
  // entry of the current folder, and only a drive known to be missing makes
  // the path invalid, as on Windows.
  const char drive[3] = {static_cast<char>(w[0] < 0x80 ? w[0] : '?'), ':', '\0'};
  VXPlatformFileInfo pi;
  // Only the first unit is kept as a byte; a non-ASCII drive letter is looked up as '?'.
  int rc = platformStat(drive, pi);
  // Any other error, such as a denied permission, still counts as a valid path.
  return !(rc == ENOENT || rc == ENOTDIR);
}

VXStatus makeDirectory(const VXFilePath& path, bool recursive) {
  // The check comes first, so an invalid path fails even when something exists there.
  if (!isValidPath(path)) return VX_ERR_DIRECTORY_CREATE;
  if (path.isEmpty()) return VX_OK;
  // An existing folder is success; an existing plain file goes on and fails at the create.
  if (isDirectory(path)) return VX_OK;
  if (recursive) {
    VXFilePath up = path.parent();
    // The walk ends at a root or at "." (which exist); a parent equal to the
    // path itself would otherwise recurse for ever.
    if (std::strcmp(up.text(), path.text()) != 0) {
      // Parents are made first, nearest to the root first, because each level's creation needs its
      // parent to exist.
      VXStatus st = makeDirectory(up, true);
      if (st != VX_OK) return st;
    }
  }
  const char* sys = path.systemPath();
  if (!sys) return VX_ERR_DIRECTORY_CREATE;
  if (platformMakeDirectory(sys) == 0) return VX_OK;
  // Another process may have created it meanwhile.
  return isDirectory(path) ? VX_OK : VX_ERR_DIRECTORY_CREATE;
}

VXStatus deleteFile(const VXFilePath& path) {
  const char* sys = path.systemPath();
  if (!sys) return VX_ERR_FILE_DELETE;
  // Every platform failure is reported as VX_ERR_FILE_DELETE; the system error code is not passed
  // on.
  return platformDeleteFile(sys) == 0 ? VX_OK : VX_ERR_FILE_DELETE;
}

int readFileAt(FILE* file, uint64_t at, void* buffer, size_t count, size_t& got) {
  return platformReadAt(file, at, buffer, count, got);
}

FILE* openFile(const VXFilePath& path, const char* mode) {
  if (!mode || std::strlen(mode) > kMaxModeLength) return nullptr;
  const char* sys = path.systemPath();
  if (!sys) return nullptr;
  return platformOpenFile(sys, mode);
}

}  // namespace Vantrel
