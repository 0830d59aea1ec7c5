#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

struct VXFileInfo {
  uint64_t size = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  int64_t lastAccess = 0;
  int64_t lastWrite = 0;
  int64_t creation = 0;
  bool isDirectory = false;
  // A plain file: neither a folder nor a FIFO, socket or device.
  bool isRegular = false;
};

// What tells one file's bytes from another's at the same name: a rename
// puts another file (device, inode) under the name, and a write in place
// changes the size, the time of the last write and the change time (to
// the nanosecond the file system keeps). A writer may set the time of the
// last write back (touch -r, cp -p, rsync -t); the change time only the
// system sets, at every write, rename, link and change of permissions.
// Two writes in place within one tick of that clock that keep the size
// are not told apart. links: the names the file has; 0 once it was
// removed (deleted, or replaced by a rename) and only held open.
struct VXFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t writeSeconds = 0;
  int64_t writeNanoseconds = 0;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  uint64_t links = 0;

  // Whether now, the same file found later, still holds the bytes this
  // identity was taken of. Losing its last name moves the change time of a
  // file by itself: a file that has no name left is judged without it.
  bool holdsSameBytes(const VXFileIdentity& now) const {
    if (now.device != device || now.inode != inode || now.size != size || now.writeSeconds != writeSeconds ||
        now.writeNanoseconds != writeNanoseconds)
      return false;
    return now.links == 0 ||
           (now.changeSeconds == changeSeconds && now.changeNanoseconds == changeNanoseconds);
  }
};

// Longest path, in UTF-16 units with its terminating NUL, that isValidPath
// accepts; longer input is refused rather than copied into a fixed area.
inline constexpr size_t VX_MAX_VALID_PATH_UNITS = 520;

// Creates the directory (and, when recursive, its missing parents first).
// 0 when it exists afterwards, 3032 when it cannot be created or the path is
// not valid.
VXStatus makeDirectory(const VXFilePath& path, bool recursive);
// 0, or 3030 when the file cannot be deleted.
VXStatus deleteFile(const VXFilePath& path);
bool pathExists(const VXFilePath& path);
// The same for a text in the system code page; false for null.
bool pathTextExists(const char* text);
// 0, or the operating system's error code (errno) when the attributes
// cannot be read.
int fileStat(const VXFilePath& path, VXFileInfo& info);
// -1 when the attributes cannot be read.
int64_t fileSize(const VXFilePath& path);
bool isDirectory(const VXFilePath& path);
// Not empty, not longer than VX_MAX_VALID_PATH_UNITS - 1 UTF-16 units, none
// of * ? " < > | or a control unit below 31, a ':' only at index 1, and a
// drive part (when there is one) that is not known to be missing.
bool isValidPath(const VXFilePath& path);
// The identity of the file an open C stream reads, of the file an open
// descriptor reads, and of the file the path names now; 0 or the operating
// system's error code (errno).
int fileIdentity(FILE* file, VXFileIdentity& identity);
int descriptorIdentity(int descriptor, VXFileIdentity& identity);
int pathIdentity(const VXFilePath& path, VXFileIdentity& identity);
// The descriptor under an open C stream, -1 for none.
int fileDescriptor(FILE* file);
// Opens the path with the C run time; null for a null or over-long (more
// than 9 characters) mode or when the open fails. A mode that reads opens
// regular files only, and never waits on a FIFO (errno EINVAL otherwise).
FILE* openFile(const VXFilePath& path, const char* mode);
// Reads up to count bytes of an open C stream's file at offset at, leaving
// the stream's position and buffer as they are; got is what came (fewer
// at the end of the file). 0 or the operating system's error code.
int readFileAt(FILE* file, uint64_t at, void* buffer, size_t count, size_t& got);

}  // namespace Vantrel
