/*
 * Helpers for test programs: locating the source and scratch folders, running shell commands
 * through popen or through a forked child that first runs a callback, reading whole files, and
 * writing files in three ways that a watcher of the file sees differently. replaceFileByRename
 * puts a new file at the path; writeFileInPlace keeps the file but pushes its modification time a
 * second on; writeFileInPlaceKeepingTimes restores access and modification times after waiting for
 * the coarse clock to pass the change time. Only scratchDir keeps state, its folder made once per
 * process.
 */
#include "tests/support/TestPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vxtest {

// Falls back to the working directory when VX_SOURCE_DIR is unset.
std::string sourceDir() {
  const char* dir = std::getenv("VX_SOURCE_DIR");
  return dir ? dir : std::filesystem::current_path().string();
}

// Built once per process by the static's initialiser; the process id keeps concurrent test
// programs apart, and create_directories throws when the folder cannot be made.
std::string scratchDir() {
  static const std::string dir = [] {
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::filesystem::path base = bin ? bin : std::filesystem::temp_directory_path().string();
    std::filesystem::path p = base / "scratch" / std::to_string(::getpid());
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

// Only standard output reaches the pipe. A command ended by a signal, or a pipe that cannot be
// opened, gives -1.
int runCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (out) out->append(buf, n);
  }
  // The output is read to its end before pclose, so the command never blocks on a full pipe.
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child, standard output and error both go to the pipe; 126 marks a refusing callback, 127
// an exec that failed.
int runInChild(const std::string& command, const std::function<bool()>& inChild, std::string* out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!inChild()) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char chunk[4096];
  // Reads until end of file, which comes once the child and everything it started have closed the
  // write end.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  ::close(fds[0]);
  int status = 0;
  // Returns the raw wait status, not the exit code as runCommand does; *out is left untouched on
  // failure.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (out != nullptr) *out = text;
  return status;
}

bool haveProgram(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Loops over short writes; a write returning zero or an error gives false.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

// The temporary sits beside the path so the rename stays on one file system; O_TRUNC reuses a
// stale temporary.
bool replaceFileByRename(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".replacing";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes);
  // A failed close counts as a failed write.
  if (::close(fd) != 0 || !written) return false;
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

bool writeFileInPlaceKeepingTimes(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  // The change time is the coarse clock's at the write; a write within the
  // tick of the last change keeps it, which no identity can tell.
  auto after = [&](const struct timespec& now) {
    return now.tv_sec != before.st_ctim.tv_sec ? now.tv_sec > before.st_ctim.tv_sec
                                               : now.tv_nsec > before.st_ctim.tv_nsec;
  };
  // At most 1000 pauses of 1 ms, about a second, before giving up.
  for (int i = 0;; ++i) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || i == 1000) return false;
    if (after(now)) break;
    const struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Restored through the open descriptor; a failed write still has the times put back before false
  // is returned.
  ok = ::futimens(fd, times) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

bool writeFileInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Modification time 100.5 s becomes 101.5 s; the access time stays.
  times[1].tv_sec += 1;
  ok = ::futimens(fd, times) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

}  // namespace vxtest
