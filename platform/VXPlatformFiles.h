#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Vantrel {

// File-system stand-ins. Every path here is a Linux path (UTF-8 bytes, '/'
// separators); the base layer maps its own path forms before calling.
// The functions return 0 or the errno value of the failed call.

struct VXPlatformFileInfo {
  uint64_t size = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  int64_t lastAccess = 0;
  int64_t lastWrite = 0;
  // Birth time where the file system records it, else the status-change
  // time (the closest thing Linux has when birth is unknown).
  int64_t creation = 0;
  bool isDirectory = false;
  // A plain file: neither a folder nor a FIFO, socket or device.
  bool isRegular = false;
};

int platformStat(const char* path, VXPlatformFileInfo& info);

// What tells one file's bytes from another's at the same name: a rename
// puts another file (device, inode) under the name, and a write in place
// changes the size, the time of the last write and the time of the last
// change of the file (to the nanosecond the file system keeps). A writer
// can set the time of the last write back; the change time only the
// system sets. links: the names the file has (0 once it was removed).
struct VXPlatformFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t writeSeconds = 0;
  int64_t writeNanoseconds = 0;
  int64_t changeSeconds = 0;
  int64_t changeNanoseconds = 0;
  uint64_t links = 0;

  bool operator==(const VXPlatformFileIdentity&) const = default;
};

// The identity of the file an open C stream reads, of the file an open
// descriptor reads, and of the file at a path (links followed, as an open
// follows them); 0 or the errno value.
int platformFileIdentity(std::FILE* file, VXPlatformFileIdentity& identity);
int platformDescriptorIdentity(int descriptor, VXPlatformFileIdentity& identity);
int platformPathIdentity(const char* path, VXPlatformFileIdentity& identity);
// The descriptor under an open C stream, -1 for none.
int platformFileDescriptor(std::FILE* file);
int platformMakeDirectory(const char* path);
int platformRemoveDirectory(const char* path);
int platformDeleteFile(const char* path);

// fopen for a C mode string, except that a mode that reads ("r", "rb",
// "r+b"...) opens regular files only: a FIFO, device or folder is refused
// with EINVAL, and the open itself never waits (a FIFO without a writer
// would block an ordinary open for ever). Null with errno set on failure.
std::FILE* platformOpenFile(const char* path, const char* mode);

// Reads up to count bytes of an open C stream's file at offset at, from
// its descriptor: neither the stream's position nor its buffer is used or
// moved. got is what came (fewer only at the end of the file or on a
// failure); 0 or the errno value of the failed call.
int platformReadAt(std::FILE* file, uint64_t at, void* buffer, size_t count, size_t& got);

// Always 5, the value that the Windows NT family reported: the nearest
// family to a modern multi-user system with Unicode file names.
inline constexpr int VX_PLATFORM_OS_FAMILY = 5;

void platformSleepMs(uint32_t milliseconds);

}  // namespace Vantrel
