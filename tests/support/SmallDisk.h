#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vxtest {

// A folder on a file system of its own, `bytes` large (a tmpfs), for writes
// that meet a really full disk (ENOSPC). The calling thread alone sees it,
// and the programs it starts: it is mounted in a mount namespace of the
// thread's own, which the thread leaves again (and the mount with it) when
// the object is destroyed, so nothing outlives a failed test. Needs the
// right to mount (root, as in CI); ok() is false otherwise, why() says so.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return m_mounted; }
  const std::string& why() const { return m_why; }

 private:
  std::string m_folder;
  std::string m_why;
  int m_oldNamespace = -1;
  int m_oldFolder = -1;
  bool m_unshared = false;
  bool m_mounted = false;
};

// While it lives, the calling thread's file accesses are checked as those
// of the user "nobody", so that a folder without write permission refuses a
// write also in a test that runs as root (whose checks it otherwise skips).
// Nothing changes when the process is not root: the folder refuses anyway.
class FileAccessAsNobody {
 public:
  FileAccessAsNobody();
  ~FileAccessAsNobody();
  FileAccessAsNobody(const FileAccessAsNobody&) = delete;
  FileAccessAsNobody& operator=(const FileAccessAsNobody&) = delete;

 private:
  bool m_switched = false;
};

// Runs a shell command as the user "nobody" when this process is root (as
// itself otherwise) and returns its exit status; standard output and error
// are captured into *out when out is given.
int runCommandAsNobody(const std::string& command, std::string* out = nullptr);

}  // namespace vxtest
