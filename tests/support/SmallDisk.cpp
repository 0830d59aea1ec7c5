#include "tests/support/SmallDisk.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/TestPaths.h"

namespace vxtest {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

SmallDisk::SmallDisk(const std::string& folder, size_t bytes) : m_folder(folder) {
  if (::geteuid() != 0) {
    m_why = "mounting a small file system needs root";
    return;
  }
  // This thread's namespace and working folder, to come back to: entering
  // a namespace moves the thread to its root.
  m_oldNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  m_oldFolder = ::open(".", O_PATH | O_CLOEXEC);
  if (m_oldNamespace < 0 || m_oldFolder < 0) {
    m_why = std::string("cannot keep the current namespace: ") + std::strerror(errno);
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
    return;
  }
  m_unshared = true;
  // Nothing mounted here may reach the namespace the test came from.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    m_why = std::string("cannot make the mounts private: ") + std::strerror(errno);
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("vx-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  m_mounted = true;
}

SmallDisk::~SmallDisk() {
  if (m_mounted) (void)::umount2(m_folder.c_str(), MNT_DETACH);  // it goes with the namespace anyway
  if (m_unshared && m_oldNamespace >= 0) {
    if (::setns(m_oldNamespace, CLONE_NEWNS) == 0 && m_oldFolder >= 0) (void)::fchdir(m_oldFolder);
  }
  if (m_oldNamespace >= 0) ::close(m_oldNamespace);
  if (m_oldFolder >= 0) ::close(m_oldFolder);
}

// setfsuid changes the calling thread alone (the C library does not pass it
// on to the other threads as it does setuid).
FileAccessAsNobody::FileAccessAsNobody() {
  if (::geteuid() != 0) return;
  (void)::setfsgid(kNobody);  // answers the old id, never an error
  (void)::setfsuid(kNobody);
  m_switched = true;
}

FileAccessAsNobody::~FileAccessAsNobody() {
  if (!m_switched) return;
  (void)::setfsuid(0);
  (void)::setfsgid(0);
}

int runCommandAsNobody(const std::string& command, std::string* out) {
  const int status = runInChild(
      command,
      [] {
        return ::geteuid() != 0 ||
               (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
      },
      out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vxtest
